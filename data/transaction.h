#pragma once
// A scoped transaction on the data module's connection: begun on creation,
// committed by commit(), rolled back on every other way out.  On the server
// it is one server transaction; a statement refused inside it changes
// nothing and leaves the transaction going, as in the file.
#include <QString>
#include <QStringList>

struct sqlite3;
namespace pgengine {
class Connection;
}

class Transaction {
public:
    // Write: the file's write lock from the start (BEGIN IMMEDIATE), an
    // ordinary transaction on the server.  Snapshot: reads only, all of them
    // from one state of the data (a deferred BEGIN on the file, whose read
    // lock keeps writers out until the end; REPEATABLE READ on the server).
    enum class Mode { Write, Snapshot };
    // Begins a transaction; throws DbError with the engine's message.
    explicit Transaction(sqlite3* db = nullptr);
    // A transaction for code that reports failures instead of throwing:
    // nothing is begun until begin().  The context names the log entries.
    explicit Transaction(const QString& context, Mode mode = Mode::Write);
    // Begins; false (logged, message in error) when the engine refuses.
    bool begin(QString* error = nullptr);
    // Commits; false (logged, rolled back, message in error) when refused.
    bool commit(QString* error);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Inside a write transaction: nobody else writes these tables until it
    // ends (readers go on).  The file's write lock does so already; the
    // server locks the tables.  False (logged, message in error) when refused.
    bool lockTables(const QStringList& tables, QString* error = nullptr);

    // Commits; throws DbError (and rolls back) when the engine refuses.
    void commit();
    // Rolls back now; nothing happens when already ended.
    void rollback();
    bool isOpen() const { return m_open; }

private:
    bool report(const QString& sql, QString* error);

    sqlite3* m_db;
    pgengine::Connection* m_server = nullptr; // on the server instead of the file
    QString m_context;
    Mode m_mode = Mode::Write;
    bool m_open = false;
};
