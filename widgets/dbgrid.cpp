#include "widgets/dbgrid.h"

#include "data/dberror.h"
#include "widgets/focusring.h"
#include "widgets/griddelegates.h"
#include "widgets/handler.h"
#include "widgets/msgbox.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <algorithm>
#include <vector>

DbGrid::DbGrid(QWidget* parent) : QTableView(parent)
{
    setSortingEnabled(false); // the grid sorts itself, to support several keys
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(20); // the narrowest column, a check box
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    // The cell editor opens on a click (mouseReleaseEvent), on Enter and on typing.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DbGrid::headerClicked);
    connect(qApp, &QApplication::focusChanged, this, &DbGrid::focusMoved);
    m_ring = new FocusRing(this);
}

DbGrid::~DbGrid()
{
    // The focus leaves while the grid is taken apart: nothing of it may
    // answer that any more (its model may be gone already).
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    delete m_ring;
    m_ring = nullptr;
}

bool DbGrid::focusShown() const
{
    return m_ring && m_ring->isShown();
}

void DbGrid::setDatasetModel(DatasetModel* model)
{
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_model = model;
    setModel(model);
    delete m_headerSelection;
    m_headerSelection = nullptr;
    if (!model)
        return;
    // The headers show nothing of the selection, yet a header asks after
    // each change whether each of its columns is wholly selected, which
    // walks every row: with a whole large list selected, that froze the
    // window for seconds.  They get a selection of their own that stays empty.
    m_headerSelection = new QItemSelectionModel(model, this);
    horizontalHeader()->setSelectionModel(m_headerSelection);
    verticalHeader()->setSelectionModel(m_headerSelection);
    m_headerBeforeReset.clear();
    // While the rows are replaced the view moves its cursor by itself (a
    // closing cell editor hands the focus back, and the view takes the first
    // row); the dataset's row is shown again once they are in.
    m_connections << connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
                             [this] {
                                 m_syncing = true;
                                 m_headerBeforeReset = horizontalHeader()->saveState();
                             })
                  << connect(model, &QAbstractItemModel::modelReset, this,
                             [this] {
                                 m_syncing = false;
                                 datasetReset();
                             })
                  << connect(model, &QAbstractItemModel::layoutChanged, this, &DbGrid::showDatasetRow)
                  << connect(model, &QAbstractItemModel::rowsInserted, this, &DbGrid::showDatasetRow)
                  << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                             [this] { m_syncing = true; }) // the view's cursor moves by itself meanwhile
                  << connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
                         m_syncing = false;
                         showDatasetRow();
                     });
    if (Dataset* ds = model->dataset())
        m_connections << connect(ds, &Dataset::currentChanged, this, &DbGrid::datasetMoved);
    applyWidths();
    installDelegates();
    showDatasetRow();
}

void DbGrid::installDelegates()
{
    for (int i = 0; i < m_model->columnCount(); ++i) {
        QAbstractItemDelegate* old = itemDelegateForColumn(i);
        QAbstractItemDelegate* d = nullptr;
        switch (m_model->column(i).kind) {
        case ColumnKind::Check: d = new CheckDelegate(this); break;
        case ColumnKind::Pick: d = new PickDelegate(this); break;
        case ColumnKind::Button: d = new ButtonDelegate(this); break;
        case ColumnKind::Lookup: d = new LookupDelegate(this); break;
        case ColumnKind::Plain: break;
        }
        setItemDelegateForColumn(i, d);
        if (old)
            old->deleteLater();
    }
}

void DbGrid::setMultiSelect(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void DbGrid::selectAll()
{
    Dataset* ds = m_model ? m_model->dataset() : nullptr;
    if (ds && ds->isFetching() && !runHandler([ds] { ds->fetchAll(); }))
        return; // the read failed and said so: nothing is selected
    QTableView::selectAll();
}

QList<int> DbGrid::selectedRows() const
{
    // From the selection's ranges, not its cells: a whole list selected is
    // one range, however many rows and columns it spans.
    QList<int> rows;
    if (selectionModel() && m_model) {
        std::vector<char> marked(size_t(std::max(0, m_model->rowCount())), 0);
        for (const QItemSelectionRange& range : selectionModel()->selection()) {
            if (!range.isValid())
                continue;
            for (int r = std::max(0, range.top()); r <= range.bottom() && r < int(marked.size()); ++r)
                marked[size_t(r)] = 1;
        }
        for (int r = 0; r < int(marked.size()); ++r)
            if (marked[size_t(r)])
                rows << r;
    }
    if (rows.isEmpty() && m_model && m_model->dataset() && m_model->dataset()->recNo() >= 0)
        rows << m_model->dataset()->recNo();
    return rows;
}

void DbGrid::setPickList(const QString& field, const QStringList& items)
{
    m_pickLists.insert(field.toLower(), items);
}

void DbGrid::setButtonHandler(const QString& field, std::function<void()> handler)
{
    m_buttonHandlers.insert(field.toLower(), std::move(handler));
}

void DbGrid::runButton(const QModelIndex& index)
{
    if (!m_model || !index.isValid())
        return;
    const auto handler = m_buttonHandlers.value(m_model->column(index.column()).field.toLower());
    if (!handler)
        return;
    runHandler([&] {
        if (currentIndex() != index)
            setCurrentIndex(index); // moves the dataset (saving an edited row first)
        if (m_model->dataset() && m_model->dataset()->recNo() == index.row())
            handler();
    });
}

void DbGrid::commitPendingEdit()
{
    if (state() != EditingState)
        return;
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void DbGrid::revertPendingEdit()
{
    if (state() != EditingState)
        return;
    if (QWidget* editor = indexWidget(currentIndex()))
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void DbGrid::setLookup(const QString& field, const LookupColumn& lookupInfo)
{
    m_lookups.insert(field.toLower(), lookupInfo);
}

const DbGrid::LookupColumn* DbGrid::lookup(const QString& field) const
{
    auto it = m_lookups.constFind(field.toLower());
    return it == m_lookups.cend() ? nullptr : &it.value();
}

void DbGrid::appendRow()
{
    Dataset* ds = m_model ? m_model->dataset() : nullptr;
    if (!ds || !ds->isActive())
        return;
    if (m_insertHandler)
        m_insertHandler();
    else
        ds->append();
    if (ds->state() == DatasetState::Insert)
        focusFirstEditableCell();
}

void DbGrid::focusFirstEditableCell()
{
    if (!m_model || !m_model->dataset())
        return;
    const int row = m_model->dataset()->recNo();
    if (row < 0 || row >= m_model->rowCount())
        return;
    setFocus(Qt::OtherFocusReason);
    const QHeaderView* h = horizontalHeader();
    for (int visual = 0; visual < h->count(); ++visual) {
        const int column = h->logicalIndex(visual);
        if (h->isSectionHidden(column) || m_model->column(column).kind == ColumnKind::Check)
            continue;
        const QModelIndex idx = m_model->index(row, column);
        if (!(m_model->flags(idx) & Qt::ItemIsEditable))
            continue;
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect |
                                                   (selectionBehavior() == SelectRows ? QItemSelectionModel::Rows
                                                                                      : QItemSelectionModel::NoUpdate));
        scrollTo(idx);
        return;
    }
}

QByteArray DbGrid::layoutState() const
{
    return horizontalHeader()->saveState();
}

bool DbGrid::restoreLayoutState(const QByteArray& state)
{
    if (!m_model || state.isEmpty())
        return false;
    QHeaderView* h = horizontalHeader();
    const QByteArray before = h->saveState();
    if (!h->restoreState(state) || h->count() != m_model->columnCount()) {
        h->restoreState(before);
        return false;
    }
    updateSortIndicator(); // the dataset's sort, not the one saved with the widths
    return true;
}

// True when the current cell is the last (or first) visible cell of the
// last (or first) row in the order Tab walks.
bool DbGrid::atEdge(bool last) const
{
    const QModelIndex cur = currentIndex();
    if (!m_model || !cur.isValid())
        return false;
    const QHeaderView* h = horizontalHeader();
    int edgeVisual = -1;
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(last ? h->count() - 1 - v : v);
        if (!h->isSectionHidden(logical)) {
            edgeVisual = h->visualIndex(logical);
            break;
        }
    }
    const int edgeRow = last ? m_model->rowCount() - 1 : 0;
    return cur.row() == edgeRow && h->visualIndex(cur.column()) == edgeVisual;
}

QModelIndex DbGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // Tab past the last cell (Shift+Tab before the first) leaves the grid
    // instead of wrapping round to the other end.
    if ((cursorAction == MoveNext && atEdge(true)) || (cursorAction == MovePrevious && atEdge(false)))
        return {};
    return QTableView::moveCursor(cursorAction, modifiers);
}

void DbGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Tab out of the editor of the last cell: the cell is taken and the focus
    // goes on to the next control, as Tab does on a cell not being edited.
    const bool leaveForward = hint == QAbstractItemDelegate::EditNextItem && atEdge(true);
    const bool leaveBack = hint == QAbstractItemDelegate::EditPreviousItem && atEdge(false);
    QTableView::closeEditor(editor, leaveForward || leaveBack ? QAbstractItemDelegate::NoHint : hint);
    if (leaveForward || leaveBack)
        QAbstractScrollArea::focusNextPrevChild(leaveForward);
}

void DbGrid::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    // The cell the keys act on, framed while the grid has the keyboard: in
    // the text colour on a highlighted cell, in the highlight on a plain one.
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || !(focus == this || isAncestorOf(focus)) || !currentIndex().isValid())
        return;
    const QRect cell = visualRect(currentIndex()).adjusted(1, 1, -1, -1);
    if (!cell.isValid() || !event->rect().intersects(cell))
        return;
    const bool selected = selectionModel() && selectionModel()->isSelected(currentIndex());
    const QColor colour = palette().color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Highlight);
    QPainter p(viewport());
    p.fillRect(QRect(cell.left(), cell.top(), cell.width(), 2), colour);
    p.fillRect(QRect(cell.left(), cell.bottom() - 1, cell.width(), 2), colour);
    p.fillRect(QRect(cell.left(), cell.top(), 2, cell.height()), colour);
    p.fillRect(QRect(cell.right() - 1, cell.top(), 2, cell.height()), colour);
}

void DbGrid::setDeleteQuestion(const QString& caption, const QString& text)
{
    m_deleteCaption = caption;
    m_deleteText = text;
}

void DbGrid::focusMoved(QWidget* from, QWidget* to)
{
    // The current cell's frame follows the keyboard in and out.
    const auto inside = [this](const QWidget* w) { return w && (w == this || isAncestorOf(w)); };
    if (inside(from) != inside(to) && currentIndex().isValid())
        viewport()->update(visualRect(currentIndex()));
    // Leaving the grid (not for its own cell editor, nor for a dialog or a
    // popup) drops a new row nobody changed.
    if (!from || !to || !m_model || !m_model->dataset())
        return;
    if (!(from == this || isAncestorOf(from)) || to == this || isAncestorOf(to))
        return;
    if (to->window() != window())
        return;
    Dataset* ds = m_model->dataset();
    if (ds->state() == DatasetState::Insert && !ds->isModified())
        runHandler([ds] { ds->cancel(); });
}

void DbGrid::setRowSelect(bool on)
{
    setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void DbGrid::setHeaderSorting(bool on)
{
    m_headerSorting = on;
    horizontalHeader()->setSectionsClickable(on);
}

void DbGrid::applyWidths()
{
    for (int i = 0; i < m_model->columnCount(); ++i)
        setColumnWidth(i, m_model->column(i).width);
}

void DbGrid::datasetReset()
{
    // The view forgets its current index, widths and column order on a
    // reset; the columns are the same, so the user's layout comes back.
    if (m_headerBeforeReset.isEmpty() || !horizontalHeader()->restoreState(m_headerBeforeReset) ||
        horizontalHeader()->count() != m_model->columnCount())
        applyWidths();
    m_headerBeforeReset.clear();
    showDatasetRow();
    updateSortIndicator();
}

void DbGrid::datasetMoved(int)
{
    if (!m_syncing)
        showDatasetRow();
}

void DbGrid::showDatasetRow()
{
    if (!m_model || !m_model->dataset() || m_syncing)
        return;
    const int row = m_model->dataset()->recNo();
    m_syncing = true;
    if (row < 0 || row >= m_model->rowCount() || m_model->columnCount() == 0) {
        selectionModel()->clear();
    } else {
        int column = currentIndex().isValid() ? currentIndex().column() : 0;
        if (column >= m_model->columnCount())
            column = 0;
        // Never a hidden column (a detail grid's code): the framed cell is
        // where the keys act.
        for (int v = 0; isColumnHidden(column) && v < horizontalHeader()->count(); ++v)
            column = horizontalHeader()->logicalIndex(v);
        const QModelIndex idx = m_model->index(row, column);
        if (currentIndex() != idx || !selectionModel()->isSelected(idx))
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect |
                                                       (selectionBehavior() == SelectRows
                                                            ? QItemSelectionModel::Rows
                                                            : QItemSelectionModel::NoUpdate));
        scrollTo(idx);
    }
    m_syncing = false;
}

void DbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (current.row() != previous.row())
        viewport()->update(); // button cells show on the current row only
    if (m_syncing || !m_model || !current.isValid())
        return;
    Dataset* ds = m_model->dataset();
    if (!ds || current.row() == ds->recNo())
        return;
    m_syncing = true;
    try {
        ds->moveTo(current.row()); // saves an edit in progress first
    } catch (const DbError& e) {
        m_syncing = false;
        showDatasetRow();
        Msg::errorBox(e.message());
        return;
    }
    m_syncing = false;
    if (ds->recNo() != current.row())
        showDatasetRow(); // a hook refused the move: stay where the dataset is
}

void DbGrid::headerClicked(int section)
{
    if (!m_headerSorting)
        return;
    sortByColumn(section, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
}

void DbGrid::sortByColumn(int modelColumn, bool additive)
{
    if (!m_model || !m_model->dataset() || modelColumn < 0 || modelColumn >= m_model->columnCount())
        return;
    Dataset* ds = m_model->dataset();
    // The dataset's keys are the truth; the header only shows them.
    QList<QPair<int, Qt::SortOrder>> keys;
    for (const Dataset::SortKey& k : ds->sortKeys()) {
        if (k.column < 0 || k.column >= ds->fieldCount())
            continue;
        const int mc = m_model->modelColumnOf(ds->field(k.column).name);
        if (mc >= 0)
            keys.append({mc, k.descending ? Qt::DescendingOrder : Qt::AscendingOrder});
    }
    auto flip = [](Qt::SortOrder o) {
        return o == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    };
    int at = -1;
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].first == modelColumn)
            at = i;
    if (additive) {
        if (at >= 0)
            keys[at].second = flip(keys[at].second);
        else
            keys.append({modelColumn, Qt::AscendingOrder});
    } else if (keys.size() == 1 && at == 0) {
        keys[0].second = flip(keys[0].second);
    } else {
        keys = {{modelColumn, Qt::AscendingOrder}};
    }
    try {
        m_model->sortBy(keys); // saves an edit in progress first
    } catch (const DbError& e) {
        Msg::errorBox(e.message());
    }
    updateSortIndicator();
}

void DbGrid::updateSortIndicator()
{
    QHeaderView* h = horizontalHeader();
    if (!m_model || !m_model->dataset() || m_model->dataset()->sortKeys().isEmpty()) {
        h->setSortIndicatorShown(false);
        return;
    }
    // The header can mark one column: the first key.
    const Dataset::SortKey k = m_model->dataset()->sortKeys().constFirst();
    const int mc = k.column >= 0 && k.column < m_model->dataset()->fieldCount()
                       ? m_model->modelColumnOf(m_model->dataset()->field(k.column).name)
                       : -1;
    h->setSortIndicatorShown(mc >= 0);
    if (mc >= 0) {
        QSignalBlocker block(h);
        h->setSortIndicator(mc, k.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

void DbGrid::mousePressEvent(QMouseEvent* event)
{
    const bool plain = event->button() == Qt::LeftButton &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
    m_plainPressRow = plain ? indexAt(event->position().toPoint()).row() : -1;
    QTableView::mousePressEvent(event);
}

void DbGrid::mouseReleaseEvent(QMouseEvent* event)
{
    QTableView::mouseReleaseEvent(event);
    // A plain click on one of several selected rows selects that row only, as
    // in every desktop grid; Ctrl and Shift extend the selection.
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && m_plainPressRow >= 0 && at.row() == m_plainPressRow &&
        selectionModel() && selectedRows().size() > 1)
        selectionModel()->select(at, QItemSelectionModel::ClearAndSelect |
                                         (selectionBehavior() == SelectRows ? QItemSelectionModel::Rows
                                                                            : QItemSelectionModel::NoUpdate));
    m_plainPressRow = -1;
    // One click opens the cell editor (a check or button cell handles its own clicks).
    const QModelIndex idx = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier && idx.isValid() &&
        idx == currentIndex() && state() != EditingState && m_model &&
        m_model->column(idx.column()).kind != ColumnKind::Check &&
        !(m_model->column(idx.column()).kind == ColumnKind::Button && ButtonDelegate::buttonShown(this, idx) &&
          ButtonDelegate::buttonRect(visualRect(idx)).contains(event->position().toPoint())))
        edit(idx);
}

void DbGrid::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState &&
        currentIndex().isValid()) {
        event->accept();
        edit(currentIndex(), EditKeyPressed, event);
        return;
    }
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
        event->accept();
        runHandler([this] { appendRow(); });
        return;
    }
    const bool altDown = event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier;
    if ((event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier) || altDown) {
        if (state() != EditingState && pressCellButton()) {
            event->accept();
            return;
        }
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && state() != EditingState &&
        abandonRow()) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers().testFlag(Qt::ControlModifier)) {
        event->accept();
        Dataset* ds = m_model ? m_model->dataset() : nullptr;
        if (!m_deleteHandler || !ds || ds->isEmpty())
            return;
        const QString caption = m_deleteCaption.isEmpty() ? QStringLiteral("确认框") : m_deleteCaption;
        if (Msg::show(QMessageBox::Question, caption, deleteQuestion(), QMessageBox::Ok | QMessageBox::Cancel,
                      QMessageBox::Ok) == QMessageBox::Ok)
            runHandler(m_deleteHandler);
        return;
    }
    QTableView::keyPressEvent(event);
}

QString DbGrid::deleteQuestion() const
{
    if (!m_deleteText.isEmpty())
        return m_deleteText;
    const QList<int> rows = selectionMode() == SingleSelection ? QList<int>() : selectedRows();
    const QString where = accessibleName();
    if (rows.size() > 1)
        return where.isEmpty() ? QStringLiteral("确实要删除选中的 %1 条记录吗？").arg(rows.size())
                               : QStringLiteral("确实要删除%1中选中的 %2 条记录吗？").arg(where).arg(rows.size());
    const int row = rows.isEmpty() && m_model && m_model->dataset() ? m_model->dataset()->recNo() : rows.value(0, -1);
    const QString named = m_describeRow && row >= 0 ? m_describeRow(row) : QString();
    if (!named.isEmpty())
        return QStringLiteral("确实要删除%1吗？").arg(named);
    return where.isEmpty() ? QStringLiteral("确实要删除这条记录吗？")
                           : QStringLiteral("确实要删除%1中的这条记录吗？").arg(where);
}

// F4 or Alt+Down: a button cell (a date) runs its button, as a click on
// the ellipsis does; a drop-down cell opens with its list shown.
bool DbGrid::pressCellButton()
{
    const QModelIndex idx = currentIndex();
    if (!m_model || !idx.isValid())
        return false;
    switch (m_model->column(idx.column()).kind) {
    case ColumnKind::Button:
        if (!m_buttonHandlers.value(m_model->column(idx.column()).field.toLower()))
            return false;
        runButton(idx);
        return true;
    case ColumnKind::Pick:
    case ColumnKind::Lookup:
        if (!(m_model->flags(idx) & Qt::ItemIsEditable) || !edit(idx, EditKeyPressed, nullptr))
            return false;
        if (auto* box = qobject_cast<QComboBox*>(indexWidget(idx)))
            box->showPopup();
        return true;
    default:
        return false;
    }
}

// Esc on a row being typed (its cell editor closed already): what the
// abandon button does; an untouched new row simply goes.
bool DbGrid::abandonRow()
{
    Dataset* ds = m_model ? m_model->dataset() : nullptr;
    if (!ds || !ds->isEditing())
        return false;
    runHandler([ds] { ds->cancel(); });
    return true;
}
