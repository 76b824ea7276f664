#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "data/engine.h"

namespace sqlvalue {
class RowArena;
}

enum class DatasetState { Inactive, Browse, Edit, Insert };

// A query's result as a static snapshot held in memory, with a current row
// and a state, read and written through an Engine.  Rows are written back to
// the update table by their identity (the engine's rowIdentity), so a row
// whose code changes is still found.  Errors are thrown as DbError;
// a before-hook may call Dataset::abort() to stop its operation silently.
class Dataset : public QObject {
    Q_OBJECT
public:
    using Hook = std::function<void(Dataset&)>;
    struct SortKey {
        int column;
        bool descending;
    };

    // Uses the data module's engine (frmDm) unless another one is set.
    explicit Dataset(QObject* parent = nullptr);
    ~Dataset() override;

    // Uses this engine instead of the data module's (a read session, a second
    // session in the tests and benchmarks, a tool's own database).
    void setEngine(Engine* engine) { m_engine = engine; }
    // The engine the statements run on; null when nothing is connected.
    Engine* engine() const;

    // --- the statement ---
    void setSql(const QString& sql);
    const QString& sql() const { return m_sql; }
    // Values bound in order to the statement's parameters (?, :name).
    void setParams(const QVariantList& values);
    const QVariantList& params() const { return m_params; }
    // Binds one named parameter (":tCode"); kept across re-opens.
    void bindValue(const QString& name, const QVariant& value);
    // Rows of this table can be posted and deleted (written back by their identity).
    void setUpdateTable(const QString& table) { m_updateTable = table; }
    const QString& updateTable() const { return m_updateTable; }

    // The statement with its bound values, for the error log.
    QString describeStatement() const;

    // --- life cycle ---
    void open();    // runs the statement and holds its rows; throws DbError
    // Opens as open() does for a long list: over a read session of its own
    // (Engine::openReadSession) in one snapshot, the first rows at once and
    // the rest read on a worker behind them, appended from the event loop a
    // part at a time (rowsAboutToBeAppended, rowsAppended) until
    // fetchFinished.  Every row comes from the state of the data the first
    // ones were read in.  Where no session opens, a sort is set or the
    // engine is inside a transaction, it reads everything as open() does.
    // Throws DbError (the first rows); a later failure closes the list and
    // says so through fetchFailed.
    void openInParts();
    // Starts openInParts' first read (the statement and values as they are
    // now) on a thread of its own: the caller reads something else over the
    // window's session meanwhile, and the next openInParts takes what it
    // brought (closing the dataset drops it).  Where openInParts would read
    // everything at once it does nothing; a failure is said by openInParts.
    void startOpenInParts();
    // True while rows of openInParts are still being read.
    bool isFetching() const { return m_fetch != nullptr; }
    // Waits for the rows still being read and appends them (shown through
    // fetchWait); at once when all are there.  Sorting, filtering, locate
    // and saving to a file call it first, so they always work on the whole
    // list.  Throws DbError when the read failed (the list is then closed).
    void fetchAll();
    // Shows the wait of fetchAll while it runs wait() (set by the window: a
    // busy note); unset, fetchAll just waits.
    std::function<void(const std::function<void()>& wait)> fetchWait;
    // Before the window writes to the database file: every list still being
    // read ends its read first, since its read lock would keep the write
    // from its end.  Called by the file engine on the thread of the window.
    static void fetchAllBeforeWrite();
    // How many rows openInParts reads at once (the first screen) and then
    // each part; hold keeps the workers from reading past the first rows
    // until released or their list waits for the rest (fetchAll).  For the
    // tests and benchmarks.
    static void setFetchParts(int first, int part);
    static void holdFetches(bool hold);
    void close();   // drops the rows (an edit in progress is cancelled)
    // Opens several datasets (each with its statement and values set) at
    // once on the first one's engine: one exchange with a server instead of
    // one per dataset.  A failure closes them all and throws, *failedAt
    // (when given) being the place of the dataset whose statement failed.
    static void openTogether(const QList<Dataset*>& sets, int* failedAt = nullptr);
    void execute(); // runs the statement without a result; throws DbError
    // Runs the statement and hands its rows to row() one at a time, keeping
    // none of them: for sums over more rows than a list should hold.  The
    // dataset's own rows stay as they are.  Throws DbError.
    using ScanRow = ::ScanRow;
    void scan(const std::function<void(const ScanRow&)>& row);
    // Scans several statements (text and values each) at once, all of them
    // reading one state of the data: where the engine streams rows, each part
    // beyond the first on a worker thread over a read session of its own
    // (on this thread when none opens or no thread starts), else one after
    // the other.  row(part, r) is called on the part's own thread.  Throws
    // the first failure once all have ended.
    void scanAtOnce(const QList<std::pair<QString, QVariantList>>& parts,
                    const std::function<void(int part, const ScanRow&)>& row);
    // True where scan() hands over each row as the engine reads it; where
    // the rows first come over whole, a report adds up with the engine's own
    // grouping instead.
    bool scanStreams() const;
    bool isActive() const { return m_state != DatasetState::Inactive; }
    DatasetState state() const { return m_state; }
    bool isEditing() const { return m_state == DatasetState::Edit || m_state == DatasetState::Insert; }

    // --- rows (visible rows: after filter and sort) ---
    int recordCount() const { return int(m_view.size()); }
    bool isEmpty() const { return m_view.empty(); }
    int recNo() const { return m_cur; } // -1 when there is no row
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int row);

    // --- fields ---
    int fieldCount() const { return int(m_fields.size()); }
    const FieldDef& field(int column) const { return m_fields[column]; }
    int fieldIndex(const QString& name) const; // ignores letter case; -1 when absent
    QStringList fieldNames() const;

    // Values of the current row (the edit buffer while editing).
    QVariant value(int column) const;
    QVariant value(const QString& name) const;
    QString asString(const QString& name) const; // null reads as empty text
    qint64 asInteger(const QString& name) const;
    double asFloat(const QString& name) const;
    bool isNull(const QString& name) const;
    // Value of any visible row (the edit buffer for the row being edited).
    QVariant valueAt(int row, int column) const;
    qint64 rowIdAt(int row) const;
    qint64 rowId() const { return m_cur < 0 ? 0 : rowIdAt(m_cur); }

    // Sets a value of the row being edited or added.
    void setValue(int column, const QVariant& value);
    void setValue(const QString& name, const QVariant& value);

    // --- editing ---
    void append();
    void edit();
    void post();
    void cancel();
    void remove();
    // Deletes several visible rows (the selection of a grid): beforeDelete
    // runs for each with it current, the rows go from the table one by one
    // and from the snapshot at once.  An abort stops the rest.  Run it inside
    // a transaction to make it all or nothing: then a failure leaves the
    // snapshot as it was, and commit (the transaction's) runs before the
    // rows leave the snapshot.
    void removeRows(const QList<int>& rows, const std::function<void()>& commit = {});
    // Leaves editing by posting first; used before moving to another row.
    void checkBrowseMode();
    [[noreturn]] static void abort();

    // Hooks the window code sets; a before-hook may call abort().
    Hook afterOpen, afterInsert, beforeEdit, beforePost, afterPost, beforeDelete, afterDelete, afterScroll,
        afterCancel;
    // Runs before the cursor leaves the current row for another one (a move
    // or an append); an abort or an error keeps it where it is.
    Hook beforeScroll;
    // Runs when writing a row failed after beforePost let it through (the
    // error then goes on to the caller): undoes what beforePost started.
    Hook postFailed;
    // Runs once the row is written and before it leaves editing, inside
    // whatever transaction beforePost began: rows that may only follow the
    // written one.  An error fails the save as the write's own would
    // (postFailed runs, the row stays in editing with its input).
    Hook afterWrite;

    // Whether the row being edited or added was changed by the user: values
    // set by afterInsert do not count.  A new row nobody changed is dropped,
    // not saved, when the cursor leaves it.
    bool isModified() const { return m_userModified; }

    // --- lookup, locate, filter, sort, master ---
    // A read-only text column whose value is source's resultField on the row
    // whose sourceKey equals this row's keyField (ignoring letter case), cut
    // to maxBytes counted as the local code page counts (2 per Chinese char).
    void addLookupField(const QString& name, const QString& keyField, Dataset* source,
                        const QString& sourceKey, const QString& resultField, int maxBytes);
    // Moves to the first visible row whose column equals value; false when none.
    bool locate(const QString& fieldName, const QVariant& value, bool caseInsensitive = true);
    // Starts indexing a text column's values for locate (the quick-locate box
    // calls it at the first key, while its wait runs): the index grows from
    // the event loop in slices of a few milliseconds; any change of the rows
    // drops it again.
    void prepareLocate(const QString& fieldName, bool caseInsensitive = true);
    // Row filter: conditions "col='text'" joined by AND, text quotes doubled;
    // text compares ignoring letter case.  Empty clears.  Throws on bad text.
    void setFilterText(const QString& filter);
    const QString& filterText() const { return m_filterText; }
    void setFiltered(bool on);
    bool isFiltered() const { return m_filtered; }
    void setSort(const QList<SortKey>& keys);
    const QList<SortKey>& sortKeys() const { return m_sort; }
    // Re-opens this dataset with the master's current value of masterField
    // bound to paramName whenever the master's current row changes.
    void setMaster(Dataset* master, const QString& masterField, const QString& paramName);

    // --- recordset files ---
    // Saves all columns (names, kinds) and visible rows as a JSON recordset.
    void saveToFile(const QString& path) const;
    // Loads a recordset file: active, browsing, not bound to any table.
    void loadFromFile(const QString& path);

signals:
    // "About to" signals come before the rows change, the others after.
    void aboutToReset();
    void rowAboutToBeInserted(int row);
    void rowAboutToBeRemoved(int row);
    void stateChanged(DatasetState state);
    void currentChanged(int row);
    void rowsReset();         // opened, closed, filtered, sorted
    void rowChanged(int row); // values of a visible row changed
    void rowInserted(int row);
    void rowRemoved(int row);
    void valuesChanged(); // every row's values may have changed (a lookup source moved)
    // Visible rows [first, last] come at the end: rows of openInParts read
    // behind the first ones.
    void rowsAboutToBeAppended(int first, int last);
    void rowsAppended(int first, int last);
    // The last rows of openInParts are in.
    void fetchFinished();
    // Reading the rest failed (logged): the list is closed; message as the
    // user reads it.
    void fetchFailed(const QString& message);

private:
    using Row = StoredRow;

    // The engine, or DbError when nothing is connected.
    Engine& connected() const;
    // Deletes a stored row as read: checked are the update table's columns
    // and columns where the dataset holds them.
    void deleteAsRead(Engine& engine, int dataRow, const QStringList& checked, const QList<int>& columns);
    // A save or delete that found no row as read: the row is gone, or another
    // user changed it meanwhile; throws the one that holds.
    [[noreturn]] void refuseChangedRow(qint64 rowid, bool saving);
    // Takes a statement's rows and columns in one reset (both engines).
    // The arena holds the rows' bytes when they were packed into one (or null).
    void takeRows(std::vector<FieldDef>&& fields, std::vector<Row>&& rows, int stored,
                  std::unique_ptr<sqlvalue::RowArena> arena);
    void setState(DatasetState s);
    void rebuildView(bool keepCurrent);
    void refreshView(bool scroll); // rebuilds the visible rows and tells the views
    void openRows();               // open() without the clean-up of a failure
    void activate();               // browsing the rows just loaded, first row current
    void scrolled(bool force);
    QVariant storedValue(const Row& row, int column) const;
    QVariant lookupValue(const QVariant& keyValue, int column) const;
    QVariant bufferOrStored(int dataRow, int column) const;
    void reloadRow(int dataRow);          // reads a posted row back from the table
    bool isTableColumn(int column) const; // a column of the update table itself
    void leaveEditing();                  // drops the edit buffer, back to browsing
    bool rowMatchesFilter(const Row& row) const;
    bool runHook(const Hook& hook);
    void masterMoved();
    // The statement with the row identity column (the engine's expression)
    // put first, and m_hasRowid set; the statement as given when not editable.
    QString withRowIdentity(Engine& e);
    QString rowidQualifier() const; // how the update table is named in the statement; "" when not editable
    QString findRowidQualifier() const;
    mutable QString m_qualifierSql, m_qualifierTable, m_qualifier;
    mutable bool m_qualifierKnown = false;

    QVariantList unpackAll(const Row& row) const;

    // --- the rows openInParts reads behind the first ones (datasetfetch.cpp) ---
    struct Fetch;
    struct FetchDelete {
        void operator()(Fetch* f) const;
    };
    std::unique_ptr<Fetch, FetchDelete> m_fetch;
    std::unique_ptr<Engine> m_readSession; // kept for the next list: a server session costs a connect
    struct FirstPart;
    struct Started;
    struct StartedDelete {
        void operator()(Started* s) const;
    };
    std::unique_ptr<Started, StartedDelete> m_started; // startOpenInParts' read, not taken yet
    static FirstPart readFirstPart(Engine* session, const SqlStatement& st, bool hasRowid);
    // The read session in a snapshot, null where the list is read whole.
    Engine* beginReadSession(Engine& e);
    void dropStarted() noexcept;
    void openInPartsRows();
    void startFetch(std::unique_ptr<RowReader> reader, Engine* session);
    void takeFetched(quint64 serial); // appends what the worker has read
    void stopFetch();                 // the worker stopped and its rows dropped
    void appendRows(std::vector<Row>&& rows);

    Engine* m_engine = nullptr;
    QString m_sql;
    QVariantList m_params;
    QHash<QString, QVariant> m_named;
    QString m_updateTable;
    bool m_hasRowid = false;
    int m_storedCount = 0; // columns held in rows (lookups come after)

    DatasetState m_state = DatasetState::Inactive;
    std::vector<FieldDef> m_fields;
    std::vector<Row> m_rows; // all rows in statement order
    // The bytes of the rows as read; a row written back holds its own.
    std::unique_ptr<sqlvalue::RowArena> m_arena;
    std::vector<int> m_view; // visible rows: indexes into m_rows
    int m_cur = -1;          // current visible row
    bool m_eof = true;
    bool m_bof = true;
    int m_lastScrolled = -2;
    QVariantList m_buffer;   // edit buffer of the current row
    QVariantList m_original; // the edited row as read, to find it again
    std::vector<bool> m_modified;
    bool m_userModified = false;
    int m_editData = -1; // m_rows index of the row being edited or added

    struct Lookup {
        QString name;
        QString keyField;
        int maxBytes = 0;
        int keyColumn = -1; // resolved on open
        QPointer<Dataset> source;
        QString sourceKey;
        QString resultField;
        mutable QHash<QString, QString> cache;
        mutable bool cacheValid = false;
    };
    std::vector<Lookup> m_lookups; // one per lookup field, after the stored columns

    struct FilterTerm {
        QString field;
        QString text;
    };
    QString m_filterText;
    QList<FilterTerm> m_filterTerms;
    bool m_filtered = false;
    QList<SortKey> m_sort;

    // Built a slice at a time from the event loop, so the key that asks for
    // it never waits for a pass over a large list; locate uses the part
    // built so far and compares the rest row by row.
    struct LocateIndex {
        int column = -1;
        bool caseInsensitive = true;
        bool usable = true;             // false: the column holds numbers, locate compares row by row
        int built = 0;                  // visible rows [0, built) are indexed
        quint64 serial = 0;             // which index a pending slice belongs to
        QHash<quint64, int> firstRow;   // hash of the folded text -> first visible row with it
    };
    std::optional<LocateIndex> m_locateIndex; // valid while no row changes
    quint64 m_locateSerial = 0;
    void buildLocateSlice(quint64 serial);
    int scanLocate(int from, int column, const QVariant& value, bool caseInsensitive) const;
    static QByteArray locateKey(const char* data, qsizetype size, bool caseInsensitive);
    static quint64 locateHash(const char* data, qsizetype size, bool caseInsensitive);

    QPointer<Dataset> m_master;
    QString m_masterField;
    QString m_masterParam;
    QMetaObject::Connection m_masterConn;
    QMetaObject::Connection m_masterResetConn;
};
