// The user picker: listing, choosing, creating from it, deleting with Ctrl+Delete.
#include "data/common.h"
#include "data/dataset.h"
#include "widgets/dbgrid.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/testinstall.h"
#include "tests/users/userdb.h"
#include "users/createuser.h"
#include "users/selectuser.h"

#include <QHeaderView>
#include <QPushButton>
#include <QtTest>
#include <memory>

namespace {

// Reads the display text of every row in one column, in the model's row order, so comparisons
// check order as well as content; an empty model gives an empty list.
QStringList gridColumn(DbGrid* grid, int column)
{
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << grid->model()->index(r, column).data().toString();
    return out;
}

// Collects the horizontal header caption of each model column, left to right, which is what the
// grid shows as its titles.
QStringList gridCaptions(DbGrid* grid)
{
    QStringList out;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        out << grid->model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

// Clicks the centre of the row's first cell inside the viewport, so the row is chosen through the
// view's own mouse handling rather than by setting the current index.
void clickRow(DbGrid* grid, int row)
{
    const QRect r = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

} // namespace

// Each test function gets a fresh install from init(), and cleanup() tears it down, so users
// written by one test are never seen by the next.
class TestSelectUser : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    // The program's own users and passwords, as on the file or on a server
    // whose workstations share one role; the officers' own roles and their
    // sign-in are tst_security's.
    void initTestCase() { TestInstall::setOfficerRoles(false); }
    void init() { m_install = std::make_unique<TestInstall>(); }
    void cleanup()
    {
        // Driver handlers are stopped before the install is released, so none still waiting for a
        // dialog outlives the install that init() replaces.
        driver::stopAll();
        m_install.reset();
    }

    void listsUsersInCodeOrder();
    void pickClickedRow();
    void okWithoutUsers();
    void cancelReturnsEmpty();
    void createFromPicker();
    void ctrlDelete_data();
    void ctrlDelete();
};

// Codes added as b, C, a are listed as a, b, C: the order ignores letter case, where a plain byte
// order would put C before a.
void TestSelectUser::listsUsersInCodeOrder()
{
    for (const char* c : {"b", "C", "a"})
        QVERIFY(userdb::addUser(QString::fromLatin1(c), QStringLiteral("名") + QString::fromLatin1(c),
                                QString()));
    // The handler is registered before selectUser() below opens the picker; it runs when the form
    // is shown and must end the dialog itself.
    driver::whenShown<TfrmSelectUser>(frmSelectUser, [](TfrmSelectUser* f) {
        QCOMPARE(f->windowTitle(), QStringLiteral("选择用户"));
        QCOMPARE(f->size(), QSize(270, 230));
        QCOMPARE(f->btnCreateUser->geometry(), QRect(16, 8, 75, 25));
        QCOMPARE(f->btnOK->geometry().topLeft(), QPoint(104, 8));
        DbGrid* g = f->gridManager;
        QCOMPARE(gridCaptions(g), (QStringList{"用户代码", "用户名称", "由谁录入"}));
        QCOMPARE(gridColumn(g, 0), (QStringList{"a", "b", "C"}));
        // The third column repeats the codes because userdb::addUser stores each code as its own
        // mWhoInput.
        QCOMPARE(gridColumn(g, 2), (QStringList{"a", "b", "C"}));
        QCOMPARE(g->columnWidth(1), 80);
        QCOMPARE(g->currentIndex().row(), 0);
        QCOMPARE(g->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(g->editTriggers(), QAbstractItemView::NoEditTriggers);
        driver::click(f, "btnClose");
    });
    TUserInfo user;
    // Closing the picker with btnClose makes selectUser() return false.
    QVERIFY(!selectUser(user));
}

void TestSelectUser::pickClickedRow()
{
    QVERIFY(userdb::addUser(QStringLiteral("a"), QStringLiteral("甲"), QString()));
    QVERIFY(userdb::addUser(QStringLiteral("b"), QStringLiteral("乙"), QString()));
    driver::whenShown<TfrmSelectUser>(frmSelectUser, [](TfrmSelectUser* f) {
        clickRow(f->gridManager, 1);
        // A click on grid row 1 moves qryUser to record 1, the second user, b.
        QCOMPARE(f->qryUser->recNo(), 1);
        driver::click(f, "btnOK");
    });
    // The alias starts non-empty so the checks below show that a successful pick clears it rather
    // than leaving the caller's value.
    TUserInfo user{QString(), QString(), QStringLiteral("alias")};
    QVERIFY(selectUser(user));
    QCOMPARE(user.UserCode, QStringLiteral("b"));
    QCOMPARE(user.UserName, QStringLiteral("乙"));
    QVERIFY(user.UserAlias.isEmpty());
    // The picker form is gone again once selectUser() returns.
    QVERIFY(!frmSelectUser);
}

void TestSelectUser::okWithoutUsers()
{
    // With no users, OK shows the prompt to create one, keeps the picker open and moves focus to
    // btnCreateUser; only Close ends the dialog.
    driver::whenShown<TfrmSelectUser>(frmSelectUser, [](TfrmSelectUser* f) {
        driver::click(f, "btnOK");
        QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("请先创建用户！")});
        QVERIFY(f->isVisible());
        QCOMPARE(f->focusWidget(), f->btnCreateUser);
        driver::click(f, "btnClose");
    });
    TUserInfo user;
    QVERIFY(!selectUser(user));
}

void TestSelectUser::cancelReturnsEmpty()
{
    QVERIFY(userdb::addUser(QStringLiteral("a"), QStringLiteral("甲"), QString()));
    driver::whenShown<TfrmSelectUser>(frmSelectUser, [](TfrmSelectUser* f) { f->close(); });
    // Code and name start filled so the test shows that closing the window clears them, not just
    // leaves them.
    TUserInfo user{QStringLiteral("x"), QStringLiteral("y"), QString()};
    QVERIFY(!selectUser(user));
    QVERIFY(user.UserCode.isEmpty());
    QVERIFY(user.UserName.isEmpty());
}

void TestSelectUser::createFromPicker()
{
    QVERIFY(userdb::addUser(QStringLiteral("m"), QStringLiteral("中"), QString()));
    driver::whenShown<TfrmSelectUser>(frmSelectUser, [](TfrmSelectUser* f) {
        // The create form's handler is registered inside the picker's, before btnCreateUser is
        // clicked, because the create dialog opens from that click.
        driver::whenShown<TfrmCreateUser>(frmCreateUser, [](TfrmCreateUser* c) {
            driver::type(c, "edtCode", QStringLiteral("a1"));
            driver::type(c, "edtName", QStringLiteral("新人"));
            driver::click(c, "btnOK");
        });
        driver::click(f, "btnCreateUser");
        QVERIFY(!frmCreateUser);
        QCOMPARE(gridColumn(f->gridManager, 0), (QStringList{"a1", "m"}));
        QCOMPARE(gridColumn(f->gridManager, 2), (QStringList{"a1", "m"}));
        // The new code a1 sorts before m, and the grid is left on row 0, so the OK below picks a1.
        QCOMPARE(f->gridManager->currentIndex().row(), 0);
        driver::click(f, "btnOK");
    });
    TUserInfo user;
    QVERIFY(selectUser(user));
    QCOMPARE(user.UserCode, QStringLiteral("a1"));
    QCOMPARE(user.UserName, QStringLiteral("新人"));
}

void TestSelectUser::ctrlDelete_data()
{
    QTest::addColumn<int>("answer");
    // The answer goes to the confirmation box; refusal is the start of a second message expected
    // after it, empty when none should follow.
    QTest::addColumn<QString>("setup"); // a row owned by the user, an engine refusal, or nothing
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("cancel keeps") << int(QMessageBox::Cancel) << "" << false << "";
    QTest::newRow("ok deletes") << int(QMessageBox::Ok) << "" << true << "";
    QTest::newRow("owner of a taxpayer")
        << int(QMessageBox::Ok) << "taxer" << false << QStringLiteral("用户“a”名下还有税户，不能删除！");
    QTest::newRow("owner of an area")
        << int(QMessageBox::Ok) << "area" << false << QStringLiteral("用户“a”名下还有片区，不能删除！");
    // The engine's own text follows the fixed prefix after a CRLF.
    QTest::newRow("engine refuses") << int(QMessageBox::Ok) << "trigger" << false
                                    << QStringLiteral("删除用户失败：\r\n管理员不可删除");
}

void TestSelectUser::ctrlDelete()
{
    // This case needs the trigger from the setup column, which is written for the file engine, so
    // it is skipped on a server.
    if (TestInstall::onServer() && QByteArray(QTest::currentDataTag()) == "engine refuses")
        QSKIP("the refusing trigger is written for the file engine");
    QFETCH(int, answer);
    QFETCH(QString, setup);
    QFETCH(bool, deleted);
    QFETCH(QString, refusal);
    // User a is added first and sorts first, so it is the current row that Ctrl+Delete targets.
    QVERIFY(userdb::addUser(QStringLiteral("a"), QStringLiteral("甲"), QString()));
    QVERIFY(userdb::addUser(QStringLiteral("b"), QStringLiteral("乙"), QString()));
    // the owner code in another letter case is still this user's
    if (setup == QLatin1String("taxer"))
        QVERIFY(execSql("t", "INSERT INTO taxer(mCode, tCode) VALUES(?, ?)",
                        {QStringLiteral("A"), QStringLiteral("T1")}));
    // The area row also names its owner as upper-case A, while the user's code is a.
    if (setup == QLatin1String("area"))
        QVERIFY(execSql("t", "INSERT INTO area(aCode, mCode) VALUES(?, ?)",
                        {QStringLiteral("A1"), QStringLiteral("A")}));
    // The trigger aborts every delete on manager, so the refusal comes from the engine itself.
    if (setup == QLatin1String("trigger"))
        QVERIFY(execSql("t", "CREATE TRIGGER keep_a BEFORE DELETE ON manager BEGIN "
                             "SELECT RAISE(ABORT, '管理员不可删除'); END"));

    driver::whenShown<TfrmSelectUser>(frmSelectUser, [&](TfrmSelectUser* f) {
        QCOMPARE(f->qryUser->asString(QStringLiteral("mCode")), QStringLiteral("a"));
        // The answer is queued before the key press so the confirmation box takes it without
        // waiting for a person.
        Msg::queueAnswer(QMessageBox::StandardButton(answer));
        QTest::keyClick(f->gridManager, Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY(!Msg::shown().isEmpty());
        QCOMPARE(Msg::shown().first().caption, QStringLiteral("Confirm"));
        QCOMPARE(Msg::shown().first().text, QStringLiteral("Delete record?"));
        QCOMPARE(Msg::shown().first().buttons, QMessageBox::Ok | QMessageBox::Cancel);
        // Only the confirmation shows when nothing refuses; a refusal adds exactly one message
        // after it.
        QCOMPARE(Msg::shown().size(), refusal.isEmpty() ? 1 : 2);
        if (!refusal.isEmpty())
            QVERIFY2(Msg::shown().last().text.startsWith(refusal), qPrintable(Msg::shown().last().text));
        QCOMPARE(gridColumn(f->gridManager, 0), deleted ? QStringList{"b"} : (QStringList{"a", "b"}));
        driver::click(f, "btnClose");
    });
    TUserInfo user;
    QVERIFY(!selectUser(user));
    // The stored codes are read back after the picker closes, so the delete or its refusal is
    // checked in the database and not only in the grid.
    QCOMPARE(userdb::codes(), deleted ? QStringList{"b"} : (QStringList{"a", "b"}));
}

QTEST_MAIN(TestSelectUser)
#include "tst_selectuser.moc"
