// Editing taxpayers and their detail rows in the main window: the save
// check, the button enabling, the detail refresh, the assessment tax and the
// date buttons (deletes are in tst_deletes).
#include "widgets/selectdate.h"
#include "tests/registry/editingfixture.h"
#include "tests/support/dialogdriver.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLineEdit>

using regtest::count;
using regtest::Window;

using namespace edittest;

// Tests for editing taxpayer rows and their detail rows in the main window. Each test builds a
// Window from a fill function, then drives it as the officer would: grid keys and clicks, panel
// buttons, and direct calls on the taxer and detail datasets. It then checks three things: the
// messages collected by Msg::shownTexts, the dataset state, and what reached the database through
// count and getSqlValue. Data-driven tests pair a _data function with the test of the same name
// through QFETCH. Tests that count statements skip on the server, because they read the file
// engine's trace.
class TestEditing : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function and every data row, stopping through driver::stopAll the
    // dialog drivers that tests such as dateButton register.
    void cleanup() { driver::stopAll(); }
    void saveCheck_data();
    void saveCheck();
    void unchangedCodeNeedsNoUniquenessQuery();
    void newTaxpayerDefaultsAndUnchangedRowDropped();
    void cellsTabbedThroughStayNull();
    void codeChangeCarriesDetailRows();
    void buttonEnabling();
    void typedRowSavedBeforeSearch();
    void refusedRowKeptOnSearchAndClose();
    void refusedRowKeptWhenLeftInTheGrid_data();
    void refusedRowKeptWhenLeftInTheGrid();
    void detailRefreshOnceAfterHeldKey();
    void newDetailRows();
    void assessmentTax_data();
    void assessmentTax();
    void dateButton_data();
    void dateButton();
    void columnKinds();
    void codeChangeRefreshesDetails();
    void openEditorTextSavedOnClose();
    void typedDetailRowGoesWithItsTaxpayer();
    void refusedDetailRowKeepsItsTaxpayer();
    void plainClickSelectsOneRow();
};

void TestEditing::saveCheck_data()
{
    QTest::addColumn<QString>("row");  // existing row to edit, or empty for a new one
    // Held as a QVariant so that a null value leaves tCode unset, which is how the first row tests
    // a new row with no code at all.
    QTest::addColumn<QVariant>("code");
    // An empty message means the save must succeed with no message shown.
    QTest::addColumn<QString>("message");
    QTest::newRow("new without code") << "" << QVariant() << "请输入税记代码！";
    // Blanks and a tab alone count as no code: the same message as an unset code.
    QTest::newRow("spaces only") << "" << QVariant(" \t ") << "请输入税记代码！";
    // The expected refusal shows that the uniqueness check spans other users' rows and ignores
    // letter case, and that the message quotes the code as typed.
    QTest::newRow("another user's code, other case") << "" << QVariant("other")
                                                      << "已经存在税户代码为other的数据，请更改税户代码!";
    QTest::newRow("changed to a code in use") << "T2" << QVariant("T3")
                                              << "已经存在税户代码为T3的数据，请更改税户代码!";
    QTest::newRow("changed to a code in use, other case") << "T2" << QVariant("t3")
                                                          << "已经存在税户代码为t3的数据，请更改税户代码!";
    // A row changing only the case of its own code does not clash with itself.
    QTest::newRow("case change of its own code") << "ab01" << QVariant("AB01") << "";
    QTest::newRow("new code with a quote") << "" << QVariant("O'1") << "";
    // The stored code keeps its leading blank, so the check for blanks does not trim what it
    // writes.
    QTest::newRow("leading blank kept") << "" << QVariant(" T9") << "";
}

void TestEditing::saveCheck()
{
    QFETCH(QString, row);
    QFETCH(QVariant, code);
    QFETCH(QString, message);
    Window w(fill);
    Dataset& t = w.taxer();
    if (row.isEmpty()) {
        QTest::mouseClick(button(w, "btnTaxerAdd"), Qt::LeftButton);
    } else {
        QVERIFY(w.moveTo(row));
        t.edit();
    }
    // Skipped for a null code, so a new row keeps tCode null.
    if (!code.isNull())
        t.setValue("tCode", code);
    // The name marks this test's row, so both outcomes can find it by '名称' whatever its code.
    t.setValue("tName", "名称");
    QTest::mouseClick(button(w, "btnTaxerSave"), Qt::LeftButton);
    if (message.isEmpty()) {
        QCOMPARE(Msg::shownTexts(), QStringList());
        QCOMPARE(t.state(), DatasetState::Browse);
        QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tCode = ? AND tName = '名称'", {code}), 1);
        // Compares the stored code exactly, so case, quote and leading blank must all survive the
        // save.
        QCOMPARE(getSqlValue("t", "SELECT tCode FROM taxer WHERE tName = '名称'"), code.toString());
    } else {
        QCOMPARE(Msg::shownTexts(), QStringList{message});
        // A refused save keeps the dataset editing with the typed name, and nothing carrying that
        // name reached the table.
        QVERIFY(t.isEditing()); // input kept
        QCOMPARE(t.asString("tName"), QStringLiteral("名称"));
        QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tName = '名称'"), 0);
    }
}

// Saving a row whose tCode is unchanged must run no COUNT(*) statement. The uniqueness query is
// expected only when the code changes.
void TestEditing::unchangedCodeNeedsNoUniquenessQuery()
{
    if (TestInstall::onServer())
        QSKIP("counts statements through the file engine's trace");
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    regtest::StatementLog log;
    // The log brackets only the edit and post, so statements from opening the window do not count.
    log.start();
    w.taxer().edit();
    w.taxer().setValue("tName", "新名");
    w.taxer().post();
    log.stop();
    QCOMPARE(log.matching("COUNT(*)"), 0);
    QCOMPARE(getSqlValue("t", "SELECT tName FROM taxer WHERE tCode = 'T2'"), QStringLiteral("新名"));
}

// Insert starts a new row with defaults: the logged-in user's mCode U1, tSelected 0 and a null
// name. When focus leaves the grid with nothing typed, the row is dropped silently.
void TestEditing::newTaxpayerDefaultsAndUnchangedRowDropped()
{
    Window w(fill);
    w.grid().setFocus();
    QTest::keyClick(&w.grid(), Qt::Key_Insert);
    QCOMPARE(w.taxer().state(), DatasetState::Insert);
    QCOMPARE(w.taxer().asString("mCode"), QStringLiteral("U1"));
    QCOMPARE(w.taxer().value("tSelected").toInt(), 0);
    QVERIFY(w.taxer().isNull("tName"));
    // focus leaves the grid for another control: the untouched row goes
    w.search().edtTCode->setFocus();
    QCOMPARE(w.taxer().state(), DatasetState::Browse);
    // Back to the four rows fill gives user U1, with the inserted row gone.
    QCOMPARE(w.taxer().recordCount(), 4);
    QCOMPARE(Msg::shownTexts(), QStringList());
}

// Cells tabbed through without typing must store NULL, not empty text, including the tTrade
// column, which the pick list turns into a combo editor.
void TestEditing::cellsTabbedThroughStayNull()
{
    Window w(fill);
    w.main->taxers->gridTaxer->setPickList("tTrade", {"零售", "餐饮"});
    DbGrid& g = w.grid();
    g.setFocus();
    QTest::keyClick(&g, Qt::Key_Insert);
    const QModelIndex cell = g.model()->index(w.taxer().recNo(), g.datasetModel()->modelColumnOf("tCode"));
    g.setCurrentIndex(cell);
    g.edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(g.indexWidget(cell));
    QVERIFY(editor);
    // Only the code is typed, so the save check passes.
    editor->setText("N1");
    // Tab through the name, the three pick cells and a date cell untouched.
    for (int i = 0; i < 6; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // Pins the column order the six Tabs rely on; if the grid's columns move, the loop count must
    // change with them.
    QCOMPARE(g.currentIndex().column(), g.datasetModel()->modelColumnOf("tRegistDate"));
    QTest::mouseClick(button(w, "btnTaxerSave"), Qt::LeftButton);
    QCOMPARE(w.taxer().state(), DatasetState::Browse);
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tCode = 'N1' AND tName IS NULL AND tTrade IS NULL"
                   " AND taxType IS NULL AND taxStatus IS NULL AND taxStatusChangeDate IS NULL"),
             1);
}

// Leaving a row whose code changed saves it and moves its three detail rows to the new code.
void TestEditing::codeChangeCarriesDetailRows()
{
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    w.taxer().edit();
    w.taxer().setValue("tCode", "T2-new");
    QVERIFY(w.moveTo("T3")); // leaving the row saves it
    QCOMPARE(details("T2"), 0);
    QCOMPARE(details("T2-new"), 3);

    // a refused row write rolls the carried detail rows back too
    QVERIFY(refusingTrigger("refuse", "BEFORE UPDATE OF tCode", "taxer", "NEW.tCode = 'BAD'", "拒绝"));
    QVERIFY(w.moveTo("T3"));
    w.taxer().edit();
    w.taxer().setValue("tCode", "BAD");
    QTest::mouseClick(button(w, "btnTaxerSave"), Qt::LeftButton);
    // One message, carrying the engine's refusal text.
    QCOMPARE(Msg::shownTexts().size(), 1);
    QVERIFY(Msg::shownTexts().first().contains(QStringLiteral("拒绝")));
    QVERIFY(w.taxer().isEditing());
    // The refused write leaves T3's detail rows on T3: the detail moves and the row write succeed
    // or fail together.
    QCOMPARE(details("T3"), 3);
    QCOMPARE(details("BAD"), 0);
}

// enabled returns one character per button of the named panel, 1 for enabled; browsing and editing
// give opposite pairs.
void TestEditing::buttonEnabling()
{
    Window w(fill);
    QCOMPARE(enabled(w, "Taxer"), QStringLiteral("1100"));
    w.taxer().edit();
    QCOMPARE(enabled(w, "Taxer"), QStringLiteral("0011"));
    QTest::mouseClick(button(w, "btnTaxerCancel"), Qt::LeftButton);
    QCOMPARE(enabled(w, "Taxer"), QStringLiteral("1100"));
    // Adding a tax row switches only the Tax panel; the Audit panel stays as in browsing.
    QTest::mouseClick(button(w, "btnTaxAdd"), Qt::LeftButton);
    QCOMPARE(enabled(w, "Tax"), QStringLiteral("0011"));
    QCOMPARE(enabled(w, "Audit"), QStringLiteral("1100"));
    w.taxer().close();
    // With the taxer dataset closed, all four taxer buttons are off.
    QCOMPARE(enabled(w, "Taxer"), QStringLiteral("0000"));
}

// A search started while a row is in Edit posts the row first. The empty lambda leaves the search
// fields as they are.
void TestEditing::typedRowSavedBeforeSearch()
{
    Window w(fill);
    QVERIFY(w.moveTo("T3"));
    w.taxer().edit();
    w.taxer().setValue("tName", "已输入");
    w.search([](SearchPanel&) {});
    QCOMPARE(getSqlValue("t", "SELECT tName FROM taxer WHERE tCode = 'T3'"), QStringLiteral("已输入"));
    QCOMPARE(w.taxer().state(), DatasetState::Browse);
}

// A new row without a code is refused on search and on close alike, and each refusal keeps the
// typed input.
void TestEditing::refusedRowKeptOnSearchAndClose()
{
    Window w(fill);
    QTest::mouseClick(button(w, "btnTaxerAdd"), Qt::LeftButton);
    w.taxer().setValue("tName", "没有代码");
    w.search([](SearchPanel& s) { s.edtTCode->setText("T"); });
    QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("请输入税记代码！")});
    QCOMPARE(w.taxer().state(), DatasetState::Insert);
    QCOMPARE(w.taxer().asString("tName"), QStringLiteral("没有代码"));
    // Five rows: the four from fill plus the inserted one, so the filter "T" was not applied.
    QCOMPARE(w.codes().size(), 5); // the search did not run

    QVERIFY(!w.main->close()); // refused: the window stays with the input
    QVERIFY(w.main->isVisible());
    w.taxer().setValue("tCode", "T9");
    QVERIFY(w.main->close());
    // Once the code is given, close saves the row before the window goes.
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tCode = 'T9' AND tName = '没有代码'"), 1);
}

// Two routes to a refusal that must look the same to the grid: the save check refuses a blank code
// before the database is reached; the trigger refuses the name '不收'.
void TestEditing::refusedRowKeptWhenLeftInTheGrid_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // what the one message shown says
    QTest::newRow("refused by the save check") << " " << "请输入税记代码！";
    QTest::newRow("refused by the database") << "T3" << "拒绝";
}

void TestEditing::refusedRowKeptWhenLeftInTheGrid()
{
    QFETCH(QString, code);
    QFETCH(QString, message);
    Window w(fill);
    // Refuses any taxer update that sets the name '不收'.
    QVERIFY(refusingTrigger("refuse", "BEFORE UPDATE", "taxer", "NEW.tName = '不收'", "拒绝"));
    QVERIFY(w.moveTo("T3"));
    w.grid().setFocus();
    w.taxer().edit();
    w.taxer().setValue("tCode", code);
    w.taxer().setValue("tName", "不收");
    QTest::keyClick(&w.grid(), Qt::Key_Down); // the cursor leaves the row through the grid
    QCOMPARE(Msg::shownTexts().size(), 1);
    QVERIFY2(Msg::shownTexts().first().contains(message), qPrintable(Msg::shownTexts().first()));
    QCOMPARE(w.taxer().state(), DatasetState::Edit);
    QCOMPARE(w.taxer().asString("tCode"), code);
    QCOMPARE(w.taxer().asString("tName"), QStringLiteral("不收"));
    // Index 2 is T3 among ab01, T2, T3, T4; both the dataset and the grid cursor must stay there.
    QCOMPARE(w.taxer().recNo(), 2);
    QCOMPARE(w.grid().currentIndex().row(), 2); // the grid stays on the row too
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tName = '不收'"), 0);
}

// Three Down presses from ab01 reach T4 while no detail query runs. Only after the events settle
// are the three detail tables read, once each, not once per step.
void TestEditing::detailRefreshOnceAfterHeldKey()
{
    if (TestInstall::onServer())
        QSKIP("counts statements through the file engine's trace");
    Window w(fill);
    w.grid().setFocus();
    regtest::StatementLog log;
    log.start();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&w.grid(), Qt::Key_Down);
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T4"));
    QCOMPARE(log.matching("FROM tax WHERE"), 0); // nothing yet while the key is held
    Window::settle();
    QCOMPARE(log.matching("FROM yingye WHERE"), 1);
    QCOMPARE(log.matching("FROM audit WHERE"), 1);
    QCOMPARE(log.matching("FROM tax WHERE"), 1);
    QCOMPARE(w.details().qryTax->asString("tCode"), QStringLiteral("T4"));
}

// An audit row and a tax row added and saved with nothing typed store 0 in aCount, aRatio, aTax
// and tTax, which these counts select.
void TestEditing::newDetailRows()
{
    Window w(fill);
    QVERIFY(w.moveTo("T3"));
    Window::settle();
    QTest::mouseClick(button(w, "btnAuditAdd"), Qt::LeftButton);
    QTest::mouseClick(button(w, "btnAuditSave"), Qt::LeftButton);
    QTest::mouseClick(button(w, "btnTaxAdd"), Qt::LeftButton);
    QTest::mouseClick(button(w, "btnTaxSave"), Qt::LeftButton);
    QCOMPARE(count("SELECT COUNT(*) FROM audit WHERE tCode = 'T3' AND aCount = 0 AND aRatio = 0 AND aTax = 0"), 2);
    QCOMPARE(count("SELECT COUNT(*) FROM tax WHERE tCode = 'T3' AND tTax = 0"), 2);
}

// aTax is derived as quota × rate / 100 when both parse as numbers, e.g. 1500 × 3.5 / 100 = 52.5,
// and 3000000000 × 2 / 100 = 60000000 past 32 bits. Decimal and exponent forms parse too. When
// either input is cleared, the tax keeps the 7 set beforehand.
void TestEditing::assessmentTax_data()
{
    QTest::addColumn<QVariant>("quota");
    QTest::addColumn<QVariant>("rate");
    QTest::addColumn<double>("tax");
    QTest::newRow("1000 at 5") << QVariant("1000") << QVariant("5") << 50.0;
    QTest::newRow("1500 at 3.5") << QVariant("1500") << QVariant("3.5") << 52.5;
    QTest::newRow("quota 0") << QVariant("0") << QVariant("3.5") << 0.0;
    QTest::newRow("quota cleared keeps the tax") << QVariant() << QVariant("5") << 7.0;
    QTest::newRow("1000.0 at 5") << QVariant("1000.0") << QVariant("5") << 50.0;
    QTest::newRow("1e3 at 5") << QVariant("1e3") << QVariant("5") << 50.0;
    QTest::newRow("past 32 bits") << QVariant("3000000000") << QVariant("2") << 60000000.0;
    QTest::newRow("rate 5.0e0") << QVariant("2000") << QVariant("5.0e0") << 100.0;
    QTest::newRow("rate cleared keeps the tax") << QVariant("1000") << QVariant() << 7.0;
}

void TestEditing::assessmentTax()
{
    QFETCH(QVariant, quota);
    QFETCH(QVariant, rate);
    QFETCH(double, tax);
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    Window::settle();
    Dataset& a = *w.details().qryAudit;
    a.edit();
    // Set first, so a cleared quota or rate shows the old tax untouched.
    a.setValue("aTax", 7);
    a.setValue("aCount", quota);
    a.setValue("aRatio", rate);
    QTest::mouseClick(button(w, "btnAuditSave"), Qt::LeftButton);
    QCOMPARE(a.state(), DatasetState::Browse);
    QCOMPARE(getSqlValue("t", "SELECT aTax FROM audit WHERE tCode = 'T2'").toDouble(), tax);
}

void TestEditing::dateButton_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("cancelled") << false;
}

void TestEditing::dateButton()
{
    QFETCH(bool, confirm);
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    bool shown = false;
    // Registered before the click: when the date picker shows, it picks 2004-03-31 and presses OK
    // or close, depending on the row.
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [confirm, &shown](TfrmSelectDate* f) {
        shown = true;
        f->MonthCalendar1->setSelectedDate(QDate(2004, 3, 31));
        driver::click(f, confirm ? "btnOK" : "btnClose");
    });
    // the ellipsis of 注册日期 in the current row
    const int col = w.grid().datasetModel()->modelColumnOf("tRegistDate");
    const QRect cell = w.grid().visualRect(w.grid().model()->index(w.taxer().recNo(), col));
    // Clicks 5 pixels inside the cell's right edge, where the ellipsis sits.
    QTest::mouseClick(w.grid().viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 5, cell.center().y()));
    // the ellipsis runs once the click is over: wait until the picker came and went
    QTRY_VERIFY(shown && !frmSelectDate);
    if (confirm) {
        // Confirming puts the row in Edit with the picked date, and the save then stores it.
        // Cancelling leaves the row browsing and the date null.
        QCOMPARE(w.taxer().state(), DatasetState::Edit);
        QCOMPARE(w.taxer().asString("tRegistDate"), QStringLiteral("2004-03-31"));
        QTest::mouseClick(button(w, "btnTaxerSave"), Qt::LeftButton);
        QCOMPARE(getSqlValue("t", "SELECT tRegistDate FROM taxer WHERE tCode = 'T2'"), QStringLiteral("2004-03-31"));
    } else {
        QCOMPARE(w.taxer().state(), DatasetState::Browse);
        QVERIFY(w.taxer().isNull("tRegistDate"));
    }
}

// Exercises the three special column kinds: a check cell toggled by Space, a pick cell with an
// editable combo, and a lookup cell showing area names while storing area codes.
void TestEditing::columnKinds()
{
    Window w([] {
        fill();
        // Two areas for U1 give the lookup its entries.
        QVERIFY(execSql("t", "INSERT INTO area(aCode, aName, mCode) VALUES('A1', '东城', 'U1'), ('A2', '西城', 'U1')"));
    });
    DbGrid& g = w.grid();
    auto cell = [&](const char* field) {
        return g.model()->index(w.taxer().recNo(), g.datasetModel()->modelColumnOf(QString::fromLatin1(field)));
    };
    QVERIFY(w.moveTo("T2"));
    g.setFocus();

    // check: Space ticks "选"; leaving the row saves the mark
    g.setCurrentIndex(cell("tSelected"));
    QTest::keyClick(&g, Qt::Key_Space);
    QCOMPARE(w.taxer().value("tSelected").toInt(), 1);
    QVERIFY(w.moveTo("T3"));
    // This count query selects tSelected itself, so 1 means the tick was stored.
    QCOMPARE(count("SELECT tSelected FROM taxer WHERE tCode = 'T2'"), 1);
    // and unticking stores 0
    QVERIFY(w.moveTo("T2"));
    g.setCurrentIndex(cell("tSelected"));
    QTest::keyClick(&g, Qt::Key_Space);
    QCOMPARE(w.taxer().value("tSelected").toInt(), 0);
    QVERIFY(w.moveTo("T3"));
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tCode = 'T2' AND tSelected = 0"), 1);

    // pick: a text that is not in the dictionary is taken as typed
    g.setCurrentIndex(cell("tTrade"));
    g.edit(cell("tTrade"));
    auto* pick = g.viewport()->findChild<QComboBox*>();
    QVERIFY(pick && pick->isEditable());
    QVERIFY(pick->count() > 0);
    pick->setEditText("自定行业");
    QTest::keyClick(pick->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE(w.taxer().asString("tTrade"), QStringLiteral("自定行业")); // the view commits after the key

    // lookup: the area chosen by its name stores its code; the name shows
    g.setCurrentIndex(cell("aName"));
    g.edit(cell("aName"));
    QComboBox* area = nullptr;
    // The lookup editor is the combo that cannot be typed in; the pick combo is editable.
    for (QComboBox* b : g.viewport()->findChildren<QComboBox*>())
        if (!b->isEditable())
            area = b;
    QVERIFY(area);
    // An empty entry for no area, then the two inserted areas.
    QCOMPARE(area->count(), 3); // no area, 东城, 西城
    area->setCurrentIndex(area->findText("西城"));
    QTest::keyClick(area, Qt::Key_Return);
    QTRY_COMPARE(w.taxer().asString("aCode"), QStringLiteral("A2"));
    QTest::mouseClick(button(w, "btnTaxerSave"), Qt::LeftButton);
    QCOMPARE(Msg::shownTexts(), QStringList());
    QCOMPARE(getSqlValue("t", "SELECT aCode || tTrade FROM taxer WHERE tCode = 'T3'"), QStringLiteral("A2自定行业"));
    QCOMPARE(w.taxer().asString("aName"), QStringLiteral("西城"));
}

// After a saved code change, the detail grids are read again under the new code, so the tax row
// deleted next belongs to 'T2-new'.
void TestEditing::codeChangeRefreshesDetails()
{
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    Window::settle();
    w.taxer().edit();
    w.taxer().setValue("tCode", "T2-new");
    QTest::mouseClick(button(w, "btnTaxerSave"), Qt::LeftButton);
    Window::settle();
    Dataset& tax = *w.details().qryTax;
    QCOMPARE(tax.recordCount(), 1);
    QCOMPARE(tax.asString("tCode"), QStringLiteral("T2-new"));
    QTest::mouseClick(button(w, "btnTaxDel"), Qt::LeftButton);
    QCOMPARE(Msg::shownTexts(), QStringList());
    QCOMPARE(count("SELECT COUNT(*) FROM tax WHERE tCode = 'T2-new'"), 0);
}

// Text that exists only in an open cell editor is committed and saved when the window closes, even
// though no focus change takes place.
void TestEditing::openEditorTextSavedOnClose()
{
    Window w(fill);
    QVERIFY(w.moveTo("T3"));
    DbGrid& g = w.grid();
    const QModelIndex cell = g.model()->index(w.taxer().recNo(), g.datasetModel()->modelColumnOf("tName"));
    g.setCurrentIndex(cell);
    g.edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(g.indexWidget(cell));
    QVERIFY(editor);
    editor->setText("只在编辑框里");
    QVERIFY(w.main->close()); // the window closes as by its title bar: no focus moves
    QCOMPARE(getSqlValue("t", "SELECT tName FROM taxer WHERE tCode = 'T3'"), QStringLiteral("只在编辑框里"));
}

// A tax row typed but never saved is discarded with its taxpayer, leaving no tax row under T4.
void TestEditing::typedDetailRowGoesWithItsTaxpayer()
{
    Window w(fill);
    QVERIFY(w.moveTo("T4"));
    Window::settle();
    QTest::mouseClick(button(w, "btnTaxAdd"), Qt::LeftButton);
    w.details().qryTax->setValue("tTax", 12.5); // typed, not saved
    QTest::mouseClick(button(w, "btnTaxerDel"), Qt::LeftButton);
    Window::settle();
    QCOMPARE(count("SELECT COUNT(*) FROM tax WHERE tCode = 'T4'"), 0); // no row left behind
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tCode = 'T4'"), 0);
}

// A tax row whose amount is not a number holds the cursor on its taxpayer. Clicking T3 and
// pressing Down each show the message again, and leave all three detail grids on T2 with the input
// kept.
void TestEditing::refusedDetailRowKeepsItsTaxpayer()
{
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    Window::settle();
    QTest::mouseClick(button(w, "btnTaxAdd"), Qt::LeftButton);
    Dataset& tax = *w.details().qryTax;
    tax.setValue("tTax", "七十七"); // typed, no number
    DbGrid& g = w.grid();
    const int t3 = w.codes().indexOf("T3");
    const QRect cell = g.visualRect(g.model()->index(t3, g.datasetModel()->modelColumnOf("tName")));
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("税款总额必须是数字")});
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T2"));
    g.setFocus();
    // Escape in the taxer grid does not give up the detail row, so the following Down is refused
    // as well.
    QTest::keyClick(&g, Qt::Key_Escape);
    QTest::keyClick(&g, Qt::Key_Down);
    Window::settle();
    QCOMPARE(Msg::shownTexts().size(), 2);
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T2"));
    for (Dataset* d : {w.details().qryYingye, w.details().qryAudit, &tax})
        QCOMPARE(d->asString("tCode"), QStringLiteral("T2"));
    QCOMPARE(tax.asString("tTax"), QStringLiteral("七十七")); // the input is kept

    // Abandoned, the row lets the cursor go and all three grids follow it.
    QTest::mouseClick(button(w, "btnTaxCancel"), Qt::LeftButton);
    QTest::keyClick(&g, Qt::Key_Down);
    Window::settle();
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T3"));
    for (Dataset* d : {w.details().qryYingye, w.details().qryAudit, &tax}) {
        // Each of T3's three detail tables holds one row from fill.
        QCOMPARE(d->recordCount(), 1);
        QCOMPARE(d->asString("tCode"), QStringLiteral("T3"));
    }
}

// A plain click replaces the selection, Ctrl+click adds one row, and Shift+click extends a range.
// After Ctrl+click on row 0, Shift+click on row 3 covers rows 0 to 3, four in all.
void TestEditing::plainClickSelectsOneRow()
{
    Window w(fill);
    DbGrid& g = w.grid();
    g.selectAll();
    auto click = [&g](int row, Qt::KeyboardModifiers mods) {
        const QRect cell = g.visualRect(g.model()->index(row, g.datasetModel()->modelColumnOf("tName")));
        QTest::mouseClick(g.viewport(), Qt::LeftButton, mods, cell.center());
    };
    click(2, {});
    QCOMPARE(g.selectedRows(), QList<int>{2});
    click(0, Qt::ControlModifier);
    QCOMPARE(g.selectedRows(), QList<int>({0, 2}));
    click(3, Qt::ShiftModifier);
    QCOMPARE(g.selectedRows().size(), 4);
    click(1, {});
    QCOMPARE(g.selectedRows(), QList<int>{1});
    // The last plain click also makes row 1, T2, the current taxpayer.
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T2"));
}

QTEST_MAIN(TestEditing)
#include "tst_editing.moc"
