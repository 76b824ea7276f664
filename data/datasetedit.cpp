// Editing: the edit buffer, and writing rows back to the update table by
// their identity and the values as read.  What a save writes and checks is
// decided here, the same for every engine: a save writes only the columns
// the officer changed and finds the row by its identity and those columns as
// read, so another officer's change of any other column (清选 clearing every
// mark, say) stands beside it; a delete finds the row by every column the
// dataset read.  Whatever fails that test is refused, never overwritten.
#include "data/dataset.h"

#include "data/dberror.h"
#include "data/enginetext.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <algorithm>
#include <cmath>

bool Dataset::isTableColumn(int column) const
{
    const FieldDef& f = m_fields[size_t(column)];
    return !f.origin.isEmpty() && f.table.compare(m_updateTable, Qt::CaseInsensitive) == 0;
}


namespace {

// Takes visible row `removed` (the stored row dataRow) out of the rows and the
// view; the rows after it move up.  Returns the row that becomes current.
template <class Rows>
int dropRow(std::vector<int>& view, Rows& rows, int removed, int dataRow)
{
    view.erase(view.begin() + removed);
    rows.erase(rows.begin() + dataRow);
    for (int& v : view)
        if (v > dataRow)
            --v;
    return std::min(removed, int(view.size()) - 1);
}

} // namespace

void Dataset::leaveEditing()
{
    m_editData = -1;
    m_buffer.clear();
    m_original.clear();
    m_modified.clear();
    m_userModified = false;
    m_state = DatasetState::Browse;
}

void Dataset::checkBrowseMode()
{
    if (m_state == DatasetState::Insert && !m_userModified)
        cancel(); // a new row nobody touched is not a record
    else if (isEditing())
        post();
}

void Dataset::edit()
{
    if (isEditing())
        return;
    if (!isActive())
        throw DbError(QStringLiteral("数据集没有打开"));
    if (m_updateTable.isEmpty() || !m_hasRowid)
        throw DbError(QStringLiteral("数据集是只读的，不能修改"));
    if (m_view.empty()) {
        append(); // nothing to edit: a new row, as the grid expects
        return;
    }
    if (!runHook(beforeEdit))
        return;
    m_editData = m_view[size_t(m_cur)];
    m_buffer = unpackAll(m_rows[size_t(m_editData)]);
    m_original = m_buffer;
    m_modified.assign(size_t(m_storedCount), false);
    setState(DatasetState::Edit);
}

void Dataset::append()
{
    if (!isActive())
        throw DbError(QStringLiteral("数据集没有打开"));
    if (m_updateTable.isEmpty() || !m_hasRowid)
        throw DbError(QStringLiteral("数据集是只读的，不能添加"));
    if (!runHook(beforeScroll))
        return;
    checkBrowseMode();
    if (isEditing())
        return;
    QVariantList nulls;
    for (int c = 0; c < m_storedCount; ++c)
        nulls << QVariant();
    Row r;
    r.packed = sqlvalue::pack(nulls);
    emit rowAboutToBeInserted(recordCount());
    m_rows.push_back(std::move(r));
    m_editData = int(m_rows.size()) - 1;
    m_view.push_back(m_editData);
    m_buffer = nulls;
    m_modified.assign(size_t(m_storedCount), false);
    m_cur = recordCount() - 1;
    m_bof = m_eof = false;
    m_state = DatasetState::Insert;
    emit rowInserted(m_cur);
    emit stateChanged(m_state);
    emit currentChanged(m_cur);
    runHook(afterInsert);
    m_userModified = false;
    scrolled(true);
}

void Dataset::post()
{
    if (!isActive())
        throw DbError(QStringLiteral("数据集没有打开"));
    if (!isEditing())
        return;
    Engine& engine = connected();
    if (!engine.databaseFile().isEmpty())
        fetchAllBeforeWrite(); // a list still being read holds the file's read lock
    if (!runHook(beforePost))
        return; // a check refused the row: keep it and its input

    const int dataRow = m_editData;
    const bool inserting = m_state == DatasetState::Insert;
    QStringList cols; // the columns this save writes, by their names in the table
    QVariantList vals;
    QVariantList asRead; // and what they held when read
    QString notNumber; // a number column holding text, "inf" or "nan"
    for (int c = 0; c < m_storedCount; ++c) {
        const FieldDef& f = m_fields[size_t(c)];
        if (f.readOnly)
            continue;
        const bool use =
            inserting ? (m_modified[size_t(c)] || !m_buffer.at(c).isNull()) : m_modified[size_t(c)];
        if (!use)
            continue;
        const QVariant& v = m_buffer.at(c);
        if ((f.kind == FieldDef::Integer || f.kind == FieldDef::Float) && notNumber.isEmpty()) {
            const sqlvalue::Type t = sqlvalue::typeOf(v);
            if ((t != sqlvalue::Type::Null && t != sqlvalue::Type::Integer && t != sqlvalue::Type::Float) ||
                (t == sqlvalue::Type::Float && !std::isfinite(v.toDouble())))
                notNumber = notNumberText(m_updateTable, f.origin, f.kind == FieldDef::Integer);
        }
        cols << f.origin;
        vals << v;
        if (!inserting)
            asRead << m_original.at(c);
    }

    if (!notNumber.isEmpty()) {
        if (postFailed)
            postFailed(*this);
        throw DbError(notNumber);
    }
    try {
        const qint64 rowid = m_rows[size_t(dataRow)].rowid;
        if (inserting)
            m_rows[size_t(dataRow)].rowid = engine.insertRow(m_updateTable, cols, vals);
        else if (!cols.isEmpty() && engine.updateRow(m_updateTable, rowid, cols, vals, cols, asRead) != 1)
            refuseChangedRow(rowid, true);
        if (afterWrite)
            afterWrite(*this);
    } catch (...) {
        if (postFailed)
            postFailed(*this);
        throw;
    }

    m_rows[size_t(dataRow)].packed = sqlvalue::pack(m_buffer);
    reloadRow(dataRow);
    leaveEditing();
    emit rowChanged(m_cur);
    emit stateChanged(m_state);
    runHook(afterPost);
}

void Dataset::refuseChangedRow(qint64 rowid, bool saving)
{
    if (!connected().rowExists(m_updateTable, rowid))
        throw DbError(QStringLiteral("该记录已被其他用户删除"));
    throw DbError(saving ? QStringLiteral("该记录已被其他用户修改，请重新查询后再改")
                         : QStringLiteral("该记录已被其他用户修改，请重新查询后再删除"));
}

void Dataset::reloadRow(int dataRow)
{
    // Read the row back so engine-assigned values (auto-numbers, defaults,
    // stored number forms) are what the dataset holds.
    // The row was saved: a failure to read it back leaves the values as sent.
    std::vector<int> which; // the update table's own columns
    for (int c = 0; c < m_storedCount; ++c)
        if (isTableColumn(c))
            which.push_back(c);
    if (which.empty())
        return;
    try {
        QStringList cols;
        for (int c : which)
            cols << m_fields[size_t(c)].origin;
        const QVariantList read = connected().readRow(m_updateTable, m_rows[size_t(dataRow)].rowid, cols);
        if (read.size() != qsizetype(which.size()))
            return;
        QVariantList values = unpackAll(m_rows[size_t(dataRow)]);
        for (int i = 0; i < int(which.size()); ++i)
            values[which[size_t(i)]] = read.at(i);
        m_rows[size_t(dataRow)].packed = sqlvalue::pack(values);
    } catch (const DbError&) {
    }
}

void Dataset::cancel()
{
    if (!isEditing())
        return;
    if (m_state == DatasetState::Insert) {
        // The new row's place in the view (the cursor may have left it).
        const auto at = std::find(m_view.begin(), m_view.end(), m_editData);
        if (at == m_view.end()) {
            m_rows.erase(m_rows.begin() + m_editData);
            leaveEditing();
            emit stateChanged(m_state);
            return;
        }
        const int removed = int(at - m_view.begin());
        const int dataRow = m_editData;
        // Out of adding before anyone hears of it, so a view that moves its
        // cursor on the news cannot cancel the same row again.
        leaveEditing();
        emit rowAboutToBeRemoved(removed);
        m_cur = dropRow(m_view, m_rows, removed, dataRow);
        m_bof = m_eof = m_view.empty();
        emit rowRemoved(removed);
        emit stateChanged(m_state);
        emit currentChanged(m_cur);
        runHook(afterCancel);
        scrolled(true);
        return;
    }
    leaveEditing();
    emit rowChanged(m_cur);
    emit stateChanged(m_state);
    runHook(afterCancel);
}

void Dataset::remove()
{
    if (!isActive())
        throw DbError(QStringLiteral("数据集没有打开"));
    if (m_state == DatasetState::Insert) {
        cancel();
        return;
    }
    if (m_view.empty())
        throw DbError(QStringLiteral("没有可删除的记录"));
    if (m_updateTable.isEmpty() || !m_hasRowid)
        throw DbError(QStringLiteral("数据集是只读的，不能删除"));
    if (!runHook(beforeDelete))
        return;
    Engine& engine = connected();
    const int dataRow = m_view[size_t(m_cur)];
    QStringList checked;
    QList<int> columns;
    for (int c = 0; c < m_storedCount; ++c)
        if (isTableColumn(c)) {
            checked << m_fields[size_t(c)].origin;
            columns << c;
        }
    deleteAsRead(engine, dataRow, checked, columns);
    if (m_state == DatasetState::Edit) {
        leaveEditing();
        emit stateChanged(m_state);
    }
    const int removed = m_cur;
    emit rowAboutToBeRemoved(removed);
    m_cur = dropRow(m_view, m_rows, removed, dataRow);
    m_bof = m_eof = m_view.empty();
    emit rowRemoved(removed);
    emit currentChanged(m_cur);
    runHook(afterDelete);
    scrolled(true);
}

void Dataset::removeRows(const QList<int>& rows, const std::function<void()>& commit)
{
    if (!isActive())
        throw DbError(QStringLiteral("数据集没有打开"));
    if (m_updateTable.isEmpty() || !m_hasRowid)
        throw DbError(QStringLiteral("数据集是只读的，不能删除"));
    checkBrowseMode();
    if (isEditing())
        return; // a check kept the row being edited
    Engine& engine = connected();
    if (!engine.databaseFile().isEmpty())
        fetchAllBeforeWrite(); // before the rows are counted: the rest of the list comes first
    QList<int> order;
    order.reserve(rows.size());
    for (int r : rows)
        if (r >= 0 && r < recordCount())
            order << r;
    if (order.isEmpty())
        return;
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());

    // Every row found by its identity and its values as read.
    QStringList checked;
    QList<int> columns;
    for (int c = 0; c < m_storedCount; ++c)
        if (isTableColumn(c)) {
            checked << m_fields[size_t(c)].origin;
            columns << c;
        }

    // Inside a transaction a failure rolls every row back, so the snapshot
    // keeps them all; on its own each deleted row is gone for good.
    const bool inTransaction = engine.inTransaction();
    std::vector<char> gone(m_rows.size(), 0);
    const int firstRemoved = order.first();
    const int before = m_cur;
    auto finish = [&] {
        // The snapshot loses the deleted rows at once (rows read meanwhile stay).
        gone.resize(m_rows.size(), 0);
        std::vector<int> newIndex(m_rows.size(), -1);
        std::vector<Row> kept;
        kept.reserve(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (!gone[i]) {
                newIndex[i] = int(kept.size());
                kept.push_back(std::move(m_rows[i]));
            }
        emit aboutToReset();
        m_rows = std::move(kept);
        std::vector<int> view;
        view.reserve(m_view.size());
        for (int v : m_view)
            if (newIndex[size_t(v)] >= 0)
                view.push_back(newIndex[size_t(v)]);
        m_view = std::move(view);
        m_cur = m_view.empty() ? -1 : std::min(firstRemoved, recordCount() - 1);
        m_bof = m_eof = m_view.empty();
        emit rowsReset();
        emit currentChanged(m_cur);
        runHook(afterDelete);
        scrolled(true);
    };
    try {
        for (int r : order) {
            m_cur = r; // the hook reads the row it is about
            if (!runHook(beforeDelete))
                break;
            const int dataRow = m_view[size_t(r)];
            deleteAsRead(engine, dataRow, checked, columns);
            gone[size_t(dataRow)] = 1;
        }
        if (commit)
            commit();
    } catch (...) {
        m_cur = before;
        if (!inTransaction)
            finish();
        throw;
    }
    finish();
}

void Dataset::deleteAsRead(Engine& engine, int dataRow, const QStringList& checked, const QList<int>& columns)
{
    // A row goes only as the officer saw it: any column changed since (a mark
    // included) refuses the delete, and an identity the engine has given to
    // another row since is never deleted by mistake.
    const QVariantList read = unpackAll(m_rows[size_t(dataRow)]);
    QVariantList asRead;
    asRead.reserve(columns.size());
    for (int c : columns)
        asRead << read.at(c);
    if (engine.deleteRow(m_updateTable, m_rows[size_t(dataRow)].rowid, checked, asRead) != 1)
        refuseChangedRow(m_rows[size_t(dataRow)].rowid, false);
}
