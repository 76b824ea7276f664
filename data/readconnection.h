#pragma once

struct sqlite3;

// A read-only connection of its own to the database file of db, for a
// statement that runs on a worker thread.  get() is null when it could not
// be opened (the statement then fails into the error log as usual).
class ReadConnection {
public:
    explicit ReadConnection(sqlite3* db);
    ~ReadConnection();
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;
    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};
