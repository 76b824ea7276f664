/*
 * Defines the single signed-in user record that globals.h declares.
 */
#include "app/globals.h"

TUserInfo UserInfo;
