#pragma once
// The program's backup copies of the database file (tools/backup.h does the
// copying): one at the first start of each day, one before every import and
// every export.  Only the file is copied here; a server database is backed up
// by its administrator (pg_dump).
#include "tools/backup.h"

#include <QDateTime>
#include <QString>
#include <functional>

class QWidget;

namespace safekeeping {

// Before the database is opened: holds the data folder for as long as the
// program runs, so corvane-mkdb --restore cannot replace the database under
// it.  Throws DbError while a restore is under way.
void holdDataFolder();

// The first start of a day on the file: a copy into AppPath/backup unless one
// was taken today, then the copies beyond the retention go.  A failure is
// said once and logged, and the officer works on.
void dailyBackup(QWidget* parent = nullptr);

// Before an import or export (work names it: "导入", "导出"): a copy on the
// file.  When it fails, the officer is asked whether to go on without one;
// true to go on.
bool backupBefore(QWidget* parent, const QString& work);

// [Backup] Days=, Weeks=, Months= of myapp.ini; the defaults where absent.
backup::Retention retention();

// --- for tests ---
// The clock the copies are named and thinned out by (null: the real one).
void setClock(const std::function<QDateTime()>& clock);

} // namespace safekeeping
