// Opens a snapshot of generated taxpayers (100,000 unless a number is given)
// through Dataset and prints its time and memory beside the floor: the same
// statement stepped through the engine's C API with each row packed into the
// same bytes the snapshot keeps.  A QSqlQuery loop is shown for comparison.
#include "bench/benchtools.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "app/globals.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"
#include "tools/dbinit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <malloc.h>
#include <sqlite3.h>

// Fills taxer with `rows` generated taxpayers, all under manager 'admin' so that the benchmark's
// `mCode='admin'` selects every one. Codes run T100000, T100001, and so on, and names cycle
// through six shops with the row number appended: row 7 is 李氏小吃7.
static void generate(sqlite3* db, int rows)
{
    static const char* names[] = {"张记五金店",   "李氏小吃", "王家便利店",
                                  "刘师傅修理部", "陈记服装", "杨氏理发店"};
    static const char* trades[] = {"批发零售业", "餐饮业", "居民服务业", "修理修配业"};
    static const char* statuses[] = {"正常户", "未申报户", "停业户", "注销户"};
    // One transaction around every insert, so the engine commits once instead of once per row as
    // it would in autocommit mode.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // Prepared once and reset after each row. mCode and tSelected are literals, so the 14
    // placeholders take the columns from tCode to taxStatusChangeDate in the order of `values`
    // below.
    sqlite3_prepare_v2(db,
                       "INSERT INTO taxer(mCode,tCode,tName,tTrade,tSex,tID,taxType,taxStatus,tRegistDate,"
                       "tRegistAddress,tContacter,tContactTel,tOpenDate,aCode,taxStatusChangeDate,tSelected) "
                       "VALUES('admin',?,?,?,?,?,?,?,?,?,?,?,?,?,?,0)",
                       -1, &st, nullptr);
    auto* rnd = QRandomGenerator::global();
    for (int i = 0; i < rows; ++i) {
        const QByteArray code = QByteArray("T") + QByteArray::number(100000 + i);
        const QByteArray name = QByteArray(names[i % 6]) + QByteArray::number(i);
        // A fixed 18-digit base plus 0 to 9998, so identity numbers repeat across rows.
        const QByteArray id = QByteArray::number(qint64(110101197001010000LL + rnd->bounded(9999)));
        const QByteArray addr = QByteArray("城关镇人民路") + QByteArray::number(i % 500) + "号";
        // 139 followed by eight digits from 10000000 to 18999998.
        const QByteArray tel = QByteArray("139") + QByteArray::number(10000000 + rnd->bounded(8999999));
        const char* values[] = {code.constData(),
                                name.constData(),
                                trades[i % 4],
                                "男",
                                id.constData(),
                                "注册纯地税户",
                                statuses[i % 4],
                                "2008-02-29",
                                addr.constData(),
                                "张三",
                                tel.constData(),
                                "2008-03-01",
                                "P01",
                                "2010-01-01"};
        // SQLITE_TRANSIENT makes the engine copy each text, because code, name, id, addr and tel
        // are destroyed at the end of this iteration.
        for (int c = 0; c < 14; ++c)
            sqlite3_bind_text(st, c + 1, values[c], -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // Reset readies the statement for the next row. All 14 parameters are bound again before
        // the next step.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for an argument that is not a number, which leaves the table empty.
    const int rows = argc > 1 ? atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    // The data folder becomes the temporary directory, which is where tax.mdb is created next.
    setAppPath(dir.path());
    QString error;
    if (!dbinit::createDatabase(dir.filePath(QStringLiteral("tax.mdb")), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // generate() writes through the data module's own handle, so Dataset and the QSqlQuery loop
    // later read the same connection's rows.
    frmDm = new TfrmDm;
    frmDm->DataModuleCreate();
    generate(frmDm->handle(), rows);
    const QString sql = QStringLiteral("SELECT * FROM taxer WHERE mCode='admin' ORDER BY tCode");

    // Warm the page cache so both sides read from memory.
    {
        QSqlQuery warm(QSqlDatabase::database(frmDm->connectionName()));
        warm.exec(sql);
        while (warm.next()) {
        }
    }

    QElapsedTimer t;
    t.start();
    qint64 cells = 0;
    {
        // Forward-only, and each value is only tested for null. The count goes into `cells` so the
        // loop has an effect and can be set beside `seen` in the output.
        QSqlQuery q(QSqlDatabase::database(frmDm->connectionName()));
        q.setForwardOnly(true);
        q.exec(sql);
        const int cols = q.record().count();
        while (q.next())
            for (int c = 0; c < cols; ++c)
                cells += q.value(c).isNull() ? 0 : 1;
    }
    const double loopMs = double(t.nsecsElapsed()) / 1e6;

    // The floor: step and pack, nothing else; best of three.
    const QByteArray sqlUtf8 = QStringLiteral("SELECT taxer._rowid_, * FROM taxer WHERE mCode='admin' ORDER BY tCode").toUtf8();
    double floorMs = 1e300;
    for (int round = 0; round < 3; ++round) {
        t.restart();
        stepAndPack(frmDm->handle(), sqlUtf8.constData());
        floorMs = std::min(floorMs, double(t.nsecsElapsed()) / 1e6);
    }
    // Hands the floor runs' freed heap back to the system (glibc), so the resident growth measured
    // below comes from the snapshot.
    malloc_trim(0);

    // uordblks is glibc's count of heap bytes in use. The change across open() is the heap the
    // snapshot holds.
    const size_t heapBefore = mallinfo2().uordblks;
    const long before = residentKb();
    t.restart();
    // Kept alive to the end of main, so the final resident figure still includes the snapshot.
    Dataset ds;
    ds.setSql(sql);
    ds.setUpdateTable(QStringLiteral("taxer"));
    ds.open();
    const double openMs = double(t.nsecsElapsed()) / 1e6;
    const long after = residentKb();
    const size_t heapAfter = mallinfo2().uordblks;

    // Read every value once, as a grid scrolled from top to bottom would.
    t.restart();
    qint64 seen = 0;
    // Every cell through valueAt(), as a grid painting each row in turn would. The non-null count
    // is printed beside the QSqlQuery count.
    for (int r = 0; r < ds.recordCount(); ++r)
        for (int c = 0; c < ds.fieldCount(); ++c)
            seen += ds.valueAt(r, c).isNull() ? 0 : 1;
    const double readMs = double(t.nsecsElapsed()) / 1e6;

    std::printf("rows: %d (cells %lld / %lld)\n", ds.recordCount(), static_cast<long long>(cells),
                static_cast<long long>(seen));
    std::printf("QSqlQuery loop:      %8.1f ms (QVariants the snapshot never builds)\n", loopMs);
    // The ratio of open time to the floor. With a floor of 200 ms, an open of 280 ms prints 1.40x.
    std::printf("Dataset open:        %8.1f ms   floor (step and pack) %8.1f ms   %.2fx (target <= 1.5x)\n",
                openMs, floorMs, openMs / floorMs);
    std::printf("Dataset read all:    %8.1f ms\n", readMs);
    std::printf("Dataset heap in use: %8.1f MB for the snapshot\n",
                double(heapAfter - heapBefore) / 1048576.0);
    std::printf("Resident growth:     %8.1f MB; process resident %.1f MB\n", double(after - before) / 1024.0,
                double(residentKb()) / 1024.0);
    delete frmDm;
    return 0;
}
