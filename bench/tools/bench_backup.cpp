// bench_backup: a backup copy of tax.mdb (the engine's online copy, written
// to disk and checked, as the program and corvane-mkdb take it) beside a
// plain `cp` of the same file in the same run, at 300, 100,000 and
// 1,000,000 taxpayers unless sizes are given; three rounds each, the two
// taken in turns.
//   bench_backup [taxpayers ...]        (BENCH_BACKUP_DIR keeps the databases)
// Detail rows: ten per taxpayer up to 1,000,000 (as bench_startup), or
// BENCH_BACKUP_DETAIL_ROWS (10000000 with 1,000,000 taxpayers: about 1.5 GB).
#include "tools/backup.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

QString database(const QString& dir, int n)
{
    demodata::Options opt;
    opt.taxpayers = n;
    opt.areas = std::min(300, std::max(20, n / 100));
    opt.detailRows = std::min(10 * n, 1000000);
    if (const int rows = qEnvironmentVariableIntValue("BENCH_BACKUP_DETAIL_ROWS"); rows > 0)
        opt.detailRows = rows;
    const QString db = QDir(dir).filePath(QStringLiteral("tax-%1-%2.mdb").arg(n).arg(opt.detailRows));
    if (QFileInfo::exists(db))
        return db;
    opt.today = QDate(2024, 6, 30);
    QString error;
    QElapsedTimer t;
    t.start();
    if (!dbinit::createDatabase(db, &error) || !demodata::fill(db, opt, nullptr, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        QFile::remove(db);
        return {};
    }
    std::printf("generated %d taxpayers, %d detail rows in %.0f s\n", n, opt.detailRows, seconds(t));
    return db;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (const QString& a : app.arguments().mid(1))
        sizes << a.toInt();
    if (sizes.isEmpty())
        sizes = {300, 100000, 1000000};
    QTemporaryDir scratch;
    const QString keep = qEnvironmentVariable("BENCH_BACKUP_DIR");
    const QString dataDir = keep.isEmpty() ? scratch.path() : keep;
    QDir().mkpath(dataDir);
    std::printf("%-12s %8s %8s %10s %9s %9s %10s %6s %6s\n", "taxpayers", "MB", "cp s", "cp+sync s", "backup s",
                "copy s", "sync+chk s", "/cp", "/cp+sync");
    for (int n : sizes) {
        const QString db = database(dataDir, n);
        if (db.isEmpty())
            return 1;
        const double mb = double(QFileInfo(db).size()) / 1e6;
        // The source read once, so neither side pays for the first read from disk.
        {
            QFile f(db);
            if (f.open(QIODevice::ReadOnly))
                while (!f.read(1 << 20).isEmpty()) {
                }
        }
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir out(QDir(dataDir).filePath(QStringLiteral("out-XXXXXX")));
            QElapsedTimer t;
            t.start();
            QProcess::execute(QStringLiteral("cp"), {db, out.filePath(QStringLiteral("plain.mdb"))});
            const double cp = seconds(t);
            // cp and then the copy on the disk, as a backup must be.
            QProcess::execute(QStringLiteral("sync"), {QStringLiteral("-d"), out.filePath(QStringLiteral("plain.mdb"))});
            const double cpSync = seconds(t);
            QFile::remove(out.filePath(QStringLiteral("plain.mdb")));

            double copied = 0;
            QString error;
            t.restart();
            const bool ok = backup::makeBackup(db, out.filePath(QStringLiteral("backup")), QDateTime::currentDateTime(),
                                               nullptr, &error, [&](qint64 done, qint64 total) {
                                                   if (done == total)
                                                       copied = seconds(t);
                                               });
            const double whole = seconds(t);
            if (!ok) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            std::printf("%-12d %8.1f %8.3f %10.3f %9.3f %9.3f %10.3f %6.2f %6.2f\n", n, mb, cp, cpSync, whole,
                        copied, whole - copied, whole / cp, whole / cpSync);
            std::fflush(stdout);
        }
    }
    return 0;
}
