/*
 * Turns corvane-mkdb's backup arguments into calls on the backup functions and prints each outcome
 * as one line, with errors on standard error. backupCommand chooses the command from the words,
 * checks how many operands there are and that none looks like an option, and hands off to
 * makeCopy, listCopies, restoreCopy or dumpServer. Each of these returns the exit status: 0 when
 * done, 1 when failed, 2 for wrong use. Commands that write into the data folder first call
 * followFolderRules, and a restore runs only while holdAlone has the folder to itself.
 */
#include "tools/backupcli.h"

#include "tools/backup.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <cstdio>
#include <unistd.h>

namespace {

// Uses the local 8-bit encoding so the Chinese texts come out in the terminal's own encoding; each
// call prints one line.
void say(FILE* to, const QString& text)
{
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
}

// Exit status 1 means the command ran and did not succeed.
int fail(const QString& text)
{
    say(stderr, text);
    return 1;
}

// Exit status 2 keeps wrong use apart from a failed run, so a script can tell the two apart.
int wrongUse(const QString& why)
{
    say(stderr, QStringLiteral("corvane-mkdb：%1（corvane-mkdb --help 说明用法）").arg(why));
    return 2;
}

// Any word starting with '-' counts as an option, so a folder or file whose name starts with a
// dash is refused as an operand.
bool isOption(const QString& word)
{
    return word.startsWith(QLatin1Char('-'));
}

// Paths are shown absolute and with the platform's separators, whatever form the user typed them
// in.
QString shown(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Progress on a terminal only: a script's output stays one line per result.
backup::Progress terminalProgress()
{
    // With stderr redirected, an empty Progress is returned, so no percent text is mixed into a
    // log.
    if (!isatty(fileno(stderr)))
        return {};
    // The lambda remembers the last percent it printed and prints only when that changes; for
    // example 512 of 2048 pages gives 25 and prints "\r25%" over the same spot. At 100 a bare
    // carriage return sends the cursor back so the result line overwrites the figure.
    return [last = -1](qint64 done, qint64 total) mutable {
        // A total of 0 gives 0 percent rather than a division by zero.
        const int percent = total > 0 ? int(done * 100 / total) : 0;
        if (percent == last)
            return;
        last = percent;
        std::fprintf(stderr, "\r%d%%", percent);
        if (percent >= 100)
            std::fprintf(stderr, "\r");
        std::fflush(stderr);
    };
}

QString database(const QString& dir)
{
    return QDir(dir).filePath(QStringLiteral("tax.mdb"));
}

// Without a file name, makeBackup puts the copy into DIR/backup under a time-stamped name. With
// one, writeCopy writes exactly there and refuses a file that already exists.
int makeCopy(const QString& dir, const QString& file)
{
    // Called before anything is written, so the backup folder and the copy take the data folder's
    // group rights.
    backup::followFolderRules(dir);
    // Checked here so a missing database gets a plain message before any copying starts.
    if (!QFileInfo(database(dir)).isFile())
        return fail(QStringLiteral("找不到数据库文件：%1").arg(shown(database(dir))));
    QString error, written;
    bool ok;
    if (file.isEmpty()) {
        ok = backup::makeBackup(database(dir), backup::folderFor(dir), QDateTime::currentDateTime(), &written, &error,
                                terminalProgress());
    } else {
        written = file;
        ok = backup::writeCopy(database(dir), file, &error, terminalProgress());
    }
    if (!ok)
        return fail(error);
    say(stdout, QStringLiteral("已备份到 %1").arg(shown(written)));
    return 0;
}

int listCopies(const QString& dir)
{
    // An empty or missing backup folder is not an error; the command reports no copies and exits
    // 0.
    const QList<backup::Entry> copies = backup::list(backup::folderFor(dir));
    if (copies.isEmpty()) {
        say(stdout, QStringLiteral("%1 中没有备份").arg(shown(backup::folderFor(dir))));
        return 0;
    }
    // The C locale prints the size as plain digits without group separators, so the
    // right-justified 16-column field lines up the same on every system.
    const QLocale c = QLocale::c();
    for (const backup::Entry& e : copies)
        say(stdout, QStringLiteral("%1  %2  %3")
                        .arg(e.taken.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             c.toString(e.size).rightJustified(16), shown(e.path)));
    return 0;
}

int restoreCopy(const QString& dir, const QString& copy)
{
    backup::followFolderRules(dir);
    QString file = copy;
    // A bare name is one of the installation's own copies.
    if (!QFileInfo::exists(file) && !file.contains(QLatin1Char('/')))
        file = QDir(backup::folderFor(dir)).filePath(copy);
    if (!QFileInfo(database(dir)).isFile())
        return fail(QStringLiteral("找不到数据库文件：%1").arg(shown(database(dir))));
    QString error;
    // A running program holds the folder shared, so a negative hold means the database is open and
    // nothing has been touched yet.
    const int hold = backup::holdAlone(dir, &error);
    if (hold < 0)
        return fail(error);
    QString saved;
    const bool ok = backup::restore(database(dir), file, backup::folderFor(dir), QDateTime::currentDateTime(),
                                    &saved, &error, terminalProgress());
    // The hold is released whatever restore returned, before any result is printed.
    backup::release(hold);
    // The copy of the pre-restore database is reported even when the restore then failed, so the
    // user learns where the old state went.
    if (!saved.isEmpty())
        say(stdout, QStringLiteral("恢复前的数据库已备份到 %1").arg(shown(saved)));
    if (!ok)
        return fail(error);
    say(stdout, QStringLiteral("已用 %1 恢复 %2").arg(shown(file), shown(database(dir))));
    return 0;
}

// The server's own tool writes the dump; pg_restore reads it back.
int dumpServer(const QString& conninfo, const QString& file)
{
    // A bare word with neither '=' nor "://" is taken as a service name; for example "corvane"
    // becomes "service=corvane". Key=value strings and URIs pass through as given.
    QString connection = conninfo.trimmed();
    if (!connection.contains(QLatin1Char('=')) && !connection.contains(QLatin1String("://")))
        connection = QStringLiteral("service=") + connection;
    // Refused up front so pg_dump never writes over an existing file.
    if (QFileInfo::exists(file))
        return fail(QStringLiteral("备份文件已经存在：%1").arg(shown(file)));
    QProcess dump;
    // pg_dump's own output and error text go straight to this process's streams.
    dump.setProcessChannelMode(QProcess::ForwardedChannels);
    dump.start(QStringLiteral("pg_dump"), {QStringLiteral("--format=custom"), QStringLiteral("--file=") + file,
                                           QStringLiteral("--dbname=") + connection});
    // -1 waits with no time limit; a start failure means pg_dump could not be run at all.
    if (!dump.waitForStarted(-1))
        return fail(QStringLiteral("无法运行 pg_dump（请安装 postgresql-client）：%1").arg(dump.errorString()));
    dump.waitForFinished(-1);
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        // A partial dump is removed, so a failed run leaves nothing that looks like a backup.
        QFile::remove(file);
        return fail(QStringLiteral("pg_dump 没有完成备份"));
    }
    say(stdout, QStringLiteral("已备份到 %1（用 pg_restore 恢复）").arg(shown(file)));
    return 0;
}

} // namespace

// --server is looked for anywhere in args; without a --backup beside it, the words are not a
// backup command and -1 is returned.
int backupCommand(const QStringList& args)
{
    const int serverAt = int(args.indexOf(QLatin1String("--server")));
    const int backupAt = int(args.indexOf(QLatin1String("--backup")));
    if (serverAt >= 0) {
        if (backupAt < 0)
            return -1;
        QStringList rest = args;
        // Both operand positions are checked before they are read, so "--backup f --server" ends
        // as wrong use rather than reading past the end.
        if (serverAt + 1 >= rest.size() || backupAt + 1 >= rest.size())
            return wrongUse(QStringLiteral("--server <连接串> --backup <文件>"));
        const QString conninfo = rest.at(serverAt + 1);
        const QString file = rest.at(backupAt + 1);
        // Exactly four words, in either order, are accepted; for example "--backup out.dump
        // --server svc" works like "--server svc --backup out.dump".
        if (rest.size() != 4 || isOption(file))
            return wrongUse(QStringLiteral("--server <连接串> --backup <文件>"));
        return dumpServer(conninfo, file);
    }
    if (args.isEmpty())
        return -1;
    const QString first = args.first();
    if (first == QLatin1String("--backup")) {
        if (args.size() < 2 || args.size() > 3 || isOption(args.at(1)) || (args.size() == 3 && isOption(args.at(2))))
            return wrongUse(QStringLiteral("--backup 需要一个文件夹，可再给一个备份文件名"));
        // args.value(2) is empty when no file was given, which makeCopy takes as "into the backup
        // folder".
        return makeCopy(args.at(1), args.value(2));
    }
    if (first == QLatin1String("--list-backups")) {
        if (args.size() != 2 || isOption(args.at(1)))
            return wrongUse(QStringLiteral("--list-backups 需要一个文件夹"));
        return listCopies(args.at(1));
    }
    if (first == QLatin1String("--restore")) {
        if (args.size() != 3 || isOption(args.at(1)) || isOption(args.at(2)))
            return wrongUse(QStringLiteral("--restore 需要一个文件夹和一个备份文件"));
        return restoreCopy(args.at(1), args.at(2));
    }
    return -1;
}
