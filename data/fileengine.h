#pragma once
// The database file: an sqlite3 handle, the window's (owned by the QSQLITE
// connection of the data module) or a read session's own.
#include "data/engine.h"

#include <QString>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
namespace sqlvalue {
class Statement;
}

class FileEngine final : public Engine {
public:
    // Over a handle someone else opened and closes.
    explicit FileEngine(sqlite3* db);
    ~FileEngine() override;
    FileEngine(const FileEngine&) = delete;
    FileEngine& operator=(const FileEngine&) = delete;

    sqlite3* handle() const { return m_db; }

    QString describe() const override;
    bool streamsRows() const override { return true; }
    // A read-only connection of its own to the same file.
    std::unique_ptr<Engine> openReadSession() const override;
    int maxParameters() const override;
    QString databaseFile() const override { return m_file; }

    QString rowIdentity(const QString& table) override;
    Snapshot open(const SqlStatement& st, bool identityFirst) override;
    std::unique_ptr<RowReader> openRows(const SqlStatement& st, bool identityFirst,
                                        sqlvalue::RowArena& arena) override;
    int execute(const SqlStatement& st) override;
    // One after the other: the file has no wait to save.
    std::vector<Snapshot> openTogether(const std::vector<SqlStatement>& statements,
                                       const std::vector<bool>& identityFirst, int* failedAt = nullptr) override;
    void scan(const SqlStatement& st, const std::function<void(const ScanRow&)>& row) override;

    qint64 insertRow(const QString& table, const QStringList& columns, const QVariantList& values) override;
    int updateRow(const QString& table, qint64 key, const QStringList& columns, const QVariantList& values,
                  const QStringList& checked, const QVariantList& asRead) override;
    int deleteRow(const QString& table, qint64 key, const QStringList& checked, const QVariantList& asRead) override;
    QVariantList readRow(const QString& table, qint64 key, const QStringList& columns) override;
    bool rowExists(const QString& table, qint64 key) override;

    // Write takes the write lock at once (BEGIN IMMEDIATE); Snapshot takes
    // the read lock at once, which keeps writers out until the end.
    void begin(Mode mode) override;
    void commit() override;
    void rollback() override;
    bool inTransaction() const override;
    // The write lock keeps every other writer out already.
    void lockTables(const QStringList&) override {}

private:
    // A read session: a handle of its own, closed with the engine.
    FileEngine(sqlite3* db, bool owned);

    void waitForReads() const;
    sqlite3_stmt* prepare(const SqlStatement& st, sqlvalue::Statement& into);
    void bindAll(sqlite3_stmt* st, const SqlStatement& s) const; // throws when a parameter stays unbound
    void refuseSecondStatement(const char* tail, const char* end) const;

    // The row statements, prepared once and kept: deleting a selection or
    // saving row after row prepares nothing again.
    enum class RowOp { Insert, InsertDefault, Update, Delete, Read, Exists };
    sqlite3_stmt* rowStatement(RowOp op, const QString& table, const QStringList& columns,
                               const QStringList& checked);
    struct Prepared {
        RowOp op;
        QString table;
        QStringList columns, checked;
        std::unique_ptr<sqlvalue::Statement> statement;
    };
    std::vector<Prepared> m_prepared;

    sqlite3* m_db = nullptr;
    bool m_owned = false;
    QString m_file; // the file the handle has open, for read sessions
};
