// corvane-mkdb: makes and looks after the files of an installation.
//   corvane-mkdb <folder>                               tax.mdb and myapp.ini when absent
//   corvane-mkdb --demo <folder>                        a demo installation
//   corvane-mkdb --set-password <folder> <user code>    a forgotten password
//   corvane-mkdb --server CONNINFO [--demo] <folder>    the tables in an empty
//                                                       PostgreSQL database, and
//                                                       myapp.ini naming it
//   corvane-mkdb --server CONNINFO --from OLDCONNINFO <folder>
//                                                       the same, with every row
//                                                       of an older server database
//   corvane-mkdb --server CONNINFO --upgrade            officers as roles of their own
//   corvane-mkdb --server CONNINFO --add-user CODE [NAME]  a new user and its role
//   corvane-mkdb --server CONNINFO --set-password CODE  a new password for its role
//   corvane-mkdb --check <folder>                       looks the database over
//   corvane-mkdb --backup | --list-backups | --restore  see tools/backupcli.h
// Existing files are never overwritten.  A word starting with "-" is an
// option, never a folder.
#include "tools/backup.h"
#include "tools/backupcli.h"
#include "data/common.h"
#include "tools/dbcheck.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"
#include "tools/officers.h"
#include "tools/setpassword.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#ifndef CORVANE_VERSION
// Builds without a version definition report "corvane-mkdb 0" for --version.
#define CORVANE_VERSION "0"
#endif

namespace {

void say(FILE* to, const QString& text)
{
    // Text is converted to the local 8-bit encoding so the Chinese messages print in the console's
    // code page; a newline is always added.
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
}

QString usage()
{
    // Printed to stdout for --help, and to stderr after every wrong-use message.
    return QStringLiteral(
        "用法：corvane-mkdb <文件夹>\n"
        "      corvane-mkdb --demo <文件夹>\n"
        "      corvane-mkdb --set-password <文件夹> <用户代码>\n"
        "      corvane-mkdb --server <连接串> [--demo] <文件夹>\n"
        "      corvane-mkdb --server <连接串> --from <旧连接串> <文件夹>\n"
        "      corvane-mkdb --server <连接串> --upgrade\n"
        "      corvane-mkdb --server <连接串> --add-user <用户代码> [<用户姓名>]\n"
        "      corvane-mkdb --server <连接串> --set-password <用户代码>\n"
        "      corvane-mkdb --check <文件夹>\n"
        "      corvane-mkdb --backup <文件夹> [<备份文件>]\n"
        "      corvane-mkdb --list-backups <文件夹>\n"
        "      corvane-mkdb --restore <文件夹> <备份文件>\n"
        "      corvane-mkdb --server <连接串> --backup <备份文件>\n"
        "      corvane-mkdb --help | --version\n"
        "\n"
        "  <文件夹>                在文件夹里建立空数据库 tax.mdb 和设置文件 myapp.ini\n"
        "                          （文件夹不存在时先建立；已有的数据库只补上新版本的\n"
        "                          规则，数据不会改动）\n"
        "  --demo                  建立演示数据（用户 demo，密码 demo）\n"
        "  --set-password          为用户设置新密码（Corvane 不在运行时使用）\n"
        "  --server <连接串>       在数据库服务器的空数据库里建表，并在文件夹的 myapp.ini\n"
        "                          中写明服务器（连接串或服务名；密码放在 ~/.pgpass 或\n"
        "                          服务文件中，不写进连接串）\n"
        "  --from <旧连接串>       同时把旧服务器数据库的全部数据迁入新数据库（旧的不改动）\n"
        "  --upgrade               把旧的服务器数据库改为每个用户用自己的角色登录：\n"
        "                          行级权限、修改记录、最小权限（数据不变），并说明\n"
        "                          管理员还要做什么\n"
        "  --add-user              在服务器上建立新用户和它的登录角色（密码同 --set-password）\n"
        "  --check <文件夹>        检查数据库（myapp.ini 写明服务器时检查服务器上的）：\n"
        "                          文件结构、没有税户的明细行、只差字母大小写的重复代码、\n"
        "                          超过宽度的文字；什么也不改，没有问题时退出状态为 0，\n"
        "                          发现问题时为 1\n"
        "  --backup                备份文件夹中的 tax.mdb（不给文件名时放在文件夹的 backup 下）；\n"
        "                          与 --server 一起用时，用 pg_dump 备份服务器上的数据库\n"
        "  --list-backups          列出文件夹的 backup 下的备份\n"
        "  --restore               用备份恢复 tax.mdb（先备份当前的数据库；Corvane 须已退出）\n"
        "  -h, --help              显示本说明后退出\n"
        "  -v, --version           显示版本后退出");
}

// corvane-mkdb --demo <dir>: a demo installation, user "demo" with password
// "demo" owning a few hundred taxpayers.
int makeDemo(const QString& dir)
{
    QString error;
    // No date is passed, so the demo rows end at the day of the run. createDemo refuses a folder
    // that already has tax.mdb and leaves no database behind on failure.
    if (!demodata::createDemo(dir, &error)) {
        say(stderr, error);
        return 1;
    }
    say(stdout, QStringLiteral("已在 %1 建立演示数据（用户 demo，密码 demo）").arg(dir));
    return 0;
}

int makeInstall(const QString& folder)
{
    // An absolute path makes every message name the full location.
    QDir dir(QFileInfo(folder).absoluteFilePath());
    // mkpath also creates missing parent folders; an existing folder is used as it is.
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        say(stderr, QStringLiteral("无法建立文件夹：%1").arg(dir.path()));
        return 1;
    }
    backup::followFolderRules(dir.path());
    QString error;
    const QString db = dir.filePath(QStringLiteral("tax.mdb"));
    // An existing tax.mdb is never recreated; it goes through upgradeDatabase instead, and a
    // failure there returns 1 before myapp.ini is looked at.
    if (!QFileInfo::exists(db)) {
        if (!dbinit::createDatabase(db, &error)) {
            say(stderr, error);
            return 1;
        }
        // fitToFolder runs only on a database created by this call, never on an upgraded one.
        backup::fitToFolder(db);
        say(stdout, QStringLiteral("已建立 %1").arg(db));
    } else if (!dbinit::upgradeDatabase(db, &error)) {
        say(stderr, error);
        return 1;
    }
    const QString ini = dir.filePath(QStringLiteral("myapp.ini"));
    // An existing myapp.ini is left untouched, so a rerun on a working folder only upgrades the
    // database.
    if (!QFileInfo::exists(ini)) {
        if (!dbinit::writeDefaultSettings(ini, &error)) {
            say(stderr, QStringLiteral("无法写入 %1：%2").arg(ini, error));
            return 1;
        }
        say(stdout, QStringLiteral("已建立 %1").arg(ini));
    }
    return 0;
}

// The server installation: the tables on the server, myapp.ini in folder naming it.
int makeServer(const QString& conninfo, const QString& folder, bool demo, const QString& from = {})
{
    QDir dir(QFileInfo(folder).absoluteFilePath());
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        say(stderr, QStringLiteral("无法建立文件夹：%1").arg(dir.path()));
        return 1;
    }
    QString error;
    // A non-empty from chooses moveServerDatabase in place of createServerDatabase. main rejects
    // --from together with --demo, so the demo branch below never follows a move.
    if (!from.isEmpty()) {
        if (!dbinit::moveServerDatabase(from, conninfo, &error)) {
            say(stderr, error);
            return 1;
        }
        say(stdout, QStringLiteral("已在服务器上建表，并迁入旧数据库的全部数据"));
    } else if (!dbinit::createServerDatabase(conninfo, &error)) {
        say(stderr, error);
        return 1;
    } else {
        say(stdout, QStringLiteral("已在服务器上建表"));
    }
    if (demo) {
        // The demo rows are made as for a file and copied over in one transaction.
        QTemporaryDir scratch;
        if (!scratch.isValid() || !demodata::createDemo(scratch.path(), &error) ||
            !dbinit::copyToServer(scratch.filePath(QStringLiteral("tax.mdb")), conninfo, &error)) {
            say(stderr, error);
            return 1;
        }
    }
    // Each officer signs in as a role of his own (the copied hashes go).
    QStringList todo;
    // secure must come after the tables and any demo rows exist, because it reads the user codes
    // from manager to make their roles. demo's password is then set on the role secure has just
    // made.
    if (!officers::secure(conninfo, &todo, &error) ||
        (demo && !officers::setPassword(conninfo, QStringLiteral("demo"), QStringLiteral("demo"), &error))) {
        say(stderr, error);
        return 1;
    }
    if (demo) {
        todo.removeFirst(); // demo has its password
        say(stdout, QStringLiteral("已在服务器上建立演示数据（用户 demo，密码 demo）"));
    }
    for (const QString& line : todo)
        say(stdout, line);
    const QString ini = dir.filePath(QStringLiteral("myapp.ini"));
    // A fresh default myapp.ini is written only when none exists; either way writeServerSettings
    // is then applied to it, so an existing file also gets the server entry.
    if (!QFileInfo::exists(ini) && !dbinit::writeDefaultSettings(ini, &error)) {
        say(stderr, QStringLiteral("无法写入 %1：%2").arg(ini, error));
        return 1;
    }
    if (!dbinit::writeServerSettings(ini, conninfo, &error)) {
        say(stderr, error);
        return 1;
    }
    say(stdout, QStringLiteral("%1 已写明服务器").arg(ini));
    return 0;
}

bool isOption(const QString& word)
{
    // Any word starting with "-" counts, so a folder named "-x" must be given as "./-x".
    return word.startsWith(QLatin1Char('-'));
}

int wrongUse(const QString& why)
{
    say(stderr, QStringLiteral("corvane-mkdb：%1").arg(why));
    say(stderr, usage());
    // Status 2 marks wrong use, kept apart from the status 1 of a failed operation.
    return 2;
}

// --upgrade, --add-user CODE [NAME], --set-password CODE on the server.
int administerOfficers(const QString& conninfo, const QStringList& args)
{
    // args starts with the officer option; main has already removed --server and its connection
    // string.
    const QString what = args.first();
    QString error;
    if (what == QLatin1String("--upgrade")) {
        if (args.size() != 1)
            return wrongUse(QStringLiteral("--upgrade 只要一个连接串"));
        QStringList todo;
        if (!officers::secure(conninfo, &todo, &error)) {
            say(stderr, QStringLiteral("数据库没有改动：%1").arg(error));
            return 1;
        }
        say(stdout, QStringLiteral("服务器数据库已改为每个用户用自己的角色登录，数据没有改动"));
        for (const QString& line : todo)
            say(stdout, line);
        return 0;
    }
    const bool add = what == QLatin1String("--add-user");
    // --add-user takes 2 or 3 words (option, code, optional name) and --set-password exactly 2.
    // For example, "--add-user 001 张三" passes, while "--set-password 001 x" has 3 words and is
    // rejected.
    if (args.size() < 2 || args.size() > (add ? 3 : 2) || isOption(args.at(1)))
        return wrongUse(add ? QStringLiteral("--add-user 需要一个用户代码（和用户姓名）")
                            : QStringLiteral("--set-password 需要一个用户代码"));
    // The code is trimmed before validation, and the optional name is trimmed when it is passed to
    // addUser.
    const QString code = args.at(1).trimmed();
    if (!isValidCode(code))
        return wrongUse(invalidCodeText(QStringLiteral("用户代码")));
    QString password;
    // readNewPassword returns false on a failure; this function then exits with 1 and prints
    // nothing of its own.
    if (!readNewPassword(password))
        return 1;
    if (add ? !officers::addUser(conninfo, code, args.value(2).trimmed(), password, &error)
            : !officers::setPassword(conninfo, code, password, &error)) {
        say(stderr, error);
        return 1;
    }
    // roleName opens another connection after the commit; if it fails, the message shows an empty
    // role name even though the user exists. The success message goes to stderr.
    say(stderr, add ? QStringLiteral("已建立用户“%1”，登录角色 %2").arg(code, officers::roleName(conninfo, code))
                    : QStringLiteral("用户“%1”的密码已经更改").arg(code));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The order of checks matters. --help and --version win wherever they appear, then backup
    // commands, then --server anywhere, and the local commands only as the first word.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        say(stdout, usage());
        return 0;
    }
    if (args.contains(QStringLiteral("--version")) || args.contains(QStringLiteral("-v"))) {
        say(stdout, QStringLiteral("corvane-mkdb %1").arg(QLatin1String(CORVANE_VERSION)));
        return 0;
    }
    if (args.isEmpty())
        return wrongUse(QStringLiteral("缺少文件夹"));

    // backupCommand returns a negative value when the words are not a backup command, and
    // otherwise the exit status to use.
    if (const int status = backupCommand(args); status >= 0)
        return status;

    // --server may appear at any position. It and the word after it are removed, and the remaining
    // words choose the operation; for example, "--server X --upgrade" leaves ["--upgrade"].
    const int serverAt = int(args.indexOf(QLatin1String("--server")));
    if (serverAt >= 0) {
        QStringList rest = args;
        if (serverAt + 1 >= rest.size())
            return wrongUse(QStringLiteral("--server 需要一个连接串和一个文件夹"));
        const QString conninfo = rest.at(serverAt + 1);
        rest.remove(serverAt, 2);
        // Officer commands are recognized only as the first remaining word; "--server X dir
        // --upgrade" falls through to the folder checks and is rejected.
        if (!rest.isEmpty() && (rest.first() == QLatin1String("--upgrade") ||
                                rest.first() == QLatin1String("--add-user") ||
                                rest.first() == QLatin1String("--set-password")))
            return administerOfficers(conninfo, rest);
        // --demo may appear anywhere and any number of times.
        const bool demo = rest.removeAll(QStringLiteral("--demo")) > 0;
        QString from;
        const int fromAt = int(rest.indexOf(QLatin1String("--from")));
        if (fromAt >= 0) {
            // A blank old connection string is rejected as well as a missing one.
            if (demo || fromAt + 1 >= rest.size() || rest.at(fromAt + 1).trimmed().isEmpty())
                return wrongUse(QStringLiteral("--from 需要一个旧连接串，不能与 --demo 同用"));
            from = rest.at(fromAt + 1);
            rest.remove(fromAt, 2);
        }
        // Exactly one non-option word, the folder, must remain after --server, --demo and --from
        // are taken out.
        if (rest.size() != 1 || isOption(rest.first()))
            return wrongUse(QStringLiteral("--server 需要一个连接串和一个文件夹"));
        return makeServer(conninfo, rest.first(), demo, from);
    }

    const QString first = args.first();
    if (first == QLatin1String("--check")) {
        if (args.size() != 2 || isOption(args.at(1)))
            return wrongUse(QStringLiteral("--check 需要一个文件夹"));
        return checkInstallation(args.at(1));
    }
    if (first == QLatin1String("--set-password")) {
        if (args.size() != 3 || isOption(args.at(1)))
            return wrongUse(QStringLiteral("--set-password 需要一个文件夹和一个用户代码"));
        return setPassword(args.at(1), args.at(2));
    }
    if (first == QLatin1String("--demo")) {
        if (args.size() != 2 || isOption(args.at(1)))
            return wrongUse(QStringLiteral("--demo 需要一个文件夹"));
        return makeDemo(args.at(1));
    }
    // Anything option-like that is not recognized by now is unknown. A folder followed by extra
    // words, such as "dir --demo", is caught by the size check below instead.
    if (isOption(first))
        return wrongUse(QStringLiteral("未知的选项：%1").arg(first));
    if (args.size() != 1)
        return wrongUse(QStringLiteral("只能给一个文件夹"));
    return makeInstall(first);
}
