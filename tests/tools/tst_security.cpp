// Officers as roles of their own on the server: what another officer's role
// may do with rows that are not its own (nothing), the functions that span
// every user, the change log, and the sign-in through the officer's role.
#include "data/common.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "data/pgengine.h"
#include "tests/support/testinstall.h"
#include "tools/officers.h"
#include "users/login.h"

#include <QLineEdit>
#include <QtTest>
#include <memory>

namespace {

const QString kPw1 = QStringLiteral("一号口令 1");
const QString kPw2 = QStringLiteral("pw-two");

} // namespace

class TestSecurity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void othersRowsOutOfReach_data();
    void othersRowsOutOfReach();
    void ownRowsAsBefore();
    void spanningFunctions();
    void changeLog_data();
    void changeLog();
    void signInAsOfficer();

private:
    std::unique_ptr<pgengine::Connection> officer(const QString& code, const QString& password);
    // Rows a statement gave back or changed; -1 when the server refused it.
    int outcome(pgengine::Connection& db, const QString& sql);

    std::unique_ptr<TestInstall> m_install;
    std::unique_ptr<PasswordRole> m_scram; // puts the cluster's scram-sha-256 line first
    QString m_conninfo;
    QString m_officers;
};

std::unique_ptr<pgengine::Connection> TestSecurity::officer(const QString& code, const QString& password)
{
    return std::make_unique<pgengine::Connection>(m_conninfo, officers::roleName(m_conninfo, code), password);
}

int TestSecurity::outcome(pgengine::Connection& db, const QString& sql)
{
    try {
        pgengine::Result r = db.exec(sql);
        return r.columns() > 0 ? r.rows() : r.changed();
    } catch (const DbError&) {
        return -1;
    }
}

void TestSecurity::initTestCase()
{
    if (!TestInstall::haveServer())
        QSKIP("needs the test server (CORVANE_TEST_PGCONN)");
    m_install = std::make_unique<TestInstall>(true, true, TestInstall::Engine::Server);
    m_conninfo = m_install->serverConninfo();
    m_scram = std::make_unique<PasswordRole>(QStringLiteral("unused"), QString());
    QStringList todo;
    QString error;
    QVERIFY2(officers::secure(m_conninfo, &todo, &error), qPrintable(error));
    QVERIFY2(officers::addUser(m_conninfo, QStringLiteral("U1"), QStringLiteral("一号"), kPw1, &error), qPrintable(error));
    QVERIFY2(officers::addUser(m_conninfo, QStringLiteral("李 二"), QStringLiteral("二号"), kPw2, &error),
             qPrintable(error));
    QVERIFY(!officers::addUser(m_conninfo, QStringLiteral("u1"), QString(), kPw2, &error)); // codes ignore case
    pgengine::Connection admin(m_conninfo);
    m_officers = admin.execNative("SELECT corvane_role_prefix() || 'officers'").value(0, 0).toString();
    // Officers sign in with their password even on the cluster that trusts its socket.
    admin.execNative("GRANT corvane_pw TO " + m_officers.toUtf8());
    admin.execScript("INSERT INTO area(aCode, aName, mCode) VALUES ('A2', '二区', '李 二');"
                     "INSERT INTO taxer(mCode, tCode, tName, tID, tSelected) VALUES ('李 二', 'B1', '乙', '110', 1);"
                     "INSERT INTO yingye(tCode, tRemark) VALUES ('B1', 'r');"
                     "INSERT INTO audit(tCode, aCount) VALUES ('B1', 3);"
                     "INSERT INTO tax(tCode, tDate, tTax) VALUES ('B1', '2024-01-01', 9);");
}

void TestSecurity::cleanupTestCase()
{
    if (!m_install)
        return;
    // The install drops its database and the officers' roles made for it.
    m_install.reset();
    m_scram.reset();
}

// Each statement runs as U1 against 李 二's rows: refused (-1) or no row.
void TestSecurity::othersRowsOutOfReach_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("refused");
    const struct {
        const char* name;
        const char* sql;
        bool refused;
    } cases[] = {
        {"taxer select", "SELECT * FROM taxer", false},
        {"taxer update", "UPDATE taxer SET tName = 'x' WHERE tCode = 'B1'", false},
        {"taxer delete", "DELETE FROM taxer", false},
        {"taxer insert for another", "INSERT INTO taxer(mCode, tCode) VALUES ('李 二', 'B9')", true},
        {"taxer taken over", "UPDATE taxer SET mCode = 'U1'", false},
        {"area select", "SELECT * FROM area", false},
        {"area update", "UPDATE area SET aName = 'x'", false},
        {"area delete", "DELETE FROM area", false},
        {"area insert for another", "INSERT INTO area(aCode, mCode) VALUES ('A9', '李 二')", true},
        {"yingye select", "SELECT * FROM yingye", false},
        {"yingye update", "UPDATE yingye SET tRemark = 'x'", false},
        {"yingye delete", "DELETE FROM yingye", false},
        {"yingye insert", "INSERT INTO yingye(tCode) VALUES ('B1')", true},
        {"audit select", "SELECT * FROM audit", false},
        {"audit update", "UPDATE audit SET aCount = 0", false},
        {"audit delete", "DELETE FROM audit", false},
        {"audit insert", "INSERT INTO audit(tCode) VALUES ('B1')", true},
        {"tax select", "SELECT * FROM tax", false},
        {"tax update", "UPDATE tax SET tTax = 0", false},
        {"tax delete", "DELETE FROM tax", false},
        {"tax insert", "INSERT INTO tax(tCode, tTax) VALUES ('b1', 1)", true},
        {"manager secret", "SELECT * FROM manager WHERE mPassword IS NOT NULL", false},
        {"manager secret written", "UPDATE manager SET mPassword = 'x'", true},
        {"manager password cleared", "UPDATE manager SET mName = 'x' WHERE mCode = '李 二'", true},
        {"manager insert", "INSERT INTO manager(mCode) VALUES ('u3')", true},
        {"manager delete", "DELETE FROM manager", true},
        {"server's passwords", "SELECT rolpassword FROM pg_authid", true},
        {"log of another", "SELECT * FROM corvane_log WHERE owner IS DISTINCT FROM 'U1'", false},
        {"log insert", "INSERT INTO corvane_log(tbl, op, owner) VALUES ('taxer', 'DELETE', 'U1')", true},
        {"log update", "UPDATE corvane_log SET old = NULL", true},
        {"log delete", "DELETE FROM corvane_log", true},
        {"log truncate", "TRUNCATE corvane_log", true},
        {"temporary table", "CREATE TEMP TABLE t(a int)", true},
        {"new table", "CREATE TABLE t(a int)", true},
        {"policy off", "ALTER TABLE taxer DISABLE ROW LEVEL SECURITY", true},
        {"become another", "SET ROLE NONE; SET SESSION AUTHORIZATION DEFAULT", true},
    };
    for (const auto& c : cases)
        QTest::newRow(c.name) << QString::fromUtf8(c.sql) << c.refused;
}

void TestSecurity::othersRowsOutOfReach()
{
    QFETCH(QString, sql);
    QFETCH(bool, refused);
    auto db = officer(QStringLiteral("u1"), kPw1);
    db->begin();
    const int got = outcome(*db, sql);
    if (db->inTransaction())
        db->rollback();
    QCOMPARE(got, refused ? -1 : 0);
    // And the rows are all there for their owner.
    auto owner = officer(QStringLiteral("李 二"), kPw2);
    QCOMPARE(owner->exec(QStringLiteral("SELECT (SELECT count(*) FROM taxer) + (SELECT count(*) FROM yingye) + "
                                        "(SELECT count(*) FROM audit) + (SELECT count(*) FROM tax) + "
                                        "(SELECT count(*) FROM area)"))
                 .value(0, 0)
                 .toInt(),
             5);
}

void TestSecurity::ownRowsAsBefore()
{
    auto db = officer(QStringLiteral("U1"), kPw1);
    db->exec(QStringLiteral("INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'C1', '丙')"));
    db->exec(QStringLiteral("INSERT INTO tax(tCode, tTax) VALUES ('c1', 4), ('C1', 5)"));
    db->exec(QStringLiteral("INSERT INTO area(aCode, mCode) VALUES ('A1', 'u1')"));
    QCOMPARE(db->exec(QStringLiteral("SELECT tTax FROM tax ORDER BY tTax")).rows(), 2);
    // A code change carries the detail rows, which the officer then still sees.
    db->begin();
    db->exec(QStringLiteral("UPDATE taxer SET tCode = 'C2' WHERE tCode = 'C1'"));
    db->exec(QStringLiteral("UPDATE tax SET tCode = 'C2' WHERE tCode = 'C1'")); // the program's own step
    db->commit();
    QCOMPARE(db->exec(QStringLiteral("SELECT count(*) FROM tax WHERE tCode = 'C2'")).value(0, 0).toInt(), 2);
    db->begin();
    QCOMPARE(db->exec(QStringLiteral("DELETE FROM tax WHERE tCode = 'C2'")).changed(), 2);
    QCOMPARE(db->exec(QStringLiteral("DELETE FROM taxer WHERE tCode = 'C2'")).changed(), 1);
    db->rollback();
    // The export's lock is within the officer's rights.
    db->begin();
    db->exec(QStringLiteral("LOCK TABLE taxer, yingye, audit, tax IN SHARE ROW EXCLUSIVE MODE"));
    db->rollback();
}

void TestSecurity::spanningFunctions()
{
    auto db = officer(QStringLiteral("U1"), kPw1);
    const auto taken = [&](const char* table, const char* code, const QVariant& except) {
        return db->exec(QStringLiteral("SELECT corvane_code_taken(?, ?, ?)"),
                        {QString::fromLatin1(table), QString::fromLatin1(code), except})
            .value(0, 0)
            .toBool();
    };
    QVERIFY(taken("taxer", "b1", QVariant()));          // 李 二's code, unseen by U1
    QVERIFY(!taken("taxer", "B1", QStringLiteral("b1"))); // its own old spelling
    QVERIFY(!taken("taxer", "Z9", QVariant()));
    QVERIFY(taken("area", "a2", QVariant()));
    // 清选 clears every user's marks; U1's own UPDATE would not reach them.
    QCOMPARE(db->exec(QStringLiteral("UPDATE taxer SET tSelected = 0 WHERE tCode = 'B1'")).changed(), 0);
    db->exec(QStringLiteral("SELECT corvane_clear_selected()"));
    pgengine::Connection admin(m_conninfo);
    QCOMPARE(admin.exec(QStringLiteral("SELECT tSelected FROM taxer WHERE tCode = 'B1'")).value(0, 0).toInt(), 0);
    admin.exec(QStringLiteral("UPDATE taxer SET tSelected = 1 WHERE tCode = 'B1'"));
}

// Each kind of change as an officer makes it, and the entries the log then
// holds for it: how many, which operation, the old and new values of the
// columns that changed.
void TestSecurity::changeLog_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("entries"); // "table op old new" in order

    QTest::newRow("insert") << QStringList{"INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'L1', '甲')"}
                            << QStringList{"taxer INSERT  甲"};
    QTest::newRow("update keeps changed columns")
        << QStringList{"INSERT INTO taxer(mCode, tCode, tName, tID) VALUES ('U1', 'L1', '甲', '1')",
                       "UPDATE taxer SET tName = '乙', tID = '1' WHERE tCode = 'L1'"}
        << QStringList{"taxer INSERT  甲", "taxer UPDATE {\"tname\": \"甲\"} {\"tname\": \"乙\"}"};
    QTest::newRow("delete")
        << QStringList{"INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'L1', '甲')",
                       "DELETE FROM taxer WHERE tCode = 'L1'"}
        << QStringList{"taxer INSERT  甲", "taxer DELETE 甲 "};
    // The export deletes a group of rows by one statement, the import inserts
    // them so: still one entry a row.
    QTest::newRow("export's deletion")
        << QStringList{"INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'L1', '甲')",
                       "INSERT INTO tax(tCode, tTax) VALUES ('L1', 1), ('L1', 2), ('L1', 3)",
                       "DELETE FROM tax WHERE tCode IN (SELECT tCode FROM taxer WHERE tCode LIKE 'L%')"}
        << QStringList{"taxer INSERT  甲", "tax INSERT  ", "tax INSERT  ", "tax INSERT  ", "tax DELETE  ",
                       "tax DELETE  ", "tax DELETE  "};
    QTest::newRow("undo of a delete")
        << QStringList{"INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'L1', '甲')",
                       "DELETE FROM taxer WHERE tCode = 'L1'",
                       "INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'L1', '甲')"}
        << QStringList{"taxer INSERT  甲", "taxer DELETE 甲 ", "taxer INSERT  甲"};
    QTest::newRow("code change moves details")
        << QStringList{"INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'L1', '甲')",
                       "INSERT INTO tax(tCode, tTax) VALUES ('L1', 1)",
                       "UPDATE taxer SET tCode = 'L2' WHERE tCode = 'L1'"}
        << QStringList{"taxer INSERT  甲", "tax INSERT  ", "tax UPDATE {\"tcode\": \"L1\"} {\"tcode\": \"L2\"}",
                       "taxer UPDATE {\"tcode\": \"L1\"} {\"tcode\": \"L2\"}"};
    QTest::newRow("nothing changed, nothing logged")
        << QStringList{"INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'L1', '甲')",
                       "UPDATE taxer SET tName = '甲' WHERE tCode = 'L1'"}
        << QStringList{"taxer INSERT  甲"};
}

void TestSecurity::changeLog()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, entries);
    auto db = officer(QStringLiteral("U1"), kPw1);
    db->begin(); // rolled back: every case starts from the same rows
    const qint64 before = db->exec(QStringLiteral("SELECT coalesce(max(id), 0) FROM corvane_log")).value(0, 0).toLongLong();
    for (const QString& s : steps)
        db->exec(s);
    // What a text column held, or the changed columns.
    const pgengine::Result r = db->exec(
        QStringLiteral("SELECT tbl || ' ' || op || ' ' || "
                       "coalesce(CASE WHEN op = 'UPDATE' THEN old::text ELSE old->>'tname' END, '') || ' ' || "
                       "coalesce(CASE WHEN op = 'UPDATE' THEN new::text ELSE new->>'tname' END, ''), "
                       "role = current_user AND mcode = 'U1' AND owner = 'U1' "
                       "FROM corvane_log WHERE id > ? ORDER BY id"),
        {before});
    QStringList got;
    for (int i = 0; i < r.rows(); ++i) {
        got << r.value(i, 0).toString();
        QVERIFY2(r.value(i, 1).toBool(), "each entry names U1's role and code and belongs to U1");
    }
    if (got != entries)
        qWarning() << got;
    QCOMPARE(got, entries);
    db->rollback();
    // 李 二 reads none of U1's entries, U1 none of 李 二's.
    auto other = officer(QStringLiteral("李 二"), kPw2);
    QCOMPARE(other->exec(QStringLiteral("SELECT count(*) FROM corvane_log WHERE owner <> '李 二'")).value(0, 0).toInt(), 0);
}

// The sign-in dialog connects as the code's role with the typed password;
// what the program then reads through its own data layer is the officer's.
void TestSecurity::signInAsOfficer()
{
    frmDm->DataModuleCreate(); // opened before the database was made the officers'
    QVERIFY(frmDm->officerSignIn());
    {
        TfrmLogin form;
        form.edtCode->setText(QStringLiteral("u1"));
        form.edtPassword->setText(kPw2);
        QVERIFY(!form.checkOK());
        QVERIFY(Msg::lastShownAt(QStringLiteral("登录用户代码和密码不匹配！\r\n请重新输入用户代码和登录密码！")) > 0);
        form.edtCode->setText(QStringLiteral("nobody"));
        QVERIFY(!form.checkOK());
        form.edtCode->setText(QStringLiteral("u1"));
        form.edtPassword->setText(QStringLiteral("  ") + kPw1 + QStringLiteral(" "));
        QVERIFY(form.checkOK());
    }
    QCOMPARE(frmDm->server()->execNative("SELECT current_user").value(0, 0).toString(),
             officers::roleName(m_conninfo, QStringLiteral("U1")));
    QCOMPARE(getSqlValue(QStringLiteral("t"), QStringLiteral("SELECT count(*) FROM taxer WHERE tCode = 'B1'")),
             QStringLiteral("0"));
    QVERIFY(!execSql(QStringLiteral("t"), QStringLiteral("INSERT INTO tax(tCode, tTax) VALUES ('B1', 1)")));
    bool checked = false;
    QVERIFY(codeTaken(QStringLiteral("t"), QStringLiteral("taxer"), QStringLiteral("b1"), QVariant(), &checked));
    QVERIFY(checked);
    QVERIFY(!codeTaken(QStringLiteral("t"), QStringLiteral("area"), QStringLiteral("A1x"), QVariant(), &checked));
    QVERIFY(checked);

    // The list reads its rows over a read session of its own, and the
    // statistics sheet too: as the officer who signed in, not as the
    // workstation's start-up role (which may read no taxpayer) nor as
    // anybody who sees every user's rows.
    QVERIFY(execSql(QStringLiteral("t"), QStringLiteral("INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'A7', '甲')")));
    const QString listOpened = getSqlValue(QStringLiteral("t"), QStringLiteral("SELECT clock_timestamp()::text"));
    Dataset list;
    list.setSql(QStringLiteral("SELECT * FROM taxer ORDER BY tCode"));
    list.openInParts();
    list.fetchAll();
    QStringList codes;
    for (list.first(); !list.eof(); list.next())
        codes << list.asString(QStringLiteral("tCode"));
    QVERIFY2(codes.contains(QStringLiteral("A7")) && !codes.contains(QStringLiteral("B1")), qPrintable(codes.join(u' ')));
    QCOMPARE(QString::number(codes.size()), getSqlValue(QStringLiteral("t"), QStringLiteral("SELECT count(*) FROM taxer")));
    // That session is the one which signed in beside the window's, not one
    // connected when the list opened.
    QCOMPARE(getSqlValue(QStringLiteral("t"), QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                             "WHERE usename = current_user AND backend_start > ?"),
                         {listOpened}),
             QStringLiteral("0"));
}

QTEST_MAIN(TestSecurity)
#include "tst_security.moc"
