// The demo data generator: sane rows for one user, the same rows for the same
// seed, nothing added on a failure, and the demo installation.
#include "data/common.h"
#include "data/datamodule.h"
#include "app/globals.h"
#include "tests/support/testinstall.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"
#include "users/password.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

namespace {

// Runs a one-value query and returns it as an int, or -1 when the value does not convert, so a
// broken query can never pass a comparison with a count of zero or more.
int count(const QString& sql, const QVariantList& values = {})
{
    bool ok = false;
    const int n = getSqlValue(QStringLiteral("test.count"), sql, values).toInt(&ok);
    return ok ? n : -1;
}

// Every row of the five data tables as text, in a fixed order.
QString dump(const QString& path)
{
    // Reads the file through its own read-only SQLite handle rather than frmDm's connection, so
    // any database file can be dumped, including one no connection has open.
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QString out;
    // Each table is sorted on a key column, so the text does not depend on the order SQLite
    // happens to return rows in.
    for (const char* sql : {"SELECT * FROM area ORDER BY aCode", "SELECT * FROM taxer ORDER BY tCode",
                            "SELECT * FROM yingye ORDER BY tid", "SELECT * FROM audit ORDER BY aID",
                            "SELECT * FROM tax ORDER BY tid"}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                out += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))) + u'|';
            out += u'\n';
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Accepts exactly 18 characters: 17 digits, then a check character picked by the weighted digit
// sum modulo 11.
bool validIdentityNumber(const QString& id)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (id.size() != 18)
        return false;
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        if (!id.at(i).isDigit())
            return false;
        sum += id.at(i).digitValue() * weights[i];
    }
    // The remainder indexes the check string: a sum of 200 gives 200 % 11 = 2, so the last
    // character must be 'X'; a remainder of 0 requires '1'.
    return id.at(17) == QLatin1Char("10X98765432"[sum % 11]);
}

// Options for a small, fully determined fill for one user: 40 taxpayers in 6 areas, a fixed seed,
// and a fixed day that the tests compare dates against.
demodata::Options small(const QString& user)
{
    demodata::Options o;
    o.userCode = user;
    o.taxpayers = 40;
    o.areas = 6;
    o.detailRows = 333; // not a multiple of the taxpayers
    o.seed = 7;
    o.today = QDate(2031, 6, 15);
    return o;
}

} // namespace

// Each test function works on the database of its own TestInstall.
class TestDemoData : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    // Qt Test calls init before and cleanup after every test function, so no test sees rows
    // another one added.
    void init() { m_install = std::make_unique<TestInstall>(); }
    void cleanup() { m_install.reset(); }

    void rowsAreSane();
    void sameSeedSameRows();
    void failureAddsNothing();
    void demoInstallation();
    void demoReachesToday();
};

// Fills the install's database for u1, then checks that fill's reported counts match the rows
// written, that rows refer to each other, and that dates and texts have valid forms.
void TestDemoData::rowsAreSane()
{
    demodata::Counts c;
    QString error;
    QVERIFY2(demodata::fill(frmDm->handle(), small(QStringLiteral("u1")), &c, &error), qPrintable(error));
    QCOMPARE(c.taxpayers, 40);
    QCOMPARE(c.areas, 6);
    // The three detail tables share the 333 rows exactly, although 333 is 8 × 40 + 13 and cannot
    // be spread evenly over the taxpayers.
    QCOMPARE(c.yingye + c.audit + c.tax, 333);
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE mCode='u1'"), 40);
    QCOMPARE(count("SELECT COUNT(*) FROM area WHERE mCode='u1'"), 6);
    QCOMPARE(count("SELECT (SELECT COUNT(*) FROM yingye) + (SELECT COUNT(*) FROM audit) + (SELECT COUNT(*) "
                   "FROM tax)"),
             333);
    // One of fill's per-table counts is checked against its own table, not just through the sum.
    QCOMPARE(count("SELECT COUNT(*) FROM audit"), c.audit);

    // every detail row has its taxpayer, every taxpayer one of the user's areas
    QCOMPARE(count("SELECT COUNT(*) FROM (SELECT tCode FROM yingye UNION ALL SELECT tCode FROM audit "
                   "UNION ALL SELECT tCode FROM tax) d WHERE tCode NOT IN (SELECT tCode FROM taxer)"),
             0);
    // A NULL aCode is tested on its own because NOT IN with NULL on the left yields NULL, not
    // true, and the row would not be counted.
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE aCode IS NULL OR aCode NOT IN "
                   "(SELECT aCode FROM area WHERE mCode='u1')"),
             0);
    // Each audit row needs a positive aCount and aTax equal to aCount × aRatio / 100 within 1e-9;
    // for aCount 3 and aRatio 5 that is 0.15.
    QCOMPARE(
        count("SELECT COUNT(*) FROM audit WHERE aCount <= 0 OR abs(aTax - aCount * aRatio / 100.0) > 1e-9"),
        0);

    // dates are real "YYYY-MM-DD" days in order: registered, opened, paid
    const QStringList dates = {"taxer.tRegistDate", "taxer.tOpenDate", "taxer.taxStatusChangeDate",
                               "yingye.tStartDate", "yingye.tEndDate", "audit.aStartDate",
                               "audit.aEndDate",    "tax.tDate"};
    // Each entry is "table.column", split at the first dot into the two names.
    for (const QString& d : dates) {
        const QString table = d.section(u'.', 0, 0), column = d.section(u'.', 1);
        // Only tEndDate may be NULL; every other listed column must hold a date.
        const bool optional = column == QLatin1String("tEndDate");
        // With %3 = 0, "IS NULL AND NOT 0" counts a NULL as a failure; with %3 = 1 it is never
        // true, and a NULL also makes the GLOB and date() tests NULL, so an empty tEndDate passes.
        // The date() comparison counts a well-shaped string that SQLite reads as some other day.
        QCOMPARE(
            count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 IS NULL AND NOT %3 OR "
                                 "%2 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' = 0 OR date(%2) <> %2")
                      .arg(table, column, optional ? "1" : "0")),
            0);
    }
    // Plain text comparison works because 'YYYY-MM-DD' sorts like the days it names: opening never
    // before registration, registration from 2025 on, opening no later than the options' day.
    QCOMPARE(
        count(
            "SELECT COUNT(*) FROM taxer WHERE tOpenDate < tRegistDate OR substr(tRegistDate, 1, 4) < '2025' "
            "OR tOpenDate > '2031-06-15'"),
        0);
    // The data reaches the given day and no further.
    QCOMPARE(count("SELECT COUNT(*) FROM (SELECT tDate AS d FROM tax UNION ALL SELECT taxStatusChangeDate FROM "
                   "taxer UNION ALL SELECT tStartDate FROM yingye UNION ALL SELECT aStartDate FROM audit) "
                   "WHERE d > '2031-06-15'"),
             0);
    // No payment is dated before its taxpayer's opening day.
    QCOMPARE(count("SELECT COUNT(*) FROM tax t, taxer x WHERE t.tCode = x.tCode AND t.tDate < x.tOpenDate"),
             0);
    QCOMPARE(count("SELECT COUNT(*) FROM audit WHERE aEndDate < aStartDate"), 0);

    // texts: dictionary values, identity numbers with their check character
    for (const auto& [column, ident] :
         {std::pair{"tTrade", "行业种类"}, {"taxType", "税户类型"}, {"taxStatus", "税务状态"}}) {
        // The allowed values come from the DataDic section of the settings file, under the
        // dictionary key paired with each column.
        QStringList allowed, used;
        readIniList(allowed, IniFileName, QStringLiteral("DataDic"), false, QString::fromUtf8(ident));
        // Only distinct values are read, so each bad value appears once in the failure message.
        sqlToList("t", QStringLiteral("SELECT DISTINCT %1 FROM taxer").arg(QLatin1String(column)), used);
        for (const QString& v : used)
            QVERIFY2(allowed.contains(v), qPrintable(v));
    }
    QStringList ids;
    sqlToList("t", "SELECT tID FROM taxer", ids);
    for (const QString& id : ids)
        QVERIFY2(validIdentityNumber(id), qPrintable(id));
    // Required texts must be non-empty and tSex one of the two listed values.
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tName = '' OR tContacter = '' OR tRegistAddress = '' "
                   "OR tContactTel = '' OR tSex NOT IN ('男', '女')"),
             0);
}

// Builds three new database files, filled with seeds 11, 11 and 12, and compares their dumps.
void TestDemoData::sameSeedSameRows()
{
    QTemporaryDir dir;
    QStringList dumps;
    for (quint64 seed : {11, 11, 12}) {
        // File names follow the number of dumps made so far: t0.mdb, t1.mdb, t2.mdb.
        const QString path = dir.filePath(QStringLiteral("t%1.mdb").arg(dumps.size()));
        QVERIFY(dbinit::createDatabase(path));
        demodata::Options o = small(QStringLiteral("u1"));
        o.seed = seed;
        // This overload of fill takes the file path rather than the install's open handle.
        QVERIFY(demodata::fill(path, o));
        dumps << dump(path);
    }
    // A dump longer than 1000 characters shows rows were written, so the equality below is not
    // between two empty texts.
    QVERIFY(dumps.at(0).size() > 1000);
    QCOMPARE(dumps.at(0), dumps.at(1));
    // Seed 12 must change at least one value somewhere in the five tables.
    QVERIFY(dumps.at(0) != dumps.at(2));
}

// Codes are unique over all users: a fill that meets a code already taken
// halfway is refused whole; with free codes a second user gets his own rows.
void TestDemoData::failureAddsNothing()
{
    // u1's rows go in first, so the refused fill below must also leave them and their detail rows
    // untouched.
    QVERIFY(demodata::fill(frmDm->handle(), small(QStringLiteral("u1"))));
    const int details = count("SELECT (SELECT COUNT(*) FROM yingye) + (SELECT COUNT(*) FROM audit) + "
                              "(SELECT COUNT(*) FROM tax)");
    // Puts a taxpayer code under a third user; the u2 fill below, with prefix 370103, reaches this
    // code and meets the unique constraint.
    QVERIFY(execSql("t", "INSERT INTO taxer(mCode, tCode) VALUES('u9', '370103000030')"));

    demodata::Options other = small(QStringLiteral("u2"));
    // Prefixes that keep u2's codes apart from u1's: the same options succeed beside u1's rows
    // once the planted row is gone.
    other.taxPrefix = QStringLiteral("370103");
    other.areaPrefix = QStringLiteral("Q");
    QString error;
    QVERIFY(!demodata::fill(frmDm->handle(), other, nullptr, &error));
    QVERIFY2(error.contains(QStringLiteral("UNIQUE")), qPrintable(error));
    // Nothing written before the collision remains: no taxpayers or areas for u2, and the detail
    // total is still the one after u1's fill.
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE mCode='u2'"), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM area WHERE mCode='u2'"), 0);
    QCOMPARE(count("SELECT (SELECT COUNT(*) FROM yingye) + (SELECT COUNT(*) FROM audit) + (SELECT COUNT(*) "
                   "FROM tax)"),
             details);

    QVERIFY(execSql("t", "DELETE FROM taxer WHERE mCode='u9'"));
    QVERIFY2(demodata::fill(frmDm->handle(), other, nullptr, &error), qPrintable(error));
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE mCode='u2'"), 40);
    QCOMPARE(count("SELECT COUNT(*) FROM area WHERE mCode='u2'"), 6);
    // u1's rows are untouched by the second user's fill.
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE mCode='u1'"), 40);
    // the connection is left outside any transaction
    QVERIFY(connExec("t", "BEGIN"));
    QVERIFY(connExec("t", "COMMIT"));
}

// Creates a demo installation in a folder that does not yet exist, checks its settings file, its
// single demo user and its rows, then that a second creation there is refused.
void TestDemoData::demoInstallation()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("demo"));
    QString error;
    QVERIFY2(demodata::createDemo(target, &error), qPrintable(error));
    QFile ini(target + QStringLiteral("/myapp.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The settings file must equal dbinit::defaultSettings() byte for byte.
    QCOMPARE(ini.readAll(), dbinit::defaultSettings());

    frmDm->connectTo(target + QStringLiteral("/tax.mdb"));
    QCOMPARE(count("SELECT COUNT(*) FROM manager"), 1);
    QCOMPARE(getSqlValue("t", "SELECT mWhoInput FROM manager WHERE mCode='demo'"), QStringLiteral("demo"));
    const QString hash = getSqlValue("t", "SELECT mPassword FROM manager WHERE mCode='demo'");
    // The stored hash accepts "demo" and rejects "Demo", so the check is case sensitive.
    QVERIFY(verifyPassword(hash, QStringLiteral("demo")));
    QVERIFY(!verifyPassword(hash, QStringLiteral("Demo")));
    // The demo has fixed sizes: 300 taxpayers in 20 areas and more than 1000 payments.
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE mCode='demo'"), 300);
    QCOMPARE(count("SELECT COUNT(*) FROM area WHERE mCode='demo'"), 20);
    QVERIFY(count("SELECT COUNT(*) FROM tax") > 1000);
    // The connection is closed before the raw read of the same file below.
    frmDm->disconnect();

    const QString before = dump(target + QStringLiteral("/tax.mdb"));
    // A second call into the same folder fails with the message checked below and leaves every row
    // of tax.mdb as it was.
    QVERIFY(!demodata::createDemo(target, &error));
    QVERIFY2(error.contains(QStringLiteral("已经存在")), qPrintable(error));
    QCOMPARE(dump(target + QStringLiteral("/tax.mdb")), before);
}

// A new installation's statistics sheet and chart show real figures on its
// first day: the data runs up to the day it was made.
void TestDemoData::demoReachesToday()
{
    QTemporaryDir dir;
    QString error;
    const QDate today(2031, 6, 15);
    // The day is passed explicitly; the target here is the temporary folder itself, which already
    // exists but is empty.
    QVERIFY2(demodata::createDemo(dir.path(), &error, today), qPrintable(error));
    sqlite3* db = nullptr;
    QVERIFY(sqlite3_open_v2(QFile::encodeName(dir.filePath(QStringLiteral("tax.mdb"))).constData(), &db,
                            SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK);
    // Returns the first column of the first row, or -1 when the statement does not prepare or
    // gives no row; sqlite3_finalize accepts the null statement a failed prepare leaves.
    auto value = [db](const char* sql) {
        sqlite3_stmt* st = nullptr;
        qint64 v = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    };
    // payments in the month up to today, status changes in the year, every year of the chart
    QVERIFY(value("SELECT COUNT(*) FROM tax WHERE tDate BETWEEN '2031-05-15' AND '2031-06-15'") > 10);
    QVERIFY(value("SELECT COUNT(*) FROM taxer WHERE taxStatusChangeDate BETWEEN '2030-06-15' AND '2031-06-15'") >
            10);
    QCOMPARE(value("SELECT COUNT(*) FROM tax WHERE tDate > '2031-06-15'"), 0);
    // Payments span seven distinct years, the latest 2031; substr yields text, which
    // sqlite3_column_int64 reads as the number 2031.
    QCOMPARE(value("SELECT COUNT(DISTINCT substr(tDate, 1, 4)) FROM tax"), 7);
    QCOMPARE(value("SELECT MAX(substr(tDate, 1, 4)) FROM tax"), 2031);
    sqlite3_close(db);
}

QTEST_MAIN(TestDemoData)
#include "tst_demodata.moc"
