// corvane-mkdb --check: what it finds in a database and its exit status,
// on the file and (with a test server) on the server; and an older file
// getting the detail rows' guard when it is opened or brought up to date.
#include "data/common.h"
#include "data/databaseid.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/detailguard.h"
#include "app/globals.h"
#include "data/pgengine.h"
#include "tests/support/runprogram.h"
#include "tests/support/testinstall.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>
#include <sqlite3.h>

namespace {

using Run = ProgramRun;

// corvane-mkdb's run, what it wrote to either stream in out.
Run mkdb(const QStringList& args)
{
    Run r = runProgram(QStringLiteral(CORVANE_MKDB), args, QProcessEnvironment::systemEnvironment(), QString(), 60000);
    r.out += r.err;
    return r;
}

// Statements that step around the engine's rules, as another tool or an
// older program could have: in the running engine's dialect.
void bypass(const TestInstall& install, const QByteArray& file, const QByteArray& server)
{
    if (!install.serverConninfo().isEmpty()) {
        try {
            pgengine::Connection(install.serverConninfo()).execScript(server);
        } catch (const DbError& e) {
            QFAIL(qPrintable(e.logText()));
        }
        return;
    }
    char* err = nullptr;
    const int rc = sqlite3_exec(frmDm->handle(), file.constData(), nullptr, nullptr, &err);
    const QString words = QString::fromUtf8(err ? err : "");
    sqlite3_free(err);
    QVERIFY2(rc == SQLITE_OK, qPrintable(words));
}

QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

bool fileHasGuard(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    bool present = false;
    try {
        present = detailguard::present(db);
    } catch (const DbError&) {
    }
    sqlite3_close(db);
    return present;
}

// Whether the list's statement reads one user's taxpayers in code order
// straight from an index (its first rows come before the rest is read)
// rather than sorting them all first.
bool listReadsInOrder(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QString plan;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT * FROM taxer WHERE 1=1 AND mCode = ? ORDER BY tCode", -1,
                           &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            plan += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + u'\n';
    sqlite3_finalize(st);
    sqlite3_close(db);
    return plan.contains(QLatin1String("taxer_list")) && !plan.contains(QLatin1String("TEMP B-TREE"));
}

} // namespace

class TestDbCheck : public QObject {
    Q_OBJECT
private slots:
    void cleanDatabasePasses();
    void findingsReported();
    void olderFileGetsGuard_data();
    void olderFileGetsGuard();
};

void TestDbCheck::cleanDatabasePasses()
{
    TestInstall install;
    QVERIFY(execSql("t", "INSERT INTO taxer(tCode, tName) VALUES('A1', '甲')"));
    QVERIFY(execSql("t", "INSERT INTO tax(tCode, tTax) VALUES('a1', 5)"));
    const Run r = mkdb({QStringLiteral("--check"), install.dir()});
    QVERIFY2(r.status == 0, qPrintable(r.out));
    QVERIFY2(r.out.trimmed().endsWith(QStringLiteral("没有发现问题")), qPrintable(r.out));
}

// An orphan payment, two codes equal but for letter case and an overlong
// name: each reported, nothing changed, status 1.
void TestDbCheck::findingsReported()
{
    TestInstall install;
    QVERIFY(execSql("t", "INSERT INTO taxer(tCode) VALUES('GONE'), ('ab')"));
    QVERIFY(execSql("t", "INSERT INTO tax(tCode, tTax) VALUES('GONE', 5), ('GONE', 6)"));
    QVERIFY(execSql("t", "DELETE FROM taxer WHERE tCode = 'GONE'")); // as the older program left it
    const QByteArray longName = QByteArray(201, 'x');
    bypass(install,
           "DROP INDEX taxer_tCode; INSERT INTO taxer(tCode) VALUES('AB'); PRAGMA ignore_check_constraints = ON; "
           "INSERT INTO taxer(tCode, tName) VALUES('L1', '" + longName + "'); PRAGMA ignore_check_constraints = OFF",
           "DROP INDEX \"taxer.tCode\"; INSERT INTO taxer(tCode) VALUES('AB'); "
           "ALTER TABLE taxer DROP CONSTRAINT \"注册名称超过200个字符\"; "
           "INSERT INTO taxer(tCode, tName) VALUES('L1', '" + longName + "')");
    const QString file = install.path(QStringLiteral("tax.mdb"));
    const QByteArray before = digest(file);

    const Run r = mkdb({QStringLiteral("--check"), install.dir()});
    QVERIFY2(r.status == 1, qPrintable(r.out));
    for (const QString& line : {QStringLiteral("缴税记录有 2 行没有对应的税户（税户代码 GONE）"),
                                QStringLiteral("税户代码只差字母大小写，是同一个代码：AB、ab"),
                                QStringLiteral("注册名称超过200个字符：1 行（taxer.tName）"),
                                QStringLiteral("发现 3 处问题")})
        QVERIFY2(r.out.contains(line), qPrintable(r.out));
    QVERIFY2(!r.out.contains(QStringLiteral("营业情况")), qPrintable(r.out));
    QCOMPARE(digest(file), before);
}

void TestDbCheck::olderFileGetsGuard_data()
{
    QTest::addColumn<bool>("byTool"); // corvane-mkdb DIR, else the program opening it
    QTest::newRow("program opens it") << false;
    QTest::newRow("corvane-mkdb folder") << true;
}

// A file from before the guard, with a row already without its taxpayer:
// the guard is added, the old row is left alone, new orphans are refused.
void TestDbCheck::olderFileGetsGuard()
{
    QFETCH(bool, byTool);
    TestInstall install(true, true, TestInstall::Engine::File);
    const QString file = install.path(QStringLiteral("tax.mdb"));
    QVERIFY(execSql("t", "INSERT INTO taxer(tCode) VALUES('T1')"));
    bypass(install,
           "DROP TRIGGER yingye_needs_taxer; DROP TRIGGER yingye_keeps_taxer; DROP TRIGGER audit_needs_taxer; "
           "DROP TRIGGER audit_keeps_taxer; DROP TRIGGER tax_needs_taxer; DROP TRIGGER tax_keeps_taxer; "
           "DROP INDEX taxer_list; CREATE INDEX taxer_mCode ON taxer (mCode); "
           "PRAGMA user_version = 1; INSERT INTO tax(tCode, tTax) VALUES('OLD', 1)",
           {});
    frmDm->disconnect();
    QVERIFY(!fileHasGuard(file));
    QVERIFY(!listReadsInOrder(file));
    const Run before = mkdb({QStringLiteral("--check"), install.dir()});
    QCOMPARE(before.status, 1);
    QVERIFY2(before.out.contains(QStringLiteral("数据库还不会拒绝没有税户的明细行")), qPrintable(before.out));

    if (byTool) {
        const Run r = mkdb({install.dir()});
        QVERIFY2(r.status == 0, qPrintable(r.out));
        QVERIFY(fileHasGuard(file));
    }
    frmDm->connectTo(file);
    QVERIFY(fileHasGuard(file));
    QVERIFY(listReadsInOrder(file));
    QCOMPARE(getSqlValue("t", "SELECT COUNT(*) FROM tax WHERE tCode = 'OLD'"), QStringLiteral("1"));
    QCOMPARE(getSqlValue("t", "PRAGMA user_version"), QString::number(kCorvaneSchemaVersion));
    QString engine;
    QVERIFY(!execSql("t", "INSERT INTO tax(tCode, tTax) VALUES('NEW', 1)", {}, &engine));
    QCOMPARE(engine, QStringLiteral("该税户已被其他用户删除或改了代码，请重新查询"));
    QVERIFY(execSql("t", "UPDATE tax SET tTax = 2 WHERE tCode = 'OLD'")); // the old row can still be edited
}

QTEST_GUILESS_MAIN(TestDbCheck)
#include "tst_dbcheck.moc"
