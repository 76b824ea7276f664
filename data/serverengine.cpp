// The database server through libpq.  Rows are found again by their table's
// key; the row statements (insert returning the key, update and delete by
// key, read back) are built here only.
#include "data/serverengine.h"

#include "data/dberror.h"
#include "data/packedrows.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"

#include <libpq-fe.h>

#include <algorithm>

namespace {

// A table or column name as the server reads it: the tables' names are all folded.
QString ident(const QString& name)
{
    return sqlvalue::quoteIdent(name.toLower());
}

FieldDef::Kind kindOfType(Oid type, bool tableColumn)
{
    switch (type) {
    case 16:
    case 20:
    case 21:
    case 23:
        return FieldDef::Integer;
    case 700:
    case 701:
    case 1700:
        return FieldDef::Float;
    case 17:
        return FieldDef::Blob;
    case 25:
    case 1042:
    case 1043:
        return FieldDef::Text;
    default:
        // The code columns are case-insensitive text of an extension type.
        return tableColumn ? FieldDef::Text : FieldDef::Any;
    }
}

class ServerRow final : public ScanRow {
public:
    explicit ServerRow(const pgengine::Result& r) : m_r(r) {}
    int row = 0;
    bool isNull(int c) const override { return PQgetisnull(m_r.get(), row, c) != 0; }
    QByteArrayView text(int c) const override
    {
        if (PQgetisnull(m_r.get(), row, c))
            return QByteArrayView();
        return QByteArrayView(PQgetvalue(m_r.get(), row, c), PQgetlength(m_r.get(), row, c));
    }
    double number(int c) const override { return m_r.value(row, c).toDouble(); }

private:
    const pgengine::Result& m_r;
};

// " AND col IS NOT DISTINCT FROM $n" for each checked column, its value added.
QString checks(const QStringList& checked, const QVariantList& asRead, std::vector<QVariant>& vals)
{
    QString where;
    for (qsizetype i = 0; i < checked.size(); ++i) {
        vals.push_back(asRead.at(i));
        where += QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2").arg(ident(checked.at(i))).arg(vals.size());
    }
    return where;
}

} // namespace

ServerEngine::ServerEngine(pgengine::Connection* connection) : m_pg(connection) {}

ServerEngine::ServerEngine(std::unique_ptr<pgengine::Connection> connection)
    : m_own(std::move(connection)), m_pg(m_own.get())
{
}

ServerEngine::~ServerEngine() = default;

QString ServerEngine::describe() const
{
    return m_pg->conninfo();
}

void ServerEngine::setSpareSession(std::future<std::unique_ptr<pgengine::Connection>> spare)
{
    const std::lock_guard<std::mutex> lk(m_spareLock);
    m_spare = std::move(spare);
}

void ServerEngine::keepReadSession(std::unique_ptr<Engine> session) const
{
    auto* kept = dynamic_cast<ServerEngine*>(session.get());
    if (!kept || !kept->m_own || kept->inTransaction())
        return; // not one of its own, or one still in the middle of something
    std::promise<std::unique_ptr<pgengine::Connection>> ready;
    ready.set_value(std::move(kept->m_own));
    const std::lock_guard<std::mutex> lk(m_spareLock);
    if (!m_spare.valid())
        m_spare = ready.get_future();
}

std::unique_ptr<Engine> ServerEngine::openReadSession() const
{
    std::future<std::unique_ptr<pgengine::Connection>> spare;
    {
        const std::lock_guard<std::mutex> lk(m_spareLock);
        spare = std::move(m_spare);
    }
    if (spare.valid()) {
        try {
            std::unique_ptr<pgengine::Connection> made = spare.get();
            m_pg->adopt(*made);
            return std::make_unique<ServerEngine>(std::move(made));
        } catch (const DbError&) {
            // connected afresh below, which says what fails
        }
    }
    try {
        return std::make_unique<ServerEngine>(m_pg->another());
    } catch (const DbError&) {
        return nullptr;
    }
}

QString ServerEngine::rowIdentity(const QString& table)
{
    const pgengine::TableInfo* info = m_pg->table(table);
    return info && !info->key.isEmpty() ? ident(info->key) : QString();
}

QString ServerEngine::keyOf(const QString& table, const QString& readOnly)
{
    const pgengine::TableInfo* info = m_pg->table(table);
    if (!info || info->key.isEmpty())
        throw DbError(readOnly);
    return ident(info->key);
}

namespace {

// The dataset's columns of a result: the fields and the result columns
// behind them (the hidden row identity of a table is left out).
std::vector<FieldDef> fieldsOf(pgengine::Connection& pg, const pgengine::Result& r, bool identityFirst,
                               const QHash<QString, QString>& spelling, std::vector<int>& keep)
{
    PGresult* res = r.get();
    const int nCols = r.columns();
    std::vector<FieldDef> fields;
    keep.clear();
    for (int c = identityFirst ? 1 : 0; c < nCols; ++c) {
        const Oid table = PQftable(res, c);
        const int attnum = PQftablecol(res, c);
        const pgengine::TableInfo* t = table != InvalidOid ? pg.table(unsigned(table)) : nullptr;
        FieldDef f;
        if (t && attnum > 0) {
            f.origin = t->columns.value(attnum);
            // The row identity is the engine's; the program never sees it.
            if (!t->hidden.isEmpty() && f.origin == t->hidden)
                continue;
            f.table = t->name;
            f.autoNumber = t->autoNumber.value(attnum);
        }
        // The name as the statement spells it, else as the program spells
        // the table's column.
        const QString folded = QString::fromUtf8(PQfname(res, c));
        const QString spelled = spelling.value(folded);
        if (!spelled.isEmpty() && spelled != folded)
            f.name = spelled;
        else if (!f.origin.isEmpty() && folded == f.origin.toLower())
            f.name = f.origin;
        else
            f.name = pgengine::canonicalName(folded);
        f.kind = kindOfType(PQftype(res, c), t != nullptr);
        fields.push_back(f);
        keep.push_back(c);
    }
    return fields;
}

// Rows of a result packed into the arena, from row `from` on, at most max.
int packRows(const pgengine::Result& r, int from, int max, bool identityFirst, const std::vector<int>& keep,
             sqlvalue::RowPacker& packer, sqlvalue::RowArena& arena, std::vector<StoredRow>& rows)
{
    const int end = std::min(r.rows(), from + max);
    for (int row = from; row < end; ++row) {
        StoredRow o;
        if (identityFirst)
            o.rowid = std::strtoll(PQgetvalue(r.get(), row, 0), nullptr, 10);
        r.packColumns(row, keep, packer);
        o.packed = packer.takeInto(arena);
        rows.push_back(std::move(o));
    }
    return end - from;
}

// A snapshot packed a part at a time (a whole result, or each row as it
// comes over); the first part describes the columns, else the statement's
// last answer when no row came.
class SnapshotPacker {
public:
    SnapshotPacker(pgengine::Connection& pg, const QHash<QString, QString>& spelling, bool identityFirst)
        : m_pg(pg), m_spelling(spelling), m_identityFirst(identityFirst)
    {
        m_out.arena = std::make_unique<sqlvalue::RowArena>();
    }
    void add(const pgengine::Result& part)
    {
        if (!m_packer)
            describe(part);
        if (part.rows() > 1)
            m_out.rows.reserve(m_out.rows.size() + size_t(part.rows()));
        packRows(part, 0, part.rows(), m_identityFirst, m_keep, *m_packer, *m_out.arena, m_out.rows);
    }
    Snapshot finish(const pgengine::Result& last)
    {
        if (!m_packer)
            describe(last);
        m_out.arena->finish();
        return std::move(m_out);
    }

private:
    void describe(const pgengine::Result& r)
    {
        m_out.fields = fieldsOf(m_pg, r, m_identityFirst, m_spelling, m_keep);
        m_packer = std::make_unique<sqlvalue::RowPacker>(int(m_keep.size()));
    }

    pgengine::Connection& m_pg;
    const QHash<QString, QString>& m_spelling;
    bool m_identityFirst;
    Snapshot m_out;
    std::vector<int> m_keep; // result columns the dataset holds
    std::unique_ptr<sqlvalue::RowPacker> m_packer;
};

// A statement's rows handed over a part at a time.  Inside a transaction (a
// list's read session) they come over one at a time as they are taken: the
// first screen's at once, the rest while the ones before are unpacked, all
// in one exchange with the server.  Outside one (a short read of the window)
// the result comes whole and is handed over from there.
class ServerRowReader final : public RowReader {
public:
    ServerRowReader(pgengine::Connection& pg, const SqlStatement& s, bool identityFirst, sqlvalue::RowArena& arena)
        : m_pg(pg), m_identityFirst(identityFirst), m_arena(arena)
    {
        if (pg.inTransaction()) {
            // Sent by the first read, with the snapshot's BEGIN, planned for
            // its first screen to come at once.
            m_statement = pgengine::translate(s.sql, s.params, s.named);
            m_spelling = m_statement.spelling;
        } else {
            m_result = pg.exec(s.sql, s.params, s.named, &m_spelling);
            describe(m_result);
        }
    }
    ~ServerRowReader() override
    {
        if (m_streaming)
            m_pg.discardSent();
    }
    bool read(std::vector<StoredRow>& rows, int max) override
    {
        if (!m_statement.sql.isEmpty()) {
            m_pg.sendRows(m_statement, true);
            m_statement = {};
            m_streaming = true;
        }
        int n = 0;
        while (n < max && m_streaming) {
            const pgengine::Result row = m_pg.nextRow();
            if (!m_packer)
                describe(row); // the last answer describes the columns when no row came
            if (row.rows() == 0) {
                m_streaming = false;
                break;
            }
            packRows(row, 0, 1, m_identityFirst, m_keep, *m_packer, m_arena, rows);
            ++n;
        }
        if (n < max && !m_streaming) {
            const int got = packRows(m_result, m_next, max - n, m_identityFirst, m_keep, *m_packer, m_arena, rows);
            m_next += got;
        }
        return m_streaming || m_next < m_result.rows();
    }

private:
    void describe(const pgengine::Result& r)
    {
        m_fields = fieldsOf(m_pg, r, m_identityFirst, m_spelling, m_keep);
        m_packer = std::make_unique<sqlvalue::RowPacker>(int(m_keep.size()));
    }

    pgengine::Connection& m_pg;
    bool m_identityFirst;
    sqlvalue::RowArena& m_arena;
    pgengine::Translated m_statement; // until the first read sends it
    QHash<QString, QString> m_spelling;
    bool m_streaming = false;         // rows are still coming over
    pgengine::Result m_result;        // the whole result, outside a transaction
    int m_next = 0;
    std::vector<int> m_keep;
    std::unique_ptr<sqlvalue::RowPacker> m_packer;
};

} // namespace

std::unique_ptr<RowReader> ServerEngine::openRows(const SqlStatement& s, bool identityFirst,
                                                  sqlvalue::RowArena& arena)
{
    return std::make_unique<ServerRowReader>(*m_pg, s, identityFirst, arena);
}

Snapshot ServerEngine::open(const SqlStatement& s, bool identityFirst)
{
    // Each row is packed as it comes over while the server sends the next:
    // the packing costs little beside the server's answer.
    QHash<QString, QString> spelling;
    SnapshotPacker packer(*m_pg, spelling, identityFirst);
    const pgengine::Result last = m_pg->execStreamed(s.sql, s.params, s.named, &spelling,
                                                     [&](pgengine::Result&& part) { packer.add(part); });
    return packer.finish(last);
}

std::vector<Snapshot> ServerEngine::openTogether(const std::vector<SqlStatement>& statements,
                                                 const std::vector<bool>& identityFirst, int* failedAt)
{
    std::vector<pgengine::Translated> sent;
    sent.reserve(statements.size());
    for (size_t k = 0; k < statements.size(); ++k) {
        if (failedAt)
            *failedAt = int(k); // a statement that cannot be translated goes nowhere
        sent.push_back(pgengine::translate(statements[k].sql, statements[k].params, statements[k].named));
    }
    const std::vector<pgengine::Result> results = m_pg->execAll(sent, failedAt);
    std::vector<Snapshot> out;
    out.reserve(results.size());
    for (size_t k = 0; k < results.size(); ++k)
        out.push_back(snapshotOf(results[k], sent[k].spelling, k < identityFirst.size() && identityFirst[k]));
    return out;
}

Snapshot ServerEngine::snapshotOf(const pgengine::Result& r, const QHash<QString, QString>& spelling,
                                  bool identityFirst)
{
    SnapshotPacker packer(*m_pg, spelling, identityFirst);
    packer.add(r);
    return packer.finish(r);
}

int ServerEngine::execute(const SqlStatement& s)
{
    return m_pg->exec(s.sql, s.params, s.named).changed();
}

void ServerEngine::scan(const SqlStatement& s, const std::function<void(const ScanRow&)>& row)
{
    const pgengine::Result r = m_pg->exec(s.sql, s.params, s.named);
    ServerRow current(r);
    for (; current.row < r.rows(); ++current.row)
        row(current);
}

// ---------------------------------------------------------------- rows

qint64 ServerEngine::insertRow(const QString& table, const QStringList& columns, const QVariantList& values)
{
    const QString key = keyOf(table, QStringLiteral("数据集是只读的，不能修改"));
    QString sql;
    if (columns.isEmpty()) {
        sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(ident(table), key);
    } else {
        QStringList cols, marks;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            cols << ident(columns.at(i));
            marks << QStringLiteral("$%1").arg(i + 1);
        }
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                  .arg(ident(table), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), key);
    }
    const std::vector<QVariant> vals(values.cbegin(), values.cend());
    return m_pg->execNative(sql.toUtf8(), vals).value(0, 0).toLongLong();
}

int ServerEngine::updateRow(const QString& table, qint64 key, const QStringList& columns,
                            const QVariantList& values, const QStringList& checked, const QVariantList& asRead)
{
    const QString keyColumn = keyOf(table, QStringLiteral("数据集是只读的，不能修改"));
    std::vector<QVariant> vals(values.cbegin(), values.cend());
    QStringList sets;
    for (qsizetype i = 0; i < columns.size(); ++i)
        sets << QStringLiteral("%1 = $%2").arg(ident(columns.at(i))).arg(i + 1);
    vals.push_back(key);
    QString where = QStringLiteral("%1 = $%2").arg(keyColumn).arg(vals.size());
    // The values read are the server's own binary values (extra_float_digits),
    // so they compare exactly.
    where += checks(checked, asRead, vals);
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(ident(table), sets.join(QStringLiteral(", ")), where);
    return m_pg->execNative(sql.toUtf8(), vals).changed();
}

int ServerEngine::deleteRow(const QString& table, qint64 key, const QStringList& checked, const QVariantList& asRead)
{
    const QString keyColumn = keyOf(table, QStringLiteral("数据集是只读的，不能删除"));
    std::vector<QVariant> vals{key};
    const QString where = QStringLiteral("%1 = $1").arg(keyColumn) + checks(checked, asRead, vals);
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(ident(table), where);
    return m_pg->execNative(sql.toUtf8(), vals).changed();
}

QVariantList ServerEngine::readRow(const QString& table, qint64 key, const QStringList& columns)
{
    const pgengine::TableInfo* info = m_pg->table(table);
    if (!info || info->key.isEmpty())
        return {};
    QStringList cols;
    for (const QString& c : columns)
        cols << ident(c);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = $1")
                            .arg(cols.join(QStringLiteral(", ")), ident(table), ident(info->key));
    pgengine::Result r = m_pg->execNative(sql.toUtf8(), {QVariant(key)});
    QVariantList values;
    if (r.rows() == 1)
        for (int i = 0; i < int(columns.size()); ++i)
            values << r.value(0, i);
    return values;
}

bool ServerEngine::rowExists(const QString& table, qint64 key)
{
    const QString keyColumn = keyOf(table, QStringLiteral("数据集是只读的，不能修改"));
    const QString sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 = $1").arg(ident(table), keyColumn);
    return m_pg->execNative(sql.toUtf8(), {QVariant(key)}).rows() != 0;
}

// ---------------------------------------------------------------- transactions

void ServerEngine::begin(Mode mode)
{
    m_pg->begin(mode == Mode::Snapshot);
}

void ServerEngine::commit()
{
    m_pg->commit();
}

void ServerEngine::rollback()
{
    m_pg->rollback();
}

bool ServerEngine::inTransaction() const
{
    return m_pg->inTransaction();
}

void ServerEngine::lockTables(const QStringList& tables)
{
    // SHARE ROW EXCLUSIVE waits for the writers already at work and keeps
    // every other writer waiting until the end, as the file's write lock does.
    m_pg->exec(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(tables.join(QStringLiteral(", "))));
}
