#include "users/login.h"

#include "data/common.h"
#include "widgets/msgbox.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "widgets/handler.h"
#include "users/password.h"
#include "users/selectuser.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmLogin* frmLogin = nullptr;

TfrmLogin::TfrmLogin(QWidget* parent) : TfrmModal(parent)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("系统登录"));
    setClientSize(275, 159);

    lblCode = makeLabel(Panel1, QStringLiteral("lblCode"), QStringLiteral("用户代码"), 16, 32);
    lblPassword = makeLabel(Panel1, QStringLiteral("lblPassword"), QStringLiteral("登陆密码"), 16, 64);

    edtCode = makeEdit(Panel1, QStringLiteral("edtCode"), 72, 28, 105);
    edtCode->setToolTip(QStringLiteral("点击选择用户"));
    edtCodeButton = new QAction(ellipsisIcon(), QString(), edtCode);
    edtCodeButton->setObjectName(QStringLiteral("edtCodeButton"));
    edtCodeButton->setToolTip(QStringLiteral("点击选择用户"));
    edtCode->addAction(edtCodeButton, QLineEdit::TrailingPosition);
    // F4 in the code box presses "…", as it does in the grids' date cells.
    edtCodeButton->setShortcut(QKeySequence(Qt::Key_F4));
    edtCodeButton->setShortcutContext(Qt::WidgetShortcut);

    edtName = makeEdit(Panel1, QStringLiteral("edtName"), 184, 28, 73);
    edtName->setReadOnly(true);
    edtName->setEnabled(false);

    edtPassword = makeEdit(Panel1, QStringLiteral("edtPassword"), 72, 60, 185);
    edtPassword->setEchoMode(QLineEdit::Password);

    btnOK->move(40, 8);
    btnClose->move(160, 8);
    btnClose->setText(QStringLiteral("取消登录"));

    // The screen reader names each box by its caption.
    lblCode->setBuddy(edtCode);
    lblPassword->setBuddy(edtPassword);
    edtCode->setAccessibleName(QStringLiteral("用户代码"));
    edtName->setAccessibleName(QStringLiteral("用户名称"));
    edtPassword->setAccessibleName(QStringLiteral("登陆密码"));
    edtCodeButton->setText(QStringLiteral("选择用户"));

    setTabOrder(edtCode, edtPassword);
    setTabOrder(edtPassword, btnOK);
    setTabOrder(btnOK, btnClose);

    connect(edtCodeButton, &QAction::triggered, this, guarded([this] { edtCodeButtonClick(); }));
    connect(btnOK, &QPushButton::clicked, this, guarded([this] { btnOKClick(); }));
}

void TfrmLogin::FormShow()
{
    edtCode->setFocus();
}

void TfrmLogin::edtCodeButtonClick()
{
    TUserInfo picked;
    if (!selectUser(picked))
        return;
    edtCode->setText(picked.UserCode);
    edtName->setText(picked.UserName);
    edtPassword->setFocus();
}

bool TfrmLogin::checkOK()
{
    const QString code = trimText(edtCode->text());
    const QString password = trimText(edtPassword->text());
    m_matchedCode.clear();

    if (frmDm && frmDm->officerSignIn())
        return signInToServer(code, password);
    // The hash is salted, so the row is found by its code and the password is
    // verified against that row's hash; exactly one row must carry the code.
    if (frmDm && frmDm->qryCommon) {
        const QString context = QStringLiteral("frmLogin.checkOK");
        Dataset& q = *frmDm->qryCommon;
        if (runSql(context, q, QStringLiteral("SELECT mCode, mPassword FROM MANAGER WHERE mCode=?"), true,
                   {code}) &&
            q.recordCount() == 1) {
            const QString matched = q.asString(QStringLiteral("mCode"));
            const QString stored = q.asString(QStringLiteral("mPassword")); // NULL reads as empty
            if (verifyPassword(stored, password)) {
                m_matchedCode = matched;
                // A password another tool stored as plain text is hashed now
                // that it is known; a failure is logged and changes nothing.
                if (!isPasswordHash(stored))
                    execSql(context, QStringLiteral("UPDATE manager SET mPassword=? WHERE mCode=?"),
                            {hashPassword(password), matched});
                return true;
            }
        }
    }
    infoBox(QStringLiteral("登录用户代码和密码不匹配！\r\n请重新输入用户代码和登录密码！"));
    edtCode->setFocus();
    return false;
}

// On a server where every officer is a role of its own the server checks
// the password: the program connects as the code's role with what was typed
// (an empty box leaves it to the officer's own .pgpass or service entry).
bool TfrmLogin::signInToServer(const QString& code, const QString& password)
{
    const QString context = QStringLiteral("frmLogin.checkOK");
    Dataset& q = *frmDm->qryCommon;
    QString role, matched;
    if (runSql(context, q, QStringLiteral("SELECT mCode, corvane_login_role(mCode) AS role FROM manager WHERE mCode=?"),
               true, {code}) &&
        q.recordCount() == 1) {
        matched = q.asString(QStringLiteral("mCode"));
        role = q.asString(QStringLiteral("role"));
    }
    q.close();
    if (!role.isEmpty()) {
        try {
            frmDm->signInToServer(role, password);
            m_matchedCode = matched;
            return true;
        } catch (const DbError& e) {
            writeExceptionLog(context, e);
            // Anything but the server's refusal of the password says what it is.
            if (!e.message().startsWith(QStringLiteral("数据库服务器拒绝了登录"))) {
                infoBox(e.message());
                return false;
            }
        }
    }
    infoBox(QStringLiteral("登录用户代码和密码不匹配！\r\n请重新输入用户代码和登录密码！"));
    edtCode->setFocus();
    return false;
}

void TfrmLogin::btnOKClick()
{
    if (!checkOK())
        return;
    // Codes compare ignoring letter case: the owner code is the stored spelling.
    UserInfo.UserCode = m_matchedCode;
    UserInfo.UserName = trimText(edtName->text());
    accept();
}

bool login()
{
    // A database that never opened has no users: asking for a password
    // would only end in "不匹配" and hide why (the start-up box said it).
    if (!frmDm || !frmDm->isConnected())
        return false;
    DialogScope<TfrmLogin> form(frmLogin);
    return form->exec() == QDialog::Accepted;
}
