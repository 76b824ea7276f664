// Sign-in: code and password against manager, through the dialog's widgets.
#include "data/common.h"
#include "data/datamodule.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "app/startup.h"
#include "tools/dbinit.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/testinstall.h"
#include "tests/users/userdb.h"
#include "users/login.h"
#include "users/password.h"
#include "users/selectuser.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

namespace {
// The same text is expected for every refusal, whether the code is wrong, the password is wrong or
// the code is empty, so the message does not tell which part failed.
const QString kMismatch = QStringLiteral("登录用户代码和密码不匹配！\r\n请重新输入用户代码和登录密码！");
}

// Each test drives frmLogin through driver::whenShown while login() blocks. A successful sign-in
// is read back from UserInfo.UserCode, which stays empty when sign-in is refused.
class TestLogin : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    // The program's own users and passwords, as on the file or on a server
    // whose workstations share one role; the officers' own roles and their
    // sign-in are tst_security's.
    void initTestCase() { TestInstall::setOfficerRoles(false); }
    // The default install opens a connected database. unconnectedDatabaseRefuses replaces it with
    // an unconnected one.
    void init() { m_install = std::make_unique<TestInstall>(); }
    void cleanup()
    {
        driver::stopAll();
        m_install.reset();
    }

    void layout();
    void signIn_data();
    void signIn();
    void repeatedWrongAttempts();
    void pickUser();
    void cancelPicker();
    void unconnectedDatabaseRefuses();
    void refusedDatabaseAsksNoSignIn();
    void storedWithoutHash_data();
    void storedWithoutHash();
};

void TestLogin::layout()
{
    driver::whenShown<TfrmLogin>(frmLogin, [](TfrmLogin* f) {
        QCOMPARE(f->windowTitle(), QStringLiteral("系统登录"));
        QCOMPARE(f->size(), QSize(275, 159));
        QCOMPARE(f->edtCode->geometry().topLeft(), QPoint(72, 28));
        QCOMPARE(f->edtCode->toolTip(), QStringLiteral("点击选择用户"));
        // edtCodeButton is looked up by object name. pickUser triggers it to open the user picker.
        QVERIFY(f->findChild<QAction*>(QStringLiteral("edtCodeButton")));
        // The name box is disabled and read-only, so it is filled only by the picker.
        QVERIFY(!f->edtName->isEnabled());
        QVERIFY(f->edtName->isReadOnly());
        QCOMPARE(f->edtPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(f->btnClose->text(), QStringLiteral("取消登录"));
        QCOMPARE(f->btnOK->geometry(), QRect(40, 8, 75, 25));
        QCOMPARE(f->focusWidget(), f->edtCode);
        // The focus chain goes from the code box straight to the password box and skips the name
        // box.
        QCOMPARE(f->edtCode->nextInFocusChain(), f->edtPassword);
        driver::click(f, "btnClose");
    });
    QVERIFY(!login());
    QVERIFY(!frmLogin);
    QVERIFY(Msg::shown().isEmpty()); // cancelling shows nothing
    QVERIFY(UserInfo.UserCode.isEmpty());
}

void TestLogin::signIn_data()
{
    QTest::addColumn<QString>("storedCode");
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<QString>("typedCode");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<QString>("signedInAs"); // empty: refused

    QTest::newRow("exact") << "u1"
                           << "secret"
                           << "u1"
                           << "secret"
                           << "u1";
    // Both fields are trimmed before checking, including the tab in the code.
    QTest::newRow("blanks around both") << "u1"
                                        << "secret"
                                        << "  u1\t "
                                        << " secret  "
                                        << "u1";
    // An empty stored password accepts only an empty entry. The next row refuses a single typed
    // character.
    QTest::newRow("empty password") << "u1"
                                    << ""
                                    << "u1"
                                    << ""
                                    << "u1";
    QTest::newRow("empty password, one typed") << "u1"
                                               << ""
                                               << "u1"
                                               << "x"
                                               << "";
    QTest::newRow("wrong password") << "u1"
                                    << "secret"
                                    << "u1"
                                    << "Secret"
                                    << "";
    // u2 exists with its own password, so typing u2 with u1's password is refused. The password is
    // checked against the typed code's row only.
    QTest::newRow("password of another user") << "u1"
                                              << "secret"
                                              << "u2"
                                              << "secret"
                                              << "";
    QTest::newRow("empty code") << "u1"
                                << "secret"
                                << ""
                                << "secret"
                                << "";
    // The code matches regardless of case, and UserInfo.UserCode takes the stored spelling
    // "Admin", not the typed "aDMIN".
    QTest::newRow("code in other case") << "Admin"
                                        << "pw"
                                        << "aDMIN"
                                        << "pw"
                                        << "Admin";
    QTest::newRow("hostile characters") << R"(o'k"%_\)"
                                        << R"(p'w%_\")"
                                        << R"(o'k"%_\)"
                                        << R"(p'w%_\")"
                                        << R"(o'k"%_\)";
    // This row and the next show that underscore and percent in a stored code match only
    // themselves: "abc" is not taken as "a_c" or "a%".
    QTest::newRow("underscore is no wildcard") << "a_c"
                                               << "pw"
                                               << "abc"
                                               << "pw"
                                               << "";
    QTest::newRow("percent is no wildcard") << "a%"
                                            << "pw"
                                            << "abc"
                                            << "pw"
                                            << "";
    // Quote text typed as a code is treated as an unknown code and refused like any other.
    QTest::newRow("quote cannot close the literal") << "u1"
                                                    << "secret"
                                                    << "u1' OR '1'='1"
                                                    << "x"
                                                    << "";
}

void TestLogin::signIn()
{
    QFETCH(QString, storedCode);
    QFETCH(QString, storedPassword);
    QFETCH(QString, typedCode);
    QFETCH(QString, typedPassword);
    QFETCH(QString, signedInAs);
    QVERIFY(userdb::addUser(storedCode, QStringLiteral("用户"), storedPassword));
    // u2 is added for every row, so each row has a second user whose password must not be accepted
    // for another code.
    QVERIFY(userdb::addUser(QStringLiteral("u2"), QStringLiteral("其他"), QStringLiteral("other")));

    const bool expectOk = !signedInAs.isEmpty();
    driver::whenShown<TfrmLogin>(frmLogin, [&](TfrmLogin* f) {
        driver::type(f, "edtCode", typedCode);
        driver::type(f, "edtPassword", typedPassword);
        driver::click(f, "btnOK");
        // On success the dialog closes by itself. Only a refused pair needs the explicit close.
        if (expectOk)
            return;
        QCOMPARE(Msg::shownTexts(), QStringList{kMismatch});
        QVERIFY(f->isVisible());
        QCOMPARE(f->focusWidget(), f->edtCode);
        driver::click(f, "btnClose");
    });
    QCOMPARE(login(), expectOk);
    QCOMPARE(UserInfo.UserCode, signedInAs);
    if (expectOk)
        QVERIFY(Msg::shown().isEmpty());
}

void TestLogin::repeatedWrongAttempts()
{
    QVERIFY(userdb::addUser(QStringLiteral("u1"), QStringLiteral("甲"), QStringLiteral("right")));
    driver::whenShown<TfrmLogin>(frmLogin, [](TfrmLogin* f) {
        // The three tries are "wrongx", "x" and "right x". Appending "x" keeps each one different
        // from "right", and trimming leaves the inner blank of "right x" in place.
        for (const char* wrong : {"wrong", "", "right "}) {
            Msg::clearShown();
            driver::type(f, "edtCode", QStringLiteral("u1"));
            driver::type(f, "edtPassword", QString::fromLatin1(wrong) + QStringLiteral("x"));
            driver::click(f, "btnOK");
            QCOMPARE(Msg::shownTexts(), QStringList{kMismatch});
            QVERIFY(f->isVisible());
        }
        Msg::clearShown();
        // Only the password is retyped. The code box still holds "u1" from the last try, so
        // refusals keep the typed code.
        driver::type(f, "edtPassword", QStringLiteral("right"));
        driver::click(f, "btnOK");
    });
    QVERIFY(login());
    QVERIFY(Msg::shown().isEmpty());
    QCOMPARE(UserInfo.UserCode, QStringLiteral("u1"));
}

void TestLogin::pickUser()
{
    QVERIFY(userdb::addUser(QStringLiteral("u1"), QStringLiteral("张三"), QStringLiteral("pw")));
    driver::whenShown<TfrmLogin>(frmLogin, [](TfrmLogin* f) {
        // The picker callback is registered before the trigger. Clicking OK with only u1 in the
        // table picks u1.
        driver::whenShown<TfrmSelectUser>(frmSelectUser,
                                          [](TfrmSelectUser* p) { driver::click(p, "btnOK"); });
        f->edtCodeButton->trigger();
        // The picker is gone, and its choice fills both boxes and moves the focus to the password.
        QVERIFY(!frmSelectUser);
        QCOMPARE(f->edtCode->text(), QStringLiteral("u1"));
        QCOMPARE(f->edtName->text(), QStringLiteral("张三"));
        QCOMPARE(f->focusWidget(), f->edtPassword);
        driver::type(f, "edtPassword", QStringLiteral("pw"));
        driver::click(f, "btnOK");
    });
    QVERIFY(login());
    QCOMPARE(UserInfo.UserCode, QStringLiteral("u1"));
    QCOMPARE(UserInfo.UserName, QStringLiteral("张三"));
    // UserAlias stays empty after a sign-in through the picker.
    QVERIFY(UserInfo.UserAlias.isEmpty());
}

void TestLogin::cancelPicker()
{
    QVERIFY(userdb::addUser(QStringLiteral("u1"), QStringLiteral("张三"), QStringLiteral("pw")));
    driver::whenShown<TfrmLogin>(frmLogin, [](TfrmLogin* f) {
        driver::type(f, "edtCode", QStringLiteral("typed"));
        f->edtName->setText(QStringLiteral("earlier"));
        // Closing the picker without OK leaves both boxes as they were, even a name that does not
        // belong to the typed code.
        driver::whenShown<TfrmSelectUser>(frmSelectUser, [](TfrmSelectUser* p) { p->close(); });
        f->edtCodeButton->trigger();
        QCOMPARE(f->edtCode->text(), QStringLiteral("typed"));
        QCOMPARE(f->edtName->text(), QStringLiteral("earlier"));
        driver::click(f, "btnClose");
    });
    QVERIFY(!login());
}

// Without a database nobody can sign in, and the dialog would only say
// "不匹配" where the start-up box has said the real cause.
void TestLogin::unconnectedDatabaseRefuses()
{
    // The old install is released before the new one is built, which is constructed with false as
    // its argument.
    m_install.reset();
    m_install = std::make_unique<TestInstall>(false);
    bool shown = false;
    // 2000 bounds how long the driver waits. The dialog must never appear here, so shown stays
    // false.
    driver::whenShown<TfrmLogin>(
        frmLogin,
        [&shown](TfrmLogin* f) {
            shown = true;
            driver::click(f, "btnClose");
        },
        2000);
    QVERIFY(!login());
    QVERIFY(!shown);
    // login() itself raises no message in this case.
    QVERIFY(Msg::shownTexts().isEmpty());
}

// A server installation whose password file holds a wrong password: the
// start-up box says the server refused, the log keeps the server's words,
// and no sign-in is asked for.
void TestLogin::refusedDatabaseAsksNoSignIn()
{
    if (!TestInstall::onServer())
        QSKIP("needs the test server");
    PasswordRole role(QStringLiteral("right"), QStringLiteral("wrong"));
    QString error;
    // The database name is taken from the text after "dbname=" in the install's own connection
    // string.
    const QString database = m_install->serverConninfo().section(QStringLiteral("dbname="), 1);
    // The settings file is rewritten with role's connection string, so the next connection uses
    // those credentials.
    QVERIFY(dbinit::writeServerSettings(m_install->path(QStringLiteral("myapp.ini")), role.conninfo(database), &error));
    // The data module is deleted and its pointer nulled so that createDataModule() connects again
    // with the rewritten settings.
    delete frmDm;
    frmDm = nullptr;
    Msg::clearShown();
    // createDataModule() fails and raises exactly the one refusal message checked next.
    QVERIFY(!createDataModule());
    QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("数据库服务器拒绝了登录（口令不对或没有权限），请找管理员.")});
    const QString log = m_install->errorLog();
    QVERIFY(log.contains(QStringLiteral("frmDm.DataModuleCreate")));
    QVERIFY2(log.contains(role.name()), qPrintable(log)); // the server's own words

    bool shown = false;
    driver::whenShown<TfrmLogin>(
        frmLogin,
        [&shown](TfrmLogin* f) {
            shown = true;
            driver::click(f, "btnClose");
        },
        2000);
    QVERIFY(!login());
    QVERIFY(!shown);
    QCOMPARE(Msg::shownTexts().size(), 1); // no "不匹配" after it
}

// Rows another tool filled: the password as plain text, empty, or NULL.
void TestLogin::storedWithoutHash_data()
{
    // stored is a QVariant so a row can hold SQL NULL, an invalid QVariant, as well as text.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    // Empty text and NULL both accept an empty entry. NULL refuses a typed character.
    QTest::newRow("empty text, empty typed") << QVariant(QString(QLatin1String(""))) << "" << true;
    QTest::newRow("NULL, empty typed") << QVariant() << "" << true;
    QTest::newRow("NULL, one typed") << QVariant() << "x" << false;
    QTest::newRow("plain text") << QVariant(QStringLiteral("secret")) << "secret" << true;
    // Plain stored text is compared with the trimmed entry, so " secret " is accepted.
    QTest::newRow("plain text, blanks typed") << QVariant(QStringLiteral("secret")) << " secret " << true;
    QTest::newRow("plain text, wrong") << QVariant(QStringLiteral("secret")) << "Secret" << false;
    QTest::newRow("plain text, empty typed") << QVariant(QStringLiteral("secret")) << "" << false;
}

void TestLogin::storedWithoutHash()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    // The row is written with execSql and a bound value, so mPassword holds exactly the row's
    // value, NULL included.
    QVERIFY(execSql(QStringLiteral("test.add"),
                    QStringLiteral("INSERT INTO manager(mCode, mName, mPassword) VALUES('u1', '甲', ?)"),
                    {stored}));
    driver::whenShown<TfrmLogin>(frmLogin, [&](TfrmLogin* f) {
        driver::type(f, "edtCode", QStringLiteral("u1"));
        driver::type(f, "edtPassword", typed);
        driver::click(f, "btnOK");
        if (!accepted) {
            QCOMPARE(Msg::shownTexts(), QStringList{kMismatch});
            driver::click(f, "btnClose");
        }
    });
    QCOMPARE(login(), accepted);
    // The column is read back after login() to see whether the sign-in rewrote it.
    const QString now = userdb::column(QStringLiteral("u1"), QStringLiteral("mPassword"));
    if (accepted) {
        // Replaced by its hash on the first sign-in, and the same password
        // still signs in.
        QVERIFY2(isPasswordHash(now), qPrintable(now));
        // The new hash must verify the trimmed entry, because that is what the accepted comparison
        // used.
        QVERIFY(verifyPassword(now, trimText(typed)));
    } else {
        // A refused sign-in leaves the stored value untouched. NULL reads back as an empty string
        // on both sides.
        QCOMPARE(now, stored.toString());
    }
    // Rewriting the password, or refusing the sign-in, logs no error.
    QVERIFY(m_install->errorLog().isEmpty());
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
