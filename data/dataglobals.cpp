/*
 * Defines the data layer's process-wide globals and derives the settings file's path from the data
 * folder.
 */
#include "data/dataglobals.h"

QString AppPath;
QString IniFileName;
TfrmDm* frmDm = nullptr;

void setAppPath(const QString& dir)
{
    AppPath = dir;
    if (!AppPath.endsWith(QLatin1Char('/')))
        AppPath += QLatin1Char('/');
    IniFileName = QStringLiteral("%1%2").arg(AppPath, QStringLiteral("myapp.ini"));
}
