/*
 * Adapts a Dataset to Qt's table model: rows are the dataset's records, and columns are the
 * visible GridColumns, reached through m_visible into m_all. The constructor forwards each dataset
 * change signal to the matching begin/end call so attached views stay in step with inserts,
 * appends, removals and resets. Each read maps a model column to a dataset field by name through
 * fieldIndex. Edits and sorts are handed to the dataset: a cell edit moves the dataset's record,
 * starts editing and sets the value, and posting is left to the dataset.
 */
#include "widgets/datasetmodel.h"

#include "data/sqlvalue.h"

DatasetModel::DatasetModel(Dataset* dataset, const QList<GridColumn>& columns, QObject* parent)
    : QAbstractTableModel(parent), m_ds(dataset), m_all(columns)
{
    // Built before any signal is connected, so columnCount is already correct when the first
    // notification arrives.
    rebuildColumns();
    connect(dataset, &Dataset::aboutToReset, this, [this] { beginResetModel(); });
    connect(dataset, &Dataset::rowsReset, this, [this] { endResetModel(); });
    connect(dataset, &Dataset::rowAboutToBeInserted, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(dataset, &Dataset::rowInserted, this, [this](int) { endInsertRows(); });
    // The rest of a long list, read behind its first rows: the grid grows.
    connect(dataset, &Dataset::rowsAboutToBeAppended, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(dataset, &Dataset::rowsAppended, this, [this] { endInsertRows(); });
    connect(dataset, &Dataset::rowAboutToBeRemoved, this, [this](int row) { beginRemoveRows({}, row, row); });
    connect(dataset, &Dataset::rowRemoved, this, [this](int) { endRemoveRows(); });
    // A row outside the model, or a model with no columns, would give invalid indexes, so such
    // rows are ignored.
    connect(dataset, &Dataset::rowChanged, this, [this](int row) {
        if (row >= 0 && row < rowCount() && columnCount() > 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    // valuesChanged names no row, so every cell is refreshed.
    connect(dataset, &Dataset::valuesChanged, this, [this] {
        if (rowCount() > 0 && columnCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    });
}

void DatasetModel::rebuildColumns()
{
    m_visible.clear();
    // Keeps m_all's order: with columns visible, hidden, visible, m_visible is {0, 2}, so model
    // column 1 is m_all[2].
    for (int i = 0; i < m_all.size(); ++i)
        if (m_all.at(i).visible)
            m_visible << i;
}

// Field names match case-insensitively, and the first visible match wins.
int DatasetModel::modelColumnOf(const QString& field) const
{
    for (int c = 0; c < m_visible.size(); ++c)
        if (column(c).field.compare(field, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

int DatasetModel::fieldIndex(int modelColumn) const
{
    // Gives -1 when the column is out of range or the dataset has been destroyed, since m_ds is a
    // QPointer.
    if (!m_ds || modelColumn < 0 || modelColumn >= m_visible.size())
        return -1;
    // This can still be -1 when the grid names a field the dataset lacks; data and flags then
    // treat the cell as having no field.
    return m_ds->fieldIndex(column(modelColumn).field);
}

int DatasetModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_ds)
        return 0;
    return m_ds->recordCount();
}

int DatasetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

QString DatasetModel::displayText(const QVariant& value, FieldDef::Kind)
{
    return sqlvalue::text(value);
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const
{
    // Guards against a stale index after rows were removed.
    if (!index.isValid() || !m_ds || index.row() >= rowCount())
        return {};
    const int f = fieldIndex(index.column());
    if (f < 0)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return displayText(m_ds->valueAt(index.row(), f), m_ds->field(f).kind);
    if (role == Qt::TextAlignmentRole) {
        const FieldDef::Kind k = m_ds->field(f).kind;
        // Only numeric kinds are right-aligned; other kinds keep the view's default alignment.
        if (k == FieldDef::Integer || k == FieldDef::Float)
            return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

bool DatasetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !m_ds)
        return false;
    const int f = fieldIndex(index.column());
    // A lookup column is refused here even though flags marks it editable; its key field must be
    // set through setFieldValue.
    if (f < 0 || !(flags(index) & Qt::ItemIsEditable) || column(index.column()).kind == ColumnKind::Lookup)
        return false;
    return setFieldValue(index.row(), m_ds->field(f).name, value);
}

bool DatasetModel::setFieldValue(int row, const QString& field, const QVariant& value)
{
    const int f = m_ds ? m_ds->fieldIndex(field) : -1;
    if (f < 0)
        return false;
    // moveTo can be refused, so recNo is checked again before editing.
    if (m_ds->recNo() != row)
        m_ds->moveTo(row);
    if (m_ds->recNo() != row)
        return false;
    // Unchanged text leaves the row alone, as a grid does; a cell tabbed
    // through on a new row keeps its null rather than becoming empty text.
    if (displayText(m_ds->value(f), m_ds->field(f).kind) == value.toString())
        return false;
    // edit() can also be refused, hence the second check.
    if (!m_ds->isEditing())
        m_ds->edit();
    if (!m_ds->isEditing())
        return false;
    m_ds->setValue(f, value);
    return true;
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags fl = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const int f = fieldIndex(index.column());
    if (f < 0)
        return fl;
    const GridColumn& gc = column(index.column());
    // A lookup column edits the key field behind it, not its own read-only text.
    const bool fieldWritable = !m_ds->field(f).readOnly || gc.kind == ColumnKind::Lookup;
    // A cell is editable only if the column is not read-only, the field is writable (or the column
    // is a lookup), and the dataset has an update table.
    if (!gc.readOnly && fieldWritable && !m_ds->updateTable().isEmpty())
        fl |= Qt::ItemIsEditable;
    return fl;
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return column(section).caption;
    return QAbstractTableModel::headerData(section, orientation, role);
}

void DatasetModel::sort(int column, Qt::SortOrder order)
{
    // A header sort becomes a single sort key.
    sortBy({{column, order}});
}

void DatasetModel::sortBy(const QList<QPair<int, Qt::SortOrder>>& columns)
{
    if (!m_ds)
        return;
    QList<Dataset::SortKey> keys;
    for (const auto& c : columns) {
        // Columns with no field are dropped, so an all-invalid list clears the sort with empty
        // keys.
        const int f = fieldIndex(c.first);
        if (f >= 0)
            keys.append(Dataset::SortKey{f, c.second == Qt::DescendingOrder});
    }
    m_ds->setSort(keys);
}
