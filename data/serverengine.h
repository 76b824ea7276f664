#pragma once
// The database server: one libpq session (pgengine::Connection).
#include "data/engine.h"

#include <QHash>
#include <future>
#include <memory>
#include <mutex>

namespace pgengine {
class Connection;
class Result;
}

class ServerEngine final : public Engine {
public:
    // Over a session someone else keeps open (a second session in the tests
    // and benchmarks).
    explicit ServerEngine(pgengine::Connection* connection);
    // Over a session of its own, closed with the engine.
    explicit ServerEngine(std::unique_ptr<pgengine::Connection> connection);
    ~ServerEngine() override;
    ServerEngine(const ServerEngine&) = delete;
    ServerEngine& operator=(const ServerEngine&) = delete;

    pgengine::Connection* connection() const { return m_pg; }
    // A read session being made meanwhile on a thread of its own
    // (pgengine::Connection::openAhead): the first openReadSession takes
    // it instead of connecting then.
    void setSpareSession(std::future<std::unique_ptr<pgengine::Connection>> spare);

    QString describe() const override;
    // A result comes over whole before its first row is handed on.
    bool streamsRows() const override { return false; }
    // A session of its own with the same connection string (whose password
    // is never in it).
    std::unique_ptr<Engine> openReadSession() const override;
    // Kept while no other spare is there: the next read over the network
    // waits for no new sign-in.
    void keepReadSession(std::unique_ptr<Engine> session) const override;
    int maxParameters() const override { return 65535; }
    QString databaseFile() const override { return {}; }

    QString rowIdentity(const QString& table) override;
    Snapshot open(const SqlStatement& st, bool identityFirst) override;
    // Inside a transaction a cursor brings the rows over a part at a time.
    std::unique_ptr<RowReader> openRows(const SqlStatement& st, bool identityFirst,
                                        sqlvalue::RowArena& arena) override;
    int execute(const SqlStatement& st) override;
    // All statements in one exchange (pipeline mode).
    std::vector<Snapshot> openTogether(const std::vector<SqlStatement>& statements,
                                       const std::vector<bool>& identityFirst, int* failedAt = nullptr) override;
    void scan(const SqlStatement& st, const std::function<void(const ScanRow&)>& row) override;

    qint64 insertRow(const QString& table, const QStringList& columns, const QVariantList& values) override;
    int updateRow(const QString& table, qint64 key, const QStringList& columns, const QVariantList& values,
                  const QStringList& checked, const QVariantList& asRead) override;
    int deleteRow(const QString& table, qint64 key, const QStringList& checked, const QVariantList& asRead) override;
    QVariantList readRow(const QString& table, qint64 key, const QStringList& columns) override;
    bool rowExists(const QString& table, qint64 key) override;

    // Write: an ordinary transaction; Snapshot: REPEATABLE READ, read only.
    void begin(Mode mode) override;
    void commit() override;
    void rollback() override;
    bool inTransaction() const override;
    void lockTables(const QStringList& tables) override;

private:
    // A result's rows as a dataset holds them.
    Snapshot snapshotOf(const pgengine::Result& r, const QHash<QString, QString>& spelling, bool identityFirst);
    // The table's key column as the server spells it; throws readOnly when
    // the table has none.
    QString keyOf(const QString& table, const QString& readOnly);

    std::unique_ptr<pgengine::Connection> m_own;
    pgengine::Connection* m_pg;
    mutable std::mutex m_spareLock;
    mutable std::future<std::unique_ptr<pgengine::Connection>> m_spare;
};
