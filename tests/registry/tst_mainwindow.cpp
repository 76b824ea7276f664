// The main window as a user meets it: layout, menus and actions, the grids
// and their columns, the about box, a user without taxpayers.
#include "tests/registry/registryfixture.h"
#include "tests/support/dialogdriver.h"
#include "registry/aboutbox.h"
#include "registry/changehistory.h"
#include "registry/editbuttons.h"
#include "dictionaries/area.h"
#include "dictionaries/datadic.h"
#include "reports/preview.h"
#include "transfer/exportpanel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

using regtest::Window;

// Each private slot is a Qt Test case, run in declaration order; cleanup runs after every one of
// them, so settings a test changes on Dataset, the dialog driver or the preview hook reach no
// later test.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Puts the shared state back for the next test: the dialog driver stopped, fetches no
        // longer held, fetch parts back to 256 and 16384, and the preview hook emptied.
        driver::stopAll();
        Dataset::holdFetches(false);
        // fiftyTaxers lowers the parts to 5 and 7, so a test that used it would otherwise leave
        // every later list read in small pieces.
        Dataset::setFetchParts(256, 16384);
        reports::setPreviewHook({});
    }
    void menusAndActions();
    void layoutAndColumns();
    void areaNameOfOwnAreasOnly();
    void userWithoutTaxpayers();
    void pickListsAndSearchBoxesFromSettings();
    void modelsPassTheTester();
    void aboutBox();
    void dictionaryActionRefills_data();
    void dictionaryActionRefills();
    void areaActionRereadsAreas();
    void historyWhereNoLogIsKept();
    void listFirstRowsThenTheRest();
    void wholeListActionsWait_data();
    void wholeListActionsWait();
};

namespace {
// Fifty taxpayers of the user, read five at once and then seven at a time,
// the worker held after the first five until a test lets it go.
void fiftyTaxers()
{
    // Codes are zero-padded to three digits (i = 7 gives T007), so text order matches number
    // order: T001 comes first and T050 last.
    for (int i = 1; i <= 50; ++i)
        regtest::addTaxer("U1", QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0')));
    // With parts 5 and 7, the first read brings 5 rows and the remaining 45 follow as six pieces
    // of 7 and one of 3.
    Dataset::setFetchParts(5, 7);
    // While fetches are held, the list stays at its first 5 rows until a test calls
    // holdFetches(false) or an action needs the whole list.
    Dataset::holdFetches(true);
}
} // namespace

// The grid shows its first rows when the window opens and grows while the
// rest is read; the count says it is not all there yet, then the whole.
void TestMainWindow::listFirstRowsThenTheRest()
{
    Window w(fiftyTaxers);
    // Only the first part of 5 rows is in the grid's model at this point, because the worker is
    // held.
    QCOMPARE(w.grid().model()->rowCount(), 5);
    QVERIFY(w.taxer().isFetching());
    QCOMPARE(w.main->lblCount->text(), QStringLiteral("正在读取… 已读 5 户"));
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T001"));
    // Letting the worker go is the only step that lets the other 45 rows arrive in this test;
    // QTRY_VERIFY runs the event loop until fetching ends or its timeout passes.
    Dataset::holdFetches(false);
    QTRY_VERIFY(!w.taxer().isFetching());
    QCOMPARE(w.grid().model()->rowCount(), 50);
    QCOMPARE(w.codes().last(), QStringLiteral("T050"));
    QCOMPARE(w.main->lblCount->text(), QStringLiteral("共 50 户"));
    // The cursor is still on T001 after 45 rows were added behind it.
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T001")); // the cursor stayed
}

// Each action that needs the whole list reads the rest first (behind the
// busy note) and then works on all fifty rows; the count says what it has.
void TestMainWindow::wholeListActionsWait_data()
{
    // Each row names one action started while only 5 of the 50 rows are read; the branches below
    // map each name to that action.
    QTest::addColumn<QString>("action");
    QTest::newRow("sort by a header") << "sort";
    QTest::newRow("全选") << "select all";
    QTest::newRow("quick locate") << "locate";
    QTest::newRow("print the list") << "print";
    QTest::newRow("add to the export list") << "export";
    QTest::newRow("the count") << "count";
}

void TestMainWindow::wholeListActionsWait()
{
    QFETCH(QString, action);
    Window w(fiftyTaxers);
    // The list must still be partial when the action starts; otherwise the test would not show
    // that the action read the rest.
    QVERIFY(w.taxer().isFetching());
    if (action == QLatin1String("sort")) {
        // A descending sort on tCode puts T050 first and T001 last, which only holds if all fifty
        // rows were sorted and not just the first five.
        w.grid().datasetModel()->sort(w.grid().datasetModel()->modelColumnOf("tCode"), Qt::DescendingOrder);
        QCOMPARE(w.codes().first(), QStringLiteral("T050"));
        QCOMPARE(w.codes().last(), QStringLiteral("T001"));
    } else if (action == QLatin1String("select all")) {
        w.grid().setFocus();
        // Selecting all must mark 50 rows, so the rows not yet read are fetched before the
        // selection is made.
        w.grid().selectAll();
        QCOMPARE(w.grid().selectedRows().size(), 50);
    } else if (action == QLatin1String("locate")) {
        // T049 is past the first five rows, and the lower-case t shows that the match ignores
        // letter case.
        w.search().edtQuicktCode->setText(QStringLiteral("t049"));
        w.waitForLocate();
        QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T049"));
    } else if (action == QLatin1String("print")) {
        int printed = -1;
        // The hook stands in for the preview and records the row count at the moment the report
        // would be shown, so 50 proves the list was complete before printing.
        reports::setPreviewHook([&](const report::Report&) { printed = w.taxer().recordCount(); });
        w.main->actPrintTaxer->trigger();
        QCOMPARE(printed, 50);
    } else if (action == QLatin1String("export")) {
        // N20 puts only the current row T001 on the export list; the checks after the branches
        // show that the whole list was still read first.
        w.main->N20->trigger();
        QCOMPARE(w.main->panelExport->codes(), QStringList{QStringLiteral("T001")});
    } else {
        // Nothing asked for the whole list: the count says it is a part.
        QCOMPARE(w.main->lblCount->text(), QStringLiteral("正在读取… 已读 5 户"));
        // In this branch nothing forces the rest of the list, so the test releases the worker
        // itself and waits for it to finish.
        Dataset::holdFetches(false);
        QTRY_VERIFY(!w.taxer().isFetching());
    }
    // These checks run after every branch: fetching has ended, all 50 rows are present, and the
    // count label shows the total.
    QVERIFY(!w.taxer().isFetching());
    QCOMPARE(w.taxer().recordCount(), 50);
    QCOMPARE(w.main->lblCount->text(), QStringLiteral("共 50 户"));
}

void TestMainWindow::menusAndActions()
{
    Window w;
    QCOMPARE(w.main->windowTitle(), QStringLiteral("Corvane"));
    QStringList menus;
    // Each menu-bar entry becomes "title:item,item", with "-" for a separator, so one comparison
    // covers the menus' order, texts and separators.
    for (QAction* a : w.main->menuBar()->actions()) {
        QStringList items;
        for (QAction* i : a->menu()->actions())
            items << (i->isSeparator() ? QStringLiteral("-") : i->text());
        menus << a->text() + QLatin1Char(':') + items.join(QLatin1Char(','));
    }
    QCOMPARE(menus, QStringList({QStringLiteral("文件:导入数据,导出数据,-,退出"),
                                 QStringLiteral("登记:登记片区,-,登记税户类型,登记税务状态,登记行业种类"),
                                 QStringLiteral("统计:打印纳税人列表,打印纳税人细目,-,统计报表,税收统计图,-,修改记录…"),
                                 QStringLiteral("帮助:关于,帮助")}));
    QStringList categories;
    // The fourteen actions returned by act() must all be enabled in a window with no taxpayers,
    // and their "category" properties must come in this order.
    for (QAction* a : w.main->act()) {
        QVERIFY(a->isEnabled());
        categories << a->property("category").toString();
    }
    QCOMPARE(categories, QStringList({"文件", "文件", "文件", "登记", "登记", "登记", "登记", "统计打印", "统计打印",
                                      "统计打印", "统计打印", "统计打印", "帮助", "帮助"}));
    // The grid's popup menu has its own first item; the other two are the same action objects as
    // actPrintDetail and actHistory, compared by pointer.
    const QList<QAction*> popup = w.main->PopupMenu1->actions();
    QCOMPARE(popup.size(), 3);
    QCOMPARE(popup.at(0)->text(), QStringLiteral("添加到打印列表"));
    QCOMPARE(popup.at(1), w.main->actPrintDetail);
    QCOMPARE(popup.at(2), w.main->actHistory);
}

void TestMainWindow::layoutAndColumns()
{
    // One taxpayer is added so the grid has a row to lay out.
    Window w([] { regtest::addTaxer("U1", "T1", "甲"); });
    QStringList captions;
    const QAbstractItemModel* m = w.grid().model();
    for (int c = 0; c < m->columnCount(); ++c)
        captions << m->headerData(c, Qt::Horizontal).toString();
    // seventeen columns, mCode and tSex hidden
    QCOMPARE(captions, QStringList({"选", "税户代码", "注册名称", "所属行业", "税户类型", "税户状态", "状态更改日期",
                                    "注册日期", "注册地址", "业主", "身份证号", "联系电话", "开业日期", "片区名称",
                                    "片区代码"}));
    // The two fields missing from the captions above still exist in the dataset; they are hidden
    // from the model only.
    QCOMPARE(w.taxer().fieldIndex("mCode") >= 0 && w.taxer().fieldIndex("tSex") >= 0, true);
    // Column 0 is the 选 mark column, 20 wide; column 8 is 注册地址, 150 wide.
    QCOMPARE(w.grid().columnWidth(0), 20);
    QCOMPARE(w.grid().columnWidth(8), 150);

    QStringList bars;
    // Each named panel holds a status bar, and the first label in that bar carries the panel's
    // caption.
    for (const char* part : {"RzSizePanel2", "RzSizePanel5", "RzSizePanel4"})
        bars << w.main->findChild<QWidget*>(part)->findChild<QStatusBar*>()->findChild<QLabel*>()->text();
    QCOMPARE(bars, QStringList({"营业状况", "核定情况", "缴税情况"}));

    QStringList hints;
    for (const char* name : {"btnTaxerAdd", "btnTaxerCancel", "btnYingyeDel", "btnAuditSave", "btnTaxAdd"}) {
        auto* b = w.main->findChild<QToolButton*>(QString::fromLatin1(name));
        QVERIFY2(b, name);
        // Each tool button's accessible name must equal its tool tip; the hint then joins the tool
        // tip with the button's "tag" property.
        QCOMPARE(b->accessibleName(), b->toolTip());
        hints << b->toolTip() + QString::number(b->property("tag").toInt());
    }
    QCOMPARE(hints, QStringList({"添加纳税人资料1", "放弃修改纳税人资料4", "删除营业情况6", "保存核定情况11",
                                 "添加纳税记录13"}));

    // Search panel tab order.
    QStringList order;
    QWidget* wgt = w.search().edtTCode;
    // The walk starts at edtTCode and follows the focus chain, collecting 13 widgets; the for-step
    // moves one past each widget it has collected.
    for (int i = 0; i < 13; ++i, wgt = wgt->nextInFocusChain()) {
        // Widgets that take no focus, are hidden or have no object name are skipped, so only the
        // panel's own named controls are counted.
        while (wgt->focusPolicy() == Qt::NoFocus || !wgt->isVisible() || wgt->objectName().isEmpty())
            wgt = wgt->nextInFocusChain();
        order << wgt->objectName();
    }
    QCOMPARE(order, QStringList({"edtTCode", "edtRegName", "cbbTrade", "cbbTaxType", "cbbTaxStatus", "edtContacter",
                                 "edtRegAddr", "btnSearch", "btnClearSearch", "edtQuicktCode", "btnClearQuickTCode",
                                 "cbbSelected", "btnClearSelected"}));
    // The marks box starts with no item chosen at all, not with its first item.
    QCOMPARE(w.search().cbbSelected->currentIndex(), -1);

    // A screenshot is saved only when CORVANE_SHOTS is set, and that variable's value is used as
    // the directory.
    if (qEnvironmentVariableIsSet("CORVANE_SHOTS"))
        w.main->grab().save(qEnvironmentVariable("CORVANE_SHOTS") + "/main.png");
}

void TestMainWindow::areaNameOfOwnAreasOnly()
{
    Window w([] {
        // Area A1 belongs to U1 and has a name longer than ten characters; B1 belongs to U2.
        QVERIFY(execSql("t", "INSERT INTO area(aCode, aName, mCode) VALUES('A1', '东城区一二三四五六七八九十', 'U1'), "
                             "('B1', '西城', 'U2')"));
        // T1 refers to "a1" in lower case, T2 to the other user's area, and T3 to no area at all.
        regtest::addTaxer("U1", "T1", "", "a1");
        regtest::addTaxer("U1", "T2", "", "B1");
        regtest::addTaxer("U1", "T3");
    });
    const int col = w.taxer().fieldIndex("aName");
    // The lower-case "a1" still finds A1, and the name shown is cut to its first ten characters.
    QCOMPARE(w.taxer().valueAt(0, col).toString(), QStringLiteral("东城区一二三四五六七")); // 20 bytes
    // B1 belongs to U2, so its name is not joined to U1's taxpayer and the cell stays empty.
    QCOMPARE(w.taxer().valueAt(1, col).toString(), QString());
    QCOMPARE(w.taxer().valueAt(2, col).toString(), QString());
}

void TestMainWindow::userWithoutTaxpayers()
{
    // Only a taxpayer of U2 exists, so U1's list opens with no rows.
    Window w([] { regtest::addTaxer("U2", "X1"); });
    QVERIFY(w.taxer().isActive());
    QCOMPARE(w.taxer().recordCount(), 0);
    // The three detail datasets must also be open with zero rows, not closed.
    for (Dataset* d : {w.details().qryYingye, w.details().qryAudit, w.details().qryTax}) {
        QVERIFY(d->isActive());
        QCOMPARE(d->recordCount(), 0);
    }
    // delete stays enabled on an empty browsed list; save and abandon do not
    QVERIFY(w.main->findChild<QToolButton*>("btnTaxerDel")->isEnabled());
    QVERIFY(!w.main->findChild<QToolButton*>("btnTaxerSave")->isEnabled());
}

void TestMainWindow::pickListsAndSearchBoxesFromSettings()
{
    Window w;
    QStringList types;
    // The expected pick list is read from the DataDic section of the same settings file, under the
    // key 税户类型.
    readIniList(types, IniFileName, "DataDic", false, "税户类型");
    QVERIFY(!types.isEmpty());
    QCOMPARE(w.grid().pickList("taxType"), types);
    // The search box has one more item than the pick list: its first item is empty and stands for
    // no condition.
    QCOMPARE(w.search().cbbTaxType->count(), types.size() + 1);
    QCOMPARE(w.search().cbbTaxType->itemText(0), QString());
    QVERIFY(w.search().cbbTaxType->currentIndex() <= 0); // nothing chosen: no condition
}

void TestMainWindow::modelsPassTheTester()
{
    Window w([] {
        regtest::addTaxer("U1", "T1");
        QVERIFY(execSql("t", "INSERT INTO tax(tCode, tDate, tTax) VALUES('T1', '2004-01-02', 5)"));
    });
    for (DbGrid* g : {&w.grid(), w.details().gridYingye, w.details().gridAudit, w.details().gridTax}) {
        // QAbstractItemModelTester checks a model when it is created and then on every change
        // signal for as long as it exists; here each tester lasts one pass of the loop.
        QAbstractItemModelTester tester(g->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // For detail grids that have no row, index(0, 0) is invalid, so this also checks that
        // data() copes with an invalid index.
        g->model()->data(g->model()->index(0, 0));
    }
    // This tester lives until the end of the test, so it also checks the signals sent by append,
    // post and the search that follows.
    QAbstractItemModelTester tester(w.grid().model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    w.taxer().append();
    w.taxer().setValue("tCode", "T2");
    w.taxer().post();
    // A search with no conditions reads the list again; the new T2 then appears after T1, in code
    // order.
    w.search([](SearchPanel&) {});
    QCOMPARE(w.codes(), QStringList({"T1", "T2"}));
}

void TestMainWindow::aboutBox()
{
    Window w;
    QDialog* seen = nullptr;
    // The about box is modal, so trigger() does not return while it is open; the checks run from a
    // timer 50 ms into the box's event loop, and clicking OK closes the box.
    QTimer::singleShot(50, [&] {
        seen = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(seen);
        QCOMPARE(seen->windowTitle(), QStringLiteral("版本说明"));
        auto* ok = seen->findChild<QPushButton*>("btnOK");
        QCOMPARE(ok->text(), QStringLiteral("确定"));
        // The version label must contain the version string the test was built with.
        QVERIFY(seen->findChild<QLabel*>("lblVersion")->text().contains(QLatin1String(CORVANE_TEST_VERSION)));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    w.main->actAbout->trigger();
    // Checked again outside the timer, because a QVERIFY inside the lambda only returns from the
    // lambda and does not stop the test.
    QVERIFY(seen);
}

void TestMainWindow::dictionaryActionRefills_data()
{
    // Whether the dictionary editor is closed with 确定 (true) or 关闭 (false).
    QTest::addColumn<bool>("confirm");
    QTest::newRow("确定 stores and refills") << true;
    QTest::newRow("关闭 leaves all as it was") << false;
}

void TestMainWindow::dictionaryActionRefills()
{
    QFETCH(bool, confirm);
    Window w;
    // When the editor shows, the handler types a new trade, adds it, and closes the editor with
    // the chosen button.
    driver::whenShown<TfrmDataDic>(frmDataDic, [confirm](TfrmDataDic* f) {
        f->edtItem->setText(QStringLiteral("新行业"));
        QTest::mouseClick(f->btnAdd, Qt::LeftButton);
        driver::click(f, confirm ? "btnOK" : "btnClose");
    });
    w.main->actTrade->trigger();
    // The test waits until frmDataDic is null again, that is, until the editor has gone.
    QTRY_VERIFY(!frmDataDic);
    QCOMPARE(w.grid().pickList("tTrade").contains(QStringLiteral("新行业")), confirm);
    // The found index must be above 0, since item 0 is the empty no-condition item.
    QCOMPARE(w.search().cbbTrade->findText(QStringLiteral("新行业")) > 0, confirm);
    QStringList stored;
    // The settings file holds the new trade only when the editor was closed with 确定.
    readIniList(stored, IniFileName, "DataDic", false, "行业种类");
    QCOMPARE(stored.contains(QStringLiteral("新行业")), confirm);
}

void TestMainWindow::areaActionRereadsAreas()
{
    // T1 refers to area N1, which does not exist yet, so its area name starts out empty.
    Window w([] { regtest::addTaxer("U1", "T1", "", "N1"); });
    const int col = w.taxer().fieldIndex("aName");
    QCOMPARE(w.taxer().valueAt(0, col).toString(), QString());
    // the area is added while the editor is open; closing by 关闭 still re-reads
    driver::whenShown<TfrmArea>(frmArea, [](TfrmArea* f) {
        // The area is written while the editor is open, in lower case "n1", and it still matches
        // T1's N1.
        QVERIFY(execSql("t", "INSERT INTO area(aCode, aName, mCode) VALUES('n1', '新区', 'U1')"));
        driver::click(f, "btnClose");
    });
    w.main->actArea->trigger();
    QTRY_VERIFY(!frmArea);
    // Once the editor has closed, the areas are read again, so T1 now shows the new name.
    QCOMPARE(w.taxer().valueAt(0, col).toString(), QStringLiteral("新区"));
    // Only U1's single area is in qryArea.
    QCOMPARE(w.main->taxers->qryArea->recordCount(), 1);
}

// The file keeps no change log, nor does a server whose officers share one
// role: 修改记录 says so instead of opening an empty window.
void TestMainWindow::historyWhereNoLogIsKept()
{
    // Officer roles are off only while the window is built and on again before the action runs, so
    // the answer follows what the window found when it was built.
    TestInstall::setOfficerRoles(false);
    Window w([] { regtest::addTaxer("U1", "T1", "甲"); });
    TestInstall::setOfficerRoles(true);
    QVERIFY(w.moveTo("T1"));
    // Recorded message texts are cleared so that only the box raised by this action is counted.
    Msg::clearShown();
    bool opened = false;
    // If the history window ever shows, the handler records that and closes it at once.
    driver::whenShown<TfrmChangeHistory>(frmChangeHistory, [&opened](TfrmChangeHistory* f) {
        opened = true;
        f->reject();
    });
    w.main->actHistory->trigger();
    // The watcher is stopped before the checks, so nothing is left armed for the next test.
    driver::stopAll();
    QVERIFY(!opened);
    // There must be exactly one box, and its text depends on whether the data lives on a database
    // server or in a local file.
    QCOMPARE(Msg::shownTexts(),
             QStringList{TestInstall::onServer()
                             ? QStringLiteral("这个数据库服务器还不记录修改：管理员用 corvane-mkdb --upgrade "
                                              "改为每个用户单独登录后，服务器才记录修改")
                             : QStringLiteral("修改记录只保存在数据库服务器上，本机数据库不记录修改")});
}

// QTEST_MAIN builds the test's main(); the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
