#include "app/datafolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef CORVANE_SHARED_DATA_DIR
#define CORVANE_SHARED_DATA_DIR ""
#endif

namespace datafolder {

namespace {

QString clean(const QString& dir)
{
    return QDir::cleanPath(dir);
}

QString accountName(uid_t uid)
{
    if (const passwd* pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    if (const group* gr = ::getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(gid);
}

// Whether this process holds gid, as its own group or a supplementary one.
bool processHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(n > 0 ? n : 0));
    if (n > 0 && ::getgroups(n, groups.data()) == n)
        for (gid_t g : groups)
            if (g == gid)
                return true;
    return false;
}

// Whether the group database lists the account in gid: an officer added to
// the group holds it only from the next login on.
bool accountListedIn(uid_t uid, gid_t gid)
{
    const passwd* pw = ::getpwuid(uid);
    if (!pw)
        return false;
    const QByteArray name = pw->pw_name;
    int n = 64;
    auto groups = std::vector<gid_t>(size_t(n));
    if (::getgrouplist(name.constData(), pw->pw_gid, groups.data(), &n) < 0) {
        groups.resize(size_t(n));
        if (::getgrouplist(name.constData(), pw->pw_gid, groups.data(), &n) < 0)
            return false;
    }
    for (int i = 0; i < n; ++i)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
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

QString forThisProgram(const QString& sharedDir)
{
    const QString program = QCoreApplication::applicationDirPath();
    const QString folder = choose(program, sharedDir);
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

QString accessProblem(const QString& folder, bool shared)
{
    const QString dir = clean(folder);
    const QString database = QDir(dir).filePath(QStringLiteral("tax.mdb"));
    const QByteArray dirName = QFile::encodeName(dir), dbName = QFile::encodeName(database);
    struct stat dirInfo {}, dbInfo {};
    const bool haveDatabase = ::stat(dbName.constData(), &dbInfo) == 0;
    if (!haveDatabase && !shared)
        return QString();
    int error = 0;
    if (::access(dirName.constData(), W_OK | X_OK) != 0 ||
        (haveDatabase && ::access(dbName.constData(), W_OK) != 0))
        error = errno;
    if (error == 0)
        return QString();
    const QString nativeDir = QDir::toNativeSeparators(dir);
    if (error == EROFS)
        return QStringLiteral("数据文件夹%1所在的文件系统是只读的，不能使用其中的数据。").arg(nativeDir);
    const uid_t uid = ::geteuid();
    const QString account = accountName(uid);
    if (!shared) {
        // A portable folder of another account: working on read-only would
        // fail at the first save, and even its log could not be written.
        const uid_t owner = haveDatabase ? dbInfo.st_uid : uid;
        return QStringLiteral("您的账户（%1）不能写入数据文件夹%2或其中的tax.mdb，不能使用其中的数据。"
                              "请用它的所有者账户（%3）启动本程序。")
            .arg(account, nativeDir, accountName(owner));
    }
    if (::stat(dirName.constData(), &dirInfo) != 0)
        return QStringLiteral("共享的数据文件夹%1不存在，请管理员重新安装本程序。").arg(nativeDir);
    const gid_t gid = dirInfo.st_gid;
    const QString groupText = groupName(gid);
    if (!processHasGroup(gid)) {
        if (accountListedIn(uid, gid))
            return QStringLiteral("您的账户（%1）已加入用户组 %2，但要重新登录后才生效，现在还不能使用共享的数据。"
                                  "请注销并重新登录。")
                .arg(account, groupText);
        return QStringLiteral("您的账户（%1）不是用户组 %2 的成员，不能使用共享的数据。"
                              "请管理员运行：sudo adduser %1 %2，然后重新登录。")
            .arg(account, groupText);
    }
    // A member, but the folder or the database does not let the group write.
    return QStringLiteral("共享的数据文件夹%1或其中的tax.mdb不允许用户组 %2 写入，不能使用共享的数据。"
                          "请管理员运行：sudo chgrp %2 %1 %3 && sudo chmod g+w %1 %3")
        .arg(nativeDir, groupText, QDir::toNativeSeparators(database));
}

} // namespace datafolder
