/*
 * A dialog that adds one row to manager. checkOK runs its checks in a fixed order (server sign-in
 * refused, empty code, code syntax, duplicate code) and only then inserts code, name, hashed
 * password and the code again as mWhoInput. Every failure shows a box, puts focus on the code and
 * keeps the dialog open. createdCount is reset in FormShow and raised after a successful insert,
 * and createUser reports whether it moved above zero.
 */
#include "users/createuser.h"

#include "data/common.h"
#include "widgets/msgbox.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "widgets/handler.h"
#include "users/password.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmCreateUser* frmCreateUser = nullptr;

TfrmCreateUser::TfrmCreateUser(QWidget* parent) : TfrmModal(parent)
{
    setObjectName(QStringLiteral("frmCreateUser"));
    setWindowTitle(QStringLiteral("创建新用户"));
    setClientSize(245, 161);

    Label1 = makeLabel(Panel1, QStringLiteral("Label1"), QStringLiteral("用户代码"), 32, 24);
    edtCode = makeEdit(Panel1, QStringLiteral("edtCode"), 88, 20, 121);
    Label2 = makeLabel(Panel1, QStringLiteral("Label2"), QStringLiteral("用户姓名"), 32, 56);
    edtName = makeEdit(Panel1, QStringLiteral("edtName"), 88, 52, 121);
    Label3 = makeLabel(Panel1, QStringLiteral("Label3"), QStringLiteral("登录密码"), 32, 88);
    edtPassword = makeEdit(Panel1, QStringLiteral("edtPassword"), 88, 84, 121);
    edtPassword->setEchoMode(QLineEdit::Password);

    // The screen reader names each box by its caption.
    Label1->setBuddy(edtCode);
    Label2->setBuddy(edtName);
    Label3->setBuddy(edtPassword);
    edtCode->setAccessibleName(QStringLiteral("用户代码"));
    edtName->setAccessibleName(QStringLiteral("用户姓名"));
    edtPassword->setAccessibleName(QStringLiteral("登录密码"));

    btnOK->move(48, 8);
    btnClose->move(136, 8);

    setTabOrder(edtCode, edtName);
    setTabOrder(edtName, edtPassword);
    setTabOrder(edtPassword, btnOK);
    setTabOrder(btnOK, btnClose);

    connect(btnOK, &QPushButton::clicked, this, guarded([this] { btnOKClick(); }));
}

void TfrmCreateUser::FormShow()
{
    // Reset on each show, so createUser counts only users added during this showing.
    createdCount = 0;
    edtCode->setFocus();
}

void TfrmCreateUser::btnOKClick()
{
    if (checkOK())
        accept();
}

bool TfrmCreateUser::checkOK()
{
    const QString context = QStringLiteral("frmCreateUser.checkOK");
    const QString code = trimText(edtCode->text());
    const QString name = trimText(edtName->text());
    // The password is trimmed as well, so spaces at either end are not part of the hash; the login
    // dialog trims its box the same way before verifying, so the two agree.
    const QString password = trimText(edtPassword->text());

    // On a server each user is a role of the server's, which only the
    // administrator makes.
    if (frmDm && frmDm->officerSignIn()) {
        infoBox(QStringLiteral("数据库服务器上的新用户由管理员建立（corvane-mkdb --server <连接串> --add-user），请找管理员"));
        return false;
    }
    if (code.isEmpty()) {
        infoBox(QStringLiteral("用户代码不能为空！"));
        edtCode->setFocus();
        return false;
    }
    if (!isValidCode(code)) {
        infoBox(invalidCodeText(QStringLiteral("用户代码")));
        edtCode->setFocus();
        return false;
    }
    // Codes compare ignoring letter case (the column's collation).
    bool checked = false;
    QString error;
    // Entering this branch with checked still false means the count itself failed; that also
    // blocks the insert rather than risking a duplicate.
    if (recordExists(context, QStringLiteral("manager"), QStringLiteral("AND mCode=?"), {code}, &checked,
                     &error)) {
        // A count that could not be made is no duplicate: say what happened.
        infoBox(checked ? QStringLiteral("用户代码已经存在！\r\n请更改用户代码！")
                        : QStringLiteral("无法检查用户代码是否已经存在：\r\n%1").arg(error));
        edtCode->setFocus();
        return false;
    }
    // Only the code is required: an empty name is inserted as it is.
    if (!execSql(
            context,
            QStringLiteral("INSERT INTO manager(mCode, mName, mPassword, mWhoInput) VALUES(?, ?, ?, ?) "),
            {code, name, hashPassword(password), code}, &error)) {
        // The input stays in the dialog so the user can correct it.
        infoBox(QStringLiteral("添加新用户失败：\r\n%1").arg(error));
        edtCode->setFocus();
        return false;
    }
    // Counted before the success box, so the count is already raised by the time the user
    // dismisses it.
    ++createdCount;
    infoBox(QStringLiteral("添加新用户成功！"));
    return true;
}

bool createUser()
{
    DialogScope<TfrmCreateUser> form(frmCreateUser);
    form->exec();
    // The exec() result is not used; the count alone decides, so a dialog closed by its close
    // button still reports a user added earlier.
    return form->createdCount > 0;
}
