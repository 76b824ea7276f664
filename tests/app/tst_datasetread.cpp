// The dataset's reading: lookup fields, locate while the index is built,
// filter and sort, master binding, the grid's model, moving about, and the
// statements it refuses or cannot write back through.
#include "data/common.h"
#include "data/datamodule.h"
#include "widgets/datasetmodel.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "tests/support/testinstall.h"

#include <QAbstractItemModelTester>
#include <QtTest>

#include "tests/app/datasettest.h"

using namespace datasettest;

// Each test gets a new install from init and loses it in cleanup, so the rows one test inserts
// never reach the next.
class TestDatasetRead : public QObject {
    Q_OBJECT
private slots:
    void init() { m_install = std::make_unique<TestInstall>(); }
    void cleanup() { m_install.reset(); }

    void lookupFieldFollowsSourceAndCutsBytes();
    void locateFilterAndSort();
    void locateWhileIndexing();
    void masterBoundParameter();
    void modelFollowsDataset();
    void priorAndBof();
    void secondStatementRefused_data();
    void secondStatementRefused();
    void unboundParameterRefused();
    void editableOverJoinOrReadOnly_data();
    void editableOverJoinOrReadOnly();

private:
    std::unique_ptr<TestInstall> m_install;
};

void TestDatasetRead::lookupFieldFollowsSourceAndCutsBytes()
{
    // P2 holds eleven Han characters and P3 two Latin letters and ten, so both run past the
    // lookup's 20-byte limit.
    exec("INSERT INTO area(aCode, aName, mCode) VALUES('P1','城东片区','u'), "
         "('P2','一二三四五六七八九十十一十二','u'), ('P3','ab一二三四五六七八九十','u')");
    exec("INSERT INTO taxer(tCode, aCode) VALUES('A01','p1'), ('A02','P2'), ('A03','P3'), ('A04','P9')");
    Dataset areas;
    areas.setSql(QStringLiteral("SELECT * FROM area WHERE mCode=?"));
    areas.setParams({QStringLiteral("u")});
    areas.setUpdateTable(QStringLiteral("area"));
    areas.open();
    Dataset ds;
    // Added before the taxer list is opened. The arguments read as: the shown field aName, keyed
    // by the list's aCode, found in areas by its aCode, taking that row's aName, cut to 20 bytes.
    ds.addLookupField(QStringLiteral("aName"), QStringLiteral("aCode"), &areas, QStringLiteral("aCode"),
                      QStringLiteral("aName"), 20);
    openTaxer(ds);
    const int a = ds.fieldIndex(QStringLiteral("aName"));
    QVERIFY(ds.field(a).lookup && ds.field(a).readOnly);
    QCOMPARE(ds.valueAt(0, a).toString(), QStringLiteral("城东片区")); // key compared ignoring case
    // Counting two bytes a Han character, ten fill the 20 bytes, so P2's eleventh character is
    // cut.
    QCOMPARE(ds.valueAt(1, a).toString(), QStringLiteral("一二三四五六七八九十"));
    QCOMPARE(ds.valueAt(2, a).toString(), QStringLiteral("ab一二三四五六七八九")); // 2 + 9*2 = 20 bytes
    // P9 is in no area row, so the lookup is null rather than empty text.
    QVERIFY(ds.valueAt(3, a).isNull());
    // Renaming the area shows in the taxpayer list.
    areas.moveTo(0);
    areas.edit();
    areas.setValue(QStringLiteral("aName"), QStringLiteral("城西"));
    areas.post();
    QCOMPARE(ds.valueAt(0, a).toString(), QStringLiteral("城西"));
}

void TestDatasetRead::locateFilterAndSort()
{
    exec("INSERT INTO taxer(tCode, tName, aCode) VALUES('A01','甲','X'), ('b02','乙','Y'), ('C03','丙','X'), "
         "('D''4','丁','X')");
    Dataset ds;
    openTaxer(ds);
    QVERIFY(ds.locate(QStringLiteral("tCode"), QStringLiteral("B02")));
    QCOMPARE(ds.asString(QStringLiteral("tName")), QStringLiteral("乙"));
    QVERIFY(!ds.locate(QStringLiteral("tCode"), QStringLiteral("Z")));
    QCOMPARE(ds.asString(QStringLiteral("tName")), QStringLiteral("乙")); // not found: stays

    // The filter's 'x' matches the stored X ignoring case, so A01, C03 and D'4 pass.
    setFilter(ds, QStringLiteral("aCode='x'"));
    QCOMPARE(ds.recordCount(), 3);
    // A quote inside a filter literal is doubled, as in SQL, so 'd''4' is the code D'4.
    setFilter(ds, QStringLiteral("tCode='d''4'"));
    QCOMPARE(ds.recordCount(), 1);
    QCOMPARE(ds.asString(QStringLiteral("tName")), QStringLiteral("丁"));
    setFilter(ds, QStringLiteral("aCode='X' AND tCode='c03'"));
    QCOMPARE(ds.recordCount(), 1);
    // LIKE is outside the filter syntax the dataset accepts, so it throws instead of filtering.
    QVERIFY_THROWS_EXCEPTION(DbError, setFilter(ds, QStringLiteral("aCode LIKE 'x'")));
    setFilter(ds, QString());
    QCOMPARE(ds.recordCount(), 4);

    // True sorts descending and false ascending: Y's b02 comes before the X rows, and those run
    // A01, C03, D'4 by code.
    ds.setSort(
        {{ds.fieldIndex(QStringLiteral("aCode")), true}, {ds.fieldIndex(QStringLiteral("tCode")), false}});
    QStringList order;
    for (int r = 0; r < ds.recordCount(); ++r)
        order << ds.valueAt(r, ds.fieldIndex(QStringLiteral("tCode"))).toString();
    QCOMPARE(order, QStringList({"b02", "A01", "C03", "D'4"}));
}

// The locate index grows from the event loop: before, while and after it is
// built, locate finds the first row of a code ignoring letter case, and a
// changed row is found by its new code.
void TestDatasetRead::locateWhileIndexing()
{
    // Thirty thousand codes, C00000 to C29999, written in each engine's own syntax, so the locate
    // index takes more than one slice to build.
    if (TestInstall::onServer())
        exec("INSERT INTO taxer(tCode, tName) SELECT 'C' || lpad(i::text, 5, '0'), 'x' "
             "FROM generate_series(0, 29999) AS n(i)");
    else
        exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999) "
             "INSERT INTO taxer(tCode, tName) SELECT printf('C%05d', i), 'x' FROM n");
    // Ä checks that the case folding in locate reaches past ASCII letters.
    exec("INSERT INTO taxer(tCode, tName) VALUES('税户Ä1', '甲')");
    Dataset ds;
    openTaxer(ds);
    ds.setSort({{ds.fieldIndex(QStringLiteral("tCode")), true}}); // descending: the view's order counts
    const int code = ds.fieldIndex(QStringLiteral("tCode"));
    // A plain scan of the view with an exact compare gives each expected row apart from locate and
    // its index.
    auto rowOf = [&](const QString& c) {
        for (int r = 0; r < ds.recordCount(); ++r)
            if (ds.valueAt(r, code).toString() == c)
                return r;
        return -1;
    };
    const int c3 = rowOf(QStringLiteral("C00003")), c29990 = rowOf(QStringLiteral("C29990")),
              han = rowOf(QStringLiteral("税户Ä1"));
    // C29999 down to C29990 are ten codes, so C29990 at row 9 shows the view runs descending from
    // the top.
    QCOMPARE(c29990, 9);
    // Each successful locate moves the cursor, and the last, failing one must leave it on the Ä
    // row found just before.
    auto check = [&] {
        QVERIFY(ds.locate(QStringLiteral("tCode"), QStringLiteral("c00003")));
        QCOMPARE(ds.recNo(), c3);
        QVERIFY(ds.locate(QStringLiteral("tCode"), QStringLiteral("C29990")));
        QCOMPARE(ds.recNo(), c29990);
        QVERIFY(ds.locate(QStringLiteral("tCode"), QStringLiteral("税户ä1")));
        QCOMPARE(ds.recNo(), han);
        QVERIFY(!ds.locate(QStringLiteral("tCode"), QStringLiteral("C3")));
        QCOMPARE(ds.recNo(), han); // not found: stays
    };
    // It is run before, during and after the index is built, and must give the same rows each
    // time.
    check();
    ds.prepareLocate(QStringLiteral("tCode")); // a first slice only
    check();
    // The wait lets the event loop go on building the index.
    QTest::qWait(300);
    check();
    // The row is edited through locate's cursor, and the index is prepared again, so the old code
    // must vanish and the new one be found ignoring case.
    QVERIFY(ds.locate(QStringLiteral("tCode"), QStringLiteral("C00007")));
    ds.edit();
    ds.setValue(code, QStringLiteral("N7"));
    ds.post();
    ds.prepareLocate(QStringLiteral("tCode"));
    QTest::qWait(300);
    QVERIFY(!ds.locate(QStringLiteral("tCode"), QStringLiteral("C00007")));
    QVERIFY(ds.locate(QStringLiteral("tCode"), QStringLiteral("n7")));
    QCOMPARE(ds.asString(QStringLiteral("tCode")), QStringLiteral("N7"));
}

void TestDatasetRead::masterBoundParameter()
{
    exec("INSERT INTO taxer(tCode) VALUES('A01'), ('A02')");
    exec("INSERT INTO tax(tCode, tDate, tTax) VALUES('A01','2024-01-05',10), ('A01','2024-02-05',20), "
         "('a02','2024-03-05',30)");
    Dataset master;
    openTaxer(master);
    Dataset detail;
    detail.setSql(QStringLiteral("SELECT * FROM tax WHERE tCode=:tCode ORDER BY tDate"));
    detail.setMaster(&master, QStringLiteral("tCode"), QStringLiteral(":tCode"));
    master.first();
    // The first value is bound by hand before the first open; after that, the master's moves
    // rebind the parameter.
    detail.bindValue(QStringLiteral("tCode"), master.value(QStringLiteral("tCode")));
    detail.open();
    QCOMPARE(detail.recordCount(), 2);
    master.next();
    // Moving the master to A02 reopens the detail, and the code compare ignoring case matches the
    // row stored as a02.
    QCOMPARE(detail.recordCount(), 1); // the code compares ignoring case
    QCOMPARE(detail.asFloat(QStringLiteral("tTax")), 30.0);

    // An edit in progress is saved before the detail follows its master.
    detail.setUpdateTable(QStringLiteral("tax"));
    // The detail is reopened while the master is still on A02, so its one row is the a02 tax.
    detail.open();
    detail.edit();
    detail.setValue(QStringLiteral("tTax"), 31.5);
    // The pending edit is posted before the detail follows the master back to A01, so the database
    // holds 31.5 for a02.
    master.first();
    QCOMPARE(detail.recordCount(), 2);
    QCOMPARE(scalar("SELECT tTax FROM tax WHERE tCode='a02'"), QStringLiteral("31.5"));
}

void TestDatasetRead::modelFollowsDataset()
{
    exec("INSERT INTO taxer(tCode, tName) VALUES('A01','甲'), ('A02','乙')");
    Dataset ds;
    // Each column gives an object name, field, title, width and two flags; the false first flag on
    // tSex leaves it out of the model.
    DatasetModel model(&ds, {{"gridTaxertCode", "tCode", "税户代码", 80, true, false},
                             {"gridTaxertSex", "tSex", "性别", 20, false, false},
                             {"gridTaxertName", "tName", "注册名称", 120, true, false}});
    // The tester checks every model signal and index through the changes below, failing the test
    // on any inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    openTaxer(ds);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 2); // the hidden column is not in the model
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("注册名称"));
    // Setting data through the model moves the dataset to that row and puts it into Edit.
    QVERIFY(model.setData(model.index(1, 1), QStringLiteral("乙改")));
    QCOMPARE(ds.state(), DatasetState::Edit);
    QCOMPARE(ds.recNo(), 1);
    ds.post();
    // An appended row shows in the model at once, and cancel takes it out again.
    ds.append();
    QCOMPARE(model.rowCount(), 3);
    ds.cancel();
    QCOMPARE(model.rowCount(), 2);
    // Sorting the model sorts the dataset: A02 comes first by descending code.
    model.sort(0, Qt::DescendingOrder);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("A02"));
    ds.moveTo(0);
    ds.remove();
    QCOMPARE(model.rowCount(), 1);
    ds.close();
    QCOMPARE(model.rowCount(), 0);
}

void TestDatasetRead::priorAndBof()
{
    exec("INSERT INTO taxer(tCode, aCode) VALUES('A01','X'), ('A02','Y'), ('A03','X')");
    Dataset ds;
    openTaxer(ds);
    // A freshly opened list reports bof.
    QVERIFY(ds.bof());
    ds.last();
    QVERIFY(!ds.bof());
    ds.prior();
    QCOMPARE(ds.asString(QStringLiteral("tCode")), QStringLiteral("A02"));
    QVERIFY(!ds.bof() && !ds.eof());
    ds.prior();
    QCOMPARE(ds.recNo(), 0);
    // The first prior onto row 0 keeps bof clear; only the second, which has no row to reach, sets
    // it.
    QVERIFY(!ds.bof()); // on the first row, not yet before it
    ds.prior();
    QCOMPARE(ds.recNo(), 0);
    QVERIFY(ds.bof());

    // A filter or sort that puts the current row first leaves bof set, and
    // one that does not, clears it.
    ds.last();
    // The filter keeps A01 and A03, so A03 sits at row 1 and bof stays clear.
    setFilter(ds, QStringLiteral("aCode='X'"));
    QCOMPARE(ds.asString(QStringLiteral("tCode")), QStringLiteral("A03"));
    QVERIFY(!ds.bof());
    // A03 alone passes, lands at row 0 and bof is set.
    setFilter(ds, QStringLiteral("tCode='a03'"));
    QCOMPARE(ds.recNo(), 0);
    QVERIFY(ds.bof());
    setFilter(ds, QString());
    // Removing the filter brings A03 back to row 2 and clears bof.
    QCOMPARE(ds.recNo(), 2);
    QVERIFY(!ds.bof());
    const int code = ds.fieldIndex(QStringLiteral("tCode"));
    // Descending code puts A03 first, which sets bof; ascending puts it back at row 2 and clears
    // it.
    ds.setSort({{code, true}});
    QCOMPARE(ds.asString(QStringLiteral("tCode")), QStringLiteral("A03"));
    QCOMPARE(ds.recNo(), 0);
    QVERIFY(ds.bof());
    ds.setSort({{code, false}});
    QCOMPARE(ds.recNo(), 2);
    QVERIFY(!ds.bof());
}

void TestDatasetRead::secondStatementRefused_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("refused");
    // The text is refused when a second statement follows the first. A trailing comment, or
    // semicolons with nothing after them, are accepted.
    QTest::newRow("open, second select") << true << "SELECT * FROM taxer; SELECT 1" << true;
    QTest::newRow("open, hidden delete") << true << "SELECT * FROM taxer;DELETE FROM taxer" << true;
    QTest::newRow("open, trailing comment") << true << "SELECT * FROM taxer; -- all" << false;
    QTest::newRow("execute, second statement")
        << false << "UPDATE taxer SET tName='乙'; DELETE FROM taxer" << true;
    QTest::newRow("execute, behind a comment")
        << false << "UPDATE taxer SET tName='乙'; /* x */ DELETE FROM taxer" << true;
    QTest::newRow("execute, trailing semicolons") << false << "UPDATE taxer SET tName='乙';;  " << false;
}

void TestDatasetRead::secondStatementRefused()
{
    QFETCH(bool, open);
    QFETCH(QString, sql);
    QFETCH(bool, refused);
    exec("INSERT INTO taxer(tCode, tName) VALUES('A01','甲')");
    Dataset ds;
    ds.setSql(sql);
    try {
        // The SELECT rows are opened and the UPDATE rows executed, so both paths check the text.
        open ? ds.open() : ds.execute();
        QVERIFY(!refused);
    } catch (const DbError& e) {
        QVERIFY2(refused, qPrintable(e.message()));
        QCOMPARE(e.message(), QStringLiteral("一次只能执行一条语句"));
    }
    // Nothing of a refused text ran.
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer"), QStringLiteral("1"));
    // The name changes only when an UPDATE text was accepted: an opened SELECT writes nothing, and
    // a refused text runs not even its first statement.
    QCOMPARE(scalar("SELECT tName FROM taxer"),
             refused || open ? QStringLiteral("甲") : QStringLiteral("乙"));
}

void TestDatasetRead::unboundParameterRefused()
{
    exec("INSERT INTO taxer(tCode) VALUES('A'), ('B')");
    Dataset ds;
    // Two positional parameters but one value. Left null, the second would make the OR match every
    // row.
    ds.setSql(QStringLiteral("DELETE FROM taxer WHERE tCode=? OR ? IS NULL"));
    ds.setParams({QStringLiteral("A")});
    QVERIFY_THROWS_EXCEPTION(DbError, ds.execute());
    ds.setSql(QStringLiteral("SELECT * FROM tax WHERE tCode=:tCode"));
    ds.setParams({});
    // With no value bound, the named parameter is refused on open as well.
    QVERIFY_THROWS_EXCEPTION(DbError, ds.open());
    // Both rows remain, so the refused DELETE never ran.
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer"), QStringLiteral("2"));
}

void TestDatasetRead::editableOverJoinOrReadOnly_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("editable");
    // An aliased table or a comma join still maps its rows to taxer, so they can be edited.
    // DISTINCT and GROUP BY rows stand for no single taxer row, so edit throws.
    QTest::newRow("alias") << "SELECT a.* FROM taxer a ORDER BY a.tCode" << true;
    QTest::newRow("comma join")
        << "SELECT t.*, r.aName AS areaName FROM taxer t, area r WHERE t.aCode=r.aCode" << true;
    QTest::newRow("distinct") << "SELECT DISTINCT tCode, tName FROM taxer" << false;
    QTest::newRow("grouped") << "SELECT tCode, COUNT(*) AS n FROM taxer GROUP BY tCode" << false;
}

void TestDatasetRead::editableOverJoinOrReadOnly()
{
    QFETCH(QString, sql);
    QFETCH(bool, editable);
    exec("INSERT INTO area(aCode, aName, mCode) VALUES('P1', '城东', 'u')");
    exec("INSERT INTO taxer(tCode, tName, aCode) VALUES('A', 'a', 'P1')");
    Dataset ds;
    ds.setSql(sql);
    ds.setUpdateTable(QStringLiteral("taxer"));
    ds.open();
    QCOMPARE(ds.recordCount(), 1);
    if (!editable) {
        QVERIFY_THROWS_EXCEPTION(DbError, ds.edit());
        return;
    }
    ds.edit();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("改"));
    ds.post();
    QCOMPARE(scalar("SELECT tName FROM taxer"), QStringLiteral("改"));
    // Only the update table is written; the joined area row keeps its name.
    QCOMPARE(scalar("SELECT aName FROM area"), QStringLiteral("城东"));
}

QTEST_MAIN(TestDatasetRead)
#include "tst_datasetread.moc"
