// Deleting taxpayers and detail rows in the main window: with their detail
// rows, all or nothing, refused by the engine or a locked database, and
// taken back.
#include "tests/registry/editingfixture.h"
#include "tests/support/dialogdriver.h"

#include "registry/undodelete.h"

#include <QElapsedTimer>
#include <QLabel>

using regtest::count;
using regtest::Window;

using namespace edittest;

class TestDeletes : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { driver::stopAll(); }
    void deleteOneAndSeveral();
    void deleteRollsBackOnFailure();
    void refusedDeleteKeepsTheList();
    void deleteTakenBack();
    void deleteTakenBackWithoutSomeDetails_data();
    void deleteTakenBackWithoutSomeDetails();
    void lockedDatabaseSaysSoOnce();
};

void TestDeletes::deleteOneAndSeveral()
{
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    QTest::mouseClick(button(w, "btnTaxerDel"), Qt::LeftButton); // no question
    QCOMPARE(Msg::shownTexts(), QStringList());
    QCOMPARE(details("T2"), 0);
    QCOMPARE(w.codes(), QStringList({"ab01", "T3", "T4"}));

    // three selected rows with Ctrl+Delete after one confirmation
    w.grid().selectAll();
    QCOMPARE(w.grid().selectedRows().size(), 3);
    Msg::queueAnswer(QMessageBox::Ok);
    QTest::keyClick(&w.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(Msg::shownTexts().size(), 1);
    QCOMPARE(w.codes(), QStringList());
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE mCode = 'U1'"), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM yingye") + count("SELECT COUNT(*) FROM audit") +
                 count("SELECT COUNT(*) FROM tax"),
             0);
    QCOMPARE(count("SELECT COUNT(*) FROM taxer"), 1); // the other user's
}

void TestDeletes::deleteRollsBackOnFailure()
{
    Window w(fill);
    QVERIFY(refusingTrigger("keep", "BEFORE DELETE", "tax", "OLD.tCode = 'T4'", "不能删除"));
    w.grid().selectAll();
    Msg::queueAnswer(QMessageBox::Ok);
    QTest::keyClick(&w.grid(), Qt::Key_Delete, Qt::ControlModifier);
    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 2); // the question, then the engine's refusal
    QVERIFY(shown.last().contains(QStringLiteral("不能删除")));
    QCOMPARE(w.codes(), QStringList({"ab01", "T2", "T3", "T4"}));
    for (const char* c : {"ab01", "T2", "T3", "T4"})
        QCOMPARE(details(QString::fromLatin1(c)), 3);
}

void TestDeletes::lockedDatabaseSaysSoOnce()
{
    if (TestInstall::onServer())
        QSKIP("locks the database file; the server's waits end by its lock timeout");
    Window w(fill);
    w.grid().setFocus();
    {
        Locker lock(w.install->path("tax.mdb"));
        // A cursor move reads three detail grids: one message, soon, saying
        // which read failed and why.
        const QString details = QStringLiteral("无法读取纳税人的明细：\r\n") + kBusy;
        QTest::keyClick(&w.grid(), Qt::Key_Down);
        QVERIFY(untilBox(1) < 5000); // two seconds of waiting, not five per grid
        QTest::qWait(200);
        QCOMPARE(Msg::shownTexts(), QStringList{details});
        QVERIFY(!QGuiApplication::overrideCursor()); // the busy cursor is gone again

        // A search with a row being typed: the row is kept, said once.
        w.taxer().edit();
        w.taxer().setValue("tName", "锁住时输入");
        QElapsedTimer t;
        t.start();
        w.search([](SearchPanel&) {});
        QVERIFY(t.elapsed() < 5000);
        QTest::qWait(200);
        QCOMPARE(Msg::shownTexts(), QStringList({details, kBusy}));
        QCOMPARE(w.taxer().state(), DatasetState::Edit);
        QCOMPARE(w.taxer().asString("tName"), QStringLiteral("锁住时输入"));
    }
    w.search([](SearchPanel&) {});
    QCOMPARE(getSqlValue("t", "SELECT COUNT(*) FROM taxer WHERE tName = '锁住时输入'"), QStringLiteral("1"));
}

void TestDeletes::refusedDeleteKeepsTheList()
{
    if (TestInstall::onServer())
        QSKIP("locks the database file; the server's waits end by its lock timeout");
    Window w(fill);
    QVERIFY(w.moveTo("T3"));
    const QString before = dump();
    {
        Locker lock(w.install->path("tax.mdb"));
        QTest::mouseClick(button(w, "btnTaxerDel"), Qt::LeftButton);
        QTest::qWait(100);
        QCOMPARE(Msg::shownTexts(), QStringList{kBusy});
        QCOMPARE(w.codes(), QStringList({"ab01", "T2", "T3", "T4"}));
        QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T3"));
        QCOMPARE(enabled(w, "Taxer"), QStringLiteral("1100"));
        QVERIFY(w.main->undoBar->isHidden()); // nothing was deleted
    }
    QCOMPARE(dump(), before);
}

void TestDeletes::deleteTakenBack()
{
    Window w([] {
        fill();
        QVERIFY(execSql("t", "INSERT INTO tax(tCode, tDate, tTax) VALUES('T3', '2024-05-01', 12.5)"));
        QVERIFY(execSql("t", "UPDATE taxer SET tName = '甲', tTrade = NULL, tSelected = 1 WHERE tCode = 'T3'"));
    });
    const QString before = dump();
    UndoDeleteBar& bar = *w.main->undoBar;

    // one taxpayer with its detail rows, by the button; back by the button
    QVERIFY(w.moveTo("T3"));
    {
        // with the cell editor open and the focus in it, as after a click
        QApplication::setActiveWindow(w.main.get());
        QVERIFY(QTest::qWaitForWindowActive(w.main.get()));
        DbGrid& g = w.grid();
        const QModelIndex cell = g.model()->index(w.taxer().recNo(), g.datasetModel()->modelColumnOf("tName"));
        g.setCurrentIndex(cell);
        g.edit(cell);
        QVERIFY(g.indexWidget(cell));
        g.indexWidget(cell)->setFocus();
    }
    QTest::mouseClick(button(w, "btnTaxerDel"), Qt::LeftButton);
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.label->text(), QStringLiteral("已删除税户 T3 及其 4 条明细"));
    Window::settle();
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T4")); // the next row
    QCOMPARE(w.grid().currentIndex().row(), w.taxer().recNo());
    QCOMPARE(bar.btnUndo->accessibleName(), QStringLiteral("撤销删除"));
    QTest::mouseClick(bar.btnUndo, Qt::LeftButton);
    QCOMPARE(dump(), before);
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T3"));
    Window::settle();
    QCOMPARE(w.details().qryTax->recordCount(), 2);

    // three at once with Ctrl+Delete; back with Ctrl+Z
    w.grid().selectAll();
    Msg::queueAnswer(QMessageBox::Ok);
    QTest::keyClick(&w.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(bar.label->text(), QStringLiteral("已删除 4 户税户及其 13 条明细"));
    QTest::keyClick(&w.grid(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(dump(), before);
    QCOMPARE(w.codes(), QStringList({"ab01", "T2", "T3", "T4"}));

    // a payment of the current taxpayer
    QVERIFY(w.moveTo("T3"));
    Window::settle();
    Dataset& tax = *w.details().qryTax;
    QVERIFY(tax.locate("tTax", 12.5));
    QTest::mouseClick(button(w, "btnTaxDel"), Qt::LeftButton);
    QCOMPARE(bar.label->text(), QStringLiteral("已删除税户 T3 的 1 条缴税记录"));
    QCOMPARE(tax.recordCount(), 1);
    QTest::keyClick(&w.grid(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(dump(), before);
    QCOMPARE(tax.recordCount(), 2);

    // once something else changed, Ctrl+Z takes nothing back
    QTest::mouseClick(button(w, "btnYingyeDel"), Qt::LeftButton);
    QVERIFY(bar.isVisible());
    w.taxer().edit();
    QVERIFY(bar.isHidden());
    w.taxer().cancel();
    QTest::keyClick(&w.grid(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(count("SELECT COUNT(*) FROM yingye WHERE tCode = 'T3'"), 0);
}

void TestDeletes::deleteTakenBackWithoutSomeDetails_data()
{
    QTest::addColumn<QString>("empty"); // the detail table the taxpayer has no rows in
    QTest::addColumn<int>("detailRows");
    QTest::newRow("no business periods") << "yingye" << 5;
    QTest::newRow("no assessments") << "audit" << 4;
    QTest::newRow("no payments") << "tax" << 5;
}

// A taxpayer without rows in one detail table gets back every row of the
// other two, each column as it was.
void TestDeletes::deleteTakenBackWithoutSomeDetails()
{
    QFETCH(QString, empty);
    QFETCH(int, detailRows);
    Window w([empty] {
        regtest::addTaxer("U1", "T1", "乙");
        regtest::addTaxer("U1", "T2", "丙");
        QVERIFY(execSql("t", "INSERT INTO yingye(tCode, tStartDate, tEndDate, tRemark) VALUES"
                             "('T1', '2024-01-01', '2024-06-30', '上半年'), ('T1', '2024-07-01', NULL, '下半年'),"
                             "('T2', '2023-01-01', '2023-12-31', '别户')"));
        QVERIFY(execSql("t", "INSERT INTO audit(tCode, aCount, aRatio, aTax, aStartDate, aEndDate) VALUES"
                             "('T1', 3, 0.05, 1200.75, '2024-01-01', '2024-03-31'),"
                             "('T1', 0, 0, 0, NULL, NULL), ('T1', 7, 0.125, 88.5, '2024-04-01', '2024-12-31'),"
                             "('T2', 1, 0.01, 5, '2023-01-01', '2023-12-31')"));
        QVERIFY(execSql("t", "INSERT INTO tax(tCode, tDate, tTax) VALUES"
                             "('T1', '2024-02-15', 300.25), ('T1', '2024-05-15', 0.01), ('T2', '2023-06-01', 9)"));
        QVERIFY(execSql("t", QStringLiteral("DELETE FROM %1 WHERE tCode = 'T1'").arg(empty)));
    });
    const QString before = dump();
    QCOMPARE(details("T1"), detailRows);
    UndoDeleteBar& bar = *w.main->undoBar;

    QVERIFY(w.moveTo("T1"));
    QTest::mouseClick(button(w, "btnTaxerDel"), Qt::LeftButton);
    QCOMPARE(bar.label->text(), QStringLiteral("已删除税户 T1 及其 %1 条明细").arg(detailRows));
    QCOMPARE(details("T1"), 0);
    QCOMPARE(details("T2"), 3); // the other taxpayer keeps its rows
    QTest::mouseClick(bar.btnUndo, Qt::LeftButton);
    QCOMPARE(Msg::shownTexts(), QStringList());
    QCOMPARE(details("T1"), detailRows);
    QCOMPARE(dump(), before);
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T1"));
}

QTEST_MAIN(TestDeletes)
#include "tst_deletes.moc"
