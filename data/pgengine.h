#pragma once
// The server engine: one libpq connection to a PostgreSQL database that holds
// Corvane's seven tables: the session, statements translated from the
// program's SQL, results and the tables' keys.  ServerEngine
// (data/serverengine.*) puts it behind the Engine interface; windows keep
// writing the same plain SQL.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <future>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;
namespace sqlvalue {
class RowPacker;
}

namespace pgengine {

// A result, cleared on every way out.
class Result {
public:
    Result() = default;
    explicit Result(pg_result* r) : m_r(r) {}
    ~Result();
    Result(Result&& o) noexcept : m_r(o.m_r) { o.m_r = nullptr; }
    Result& operator=(Result&& o) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    pg_result* get() const { return m_r; }
    int rows() const;
    int columns() const;
    // Rows an INSERT, UPDATE or DELETE changed.
    int changed() const;
    // One value converted as the file engine would give it.
    QVariant value(int row, int column) const;
    // The given columns of a row in the packed form a dataset keeps, the
    // values converted as value() converts them.
    QByteArray packRow(int row, const std::vector<int>& columns, sqlvalue::RowPacker& packer) const;
    // The same values added to the packer, for the caller to take (into an arena).
    void packColumns(int row, const std::vector<int>& columns, sqlvalue::RowPacker& packer) const;

private:
    pg_result* m_r = nullptr;
};

// What the engine knows of one of the tables.
struct TableInfo {
    unsigned oid = 0;
    QString name;       // as the program names it
    QString key;        // the row identity: the table's one-column primary key
    QString hidden;     // a column the program never sees ("rid"), empty when none
    QHash<int, QString> columns;   // attnum -> the program's spelling of the column
    QHash<int, bool> autoNumber;   // attnum -> identity column
};

// A statement written for the program (? ?NNN :name placeholders, LIKE
// ignoring letter case, NULLs ordered first) in the server's terms.
struct Translated {
    QByteArray sql;
    std::vector<QVariant> params;
    QHash<QString, QString> spelling; // lower-case identifier -> as the statement writes it
};
Translated translate(const QString& sql, const QVariantList& positional,
                     const QHash<QString, QVariant>& named);

// The program's spelling of a column or alias the server returns folded.
QString canonicalName(const QString& folded, const QHash<QString, QString>& spelling = {});

// The SQLSTATE of a failed connect: the one the server's refusal carries in
// libpq's verbose message (class 28 first when several attempts failed);
// without one, "28P01" when the server asked for a password libpq had not or
// refused the one it sent (needsPassword, usedPassword), else "08001".
QString connectFailureState(const QString& message, bool needsPassword, bool usedPassword);

class Connection {
public:
    // Connects; throws DbError in the program's words (the engine's own beside).
    // With checkSchema the database must hold Corvane's tables.
    explicit Connection(const QString& conninfo, bool checkSchema = true);
    // The same as an officer's own role: role and password override what the
    // connection string says and live in memory only (reconnects use them).
    Connection(const QString& conninfo, const QString& role, const QString& password);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A new session of the same server as the same user: the officer's role
    // and password when this session signed in as an officer, and the role
    // it acts as (setRole); it takes this session's tables instead of
    // checking the database again.  The list's and the statistics' read
    // sessions are opened so; one opened from the connection string alone
    // would be the workstation's start-up role.  Throws DbError.
    std::unique_ptr<Connection> another() const;
    // The same as another() would open, connecting on a thread of its own
    // from now on (the list's read session, signing in beside the window's
    // session): a session of conninfo, as role with password when role is
    // given, not yet checked; adopt() makes it one of a checked session's.
    // The future throws DbError where it could not connect.
    static std::future<std::unique_ptr<Connection>> openAhead(const QString& conninfo, const QString& role,
                                                              const QString& password);
    // A session openAhead made, given this session's tables and the role
    // it acts as.  Throws DbError.
    void adopt(Connection& made) const;
    // The session acts as role from now on (SET ROLE), and so do the
    // sessions another() opens from it; empty: its own role again.  Throws DbError.
    void setRole(const QString& role);

    pg_conn* raw() const { return m_conn; }
    // The connection string it was opened with (without any password).
    const QString& conninfo() const { return m_conninfo; }

    // A program statement with its values; throws DbError.
    Result exec(const QString& sql, const QVariantList& positional = {},
                const QHash<QString, QVariant>& named = {}, QHash<QString, QString>* spelling = nullptr);
    // A program statement's rows as the server sends them, handed to `part`
    // while the rest come over (outside a transaction one row at a time,
    // libpq's single-row mode; inside one the whole result at once).  The
    // Result given back has no rows; it describes the columns even when no
    // row came.  Throws DbError; rows handed over before a refusal are then
    // the caller's to drop.
    Result execStreamed(const QString& sql, const QVariantList& positional, const QHash<QString, QVariant>& named,
                        QHash<QString, QString>* spelling, const std::function<void(Result&&)>& part);
    // A statement already in the server's terms ($1...); throws DbError.
    Result execNative(const QByteArray& sql, const std::vector<QVariant>& params = {});
    // Several statements without values (the schema); throws DbError.
    void execScript(const QByteArray& script);
    // Several statements in the server's terms, sent together and answered
    // in one exchange (libpq's pipeline mode): the detail grids of a cursor
    // move cost one wait for the server, not three.  Throws DbError for the
    // first one refused (the rest then do not run, and no result is given);
    // inside a transaction a refusal changes nothing, as exec's does.
    // *failedAt (when given) is then the refused statement's place.
    std::vector<Result> execAll(const std::vector<Translated>& statements, int* failedAt = nullptr);
    // A statement whose rows come over one at a time while they are taken
    // (libpq's single-row mode): a list read behind its first screen, the
    // server sending the next rows while those before are unpacked.  A BEGIN
    // still waiting goes in the same exchange.  One at a time, and nothing
    // else runs before its last row is taken (any other call stops it).  No
    // savepoint: inside a transaction a refusal ends the transaction, so
    // only a read session of its own uses it.  firstRowsSoon (inside a
    // transaction): planned to send its first rows at once where an index
    // gives the order, rather than in the least time for all.  Throws DbError.
    void sendRows(const Translated& statement, bool firstRowsSoon = false);
    // Its next row, a Result of one row; once the last has come, one without
    // rows that still describes the columns.  Throws DbError.
    Result nextRow();
    // Stops a statement sendRows sent before its last row was taken: the
    // server is told to stop, and what is under way is read and dropped.
    void discardSent() noexcept;

    // How often this session has sent statements and waited for the
    // server's answer: its round trips, for the benchmarks and the tests.
    quint64 roundTrips() const { return m_roundTrips; }

    // snapshot: a read-only transaction whose every statement sees the
    // data as its first one did (REPEATABLE READ).
    void begin(bool snapshot = false);
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    const TableInfo* table(unsigned oid);
    const TableInfo* table(const QString& name);

    // The words of a connection string the password may never be kept in.
    static bool hasPassword(const QString& conninfo);

private:
    // settingsLater: the caller sends the session's settings with its first
    // exchange (checkCorvane).
    void connect(bool settingsLater = false);
    void ensureConnected();
    void loadTables();
    void takeTables(const Result& r);
    [[noreturn]] void fail(pg_result* r, const QByteArray& sql);
    Result run(const QByteArray& sql, const std::vector<QVariant>& params);
    // Sends statements in one exchange; with savepoint each refusal is
    // rolled back to the state before them.  retry: the connection was found
    // dropped while idle and has been made again.
    std::vector<Result> pipeline(const std::vector<Translated>& statements, bool savepoint, int* failedAt = nullptr,
                                 bool retry = false);
    // Sends a BEGIN still waiting for its first statement on its own.
    void sendPendingBegin();
    // Sends sendRows' statement (again, after a reconnect).
    void startRows();
    // sendRows' statement (or its BEGIN) was refused: sent once more where
    // the session had been dropped while idle, else DbError.
    void refusedRows(pg_result* r, const QByteArray& sql);
    // Reads what is left of sendRows' exchange and leaves pipeline mode.
    void endRows() noexcept;
    // Reads an exchange's answers up to its end (synced: the end was sent)
    // and leaves pipeline mode; a session whose answers are out of step is
    // closed, to be made again.
    void leavePipeline(bool synced) noexcept;

    // The session's settings and Corvane's check in one exchange.
    void checkCorvane();
    struct Unchecked {};
    Connection(Unchecked, const QString& conninfo, const QByteArray& role, const QByteArray& password);

    QString m_conninfo;
    QByteArray m_role;
    QByteArray m_password;
    QByteArray m_actingRole; // set by setRole
    pg_conn* m_conn = nullptr;
    bool m_inTransaction = false;
    bool m_broken = false; // the connection dropped inside a transaction
    bool m_tablesLoaded = false;
    std::vector<TableInfo> m_tables;
    // A transaction's BEGIN goes with its first statement, not on its own.
    QByteArray m_pendingBegin;
    // The statement sendRows() sent whose last row has not been taken.
    QByteArray m_sent;
    Translated m_rows;      // the statement sendRows sent, kept to send again
    QByteArray m_rowsBegin; // the BEGIN it went with, if any
    bool m_rowsSoon = false; // planned for its first rows
    bool m_rowsTaken = false;
    bool m_rowsRetried = false;
    quint64 m_roundTrips = 0;
};

} // namespace pgengine
