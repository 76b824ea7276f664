#pragma once
// Shared by the backup and the installation tests: a Corvane database with
// demo rows in a folder, running corvane-mkdb and other commands, and the
// modes and group of what is on the disk.  The test program names its
// corvane-mkdb in CORVANE_MKDB.
#include "tests/support/runprogram.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <sys/stat.h>

namespace datafolder {

// A Corvane database with demo rows.
inline QString makeDatabase(const QString& dir, int taxpayers = 300)
{
    const QString path = QDir(dir).filePath(QStringLiteral("tax.mdb"));
    QString error;
    if (!dbinit::createDatabase(path, &error))
        qFatal("%s", qPrintable(error));
    demodata::Options o;
    o.taxpayers = taxpayers;
    o.detailRows = taxpayers * 10;
    o.today = QDate(2024, 6, 30);
    if (!demodata::fill(path, o, nullptr, &error))
        qFatal("%s", qPrintable(error));
    return path;
}

using Run = ProgramRun;

inline Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    return runProgram(program, args, env);
}

inline Run mkdb(const QStringList& args)
{
    return run(QStringLiteral(CORVANE_MKDB), args);
}

inline mode_t modeOf(const QString& path)
{
    struct stat s {};
    ::stat(QFile::encodeName(path).constData(), &s);
    return s.st_mode & 07777;
}

inline gid_t groupOf(const QString& path)
{
    struct stat s {};
    ::stat(QFile::encodeName(path).constData(), &s);
    return s.st_gid;
}

} // namespace datafolder
