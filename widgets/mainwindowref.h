#pragma once

class QWidget;

// The main window once signed in, else nullptr: dialogs and boxes open over
// it when no other window is active.
extern QWidget* frmMain;
