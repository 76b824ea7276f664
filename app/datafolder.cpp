#include "app/datafolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#ifndef CORVANE_SHARED_DATA_DIR
#define CORVANE_SHARED_DATA_DIR ""
#endif

namespace datafolder {

namespace {

QString clean(const QString& dir)
{
    return QDir::cleanPath(dir);
}

} // namespace

QString sharedFolder()
{
    return QString::fromUtf8(CORVANE_SHARED_DATA_DIR);
}

QString choose(const QString& programDir, const QString& sharedDir)
{
    const QString program = clean(programDir);
    const QFileInfo database(QDir(program).filePath(QStringLiteral("tax.mdb")));
    if (database.isFile() && QFileInfo(program).isWritable())
        return program;
    if (!sharedDir.isEmpty())
        return clean(sharedDir);
    return program;
}

QString forThisProgram()
{
    const QString program = QCoreApplication::applicationDirPath();
    const QString folder = choose(program, sharedFolder());
    if (folder != clean(program)) {
        // The shared folder belongs to a group; what one officer's session
        // writes there (the log, the settings, the transfer folder, the
        // database's journal, the backups) must stay writable for the
        // others, and closed to every account outside the group.
        const mode_t mask = ::umask(0);
        ::umask((mask & ~mode_t(S_IWGRP)) | S_IRWXO);
    }
    return folder;
}

} // namespace datafolder
