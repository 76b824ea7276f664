#pragma once
// Backup copies of the database file: written, checked, listed, thinned out
// and restored.  Used by the program (daily and before an import or export)
// and by corvane-mkdb; it takes plain paths and a time, so it needs nothing
// of the data module and its rotation can be tried on any calendar.
//
// Copies live in <data folder>/backup as tax-YYYYMMDD-HHMMSS.mdb; each has
// the mode and group of the database it was taken from, and the folder the
// mode and group of the data folder, so a copy is never readable by anybody
// the database itself hides from.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace backup {

// How long copies are kept: every copy of the last days, then the newest of
// each week (Monday to Sunday) up to weeks weeks back, then the newest of
// each calendar month for months months (this month the first).
struct Retention {
    int days = 7;
    int weeks = 8;
    int months = 12;
};

// Pages copied so far and the database's page count.
using Progress = std::function<void(qint64 done, qint64 total)>;

struct Entry {
    QString path;
    QDateTime taken;
    qint64 size = 0;
};

// <dataDir>/backup
QString folderFor(const QString& dataDir);
// tax-YYYYMMDD-HHMMSS.mdb
QString fileNameAt(const QDateTime& when);

// A consistent copy of the database file at database, taken through the
// engine's online backup while holding one read transaction (another
// connection's writes wait or go to a later copy), written to target (which
// must not exist yet) and checked: the pages copied pass PRAGMA quick_check
// (run on the database's same state of the data while the copy is written),
// the copy's file read back holds exactly those pages, and it carries
// Corvane's application id.  target appears whole and checked or not at all.
bool writeCopy(const QString& database, const QString& target, QString* error, const Progress& progress = {});
// Called with the path of each copy once it is written and before it is
// checked; the tests damage a copy there.  Empty by default.
void setCopyWrittenHook(const std::function<void(const QString& part)>& hook);

// writeCopy into folder (made when missing) under the name for now (a later
// second when that name is taken); the copy's path in *written.
bool makeBackup(const QString& database, const QString& folder, const QDateTime& now, QString* written,
                QString* error, const Progress& progress = {});

// The copies in folder, newest first; other files are not copies.
QList<Entry> list(const QString& folder);
// Whether folder holds a copy taken on day.
bool hasBackupOn(const QString& folder, const QDate& day);

// Of copies taken at these times, the ones the retention no longer keeps on today.
QList<QDateTime> beyondRetention(const QList<QDateTime>& taken, const QDate& today, const Retention& keep);
// Removes the copies in folder that the retention no longer keeps; their
// paths in *removed.  False (with the reason) when one could not be removed.
bool prune(const QString& folder, const QDate& today, const Retention& keep, QStringList* removed,
           QString* error);

// Whether the file at path is a whole, sound Corvane database.
bool check(const QString& path, QString* error);

// Puts the copy backupFile in place of the database at database, in one
// transaction of the engine (a failure leaves the database as it was), after
// backing up the current database into folder (its path in *saved), and
// checks the result.
bool restore(const QString& database, const QString& backupFile, const QString& folder, const QDateTime& now,
             QString* saved, QString* error, const Progress& progress = {});

// A running program holds its data folder shared while it has the database
// open; a restore needs it alone.  holdShared keeps the hold until the
// process ends; False when a restore holds the folder.
bool holdShared(const QString& dataDir, QString* error);
// The folder alone for the lifetime of the returned descriptor (-1 when
// another process holds it: a program has the database open).
int holdAlone(const QString& dataDir, QString* error);
void release(int hold);

// The data folder is the shared one when it carries the set-group-id bit
// (the package makes it so): files made there then get no rights for others
// and write rights for the group.  Call before writing into dataDir.
void followFolderRules(const QString& dataDir);
// A file the engine made in such a folder (it makes them readable by all,
// less the mask): read and write for the owner and the group only.
void fitToFolder(const QString& file);

} // namespace backup
