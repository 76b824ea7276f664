// The data layer on the database server with several sessions at once: a
// save or delete of a row another officer changed is refused, codes stay
// unique whoever saves first, a transaction dies whole with its client, and
// the next action after a server restart works again.  The server's texts
// are checked on every run (the statement translation in tst_pgtranslate).
#include "data/common.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/serverengine.h"
#include "data/dberror.h"
#include "data/enginetext.h"
#include "app/globals.h"
#include "data/packedrows.h"
#include "data/pgengine.h"
#include "data/transaction.h"
#include "tests/support/testinstall.h"
#include "tools/dbinit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

QString scalar(const QString& sql, const QVariantList& values = {})
{
    return getSqlValue(QStringLiteral("test"), sql, values);
}

void addTaxer(const QString& code, const QString& name, const QString& owner = QStringLiteral("u1"))
{
    QVERIFY(execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO taxer(tCode, tName, mCode) VALUES(?, ?, ?)"),
                    {code, name, owner}));
}

// An officer's list of his taxpayers, editable, on a session of its own.
std::unique_ptr<Dataset> officerList(pgengine::Connection* session)
{
    auto ds = std::make_unique<Dataset>();
    if (session) {
        // The engine goes with the dataset.
        auto* engine = new ServerEngine(session);
        QObject::connect(ds.get(), &QObject::destroyed, [engine] { delete engine; });
        ds->setEngine(engine);
    }
    ds->setSql(QStringLiteral("SELECT * FROM taxer WHERE mCode = ? ORDER BY tCode"));
    ds->setParams({QStringLiteral("u1")});
    ds->setUpdateTable(QStringLiteral("taxer"));
    ds->open();
    return ds;
}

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

class TstServer : public QObject {
    Q_OBJECT
private slots:
    // The engine's own cases (connect, refusals, reconnects) on a database of
    // one shared role, as an earlier Corvane made it; the officers' roles and
    // their rules are tst_security's.
    void initTestCase() { TestInstall::setOfficerRoles(false); }
    void init()
    {
        const QByteArray name(QTest::currentTestFunction());
        // The rule for codes is the same on both engines.
        const bool bothEngines = name == "codesFoldAsciiOnly";
        if (!TestInstall::onServer() && name != "serverTexts" && name != "connectFailureStates" && !bothEngines)
            QSKIP("no test server (CORVANE_TEST_ENGINE=server, CORVANE_TEST_PGCONN)");
        if (TestInstall::onServer() || bothEngines)
            m_install = std::make_unique<TestInstall>();
    }
    void cleanup() { m_install.reset(); }

    void serverTexts_data();
    void serverTexts();
    void lostUpdateRefused();
    void deletedMeanwhile();
    void sameCodeAtOnce();
    void refusedStatementKeepsTransaction();
    void refusedStatementLogged();
    void killedClientLeavesNothingHalfDone();
    void serverRestart();
    void listLeftWhileServerTakesNoConnections();
    void installToolRefusals();
    void codesFoldAsciiOnly_data();
    void codesFoldAsciiOnly();
    void foreignDatabaseRefused_data();
    void foreignDatabaseRefused();
    void freshDatabaseAccepted_data();
    void freshDatabaseAccepted();
    void moveKeepsRowsUnderNarrowRule();
    void moveRefusesPartedCodes();
    void connectFailureStates_data();
    void connectFailureStates();
    void connectRefusals_data();
    void connectRefusals();
    void serverNotAnswering();

private:
    std::unique_ptr<TestInstall> m_install;
};

void TstServer::serverTexts_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unique") << "23505" << "duplicate key value violates unique constraint \"taxer.tCode\""
                            << "taxer.tCode" << "与已有的记录重复（taxer.tCode）";
    QTest::newRow("named rule") << "23514" << "new row violates check constraint" << "税户代码超过50个字符"
                                << "税户代码超过50个字符";
    QTest::newRow("not null") << "23502" << "null value" << "taxer.tCode" << "必须填写的内容为空（taxer.tCode）";
    QTest::newRow("deadlock") << "40P01" << "deadlock detected" << "" << "数据库正被其他用户使用，请稍后再试";
    QTest::newRow("server gone") << "57P01" << "terminating connection due to administrator command" << ""
                                 << "与数据库服务器的连接已断开，这次操作没有完成";
    QTest::newRow("no server") << "08001" << "connection to server on socket failed: No such file" << ""
                               << "无法连接数据库服务器";
    QTest::newRow("wrong password") << "28P01" << "致命错误:  28P01: 用户 \"u\" 口令认证失败" << ""
                                    << "数据库服务器拒绝了登录（口令不对或没有权限），请找管理员";
    QTest::newRow("no entry for the role") << "28000" << "no pg_hba.conf entry" << ""
                                           << "数据库服务器拒绝了登录（口令不对或没有权限），请找管理员";
    // The state tells, never the words: a server may speak any language.
    QTest::newRow("words do not count") << "08001" << "FATAL:  password authentication failed for user" << ""
                                        << "无法连接数据库服务器";
    QTest::newRow("no database") << "3D000" << "致命错误:  3D000: 数据库 \"x\" 不存在" << ""
                                 << "服务器上没有这个数据库";
    QTest::newRow("two statements") << "42601" << "cannot insert multiple commands into a prepared statement" << ""
                                    << "一次只能执行一条语句";
    QTest::newRow("other words kept") << "42P01" << "relation \"nowhere\" does not exist" << ""
                                      << "relation \"nowhere\" does not exist";
}

void TstServer::serverTexts()
{
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    QCOMPARE(engineText(state, message, subject), expected);
}

void TstServer::lostUpdateRefused()
{
    addTaxer(QStringLiteral("T1"), QStringLiteral("甲"));
    pgengine::Connection other(m_install->serverConninfo());
    auto mine = officerList(nullptr);
    auto theirs = officerList(&other);

    // Both change the owner: the later save would overwrite the earlier.
    theirs->edit();
    theirs->setValue(QStringLiteral("tName"), QStringLiteral("乙的修改"));
    theirs->setValue(QStringLiteral("tContacter"), QStringLiteral("乙的业主"));
    theirs->post();

    mine->edit();
    mine->setValue(QStringLiteral("tContacter"), QStringLiteral("我的输入"));
    QCOMPARE(refusal([&] { mine->post(); }), QStringLiteral("该记录已被其他用户修改，请重新查询后再改"));
    // Still editing with the input; the other officer's save stands.
    QVERIFY(mine->isEditing());
    QCOMPARE(mine->asString(QStringLiteral("tContacter")), QStringLiteral("我的输入"));
    QCOMPARE(scalar(QStringLiteral("SELECT tName FROM taxer WHERE tCode = 't1'")), QStringLiteral("乙的修改"));
    QCOMPARE(scalar(QStringLiteral("SELECT tContacter FROM taxer")), QStringLiteral("乙的业主"));

    // Read again, the save goes through.
    mine->cancel();
    mine->open();
    mine->edit();
    mine->setValue(QStringLiteral("tContacter"), QStringLiteral("我的输入"));
    mine->post();
    QCOMPARE(scalar(QStringLiteral("SELECT tContacter FROM taxer")), QStringLiteral("我的输入"));
}

void TstServer::deletedMeanwhile()
{
    addTaxer(QStringLiteral("T1"), QStringLiteral("甲"));
    addTaxer(QStringLiteral("T2"), QStringLiteral("乙"));
    pgengine::Connection other(m_install->serverConninfo());
    auto mine = officerList(nullptr);
    auto theirs = officerList(&other);
    theirs->remove(); // T1

    mine->edit();
    mine->setValue(QStringLiteral("tName"), QStringLiteral("改名"));
    QCOMPARE(refusal([&] { mine->post(); }), QStringLiteral("该记录已被其他用户删除"));
    mine->cancel();
    QCOMPARE(refusal([&] { mine->remove(); }), QStringLiteral("该记录已被其他用户删除"));
    QCOMPARE(mine->recordCount(), 2);

    // A row changed meanwhile is not deleted either.
    theirs->edit();
    theirs->setValue(QStringLiteral("tName"), QStringLiteral("乙改"));
    theirs->post();
    mine->next();
    QCOMPARE(refusal([&] { mine->remove(); }), QStringLiteral("该记录已被其他用户修改，请重新查询后再删除"));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM taxer")), QStringLiteral("1"));
}

void TstServer::sameCodeAtOnce()
{
    pgengine::Connection other(m_install->serverConninfo());
    // The other officer's insert is still open when this one saves: the
    // server's unique index makes this save wait, then refuses it.
    other.begin();
    other.exec(QStringLiteral("INSERT INTO taxer(tCode, mCode) VALUES(?, ?)"),
               {QStringLiteral("DUP1"), QStringLiteral("u2")});
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.commit();
    });
    auto mine = officerList(nullptr);
    mine->append();
    mine->setValue(QStringLiteral("tCode"), QStringLiteral("dup1"));
    mine->setValue(QStringLiteral("mCode"), QStringLiteral("u1"));
    const QString message = refusal([&] { mine->post(); });
    committer.join();
    QCOMPARE(message, QStringLiteral("与已有的记录重复（taxer.tCode）"));
    QVERIFY(mine->isEditing());
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM taxer WHERE tCode = ?"), {QStringLiteral("Dup1")}),
             QStringLiteral("1"));
}

void TstServer::refusedStatementKeepsTransaction()
{
    addTaxer(QStringLiteral("T1"), QStringLiteral("甲"));
    Transaction tx;
    QString message;
    QVERIFY(!execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO taxer(tCode) VALUES(?)"),
                     {QStringLiteral("t1")}, &message));
    QCOMPARE(message, QStringLiteral("与已有的记录重复（taxer.tCode）"));
    QVERIFY(!execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO area(aCode, aName) VALUES(?, ?)"),
                     {QStringLiteral("A1"), QString(300, QLatin1Char('x'))}, &message));
    QCOMPARE(message, QStringLiteral("片区名称超过100个字符"));
    QVERIFY(execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO taxer(tCode) VALUES(?)"),
                    {QStringLiteral("T2")}));
    tx.commit();
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM taxer")), QStringLiteral("2"));
    QVERIFY(m_install->errorLog().contains(QStringLiteral("与已有的记录重复")));
}

// The error log names the statement the server refused, beside its words.
void TstServer::refusedStatementLogged()
{
    try {
        frmDm->server()->exec(QStringLiteral("SELECT tCode FROM taxer_gone WHERE tCode = ?"), {QStringLiteral("T1")});
        QFAIL("the statement ran");
    } catch (const DbError& e) {
        QVERIFY2(e.logText().contains(QStringLiteral("FROM taxer_gone WHERE")), qPrintable(e.logText()));
        QVERIFY(!e.message().contains(QStringLiteral("taxer_gone WHERE"))); // the user reads the program's words
    }
}

void TstServer::killedClientLeavesNothingHalfDone()
{
    addTaxer(QStringLiteral("T1"), QStringLiteral("甲"));
    QVERIFY(execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO tax(tCode, tDate, tTax) VALUES('T1', '2024-01-01', 5)")));
    // A second program deletes the taxpayer with its payments in one
    // transaction and is killed before it commits.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--delete-and-wait"), m_install->serverConninfo()});
    QVERIFY(child.waitForReadyRead(20000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("deleted"));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));

    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM taxer")), QStringLiteral("1"));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tax")), QStringLiteral("1"));
    // Nothing stays locked: the rows can be deleted now.
    Transaction tx;
    QVERIFY(execSql(QStringLiteral("test"), QStringLiteral("DELETE FROM tax WHERE tCode = 't1'")));
    QVERIFY(execSql(QStringLiteral("test"), QStringLiteral("DELETE FROM taxer WHERE tCode = 't1'")));
    tx.commit();
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tax")), QStringLiteral("0"));
}

void TstServer::serverRestart()
{
    const QString stop = qEnvironmentVariable("CORVANE_TEST_PGSTOP");
    const QString start = qEnvironmentVariable("CORVANE_TEST_PGSTART");
    if (stop.isEmpty() || start.isEmpty())
        QSKIP("no way to stop the test server (CORVANE_TEST_PGSTOP, CORVANE_TEST_PGSTART)");
    addTaxer(QStringLiteral("T1"), QStringLiteral("甲"));
    auto mine = officerList(nullptr);
    mine->edit();
    mine->setValue(QStringLiteral("tName"), QStringLiteral("重启前输入"));

    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), stop}), 0);
    QElapsedTimer waited;
    waited.start();
    const QString message = refusal([&] { mine->post(); });
    QVERIFY2(waited.elapsed() < 10000, "the save waited longer than the connect timeout");
    QVERIFY2(message == QStringLiteral("与数据库服务器的连接已断开，这次操作没有完成") ||
                 message == QStringLiteral("无法连接数据库服务器"),
             qPrintable(message));
    QVERIFY(mine->isEditing());
    QVERIFY(!runSql(QStringLiteral("frmMain.test"), *frmDm->qryCommon, QStringLiteral("SELECT 1"), true));
    QVERIFY(m_install->errorLog().contains(QStringLiteral("frmMain.test")));

    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), start}), 0);
    // The next action reconnects; the input typed meanwhile is saved.
    mine->post();
    QCOMPARE(scalar(QStringLiteral("SELECT tName FROM taxer")), QStringLiteral("重启前输入"));

    // A restart while nobody works goes unnoticed: the next action works.
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), stop}), 0);
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), start}), 0);
    mine->edit();
    mine->setValue(QStringLiteral("tName"), QStringLiteral("重启后输入"));
    mine->post();
    QCOMPARE(scalar(QStringLiteral("SELECT tName FROM taxer")), QStringLiteral("重启后输入"));

    // The same for the list: its first read after that restart goes over
    // the read session made before it, the next (after one more restart)
    // over the one kept from the list before; and for a read of the
    // window's own session.  Each is sent once more on a new connection.
    Dataset list;
    list.setSql(QStringLiteral("SELECT * FROM taxer ORDER BY tCode"));
    list.openInParts();
    list.fetchAll();
    QCOMPARE(list.recordCount(), 1);
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), stop}), 0);
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), start}), 0);
    list.openInParts();
    list.fetchAll();
    QCOMPARE(list.recordCount(), 1);
    Dataset names;
    names.setSql(QStringLiteral("SELECT tName FROM taxer"));
    names.open();
    QCOMPARE(names.asString(QStringLiteral("tName")), QStringLiteral("重启后输入"));
}

// A list left while the server takes no new connections (as when the
// office network has gone: the request that stops the list on the server
// must connect anew) is given up after the session's connect timeout, not
// waited for; the session is made again for the next read.
void TstServer::listLeftWhileServerTakesNoConnections()
{
    for (const char* code : {"T1", "T2", "T3"})
        addTaxer(QString::fromLatin1(code), QStringLiteral("甲"));
    const std::unique_ptr<Engine> session = frmDm->engine()->openReadSession();
    QVERIFY(session);
    pgengine::Connection& pg = *static_cast<ServerEngine&>(*session).connection();
    // The postmaster is the parent of the session's backend (a cluster on this machine).
    const QString backend = pg.execNative("SELECT pg_backend_pid()").value(0, 0).toString();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(backend));
    QVERIFY(stat.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    const pid_t postmaster = pid_t(fields.value(1).toInt());
    QVERIFY(postmaster > 1);

    QStringList tables;
    for (int k = 0; k < 20; ++k)
        tables << QStringLiteral("taxer t%1").arg(k);
    sqlvalue::RowArena arena;
    std::vector<StoredRow> rows;
    session->begin(Engine::Mode::Snapshot);
    std::unique_ptr<RowReader> reader = session->openRows(
        SqlStatement{QStringLiteral("SELECT t0.tCode FROM ") + tables.join(QStringLiteral(", ")), {}, {}}, false,
        arena);
    QVERIFY(reader->read(rows, 10));
    QCOMPARE(::kill(postmaster, SIGSTOP), 0);
    auto resume = qScopeGuard([postmaster] { ::kill(postmaster, SIGCONT); });
    QElapsedTimer waited;
    waited.start();
    reader.reset();
    session->rollback();
    QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed())));
    resume.dismiss();
    QCOMPARE(::kill(postmaster, SIGCONT), 0);
    QCOMPARE(session->open(SqlStatement{QStringLiteral("SELECT COUNT(*) FROM taxer"), {}, {}}, false).rows.size(),
             size_t(1));
}

void TstServer::installToolRefusals()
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
void TstServer::codesFoldAsciiOnly_data()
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

void TstServer::codesFoldAsciiOnly()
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
void TstServer::foreignDatabaseRefused_data()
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

void TstServer::foreignDatabaseRefused()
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

void TstServer::freshDatabaseAccepted_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("citext left by an earlier Corvane") << QByteArray("CREATE EXTENSION citext");
}

void TstServer::freshDatabaseAccepted()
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
void TstServer::moveKeepsRowsUnderNarrowRule()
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
void TstServer::moveRefusesPartedCodes()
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

void TstServer::connectFailureStates_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("needsPassword");
    QTest::addColumn<bool>("usedPassword");
    QTest::addColumn<QString>("state");
    QTest::newRow("English") << "connection to server on socket \"/s/.s.PGSQL.5432\" failed: FATAL:  28P01: "
                                "password authentication failed for user \"u\"\nLOCATION:  auth_failed, auth.c:326"
                             << false << true << "28P01";
    QTest::newRow("Chinese") << "连接到服务器失败: 致命错误:  28P01: 用户 \"u\" 口令认证失败" << false << true << "28P01";
    QTest::newRow("German, no entry") << "Verbindung fehlgeschlagen: FATAL:  28000: kein pg_hba.conf-Eintrag"
                                      << false << false << "28000";
    QTest::newRow("database missing after the password")
        << "连接到服务器失败: 致命错误:  3D000: 数据库 \"x\" 不存在" << false << true << "3D000";
    QTest::newRow("refusal after a TLS attempt")
        << "connection failed: FATAL:  28P01: x\nconnection failed: FATAL:  3D000: y" << false << true << "28P01";
    QTest::newRow("no password kept") << "fe_sendauth: no password supplied" << true << false << "28P01";
    QTest::newRow("password refused, nothing said") << "server closed the connection unexpectedly" << false
                                                    << true << "28P01";
    QTest::newRow("server not answering") << "connection to server on socket failed: No such file or directory"
                                          << false << false << "08001";
    QTest::newRow("password words, no state") << "password authentication failed" << false << false << "08001";
}

void TstServer::connectFailureStates()
{
    QFETCH(QString, message);
    QFETCH(bool, needsPassword);
    QFETCH(bool, usedPassword);
    QFETCH(QString, state);
    QCOMPARE(pgengine::connectFailureState(message, needsPassword, usedPassword), state);
}

void TstServer::connectRefusals_data()
{
    QTest::addColumn<QString>("kept");     // in the password file; null: no entry
    QTest::addColumn<bool>("ownDatabase"); // else a database the server does not have
    QTest::addColumn<QString>("message");  // empty: connected
    const QString refused = QStringLiteral("数据库服务器拒绝了登录（口令不对或没有权限），请找管理员");
    QTest::newRow("right password") << "right" << true << "";
    QTest::newRow("wrong password") << "wrong" << true << refused;
    QTest::newRow("no password kept") << QString() << true << refused;
    QTest::newRow("no database, right password") << "right" << false << "服务器上没有这个数据库";
    QTest::newRow("no database, wrong password") << "wrong" << false << refused;
}

// A role that must give its password, against the installation's database.
void TstServer::connectRefusals()
{
    QFETCH(QString, kept);
    QFETCH(bool, ownDatabase);
    QFETCH(QString, message);
    PasswordRole role(QStringLiteral("right"), kept);
    const QString database = ownDatabase ? m_install->serverConninfo().section(QStringLiteral("dbname="), 1)
                                         : QStringLiteral("corvane_nowhere");
    try {
        pgengine::Connection c(role.conninfo(database));
        QVERIFY2(message.isEmpty(), "connected");
    } catch (const DbError& e) {
        QCOMPARE(e.message(), message);
        QVERIFY(!e.engineText().isEmpty()); // the server's own words, for the log
        if (message != QStringLiteral("服务器上没有这个数据库"))
            QVERIFY2(e.engineText().contains(role.name()) || kept.isNull(), qPrintable(e.engineText()));
    }
}

void TstServer::serverNotAnswering()
{
    const QString unanswered = QStringLiteral("host=%1 dbname=x").arg(m_install->dir());
    try {
        pgengine::Connection c(unanswered, false);
        QFAIL("connected to a folder without a server");
    } catch (const DbError& e) {
        QCOMPARE(e.message(), QStringLiteral("无法连接数据库服务器"));
    }
}

// The child of killedClientLeavesNothingHalfDone.
static int deleteAndWait(const QString& conninfo)
{
    pgengine::Connection db(conninfo);
    db.begin();
    db.exec(QStringLiteral("DELETE FROM tax WHERE tCode = ?"), {QStringLiteral("T1")});
    db.exec(QStringLiteral("DELETE FROM taxer WHERE tCode = ?"), {QStringLiteral("T1")});
    std::printf("deleted\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    db.commit();
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--delete-and-wait") == 0)
        return deleteAndWait(QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    TstServer t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_server.moc"
