#include "transfer/transferfolder.h"

#include "brimlow/brimlow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transfer {

namespace {

QString notWritable(const QString& dir)
{
    return QStringLiteral("文件夹%1不能写入").arg(QDir::toNativeSeparators(dir));
}

QString diskFull(const QString& dir)
{
    return QStringLiteral("文件夹%1所在的磁盘已满").arg(QDir::toNativeSeparators(dir));
}

// The reason behind a failed file system call on dir, from its errno.
QString reasonOf(int error, const QString& dir)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return notWritable(dir);
    case ENOSPC:
    case EDQUOT:
        return diskFull(dir);
    case ENOENT:
        return QStringLiteral("文件夹%1不存在").arg(QDir::toNativeSeparators(dir));
    default:
        return QString();
    }
}

// The transfer folders this process made, each open and locked (flock) until
// it is removed: the lock tells another session of the same account, and
// its start-up sweep, that the folder is in use.
QMutex heldLock;
QHash<QString, int>& held()
{
    static QHash<QString, int> folders;
    return folders;
}

QString heldKey(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

void letGo(const QString& folder)
{
    QMutexLocker lock(&heldLock);
    const auto it = held().constFind(heldKey(folder));
    if (it == held().constEnd())
        return;
    ::close(it.value());
    held().erase(it);
}

void hold(const QString& folder, int fd)
{
    letGo(folder);
    QMutexLocker lock(&heldLock);
    held().insert(heldKey(folder), fd);
}

// The folder at path opened without following a link; -1 when no folder is there.
int openFolder(const QByteArray& path)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether another process (another session of this account) holds the folder open as fd.
bool heldElsewhere(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

} // namespace

QString accountFolder(const QString& dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("tmp-%1").arg(::geteuid()));
}

void sweepLeftovers(const QString& dataDir)
{
    for (const QString& folder : {accountFolder(dataDir), QDir(dataDir).filePath(QStringLiteral("tmp"))}) {
        const QByteArray path = QFile::encodeName(folder);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int fd = openFolder(path);
        if (fd < 0)
            continue;
        // What stays (a folder that cannot be emptied) is named by the next
        // transfer, which needs the folder.
        if (!heldElsewhere(fd))
            delTree(path.constData(), 1);
        ::close(fd);
    }
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

bool removeFolder(const QString& path)
{
    delTree(QFile::encodeName(path).constData(), 1);
    struct stat st {};
    const bool gone = ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
    letGo(path);
    return gone;
}

QString folderProblem(const QString& dir)
{
    // A probe file of some size: the refusal of the folder or of its disk
    // shows in the errno of the call that fails.
    const QByteArray probe = QFile::encodeName(dir + QStringLiteral("/.corvane-probe-") + randomHex(6));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return reasonOf(errno, dir);
    const QByteArray block(64 * 1024, '\0');
    int error = 0;
    if (::write(fd, block.constData(), size_t(block.size())) != block.size() || ::fsync(fd) != 0)
        error = errno ? errno : ENOSPC;
    ::close(fd);
    ::unlink(probe.constData());
    if (error)
        return reasonOf(error, dir);
    // Room for the probe, but hardly for a recordset or a package.
    const QStorageInfo disk(dir);
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < 1024 * 1024)
        return diskFull(dir);
    return QString();
}

bool prepareFolder(const QString& folder, QString* problem)
{
    letGo(folder); // this process's own earlier use of it is over
    const QByteArray path = QFile::encodeName(folder);
    const QString parent = QFileInfo(folder).absolutePath();
    const QString shown = QDir::toNativeSeparators(folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            *problem = QStringLiteral("%1是一个链接，不是本程序建立的临时文件夹，数据不会写到那里。"
                                      "请删除这个链接后再试")
                           .arg(shown);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            *problem = QStringLiteral("%1是一个文件，不是本程序建立的临时文件夹，数据不会写到那里。"
                                      "请删除或改名后再试")
                           .arg(shown);
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            const passwd* pw = ::getpwuid(st.st_uid);
            const QString owner = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid);
            *problem = QStringLiteral("临时文件夹%1属于另一个账户（%2），不是本账户的，数据不会写到那里。"
                                      "请该账户或管理员删除它后再试")
                           .arg(shown, owner);
            return false;
        }
        // Left by an interrupted transfer of this account: its files go,
        // they must never pass for this transfer's.  One that another
        // session of this account is using stays.
        const int fd = openFolder(path);
        if (fd >= 0 && heldElsewhere(fd)) {
            ::close(fd);
            *problem = QStringLiteral("临时文件夹%1正由本账户的另一个Corvane窗口使用，"
                                      "请等那里的导出或导入结束后再试")
                           .arg(shown);
            return false;
        }
        const bool removed = removeFolder(folder);
        if (fd >= 0)
            ::close(fd);
        if (!removed) {
            const QString reason = folderProblem(parent);
            *problem = reason.isEmpty()
                           ? QStringLiteral("临时文件夹%1中有无法删除的文件，请删除后再试").arg(shown)
                           : reason;
            return false;
        }
    } else if (errno != ENOENT) {
        *problem = QStringLiteral("无法检查临时文件夹%1：%2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Made private from the start: the data files in it are unencrypted,
    // and no other account may put anything into it meanwhile.
    if (::mkdir(path.constData(), 0700) != 0) {
        const int error = errno;
        const QString reason = reasonOf(error, parent);
        *problem = reason.isEmpty() ? QStringLiteral("无法建立临时文件夹%1：%2")
                                          .arg(shown, QString::fromLocal8Bit(std::strerror(error)))
                                    : reason;
        return false;
    }
    // The folder made must be a folder of this account's, and only this
    // account reads the data files while they are unencrypted (the setgid
    // bit a shared data folder hands down goes too).
    const int fd = openFolder(path);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::fchmod(fd, 0700) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        *problem = QStringLiteral("无法建立临时文件夹%1").arg(shown);
        return false;
    }
    hold(folder, fd);
    return true;
}

void removeLeftovers(const QString& packagePath)
{
    const QFileInfo target(packagePath);
    const QRegularExpression own(QLatin1Char('^') + QRegularExpression::escape(target.fileName()) +
                                 QStringLiteral("(\\.arkelle-[0-9a-f]{12}){1,2}$"));
    const QDir dir = target.absoluteDir();
    for (const QString& name :
         dir.entryList({target.fileName() + QStringLiteral(".arkelle-*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (own.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    }
}

} // namespace transfer
