#pragma once
#include "data/dataglobals.h"
#include "widgets/mainwindowref.h"

#include <QString>

// The signed-in user.  UserCode is the owner of new taxpayers and areas and
// the filter of every list.
struct TUserInfo {
    QString UserCode;
    QString UserName;
    QString UserAlias;
};

extern TUserInfo UserInfo;  // filled by sign-in
