#pragma once
#include <QString>

// corvane-mkdb --check DIR: looks over an installation's database without
// changing it (the file opened read-only, the server in read-only
// transactions) and prints what it found, in Chinese, on standard output.
// The server is checked when DIR's myapp.ini names one, else DIR/tax.mdb.
// Returns 0 when nothing was found, 1 when something was (or the database
// could not be looked at).
int checkInstallation(const QString& dir);
