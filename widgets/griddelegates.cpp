/*
 * Paints and edits the grid's special column kinds; each delegate keeps the DbGrid it belongs to
 * and reads that column's settings from it by field name. Check cells have no editor and toggle
 * straight through setData. Pick and lookup cells open combo boxes filled from the grid's pick
 * lists or lookup datasets. Button cells paint an ellipsis on the current row; from the cell or
 * from its editor, they hand runButton to the event loop so it runs after the click is done.
 */
#include "widgets/griddelegates.h"

#include "widgets/datasetmodel.h"
#include "widgets/dbgrid.h"
#include "widgets/modaldialog.h"
#include "data/sqlvalue.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace {

const GridColumn* gridColumn(const QModelIndex& index)
{
    // Only a DatasetModel has columns to describe; another model, or a column out of range, gives
    // null, and fieldOf then gives the empty text.
    const auto* model = qobject_cast<const DatasetModel*>(index.model());
    if (!model || index.column() < 0 || index.column() >= model->columnCount())
        return nullptr;
    return &model->column(index.column());
}

QString fieldOf(const QModelIndex& index)
{
    const GridColumn* c = gridColumn(index);
    return c ? c->field : QString();
}

} // namespace

// ------------------------------------------------------------------ check

bool CheckDelegate::isTicked(const QModelIndex& index)
{
    const QString t = index.data(Qt::EditRole).toString().trimmed();
    // Blank text and "0" are unticked; any other text, such as "1" or "Y", is ticked.
    return !t.isEmpty() && t != QLatin1String("0");
}

void CheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The text is cleared so the stored value is not drawn under the box; the rest of the item,
    // selection background included, is still painted.
    cell.text.clear();
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, w);

    QStyleOptionButton box;
    box.state = QStyle::State_Enabled | (isTicked(index) ? QStyle::State_On : QStyle::State_Off);
    const QRect ind = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, w);
    box.rect = QRect(option.rect.center() - QPoint(ind.width() / 2, ind.height() / 2), ind.size());
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, w);
}

bool CheckDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    if (!(model->flags(index) & Qt::ItemIsEditable))
        return false;
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Only a plain left release inside the cell toggles; with Ctrl or Shift held, the click
        // stays a selection click.
        toggle = me->button() == Qt::LeftButton && me->modifiers() == Qt::NoModifier &&
                 option.rect.contains(me->position().toPoint());
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        return true; // the press and release have toggled already
    } else if (event->type() == QEvent::KeyPress) {
        toggle = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
    }
    if (!toggle)
        return false;
    // Writes the opposite of the current state as text, so after a toggle the stored value is 0 or
    // 1.
    model->setData(index, isTicked(index) ? QStringLiteral("0") : QStringLiteral("1"), Qt::EditRole);
    return true;
}

// ------------------------------------------------------------------- pick

QWidget* PickDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* box = new QComboBox(parent);
    // Editable with NoInsert: typed text stays in the edit field and becomes the cell's value, but
    // it is never added to the list.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    const QStringList items = m_grid->pickList(fieldOf(index));
    box->addItems(items);
    box->setAccessibleName(index.model()->headerData(index.column(), Qt::Horizontal).toString());
    // The list is as wide as its longest item, however narrow the column:
    // items that differ only at their end must be told apart.
    const QFontMetrics fm(box->view()->font());
    int widest = 0;
    for (const QString& item : items)
        widest = std::max(widest, fm.horizontalAdvance(item));
    const QStyle* style = box->style();
    const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, box) + 1) + 8;
    const int scrollBar = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, box);
    // For example, with a widest item of 120 px, a frame width of 1, a focus margin of 2 and a 16
    // px scroll bar, the list is at least 120 + 2 + 14 + 16 = 152 px wide.
    box->view()->setMinimumWidth(widest + frame + margins + scrollBar);
    return box;
}

void PickDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* box = static_cast<QComboBox*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    // findText matches exactly and with case, so a listed value also selects its item; setEditText
    // then keeps any other value as the text shown.
    const int at = box->findText(text);
    if (at >= 0)
        box->setCurrentIndex(at);
    box->setEditText(text);
}

void PickDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

// ----------------------------------------------------------------- button

QRect ButtonDelegate::buttonRect(const QRect& cell)
{
    // At most 18 pixels and never more than half the cell. A cell at x 0 and 100 wide gives a
    // button from x 82, 17 wide; one 20 wide gives x 10, 9 wide. Either way it is inset a pixel at
    // top and bottom.
    const int w = std::min(18, cell.width() / 2);
    return QRect(cell.right() - w + 1, cell.top() + 1, w - 1, cell.height() - 2);
}

bool ButtonDelegate::buttonShown(const DbGrid* grid, const QModelIndex& index)
{
    // The current row only, so the other rows' dates keep the whole width of
    // their narrow columns; and there only when the text fits beside it.
    if (!grid || !index.isValid() || index.row() != grid->currentIndex().row())
        return false;
    const QRect cell = grid->visualRect(index);
    const QStyle* style = grid->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    const int text = grid->fontMetrics().horizontalAdvance(index.data(Qt::DisplayRole).toString());
    // The text plus a margin on each side must end at or before the button. With the cell at x 0,
    // 60 px of text and a margin of 3, 66 is within 82, so a cell 100 wide shows the button.
    return cell.left() + text + 2 * margin <= buttonRect(cell).left();
}

void ButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!buttonShown(m_grid, index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    cell.rect.setRight(buttonRect(option.rect).left() - 1);
    QStyledItemDelegate::paint(painter, cell, index);

    QStyleOptionButton button;
    button.rect = buttonRect(option.rect);
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.text = QStringLiteral("…");
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, w);
}

QWidget* ButtonDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    const QString caption = index.model()->headerData(index.column(), Qt::Horizontal).toString();
    edit->setAccessibleName(caption);
    // The button is a trailing action inside the line edit, so it belongs to the editor, and its
    // shortcuts act only while the editor has focus.
    auto* act = edit->addAction(ellipsisIcon(), QLineEdit::TrailingPosition);
    act->setText(QStringLiteral("选择%1").arg(caption)); // the name a screen reader gives the button
    act->setToolTip(QStringLiteral("选择%1（F4）").arg(caption));
    act->setShortcuts({QKeySequence(Qt::Key_F4), QKeySequence(Qt::ALT | Qt::Key_Down)});
    act->setShortcutContext(Qt::WidgetShortcut);
    const QPersistentModelIndex at(index);
    DbGrid* grid = m_grid;
    ButtonDelegate* self = const_cast<ButtonDelegate*>(this);
    auto press = [self, edit, grid, at] {
        // Keep what was typed, close the editor, then run the handler once
        // the editor is gone.
        emit self->commitData(edit);
        emit self->closeEditor(edit, QAbstractItemDelegate::NoHint);
        // A zero-delay timer on the grid runs the handler after the editor has closed. It does not
        // run if the grid is gone or the row's persistent index has become invalid in the
        // meantime.
        QTimer::singleShot(0, grid, [grid, at] {
            if (at.isValid())
                grid->runButton(at);
        });
    };
    connect(act, &QAction::triggered, edit, press);
    return edit;
}

bool ButtonDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                 const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    // Clicks that miss a shown button fall through to the view, which may open the text editor as
    // usual.
    if (me->button() != Qt::LeftButton || !buttonShown(m_grid, index) ||
        !buttonRect(option.rect).contains(me->position().toPoint()))
        return false;
    // Press and double click are only swallowed; the handler runs once, on release, deferred the
    // same way as the editor's button.
    if (event->type() == QEvent::MouseButtonRelease) {
        const QPersistentModelIndex at(index);
        DbGrid* grid = m_grid;
        QTimer::singleShot(0, grid, [grid, at] {
            if (at.isValid())
                grid->runButton(at);
        });
    }
    return true; // the button's clicks never open the text editor
}

// ----------------------------------------------------------------- lookup

QWidget* LookupDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* box = new QComboBox(parent);
    box->setAccessibleName(index.model()->headerData(index.column(), Qt::Horizontal).toString());
    // The first item, with null data, lets the user clear the key; setEditorData falls back to it.
    box->addItem(QString(), QVariant()); // no area
    if (const DbGrid::LookupColumn* lookupInfo = m_grid->lookup(fieldOf(index)); lookupInfo && lookupInfo->source) {
        Dataset* src = lookupInfo->source;
        const int keyCol = src->fieldIndex(lookupInfo->sourceKey);
        const int listCol = src->fieldIndex(lookupInfo->listField);
        // Each item shows the list field and carries the source row's key as data; a source that
        // lacks either field offers only the empty item.
        if (keyCol >= 0 && listCol >= 0)
            for (int r = 0; r < src->recordCount(); ++r)
                box->addItem(sqlvalue::text(src->valueAt(r, listCol)), src->valueAt(r, keyCol));
    }
    return box;
}

void LookupDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* box = static_cast<QComboBox*>(editor);
    const auto* model = qobject_cast<const DatasetModel*>(index.model());
    const DbGrid::LookupColumn* lookupInfo = m_grid->lookup(fieldOf(index));
    if (!model || !lookupInfo || !model->dataset())
        return;
    Dataset* ds = model->dataset();
    const int keyField = ds->fieldIndex(lookupInfo->keyField);
    const QString key = keyField >= 0 ? sqlvalue::text(ds->valueAt(index.row(), keyField)) : QString();
    int at = 0;
    // The search starts at 1 to skip the empty item, and keys compare without case. A key that
    // matches no source row leaves the empty item chosen.
    for (int i = 1; i < box->count(); ++i)
        if (sqlvalue::text(box->itemData(i)).compare(key, Qt::CaseInsensitive) == 0) {
            at = i;
            break;
        }
    box->setCurrentIndex(at);
}

void LookupDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* box = static_cast<QComboBox*>(editor);
    auto* dm = qobject_cast<DatasetModel*>(model);
    const DbGrid::LookupColumn* lookupInfo = m_grid->lookup(fieldOf(index));
    if (!dm || !lookupInfo || !dm->dataset())
        return;
    Dataset* ds = dm->dataset();
    const int keyField = ds->fieldIndex(lookupInfo->keyField);
    if (keyField < 0)
        return;
    const QVariant chosen = box->currentData();
    // Leaving the box on the code the row already holds changes nothing.
    if (sqlvalue::text(ds->valueAt(index.row(), keyField)).compare(sqlvalue::text(chosen), Qt::CaseInsensitive) == 0 &&
        ds->valueAt(index.row(), keyField).isNull() == chosen.isNull())
        return;
    // Unchanged means both the same text and the same null-ness, so a null key and a non-null one
    // with equal text still count as a change. The key goes through the dataset model into
    // keyField of the row, found by name.
    dm->setFieldValue(index.row(), lookupInfo->keyField, chosen);
}
