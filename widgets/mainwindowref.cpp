/*
 * Defines the global main-window pointer, which starts as nullptr.
 */
#include "widgets/mainwindowref.h"

QWidget* frmMain = nullptr;
