#pragma once
#include "data/dataglobals.h"

#include <QString>

// The signed-in user.  UserCode is the owner of new taxpayers and areas and
// the filter of every list.
struct TUserInfo {
    QString UserCode;
    QString UserName;
    QString UserAlias;
};

class QWidget;

extern TUserInfo UserInfo;  // filled by sign-in
extern QWidget* frmMain;    // the main window once signed in, else nullptr
