/*
 * Edits one dictionary's list of values in a list box fed from an entry field. FormShow loads the
 * list from the settings file's dictionary section; the add, modify, delete, up and down buttons
 * change only the list box. 确定 and Ctrl+S write the list back to the settings file. 写入数据库 replaces
 * the table's copy inside one transaction, and 从数据库读取 refills the list box from the table.
 * m_selecting marks moves of the current row made by the program, so that they never copy an item
 * over what is in the entry field.
 */
#include "dictionaries/datadic.h"

#include "widgets/focusring.h"
#include "data/common.h"
#include "data/transaction.h"
#include "widgets/msgbox.h"
#include "app/globals.h"
#include "widgets/handler.h"

#include <QComboBox>
#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

TfrmDataDic* frmDataDic = nullptr;

namespace {
// The list box spans 8 to 240, so the button column starts 10 pixels to its right.
constexpr int kListButtonLeft = 250;
} // namespace

TfrmDataDic::TfrmDataDic(QWidget* parent) : TfrmModal(parent)
{
    setObjectName(QStringLiteral("frmDataDic"));
    setClientSize(337, 252);

    edtIdent = makeEdit(Panel1, QStringLiteral("edtIdent"), 8, 8, 232);
    edtIdent->setReadOnly(true);
    edtIdent->setAccessibleName(QStringLiteral("字典名称"));
    edtItem = makeEdit(Panel1, QStringLiteral("edtItem"), 8, 34, 232);
    edtItem->setAccessibleName(QStringLiteral("可能取的值"));
    edtItem->installEventFilter(this);

    lbItem = new QListWidget(Panel1);
    lbItem->setObjectName(QStringLiteral("lbItem"));
    lbItem->setAccessibleName(QStringLiteral("字典项目"));
    lbItem->setGeometry(8, 60, 232, 116);
    lbItem->setSelectionMode(QAbstractItemView::SingleSelection);
    new FocusRing(lbItem); // the list the arrows move in, at a glance

    btnAdd = makeButton(Panel1, QStringLiteral("btnAdd"), QStringLiteral("添加"), kListButtonLeft, 8);
    btnModify = makeButton(Panel1, QStringLiteral("btnModify"), QStringLiteral("修改"), kListButtonLeft, 36);
    RzButton1 = makeButton(Panel1, QStringLiteral("RzButton1"), QStringLiteral("删除"), kListButtonLeft, 64);
    btnUp = makeButton(Panel1, QStringLiteral("btnUp"), QStringLiteral("上移"), kListButtonLeft, 92);
    btnDown = makeButton(Panel1, QStringLiteral("btnDown"), QStringLiteral("下移"), kListButtonLeft, 120);
    // Tags 1 and 2 mean different things per handler: btnAddClick takes 1 as add and 2 as modify,
    // while btnUpClick takes 3 as delete, 1 as up and 2 as down.
    btnAdd->setProperty("tag", 1);
    btnModify->setProperty("tag", 2);
    RzButton1->setProperty("tag", 3);
    btnUp->setProperty("tag", 1);
    btnDown->setProperty("tag", 2);

    btnRead = makeButton(Panel1, QStringLiteral("btnRead"), QStringLiteral("从数据库读取"), 8, 182);
    btnWrite = makeButton(Panel1, QStringLiteral("btnWrite"), QStringLiteral("写入数据库"), 130, 182);
    btnRead->resize(110, 25);
    btnWrite->resize(110, 25);

    setTabOrder(edtIdent, edtItem);
    setTabOrder(edtItem, lbItem);
    setTabOrder(lbItem, btnAdd);
    setTabOrder(btnAdd, btnModify);
    setTabOrder(btnModify, RzButton1);
    setTabOrder(RzButton1, btnUp);
    setTabOrder(btnUp, btnDown);
    setTabOrder(btnDown, btnRead);
    setTabOrder(btnRead, btnWrite);
    setTabOrder(btnWrite, btnOK);
    setTabOrder(btnOK, btnClose);

    for (QPushButton* b : {btnAdd, btnModify})
        connect(b, &QPushButton::clicked, this,
                guarded([this, b] { btnAddClick(b->property("tag").toInt()); }));
    for (QPushButton* b : {RzButton1, btnUp, btnDown})
        connect(b, &QPushButton::clicked, this,
                guarded([this, b] { btnUpClick(b->property("tag").toInt()); }));
    // A click, and moving through the list with the keys, both show the item.
    connect(lbItem, &QListWidget::itemClicked, this, guarded([this] { lbItemClick(); }));
    // currentRowChanged also fires when the program clears, fills, takes or inserts items;
    // skipping those keeps the text typed in edtItem.
    connect(lbItem, &QListWidget::currentRowChanged, this, guarded([this] {
                if (!m_selecting)
                    lbItemClick();
            }));
    connect(btnRead, &QPushButton::clicked, this, guarded([this] { btnReadClick(); }));
    connect(btnWrite, &QPushButton::clicked, this, guarded([this] { btnWriteClick(); }));
    connect(btnOK, &QPushButton::clicked, this, guarded([this] { btnOKClick(); }));

    // Ctrl+S writes the list into the settings file as 确定 does, and the
    // editor stays open.
    actSave = new QAction(this);
    actSave->setObjectName(QStringLiteral("actSave"));
    actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    actSave->setShortcutContext(Qt::WindowShortcut);
    addAction(actSave);
    connect(actSave, &QAction::triggered, this, guarded([this] {
                writeIniList(items(), IniFileName, dic::Section, dicIdent);
                m_saved = true;
            }));
    btnOK->setToolTip(QStringLiteral("确定（Ctrl+S 保存而不关闭）"));
}

QStringList TfrmDataDic::items() const
{
    // List order is the order written to the settings file and the dSort that btnWriteClick
    // stores.
    QStringList out;
    for (int i = 0; i < lbItem->count(); ++i)
        out << lbItem->item(i)->text();
    return out;
}

void TfrmDataDic::setItems(const QStringList& list)
{
    // Clearing and refilling move the current row; the guard keeps edtItem. Row -1 leaves nothing
    // chosen, so modify, delete, up and down do nothing until the user picks an item.
    m_selecting = true;
    lbItem->clear();
    lbItem->addItems(list);
    lbItem->setCurrentRow(-1);
    m_selecting = false;
}

void TfrmDataDic::selectRow(int row)
{
    m_selecting = true;
    lbItem->setCurrentRow(row);
    // The handlers act only on a current item that is also selected, so clearing the selection
    // makes sure a row of -1 leaves nothing they would act on.
    if (row < 0)
        lbItem->clearSelection();
    m_selecting = false;
}

void TfrmDataDic::FormShow()
{
    QStringList list;
    // dicIdent must already be set, as editDataDic does. The false flag matches dictionaryItems;
    // fillSearchBox passes true for its list that starts with an empty item.
    readIniList(list, IniFileName, dic::Section, false, dicIdent);
    setItems(list);
    edtIdent->setText(dicIdent);
    setWindowTitle(QStringLiteral("维护“%1”").arg(dicIdent));
    edtItem->setFocus();
}

// Enter in the entry field adds, as 添加 does; it must not reach the dialog,
// whose default button would close it.
bool TfrmDataDic::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtItem && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            runHandler([this] { edtItemKeyPress(); });
            return true;
        }
    }
    return TfrmModal::eventFilter(watched, event);
}

void TfrmDataDic::btnAddClick(int tag)
{
    // Whitespace-only text is refused for both add and modify. Duplicates are not checked: adding
    // the same value twice gives two items.
    const QString v = edtItem->text().trimmed();
    if (v.isEmpty()) {
        infoBox(QStringLiteral("请输入可能取的值！"));
        edtItem->setFocus();
        return;
    }
    if (tag == 1) {
        lbItem->addItem(v);
        // The new item becomes the selected one, so delete, up and down act on it next.
        selectRow(lbItem->count() - 1);
    } else if (tag == 2) {
        // With nothing selected there is no item to replace.
        const int i = lbItem->currentRow();
        // The current row can outlive its selection, so both are checked before replacing.
        if (i >= 0 && lbItem->item(i)->isSelected())
            lbItem->item(i)->setText(v);
    }
}

void TfrmDataDic::edtItemKeyPress()
{
    // Enter always adds, never modifies. Selecting the text lets the next value replace it: typing
    // A, Enter, B, Enter gives items A then B.
    btnAddClick(1);
    edtItem->selectAll();
}

void TfrmDataDic::lbItemClick()
{
    QListWidgetItem* item = lbItem->currentItem();
    if (item && item->isSelected())
        edtItem->setText(item->text());
}

void TfrmDataDic::btnUpClick(int tag)
{
    QListWidgetItem* current = lbItem->currentItem();
    // -1 when nothing is selected; none of the three actions runs then.
    const int i = current && current->isSelected() ? lbItem->currentRow() : -1;
    if (i < 0)
        return;
    const int last = lbItem->count() - 1;
    if (tag == 3) {
        if (!confirmBox(QStringLiteral("删除当前项:%1？").arg(current->text())))
            return;
        m_selecting = true;
        delete lbItem->takeItem(i);
        m_selecting = false;
        // The selection stays at the same index, now the next item, or the new last one. Deleting
        // row 2 of three gives qMin(2, 1) = 1; deleting the only item gives -1, which clears the
        // selection.
        selectRow(qMin(i, lbItem->count() - 1));
    } else if (tag == 1 && i > 0) {
        // takeItem and insertItem move the current row themselves; the guard keeps those moves
        // from copying into edtItem.
        m_selecting = true;
        lbItem->insertItem(i - 1, lbItem->takeItem(i));
        m_selecting = false;
        selectRow(i - 1);
    } else if (tag == 2 && i < last) {
        m_selecting = true;
        lbItem->insertItem(i + 1, lbItem->takeItem(i));
        m_selecting = false;
        selectRow(i + 1);
    }
}

void TfrmDataDic::btnReadClick()
{
    // The table's rows for this ident replace the list box, in dSort order; an ident with no rows
    // gives an empty list. The settings file is untouched until 确定 or Ctrl+S.
    QStringList list;
    sqlToList(QStringLiteral("frmDataDic.btnReadClick"),
              QStringLiteral("SELECT dItemValue FROM datadic WHERE dIdent=? ORDER BY dSort"), list,
              {dicIdent});
    setItems(list);
}

// The stored copy of the dictionary is replaced, not added to: its rows are
// deleted and the list written in one transaction, so reading it back gives
// the list once, in order.
void TfrmDataDic::btnWriteClick()
{
    const QString context = QStringLiteral("frmDataDic.btnWriteClick");
    QString message;
    Transaction tx(context);
    if (!tx.begin(&message)) {
        infoBox(QStringLiteral("写入数据库失败：\r\n%1").arg(message));
        return;
    }
    // Each statement runs only while every earlier one succeeded, so message holds the first
    // refusal.
    bool ok = execSql(context, QStringLiteral("DELETE FROM datadic WHERE dIdent=?"), {dicIdent}, &message);
    const QStringList list = items();
    for (int i = 0; ok && i < list.size(); ++i)
        ok =
            execSql(context, QStringLiteral("INSERT INTO datadic(dIdent, dItemValue, dSort) VALUES(?, ?, ?)"),
                    {dicIdent, list.at(i), i}, &message);
    if (ok)
        ok = tx.commit(&message);
    if (!ok) {
        // A refused statement leaves the transaction going, and only this rollback undoes the
        // DELETE. After a refused commit the transaction has already been rolled back, so this
        // call does nothing.
        tx.rollback();
        infoBox(QStringLiteral("写入数据库失败：\r\n%1").arg(message));
    }
}

void TfrmDataDic::btnOKClick()
{
    // A settings file that cannot be written ends this handler with an error
    // naming the file; the dialog stays open with its list.
    writeIniList(items(), IniFileName, dic::Section, dicIdent);
    accept();
}

bool editDataDic(const QString& ident)
{
    DialogScope<TfrmDataDic> form(frmDataDic);
    form->dicIdent = ident;
    // True also when the editor was closed without 确定 after Ctrl+S, because the settings file has
    // changed either way.
    return form->exec() == QDialog::Accepted || form->saved();
}

QStringList dictionaryItems(const QString& ident)
{
    QStringList list;
    readIniList(list, IniFileName, dic::Section, false, ident);
    return list;
}

void fillSearchBox(QComboBox& box, const QString& ident)
{
    const QString chosen = box.currentText();
    QStringList list;
    readIniList(list, IniFileName, dic::Section, true, ident);
    // Blocking the box's signals keeps its connected handlers from running on the cleared and
    // half-filled states.
    const QSignalBlocker block(box);
    box.clear();
    box.addItems(list);
    // With the empty first item, chosen X and list ["", A, X] give index 2. A chosen value no
    // longer listed gives -1, and an empty one gives 0; both end on the empty item.
    const int at = chosen.isEmpty() ? 0 : int(list.indexOf(chosen));
    box.setCurrentIndex(at < 0 ? 0 : at);
}
