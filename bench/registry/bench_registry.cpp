// The main window over generated taxpayers of the signed-in user (100,000
// unless a number is given; 300 areas, 1,000,000 detail rows): each step
// beside its floor, the same statement stepped through the engine's C API in
// the same process.  The times are what the user waits for: from the
// window's constructor (after 确定 of the sign-in) until the grid shows its
// rows, the first key of quick locate, selecting rows in the grid and adding
// them to the export list or deleting them.
//   bench_registry [taxpayers]
#include "bench/benchtools.h"
#include "data/common.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "widgets/dbgrid.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"
#include "app/startup.h"
#include "registry/detailpanel.h"
#include "registry/mainwindow.h"
#include "registry/searchpanel.h"
#include "registry/taxerpanel.h"
#include "transfer/exportpanel.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"

#include <QApplication>
#include <QCollator>
#include <QListWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <vector>
#include <malloc.h>
#include <memory>
#include <sqlite3.h>

namespace {

double ms(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

// Steps a statement to its end, reading every column of every row.
double floorOf(sqlite3* db, const char* sql, const QList<QByteArray>& params)
{
    return ms([&] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        for (int i = 0; i < params.size(); ++i)
            sqlite3_bind_text(st, i + 1, params[i].constData(), int(params[i].size()), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                (void)sqlite3_column_text(st, c);
        sqlite3_finalize(st);
    });
}

// Steps a statement and packs each row as the snapshot keeps it.
double packFloorOf(sqlite3* db, const char* sql, const QList<QByteArray>& params)
{
    return ms([&] { stepAndPack(db, sql, params); });
}

// The longest turn of the event loop over a span, in ms: what the user
// would feel as a frozen window.
double longestTurn(int spanMs)
{
    QElapsedTimer span, turn;
    span.start();
    double worst = 0;
    while (span.elapsed() < spanMs) {
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        worst = std::max(worst, turn.nsecsElapsed() / 1e6);
        QThread::usleep(200);
    }
    return worst;
}

// Turns the event loop until the list has all its rows (the rest read
// behind its first screen); the longest turn meanwhile into *worst.
void untilWhole(const Dataset& list, double* worst)
{
    QElapsedTimer turn;
    while (list.isFetching()) {
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        *worst = std::max(*worst, turn.nsecsElapsed() / 1e6);
        QThread::usleep(200);
    }
}

// The most the process has held resident so far, in KiB.
long peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// The window over a server database (BENCH_REGISTRY_PGCONN, e.g. the one
// bench_server made): its first rows, the whole list and the memory it
// holds, to set beside the file's figures of the same size.
int serverWindow(const QString& conninfo, const QString& folder)
{
    setAppPath(folder);
    QString error;
    if (!dbinit::writeDefaultSettings(folder + QStringLiteral("/myapp.ini"), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    frmDm = new TfrmDm;
    try {
        frmDm->connectToServer(conninfo);
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.logText()));
        return 1;
    }
    UserInfo.UserCode = getSqlValue(QStringLiteral("bench"),
                                    QStringLiteral("SELECT mCode FROM taxer GROUP BY mCode ORDER BY count(*) DESC LIMIT 1"));
    malloc_trim(0);
    const long residentBefore = residentKb();
    QElapsedTimer sinceOk;
    sinceOk.start();
    std::unique_ptr<TfrmMain> owner;
    const double show = ms([&] {
        owner = std::make_unique<TfrmMain>();
        frmMain = owner.get();
        owner->resize(1280, 800);
        owner->show();
        QCoreApplication::processEvents();
    });
    Dataset& taxer = *owner->taxers->qryTaxer;
    const int firstRows = taxer.recordCount();
    double worstTurn = 0;
    untilWhole(taxer, &worstTurn);
    const double whole = sinceOk.nsecsElapsed() / 1e6;
    std::printf("server: %-36s %9.2f ms (%d rows)\n", "window until the grid has its first rows", show, firstRows);
    std::printf("server: %-36s %9.2f ms\n", "  until the grid has the whole list", whole);
    std::printf("server: %-36s %9.2f ms\n", "  longest event-loop turn while it loads", worstTurn);
    std::printf("server:   rows shown: %d, resident: %.1f MB, peak %.1f MB (%.1f MB before the window)\n",
                taxer.recordCount(), residentKb() / 1024.0, peakKb() / 1024.0, residentBefore / 1024.0);
    owner.reset();
    frmMain = nullptr;
    delete frmDm;
    frmDm = nullptr;
    return 0;
}

int statements = 0;
int countStatement(unsigned, void*, void*, void*)
{
    ++statements;
    return 0;
}

void line(const char* what, double value, double floor, double target)
{
    std::printf("%-44s %9.2f ms   floor %8.2f ms   %5.2fx (target <= %.1fx)\n", what, value, floor,
                floor > 0 ? value / floor : 0.0, target);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CorvaneApplication app(argc, argv);
    initApplication(app);
    Msg::setTestMode(true);
    QTemporaryDir dir;
    if (qEnvironmentVariableIsSet("BENCH_REGISTRY_PGCONN"))
        return serverWindow(qEnvironmentVariable("BENCH_REGISTRY_PGCONN"), dir.path());
    setAppPath(dir.path());
    const QString db = dir.filePath(QStringLiteral("tax.mdb"));
    QString error;
    if (!dbinit::createDatabase(db, &error) ||
        !dbinit::writeDefaultSettings(dir.filePath(QStringLiteral("myapp.ini")), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    demodata::Options opt;
    opt.userCode = QStringLiteral("bench");
    opt.taxpayers = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    opt.areas = 300;
    opt.detailRows = 1000000;
    // BENCH_REGISTRY_DB names a file that keeps the generated database
    // between runs (it is copied, never changed).
    const QString kept = qEnvironmentVariable("BENCH_REGISTRY_DB");
    if (!kept.isEmpty() && QFile::exists(kept)) {
        QFile::remove(db);
        QFile::copy(kept, db);
    } else {
        std::printf("generating %d taxpayers, 300 areas, 1,000,000 detail rows ...\n", opt.taxpayers);
        const double gen = ms([&] {
            if (!demodata::fill(db, opt, nullptr, &error))
                std::fprintf(stderr, "%s\n", qPrintable(error));
        });
        std::printf("generated in %.0f ms\n\n", gen);
        if (!kept.isEmpty())
            QFile::copy(db, kept);
    }

    // The database opened as at start-up.
    frmDm = new TfrmDm;
    const double connect = ms([&] { frmDm->DataModuleCreate(); });
    sqlite3* h = frmDm->handle();
    {
        // A kept database may come from another generator: its largest owner is the user.
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, "SELECT mCode FROM taxer GROUP BY mCode ORDER BY count(*) DESC LIMIT 1", -1, &st,
                           nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            opt.userCode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    UserInfo.UserCode = opt.userCode;
    const QByteArray user = opt.userCode.toUtf8();
    std::printf("%-44s %9.2f ms (target: independent of the size)\n", "database open and check", connect);

    // Both sides read a warm file: the first pass only brings it into the cache.
    floorOf(h, "SELECT * FROM taxer WHERE 1=1 AND mCode = ? ORDER BY tCode", {user});
    const double floorShow =
        packFloorOf(h, "SELECT area._rowid_, * FROM area WHERE mCode = ? ORDER BY aCode", {user}) +
        packFloorOf(h, "SELECT taxer._rowid_, * FROM taxer WHERE 1=1 AND mCode = ? ORDER BY tCode", {user});
    malloc_trim(0);
    const long residentBefore = residentKb();
    // 确定 of the sign-in: the window is built and shown with its first
    // screen of rows; the rest is read behind it while the window answers.
    std::unique_ptr<TfrmMain> owner;
    QElapsedTimer sinceOk;
    sinceOk.start();
    const double show = ms([&] {
        owner = std::make_unique<TfrmMain>();
        frmMain = owner.get();
        owner->resize(1280, 800);
        owner->show();
        QCoreApplication::processEvents();
    });
    TfrmMain& window = *owner;
    Dataset& taxer = *window.taxers->qryTaxer;
    const int firstRows = taxer.recordCount();
    double worstTurn = 0;
    untilWhole(taxer, &worstTurn);
    const double whole = sinceOk.nsecsElapsed() / 1e6;
    std::printf("%-44s %9.2f ms (target <= 500 ms at any size; %d rows)\n", "window built until the grid has its first rows",
                show, firstRows);
    line("  until the grid has the whole list", whole, floorShow, 1.5);
    std::printf("%-44s %9.2f ms (target <= 50 ms)\n", "  longest event-loop turn while it loads", worstTurn);
    std::printf("  rows shown: %d, resident: %.1f MB, peak %.1f MB (%.1f MB before the window; target < %d MB)\n",
                taxer.recordCount(), residentKb() / 1024.0, peakKb() / 1024.0, residentBefore / 1024.0,
                opt.taxpayers > 100000 ? 250 : 100);
    {
        // The snapshot alone, for the split of the FormShow time (after it, so
        // the window's open met a heap as fresh as at the program's start).
        Dataset plain;
        plain.setSql(QStringLiteral("SELECT * FROM taxer WHERE 1=1 AND mCode = ? ORDER BY tCode"));
        plain.setParams({opt.userCode});
        plain.setUpdateTable(QStringLiteral("taxer"));
        const double open = ms([&] { plain.open(); });
        std::printf("%-44s %9.1f ms\n", "  of which the taxpayer snapshot alone", open);
        const double packed = ms([&] {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(h, "SELECT taxer._rowid_, * FROM taxer WHERE 1=1 AND mCode = ? ORDER BY tCode", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, user.constData(), int(user.size()), SQLITE_TRANSIENT);
            std::vector<QByteArray> rows;
            sqlvalue::RowArena arena;
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.push_back(sqlvalue::packRowInto(st, 1, sqlite3_column_count(st) - 1, arena));
            sqlite3_finalize(st);
        });
        std::printf("%-44s %9.1f ms\n", "  step and pack alone", packed);
    }

    // Scrolling the grid reads nothing from the database.
    DbGrid& grid = *window.taxers->gridTaxer;
    QThread::msleep(150);
    QCoreApplication::processEvents();
    sqlite3_trace_v2(h, SQLITE_TRACE_STMT, countStatement, nullptr);
    statements = 0;
    QScrollBar* bar = grid.verticalScrollBar();
    const double scroll = ms([&] {
        for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->maximum() / 200)) {
            bar->setValue(v);
            grid.viewport()->repaint();
        }
    });
    sqlite3_trace_v2(h, 0, nullptr, nullptr);
    std::printf("%-44s %9.1f ms   statements run: %d (target 0)\n", "scrolling the grid top to bottom (200 pages)",
                scroll, statements);

    // A search on the address, one street in a hundred.
    SearchPanel& search = *window.search;
    search.edtRegAddr->setText(QStringLiteral("人民巷"));
    double findFirst = 0, searchTurn = 0;
    const double find = ms([&] {
        findFirst = ms([&] { search.btnSearchClick(search.btnSearch); });
        untilWhole(taxer, &searchTurn);
    });
    std::printf("%-44s %9.2f ms (longest event-loop turn after it %.2f ms)\n", "search, until its first rows", findFirst,
                searchTurn);
    const QByteArray like = QStringLiteral("%人民巷%").toUtf8();
    const double floorFind = floorOf(
        h, "SELECT * FROM taxer WHERE 1=1 AND mCode = ? AND tRegistAddress LIKE ? ESCAPE '\\' ORDER BY tCode",
        {user, like});
    line("search, address LIKE (rows found below)", find, floorFind, 2.0);
    std::printf("  rows found: %d\n", taxer.recordCount());

    // One detail refresh: the median over 21 taxpayers of the list, each
    // beside the three statements for the same code.
    std::vector<double> refreshes, floors;
    QByteArray code;
    for (int i = 0; i < 21 && taxer.recordCount() > 0; ++i) {
        taxer.moveTo(i * std::max(1, taxer.recordCount() / 21));
        code = taxer.asString(QStringLiteral("tCode")).toUtf8();
        window.details->timerTaxer.stop();
        refreshes.push_back(ms([&] { window.details->timerTaxerTimer(); }));
        floors.push_back(floorOf(h, "SELECT * FROM yingye WHERE tCode = ?", {code}) +
                         floorOf(h, "SELECT * FROM audit WHERE tCode = ?", {code}) +
                         floorOf(h, "SELECT * FROM tax WHERE tCode = ?", {code}));
    }
    std::sort(refreshes.begin(), refreshes.end());
    std::sort(floors.begin(), floors.end());
    const double refresh = refreshes.empty() ? 0 : refreshes[refreshes.size() / 2];
    const double floorRefresh = floors.empty() ? 0 : floors[floors.size() / 2];
    line("one detail refresh (three grids, median)", refresh, floorRefresh, 2.0);
    {
        Dataset bare;
        bare.setSql(QStringLiteral("SELECT * FROM tax WHERE tCode = ?"));
        bare.setUpdateTable(QStringLiteral("tax"));
        bare.setParams({QString::fromUtf8(code)});
        const double t = ms([&] {
            for (int i = 0; i < 100; ++i)
                bare.open();
        });
        std::printf("%-44s %9.3f ms\n", "  of which one bare dataset open", t / 100);
    }

    // Quick locate of the last code in the whole list.
    search.btnSearchClick(search.btnClearSearch);
    taxer.fetchAll();
    const QString last = taxer.recordCount() > 0
                             ? taxer.valueAt(taxer.recordCount() - 1, taxer.fieldIndex(QStringLiteral("tCode"))).toString()
                             : QString();
    // Typing: the first key starts indexing the list's codes; the index
    // grows from the event loop while the 300 ms wait runs, and the locate
    // runs when the wait is over.  The whole code is typed as one key.
    QCoreApplication::processEvents();
    const double typed = ms([&] { search.edtQuicktCode->setText(last); });
    const double turn = longestTurn(250);
    search.timerLocate.stop();
    const double locate = ms([&] { search.timerLocateTimer(); });
    std::printf("%-44s %9.1f ms (target < 100 ms)\n", "  the first key", typed);
    std::printf("%-44s %9.1f ms (target < 100 ms)\n", "  longest event-loop turn during the wait", turn);
    const double floorLocate =
        floorOf(h, "SELECT * FROM taxer WHERE mCode = ? AND tCode = ?", {user, last.toUtf8()});
    line("quick locate of the last code", locate, floorLocate, 2.0);
    std::printf("  current: %s (row %d of %d)\n", qPrintable(taxer.asString(QStringLiteral("tCode"))),
                taxer.recNo() + 1, taxer.recordCount());

    // Selecting every row in the grid and adding them to the export list,
    // beside building the same list from the dataset directly: the codes
    // read from the rows, sorted as the list box sorts them and put into a
    // list box in one go.
    {
        QCoreApplication::processEvents();
        grid.setFocus();
        QCoreApplication::processEvents();
        double selectOnly = 0;
        const double selectAll = ms([&] {
            selectOnly = ms([&] { grid.selectAll(); });
            QCoreApplication::processEvents();
        });
        const double add = ms([&] {
            window.panelExport->N20Click();
            QCoreApplication::processEvents();
        });
        const int codeColumn = taxer.fieldIndex(QStringLiteral("tCode"));
        QListWidget direct;
        const double floorAdd = ms([&] {
            QStringList codes;
            codes.reserve(taxer.recordCount());
            for (int r = 0; r < taxer.recordCount(); ++r)
                codes << taxer.valueAt(r, codeColumn).toString();
            const QCollator collator;
            std::vector<std::pair<QCollatorSortKey, int>> keys;
            keys.reserve(size_t(codes.size()));
            for (int i = 0; i < codes.size(); ++i)
                keys.emplace_back(collator.sortKey(codes.at(i)), i);
            std::sort(keys.begin(), keys.end(),
                      [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
            QStringList sorted;
            sorted.reserve(codes.size());
            for (const auto& k : keys)
                sorted << codes.at(k.second);
            direct.addItems(sorted);
        });
        line("select all rows in the grid + add to the list", selectAll + add, floorAdd, 2.0);
        std::printf("  of which selecting %.1f ms (%.1f ms before the repaint), adding %.1f ms; list holds %d codes\n",
                    selectAll, selectOnly, add, window.panelExport->lbExport->count());
    }

    // Deleting 1,000 taxpayers with their detail rows, selected in the grid
    // (every 50th row, Ctrl+click as the user would).
    QList<QByteArray> codes;
    grid.clearSelection();
    QItemSelection picked;
    for (int r = 0; r < 1000 && r * 50 < taxer.recordCount(); ++r) {
        picked.select(grid.model()->index(r * 50, 0), grid.model()->index(r * 50, grid.model()->columnCount() - 1));
        if (r * 50 + 1 < taxer.recordCount())
            codes << taxer.valueAt(r * 50 + 1, taxer.fieldIndex(QStringLiteral("tCode"))).toString().toUtf8();
    }
    grid.selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
    const double del = ms([&] { window.taxers->deleteTaxers(grid.selectedRows()); });
    // Floor: other 1,000 taxpayers deleted by the same statements in one transaction.
    const auto floorDelete = [&](const QList<QByteArray>& which) {
        return ms([&] {
            sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
            for (const char* sql : {"DELETE FROM yingye WHERE tCode = ?", "DELETE FROM audit WHERE tCode = ?",
                                    "DELETE FROM tax WHERE tCode = ?", "DELETE FROM taxer WHERE tCode = ?"}) {
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
                for (const QByteArray& c : which) {
                    sqlite3_bind_text(st, 1, c.constData(), int(c.size()), SQLITE_TRANSIENT);
                    sqlite3_step(st);
                    sqlite3_reset(st);
                }
                sqlite3_finalize(st);
            }
            sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        });
    };
    const double floorDel = floorDelete(codes);
    line("delete 1,000 rows selected in the grid", del, floorDel, 3.0);
    std::printf("  rows left in the list: %d\n", taxer.recordCount());

    // Every row selected and deleted: the floor deletes the same codes.  The
    // list is read again first: the floor above deleted rows behind its back.
    // (Up to 100,000 rows: beyond, the two deletes alone take many minutes.)
    if (taxer.recordCount() <= 100000) {
        TaxerPanel::activeQuery(taxer);
        QList<QByteArray> all;
        const int codeColumn = taxer.fieldIndex(QStringLiteral("tCode"));
        for (int r = 0; r < taxer.recordCount(); ++r)
            all << taxer.valueAt(r, codeColumn).toString().toUtf8();
        // The floor runs on a copy of the file, so both delete the same rows.
        const QString copy = dir.filePath(QStringLiteral("floor.mdb"));
        sqlite3_exec(h, ("VACUUM INTO '" + copy.toUtf8() + "'").constData(), nullptr, nullptr, nullptr);
        grid.setFocus();
        const double delAll = ms([&] {
            grid.selectAll();
            window.taxers->deleteTaxers(grid.selectedRows());
            QCoreApplication::processEvents();
        });
        sqlite3* other = nullptr;
        sqlite3_open(copy.toUtf8().constData(), &other);
        std::swap(h, other);
        const double floorAll = floorDelete(all);
        std::swap(h, other);
        sqlite3_close(other);
        line("select all + delete every row", delAll, floorAll, 3.0);
        std::printf("  rows left in the list: %d\n", taxer.recordCount());
    }
    frmMain = nullptr;
    owner.reset();
    return 0;
}
