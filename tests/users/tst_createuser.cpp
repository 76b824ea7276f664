// The new-user dialog: checks, the stored row, refusals that keep the input.
#include "data/datamodule.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/testinstall.h"
#include "tests/users/userdb.h"
#include "users/createuser.h"
#include "users/password.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

namespace {
// The success message that createUser must raise exactly once for each user it adds.
const QString kAdded = QStringLiteral("添加新用户成功！");
}

// Each test drives frmCreateUser through driver::whenShown while createUser() blocks.
// Msg::shownTexts() is read as the record of every message the dialog raised since the last
// Msg::clearShown().
class TestCreateUser : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    // The default TestInstall is used, and lockedDatabaseIsNoDuplicate opens its tax.mdb directly.
    void init() { m_install = std::make_unique<TestInstall>(); }
    void cleanup()
    {
        driver::stopAll();
        m_install.reset();
    }

    void layout();
    void addsUser_data();
    void addsUser();
    void refusedThenCorrected_data();
    void refusedThenCorrected();
    void engineRefusalKeepsDialogOpen();
    void cancelAddsNothing();
    void lockedDatabaseIsNoDuplicate();
};

void TestCreateUser::layout()
{
    driver::whenShown<TfrmCreateUser>(frmCreateUser, [](TfrmCreateUser* f) {
        QCOMPARE(f->windowTitle(), QStringLiteral("创建新用户"));
        QCOMPARE(f->size(), QSize(245, 161));
        QCOMPARE(f->edtCode->geometry(), QRect(88, 20, 121, 21));
        QCOMPARE(f->edtPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(f->btnOK->geometry(), QRect(48, 8, 75, 25));
        QCOMPARE(f->btnClose->geometry(), QRect(136, 8, 75, 25));
        QCOMPARE(f->btnClose->text(), QStringLiteral("关闭"));
        QCOMPARE(f->focusWidget(), f->edtCode);
        // createdCount starts at zero. engineRefusalKeepsDialogOpen checks that it is still zero
        // after a failed insert.
        QCOMPARE(f->createdCount, 0);
        driver::click(f, "btnClose");
    });
    // Closing without adding anyone makes createUser() return false and clears the global pointer.
    QVERIFY(!createUser());
    QVERIFY(!frmCreateUser);
}

void TestCreateUser::addsUser_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("storedCode");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("checkedPassword");

    // Each row gives what is typed and what must end up in manager. storedCode and storedName are
    // the expected column values, and checkedPassword is the text the stored hash must accept.
    QTest::newRow("plain") << "u1"
                           << "张三"
                           << "secret"
                           << "u1"
                           << "张三"
                           << "secret";
    // Blanks around all three fields are dropped. Because checkedPassword is "secret", the
    // password is trimmed before hashing, so " secret " and "secret" both sign in the same.
    QTest::newRow("blanks trimmed") << "  u1 "
                                    << " 张三 "
                                    << " secret "
                                    << "u1"
                                    << "张三"
                                    << "secret";
    // Only the code is required. An empty name is stored as empty, and an empty password is still
    // stored as a hash that verifies "".
    QTest::newRow("empty name and password") << "u1"
                                             << ""
                                             << ""
                                             << "u1"
                                             << ""
                                             << "";
    // Quotes, percent, underscore and backslash must come back from the database unchanged, in the
    // code, the name and the password alike.
    QTest::newRow("hostile characters") << R"(o'k"%_\)"
                                        << R"(O'Brien %_\)"
                                        << R"(p'w%_\")"
                                        << R"(o'k"%_\)"
                                        << R"(O'Brien %_\)"
                                        << R"(p'w%_\")";
}

void TestCreateUser::addsUser()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, storedCode);
    QFETCH(QString, storedName);
    QFETCH(QString, checkedPassword);
    driver::whenShown<TfrmCreateUser>(frmCreateUser, [&](TfrmCreateUser* f) {
        driver::type(f, "edtCode", code);
        driver::type(f, "edtName", name);
        driver::type(f, "edtPassword", password);
        driver::click(f, "btnOK");
    });
    QVERIFY(createUser());
    QCOMPARE(Msg::shownTexts(), QStringList{kAdded});
    // Exactly one row is present, so the dialog added the user once and added nothing else.
    QCOMPARE(userdb::codes(), QStringList{storedCode});
    QCOMPARE(userdb::column(storedCode, "mName"), storedName);
    // mWhoInput records the new user's own code.
    QCOMPARE(userdb::column(storedCode, "mWhoInput"), storedCode);
    const QString stored = userdb::column(storedCode, "mPassword");
    // The plain password is never stored. The column holds an Argon2id encoded string that accepts
    // the trimmed password and rejects it with one character added.
    QVERIFY(stored != checkedPassword);
    QVERIFY(stored.startsWith(QStringLiteral("$argon2id$")));
    QVERIFY(verifyPassword(stored, checkedPassword));
    QVERIFY(!verifyPassword(stored, checkedPassword + QStringLiteral("x")));
}

void TestCreateUser::refusedThenCorrected_data()
{
    QTest::addColumn<QString>("badCode");
    QTest::addColumn<QString>("message");
    const QString empty = QStringLiteral("用户代码不能为空！");
    const QString exists = QStringLiteral("用户代码已经存在！\r\n请更改用户代码！");
    QTest::newRow("empty") << "" << empty;
    // Blanks only count as empty, which shows that trimming happens before the emptiness check.
    QTest::newRow("blanks only") << "   " << empty;
    QTest::newRow("existing") << "abc" << exists;
    QTest::newRow("existing with blanks") << " abc  " << exists;
    // The duplicate check ignores case as well as surrounding blanks, so "ABC" and " aBc" both
    // collide with the stored "abc".
    QTest::newRow("existing in other case") << "ABC" << exists;
    QTest::newRow("other case and blanks") << " aBc" << exists;
    const QString control = QStringLiteral("用户代码不能包含换行符等控制字符！");
    // The NUL is appended as a QChar, so the code really contains it between "ab" and "c".
    QTest::newRow("NUL inside") << QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("c") << control;
    QTest::newRow("line break inside") << QStringLiteral("ab\nc") << control;
    QTest::newRow("tab inside") << QStringLiteral("ab\tc") << control;
}

void TestCreateUser::refusedThenCorrected()
{
    QFETCH(QString, badCode);
    QFETCH(QString, message);
    // "abc" is seeded before every row. Both the duplicate rows and the final two-code list depend
    // on it.
    QVERIFY(userdb::addUser(QStringLiteral("abc"), QStringLiteral("老"), QStringLiteral("pw")));
    driver::whenShown<TfrmCreateUser>(frmCreateUser, [&](TfrmCreateUser* f) {
        driver::type(f, "edtCode", badCode);
        driver::type(f, "edtName", QStringLiteral("新"));
        driver::click(f, "btnOK");
        // A refusal raises exactly one message, keeps the dialog open, puts the focus back in the
        // code box and keeps the name already typed.
        QCOMPARE(Msg::shownTexts(), QStringList{message});
        QVERIFY(f->isVisible());
        QCOMPARE(f->focusWidget(), f->edtCode);
        QCOMPARE(f->edtName->text(), QStringLiteral("新"));
        // The record is cleared so that only the success message remains for the check after
        // createUser().
        Msg::clearShown();
        // Typing replaces the whole code box. "abd" differs from "abc" in every case variant, so
        // the second OK goes through.
        driver::type(f, "edtCode", QStringLiteral("abd"));
        driver::click(f, "btnOK");
    });
    QVERIFY(createUser());
    QCOMPARE(Msg::shownTexts(), QStringList{kAdded});
    QCOMPARE(userdb::codes(), (QStringList{"abc", "abd"}));
    // "abc" is still present with its old name, so the refused attempts changed nothing.
    QCOMPARE(userdb::column("abc", "mName"), QStringLiteral("老")); // the existing user is untouched
}

void TestCreateUser::engineRefusalKeepsDialogOpen()
{
    // The code is 51 characters, one over the 50-character limit named in the expected message.
    // The refusal comes from the failed insert, as the log checks below show.
    const QString tooLong(51, QLatin1Char('x'));
    driver::whenShown<TfrmCreateUser>(frmCreateUser, [&](TfrmCreateUser* f) {
        driver::type(f, "edtCode", tooLong);
        driver::click(f, "btnOK");
        // Only containment is checked, because the message carries more than the limit text.
        QCOMPARE(Msg::shownTexts().size(), 1);
        QVERIFY2(Msg::shownTexts().first().contains(QStringLiteral("用户代码超过50个字符")),
                 qPrintable(Msg::shownTexts().first()));
        QVERIFY(f->isVisible());
        QCOMPARE(f->edtCode->text(), tooLong);
        // The text stays in the box, and createdCount does not move when the insert fails.
        QCOMPARE(f->createdCount, 0);
        Msg::clearShown();
        // Exactly 50 characters is accepted, so the limit is inclusive.
        driver::type(f, "edtCode", tooLong.left(50));
        driver::click(f, "btnOK");
    });
    QVERIFY(createUser());
    QCOMPARE(Msg::shownTexts(), QStringList{kAdded});
    QCOMPARE(userdb::codes(), QStringList{tooLong.left(50)});
    // The failed insert is logged under frmCreateUser.checkOK.
    const QString log = m_install->errorLog();
    QVERIFY(log.contains(QStringLiteral("frmCreateUser.checkOK")));
    // The failed insert is logged with its values, but never the password hash.
    QVERIFY2(!log.contains(QStringLiteral("$argon2")), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("******")));
}

void TestCreateUser::cancelAddsNothing()
{
    driver::whenShown<TfrmCreateUser>(frmCreateUser, [](TfrmCreateUser* f) {
        driver::type(f, "edtCode", QStringLiteral("u1"));
        // close() stands in for the window's own close button rather than btnClose, and it must
        // equally add nothing.
        f->close();
    });
    QVERIFY(!createUser());
    QVERIFY(userdb::codes().isEmpty());
    // Msg::shown() is empty, so cancelling raises no message of any kind.
    QVERIFY(Msg::shown().isEmpty());
}

// Another program holds the database: the code cannot be checked, and the
// dialog says so instead of calling it a duplicate.
void TestCreateUser::lockedDatabaseIsNoDuplicate()
{
    // The program's connection gives up after 50 of waiting on the lock, which keeps the refused
    // check short.
    sqlite3_busy_timeout(frmDm->handle(), 50);
    sqlite3* other = nullptr;
    // A second connection to the same database file stands for the other program.
    QCOMPARE(sqlite3_open(m_install->path(QStringLiteral("tax.mdb")).toUtf8().constData(), &other),
             SQLITE_OK);
    // The exclusive transaction keeps the program's connection from reading, so the duplicate
    // check cannot run.
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    driver::whenShown<TfrmCreateUser>(frmCreateUser, [&](TfrmCreateUser* f) {
        driver::type(f, "edtCode", QStringLiteral("new"));
        driver::click(f, "btnOK");
        QCOMPARE(Msg::shownTexts(),
                 QStringList{
                     QStringLiteral("无法检查用户代码是否已经存在：\r\n数据库正被其他程序使用，请稍后再试")});
        QVERIFY(f->isVisible());
        QCOMPARE(f->focusWidget(), f->edtCode);
        // Once the other program lets go, the same code is added.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        Msg::clearShown();
        driver::click(f, "btnOK");
    });
    QVERIFY(createUser());
    // The second connection is closed only after createUser() returns, because the callback still
    // used it.
    sqlite3_close(other);
    QCOMPARE(Msg::shownTexts(), QStringList{kAdded});
    QCOMPARE(userdb::codes(), QStringList{QStringLiteral("new")});
    // The log keeps the engine's own words beside the Chinese text.
    QVERIFY(m_install->errorLog().contains(QStringLiteral("database is locked")));
}

QTEST_MAIN(TestCreateUser)
#include "tst_createuser.moc"
