// The data layer on the database server with several sessions at once: a
// save or delete of a row another officer changed is refused, codes stay
// unique whoever saves first, a transaction dies whole with its client, and
// the next action after a server restart works again.  The server's texts
// are checked on every run (the statement translation in tst_pgtranslate).
#include "app/common.h"
#include "app/datamodule.h"
#include "app/dataset.h"
#include "app/dberror.h"
#include "app/enginetext.h"
#include "app/globals.h"
#include "app/pgengine.h"
#include "app/transaction.h"
#include "tests/support/testinstall.h"
#include "tools/dbinit.h"

#include <QApplication>
#include <QElapsedTimer>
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
    if (session)
        ds->setServer(session);
    ds->setSql(QStringLiteral("SELECT * FROM taxer WHERE mCode = ? ORDER BY tCode"));
    ds->setParams({QStringLiteral("u1")});
    ds->setUpdateTable(QStringLiteral("taxer"));
    ds->open();
    return ds;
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
    void init()
    {
        const QByteArray name(QTest::currentTestFunction());
        if (!TestInstall::onServer() && name != "serverTexts")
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
    void killedClientLeavesNothingHalfDone();
    void serverRestart();
    void installToolRefusals();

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
    QTest::newRow("wrong password") << "08001" << "FATAL:  password authentication failed for user" << ""
                                    << "数据库服务器拒绝了登录";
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

    theirs->edit();
    theirs->setValue(QStringLiteral("tName"), QStringLiteral("乙的修改"));
    theirs->post();

    mine->edit();
    mine->setValue(QStringLiteral("tContacter"), QStringLiteral("我的输入"));
    QCOMPARE(refusal([&] { mine->post(); }), QStringLiteral("该记录已被其他用户修改，请重新查询后再改"));
    // Still editing with the input; the other officer's save stands.
    QVERIFY(mine->isEditing());
    QCOMPARE(mine->asString(QStringLiteral("tContacter")), QStringLiteral("我的输入"));
    QCOMPARE(scalar(QStringLiteral("SELECT tName FROM taxer WHERE tCode = 't1'")), QStringLiteral("乙的修改"));
    QCOMPARE(scalar(QStringLiteral("SELECT COALESCE(tContacter, '') FROM taxer")), QString());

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
