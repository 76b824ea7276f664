#pragma once
// The database engine behind every dataset and transaction: the database
// file or the database server.  The data module makes one from myapp.ini
// (TfrmDm, the only place that knows which); everything else asks the
// engine what it can do (streamsRows, openReadSession, maxParameters)
// instead of which one it is.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

namespace sqlvalue {
class RowArena;
}

// One column of a dataset.
struct FieldDef {
    enum Kind { Text, Integer, Float, Blob, Any };
    QString name;            // as the statement names it
    QString table;           // table the column comes from ("" for an expression)
    QString origin;          // column name in that table
    Kind kind = Any;         // declared type; Any for expressions
    bool autoNumber = false; // assigned by the engine, read-only
    bool readOnly = false;   // auto-number, expression or lookup
    bool lookup = false;     // computed from another dataset, never stored
    int lookupBytes = 0;     // lookup text is cut to this many bytes (GBK count)
};

// One row a statement handed over while it is read; valid during the call.
class ScanRow {
public:
    virtual bool isNull(int column) const = 0;
    // UTF-8, valid during the call; a null view for NULL.
    virtual QByteArrayView text(int column) const = 0;
    virtual double number(int column) const = 0;

protected:
    ~ScanRow() = default;
};

// A row held in a snapshot: its identity in the update table (0 when none)
// and its values in the packed form of sqlvalue::pack().
struct StoredRow {
    qint64 rowid = 0;
    QByteArray packed;
};

// A statement's result as a dataset holds it.
struct Snapshot {
    std::vector<FieldDef> fields; // readOnly is the dataset's to decide
    std::vector<StoredRow> rows;
    // Holds the rows' bytes when they were packed into one (or null).
    std::unique_ptr<sqlvalue::RowArena> arena;
};

// A statement's rows read a part at a time (Engine::openRows): the list's
// first screen at once, the rest behind it.  Used by one thread at a time.
class RowReader {
public:
    virtual ~RowReader() = default;
    // The columns, known once the first read() has been made (readOnly is
    // the dataset's).
    const std::vector<FieldDef>& fields() const { return m_fields; }
    // Appends up to max rows to rows, packed into the reader's arena; false
    // once the last row has been read.  Throws DbError.
    virtual bool read(std::vector<StoredRow>& rows, int max) = 0;

protected:
    std::vector<FieldDef> m_fields;
};

// A statement of the program (? ?NNN :name placeholders) with its values.
struct SqlStatement {
    const QString& sql;
    const QVariantList& params;
    const QHash<QString, QVariant>& named;
};

class Engine {
public:
    // Write: nobody else writes until the end.  Snapshot: reads only, all of
    // them from one state of the data.
    enum class Mode { Write, Snapshot };

    virtual ~Engine();

    // Which database this is, for the error log.
    virtual QString describe() const = 0;

    // --- what it can do ---
    // True where scan() hands over each row as the engine reads it; false
    // where a whole result first comes over (a report then lets the engine
    // group and add up instead).
    virtual bool streamsRows() const = 0;
    // A second session on the same database for reads on another thread, or
    // null when none opens.  Reads only what this engine was opened with, so
    // a worker may call it while the window uses this engine.
    virtual std::unique_ptr<Engine> openReadSession() const = 0;
    // A session openReadSession gave, handed back once its read is over and
    // nothing of it is going on: an engine whose sessions cost a connect
    // keeps it for the next openReadSession; others let it go.
    virtual void keepReadSession(std::unique_ptr<Engine> session) const { session.reset(); }
    // The most values one statement may carry.
    virtual int maxParameters() const = 0;
    // The file the whole database lives in, copied as such by the backups;
    // empty where the database is a server's (backed up with its own tools).
    virtual QString databaseFile() const = 0;

    // --- statements ---
    // How a row of table is named in a statement (its rowid, its key), to be
    // read as the statement's first column; empty when its rows cannot be
    // found again.
    virtual QString rowIdentity(const QString& table) = 0;
    // Runs a statement and holds its rows; with identityFirst the first
    // column is the rows' identity and is not a field.  Throws DbError.
    virtual Snapshot open(const SqlStatement& st, bool identityFirst) = 0;
    // The same statement read a part at a time, its rows packed into arena
    // (which outlives the reader).  Inside a snapshot (begin(Mode::Snapshot))
    // every part comes from its one state of the data; on the server the
    // parts then come over one at a time, so no whole result is ever held.
    // The statement's text and values are copied.  Throws DbError.
    virtual std::unique_ptr<RowReader> openRows(const SqlStatement& st, bool identityFirst,
                                                sqlvalue::RowArena& arena) = 0;
    // Runs a statement without a result; returns the rows it changed.
    // Throws DbError.
    virtual int execute(const SqlStatement& st) = 0;
    // Runs several reads and holds each one's rows (identityFirst as for
    // open, one flag per statement), in one exchange where the engine talks
    // to a server: a cursor move reads its three detail grids for one wait.
    // Throws DbError for the first that fails, with *failedAt (when given)
    // its place; no rows are given then.
    virtual std::vector<Snapshot> openTogether(const std::vector<SqlStatement>& statements,
                                               const std::vector<bool>& identityFirst, int* failedAt = nullptr) = 0;
    // Hands the statement's rows to row() one at a time.  Throws DbError.
    virtual void scan(const SqlStatement& st, const std::function<void(const ScanRow&)>& row) = 0;

    // --- rows of a table by their identity (each throws DbError) ---
    // Adds a row; returns its identity.
    virtual qint64 insertRow(const QString& table, const QStringList& columns, const QVariantList& values) = 0;
    // Sets columns of the row whose checked columns still hold the values
    // read; returns the rows changed (0: gone or changed meanwhile).
    virtual int updateRow(const QString& table, qint64 key, const QStringList& columns, const QVariantList& values,
                          const QStringList& checked, const QVariantList& asRead) = 0;
    // Deletes the row as updateRow finds it; returns the rows deleted.
    virtual int deleteRow(const QString& table, qint64 key, const QStringList& checked,
                          const QVariantList& asRead) = 0;
    // The columns of a row as the engine holds them now; empty when gone.
    virtual QVariantList readRow(const QString& table, qint64 key, const QStringList& columns) = 0;
    virtual bool rowExists(const QString& table, qint64 key) = 0;

    // --- transactions (each throws DbError) ---
    virtual void begin(Mode mode) = 0;
    virtual void commit() = 0;
    // Ends a transaction the engine may already have ended; never throws.
    virtual void rollback() = 0;
    virtual bool inTransaction() const = 0;
    // Inside a write transaction: nobody else writes these tables until it
    // ends (readers go on).
    virtual void lockTables(const QStringList& tables) = 0;
};
