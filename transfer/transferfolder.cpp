#include "transfer/transferfolder.h"

#include "brimlow/brimlow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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


} // namespace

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
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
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
    const QByteArray path = QFile::encodeName(folder);
    const QString parent = QFileInfo(folder).absolutePath();
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            *problem = QStringLiteral("%1不是本程序建立的临时文件夹（它是一个链接或别的文件），"
                                      "数据不会写到那里。请删除或改名后再试")
                           .arg(QDir::toNativeSeparators(folder));
            return false;
        }
        // Left by an interrupted transfer: its files go, they must never
        // pass for this transfer's.
        if (!removeFolder(folder)) {
            const QString reason = folderProblem(parent);
            *problem = reason.isEmpty()
                           ? QStringLiteral("临时文件夹%1中有无法删除的文件，请删除后再试")
                                 .arg(QDir::toNativeSeparators(folder))
                           : reason;
            return false;
        }
    } else if (errno != ENOENT) {
        *problem = QStringLiteral("无法检查临时文件夹%1：%2")
                       .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    errno = 0;
    if (!md(path.constData())) {
        const int error = errno;
        const QString reason = reasonOf(error, parent);
        *problem = reason.isEmpty() ? QStringLiteral("无法建立临时文件夹%1：%2")
                                          .arg(QDir::toNativeSeparators(folder),
                                               QString::fromLocal8Bit(std::strerror(error)))
                                    : reason;
        return false;
    }
    // The folder made must be a folder of this user's, and only this user
    // reads the data files while they are unencrypted.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::chmod(path.constData(), 0700) != 0) {
        *problem = QStringLiteral("无法建立临时文件夹%1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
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
