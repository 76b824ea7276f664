/*
 * A picker over every manager row, shown in a grid ordered by code. The query is reopened on each
 * show. The user can add a user through createUser, delete the current row once it owns no
 * taxpayers or areas, or confirm the current row with OK, which copies its code and name into
 * pickedUser. selectUser hands back pickedUser whether or not OK was pressed.
 */
#include "users/selectuser.h"

#include "data/common.h"
#include "widgets/msgbox.h"
#include "data/dataset.h"
#include "widgets/datasetmodel.h"
#include "data/dberror.h"
#include "widgets/dbgrid.h"
#include "widgets/handler.h"
#include "users/createuser.h"

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

TfrmSelectUser* frmSelectUser = nullptr;

TfrmSelectUser::TfrmSelectUser(QWidget* parent) : TfrmModal(parent)
{
    setObjectName(QStringLiteral("frmSelectUser"));
    setWindowTitle(QStringLiteral("选择用户"));
    setClientSize(270, 230);

    qryUser = new Dataset(this);
    qryUser->setObjectName(QStringLiteral("qryUser"));
    qryUser->setSql(QStringLiteral("SELECT * FROM manager ORDER BY mCode"));
    qryUser->setUpdateTable(QStringLiteral("manager"));

    const QList<GridColumn> columns = {
        {QStringLiteral("gridManagermCode"), QStringLiteral("mCode"), QStringLiteral("用户代码"), 80, true,
         true},
        {QStringLiteral("gridManagermName"), QStringLiteral("mName"), QStringLiteral("用户名称"), 80, true,
         true},
        {QStringLiteral("gridManagermPassword"), QStringLiteral("mPassword"), QStringLiteral("用户密码"), 80,
         false, true},
        {QStringLiteral("gridManagermWhoInput"), QStringLiteral("mWhoInput"), QStringLiteral("由谁录入"), 80,
         true, true},
    };
    // dsUser presents qryUser to the grid through the four columns listed above; the grid reads
    // its rows only through this model.
    dsUser = new DatasetModel(qryUser, columns, this);
    dsUser->setObjectName(QStringLiteral("dsUser"));

    gridManager = new DbGrid(Panel1);
    gridManager->setObjectName(QStringLiteral("gridManager"));
    gridManager->setRowSelect(true);
    // The grid only selects: rows are added through the create button and removed through the
    // delete handler, never edited in place.
    gridManager->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridManager->setAccessibleName(QStringLiteral("用户"));
    gridManager->setDatasetModel(dsUser);
    // Tab leaves the list in one step for the buttons; the arrows move in it.
    gridManager->setTabKeyNavigation(false);
    gridManager->setDeleteHandler(guarded([this] { gridManagerDelete(); }));
    gridManager->setDeleteQuestion(QStringLiteral("Confirm"), QStringLiteral("Delete record?"));
    auto* fill = new QVBoxLayout(Panel1);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(gridManager);

    btnCreateUser = makeButton(Panel2, QStringLiteral("btnCreateUser"), QStringLiteral("建新用户"), 16, 8);
    btnOK->move(104, 8);
    // The base position of the close button would overlap OK by a few pixels.
    btnClose->move(184, 8);
    setTabOrder(gridManager, btnCreateUser);
    setTabOrder(btnCreateUser, btnOK);
    setTabOrder(btnOK, btnClose);

    connect(btnCreateUser, &QPushButton::clicked, this, guarded([this] { btnCreateUserClick(); }));
    connect(btnOK, &QPushButton::clicked, this, guarded([this] { btnOKClick(); }));
}

void TfrmSelectUser::FormShow()
{
    // Reopened on every show so that rows added or deleted since the last showing are listed.
    reopenQuery(QStringLiteral("frmSelectUser.FormShow"), *qryUser);
    gridManager->setFocus();
}

void TfrmSelectUser::btnCreateUserClick()
{
    // Re-read only when createUser reports an added user; a cancelled creation leaves the list as
    // it was.
    if (createUser())
        reopenQuery(QStringLiteral("frmSelectUser.btnCreateUserClick"), *qryUser);
}

void TfrmSelectUser::btnOKClick()
{
    // An inactive query (its reopen failed) or an empty table leaves nothing to pick, so the focus
    // goes to the create button instead.
    if (!qryUser->isActive() || qryUser->isEmpty()) {
        infoBox(QStringLiteral("请先创建用户！"));
        btnCreateUser->setFocus();
        return;
    }
    // Code and name come from qryUser's current record, the row the grid has selected.
    pickedUser.UserCode = qryUser->asString(QStringLiteral("mCode"));
    pickedUser.UserName = qryUser->asString(QStringLiteral("mName"));
    accept();
}

// Ctrl+Delete in the grid, once confirmed.  A user who still owns taxpayers
// or areas is kept: deleting him would leave their rows without an owner,
// invisible to every other user.
void TfrmSelectUser::gridManagerDelete()
{
    const QString context = QStringLiteral("frmSelectUser.gridManagerDelete");
    // The code is read once from the current record, so the same row that passes both ownership
    // checks is the one removed.
    const QString code = qryUser->asString(QStringLiteral("mCode"));
    bool checked = false;
    QString error;
    // A count that could not be made keeps the user too, and says why.
    if (recordExists(context, QStringLiteral("taxer"), QStringLiteral("AND mCode=?"), {code}, &checked,
                     &error)) {
        infoBox(checked ? QStringLiteral("用户“%1”名下还有税户，不能删除！").arg(code)
                        : QStringLiteral("无法检查用户“%1”名下是否还有税户：\r\n%2").arg(code, error));
        return;
    }
    // Areas are checked only after taxpayers have passed; either block alone keeps the user.
    if (recordExists(context, QStringLiteral("area"), QStringLiteral("AND mCode=?"), {code}, &checked,
                     &error)) {
        infoBox(checked ? QStringLiteral("用户“%1”名下还有片区，不能删除！").arg(code)
                        : QStringLiteral("无法检查用户“%1”名下是否还有片区：\r\n%2").arg(code, error));
        return;
    }
    try {
        qryUser->remove();
    } catch (const DbError& e) {
        writeExceptionLog(context, e);
        infoBox(QStringLiteral("删除用户失败：\r\n%1").arg(e.message()));
    }
}

bool selectUser(TUserInfo& user)
{
    DialogScope<TfrmSelectUser> form(frmSelectUser);
    const int result = form->exec();
    // pickedUser is set only by btnOKClick, so after Cancel the caller receives its untouched
    // value.
    user = form->pickedUser;
    return result == QDialog::Accepted;
}
