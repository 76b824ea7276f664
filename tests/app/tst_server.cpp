// The data layer on the database server with several sessions at once: a
// save or delete of a row another officer changed is refused, codes stay
// unique whoever saves first, a transaction dies whole with its client, and
// the next action after a server restart works again.  The server's texts
// are checked on every run (the statement translation in tst_pgtranslate,
// making and moving a server database in tst_serverdb).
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
#include "tests/support/endlesslist.h"
#include "tests/app/serverfixture.h"
#include "tests/support/testinstall.h"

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

using namespace servertest;

namespace {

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
        if (!TestInstall::onServer() && name != "serverTexts" && name != "connectFailureStates")
            QSKIP("no test server (CORVANE_TEST_ENGINE=server, CORVANE_TEST_PGCONN)");
        if (TestInstall::onServer())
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

    sqlvalue::RowArena arena;
    std::vector<StoredRow> rows;
    std::unique_ptr<RowReader> reader = openEndlessList(*session, arena);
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
