/*
 * A two-entry password dialog: the constructor lays out two masked boxes with their captions and
 * two buttons, FormShow picks the caption from dialogMode, and btnOKClick accepts only when both
 * entries are equal, copying the text into passwordText. askTransferPassword sets dialogMode
 * before exec() so it is in place when the dialog is shown, then reads passwordText once the
 * dialog has closed.
 */
#include "transfer/transferpassword.h"

#include "data/common.h"
#include "widgets/msgbox.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmExpImpPassword* frmExpImpPassword = nullptr;

TfrmExpImpPassword::TfrmExpImpPassword(QWidget* parent) : TfrmModal(parent)
{
    setObjectName(QStringLiteral("frmExpImpPassword"));
    setWindowTitle(QStringLiteral("密码"));
    setClientSize(218, 110);

    RzLabel8 = makeLabel(Panel1, QStringLiteral("RzLabel8"), QStringLiteral("密码"), 35, 16);
    RzLabel9 = makeLabel(Panel1, QStringLiteral("RzLabel9"), QStringLiteral("重复密码"), 11, 40);
    edtPassword1 = makeEdit(Panel1, QStringLiteral("edtPassword1"), 72, 12, 100);
    edtPassword2 = makeEdit(Panel1, QStringLiteral("edtPassword2"), 72, 36, 100);
    for (QLineEdit* e : {edtPassword1, edtPassword2})
        e->setEchoMode(QLineEdit::Password);
    RzLabel8->setBuddy(edtPassword1);
    RzLabel9->setBuddy(edtPassword2);
    edtPassword1->setAccessibleName(QStringLiteral("密码"));
    edtPassword2->setAccessibleName(QStringLiteral("重复密码"));

    // Two 50-wide buttons side by side; the second starts where the first
    // ends so neither hides the other's edge.
    btnOK->setFixedWidth(50);
    btnClose->setFixedWidth(50);
    btnOK->move(72, 8);
    btnClose->move(124, 8);

    setTabOrder(edtPassword1, edtPassword2);
    setTabOrder(edtPassword2, btnOK);
    setTabOrder(btnOK, btnClose);

    connect(btnOK, &QPushButton::clicked, this, &TfrmExpImpPassword::btnOKClick);
}

void TfrmExpImpPassword::FormShow()
{
    // Mode 1 maps to captions[0] and mode 2 to captions[1]; any other value, including the default
    // 0, keeps the plain caption, and the range test keeps the index inside the array.
    static const QString captions[] = {QStringLiteral("导入密码"), QStringLiteral("导出密码")};
    setWindowTitle(dialogMode == 1 || dialogMode == 2 ? captions[dialogMode - 1] : QStringLiteral("密码"));
    edtPassword1->setFocus();
}

void TfrmExpImpPassword::btnOKClick()
{
    // Exact comparison: letter case counts, nothing is trimmed.
    if (edtPassword1->text() != edtPassword2->text()) {
        infoBox(QStringLiteral("两次密码不一样，请重新输入！"));
        // The box contents are left as typed, so the user can correct either entry.
        edtPassword1->setFocus();
        return;
    }
    // passwordText is assigned only here, so a cancelled dialog never sets it.
    passwordText = edtPassword1->text();
    accept();
}

bool askTransferPassword(int mode, QString& password)
{
    DialogScope<TfrmExpImpPassword> form(frmExpImpPassword);
    form->dialogMode = mode;
    const bool ok = form->exec() == QDialog::Accepted;
    // On cancel the caller gets an empty string, not whatever was typed.
    password = ok ? form->passwordText : QString();
    return ok;
}
