// The dataset's editing: states and hooks, write-back by rowid, engine
// refusals, cancel and delete (reading, locate, filter and master binding
// are in tst_datasetread; recordset files and the connect checks in
// tst_datasetfile).
#include "data/common.h"
#include "data/datamodule.h"
#include "widgets/datasetmodel.h"
#include "data/dberror.h"
#include "widgets/dbgrid.h"
#include "data/enginetext.h"
#include "app/globals.h"
#include "data/sqlvalue.h"
#include "tests/support/testinstall.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <sqlite3.h>

#include "tests/app/datasettest.h"

using namespace datasettest;

// Qt Test calls init before and cleanup after every test function and every data row, so each case
// runs with a TestInstall of its own.
class TestDataset : public QObject {
    Q_OBJECT
private slots:
    void init() { m_install = std::make_unique<TestInstall>(); }
    void cleanup() { m_install.reset(); }

    void statesAndHooks();
    void abortInBeforePostKeepsRowAndInput();
    void postWritesBackByRowid();
    void engineRefusalKeepsEditing_data();
    void engineRefusalKeepsEditing();
    void autoNumberIsReadOnlyAndAssigned();
    void numberColumns_data();
    void numberColumns();
    void engineDatatypeRefusalNamesCaption();
    void deleteWithAbortAndForReal();
    void cancelRestores();
    void cancelNewRowUnderGrid();
    void abortInBeforeEditKeepsBrowsing();
    void afterCancelRuns();
    void savedRowSurvivesKill();
    void refusedPostKeepsRowsInPlace();
    void rowFoundAgainOnlyIfUnchanged();
    void twoOfficersSave_data();
    void twoOfficersSave();
    void twoOfficersDelete_data();
    void twoOfficersDelete();
    void floatColumnsFoundAsRead();

private:
    // Owned by the fixture. savedRowSurvivesKill takes the database path from it, and OtherOfficer
    // takes the path or the server connection info from it.
    std::unique_ptr<TestInstall> m_install;
};

void TestDataset::statesAndHooks()
{
    Dataset ds;
    QStringList calls;
    // Each hook only appends its name to calls, so the comparisons below check which hooks each
    // operation fires and in what order.
    ds.afterOpen = [&](Dataset&) { calls << "afterOpen"; };
    ds.afterScroll = [&](Dataset&) { calls << "afterScroll"; };
    // afterInsert writes tSelected on the new row, so a hook may set values while the dataset is
    // in Insert state.
    ds.afterInsert = [&](Dataset& d) {
        calls << "afterInsert";
        d.setValue(QStringLiteral("tSelected"), 0);
    };
    ds.beforePost = [&](Dataset&) { calls << "beforePost"; };
    ds.afterPost = [&](Dataset&) { calls << "afterPost"; };
    ds.beforeEdit = [&](Dataset&) { calls << "beforeEdit"; };
    QSignalSpy states(&ds, &Dataset::stateChanged);

    QCOMPARE(ds.state(), DatasetState::Inactive);
    QVERIFY(ds.isEmpty()); // a closed dataset counts as empty
    openTaxer(ds);
    QCOMPARE(ds.state(), DatasetState::Browse);
    // An opened table with no rows is both empty and at eof.
    QVERIFY(ds.isEmpty() && ds.eof());
    QCOMPARE(calls, QStringList({"afterOpen", "afterScroll"}));

    calls.clear();
    ds.append();
    QCOMPARE(ds.state(), DatasetState::Insert);
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("A01"));
    ds.setValue(QStringLiteral("tName"), QStringLiteral("张三五金店"));
    ds.post();
    QCOMPARE(ds.state(), DatasetState::Browse);
    // append fires afterInsert before afterScroll. post adds only beforePost and afterPost, with
    // no scroll of its own.
    QCOMPARE(calls, QStringList({"afterInsert", "afterScroll", "beforePost", "afterPost"}));
    QCOMPARE(scalar("SELECT tName FROM taxer WHERE tCode='A01'"), QStringLiteral("张三五金店"));

    calls.clear();
    ds.edit();
    QCOMPARE(ds.state(), DatasetState::Edit);
    // edit fires beforeEdit alone.
    QCOMPARE(calls, QStringList({"beforeEdit"}));
    // An unknown field name throws DbError instead of being ignored.
    QVERIFY_THROWS_EXCEPTION(DbError, ds.setValue(QStringLiteral("noSuchField"), 1));
    ds.cancel();
    // After cancel the dataset browses again, and writing a value outside Edit or Insert throws.
    QVERIFY_THROWS_EXCEPTION(DbError, ds.setValue(QStringLiteral("tName"), QStringLiteral("x")));
    // open, append, post, edit and cancel each change the state once, which gives the five. The >=
    // leaves room for further emissions.
    QVERIFY(states.count() >= 5);
}

void TestDataset::abortInBeforePostKeepsRowAndInput()
{
    Dataset ds;
    int refusals = 0;
    ds.beforePost = [&](Dataset& d) {
        if (d.asString(QStringLiteral("tCode")).isEmpty()) {
            ++refusals;
            // abort stops the post from inside the hook, yet the post call below returns normally,
            // so the refusal never reaches the caller as an exception.
            Dataset::abort();
        }
    };
    openTaxer(ds);
    ds.append();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("没有代码的税户"));
    ds.post(); // refused silently
    QCOMPARE(refusals, 1);
    QCOMPARE(ds.state(), DatasetState::Insert);
    QCOMPARE(ds.asString(QStringLiteral("tName")), QStringLiteral("没有代码的税户"));
    // Nothing reached the table.
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer"), QStringLiteral("0"));
    // Moving away posts first; the refusal keeps the dataset on its row.
    ds.moveTo(0);
    // moveTo first tried to post. beforePost refused a second time, so the dataset stays in Insert
    // on the same row with its typed name.
    QCOMPARE(ds.state(), DatasetState::Insert);
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("B02"));
    ds.post();
    // With a code set, the hook lets the same row through.
    QCOMPARE(ds.state(), DatasetState::Browse);
    QCOMPARE(scalar("SELECT tName FROM taxer WHERE tCode='B02'"), QStringLiteral("没有代码的税户"));
}

void TestDataset::postWritesBackByRowid()
{
    exec("INSERT INTO taxer(tCode, tName) VALUES('A01','甲'), ('A02','乙')");
    Dataset ds;
    openTaxer(ds);
    QCOMPARE(ds.recordCount(), 2);
    // Field lookup ignores case, so "TCODE" and "tCode" give the same index.
    QCOMPARE(ds.fieldIndex(QStringLiteral("TCODE")), ds.fieldIndex(QStringLiteral("tCode")));
    QVERIFY(ds.fieldIndex(QStringLiteral("corvane_rowid")) < 0); // the carried rowid is not a field
    ds.moveTo(0);
    ds.edit();
    // A changed code is still the same row: found again by rowid.
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("C09"));
    // The name holds a quote, a percent sign, underscores and a backslash. Reading it back
    // unchanged shows it is stored as typed.
    ds.setValue(QStringLiteral("tName"), QStringLiteral("O'Brien 100% _x_ \\"));
    ds.post();
    // Still two rows: the edit updated the A01 row in place and inserted nothing.
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer"), QStringLiteral("2"));
    QCOMPARE(scalar("SELECT tName FROM taxer WHERE tCode='C09'"), QStringLiteral("O'Brien 100% _x_ \\"));
    QCOMPARE(scalar("SELECT tName FROM taxer WHERE tCode='A02'"), QStringLiteral("乙"));
    // A01 is gone because its code was changed, not copied.
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer WHERE tCode='A01'"), QStringLiteral("0"));
    // Default of tSelected was applied by the engine on insert.
    QCOMPARE(scalar("SELECT tSelected FROM taxer WHERE tCode='A02'"), QStringLiteral("0"));
}

void TestDataset::engineRefusalKeepsEditing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("message");
    // 51 characters, one more than the 50 the message allows.
    QTest::newRow("code over 50") << "tCode" << QVariant(QString(51, QLatin1Char('x')))
                                  << "税户代码超过50个字符";
    QTest::newRow("sex over 2") << "tSex" << QVariant(QStringLiteral("男女x")) << "性别超过2个字符";
    // The test inserts A01 first, so a01 collides with it. The code's uniqueness therefore ignores
    // case.
    QTest::newRow("duplicate in other case")
        << "tCode" << QVariant(QStringLiteral("a01")) << "与已有的记录重复（taxer.tCode）";
    QTest::newRow("text into a number") << "tSelected" << QVariant(QStringLiteral("abc")) << "选必须是整数";
    // length() stops at a NUL: the rules refuse it, so widths count every character.
    QTest::newRow("NUL in a code") << "tCode"
                                   << QVariant(QStringLiteral("Z9") + QChar(u'\0') + QStringLiteral("9"))
                                   << "税户代码不能包含控制字符";
    QTest::newRow("line break in a code")
        << "tCode" << QVariant(QStringLiteral("Z9\n9")) << "税户代码不能包含控制字符";
    QTest::newRow("control character in an area code")
        << "aCode" << QVariant(QStringLiteral("P\x01")) << "片区代码不能包含控制字符";
    // The NUL sits after one character and is followed by 300 more, so a check that stopped at the
    // NUL would see a one-character name.
    QTest::newRow("NUL hiding a long name")
        << "tName" << QVariant(QStringLiteral("甲") + QChar(u'\0') + QString(300, QLatin1Char('x')))
        << "注册名称不能包含空字符";
}

void TestDataset::engineRefusalKeepsEditing()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QString, message);
    // Only the rows whose value holds a NUL are skipped on the server.
    if (TestInstall::onServer() && value.toString().contains(QChar(0)))
        QSKIP("the server's texts cannot hold a NUL: it refuses them before any rule");
    // The existing A01 row gives the duplicate case something to collide with, and the count check
    // at the end shows the refused row left it alone.
    exec("INSERT INTO taxer(tCode) VALUES('A01')");
    Dataset ds;
    openTaxer(ds);
    ds.append();
    // A valid code is set first so that only field is at fault. In the tCode rows, the next line
    // replaces it.
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("Z99"));
    ds.setValue(field, value);
    try {
        ds.post();
        QFAIL("the engine accepted the row");
    } catch (const DbError& e) {
        // The message is matched by contains, so only the fragment must appear. VERIFY2 prints the
        // whole message when it does not.
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QCOMPARE(ds.state(), DatasetState::Insert);
    // The row keeps what was typed, exactly.
    QCOMPARE(ds.value(field), value);
    // For any other field, the valid code typed earlier must also survive the refusal.
    if (field != QLatin1String("tCode"))
        QCOMPARE(ds.value(QStringLiteral("tCode")), QVariant(QStringLiteral("Z99")));
    // Only the preset A01 row is in the table.
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer"), QStringLiteral("1"));
}

void TestDataset::numberColumns_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    // Compared with the text form scalar returns, so 1000.0 stored as an integer reads back as
    // "1000".
    QTest::addColumn<QString>("stored");  // as the engine has it; empty when refused
    QTest::addColumn<QString>("message"); // the refusal
    QTest::newRow("1000.0 is 1000") << "audit" << "aCount" << "1000.0" << "1000" << "";
    QTest::newRow("1e3 is 1000") << "audit" << "aCount" << "1e3" << "1000" << "";
    // 3000000000 is above 2147483647, the largest 32-bit signed value, so the column holds the
    // full 64-bit number.
    QTest::newRow("past 32 bits") << "audit" << "aCount" << "3000000000" << "3000000000" << "";
    // 1000.5 has a fraction, so the integer column refuses it.
    QTest::newRow("fraction as quota") << "audit" << "aCount" << "1000.5" << "" << "核定定额必须是整数";
    QTest::newRow("inf as quota") << "audit" << "aCount" << "inf" << "" << "核定定额必须是整数";
    QTest::newRow("rate 3.5") << "audit" << "aRatio" << "3.5" << "3.5" << "";
    QTest::newRow("inf as rate") << "audit" << "aRatio" << "inf" << "" << "综合税率必须是数字";
    QTest::newRow("-inf as rate") << "audit" << "aRatio" << "-inf" << "" << "综合税率必须是数字";
    QTest::newRow("nan as rate") << "audit" << "aRatio" << "nan" << "" << "综合税率必须是数字";
    // 1e999 lies beyond the range of a double, and the column refuses it like inf.
    QTest::newRow("1e999 as tax") << "audit" << "aTax" << "1e999" << "" << "税款必须是数字";
    QTest::newRow("words as amount") << "tax" << "tTax" << "七十七" << "" << "税款总额必须是数字";
    QTest::newRow("Infinity as amount") << "tax" << "tTax" << "Infinity" << "" << "税款总额必须是数字";
}

void TestDataset::numberColumns()
{
    QFETCH(QString, table);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    // The audit and tax rows both take tCode A01, and a detail row needs its taxpayer, so A01 is
    // inserted first.
    exec("INSERT INTO taxer(tCode) VALUES('A01')");
    Dataset ds;
    // The table changes from row to row, so the SQL and the update table are set here instead of
    // through openTaxer.
    ds.setSql(QStringLiteral("SELECT * FROM %1").arg(table));
    ds.setUpdateTable(table);
    ds.open();
    ds.append();
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("A01"));
    ds.setValue(field, typed);
    if (message.isEmpty()) {
        ds.post();
        // Accepted rows stop here after comparing the stored text.
        QCOMPARE(scalar(QStringLiteral("SELECT %1 FROM %2").arg(field, table)), stored);
        return;
    }
    try {
        ds.post();
        QFAIL("the row was saved");
    } catch (const DbError& e) {
        // An exact comparison here, unlike the contains check in engineRefusalKeepsEditing.
        QCOMPARE(e.message(), message);
    }
    QCOMPARE(ds.state(), DatasetState::Insert);
    // The refused text stays exactly as typed. For example, "1e999" is not rewritten as a number.
    QCOMPARE(ds.asString(field), typed); // kept as typed
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), QStringLiteral("0"));
}

void TestDataset::engineDatatypeRefusalNamesCaption()
{
    // Only the file engine is reached through the SQLite C API.
    if (TestInstall::onServer())
        QSKIP("the file engine's own refusal through its C API");
    // A statement of its own (an import, a tool) meets the engine's refusal.
    exec("CREATE TABLE t0(x INTEGER) STRICT");
    exec("INSERT INTO taxer(tCode) VALUES('A01')");
    // The raw SQLite handle of the data module's connection. The statements below bypass Dataset
    // completely.
    sqlite3* db = frmDm->handle();
    for (const auto& [sql, text] :
         {std::pair{"INSERT INTO tax(tCode, tTax) VALUES('A01', '七十七')", "税款总额必须是数字"},
          std::pair{"INSERT INTO audit(tCode, aCount) VALUES('A01', 'x')", "核定定额必须是整数"},
                                    std::pair{"INSERT INTO t0(x) VALUES('x')", "t0.x必须是整数"}}) {
        // The mask & 0xff strips the extended code down to its primary result code, which must be
        // SQLITE_CONSTRAINT for all three. engineText then receives the full extended code and the
        // engine's own message.
        QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) & 0xff, SQLITE_CONSTRAINT);
        QCOMPARE(engineText(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))),
                 QString::fromUtf8(text));
    }
}

void TestDataset::autoNumberIsReadOnlyAndAssigned()
{
    exec("INSERT INTO taxer(tCode) VALUES('A01')");
    Dataset ds;
    ds.setSql(QStringLiteral("SELECT * FROM tax"));
    ds.setUpdateTable(QStringLiteral("tax"));
    ds.open();
    const int tid = ds.fieldIndex(QStringLiteral("tid"));
    // The column is marked as an auto number and read-only from the table's metadata, before any
    // row is touched.
    QVERIFY(ds.field(tid).autoNumber);
    QVERIFY(ds.field(tid).readOnly);
    ds.append();
    // A read-only field throws even in Insert state.
    QVERIFY_THROWS_EXCEPTION(DbError, ds.setValue(tid, 5));
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("A01"));
    ds.setValue(QStringLiteral("tTax"), QStringLiteral("12.5")); // typed text becomes a number
    ds.post();
    // After post, the row holds the id the engine assigned.
    QVERIFY(ds.value(tid).toLongLong() > 0);
    QCOMPARE(ds.value(QStringLiteral("tTax")).toDouble(), 12.5);
    ds.append();
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("A01"));
    ds.post();
    // The table started empty, so row 0 is the first post and the second id is one higher.
    QCOMPARE(ds.value(tid).toLongLong(), ds.valueAt(0, tid).toLongLong() + 1);
    // tTax was never set, so the posted row reads back the column default.
    QCOMPARE(ds.value(QStringLiteral("tTax")).toDouble(), 0.0); // the column default
}

void TestDataset::deleteWithAbortAndForReal()
{
    exec("INSERT INTO taxer(tCode) VALUES('A01'), ('A02'), ('A03')");
    Dataset ds;
    bool refuse = true;
    ds.beforeDelete = [&](Dataset&) {
        if (refuse)
            Dataset::abort();
    };
    openTaxer(ds);
    // Index 1 is A02, the middle row.
    ds.moveTo(1);
    ds.remove();
    // The abort in beforeDelete keeps all three rows and raises nothing.
    QCOMPARE(ds.recordCount(), 3);
    refuse = false;
    ds.remove();
    QCOMPARE(ds.recordCount(), 2);
    // After the delete, the current row is the next one, A03, which now sits at index 1.
    QCOMPARE(ds.asString(QStringLiteral("tCode")), QStringLiteral("A03"));
    QCOMPARE(scalar("SELECT group_concat(tCode) FROM taxer"), QStringLiteral("A01,A03"));
}

void TestDataset::cancelRestores()
{
    exec("INSERT INTO taxer(tCode, tName) VALUES('A01','甲')");
    Dataset ds;
    openTaxer(ds);
    ds.edit();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("改过"));
    // valueAt reads the row buffer, so the edit shows before any post. cancel then restores the
    // name read from the table.
    QCOMPARE(ds.valueAt(0, ds.fieldIndex(QStringLiteral("tName"))).toString(), QStringLiteral("改过"));
    ds.cancel();
    QCOMPARE(ds.asString(QStringLiteral("tName")), QStringLiteral("甲"));
    ds.append();
    // The new row counts at once, before any post. cancel takes it away again.
    QCOMPARE(ds.recordCount(), 2);
    ds.cancel();
    QCOMPARE(ds.recordCount(), 1);
    QCOMPARE(ds.state(), DatasetState::Browse);
}

// A grid moves its current row off a new row that is being abandoned; that
// move must neither save the row nor upset the removal.
void TestDataset::cancelNewRowUnderGrid()
{
    exec("INSERT INTO taxer(tCode, tName) VALUES('A01','甲')");
    Dataset ds;
    openTaxer(ds);
    // The model shows a single column bound to tCode, and the grid below follows the dataset's
    // current row.
    DatasetModel model(&ds, {{QStringLiteral("c"), QStringLiteral("tCode"), QStringLiteral("code")}});
    DbGrid grid;
    grid.setDatasetModel(&model);
    int posts = 0;
    ds.beforePost = [&posts](Dataset&) { ++posts; };
    ds.append();
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("B01"));
    // The grid's current row followed the dataset onto the new row at index 1.
    QCOMPARE(grid.currentIndex().row(), 1);
    ds.cancel();
    // The grid's move off the abandoned row did not call beforePost.
    QCOMPARE(posts, 0);
    QCOMPARE(ds.state(), DatasetState::Browse);
    QCOMPARE(ds.recordCount(), 1);
    // Both the dataset and the grid are back on the only remaining row.
    QCOMPARE(ds.recNo(), 0);
    QCOMPARE(grid.currentIndex().row(), 0);
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer"), QStringLiteral("1"));
}

void TestDataset::abortInBeforeEditKeepsBrowsing()
{
    exec("INSERT INTO taxer(tCode, tName) VALUES('A01','甲')");
    Dataset ds;
    int asked = 0;
    ds.beforeEdit = [&](Dataset&) {
        ++asked;
        Dataset::abort();
    };
    openTaxer(ds);
    QSignalSpy states(&ds, &Dataset::stateChanged);
    ds.edit();
    QCOMPARE(asked, 1);
    QCOMPARE(ds.state(), DatasetState::Browse);
    // No stateChanged was emitted at all, so the state never left Browse, not even for a moment.
    QCOMPARE(states.count(), 0);
    QVERIFY_THROWS_EXCEPTION(DbError, ds.setValue(QStringLiteral("tName"), QStringLiteral("乙")));
    // post in Browse has nothing to post and returns without throwing.
    ds.post();
    QCOMPARE(ds.asString(QStringLiteral("tName")), QStringLiteral("甲"));
    QCOMPARE(scalar("SELECT tName FROM taxer"), QStringLiteral("甲"));
}

// after-cancel runs when an edit or an insert is cancelled, once the
// dataset browses again; a cancel with nothing to cancel calls nothing.
void TestDataset::afterCancelRuns()
{
    exec("INSERT INTO taxer(tCode, tName) VALUES('A01','甲')");
    Dataset ds;
    QStringList calls;
    ds.afterCancel = [&](Dataset& d) {
        // Records the state, the record count and the name at the moment the hook runs.
        calls << QStringLiteral("%1 %2 %3")
                     .arg(d.state() == DatasetState::Browse ? "browsing" : "editing")
                     .arg(d.recordCount())
                     .arg(d.asString(QStringLiteral("tName")));
    };
    openTaxer(ds);
    ds.edit();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("改"));
    ds.cancel();
    // "browsing" with the original name shows that afterCancel runs after the values are restored
    // and the state is Browse again.
    QCOMPARE(calls, QStringList{"browsing 1 甲"});
    ds.append();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("新"));
    ds.cancel();
    // After the appended row is cancelled, the count is back to 1 and the current row is the
    // original one.
    QCOMPARE(calls, (QStringList{"browsing 1 甲", "browsing 1 甲"}));
    // A cancel in Browse has nothing to cancel, so no hook runs.
    ds.cancel();
    QCOMPARE(calls.size(), 2);
}

void TestDataset::savedRowSurvivesKill()
{
    if (TestInstall::onServer())
        QSKIP("kills a writer of the database file; the server's case is in tst_server");
    const QString db = m_install->path(QStringLiteral("tax.mdb"));
    // This process lets go of the database before the child uses it, and connects again only after
    // the child is dead.
    frmDm->disconnect();
    QProcess child;
    // Runs this same test executable in child mode: main sees --post-and-die and calls postAndDie
    // with the path.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--post-and-die"), db});
    QVERIFY(child.waitForFinished(20000));
    // CrashExit shows that the child died by the signal and did not return from postAndDie.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    frmDm->connectTo(db);
    // The row posted just before SIGKILL is in the file, so post had finished writing it before it
    // returned.
    QCOMPARE(scalar("SELECT tName FROM taxer WHERE tCode='K01'"), QStringLiteral("刚保存就被杀掉"));
}

void TestDataset::refusedPostKeepsRowsInPlace()
{
    exec("INSERT INTO taxer(tCode, tName) VALUES('A', 'a'), ('B', 'b')");
    Dataset ds;
    bool refuse = true;
    ds.beforePost = [&](Dataset&) {
        if (refuse)
            Dataset::abort();
    };
    openTaxer(ds);
    ds.edit();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("changed"));
    // Neither a filter nor a sort may move the edited row under another one.
    setFilter(ds, QStringLiteral("tCode='B'"));
    // Sorting by tCode would also reorder the rows while the edit is still pending.
    ds.setSort({{ds.fieldIndex(QStringLiteral("tCode")), true}});
    // The filter on B would drop the edited A row, yet both rows remain and A is still current
    // while its post is refused.
    QCOMPARE(ds.recordCount(), 2);
    QCOMPARE(ds.asString(QStringLiteral("tCode")), QStringLiteral("A"));
    // A row loop ends instead of spinning on the row being edited.
    int steps = 0;
    // Each move tries to post the pending edit. The cap of 10 steps keeps a loop that never
    // advanced from hanging the test.
    for (ds.first(); !ds.eof() && steps < 10; ds.next())
        ++steps;
    QVERIFY(steps < 10);
    refuse = false;
    // Once the hook stops refusing, the edit is saved to row A.
    ds.post();
    QCOMPARE(scalar("SELECT group_concat(tName) FROM (SELECT tName FROM taxer ORDER BY tCode)"),
             QStringLiteral("changed,b"));
}

void TestDataset::rowFoundAgainOnlyIfUnchanged()
{
    if (TestInstall::onServer())
        QSKIP("reuses the file's rowids; the server's rows are refused the same way in tst_server");
    exec("INSERT INTO taxer(tCode, tName) VALUES('A', 'a'), ('B', 'b')");
    Dataset ds;
    openTaxer(ds);
    // The current row is B, the last one.
    ds.last();
    // Elsewhere B goes and Z comes, taking B's rowid.
    exec("DELETE FROM taxer WHERE tCode='B'");
    exec("INSERT INTO taxer(tCode, tName) VALUES('Z', 'z')");
    // Confirms that Z now holds the rowid the dataset read for B.
    QCOMPARE(scalar("SELECT rowid FROM taxer WHERE tCode='Z'"), QString::number(ds.rowId()));
    ds.edit();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("for B"));
    // The rowid alone now matches Z, but post refuses because the row no longer holds what the
    // dataset read.
    QVERIFY_THROWS_EXCEPTION(DbError, ds.post());
    QCOMPARE(ds.state(), DatasetState::Edit);
    ds.cancel();
    // remove is refused the same way, so Z keeps its name.
    QVERIFY_THROWS_EXCEPTION(DbError, ds.remove());
    QCOMPARE(scalar("SELECT tName FROM taxer WHERE tCode='Z'"), QStringLiteral("z"));
}

namespace {
// Another officer's session on the same database: a connection of its own.
class OtherOfficer {
public:
    // Opens a connection separate from frmDm: a new server connection when testing on the server,
    // otherwise the database file opened a second time. qFatal ends the whole test run if the file
    // cannot be opened.
    explicit OtherOfficer(const TestInstall& install)
    {
        if (TestInstall::onServer())
            m_server = std::make_unique<pgengine::Connection>(install.serverConninfo());
        else if (sqlite3_open(install.path(QStringLiteral("tax.mdb")).toUtf8().constData(), &m_db) != SQLITE_OK)
            qFatal("cannot open the database a second time");
    }
    // m_db stays null on the server. sqlite3_close on a null handle does nothing.
    ~OtherOfficer() { sqlite3_close(m_db); }
    void exec(const QString& sql, const QVariantList& values = {})
    {
        if (m_server)
            m_server->exec(sql, values);
        else
            sqlvalue::run(m_db, sql, values);
    }

private:
    std::unique_ptr<pgengine::Connection> m_server;
    sqlite3* m_db = nullptr;
};

// Runs the action and returns the DbError message, or an empty string when nothing was thrown. The
// data tables use that empty string for "saved". Exceptions of other types pass through.
QString refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const DbError& e) {
        return e.message();
    }
    return QString();
}
} // namespace

// Officer B reads a marked taxpayer and changes the phone; meanwhile officer
// A runs a statement of his own.  B's save is refused only when A changed
// the phone too, or the row is gone; otherwise both changes are kept.
void TestDataset::twoOfficersSave_data()
{
    QTest::addColumn<QString>("meanwhile"); // A's statement
    QTest::addColumn<QString>("refused");   // B's message; empty: saved
    QTest::addColumn<QString>("stored");    // name|phone|mark afterwards
    QTest::newRow("nothing") << "" << "" << "甲|B的电话|1";
    QTest::newRow("A changed the name") << "UPDATE taxer SET tName = 'A的名称' WHERE tCode = 'T1'"
                                        << "" << "A的名称|B的电话|1";
    // Clears the mark on every row, not just T1.
    QTest::newRow("A cleared the marks (清选)") << "UPDATE taxer SET tSelected = 0" << "" << "甲|B的电话|0";
    QTest::newRow("A changed the phone") << "UPDATE taxer SET tContactTel = 'A的电话' WHERE tCode = 'T1'"
                                         << "该记录已被其他用户修改，请重新查询后再改" << "甲|A的电话|1";
    // '111' is the phone T1 already holds, so no value changed and B's save goes through. The
    // check is by value, not by whether a statement touched the row.
    QTest::newRow("A set the phone it had") << "UPDATE taxer SET tContactTel = '111' WHERE tCode = 'T1'"
                                            << "" << "甲|B的电话|1";
    // No T1 row is left, and stored is empty to match what scalar gives for no row.
    QTest::newRow("A deleted the row") << "DELETE FROM taxer WHERE tCode = 'T1'"
                                       << "该记录已被其他用户删除" << "";
}

void TestDataset::twoOfficersSave()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, refused);
    QFETCH(QString, stored);
    // T2 has a NULL phone. The check at the end reads it through COALESCE.
    exec("INSERT INTO taxer(tCode, tName, tContactTel, tSelected) VALUES('T1', '甲', '111', 1), ('T2', '乙', NULL, 1)");
    OtherOfficer a(*m_install);
    Dataset b;
    openTaxer(b);
    b.edit();
    b.setValue(QStringLiteral("tContactTel"), QStringLiteral("B的电话"));
    if (!meanwhile.isEmpty())
        a.exec(meanwhile);
    QCOMPARE(refusal([&] { b.post(); }), refused);
    if (refused.isEmpty()) {
        QCOMPARE(b.state(), DatasetState::Browse);
        // The saved row reads back as the table holds it, A's change with B's.
        QCOMPARE(QStringLiteral("%1|%2|%3")
                     .arg(b.asString(QStringLiteral("tName")), b.asString(QStringLiteral("tContactTel")),
                          b.asString(QStringLiteral("tSelected"))),
                 stored);
    } else {
        // Still editing, B's input kept for another try.
        QCOMPARE(b.state(), DatasetState::Edit);
        QCOMPARE(b.asString(QStringLiteral("tContactTel")), QStringLiteral("B的电话"));
    }
    // In the refused rows, stored shows the table as A left it, not B's input.
    QCOMPARE(scalar("SELECT tName || '|' || tContactTel || '|' || tSelected FROM taxer WHERE tCode = 'T1'"), stored);
    // The other row was never touched by B's save.
    QCOMPARE(scalar("SELECT tName || '|' || COALESCE(tContactTel, '') FROM taxer WHERE tCode = 'T2'"),
             QStringLiteral("乙|"));
}

// A delete goes only as the officer saw the row: any column changed since,
// a mark included, refuses it.
void TestDataset::twoOfficersDelete_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("refused");
    QTest::newRow("nothing") << "" << "";
    QTest::newRow("A changed the name") << "UPDATE taxer SET tName = 'A的名称' WHERE tCode = 'T1'"
                                        << "该记录已被其他用户修改，请重新查询后再删除";
    QTest::newRow("A cleared the marks (清选)") << "UPDATE taxer SET tSelected = 0"
                                                 << "该记录已被其他用户修改，请重新查询后再删除";
    // A change to T2 does not refuse the delete of T1.
    QTest::newRow("A changed another row") << "UPDATE taxer SET tName = 'A的名称' WHERE tCode = 'T2'" << "";
    QTest::newRow("A deleted the row") << "DELETE FROM taxer WHERE tCode = 'T1'" << "该记录已被其他用户删除";
}

void TestDataset::twoOfficersDelete()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, refused);
    exec("INSERT INTO taxer(tCode, tName, tContactTel, tSelected) VALUES('T1', '甲', '111', 1), ('T2', '乙', NULL, 1)");
    OtherOfficer a(*m_install);
    Dataset b;
    openTaxer(b);
    if (!meanwhile.isEmpty())
        a.exec(meanwhile);
    QCOMPARE(refusal([&] { b.remove(); }), refused);
    if (!refused.isEmpty()) {
        // The grid's selection of the same row is refused alike.
        QCOMPARE(refusal([&] { b.removeRows({0}); }), refused);
        // Neither refused delete removed the row from the dataset.
        QCOMPARE(b.recordCount(), 2);
    }
    // T1 is gone when B's delete went through or when A deleted it.
    const bool gone = refused.isEmpty() || meanwhile.startsWith(QLatin1String("DELETE"));
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer WHERE tCode = 'T1'"), gone ? QStringLiteral("0") : QStringLiteral("1"));
    QCOMPARE(scalar("SELECT COUNT(*) FROM taxer WHERE tCode = 'T2'"), QStringLiteral("1"));
}

// Fractions a decimal text cannot hold exactly are still found as read.
void TestDataset::floatColumnsFoundAsRead()
{
    // A detail row needs its taxpayer.
    QVERIFY(execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO taxer(tCode, mCode) VALUES(?, ?)"),
                    {QStringLiteral("T1"), QStringLiteral("u1")}));
    // 0.1 + 0.2 gives 0.30000000000000004, and 1/3 has no short decimal form. Both are bound as
    // doubles through parameters.
    QVERIFY(execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO audit(tCode, aRatio, aTax) VALUES(?, ?, ?)"),
                    {QStringLiteral("T1"), 0.1 + 0.2, 1.0 / 3}));
    Dataset b;
    b.setSql(QStringLiteral("SELECT * FROM audit"));
    b.setUpdateTable(QStringLiteral("audit"));
    b.open();
    // An exact comparison: the value read is the same double that was bound.
    QCOMPARE(b.asFloat(QStringLiteral("aRatio")), 0.1 + 0.2);
    b.edit();
    b.setValue(QStringLiteral("aRatio"), b.asFloat(QStringLiteral("aTax")) * 3);
    b.setValue(QStringLiteral("aTax"), 2.0 / 3);
    // post finds the row by comparing the values it read. Those values are the exact doubles, so
    // the row is found and nothing is refused.
    QCOMPARE(refusal([&] { b.post(); }), QString());
    QCOMPARE(b.asFloat(QStringLiteral("aTax")), 2.0 / 3);
    QCOMPARE(refusal([&] { b.remove(); }), QString()); // every column as read
    QCOMPARE(scalar("SELECT COUNT(*) FROM audit"), QStringLiteral("0"));
}

// Child mode for savedRowSurvivesKill: post one row, then die at once.
static int postAndDie(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child builds its own data module and connection, since the fixture and TestInstall do
    // not run in this mode.
    frmDm = new TfrmDm;
    // argv[2] is the database path passed by savedRowSurvivesKill.
    frmDm->connectTo(QString::fromLocal8Bit(argv[2]));
    Dataset ds;
    openTaxer(ds);
    ds.append();
    ds.setValue(QStringLiteral("tCode"), QStringLiteral("K01"));
    ds.setValue(QStringLiteral("tName"), QStringLiteral("刚保存就被杀掉"));
    ds.post();
    // SIGKILL cannot be caught, so no destructor, disconnect or flush runs after post returns.
    std::raise(SIGKILL);
    return 1;
}

int main(int argc, char** argv)
{
    // Child mode is checked before any application object is made, and the test slots never run in
    // it.
    if (argc == 3 && qstrcmp(argv[1], "--post-and-die") == 0)
        return postAndDie(argc, argv);
    // A QApplication and not a QCoreApplication, because cancelNewRowUnderGrid builds a DbGrid
    // widget.
    QApplication app(argc, argv);
    TestDataset t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_dataset.moc"
