#pragma once
// The process-wide values the data layer needs, set once at start-up.
#include <QString>

class TfrmDm;

extern QString AppPath;     // data folder (the program directory when portable), ends in '/'
extern QString IniFileName; // AppPath + "myapp.ini"
extern TfrmDm* frmDm;       // the data module, lives until exit

// Sets AppPath (adding the trailing separator) and IniFileName from a directory.
void setAppPath(const QString& dir);
