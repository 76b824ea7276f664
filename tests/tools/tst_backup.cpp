// Backup copies of the database: written whole and checked, with the data's
// modes; thinned out by the retention on a calendar of our choosing; taken
// while another connection writes; restored; refused while the program runs;
// the program's daily copy and the copy before a transfer; the server's dump.
#include "data/common.h"
#include "data/datamodule.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "data/pgengine.h"
#include "app/safekeeping.h"
#include "data/dberror.h"
#include "tests/support/testinstall.h"
#include "tests/tools/datafolder.h"
#include "tools/backup.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace datafolder;

namespace {

// Opens the file read-only, steps the statement once and returns the first column of the first row
// as text. If the statement does not prepare, or gives no row, it returns an empty string, so
// callers compare only reads that are expected to succeed.
QString scalar(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    QString v;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
}

// Runs every statement in sql, separated by semicolons, on a read-write connection. sqlite3_exec
// stops at the first statement that fails, so true means all of them ran.
bool exec(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Parses "yyyy-MM-dd HH:mm" with the seconds left at zero. For example, at("2024-06-30 08:15") is
// 08:15:00 that day, which is why the copy made with it is named tax-20240630-081500.mdb.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the rows of the slot with
// the same name, which then runs once per row with QFETCH reading that row's columns.
class TestBackup : public QObject {
    Q_OBJECT
private slots:
    void copyIsWholeAndChecked();
    void copyHasTheDatabasesModes_data();
    void copyHasTheDatabasesModes();
    void retention_data();
    void retention();
    void pruneRemovesOnlyCopiesBeyondRetention();
    void damageRefused_data();
    void damageRefused();
    void copyWhileAnotherConnectionWrites();
    void restorePutsCopyBackAndKeepsCurrent();
    void restoreRefused_data();
    void restoreRefused();
    void mkdbBackupAndList();
    void dailyBackupOncePerDay();
    void failedBackupBeforeTransferAsks_data();
    void failedBackupBeforeTransferAsks();
    void serverDumpRestoresEveryTable();
};

// Copies the database into backup::folderFor of its folder, expects the timestamped name, and
// checks that the copy passes backup::check and matches the source table by table. It then makes a
// clashing second copy and tries a file that is not a database.
void TestBackup::copyIsWholeAndChecked()
{
    QTemporaryDir dir;
    const QString db = makeDatabase(dir.path());
    QString written, error;
    const QString folder = backup::folderFor(dir.path());
    QVERIFY2(backup::makeBackup(db, folder, at("2024-06-30 08:15"), &written, &error), qPrintable(error));
    QCOMPARE(written, QDir(folder).filePath(QStringLiteral("tax-20240630-081500.mdb")));
    QVERIFY2(backup::check(written, &error), qPrintable(error));
    for (const char* table : {"taxer", "yingye", "audit", "tax", "area", "manager", "datadic"}) {
        // A cheap fingerprint of each table: the row count and the sum of its rowids. For example,
        // rows with rowids 1, 2 and 5 give "3:8.0", because total() always returns a floating
        // value. Any lost or extra row changes the string.
        const QString sql = QStringLiteral("SELECT count(*) || ':' || total(rowid) FROM %1").arg(QLatin1String(table));
        QCOMPARE(scalar(written, sql), scalar(db, sql));
    }
    // A second copy in the same second takes the next second's name.
    QVERIFY2(backup::makeBackup(db, folder, at("2024-06-30 08:15"), &written, &error), qPrintable(error));
    // The first copy holds 081500, so the second copy with the same time moves on one second
    // rather than overwriting it.
    QCOMPARE(QFileInfo(written).fileName(), QStringLiteral("tax-20240630-081501.mdb"));
    // QDir::Hidden also counts dot-files, so a leftover temporary file of either copy, hidden or
    // not, would make the count exceed two.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2); // nothing half-written left
    QCOMPARE(backup::list(folder).size(), 2);
    // The day of both copies is found, and the following day is not.
    QVERIFY(backup::hasBackupOn(folder, QDate(2024, 6, 30)));
    QVERIFY(!backup::hasBackupOn(folder, QDate(2024, 7, 1)));

    // Something that is not a Corvane database is no copy.
    QFile other(dir.filePath(QStringLiteral("other.mdb")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' carry no SQLite header, so backup::check must refuse the file, and
    // makeBackup must refuse to copy it even with no written path asked for.
    other.write(QByteArray(8192, 'x'));
    other.close();
    QVERIFY(!backup::check(other.fileName(), &error));
    QVERIFY(!backup::makeBackup(other.fileName(), folder, at("2024-06-30 09:00"), nullptr, &error));
    // The refused copy adds nothing to the folder, not even a partial file.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestBackup::copyHasTheDatabasesModes_data()
{
    QTest::addColumn<int>("databaseMode");
    QTest::addColumn<int>("folderMode");
    // Each row gives the database file's mode and its folder's mode in octal. 02770 includes the
    // set-group-ID bit, which modeOf keeps because it masks with 07777.
    QTest::newRow("package 0660 in 2770") << 0660 << 02770;
    QTest::newRow("private 0600 in 0700") << 0600 << 0700;
    QTest::newRow("portable 0644 in 0755") << 0644 << 0755;
}

void TestBackup::copyHasTheDatabasesModes()
{
    QFETCH(int, databaseMode);
    QFETCH(int, folderMode);
    QTemporaryDir dir;
    const QString db = makeDatabase(dir.path());
    // Root may give a file any group, so an arbitrary number shows the group really is carried
    // over. Other users may only choose a group they belong to, and their effective group is one
    // of these.
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    // uid_t(-1) leaves the owner unchanged and sets only the group.
    QVERIFY(::chown(QFile::encodeName(dir.path()).constData(), uid_t(-1), group) == 0);
    QVERIFY(::chown(QFile::encodeName(db).constData(), uid_t(-1), group) == 0);
    // chmod runs after chown because chown may clear set-user-ID and set-group-ID bits, which
    // would undo a mode set before it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), mode_t(folderMode)) == 0);
    QVERIFY(::chmod(QFile::encodeName(db).constData(), mode_t(databaseMode)) == 0);
    QString written, error;
    QVERIFY2(backup::makeBackup(db, backup::folderFor(dir.path()), at("2024-06-30 08:15"), &written, &error),
             qPrintable(error));
    // The copy takes the database's mode and group, and the backup folder that makeBackup creates
    // takes the data folder's mode and group.
    QCOMPARE(modeOf(written), mode_t(databaseMode));
    QCOMPARE(groupOf(written), group);
    QCOMPARE(modeOf(backup::folderFor(dir.path())), mode_t(folderMode));
    QCOMPARE(groupOf(backup::folderFor(dir.path())), group);
}

void TestBackup::retention_data()
{
    // Copies by date, the day it is, the retention, and which go.
    QTest::addColumn<QStringList>("copies");
    // The day the retention is judged from, in ISO form.
    QTest::addColumn<QString>("today");
    // Days, weeks and months, in the order retention() passes them to backup::Retention.
    QTest::addColumn<QList<int>>("keep");
    // The copies expected beyond retention, in any order.
    QTest::addColumn<QStringList>("removed");
    // Seven days, eight weeks and twelve months.
    const QList<int> standard{7, 8, 12};
    QTest::newRow("last seven days all kept")
        << QStringList{"2024-06-24 09:00", "2024-06-24 15:00", "2024-06-28 08:00", "2024-06-30 08:00"}
        << "2024-06-30" << standard << QStringList{};
    QTest::newRow("eighth day: newest of its week kept")
        // Mon 17 June .. Sun 23 June is one week; 22nd and 23rd are past the seven days
        << QStringList{"2024-06-17 08:00", "2024-06-19 08:00", "2024-06-23 08:00", "2024-06-23 17:00"}
        << "2024-06-30" << standard << QStringList{"2024-06-17 08:00", "2024-06-19 08:00", "2024-06-23 08:00"};
    // 6 and 7 May fall in one Monday-to-Sunday week, as do 13 and 14 May, so only the later copy
    // of each week stays.
    QTest::newRow("one a week for eight weeks")
        << QStringList{"2024-05-06 08:00", "2024-05-07 08:00", "2024-05-13 08:00", "2024-05-14 08:00"}
        << "2024-06-30" << standard << QStringList{"2024-05-06 08:00", "2024-05-13 08:00"};
    // 30 June minus 56 days is 5 May, so these copies are judged by month. 31 March is the newest
    // copy of March, and 2 April is the newest of April.
    QTest::newRow("beyond eight weeks: newest of the month")
        << QStringList{"2024-03-01 08:00", "2024-03-15 08:00", "2024-03-31 08:00", "2024-04-02 08:00"}
        << "2024-06-30" << standard << QStringList{"2024-03-01 08:00", "2024-03-15 08:00"};
    // July 2023 to June 2024 makes twelve months, so 1 July 2023 stays while 29 June 2023 and
    // anything older goes.
    QTest::newRow("beyond twelve months removed")
        << QStringList{"2023-06-29 08:00", "2023-07-01 08:00", "2022-01-01 08:00"} << "2024-06-30" << standard
        << QStringList{"2023-06-29 08:00", "2022-01-01 08:00"};
    // A copy dated after today is never counted as old.
    QTest::newRow("clock set back: later copies kept")
        << QStringList{"2024-07-05 08:00", "2024-06-30 08:00"} << "2024-06-30" << standard << QStringList{};
    // 30 and 29 June are the two days. With no weeks, 28 June is kept as June's newest remaining
    // copy, and the single month allowed leaves 10 June and all of May to be removed.
    QTest::newRow("settings: two days, no weeks, one month")
        << QStringList{"2024-06-30 08:00", "2024-06-29 08:00", "2024-06-28 08:00", "2024-06-10 08:00",
                       "2024-05-31 08:00"}
        << "2024-06-30" << QList<int>{2, 0, 1} << QStringList{"2024-06-10 08:00", "2024-05-31 08:00"};
}

// Turns the row's strings into times, asks beyondRetention which copies fall outside the retention
// as of today, and compares the answer as text.
void TestBackup::retention()
{
    QFETCH(QStringList, copies);
    QFETCH(QString, today);
    QFETCH(QList<int>, keep);
    QFETCH(QStringList, removed);
    QList<QDateTime> taken;
    for (const QString& c : copies)
        taken << QDateTime::fromString(c, QStringLiteral("yyyy-MM-dd HH:mm"));
    const QList<QDateTime> beyond = backup::beyondRetention(
        taken, QDate::fromString(today, Qt::ISODate), backup::Retention{keep.at(0), keep.at(1), keep.at(2)});
    QStringList got;
    for (const QDateTime& t : beyond)
        got << t.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Both lists are sorted because the test does not depend on the order beyondRetention returns.
    got.sort();
    removed.sort();
    QCOMPARE(got, removed);
}

// A year of daily copies on disk, thinned out day after day as the program
// would: what stays is the retention's, and other files are never touched.
void TestBackup::pruneRemovesOnlyCopiesBeyondRetention()
{
    QTemporaryDir dir;
    // Only the daily copies' names are meant for pruning. The note and the copy made before a
    // transfer are placed in the folder to show that prune leaves other files alone.
    const QString folder = dir.filePath(QStringLiteral("backup"));
    QVERIFY(QDir().mkpath(folder));
    QFile note(QDir(folder).filePath(QStringLiteral("readme.txt")));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    QFile own(QDir(folder).filePath(QStringLiteral("tax-before-move.mdb")));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.close();
    const QDate first(2023, 1, 1);
    const QDate last(2024, 6, 30);
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        // Empty files are enough, since only the names made by fileNameAt tell prune when each
        // copy was taken.
        QFile f(QDir(folder).filePath(backup::fileNameAt(QDateTime(d, QTime(8, 0)))));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QString error;
        // Pruning runs each day with a default-constructed Retention as of that day, so copies are
        // thinned step by step as they age. The expected list below is what that default must
        // leave.
        QVERIFY2(backup::prune(folder, d, backup::Retention{}, nullptr, &error), qPrintable(error));
    }
    QStringList left;
    for (const backup::Entry& e : backup::list(folder))
        left << e.taken.date().toString(Qt::ISODate);
    // 7 days (24-30 June); the Sundays of the weeks up to 8 weeks back (5 May
    // is 56 days old); then of each month back to July 2023 the newest copy
    // the weeks left, its last Sunday.
    const QStringList expected{"2024-06-30", "2024-06-29", "2024-06-28", "2024-06-27", "2024-06-26",
                               "2024-06-25", "2024-06-24", "2024-06-23", "2024-06-16", "2024-06-09",
                               "2024-06-02", "2024-05-26", "2024-05-19", "2024-05-12", "2024-05-05",
                               "2024-04-28", "2024-03-31", "2024-02-25", "2024-01-28", "2023-12-31",
                               "2023-11-26", "2023-10-29", "2023-09-24", "2023-08-27", "2023-07-30"};
    // backup::list gives the newest copy first, which is the order of the expected list.
    QCOMPARE(left, expected);
    QVERIFY(note.exists());
    QVERIFY(own.exists());
}

void TestBackup::damageRefused_data()
{
    // How the copy or the database is damaged, and a fragment the error must contain.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    // The copy on the disk, damaged after the engine wrote it and before it is checked.
    QTest::newRow("a page of the copy overwritten") << "page" << "备份文件校验失败";
    QTest::newRow("one byte of the copy's last page") << "byte" << "备份文件校验失败";
    QTest::newRow("the copy cut short by a page") << "short" << "备份文件校验失败";
    // A database whose own pages are damaged is not copied as if it were sound.
    QTest::newRow("the database itself damaged") << "database" << "已损坏";
}

// The hook is called with the path of the copy after it is written and before it is checked, so
// the damage lands where only the check can find it. makeBackup must fail, say why, and leave
// nothing behind.
void TestBackup::damageRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString db = makeDatabase(dir.path());
    // The size of the undamaged database. Half of it gives an offset inside the data pages for
    // both the database and its copy.
    const qint64 size = QFileInfo(db).size();
    // If the damage cannot be made, qFatal ends the whole run, so a row can never pass without
    // being damaged.
    const auto overwrite = [](const QString& path, qint64 at, const QByteArray& bytes) {
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) || !f.seek(at) || f.write(bytes) != bytes.size())
            qFatal("cannot damage %s", qPrintable(path));
    };
    if (damage == QLatin1String("database"))
        overwrite(db, size / 2, QByteArray(8192, '\x5a'));
    backup::setCopyWrittenHook([&](const QString& part) {
        if (damage == QLatin1String("page")) {
            overwrite(part, size / 2, QByteArray(4096, '\x5a'));
        } else if (damage == QLatin1String("byte")) {
            // A single bit of the last page: the b-trees stay sound.
            QFile f(part);
            if (!f.open(QIODevice::ReadWrite) || !f.seek(f.size() - 10))
                qFatal("cannot damage %s", qPrintable(part));
            // peek reads the byte without moving the position, so the write replaces that same
            // byte with its lowest bit flipped.
            const char c = f.peek(1).at(0);
            f.write(QByteArray(1, char(c ^ 1)));
        } else if (damage == QLatin1String("short")) {
            // Shrinks the copy by 4096 bytes.
            QFile::resize(part, QFileInfo(part).size() - 4096);
        }
    });
    // The hook is global to backup. The guard clears it on every way out, including a failed
    // QVERIFY, so later tests copy without it.
    const auto noHook = qScopeGuard([] { backup::setCopyWrittenHook({}); });
    QString written, error;
    const QString folder = backup::folderFor(dir.path());
    // The copy must be refused, written must stay empty, and the folder must hold no files at all.
    QVERIFY(!backup::makeBackup(db, folder, at("2024-06-30 08:15"), &written, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(written.isEmpty());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList()); // nothing half-checked left
}

// Another connection commits pairs of rows (one in each of two tables)
// without pause while copies are taken: every copy holds whole pairs.
void TestBackup::copyWhileAnotherConnectionWrites()
{
    QTemporaryDir dir;
    // 3000 taxpayers give 30000 detail rows, because makeDatabase sets ten per taxpayer.
    const QString db = makeDatabase(dir.path(), 3000);
    // Enough pages for the copy to take several steps.
    QVERIFY(exec(db, "CREATE TABLE lefts(v BLOB); CREATE TABLE rights(v BLOB); "
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                     "INSERT INTO lefts SELECT randomblob(8000) FROM n; INSERT INTO rights SELECT * FROM lefts"));
    // Shared with the writer thread: stop ends its loop, and commits counts the transactions that
    // went through.
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    QThread* writer = QThread::create([&] {
        sqlite3* w = nullptr;
        sqlite3_open_v2(QFile::encodeName(db).constData(), &w, SQLITE_OPEN_READWRITE, nullptr);
        // The writer waits up to 20 seconds for a lock rather than failing at once while a copy
        // reads.
        sqlite3_busy_timeout(w, 20000);
        sqlite3_exec(w, "PRAGMA cache_size = 5", nullptr, nullptr, nullptr); // spills into the file early
        while (!stop) {
            // Each pair is written in one transaction, so a copy sees both rows or neither. A
            // failed transaction is rolled back so the next BEGIN does not meet one still open.
            if (sqlite3_exec(w, "BEGIN; INSERT INTO lefts VALUES (randomblob(3000)); "
                                "INSERT INTO rights VALUES (randomblob(3000)); COMMIT",
                             nullptr, nullptr, nullptr) == SQLITE_OK)
                ++commits;
            else
                sqlite3_exec(w, "ROLLBACK", nullptr, nullptr, nullptr);
            QThread::usleep(1000); // an officer saving, not a flood that starves every reader
        }
        sqlite3_close(w);
    });
    writer->start();
    QStringList copies;
    // Five copies one second apart get distinct names. The callback sleeps 20 ms on each call, so
    // the writer can commit while a copy is in progress.
    for (int i = 0; i < 5; ++i) {
        QString written, error;
        QVERIFY2(backup::makeBackup(db, backup::folderFor(dir.path()), at("2024-06-30 08:00").addSecs(i), &written,
                                    &error, [&](qint64, qint64) { QThread::msleep(20); }),
                 qPrintable(error));
        copies << written;
    }
    // The thread captures locals by reference, so it is stopped and joined before any of them go
    // out of scope.
    stop = true;
    writer->wait();
    delete writer;
    // At least one commit shows that the writing actually overlapped the copies.
    QVERIFY(commits > 0);
    for (const QString& c : copies) {
        QString error;
        QVERIFY2(backup::check(c, &error), qPrintable(error));
        // A copy holding only half of a pair would have more rows in one table than in the other.
        QCOMPARE(scalar(c, QStringLiteral("SELECT count(*) FROM lefts")),
                 scalar(c, QStringLiteral("SELECT count(*) FROM rights")));
    }
}

void TestBackup::restorePutsCopyBackAndKeepsCurrent()
{
    QTemporaryDir dir;
    const QString db = makeDatabase(dir.path());
    // The mode is set before the restore, so it can be checked afterwards.
    QVERIFY(::chmod(QFile::encodeName(db).constData(), 0640) == 0);
    const QString folder = backup::folderFor(dir.path());
    QString copy, error;
    QVERIFY2(backup::makeBackup(db, folder, at("2024-06-29 08:00"), &copy, &error), qPrintable(error));
    // A mistaken import: rows changed and added after the copy.
    QVERIFY(exec(db, "DELETE FROM taxer WHERE tCode = '370102000001'; "
                     "INSERT INTO area (aCode, aName, mCode) VALUES ('X99', '错导的片区', 'demo')"));

    // The copy is named by its file name alone, resolved within the folder's backups.
    // restoreRefused passes a full path instead.
    const Run r = mkdb({QStringLiteral("--restore"), dir.path(), QFileInfo(copy).fileName()});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM taxer WHERE tCode = '370102000001'")), QStringLiteral("1"));
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM area WHERE aCode = 'X99'")), QStringLiteral("0"));
    QVERIFY2(backup::check(db, &error), qPrintable(error));
    // backup::check proves the restored file is sound, and the unchanged mode shows that the
    // database's file was rewritten rather than replaced.
    QCOMPARE(modeOf(db), mode_t(0640)); // the database's own file, rewritten in place
    // The database as it was before the restore is itself a copy now.
    const QList<backup::Entry> copies = backup::list(folder);
    // The copy restored from plus the copy of the state before the restore. first() is the newer
    // one, which still holds the mistaken X99 row, and the program's output names its path.
    QCOMPARE(copies.size(), 2);
    QVERIFY2(r.out.contains(QDir::toNativeSeparators(copies.first().path)), qPrintable(r.out));
    QCOMPARE(scalar(copies.first().path, QStringLiteral("SELECT count(*) FROM area WHERE aCode = 'X99'")),
             QStringLiteral("1"));
}

void TestBackup::restoreRefused_data()
{
    // The reason for the refusal, and the start of what the error must contain.
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("message");
    QTest::newRow("program running") << "running" << "Corvane 正在使用这个数据库，请先退出所有 Corvane 再恢复";
    QTest::newRow("damaged copy") << "damaged" << "已损坏";
    QTest::newRow("not a Corvane database") << "foreign" << "不是 Corvane 数据库";
    QTest::newRow("no such copy") << "missing" << "找不到文件";
}

void TestBackup::restoreRefused()
{
    QFETCH(QString, why);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString db = makeDatabase(dir.path());
    QString copy, error;
    QVERIFY2(backup::makeBackup(db, backup::folderFor(dir.path()), at("2024-06-29 08:00"), &copy, &error),
             qPrintable(error));
    // Emptying taxer after the copy makes any restore visible, because a restore that went through
    // would bring the rows back.
    QVERIFY(exec(db, "DELETE FROM taxer"));
    if (why == QLatin1String("running")) {
        QVERIFY(backup::holdShared(dir.path(), &error)); // as the program holds its folder
    } else if (why == QLatin1String("damaged")) {
        QFile f(copy);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(f.size() / 2);
        f.write(QByteArray(8192, '\x5a'));
        f.close();
    } else if (why == QLatin1String("foreign")) {
        // Clears the copy's SQLite application ID, so it no longer counts as the program's
        // database.
        QVERIFY(exec(copy, "PRAGMA application_id = 0"));
    } else {
        // A path where no file was ever made.
        copy = dir.filePath(QStringLiteral("nothing.mdb"));
    }
    const Run r = mkdb({QStringLiteral("--restore"), dir.path(), copy});
    // Each refusal exits with status 1 and leaves the database as it was.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM taxer")), QStringLiteral("0")); // unchanged
}

void TestBackup::mkdbBackupAndList()
{
    QTemporaryDir dir;
    makeDatabase(dir.path());
    // With no copies yet, the listing still succeeds.
    Run r = mkdb({QStringLiteral("--list-backups"), dir.path()});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(QStringLiteral("没有备份")), qPrintable(r.out));
    // Without a target, the copy goes into the folder's backup folder. With a path, it is written
    // there and checked.
    r = mkdb({QStringLiteral("--backup"), dir.path()});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(backup::list(backup::folderFor(dir.path())).size(), 1);
    const QString named = dir.filePath(QStringLiteral("to-usb.mdb"));
    r = mkdb({QStringLiteral("--backup"), dir.path(), named});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QString error;
    QVERIFY2(backup::check(named, &error), qPrintable(error));
    r = mkdb({QStringLiteral("--backup"), dir.path(), named}); // never over an existing file
    QCOMPARE(r.status, 1);
    r = mkdb({QStringLiteral("--list-backups"), dir.path()});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(QDir::toNativeSeparators(backup::list(backup::folderFor(dir.path())).first().path)),
             qPrintable(r.out));
}

// The program's copy at its first start of a day: one a day, thinned out
// by the retention myapp.ini names.
void TestBackup::dailyBackupOncePerDay()
{
    // A file-engine installation. The ini below keeps two days of copies with no weeks or months.
    TestInstall install(true, true, TestInstall::Engine::File);
    frmDm->connectTo(install.path(QStringLiteral("tax.mdb")));
    writeIniValue(IniFileName, QStringLiteral("Backup"), QStringLiteral("Days"), QStringLiteral("2"));
    writeIniValue(IniFileName, QStringLiteral("Backup"), QStringLiteral("Weeks"), QStringLiteral("0"));
    writeIniValue(IniFileName, QStringLiteral("Backup"), QStringLiteral("Months"), QStringLiteral("0"));
    QDateTime now = at("2024-06-28 08:00");
    // Every dailyBackup reads its time from this lambda, which follows the local now. The guard
    // puts back the default clock.
    safekeeping::setClock([&now] { return now; });
    const auto reset = qScopeGuard([] { safekeeping::setClock({}); });
    const QString folder = backup::folderFor(AppPath);
    safekeeping::dailyBackup();
    now = at("2024-06-28 14:00");
    safekeeping::dailyBackup();
    // A second call on the same day adds no copy.
    QCOMPARE(backup::list(folder).size(), 1);
    for (const char* later : {"2024-06-29 08:00", "2024-06-30 08:00", "2024-07-01 08:00"}) {
        now = at(later);
        safekeeping::dailyBackup();
    }
    QStringList left;
    for (const backup::Entry& e : backup::list(folder))
        left << QFileInfo(e.path).fileName();
    // After four days, pruning has left only the two newest days, listed newest first.
    QCOMPARE(left, (QStringList{"tax-20240701-080000.mdb", "tax-20240630-080000.mdb"}));
    QVERIFY(Msg::shown().isEmpty());
    QVERIFY(install.errorLog().isEmpty());
}

void TestBackup::failedBackupBeforeTransferAsks_data()
{
    // The button that the queued message box will report, stored as int for the test column, and
    // whether the transfer should go on.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("go on without") << int(QMessageBox::Yes) << true;
    QTest::newRow("stop") << int(QMessageBox::No) << false;
}

void TestBackup::failedBackupBeforeTransferAsks()
{
    QFETCH(int, answer);
    QFETCH(bool, goesOn);
    TestInstall install(true, true, TestInstall::Engine::File);
    frmDm->connectTo(install.path(QStringLiteral("tax.mdb")));
    // With the folder writable, a copy is made before the transfer, the call returns true, and no
    // message is shown.
    QVERIFY(safekeeping::backupBefore(nullptr, QStringLiteral("导入")));
    QCOMPARE(backup::list(backup::folderFor(AppPath)).size(), 1);
    QVERIFY(Msg::shown().isEmpty());

    // A file where the backup folder should be: no copy can be written.
    QVERIFY(QDir(backup::folderFor(AppPath)).removeRecursively());
    // An empty file at the folder's path stops the folder from being created, so the copy fails.
    QFile blocker(backup::folderFor(AppPath));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The next message box returns this answer instead of waiting for a user.
    Msg::queueAnswer(QMessageBox::StandardButton(answer));
    // Yes lets the transfer go on without a copy, and No stops it. The message names the failure
    // first and the action passed in last.
    QCOMPARE(safekeeping::backupBefore(nullptr, QStringLiteral("导出")), goesOn);
    QCOMPARE(Msg::shown().size(), 1);
    QVERIFY2(Msg::shown().first().text.startsWith(QStringLiteral("导出前的数据库备份没有做成：无法建立备份文件夹")),
             qPrintable(Msg::shown().first().text));
    QVERIFY(Msg::shown().first().text.endsWith(QStringLiteral("不备份继续导出吗？")));
    // The reason is also written to the installation's error log.
    QVERIFY(install.errorLog().contains(QStringLiteral("无法建立备份文件夹")));

    // The daily copy says it once and the officer works on.
    Msg::clearShown();
    // A failed daily copy shows a message and returns with no question.
    safekeeping::dailyBackup();
    QCOMPARE(Msg::shown().size(), 1);
    QVERIFY(Msg::shown().first().text.startsWith(QStringLiteral("今天的数据库备份没有做成")));
}

// The server's database dumped by corvane-mkdb (pg_dump) and restored into
// a new database with pg_restore: every table the same, row for row.
void TestBackup::serverDumpRestoresEveryTable()
{
    // The test runs only when a server is set up for the run.
    if (!TestInstall::onServer())
        QSKIP("the server's dump runs in the server run");
    // The demo's users keep their passwords in manager: a database of the
    // shared role's kind.
    TestInstall::setOfficerRoles(false);
    // Roles are switched off only while this installation is made, then switched back on for
    // anything made later.
    TestInstall install;
    TestInstall::setOfficerRoles(true);
    QTemporaryDir demo;
    QString error;
    // A demo database as of 30 June 2024, loaded into the installation's server database.
    QVERIFY2(demodata::createDemo(demo.path(), &error, QDate(2024, 6, 30)), qPrintable(error));
    QVERIFY2(dbinit::copyToServer(demo.filePath(QStringLiteral("tax.mdb")), install.serverConninfo(), &error),
             qPrintable(error));
    QTemporaryDir out;
    const QString dump = out.filePath(QStringLiteral("corvane.dump"));
    // With --server, --backup writes the dump to the given path.
    Run r = mkdb({QStringLiteral("--server"), install.serverConninfo(), QStringLiteral("--backup"), dump});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(QFileInfo(dump).size() > 0);

    // The process ID keeps the name apart from other runs. Dropping it first removes a leftover
    // with the same name, and the guard drops it again however the test ends.
    const QString copyName = QStringLiteral("corvane_restored_%1").arg(QCoreApplication::applicationPid());
    pgengine::Connection cluster(TestInstall::clusterConninfo(QStringLiteral("postgres")), false);
    cluster.execNative("DROP DATABASE IF EXISTS " + copyName.toUtf8());
    cluster.execNative("CREATE DATABASE " + copyName.toUtf8());
    const auto drop = qScopeGuard([&] { cluster.execNative("DROP DATABASE IF EXISTS " + copyName.toUtf8()); });
    r = run(QStringLiteral("pg_restore"),
            {QStringLiteral("--no-owner"), QStringLiteral("--dbname=") + TestInstall::clusterConninfo(copyName), dump});
    QVERIFY2(r.status == 0, qPrintable(r.err));

    pgengine::Connection original(install.serverConninfo(), false);
    pgengine::Connection restored(TestInstall::clusterConninfo(copyName), false);
    for (const char* table : {"taxer", "yingye", "audit", "tax", "area", "datadic", "manager"}) {
        // The row count and an MD5 of every row's text, sorted and joined with '|', so physical
        // row order does not matter. For example, rows (2) and (1) join as "(1)|(2)". coalesce
        // turns an empty table's NULL aggregate into the digest of "".
        const QByteArray sql = QByteArray("SELECT count(*), md5(coalesce(string_agg(t::text, '|' ORDER BY t::text), '')) FROM ") +
                               table + " t";
        const pgengine::Result a = original.execNative(sql);
        const pgengine::Result b = restored.execNative(sql);
        QCOMPARE(b.value(0, 0).toString(), a.value(0, 0).toString());
        QCOMPARE(b.value(0, 1).toString(), a.value(0, 1).toString());
        // Every table except datadic must hold rows, so equal digests compare real data.
        QVERIFY(a.value(0, 0).toLongLong() > 0 || QByteArray(table) == "datadic");
    }
}

// Runs every private slot in the order declared, each _data slot feeding its test.
QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
