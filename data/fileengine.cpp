// The database file through the sqlite3 C API.  The row statements (insert,
// update and delete by rowid, read back) are built in rowStatement() only.
#include "data/fileengine.h"

#include "data/dataset.h"
#include "data/dberror.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <QScopeGuard>
#include <sqlite3.h>

using sqlvalue::quoteIdent;

Engine::~Engine() = default;

namespace {

FieldDef::Kind kindOfDecl(const char* decl)
{
    if (!decl)
        return FieldDef::Any;
    const QByteArray d = QByteArray(decl).toUpper();
    if (d.contains("INT"))
        return FieldDef::Integer;
    if (d.contains("CHAR") || d.contains("TEXT") || d.contains("CLOB"))
        return FieldDef::Text;
    if (d.contains("BLOB"))
        return FieldDef::Blob;
    if (d.contains("REAL") || d.contains("FLOA") || d.contains("DOUB"))
        return FieldDef::Float;
    return FieldDef::Any;
}

class FileRow final : public ScanRow {
public:
    explicit FileRow(sqlite3_stmt* st) : m_st(st) {}
    bool isNull(int c) const override { return sqlite3_column_type(m_st, c) == SQLITE_NULL; }
    QByteArrayView text(int c) const override
    {
        // The engine gives a null pointer for NULL, and an empty text otherwise.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_st, c));
        return p ? QByteArrayView(p, sqlite3_column_bytes(m_st, c)) : QByteArrayView();
    }
    double number(int c) const override { return sqlite3_column_double(m_st, c); }

private:
    sqlite3_stmt* m_st;
};

} // namespace

FileEngine::FileEngine(sqlite3* db) : FileEngine(db, false) {}

FileEngine::FileEngine(sqlite3* db, bool owned) : m_db(db), m_owned(owned)
{
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (file)
        m_file = QString::fromUtf8(file);
}

FileEngine::~FileEngine()
{
    m_prepared.clear(); // finalized before their handle closes
    if (m_owned)
        sqlite3_close(m_db);
}

QString FileEngine::describe() const
{
    return m_file;
}

std::unique_ptr<Engine> FileEngine::openReadSession() const
{
    if (m_file.isEmpty())
        return nullptr; // an in-memory database has no second connection
    sqlite3* db = nullptr;
    // Used by one thread only: the engine need not lock it for every value read.
    if (sqlite3_open_v2(m_file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<Engine>(new FileEngine(db, true));
}

int FileEngine::maxParameters() const
{
    return sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

QString FileEngine::rowIdentity(const QString&)
{
    return QStringLiteral("_rowid_");
}

void FileEngine::refuseSecondStatement(const char* tail, const char* end) const
{
    // Only blanks, semicolons and comments may follow the one statement: a
    // second statement is neither run nor silently dropped.
    while (tail && tail < end) {
        const char* next = nullptr;
        bool another = true;
        try {
            sqlvalue::Statement st(m_db, tail, int(end - tail), &next);
            another = st.get() != nullptr;
        } catch (const DbError&) {
        }
        if (another)
            throw DbError(QStringLiteral("一次只能执行一条语句"));
        if (!next || next == tail)
            break;
        tail = next;
    }
}

void FileEngine::bindAll(sqlite3_stmt* st, const SqlStatement& s) const
{
    const int n = sqlite3_bind_parameter_count(st);
    std::vector<bool> bound(size_t(n) + 1, false);
    if (s.params.size() > n)
        throw DbError(QStringLiteral("绑定值多于语句的参数"));
    for (int i = 0; i < s.params.size(); ++i) {
        sqlvalue::bind(st, i + 1, s.params.at(i));
        bound[size_t(i) + 1] = true;
    }
    for (auto it = s.named.cbegin(); it != s.named.cend(); ++it) {
        const int idx = sqlite3_bind_parameter_index(st, it.key().toUtf8().constData());
        if (idx > 0) {
            sqlvalue::bind(st, idx, it.value());
            bound[size_t(idx)] = true;
        }
    }
    // A parameter without a value would silently read as NULL and drop its
    // condition; that is a fault of the caller, not an empty result.
    for (int i = 1; i <= n; ++i) {
        if (!bound[size_t(i)]) {
            const char* name = sqlite3_bind_parameter_name(st, i);
            throw DbError(QStringLiteral("语句的参数 %1 没有值")
                              .arg(name ? QString::fromUtf8(name) : QString::number(i)));
        }
    }
}

std::vector<Snapshot> FileEngine::openTogether(const std::vector<SqlStatement>& statements,
                                               const std::vector<bool>& identityFirst, int* failedAt)
{
    std::vector<Snapshot> out;
    out.reserve(statements.size());
    for (size_t k = 0; k < statements.size(); ++k) {
        if (failedAt)
            *failedAt = int(k);
        out.push_back(open(statements[k], k < identityFirst.size() && identityFirst[k]));
    }
    return out;
}

namespace {

// The statement stepped a part at a time; each row packed into the arena.
class FileRowReader final : public RowReader {
public:
    FileRowReader(std::unique_ptr<sqlvalue::Statement> st, std::vector<FieldDef>&& fields, bool identityFirst,
                  sqlvalue::RowArena& arena)
        : m_st(std::move(st)), m_first(identityFirst ? 1 : 0), m_arena(arena)
    {
        m_fields = std::move(fields);
    }
    bool read(std::vector<StoredRow>& rows, int max) override
    {
        if (m_done)
            return false;
        sqlite3_stmt* st = m_st->get();
        const int stored = int(m_fields.size());
        for (int n = 0; n < max; ++n) {
            if (!m_st->step()) {
                m_done = true;
                m_st.reset(); // the statement ends with the last row, not with the reader
                return false;
            }
            StoredRow r;
            if (m_first)
                r.rowid = sqlite3_column_int64(st, 0);
            r.packed = sqlvalue::packRowInto(st, m_first, stored, m_arena);
            rows.push_back(std::move(r));
        }
        return true;
    }

private:
    std::unique_ptr<sqlvalue::Statement> m_st;
    int m_first;
    sqlvalue::RowArena& m_arena;
    bool m_done = false;
};

} // namespace

std::unique_ptr<RowReader> FileEngine::openRows(const SqlStatement& s, bool identityFirst, sqlvalue::RowArena& arena)
{
    const QByteArray utf8 = s.sql.toUtf8();
    const char* tail = nullptr;
    auto statement = std::make_unique<sqlvalue::Statement>(m_db, utf8.constData(), int(utf8.size()), &tail);
    sqlite3_stmt* st = statement->get();
    if (!st)
        throw DbError(QStringLiteral("语句为空"));
    refuseSecondStatement(tail, utf8.constData() + utf8.size());
    bindAll(st, s);

    const int nCols = sqlite3_column_count(st);
    const int first = identityFirst ? 1 : 0;
    std::vector<FieldDef> fields;
    fields.reserve(size_t(std::max(0, nCols - first)));
    for (int c = first; c < nCols; ++c) {
        FieldDef f;
        f.name = QString::fromUtf8(sqlite3_column_name(st, c));
        f.table = QString::fromUtf8(sqlite3_column_table_name(st, c));
        f.origin = QString::fromUtf8(sqlite3_column_origin_name(st, c));
        f.kind = kindOfDecl(sqlite3_column_decltype(st, c));
        if (!f.table.isEmpty() && !f.origin.isEmpty()) {
            int notNull = 0, pk = 0, autoinc = 0;
            if (sqlite3_table_column_metadata(m_db, sqlite3_column_database_name(st, c),
                                              sqlite3_column_table_name(st, c),
                                              sqlite3_column_origin_name(st, c), nullptr, nullptr, &notNull,
                                              &pk, &autoinc) == SQLITE_OK)
                f.autoNumber = autoinc != 0;
        }
        fields.push_back(f);
    }
    return std::make_unique<FileRowReader>(std::move(statement), std::move(fields), identityFirst, arena);
}

Snapshot FileEngine::open(const SqlStatement& s, bool identityFirst)
{
    Snapshot out;
    out.arena = std::make_unique<sqlvalue::RowArena>();
    const std::unique_ptr<RowReader> reader = openRows(s, identityFirst, *out.arena);
    while (reader->read(out.rows, 1 << 16)) {
    }
    out.fields = reader->fields();
    out.rows.shrink_to_fit(); // a large list would keep up to half its room unused
    out.arena->finish();
    return out;
}

int FileEngine::execute(const SqlStatement& s)
{
    const QByteArray utf8 = s.sql.toUtf8();
    const char* end = utf8.constData() + utf8.size();
    const char* tail = nullptr;
    sqlvalue::Statement st(m_db, utf8.constData(), int(utf8.size()), &tail);
    if (!st.get())
        return 0; // only blanks or a comment
    // Checked before anything runs, so a refused text changes nothing.
    refuseSecondStatement(tail, end);
    bindAll(st.get(), s);
    if (!sqlite3_stmt_readonly(st.get()))
        waitForReads();
    while (st.step()) {
    }
    return sqlite3_changes(m_db);
}

void FileEngine::scan(const SqlStatement& s, const std::function<void(const ScanRow&)>& row)
{
    const QByteArray utf8 = s.sql.toUtf8();
    const char* tail = nullptr;
    sqlvalue::Statement statement(m_db, utf8.constData(), int(utf8.size()), &tail);
    if (!statement.get())
        throw DbError(QStringLiteral("语句为空"));
    refuseSecondStatement(tail, utf8.constData() + utf8.size());
    bindAll(statement.get(), s);
    const FileRow current(statement.get());
    while (statement.step())
        row(current);
}

// ---------------------------------------------------------------- rows

sqlite3_stmt* FileEngine::rowStatement(RowOp op, const QString& table, const QStringList& columns,
                                       const QStringList& checked)
{
    for (const Prepared& p : m_prepared)
        if (p.op == op && p.table == table && p.columns == columns && p.checked == checked) {
            sqlite3_reset(p.statement->get());
            sqlite3_clear_bindings(p.statement->get());
            return p.statement->get();
        }
    QStringList cols;
    for (const QString& c : columns)
        cols << quoteIdent(c);
    QString checks;
    for (const QString& c : checked)
        checks += QStringLiteral(" AND %1 IS ?").arg(quoteIdent(c));
    const QString t = quoteIdent(table);
    QString sql;
    switch (op) {
    case RowOp::InsertDefault:
        sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(t);
        break;
    case RowOp::Insert: {
        QStringList marks;
        for (qsizetype i = 0; i < cols.size(); ++i)
            marks << QStringLiteral("?");
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(t, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        break;
    }
    case RowOp::Update: {
        QStringList sets;
        for (const QString& c : cols)
            sets << c + QStringLiteral(" = ?");
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE _rowid_ = ?%3").arg(t, sets.join(QStringLiteral(", ")), checks);
        break;
    }
    case RowOp::Delete:
        sql = QStringLiteral("DELETE FROM %1 WHERE _rowid_ = ?%2").arg(t, checks);
        break;
    case RowOp::Read:
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE _rowid_ = ?").arg(cols.join(QStringLiteral(", ")), t);
        break;
    case RowOp::Exists:
        sql = QStringLiteral("SELECT 1 FROM %1 WHERE _rowid_ = ?").arg(t);
        break;
    }
    // A few kinds per table are in use at once; an old one goes when full.
    if (m_prepared.size() >= 16)
        m_prepared.erase(m_prepared.begin());
    m_prepared.push_back({op, table, columns, checked, std::make_unique<sqlvalue::Statement>(m_db, sql)});
    return m_prepared.back().statement->get();
}

namespace {
// Binds values in order from the first parameter, the row's identity at key
// (1-based; 0 for none).
void bindRow(sqlite3_stmt* st, const QVariantList& before, qint64 key, const QVariantList& after)
{
    int i = 1;
    for (const QVariant& v : before)
        sqlvalue::bind(st, i++, v);
    sqlite3_bind_int64(st, i++, key);
    for (const QVariant& v : after)
        sqlvalue::bind(st, i++, v);
}

// Steps a row statement once; it is reset on every way out, so it never
// keeps a lock.  True when it gave a row.
bool stepOnce(sqlite3* db, sqlite3_stmt* st)
{
    const auto reset = qScopeGuard([st] { sqlite3_reset(st); });
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        sqlvalue::throwEngineError(db);
    return false;
}
} // namespace

qint64 FileEngine::insertRow(const QString& table, const QStringList& columns, const QVariantList& values)
{
    waitForReads();
    sqlite3_stmt* st = rowStatement(columns.isEmpty() ? RowOp::InsertDefault : RowOp::Insert, table, columns, {});
    for (int i = 0; i < values.size(); ++i)
        sqlvalue::bind(st, i + 1, values.at(i));
    stepOnce(m_db, st);
    return sqlite3_last_insert_rowid(m_db);
}

int FileEngine::updateRow(const QString& table, qint64 key, const QStringList& columns, const QVariantList& values,
                          const QStringList& checked, const QVariantList& asRead)
{
    waitForReads();
    sqlite3_stmt* st = rowStatement(RowOp::Update, table, columns, checked);
    bindRow(st, values, key, asRead);
    stepOnce(m_db, st);
    return sqlite3_changes(m_db);
}

int FileEngine::deleteRow(const QString& table, qint64 key, const QStringList& checked, const QVariantList& asRead)
{
    waitForReads();
    sqlite3_stmt* st = rowStatement(RowOp::Delete, table, {}, checked);
    bindRow(st, {}, key, asRead);
    stepOnce(m_db, st);
    return sqlite3_changes(m_db);
}

QVariantList FileEngine::readRow(const QString& table, qint64 key, const QStringList& columns)
{
    sqlite3_stmt* st = rowStatement(RowOp::Read, table, columns, {});
    bindRow(st, {}, key, {});
    const auto reset = qScopeGuard([st] { sqlite3_reset(st); });
    const int rc = sqlite3_step(st);
    QVariantList values;
    if (rc == SQLITE_ROW) {
        for (int i = 0; i < columns.size(); ++i)
            values << sqlvalue::column(st, i);
    } else if (rc != SQLITE_DONE) {
        sqlvalue::throwEngineError(m_db);
    }
    return values;
}

bool FileEngine::rowExists(const QString& table, qint64 key)
{
    sqlite3_stmt* st = rowStatement(RowOp::Exists, table, {}, {});
    bindRow(st, {}, key, {});
    return stepOnce(m_db, st);
}

// ---------------------------------------------------------------- transactions

void FileEngine::waitForReads() const
{
    // A list read behind its first rows holds the file's read lock on a
    // session of its own until its last row: the window's write would wait
    // for it and give up, so the list is read to its end first.  Read
    // sessions never write.
    if (!m_owned)
        Dataset::fetchAllBeforeWrite();
}

void FileEngine::begin(Mode mode)
{
    if (mode == Mode::Write) {
        waitForReads();
        sqlvalue::run(m_db, QStringLiteral("BEGIN IMMEDIATE"), {});
        return;
    }
    sqlvalue::run(m_db, QStringLiteral("BEGIN"), {});
    // The read lock now, not at the first statement: every read from here
    // sees the file as it is at this moment.
    try {
        sqlvalue::run(m_db, QStringLiteral("PRAGMA schema_version"), {});
    } catch (const DbError&) {
        rollback();
        throw;
    }
}

void FileEngine::commit()
{
    sqlvalue::run(m_db, QStringLiteral("COMMIT"), {});
}

void FileEngine::rollback()
{
    // The engine may have ended the transaction itself after a failure.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool FileEngine::inTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}
