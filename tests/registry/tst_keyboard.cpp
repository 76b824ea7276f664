// Working the main window from the keyboard: the keys of the actions, the
// menu bar on F10, Ctrl+Tab / F6 between the search panel and the grids,
// the cursor in a new row after an add, the pick lists and date buttons of
// narrow columns, and the layout kept per account; the focused grid seen at
// a glance, F4 and Esc in the grids, the delete question naming its rows,
// Enter on a button, F1 for the user guide and the count of the list (the
// other windows' keys are in tst_dialogkeys).
#include "widgets/focusring.h"
#include "widgets/griddelegates.h"
#include "widgets/layoutmemory.h"
#include "widgets/selectdate.h"
#include "registry/undodelete.h"
#include "tests/registry/keyboardfixture.h"
#include "tests/support/dialogdriver.h"

#include <QCalendarWidget>
#include <QDesktopServices>
#include <QLabel>
#include <QStatusBar>
#include <QDir>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>

using regtest::count;
using regtest::Window;

using namespace keytest;

namespace {

// Types text as keys into whatever has the focus (the grid opens its cell
// editor on the first key and the rest go to the editor).
void typeKeys(const QString& text)
{
    for (QChar ch : text)
        QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
}

// The pixel in the middle of the grid's left edge, as drawn on the screen.
QColor leftEdge(QWidget* w)
{
    const QImage shot = w->grab().toImage();
    return shot.pixelColor(0, shot.height() / 2);
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;

private slots:
    void initTestCase()
    {
        // The remembered layout goes to a folder of this test, never to the
        // account's own configuration.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    void cleanup() { layoutmemory::setEnabled(false); }

    void actionKeys();
    void searchKeys();
    void f10OpensMenuBar();
    void areasInTurn_data();
    void areasInTurn();
    void addPutsCursorInNewRow_data();
    void addPutsCursorInNewRow();
    void pickListShowsWholeItems();
    void dateButtonNeverHidesDate();
    void layoutRemembered();
    void focusedGridShown_data();
    void focusedGridShown();
    void dateKeyOpensPicker_data();
    void dateKeyOpensPicker();
    void escapeAbandonsRow_data();
    void escapeAbandonsRow();
    void deleteQuestionNamesRows_data();
    void deleteQuestionNamesRows();
    void enterPressesButton();
    void f1OpensUserGuide();
    void countOfList();
};

// Every action of the menus has a key of its own, shown beside its caption;
// the captions are the same as ever.
void TestKeyboard::actionKeys()
{
    Window w(fill);
    QSet<QKeySequence> seen;
    for (QAction* a : w.main->act()) {
        QVERIFY2(!a->shortcut().isEmpty(), qPrintable(a->text()));
        QVERIFY2(!seen.contains(a->shortcut()), qPrintable(a->text()));
        seen.insert(a->shortcut());
        QVERIFY(!a->text().contains(QLatin1Char('&')));
    }
    QCOMPARE(w.main->actExit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(w.main->actPrintTaxer->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    QCOMPARE(w.main->actHelp->shortcut(), QKeySequence(QStringLiteral("F1")));
    QCOMPARE(w.main->actAbout->shortcut(), QKeySequence(QStringLiteral("Ctrl+F1")));
    // the help menu keeps 关于 first; 帮助 comes after it
    const QMenu* help = w.main->findChild<QMenu*>(QStringLiteral("mnuHelp"));
    QCOMPARE(help->actions(), (QList<QAction*>{w.main->actAbout, w.main->actHelp}));
    QCOMPARE(w.main->actExit->text(), QStringLiteral("退出"));
    QVERIFY(!w.main->N20->shortcut().isEmpty());
    // the window's own keys are no menu items
    for (QAction* m : w.main->menuBar()->actions())
        for (QAction* i : m->menu()->actions())
            QVERIFY(!QList<QAction*>({w.main->actSearch, w.main->actFind, w.main->actNextArea}).contains(i));

    // a key does what the menu item does
    activate(w);
    w.grid().setFocus();
    QSignalSpy about(w.main->actAbout, &QAction::triggered);
    QSignalSpy exitSpy(w.main->actExit, &QAction::triggered);
    QTimer::singleShot(300, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    QTest::keyClick(&w.grid(), Qt::Key_F1, Qt::ControlModifier);
    QCOMPARE(about.count(), 1);
}

// F5 searches; Ctrl+F takes the cursor to the first search box.
void TestKeyboard::searchKeys()
{
    Window w(fill);
    activate(w);
    w.grid().setFocus();
    QTest::keyClick(&w.grid(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w.search().edtTCode);
    QTest::keyClicks(w.search().edtTCode, QStringLiteral("T2"));
    QTest::keyClick(w.search().edtTCode, Qt::Key_F5);
    QCOMPARE(w.codes(), QStringList{"T2"});
}

// F10 (like Alt alone) takes the keyboard to the menu bar, its first menu open.
void TestKeyboard::f10OpensMenuBar()
{
    Window w(fill);
    activate(w);
    w.grid().setFocus();
    QTest::keyClick(&w.grid(), Qt::Key_F10);
    QMenuBar* bar = w.main->menuBar();
    QTRY_COMPARE(bar->activeAction(), bar->actions().first());
    QTRY_VERIFY(bar->actions().first()->menu()->isVisible());
    QTest::keyClick(bar->actions().first()->menu(), Qt::Key_Escape);
    QVERIFY(QApplication::style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation));
}

void TestKeyboard::areasInTurn_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<bool>("forward");
    QTest::newRow("Ctrl+Tab") << QKeySequence(Qt::CTRL | Qt::Key_Tab) << true;
    QTest::newRow("F6") << QKeySequence(Qt::Key_F6) << true;
    QTest::newRow("Shift+F6") << QKeySequence(Qt::SHIFT | Qt::Key_F6) << false;
    QTest::newRow("Ctrl+Shift+Tab") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab) << false;
}

// The keys go round the search panel (its first box) and the four grids,
// also from inside an open cell editor.
void TestKeyboard::areasInTurn()
{
    QFETCH(QKeySequence, key);
    QFETCH(bool, forward);
    Window w(fill);
    activate(w);
    QList<QWidget*> ring = {w.search().edtTCode, &w.grid(), w.details().gridYingye, w.details().gridAudit,
                            w.details().gridTax};
    if (!forward)
        std::reverse(ring.begin(), ring.end());
    ring.front()->setFocus();
    const auto combination = key[0];
    for (int i = 1; i <= ring.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), combination.key(), combination.keyboardModifiers());
        QCOMPARE(QApplication::focusWidget(), ring[i % ring.size()]);
    }
    // from a cell editor of the taxpayer grid
    w.grid().setFocus();
    w.grid().edit(w.grid().model()->index(w.taxer().recNo(), 2));
    QVERIFY(QApplication::focusWidget() != &w.grid());
    QTest::keyClick(QApplication::focusWidget(), combination.key(), combination.keyboardModifiers());
    QCOMPARE(QApplication::focusWidget(),
             forward ? static_cast<QWidget*>(w.details().gridYingye) : w.search().edtTCode);
}

void TestKeyboard::addPutsCursorInNewRow_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::newRow("taxpayer add button") << "btnTaxerAdd" << "gridTaxer" << "N1" << "tCode";
    QTest::newRow("taxpayer Insert") << "Insert" << "gridTaxer" << "N2" << "tCode";
    QTest::newRow("payment add button") << "btnTaxAdd" << "gridTax" << "2024-01-02" << "tDate";
    QTest::newRow("period add button") << "btnYingyeAdd" << "gridYingye" << "2024-03-04" << "tStartDate";
}

// After an add the cursor is in the new row's first editable cell (past the
// check box of 选): what the officer types goes there, not into the box that
// had the focus before.
void TestKeyboard::addPutsCursorInNewRow()
{
    QFETCH(QString, how);
    QFETCH(QString, grid);
    QFETCH(QString, typed);
    QFETCH(QString, field);
    Window w(fill);
    activate(w);
    auto* g = w.main->findChild<DbGrid*>(grid);
    QVERIFY(g);
    Dataset* ds = g->datasetModel()->dataset();
    if (how == QLatin1String("Insert")) {
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Insert);
    } else {
        w.search().edtQuicktCode->setFocus();
        QTest::mouseClick(w.main->findChild<QToolButton*>(how), Qt::LeftButton);
    }
    QCOMPARE(ds->state(), DatasetState::Insert);
    QCOMPARE(QApplication::focusWidget(), g);
    QCOMPARE(g->datasetModel()->column(g->currentIndex().column()).field, field);
    typeKeys(typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(ds->asString(field), typed);
    QCOMPARE(ds->state(), DatasetState::Insert);
    QVERIFY(w.search().edtQuicktCode->text().isEmpty());
    // Ctrl+S saves it, as its save button does
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(ds->state(), DatasetState::Browse);
    if (field == QLatin1String("tCode"))
        QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tCode = ?", {typed}), 1);
}

// A pick column's list is as wide as its longest item, however narrow the
// column: 注册纯地税户 and 注册共管户 can be told apart.
void TestKeyboard::pickListShowsWholeItems()
{
    Window w(fill);
    const QStringList items = {QStringLiteral("正常户"), QStringLiteral("注册纯地税户"), QStringLiteral("注册共管户")};
    w.grid().setPickList(QStringLiteral("taxStatus"), items);
    const int column = w.grid().datasetModel()->modelColumnOf(QStringLiteral("taxStatus"));
    QCOMPARE(w.grid().columnWidth(column), 70);
    const QModelIndex cell = w.grid().model()->index(w.taxer().recNo(), column);
    w.grid().setFocus();
    w.grid().edit(cell);
    auto* box = qobject_cast<QComboBox*>(w.grid().indexWidget(cell));
    QVERIFY(box);
    box->showPopup();
    QTRY_VERIFY(box->view()->isVisible());
    const QFontMetrics fm(box->view()->font());
    for (const QString& item : items)
        QVERIFY2(box->view()->viewport()->width() >= fm.horizontalAdvance(item), qPrintable(item));
    box->hidePopup();
    w.grid().revertPendingEdit();
}

// On the current row a date keeps its whole width: the ellipsis shows only
// where the date fits beside it.
void TestKeyboard::dateButtonNeverHidesDate()
{
    Window w(fill);
    QVERIFY(w.moveTo("T1"));
    Window::settle();
    DbGrid* g = w.details().gridYingye;
    const int column = g->datasetModel()->modelColumnOf(QStringLiteral("tStartDate"));
    const QModelIndex dated = g->model()->index(0, column);
    QCOMPARE(dated.data().toString(), QStringLiteral("2003-01-01"));
    QCOMPARE(g->currentIndex().row(), 0);
    const QRect cell = g->visualRect(dated);
    const int textWidth = g->fontMetrics().horizontalAdvance(dated.data().toString());
    if (ButtonDelegate::buttonShown(g, dated))
        QVERIFY(cell.left() + textWidth <= ButtonDelegate::buttonRect(cell).left());
    // a wide enough column shows the button beside the date; an empty cell always
    g->setColumnWidth(column, textWidth + 40);
    QVERIFY(ButtonDelegate::buttonShown(g, dated));
    g->setColumnWidth(column, textWidth);
    QVERIFY(!ButtonDelegate::buttonShown(g, dated));
    const QModelIndex empty = g->model()->index(0, g->datasetModel()->modelColumnOf(QStringLiteral("tEndDate")));
    QVERIFY(empty.data().toString().isEmpty());
    QVERIFY(ButtonDelegate::buttonShown(g, empty));
}

// Window size, splitters and the grids' widths and order come back for the
// same account, kept in its configuration folder; the first start has the
// design sizes.
void TestKeyboard::layoutRemembered()
{
    layoutmemory::setEnabled(true);
    QVERIFY(layoutmemory::fileName().startsWith(m_config.path()));
    QFile::remove(layoutmemory::fileName());
    int detailHeight = 0;
    QString iniBefore;
    {
        Window w(fill);
        QVERIFY(!layoutmemory::restoreGeometry(w.main.get())); // first start
        QCOMPARE(w.grid().columnWidth(2), 70);
        QCOMPARE(w.details().splitter->sizes().first(), 243);
        QFile ini(w.install->path(QStringLiteral("myapp.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        iniBefore = QString::fromUtf8(ini.readAll());

        w.grid().setColumnWidth(2, 133);
        w.grid().horizontalHeader()->moveSection(3, 1); // 注册名称 before 税户代码
        w.details().gridTax->setColumnWidth(0, 111);
        w.details().splitter->setSizes({300, 200, 150});
        w.main->mainSplitter->setSizes({w.main->mainSplitter->height() - 260, 260});
        detailHeight = w.main->mainSplitter->sizes().last();
        w.main->resize(900, 640);
        QVERIFY(w.main->close());
    }
    QVERIFY(QFile::exists(layoutmemory::fileName()));
    {
        Window w(fill);
        QVERIFY(layoutmemory::restoreGeometry(w.main.get()));
        QCOMPARE(w.grid().columnWidth(2), 133);
        QCOMPARE(w.grid().horizontalHeader()->visualIndex(3), 1);
        QCOMPARE(w.details().gridTax->columnWidth(0), 111);
        QCOMPARE(w.details().splitter->sizes().first(), 300);
        QCOMPARE(w.main->mainSplitter->sizes().last(), detailHeight);
        // a search re-reads the list and keeps the columns as they are
        w.search([](SearchPanel& s) { s.edtTCode->setText(QStringLiteral("T")); });
        QCOMPARE(w.grid().columnWidth(2), 133);
        // nothing of it in the shared settings file
        QFile ini(w.install->path(QStringLiteral("myapp.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(ini.readAll()), iniBefore);
    }
    // remembering off (as in every other test): the design sizes
    layoutmemory::setEnabled(false);
    Window w(fill);
    QCOMPARE(w.grid().columnWidth(2), 70);
}

void TestKeyboard::focusedGridShown_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("code"); // the current taxpayer
    QTest::newRow("taxpayer list") << "gridTaxer" << "T1";
    QTest::newRow("payments of the taxpayer") << "gridTax" << "T1";
    QTest::newRow("no payments yet") << "gridTax" << "T2";
    QTest::newRow("no assessments yet") << "gridAudit" << "T1";
}

// The grid with the keyboard has a ring in the highlight colour round it,
// also when it has no rows; the others have none; and its current cell a
// frame of two pixels.
void TestKeyboard::focusedGridShown()
{
    QFETCH(QString, grid);
    QFETCH(QString, code);
    Window w(fillDetails);
    activate(w);
    QVERIFY(w.moveTo(code));
    Window::settle();
    auto* g = w.main->findChild<DbGrid*>(grid);
    const QColor ring = g->palette().color(QPalette::Active, QPalette::Highlight);
    w.search().edtTCode->setFocus();
    QTRY_VERIFY(!g->focusShown());
    QVERIFY(leftEdge(g) != ring);
    g->setFocus();
    QTRY_VERIFY(g->focusShown());
    QCOMPARE(leftEdge(g), ring);
    // the others show none
    for (DbGrid* other : w.main->findChildren<DbGrid*>())
        if (other != g)
            QVERIFY2(!other->focusShown(), qPrintable(other->objectName()));
    // in a cell editor of the grid the ring stays
    if (g->currentIndex().isValid()) {
        const QRect cell = g->visualRect(g->currentIndex());
        const QImage shot = g->viewport()->grab().toImage();
        const bool selected = g->selectionModel()->isSelected(g->currentIndex());
        const QColor frame = g->palette().color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Highlight);
        QCOMPARE(shot.pixelColor(cell.left() + 2, cell.center().y()), frame);
        QCOMPARE(shot.pixelColor(cell.right() - 1, cell.center().y()), frame);
        QModelIndex editable = g->currentIndex();
        for (int c = 0; g->datasetModel()->column(editable.column()).kind == ColumnKind::Check; ++c)
            editable = editable.siblingAtColumn(c);
        g->setCurrentIndex(editable);
        g->edit(editable);
        QVERIFY(QApplication::focusWidget() != g);
        QVERIFY(g->focusShown());
        g->revertPendingEdit();
    }
}

void TestKeyboard::dateKeyOpensPicker_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("F4 on a new payment") << "gridTax" << "tDate" << QKeySequence(Qt::Key_F4);
    QTest::newRow("Alt+Down on a new payment") << "gridTax" << "tDate" << QKeySequence(Qt::ALT | Qt::Key_Down);
    QTest::newRow("F4 on a new period") << "gridYingye" << "tStartDate" << QKeySequence(Qt::Key_F4);
}

// After Insert the cursor is on the row's date: F4 (or Alt+Down) opens the
// date picker at once, and the day picked goes into the cell.
void TestKeyboard::dateKeyOpensPicker()
{
    QFETCH(QString, grid);
    QFETCH(QString, field);
    QFETCH(QKeySequence, key);
    Window w(fillDetails);
    activate(w);
    QVERIFY(w.moveTo("T1"));
    Window::settle();
    auto* g = w.main->findChild<DbGrid*>(grid);
    Dataset* ds = g->datasetModel()->dataset();
    g->setFocus();
    QTest::keyClick(g, Qt::Key_Insert);
    QCOMPARE(ds->state(), DatasetState::Insert);
    QCOMPARE(g->datasetModel()->column(g->currentIndex().column()).field, field);
    bool shown = false;
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [&shown](TfrmSelectDate* f) {
        shown = true;
        f->MonthCalendar1->setSelectedDate(QDate(2024, 5, 6));
        driver::click(f, "btnOK");
    });
    QTest::keyClick(g, key[0].key(), key[0].keyboardModifiers());
    QTRY_VERIFY(shown);
    QTRY_COMPARE(ds->asString(field), QStringLiteral("2024-05-06"));
    QCOMPARE(ds->state(), DatasetState::Insert);
}

void TestKeyboard::escapeAbandonsRow_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("escapes"); // how many Esc it takes
    QTest::newRow("untouched new row") << "insert" << 1;
    QTest::newRow("new row, cell editor open") << "insert+type" << 2;
    QTest::newRow("saved row being changed") << "edit" << 2;
}

// Esc closes the cell editor; Esc again does what 放弃修改 does: a new row
// goes, a changed row has its saved values back.
void TestKeyboard::escapeAbandonsRow()
{
    QFETCH(QString, how);
    QFETCH(int, escapes);
    Window w(fillDetails);
    activate(w);
    QVERIFY(w.moveTo("T1"));
    Window::settle();
    DbGrid* g = w.details().gridTax;
    Dataset* ds = w.details().qryTax;
    const int rows = ds->recordCount();
    g->setFocus();
    if (how.startsWith(QLatin1String("insert"))) {
        QTest::keyClick(g, Qt::Key_Insert);
        QCOMPARE(ds->state(), DatasetState::Insert);
        if (how.endsWith(QLatin1String("type")))
            typeKeys(QStringLiteral("2024"));
    } else {
        // a value taken into the row, not saved yet, and the cell editor open again
        ds->first();
        g->setCurrentIndex(g->model()->index(0, g->datasetModel()->modelColumnOf(QStringLiteral("tTax"))));
        ds->edit();
        ds->setValue(QStringLiteral("tTax"), 99);
        QCOMPARE(ds->state(), DatasetState::Edit);
        g->edit(g->currentIndex());
        QVERIFY(QApplication::focusWidget() != g);
    }
    for (int i = 0; i < escapes; ++i) {
        QVERIFY(ds->isEditing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }
    QCOMPARE(ds->state(), DatasetState::Browse);
    QCOMPARE(ds->recordCount(), rows);
    QCOMPARE(QApplication::focusWidget(), g);
    QCOMPARE(count("SELECT COUNT(*) FROM tax WHERE tTax = 99"), 0);
    if (how == QLatin1String("edit"))
        QVERIFY(ds->asString(QStringLiteral("tTax")) != QStringLiteral("99"));
    // a third Esc in a grid at rest is no one's business
    QTest::keyClick(g, Qt::Key_Escape);
    QCOMPARE(ds->recordCount(), rows);
}

void TestKeyboard::deleteQuestionNamesRows_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("question");
    QTest::newRow("a taxpayer") << "gridTaxer" << 1 << "确实要删除税户 T1（东风五金店）吗？";
    QTest::newRow("a taxpayer without a name") << "gridTaxer" << -1 << "确实要删除税户 T2吗？";
    QTest::newRow("several taxpayers") << "gridTaxer" << 3 << "确实要删除税户列表中选中的 3 条记录吗？";
    QTest::newRow("a payment") << "gridTax" << 1 << "确实要删除缴税情况中 2004-02-03，120.5 这条记录吗？";
    QTest::newRow("two payments") << "gridTax" << 2 << "确实要删除缴税情况中选中的 2 条记录吗？";
}

// Ctrl+Delete asks about what it will delete by name: the taxpayer's code
// and name, a detail row's grid, date and amount, or how many of which grid.
void TestKeyboard::deleteQuestionNamesRows()
{
    QFETCH(QString, grid);
    QFETCH(int, rows);
    QFETCH(QString, question);
    Window w(fillDetails);
    activate(w);
    QVERIFY(w.moveTo(rows < 0 ? "T2" : "T1"));
    Window::settle();
    auto* g = w.main->findChild<DbGrid*>(grid);
    g->setFocus();
    if (rows > 1)
        g->selectAll();
    Msg::clearShown();
    Msg::queueAnswer(QMessageBox::Cancel);
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(Msg::shownTexts(), QStringList{question});
    QCOMPARE(count("SELECT COUNT(*) FROM taxer") + count("SELECT COUNT(*) FROM tax"), 5); // nothing gone
}

// Enter on a focused push button of the main window presses it, as Space does.
void TestKeyboard::enterPressesButton()
{
    Window w(fill);
    activate(w);
    w.search().edtTCode->setText(QStringLiteral("T3"));
    w.search().btnSearch->setFocus();
    QTest::keyClick(w.search().btnSearch, Qt::Key_Return);
    QTRY_COMPARE(w.codes(), QStringList{"T3"});
    w.search().btnClearSearch->setFocus();
    QTest::keyClick(w.search().btnClearSearch, Qt::Key_Enter);
    QTRY_COMPARE(w.codes().size(), 3);
}


// F1 opens the user guide page beside the program in the desktop's browser;
// a missing page is said so.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

void TestKeyboard::f1OpensUserGuide()
{
    Window w(fill);
    activate(w);
    const QString page = TfrmMain::helpFile();
    const bool made = !QFile::exists(page);
    if (made) {
        QVERIFY(QDir().mkpath(QFileInfo(page).absolutePath()));
        QFile f(page);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
    }
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    w.grid().setFocus();
    QTest::keyClick(&w.grid(), Qt::Key_F1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(page)});
    if (made) {
        QFile::remove(page);
        Msg::clearShown();
        w.main->actHelp->trigger();
        QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("找不到帮助文件 %1。").arg(page)});
    }
}


// The status bar says how many taxpayers the list holds, after every change
// of the list, beside the offer to take a delete back.
void TestKeyboard::countOfList()
{
    Window w(fill);
    activate(w);
    QLabel* label = w.main->lblCount;
    QCOMPARE(label->text(), QStringLiteral("共 3 户"));
    w.search([](SearchPanel& s) { s.edtTCode->setText(QStringLiteral("T2")); });
    QCOMPARE(label->text(), QStringLiteral("共 1 户"));
    w.search([](SearchPanel& s) { s.edtTCode->setText(QStringLiteral("nobody")); });
    QCOMPARE(label->text(), QStringLiteral("共 0 户"));
    QTest::mouseClick(w.search().btnClearSearch, Qt::LeftButton);
    QCOMPARE(label->text(), QStringLiteral("共 3 户"));
    // a row being added counts once it is saved
    w.grid().setFocus();
    QTest::keyClick(&w.grid(), Qt::Key_Insert);
    QCOMPARE(label->text(), QStringLiteral("共 3 户"));
    typeKeys(QStringLiteral("N1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(label->text(), QStringLiteral("共 4 户"));
    // delete: the count beside the offer to take it back, neither hiding the other
    QVERIFY(w.moveTo("T1"));
    Window::settle();
    QTest::keyClick(&w.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(label->text(), QStringLiteral("共 3 户"));
    QVERIFY(w.main->undoBar->canUndo());
    QVERIFY(w.main->undoBar->isVisible() && label->isVisible());
    QVERIFY(!w.main->undoBar->geometry().intersects(label->geometry()));
    w.main->undoBar->btnUndo->click();
    QTRY_COMPARE(label->text(), QStringLiteral("共 4 户"));
    // an import or an export reads the list again (what they run once done)
    QVERIFY(execSql("t", "DELETE FROM taxer WHERE tCode IN ('T2', 'T3')"));
    TaxerPanel::activeQuery(*w.main->taxers->qryTaxer);
    QCOMPARE(label->text(), QStringLiteral("共 2 户"));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
