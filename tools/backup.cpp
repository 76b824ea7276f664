#include "tools/backup.h"

#include "data/databaseid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace backup {

namespace {

// Pages per step of the engine's copy: large enough that the steps cost
// nothing, small enough that the progress moves on a large database.
constexpr int kPagesPerStep = 8192;
// How long a copy waits for a writer of another connection to finish.
constexpr int kBusyWaitMs = 10000;

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString engineWords(sqlite3* db, int rc)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// A connection closed on every way out.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
    int open(const QString& path, int flags)
    {
        const int rc = sqlite3_open_v2(native(path).constData(), &db, flags, nullptr);
        if (rc == SQLITE_OK)
            sqlite3_busy_timeout(db, kBusyWaitMs);
        return rc;
    }
    bool exec(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The first column of a statement's first row as text; empty when none.
    QString value(const char* sql, int* rcOut = nullptr) const
    {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        QString v;
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                rc = SQLITE_OK;
            } else if (rc == SQLITE_DONE) {
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(st);
        if (rcOut)
            *rcOut = rc;
        return v;
    }
};

// Copies every page of from into to through the engine's online backup.
// The caller holds whatever transaction keeps from consistent meanwhile.
int copyPages(sqlite3* from, sqlite3* to, const Progress& progress)
{
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b)
        return sqlite3_errcode(to);
    int rc;
    int waited = 0;
    do {
        rc = sqlite3_backup_step(b, kPagesPerStep);
        if (progress)
            progress(sqlite3_backup_pagecount(b) - sqlite3_backup_remaining(b), sqlite3_backup_pagecount(b));
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (waited >= kBusyWaitMs)
                break;
            sqlite3_sleep(50);
            waited += 50;
        }
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    const int finished = sqlite3_backup_finish(b);
    return rc == SQLITE_DONE ? finished : rc;
}

const QRegularExpression& namePattern()
{
    static const QRegularExpression re(QStringLiteral("^tax-(\\d{8}-\\d{6})\\.mdb$"));
    return re;
}

// Makes folder with the mode and group of the data folder above it.
bool makeFolder(const QString& folder, QString* error)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return fail(error, QStringLiteral("无法建立备份文件夹：%1").arg(QDir::toNativeSeparators(folder)));
    struct stat parent {};
    if (::stat(native(QFileInfo(folder).absolutePath()).constData(), &parent) == 0) {
        if (::chown(native(folder).constData(), uid_t(-1), parent.st_gid) != 0) {
            // not a member of the folder's group: the folder keeps ours
        }
        ::chmod(native(folder).constData(), parent.st_mode & 07777);
    }
    return true;
}

} // namespace

QString folderFor(const QString& dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("backup"));
}

QString fileNameAt(const QDateTime& when)
{
    return QStringLiteral("tax-%1.mdb").arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

bool check(const QString& path, QString* error)
{
    if (!QFileInfo(path).isFile())
        return fail(error, QStringLiteral("找不到文件：%1").arg(QDir::toNativeSeparators(path)));
    Connection c;
    int rc = c.open(path, SQLITE_OPEN_READONLY);
    if (rc != SQLITE_OK)
        return fail(error, QStringLiteral("无法打开 %1：%2").arg(QDir::toNativeSeparators(path), engineWords(c.db, rc)));
    const QString id = c.value("PRAGMA application_id", &rc);
    if (rc != SQLITE_OK || id.toLongLong() != kCorvaneDatabaseId)
        return fail(error, QStringLiteral("%1 不是 Corvane 数据库").arg(QDir::toNativeSeparators(path)));
    c.exec("PRAGMA mmap_size = 4294967296");
    // The pages and b-trees of the whole file; each row's CHECK rules were
    // the engine's when it was written and are not evaluated again (that
    // would take four times as long on a large database).
    c.exec("PRAGMA ignore_check_constraints = ON");
    const QString verdict = c.value("PRAGMA quick_check", &rc);
    if (rc != SQLITE_OK || verdict != QLatin1String("ok"))
        return fail(error, QStringLiteral("%1 已损坏：%2")
                               .arg(QDir::toNativeSeparators(path), rc != SQLITE_OK ? engineWords(c.db, rc) : verdict));
    return true;
}

namespace {

std::function<void(const QString&)>& copyWrittenHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// The header fields the engine's copy writes anew: the change counter, the
// page count, the schema cookie, the version-valid-for number and the
// engine's version.  Every other byte of the copy is the database's.
bool ownHeaderByte(qint64 offset)
{
    return (offset >= 24 && offset < 32) || (offset >= 40 && offset < 44) || (offset >= 92 && offset < 100);
}

// Whether the copy's file holds exactly the pages of the database file: its
// size is the page count's and every byte but the copy's own header fields
// is the same.  Read back from the file (not from what the engine meant to
// write), while the database's read lock keeps its file as it was copied.
bool sameAsDatabase(const QString& database, const QString& copy, qint64 pages, qint64 pageSize, QString* why)
{
    const QString shown = QDir::toNativeSeparators(copy);
    const qint64 bytes = pages * pageSize;
    QFile from(database), to(copy);
    if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("无法读取 %1：%2").arg(shown, to.isOpen() ? from.errorString() : to.errorString()));
    if (to.size() != bytes)
        return fail(why, QStringLiteral("%1 的大小与数据库不符").arg(shown));
    constexpr qint64 kChunk = qint64(4) << 20;
    QByteArray a(kChunk, Qt::Uninitialized), b(kChunk, Qt::Uninitialized);
    for (qint64 at = 0; at < bytes; at += kChunk) {
        const qint64 n = std::min(kChunk, bytes - at);
        if (from.read(a.data(), n) != n || to.read(b.data(), n) != n)
            return fail(why, QStringLiteral("无法读取 %1：%2").arg(shown, to.errorString()));
        if (std::memcmp(a.constData(), b.constData(), size_t(n)) == 0)
            continue;
        for (qint64 k = 0; k < n; ++k)
            if (a[k] != b[k] && !ownHeaderByte(at + k))
                return fail(why, QStringLiteral("%1 的第 %2 页与数据库不同").arg(shown).arg((at + k) / pageSize + 1));
    }
    return true;
}

// PRAGMA quick_check of the database in a read transaction begun while the
// copy's own one holds the same state of the data, so it checks exactly the
// pages being copied; it runs on a second core while the copy goes on.
class SourceCheck {
public:
    // False when no second reader can join the copy's state of the data
    // (a writer is waiting to commit, a database in WAL mode): the copy is
    // then checked on its own afterwards.
    bool begin(const QString& database)
    {
        if (m_c.open(database, SQLITE_OPEN_READONLY) != SQLITE_OK)
            return false;
        sqlite3_busy_timeout(m_c.db, 0); // never wait on a writer that waits on the copy
        m_c.exec("PRAGMA mmap_size = 4294967296");
        m_c.exec("PRAGMA ignore_check_constraints = ON"); // as check(): pages and b-trees, not each row's rules
        int rc = SQLITE_OK;
        if (!m_c.exec("BEGIN"))
            return false;
        m_c.value("SELECT count(*) FROM sqlite_schema", &rc);
        return rc == SQLITE_OK;
    }
    void start()
    {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            run(); // no thread to be had: checked here before the copy
        }
    }
    // The verdict: true when the pages are sound, else the reason.
    bool finish(const QString& database, QString* why)
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_rc == SQLITE_OK && m_verdict == QLatin1String("ok"))
            return true;
        return fail(why, QStringLiteral("%1 已损坏：%2")
                             .arg(QDir::toNativeSeparators(database), m_rc != SQLITE_OK ? m_words : m_verdict));
    }
    // A copy that failed does not wait for the rest of the check.
    ~SourceCheck()
    {
        if (m_thread.joinable()) {
            sqlite3_interrupt(m_c.db);
            m_thread.join();
        }
    }

private:
    void run()
    {
        m_verdict = m_c.value("PRAGMA quick_check", &m_rc);
        if (m_rc != SQLITE_OK)
            m_words = engineWords(m_c.db, m_rc);
        m_c.exec("COMMIT");
    }
    Connection m_c;
    std::thread m_thread;
    int m_rc = SQLITE_OK;
    QString m_verdict, m_words;
};

} // namespace

void setCopyWrittenHook(const std::function<void(const QString&)>& hook)
{
    copyWrittenHook() = hook;
}

bool writeCopy(const QString& database, const QString& target, QString* error, const Progress& progress)
{
    const QString shown = QDir::toNativeSeparators(target);
    struct stat source {};
    if (::stat(native(database).constData(), &source) != 0)
        return fail(error, QStringLiteral("找不到数据库文件：%1").arg(QDir::toNativeSeparators(database)));
    if (QFileInfo::exists(target))
        return fail(error, QStringLiteral("备份文件已经存在：%1").arg(shown));

    // Written under a name no listing takes for a copy, and renamed once checked.
    const QFileInfo to(target);
    const QString part = to.absoluteDir().filePath(QLatin1Char('.') + to.fileName() + QStringLiteral(".part"));
    QFile::remove(part);
    // Made here with the database's mode and group before the engine writes
    // a byte into it: the copy is never readable by more people than the data.
    const int fd = ::open(native(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(error, QStringLiteral("无法写入备份文件 %1：%2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    if (::fchown(fd, uid_t(-1), source.st_gid) != 0) {
        // not a member of the database's group: the copy keeps ours, same mode
    }
    ::fchmod(fd, source.st_mode & 0666);
    ::close(fd);
    const auto dropPart = [&part](QString* error, const QString& text) {
        QFile::remove(part);
        return fail(error, text);
    };

    // The check: the database's pages are sound (PRAGMA quick_check, on a
    // second core while the copy is written) and the copy's file holds
    // exactly those pages (read back and compared).  Where a second reader
    // cannot join the copy's state of the data, the copy itself is checked
    // afterwards as check() does.
    SourceCheck sourceCheck;
    bool compared = false;
    QString why;
    {
        Connection from;
        int rc = from.open(database, SQLITE_OPEN_READWRITE);
        if (rc != SQLITE_OK) {
            // an account that may only read the data may still copy them
            sqlite3_close_v2(from.db);
            from.db = nullptr;
            rc = from.open(database, SQLITE_OPEN_READONLY);
        }
        if (rc != SQLITE_OK)
            return dropPart(error, QStringLiteral("无法打开数据库：%1").arg(engineWords(from.db, rc)));
        // One read transaction over the whole copy: it is the database as
        // it was at one moment, whatever other connections write meanwhile.
        from.exec("PRAGMA mmap_size = 4294967296");
        from.exec("BEGIN");
        from.value("SELECT count(*) FROM sqlite_schema", &rc);
        if (rc != SQLITE_OK)
            return dropPart(error, QStringLiteral("无法读取数据库：%1").arg(engineWords(from.db, rc)));
        // With a rollback journal the read lock keeps the file itself as the
        // copy reads it, so the copy can be compared with the file.
        const bool fileIsData = from.value("PRAGMA journal_mode").compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0;
        const qint64 pageSize = from.value("PRAGMA page_size").toLongLong();
        const qint64 pages = from.value("PRAGMA page_count").toLongLong();
        const bool checking = fileIsData && pageSize > 0 && sourceCheck.begin(database);
        if (checking)
            sourceCheck.start();

        {
            Connection into;
            rc = into.open(part, SQLITE_OPEN_READWRITE);
            if (rc != SQLITE_OK)
                return dropPart(error, QStringLiteral("无法写入备份文件 %1：%2").arg(shown, engineWords(into.db, rc)));
            // A new file needs no journal: a failed copy is thrown away whole.
            into.exec("PRAGMA journal_mode = OFF");
            into.exec("PRAGMA synchronous = OFF");
            rc = copyPages(from.db, into.db, progress);
            if (rc != SQLITE_OK) {
                const QString words = engineWords(into.db, rc);
                from.exec("COMMIT");
                return dropPart(error, QStringLiteral("无法备份数据库：%1").arg(words));
            }
        }
        if (copyWrittenHook())
            copyWrittenHook()(part);
        if (checking) {
            if (!sameAsDatabase(database, part, pages, pageSize, &why)) {
                from.exec("COMMIT");
                return dropPart(error, QStringLiteral("备份文件校验失败：%1").arg(why));
            }
            compared = true;
        }
        from.exec("COMMIT");
    }
    // On the disk before it counts as a copy.
    const int sync = ::open(native(part).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = sync >= 0 && ::fsync(sync) == 0;
    if (sync >= 0)
        ::close(sync);
    if (!synced)
        return dropPart(error, QStringLiteral("无法写入备份文件 %1：%2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    if (compared) {
        if (!sourceCheck.finish(database, &why))
            return dropPart(error, QStringLiteral("数据库已损坏，没有备份：%1").arg(why));
        // The copy opens as a Corvane database.
        Connection copy;
        int rc = copy.open(part, SQLITE_OPEN_READONLY);
        const QString id = rc == SQLITE_OK ? copy.value("PRAGMA application_id", &rc) : QString();
        if (rc != SQLITE_OK || id.toLongLong() != kCorvaneDatabaseId)
            return dropPart(error, QStringLiteral("备份文件校验失败：%1 不是 Corvane 数据库").arg(shown));
    } else if (!check(part, &why)) {
        return dropPart(error, QStringLiteral("备份文件校验失败：%1").arg(why));
    }
    if (::rename(native(part).constData(), native(target).constData()) != 0)
        return dropPart(error, QStringLiteral("无法写入备份文件 %1：%2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

bool makeBackup(const QString& database, const QString& folder, const QDateTime& now, QString* written,
                QString* error, const Progress& progress)
{
    if (!makeFolder(folder, error))
        return false;
    QDateTime at = now;
    QString target = QDir(folder).filePath(fileNameAt(at));
    while (QFileInfo::exists(target)) {
        at = at.addSecs(1);
        target = QDir(folder).filePath(fileNameAt(at));
    }
    if (!writeCopy(database, target, error, progress))
        return false;
    if (written)
        *written = target;
    return true;
}

QList<Entry> list(const QString& folder)
{
    QList<Entry> copies;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    for (const QFileInfo& f : files) {
        const QRegularExpressionMatch m = namePattern().match(f.fileName());
        if (!m.hasMatch())
            continue;
        const QDateTime taken = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        if (!taken.isValid())
            continue;
        copies.append(Entry{f.absoluteFilePath(), taken, f.size()});
    }
    std::sort(copies.begin(), copies.end(), [](const Entry& a, const Entry& b) { return a.taken > b.taken; });
    return copies;
}

bool hasBackupOn(const QString& folder, const QDate& day)
{
    const QList<Entry> copies = list(folder);
    return std::any_of(copies.begin(), copies.end(), [&day](const Entry& e) { return e.taken.date() == day; });
}

QList<QDateTime> beyondRetention(const QList<QDateTime>& taken, const QDate& today, const Retention& keep)
{
    QList<QDateTime> newestFirst = taken;
    std::sort(newestFirst.begin(), newestFirst.end(), std::greater<QDateTime>());
    const auto monthOf = [](const QDate& d) { return qint64(d.year()) * 12 + d.month() - 1; };
    QSet<qint64> weeks, months;
    QList<QDateTime> beyond;
    for (const QDateTime& t : newestFirst) {
        const QDate day = t.date();
        const qint64 age = day.daysTo(today);
        if (age < keep.days)
            continue; // every copy of the last days (and any from a clock set ahead)
        if (age < qint64(keep.weeks) * 7) {
            // the newest of each week (weeks start on Monday)
            if (!weeks.contains(day.addDays(1 - day.dayOfWeek()).toJulianDay())) {
                weeks.insert(day.addDays(1 - day.dayOfWeek()).toJulianDay());
                continue;
            }
        } else if (monthOf(today) - monthOf(day) < keep.months) {
            // the newest of each calendar month, this month counted as the first
            const qint64 month = monthOf(day);
            if (!months.contains(month)) {
                months.insert(month);
                continue;
            }
        }
        beyond.append(t);
    }
    return beyond;
}

bool prune(const QString& folder, const QDate& today, const Retention& keep, QStringList* removed, QString* error)
{
    const QList<Entry> copies = list(folder);
    QList<QDateTime> taken;
    for (const Entry& e : copies)
        taken.append(e.taken);
    const QList<QDateTime> beyond = beyondRetention(taken, today, keep);
    bool ok = true;
    for (const Entry& e : copies) {
        if (!beyond.contains(e.taken))
            continue;
        QFile f(e.path);
        if (f.remove()) {
            if (removed)
                removed->append(e.path);
        } else if (ok) {
            ok = fail(error, QStringLiteral("无法删除旧备份 %1：%2").arg(QDir::toNativeSeparators(e.path), f.errorString()));
        }
    }
    return ok;
}

bool restore(const QString& database, const QString& backupFile, const QString& folder, const QDateTime& now,
             QString* saved, QString* error, const Progress& progress)
{
    QString why;
    if (!check(backupFile, &why))
        return fail(error, QStringLiteral("不能用这个备份恢复：%1").arg(why));
    if (!makeBackup(database, folder, now, saved, &why))
        return fail(error, QStringLiteral("恢复前无法备份当前数据库，没有恢复：%1").arg(why));

    {
        Connection from;
        int rc = from.open(backupFile, SQLITE_OPEN_READONLY);
        if (rc != SQLITE_OK)
            return fail(error, QStringLiteral("无法打开备份：%1").arg(engineWords(from.db, rc)));
        Connection into;
        rc = into.open(database, SQLITE_OPEN_READWRITE);
        if (rc != SQLITE_OK)
            return fail(error, QStringLiteral("无法打开数据库：%1").arg(engineWords(into.db, rc)));
        // The engine writes the copy into the database in one transaction of
        // its own: the database is the old one or the restored one, never half.
        rc = copyPages(from.db, into.db, progress);
        if (rc != SQLITE_OK)
            return fail(error, QStringLiteral("恢复失败，数据库没有改变：%1").arg(engineWords(into.db, rc)));
    }
    if (!check(database, &why))
        return fail(error, QStringLiteral("恢复后的数据库校验失败：%1").arg(why));
    return true;
}

bool holdShared(const QString& dataDir, QString* error)
{
    static QHash<QString, int> held;
    const QString dir = QFileInfo(dataDir).absoluteFilePath();
    if (held.contains(dir))
        return true;
    const int fd = ::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true; // a missing folder: opening the database says so
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return fail(error, QStringLiteral("正在从备份恢复数据库，请稍后再启动 Corvane"));
    }
    held.insert(dir, fd);
    return true;
}

int holdAlone(const QString& dataDir, QString* error)
{
    const int fd = ::open(native(dataDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, QStringLiteral("无法打开文件夹：%1").arg(QDir::toNativeSeparators(dataDir)));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fail(error, QStringLiteral("Corvane 正在使用这个数据库，请先退出所有 Corvane 再恢复"));
        return -1;
    }
    return fd;
}

void release(int hold)
{
    if (hold >= 0)
        ::close(hold);
}

void followFolderRules(const QString& dataDir)
{
    struct stat folder {};
    if (::stat(native(dataDir).constData(), &folder) != 0 || !(folder.st_mode & S_ISGID))
        return;
    const mode_t mask = ::umask(0);
    ::umask((mask & ~mode_t(S_IWGRP)) | S_IRWXO);
}

void fitToFolder(const QString& file)
{
    struct stat folder {};
    if (::stat(native(QFileInfo(file).absolutePath()).constData(), &folder) == 0 && (folder.st_mode & S_ISGID))
        ::chmod(native(file).constData(), 0660);
}

} // namespace backup
