#include "app/globals.h"

TUserInfo UserInfo;
QWidget* frmMain = nullptr;
