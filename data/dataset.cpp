/*
 * Holds a query's rows in memory as a Dataset. open asks the engine for a snapshot; takeRows
 * installs its fields, rows and arena and appends the lookup columns; activate then puts the
 * cursor on the first visible row and runs the open and scroll hooks. With an update table set,
 * the statement is rewritten to read each row's identity first, so edited rows can be found again.
 * Values come from the edit buffer for the row being edited and from the packed rows otherwise,
 * with lookup columns after the stored ones. Navigation goes through moveTo, which runs
 * beforeScroll and leaves editing before the current row changes.
 */
#include "data/dataset.h"

#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/dataglobals.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

using sqlvalue::quoteIdent;

namespace {

// The alias withRowIdentity gives the identity expression it puts first in the SELECT list.
const char* kRowidColumn = "corvane_rowid";

} // namespace

// The index holds visible row numbers and column texts, so any signal that changes rows or values
// resets it.
Dataset::Dataset(QObject* parent) : QObject(parent)
{
    // Any change of the rows or their values drops the locate index.
    for (auto sig : {&Dataset::aboutToReset, &Dataset::rowsReset, &Dataset::valuesChanged})
        connect(this, sig, this, [this] { m_locateIndex.reset(); });
    // The signals are split by signature because each initializer list needs member pointers of
    // one type: these take one int, the first three none, and rowsAppended two ints.
    for (auto sig : {&Dataset::rowInserted, &Dataset::rowRemoved, &Dataset::rowChanged})
        connect(this, sig, this, [this] { m_locateIndex.reset(); });
    connect(this, &Dataset::rowsAppended, this, [this] { m_locateIndex.reset(); });
}


Engine* Dataset::engine() const
{
    // An engine given by setEngine wins over the data module's; with neither, or an unconnected
    // module, the result is null.
    if (m_engine)
        return m_engine;
    return frmDm ? frmDm->engine() : nullptr;
}

Engine& Dataset::connected() const
{
    Engine* e = engine();
    if (!e)
        throw DbError(QStringLiteral("数据库未连接"));
    return *e;
}

bool Dataset::scanStreams() const
{
    const Engine* e = engine();
    // No engine at all also answers true.
    return !e || e->streamsRows();
}

void Dataset::setSql(const QString& sql)
{
    m_sql = sql;
}

void Dataset::setParams(const QVariantList& values)
{
    m_params = values;
}

void Dataset::bindValue(const QString& name, const QVariant& value)
{
    QString key = name;
    // A bare name gets ':' so "tCode" and ":tCode" bind one key; '@' and '$' names stay as given.
    // Binding a key again replaces its value.
    if (!key.startsWith(QLatin1Char(':')) && !key.startsWith(QLatin1Char('@')) &&
        !key.startsWith(QLatin1Char('$')))
        key.prepend(QLatin1Char(':'));
    m_named.insert(key, value);
}

QString Dataset::describeStatement() const
{
    QString text = m_sql;
    QStringList parts;
    // Positional values are numbered from 1; named ones follow in the hash's own order, which is
    // unspecified.
    for (int i = 0; i < m_params.size(); ++i)
        parts << QStringLiteral("%1=%2").arg(i + 1).arg(sqlvalue::logLiteral(m_params.at(i)));
    for (auto it = m_named.cbegin(); it != m_named.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key(), sqlvalue::logLiteral(it.value()));
    if (!parts.isEmpty())
        text += QStringLiteral("\r\n绑定值：") + parts.join(QStringLiteral("; "));
    return text;
}

// ---------------------------------------------------------------- life cycle

void Dataset::open()
{
    // A dataset that is open already shows its new rows in one reset; one
    // whose statement fails ends closed.
    try {
        // Any exception, not only DbError, closes the dataset before being rethrown unchanged.
        openRows();
    } catch (...) {
        close();
        throw;
    }
}

void Dataset::openRows()
{
    Engine& e = connected();
    // Must come before the engine call so a worker still reading an earlier list is not left
    // appending to the new one.
    stopFetch(); // the rest of an earlier list is no longer wanted
    // Also sets m_hasRowid, which the engine's open uses just below.
    const QString text = withRowIdentity(e);
    Snapshot got = e.open(SqlStatement{text, m_params, m_named}, m_hasRowid);
    // A column is read-only when auto-numbered, when it comes from no table (an expression), or,
    // with an update table set, when it comes from another table. With update table "Tax", a
    // column of "Customer" is read-only; with no update table set, table columns stay writable.
    for (FieldDef& f : got.fields)
        f.readOnly = f.autoNumber || f.table.isEmpty() ||
                     (!m_updateTable.isEmpty() && f.table.compare(m_updateTable, Qt::CaseInsensitive) != 0);
    // Only the statement's own columns are stored; lookup columns appended by takeRows come after
    // this count.
    const int stored = int(got.fields.size());
    takeRows(std::move(got.fields), std::move(got.rows), stored, std::move(got.arena));
}

void Dataset::takeRows(std::vector<FieldDef>&& fields, std::vector<Row>&& rows, int stored,
                       std::unique_ptr<sqlvalue::RowArena> arena)
{
    emit aboutToReset();
    m_original.clear(); // an edit in progress is dropped, as by close()
    m_storedCount = stored;
    m_fields = std::move(fields);
    m_rows = std::move(rows);
    m_arena = std::move(arena); // after the rows that used the old one are gone
    // The rows changed, so every cached lookup answer is redone on the next read.
    for (Lookup& l : m_lookups)
        l.cacheValid = false;
    // Lookup fields follow the stored columns; their key columns resolve now.
    for (Lookup& l : m_lookups) {
        FieldDef f;
        f.name = l.name;
        f.kind = FieldDef::Text;
        f.readOnly = true;
        f.lookup = true;
        f.lookupBytes = l.maxBytes;
        l.keyColumn = -1;
        // The loop does not stop at a match, so when names repeat the last column wins; with no
        // match keyColumn stays -1 and the lookup reads null.
        for (int c = 0; c < m_storedCount; ++c)
            if (m_fields[size_t(c)].name.compare(l.keyField, Qt::CaseInsensitive) == 0)
                l.keyColumn = c;
        m_fields.push_back(f);
    }

    activate();
}

void Dataset::activate()
{
    m_state = DatasetState::Browse;
    m_editData = -1;
    m_buffer.clear();
    m_modified.clear();
    m_userModified = false;
    // -2 differs from every cursor value, -1 included.
    m_lastScrolled = -2;
    rebuildView(false);
    // The cursor starts on the first visible row; bof is set and eof only when no row is visible.
    m_cur = m_view.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.empty();
    emit rowsReset();
    emit stateChanged(m_state);
    emit currentChanged(m_cur);
    // afterOpen runs after the reset signals, then afterScroll is forced even when the current row
    // number is unchanged.
    runHook(afterOpen);
    scrolled(true);
}

void Dataset::close()
{
    // Runs even on an inactive dataset, so a read started earlier is stopped in any case.
    stopFetch();
    if (m_state == DatasetState::Inactive)
        return;
    emit aboutToReset();
    m_state = DatasetState::Inactive;
    m_rows.clear();
    // Shrinking releases the memory of a long list, not just its elements.
    m_rows.shrink_to_fit();
    m_arena.reset();
    m_view.clear();
    m_view.shrink_to_fit();
    m_fields.clear();
    m_buffer.clear();
    m_original.clear();
    m_modified.clear();
    m_editData = -1;
    m_cur = -1;
    m_bof = m_eof = true;
    // Lookup definitions survive a close.
    for (Lookup& l : m_lookups)
        l.cacheValid = false;
    emit rowsReset();
    emit stateChanged(m_state);
    emit currentChanged(m_cur);
}

void Dataset::execute()
{
    close();
    // The statement runs as set, without the row identity rewrite, after the rows were dropped.
    connected().execute(SqlStatement{m_sql, m_params, m_named});
}

QString Dataset::withRowIdentity(Engine& e)
{
    // Each row carries its identity so posts and deletes find the row again.
    m_hasRowid = false;
    // The statement stays as given when there is no update table, the engine has no identity
    // expression, it does not start with SELECT, or no qualifier is found. Example: "SELECT code
    // FROM Tax t" with identity "rowid" becomes "SELECT t.rowid AS corvane_rowid, code FROM Tax
    // t".
    const QString column = m_updateTable.isEmpty() ? QString() : e.rowIdentity(m_updateTable);
    if (m_updateTable.isEmpty() || column.isEmpty())
        return m_sql;
    static const QRegularExpression lead(QStringLiteral("^\\s*SELECT\\s+"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = lead.match(m_sql);
    const QString qualifier = rowidQualifier();
    if (!m.hasMatch() || qualifier.isEmpty())
        return m_sql;
    QString text = m_sql;
    text.insert(m.capturedEnd(), QStringLiteral("%1.%2 AS %3, ").arg(qualifier, column, QLatin1String(kRowidColumn)));
    m_hasRowid = true;
    return text;
}

QString Dataset::rowidQualifier() const
{
    // A dataset re-opened with the same statement (the detail grids, every
    // move of the cursor) takes the answer of last time.
    if (m_qualifierKnown && m_qualifierSql == m_sql && m_qualifierTable == m_updateTable)
        return m_qualifier;
    m_qualifierSql = m_sql;
    m_qualifierTable = m_updateTable;
    m_qualifier = findRowidQualifier();
    m_qualifierKnown = true;
    return m_qualifier;
}

QString Dataset::findRowidQualifier() const
{
    // Grouped, distinct and compound results have no row of the table behind
    // each line: such a dataset stays read-only.
    static const QRegularExpression notRows(
        QStringLiteral("^\\s*SELECT\\s+(DISTINCT|ALL)\\b|\\bGROUP\\s+BY\\b|\\b(UNION|INTERSECT|EXCEPT)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // "SELECT DISTINCT code FROM Tax" or any GROUP BY or UNION gives an empty qualifier.
    if (notRows.match(m_sql).hasMatch())
        return QString();
    static const QRegularExpression from(QStringLiteral("\\bFROM\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto f = from.match(m_sql);
    if (!f.hasMatch())
        return QString();
    // The update table in the FROM list, with its alias when it has one.
    const QRegularExpression table(
        QStringLiteral("(?:^|[\\s,(])\"?%1\"?(?:\\s+(?:AS\\s+)?([A-Za-z_][A-Za-z0-9_]*))?")
            .arg(QRegularExpression::escape(m_updateTable)),
        QRegularExpression::CaseInsensitiveOption);
    const auto t = table.match(m_sql, f.capturedEnd());
    if (!t.hasMatch())
        return QString();
    static const QStringList keywords{"WHERE",  "ORDER", "GROUP",   "HAVING", "LIMIT", "LEFT",
                                      "INNER",  "CROSS", "NATURAL", "JOIN",   "ON",    "USING",
                                      "WINDOW", "UNION", "OUTER",   "RIGHT",  "FULL"};
    const QString alias = t.captured(1);
    // The regex takes any following word as an alias, so in "FROM Tax WHERE ..." the word WHERE is
    // rejected here and the quoted table name is used instead.
    if (!alias.isEmpty() && !keywords.contains(alias.toUpper()))
        return alias;
    return quoteIdent(m_updateTable);
}

void Dataset::setState(DatasetState s)
{
    // No signal when the state does not change.
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

bool Dataset::runHook(const Hook& hook)
{
    if (!hook)
        return true;
    try {
        // Only DatasetAbort is caught and turned into false; any other exception reaches the
        // caller.
        hook(*this);
    } catch (const DatasetAbort&) {
        return false;
    }
    return true;
}

void Dataset::abort()
{
    throw DatasetAbort{};
}

// ---------------------------------------------------------------- values

QVariantList Dataset::unpackAll(const Row& row) const
{
    return sqlvalue::unpackAll(row.packed, m_storedCount, m_arena.get());
}

QVariant Dataset::storedValue(const Row& row, int column) const
{
    if (column < m_storedCount)
        return sqlvalue::unpack(row.packed, column, m_arena.get());
    // Lookup columns index m_lookups from the stored count: with 3 stored columns, column 4 is
    // lookup 1.
    const int key = m_lookups[size_t(column - m_storedCount)].keyColumn;
    return key < 0 ? QVariant() : lookupValue(sqlvalue::unpack(row.packed, key, m_arena.get()), column);
}

QVariant Dataset::bufferOrStored(int dataRow, int column) const
{
    // Only the row being edited reads from the buffer; every other row reads its stored bytes.
    const bool editingThis = isEditing() && dataRow == m_editData;
    if (editingThis && column < m_storedCount)
        return m_buffer.at(column);
    if (editingThis) {
        // A lookup follows the key typed into the edit buffer.
        const int key = m_lookups[size_t(column - m_storedCount)].keyColumn;
        return key < 0 ? QVariant() : lookupValue(m_buffer.at(key), column);
    }
    return storedValue(m_rows[size_t(dataRow)], column);
}

int Dataset::fieldIndex(const QString& name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QStringList Dataset::fieldNames() const
{
    QStringList names;
    for (const FieldDef& f : m_fields)
        names << f.name;
    return names;
}

QVariant Dataset::value(int column) const
{
    if (column < 0 || column >= fieldCount())
        throw DbError(QStringLiteral("找不到字段：%1").arg(column));
    // A bad column throws even without a current row; a valid one then reads null.
    if (m_cur < 0)
        return QVariant();
    // m_cur is a visible row, mapped through m_view to its index in m_rows.
    return bufferOrStored(m_view[size_t(m_cur)], column);
}

QVariant Dataset::value(const QString& name) const
{
    const int c = fieldIndex(name);
    if (c < 0)
        throw DbError(QStringLiteral("找不到字段：%1").arg(name));
    return value(c);
}

QString Dataset::asString(const QString& name) const
{
    return sqlvalue::text(value(name));
}

qint64 Dataset::asInteger(const QString& name) const
{
    const QVariant v = value(name);
    // A double is rounded half away from zero, so 2.5 gives 3; null or non-numeric text gives 0.
    if (v.metaType().id() == QMetaType::Double)
        return qint64(std::llround(v.toDouble()));
    return v.toString().trimmed().toLongLong();
}

double Dataset::asFloat(const QString& name) const
{
    const QVariant v = value(name);
    if (v.isNull())
        return 0.0;
    // Text is trimmed before parsing; text that does not parse gives 0.0.
    if (v.metaType().id() == QMetaType::QString)
        return v.toString().trimmed().toDouble();
    return v.toDouble();
}

bool Dataset::isNull(const QString& name) const
{
    return value(name).isNull();
}

QVariant Dataset::valueAt(int row, int column) const
{
    // Out of range gives null here instead of throwing as value() does.
    if (row < 0 || row >= recordCount() || column < 0 || column >= fieldCount())
        return QVariant();
    return bufferOrStored(m_view[size_t(row)], column);
}

qint64 Dataset::rowIdAt(int row) const
{
    // An out-of-range row gives identity 0.
    if (row < 0 || row >= recordCount())
        return 0;
    return m_rows[size_t(m_view[size_t(row)])].rowid;
}

void Dataset::setValue(int column, const QVariant& value)
{
    if (!isEditing())
        throw DbError(QStringLiteral("数据集不在编辑状态，不能修改字段"));
    if (column < 0 || column >= fieldCount())
        throw DbError(QStringLiteral("找不到字段：%1").arg(column));
    const FieldDef& f = m_fields[size_t(column)];
    if (f.readOnly)
        throw DbError(QStringLiteral("字段“%1”不能修改").arg(f.name));
    QVariant v = value;
    // Number columns take typed text: empty text is null, a number is stored
    // as a number; anything else stays text, kept as typed, and the save
    // refuses it.
    if ((f.kind == FieldDef::Integer || f.kind == FieldDef::Float) &&
        v.metaType().id() == QMetaType::QString) {
        const QString t = v.toString().trimmed();
        bool ok = false;
        if (t.isEmpty())
            v = QVariant();
        else if (f.kind == FieldDef::Integer) {
            const qint64 i = t.toLongLong(&ok);
            if (ok) {
                v = QVariant(i);
            } else {
                // "1000.0" and "1e3" are the whole number the engine would
                // store for them; a fraction stays text and is refused.
                const double d = t.toDouble(&ok);
                // The bound keeps the cast inside qint64, whose largest value is about 9.22e18.
                if (ok && std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
                    v = QVariant(qint64(d));
            }
        } else {
            const double d = t.toDouble(&ok);
            if (ok && std::isfinite(d))
                v = QVariant(d);
        }
    } else if (f.kind == FieldDef::Text && v.isValid() && !v.isNull() &&
               v.metaType().id() != QMetaType::QString) {
        v = QVariant(v.toString());
    }
    // Lookup columns are read-only and refused above, so the column always indexes the stored
    // values of the buffer.
    m_buffer[column] = v;
    m_modified[size_t(column)] = true;
    m_userModified = true;
    emit rowChanged(m_cur);
}

void Dataset::setValue(const QString& name, const QVariant& value)
{
    const int c = fieldIndex(name);
    if (c < 0)
        throw DbError(QStringLiteral("找不到字段：%1").arg(name));
    setValue(c, value);
}

// ---------------------------------------------------------------- navigation

void Dataset::scrolled(bool force)
{
    // afterScroll runs only when the current row differs from the one it last ran for, unless
    // forced.
    if (!force && m_cur == m_lastScrolled)
        return;
    m_lastScrolled = m_cur;
    runHook(afterScroll);
}

void Dataset::moveTo(int row)
{
    if (!isActive())
        return;
    if (m_view.empty()) {
        m_bof = m_eof = true;
        return;
    }
    // Out-of-range targets clamp: with 10 rows, 25 goes to 9 and -3 to 0.
    row = std::clamp(row, 0, recordCount() - 1);
    if (row != m_cur) {
        if (!runHook(beforeScroll))
            return; // something that belongs to this row could not be left
        checkBrowseMode();
        if (isEditing())
            return; // the post was stopped by a check: stay on the row
        if (m_view.empty())
            return; // the untouched new row was the only one
        row = std::min(row, recordCount() - 1); // it may have been dropped
        m_cur = row;
        emit currentChanged(m_cur);
    }
    // Reaching a row, even the current one, clears both ends.
    m_bof = false;
    m_eof = false;
    scrolled(false);
}

// A move that a before-post check refused ends a row loop (eof or bof set)
// instead of leaving it spinning on the row being edited.
void Dataset::first()
{
    moveTo(0);
    m_bof = true;
    // Example: if the post of an edited row 3 is refused, m_cur stays 3, so eof is set and a loop
    // over the rows ends.
    m_eof = m_view.empty() || m_cur != 0;
}

void Dataset::last()
{
    moveTo(recordCount() - 1);
    m_eof = true;
    // As in first, bof marks a move that did not reach the last row.
    m_bof = m_view.empty() || m_cur != recordCount() - 1;
}

void Dataset::next()
{
    // At the last row eof is set without a move or any hook.
    if (!isActive() || m_view.empty() || m_cur >= recordCount() - 1) {
        m_eof = true;
        return;
    }
    const int from = m_cur;
    moveTo(m_cur + 1);
    // An unchanged cursor means moveTo was refused, so the loop ends instead of spinning.
    if (m_cur == from)
        m_eof = true;
}

void Dataset::prior()
{
    if (!isActive() || m_view.empty() || m_cur <= 0) {
        m_bof = true;
        return;
    }
    const int from = m_cur;
    moveTo(m_cur - 1);
    if (m_cur == from)
        m_bof = true;
}
