// Making and moving a server database with the install tool: a database
// that holds Corvane's tables or another program's objects is refused and
// left alone, a fresh one accepted, an older one moved whole into a "C"
// database, and codes fold only in their ASCII letters (on both engines).
#include "app/globals.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "tests/app/serverfixture.h"
#include "tests/support/testinstall.h"
#include "tools/dbinit.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>
#include <memory>

using namespace servertest;

namespace {

// The code with the letter case of its ASCII letters turned over.
QString asciiSwapped(const QString& code)
{
    QString out = code;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    }
    return out;
}

// How the administrator makes a database fit for Corvane.
const QByteArray kCLocale = "ENCODING 'UTF8' LOCALE_PROVIDER libc LOCALE 'C' TEMPLATE template0";

// A database of the test cluster of its own, dropped at the end.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const QByteArray& options)
    {
        static int serial = 0;
        m_name = QStringLiteral("corvane_s%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        admin().execNative("CREATE DATABASE " + m_name.toUtf8() + ' ' + options);
    }
    ~ScratchDatabase()
    {
        try {
            admin().execNative("DROP DATABASE IF EXISTS " + m_name.toUtf8() + " WITH (FORCE)");
        } catch (const DbError&) {
        }
    }
    const QString& name() const { return m_name; }
    QString conninfo() const { return TestInstall::clusterConninfo(m_name); }
    // Runs statements there without Corvane's tables.
    void script(const QByteArray& sql) const { pgengine::Connection(conninfo(), false).execScript(sql); }
    QString value(const QByteArray& sql) const
    {
        return pgengine::Connection(conninfo(), false).execNative(sql).value(0, 0).toString();
    }

private:
    static pgengine::Connection& admin()
    {
        static pgengine::Connection c(TestInstall::clusterConninfo(QStringLiteral("postgres")), false);
        return c;
    }
    QString m_name;
};

// A database as corvane-mkdb made it before it asked for LC_CTYPE "C": the
// cluster's own locale, where citext folds every letter.
std::unique_ptr<ScratchDatabase> oldWayDatabase()
{
    dbinit::defaultSettings(); // the install resources
    QFile schema(QStringLiteral(":/install/schema-pg.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        return nullptr;
    auto db = std::make_unique<ScratchDatabase>(QByteArray());
    db->script(schema.readAll());
    return db;
}

// Every row of a table as the server writes it, in one text.
QString tableText(const ScratchDatabase& db, const char* table)
{
    return db.value(QByteArray("SELECT string_agg(t::text, '|' ORDER BY t::text) FROM ") + table + " t");
}

} // namespace

class TstServerDb : public QObject {
    Q_OBJECT
private slots:
    // On a database of one shared role, as an earlier Corvane made it.
    void initTestCase() { TestInstall::setOfficerRoles(false); }
    void init()
    {
        // The rule for codes is the same on both engines.
        const bool bothEngines = QByteArray(QTest::currentTestFunction()) == "codesFoldAsciiOnly";
        if (!TestInstall::onServer() && !bothEngines)
            QSKIP("no test server (CORVANE_TEST_ENGINE=server, CORVANE_TEST_PGCONN)");
        m_install = std::make_unique<TestInstall>();
    }
    void cleanup() { m_install.reset(); }

    void installToolRefusals();
    void codesFoldAsciiOnly_data();
    void codesFoldAsciiOnly();
    void foreignDatabaseRefused_data();
    void foreignDatabaseRefused();
    void freshDatabaseAccepted_data();
    void freshDatabaseAccepted();
    void moveKeepsRowsUnderNarrowRule();
    void moveRefusesPartedCodes();

private:
    std::unique_ptr<TestInstall> m_install;
};

void TstServerDb::installToolRefusals()
{
    QString error;
    // The installation's database holds Corvane's tables already.
    QVERIFY(!dbinit::createServerDatabase(m_install->serverConninfo(), &error));
    QCOMPARE(error, QStringLiteral("数据库中已经有表，Corvane 只在空数据库中建表"));
    QVERIFY(!dbinit::createServerDatabase(m_install->serverConninfo() + QStringLiteral(" password=secret"), &error));
    QVERIFY(error.contains(QStringLiteral(".pgpass")));
    // A database without Corvane's tables is refused at connect.
    QVERIFY_THROWS_EXCEPTION(DbError, frmDm->connectToServer(TestInstall::clusterConninfo(QStringLiteral("postgres"))));
}

// Only ASCII letters fold; every other character compares exactly, as the
// file's NOCASE does.
void TstServerDb::codesFoldAsciiOnly_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("full-width and ASCII") << "ａ１" << "a1" << false;
    QTest::newRow("full-width cases") << "Ａ１" << "ａ１" << false;
    QTest::newRow("Greek cases") << "Σ1" << "σ1" << false;
    QTest::newRow("full-width letters and ASCII") << "ａｂ" << "ab" << false;
    QTest::newRow("umlaut cases") << "ÄB" << "äb" << false;
    QTest::newRow("ASCII cases") << "Ab" << "aB" << true;
}

void TstServerDb::codesFoldAsciiOnly()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    addTaxer(first, QStringLiteral("甲"));
    QString message;
    const bool saved = execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO taxer(tCode, tName, mCode) VALUES(?, ?, ?)"),
                               {second, QStringLiteral("乙"), QStringLiteral("u1")}, &message);
    QCOMPARE(saved, !same);
    if (same)
        QVERIFY2(message.startsWith(QStringLiteral("与已有的记录重复")), qPrintable(message));
    // Looked up ignoring the case of its ASCII letters, each code finds its own row.
    for (const QString& code : {first, second}) {
        const QString owner = code == second && !same ? QStringLiteral("乙") : QStringLiteral("甲");
        QCOMPARE(scalar(QStringLiteral("SELECT tName FROM taxer WHERE tCode = ?"), {asciiSwapped(code)}), owner);
        // The check before a new code is saved, and the search panel's box.
        QVERIFY(recordExists(QStringLiteral("test"), QStringLiteral("taxer"), QStringLiteral("AND tCode = ?"),
                             {asciiSwapped(code)}));
        QCOMPARE(scalar(QStringLiteral("SELECT group_concat(tName) FROM taxer WHERE tCode LIKE ? ESCAPE '\\'"),
                        {asciiSwapped(code)}),
                 owner);
    }
    if (!TestInstall::onServer())
        return;
    // The lookup by code can use the unique index.
    pgengine::Connection db(m_install->serverConninfo());
    db.execNative("SET enable_seqscan = off");
    const QString plan =
        db.execNative("EXPLAIN SELECT * FROM taxer WHERE tcode = $1", {asciiSwapped(first)}).value(0, 0).toString();
    QVERIFY2(plan.contains(QLatin1String("taxer.tCode")), qPrintable(plan));
}

// Another program's database is left alone: refused, its objects named,
// nothing made in it.
void TstServerDb::foreignDatabaseRefused_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QString>("expected"); // %DB% is the database's name
    const QString foreign = QStringLiteral("数据库中已有其他对象，不能在这里建立 Corvane 的数据库：");
    QTest::newRow("another program's schema")
        << kCLocale
        << QByteArray("CREATE SCHEMA billing;"
                      "CREATE TABLE billing.invoices (id serial PRIMARY KEY, total numeric);"
                      "CREATE VIEW billing.unpaid AS SELECT * FROM billing.invoices;"
                      "CREATE FUNCTION billing.total() RETURNS numeric LANGUAGE sql AS 'SELECT sum(total) FROM billing.invoices'")
        << foreign + QStringLiteral("billing.invoices（表）、billing.total（函数）、billing.unpaid（视图）");
    QTest::newRow("sequence") << kCLocale << QByteArray("CREATE SEQUENCE public.bill_no")
                              << foreign + QStringLiteral("public.bill_no（序列）");
    QTest::newRow("type") << kCLocale << QByteArray("CREATE TYPE public.mood AS ENUM ('ok')")
                          << foreign + QStringLiteral("public.mood（类型）");
    QTest::newRow("composite type") << kCLocale << QByteArray("CREATE TYPE public.pair AS (a int, b int)")
                                    << foreign + QStringLiteral("public.pair（类型）");
    QTest::newRow("materialized view")
        << kCLocale << QByteArray("CREATE MATERIALIZED VIEW public.totals AS SELECT 1 AS n")
        << foreign + QStringLiteral("public.totals（物化视图）");
    QTest::newRow("another extension") << kCLocale << QByteArray("CREATE EXTENSION pg_trgm")
                                       << foreign + QStringLiteral("pg_trgm（扩展）");
    QTest::newRow("locale folding every letter")
        << QByteArray() << QByteArray()
        << QStringLiteral("数据库 %DB% 的区域设置（LC_CTYPE C.UTF-8，编码 UTF8）不合用：Corvane 的代码只不分英文字母的大小写，"
                          "在这个数据库里其他字母（如 Σ 与 σ）也会被当作同一代码。"
                          "请建立 UTF8 编码、LC_CTYPE 为 C 的数据库后再运行，例如：\n"
                          "CREATE DATABASE %DB% OWNER corvane ENCODING 'UTF8' LOCALE_PROVIDER libc LOCALE 'C' "
                          "TEMPLATE template0;");
}

void TstServerDb::foreignDatabaseRefused()
{
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, setup);
    QFETCH(QString, expected);
    ScratchDatabase db(options);
    if (!setup.isEmpty())
        db.script(setup);
    QString error;
    QVERIFY(!dbinit::createServerDatabase(db.conninfo(), &error));
    QCOMPARE(error, QString(expected).replace(QLatin1String("%DB%"), db.name()));
    QCOMPARE(db.value("SELECT count(*) FROM pg_extension WHERE extname = 'citext'"), QStringLiteral("0"));
    QCOMPARE(db.value("SELECT to_regclass('public.taxer') IS NULL"), QStringLiteral("1"));
}

void TstServerDb::freshDatabaseAccepted_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("citext left by an earlier Corvane") << QByteArray("CREATE EXTENSION citext");
}

void TstServerDb::freshDatabaseAccepted()
{
    QFETCH(QByteArray, setup);
    ScratchDatabase db(kCLocale);
    if (!setup.isEmpty())
        db.script(setup);
    QString error;
    QVERIFY2(dbinit::createServerDatabase(db.conninfo(), &error), qPrintable(error));
    pgengine::Connection corvane(db.conninfo()); // holds Corvane's tables now
    QVERIFY(corvane.table(QStringLiteral("taxer")));
}

// An existing database made with the cluster's locale moves into a "C" one
// whole: every row and number as it was, and from then on only ASCII letters fold.
void TstServerDb::moveKeepsRowsUnderNarrowRule()
{
    const auto old = oldWayDatabase();
    QVERIFY(old);
    old->script("INSERT INTO manager (mcode, mname, mpassword, mwhoinput) VALUES ('σ', '西格玛', 'x', NULL), ('Ａdmin', '管理', 'y', 'σ');"
                "INSERT INTO area (acode, aname, mcode) VALUES ('A1', '一区', 'σ');"
                "INSERT INTO datadic (ditemvalue, dident, dsort) VALUES ('商业', '行业', 1);"
                "INSERT INTO taxer (tcode, tname, mcode, acode, tselected) VALUES ('Σ1', '甲', 'σ', 'a1', 1), ('T2', '乙', 'σ', 'A1', 0);"
                "INSERT INTO yingye (tcode, tstartdate, tremark) VALUES ('t2', '2024-01-01', '备注');"
                "INSERT INTO audit (tcode, acount, aratio, atax) VALUES ('Σ1', 3, 0.1, 1234.5678901234567);"
                "INSERT INTO tax (tcode, tdate, ttax) VALUES ('Σ1', '2024-02-01', 0.30000000000000004), ('T2', '2024-02-02', 7);"
                "DELETE FROM tax WHERE tdate = '2024-02-02';");
    // The old rule: σ1 is taken for Σ1.
    QVERIFY_THROWS_EXCEPTION(DbError, old->script("INSERT INTO taxer (tcode) VALUES ('σ1')"));

    ScratchDatabase fresh(kCLocale);
    QString error;
    QVERIFY2(dbinit::moveServerDatabase(old->conninfo(), fresh.conninfo(), &error), qPrintable(error));
    for (const char* table : {"manager", "area", "datadic", "taxer", "yingye", "audit", "tax"})
        QCOMPARE(tableText(fresh, table), tableText(*old, table));
    QVERIFY(!tableText(fresh, "tax").isEmpty());

    pgengine::Connection moved(fresh.conninfo());
    // The numbers go on after the deleted payment, as they would have.
    qint64 tid = 0;
    QCOMPARE(refusal([&] {
                 tid = moved.execNative("INSERT INTO tax (tcode) VALUES ('T2') RETURNING tid").value(0, 0).toLongLong();
             }),
             QString());
    QCOMPARE(tid, 3);
    QCOMPARE(refusal([&] { moved.execNative("INSERT INTO taxer (tcode) VALUES ('σ1')"); }), QString());
    QCOMPARE(refusal([&] { moved.execNative("INSERT INTO taxer (tcode) VALUES ('t2')"); }),
             QStringLiteral("与已有的记录重复（taxer.tCode）"));
    // The old database is only read.
    QCOMPARE(old->value("SELECT count(*) FROM taxer"), QStringLiteral("2"));
}

// A code that names its row only when every letter folds would lose it in
// the move: the move is refused with the list, and nothing is made.
void TstServerDb::moveRefusesPartedCodes()
{
    const auto old = oldWayDatabase();
    QVERIFY(old);
    old->script("INSERT INTO manager (mcode) VALUES ('Ａdmin');"
                "INSERT INTO taxer (tcode, mcode) VALUES ('Σ1', 'ａdmin'), ('T2', 'ＡDMIN');"
                "INSERT INTO yingye (tcode) VALUES ('σ1'), ('t2');");
    ScratchDatabase fresh(kCLocale);
    QString error;
    QVERIFY(!dbinit::moveServerDatabase(old->conninfo(), fresh.conninfo(), &error));
    QCOMPARE(error, QStringLiteral("旧数据库中有代码只在英文以外的字母不分大小写时才与所指的记录相同，迁移后会对不上，"
                                   "什么也没有迁移。请先在旧数据库中把它们改成与所指记录完全一致：yingye.tCode σ1、taxer.mCode ａdmin"));
    QCOMPARE(fresh.value("SELECT to_regclass('public.taxer') IS NULL"), QStringLiteral("1"));
}

QTEST_MAIN(TstServerDb)
#include "tst_serverdb.moc"
