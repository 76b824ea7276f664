// Working the main window from the keyboard: the keys of the actions, the
// menu bar on F10, Ctrl+Tab / F6 between the search panel and the grids,
// the cursor in a new row after an add, the pick lists and date buttons of
// narrow columns, and the layout kept per account.
#include "widgets/griddelegates.h"
#include "widgets/layoutmemory.h"
#include "tests/registry/registryfixture.h"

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

namespace {

void fill()
{
    for (const char* c : {"T1", "T2", "T3"})
        regtest::addTaxer("U1", QString::fromLatin1(c));
    QVERIFY(execSql("t", "INSERT INTO yingye(tCode, tStartDate) VALUES('T1', '2003-01-01')"));
}

// The window active with the focus in it, as a user at the keyboard has it.
void activate(Window& w)
{
    QApplication::setActiveWindow(w.main.get());
    QVERIFY(QTest::qWaitForWindowActive(w.main.get()));
}

// Types text as keys into whatever has the focus (the grid opens its cell
// editor on the first key and the rest go to the editor).
void typeKeys(const QString& text)
{
    for (QChar ch : text)
        QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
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
    QCOMPARE(w.main->actAbout->shortcut(), QKeySequence(QStringLiteral("F1")));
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
    QTest::keyClick(&w.grid(), Qt::Key_F1);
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

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
