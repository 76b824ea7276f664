// bench_reports: generates taxpayers (100,000 unless a size is given) with
// ten payments each and times the statistics cells, the chart entries and
// the taxpayer list of 100,000 taxpayers (or fewer) until its preview has
// loaded, beside the same statements run through the sqlite3 C API and the
// same texts drawn by a plain QPainter loop.  Runs without a display.
//   bench_reports [dir [stats,chart,list [taxpayers [payments per taxpayer]]]]
#include "data/datamodule.h"
#include "widgets/busywork.h"
#include "data/dataset.h"
#include "app/globals.h"
#include "bench/benchtools.h"
#include "reports/preview.h"
#include "reports/reports.h"
#include "reports/reportpage.h"
#include "reports/statistics.h"
#include "reports/taxchart.h"
#include "reports/taxerlist.h"
#include "tools/dbinit.h"

#include <QApplication>
#include <QPdfDocument>
#include <malloc.h>
#include <algorithm>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <sqlite3.h>

namespace {

const char* const kTypes[5] = {"注册纯地税户", "注册共管户", "临时纯地税户", "临时共管户", "个体"};
const char* const kStatuses[6] = {"正常户", "未申报户", "非正常户", "失踪户", "停业户", "注销户"};
const QDate kToday(2009, 6, 30);

QByteArray dateText(QRandomGenerator& rnd)
{
    // Ten years of dates, 2000 to 2009.
    return QDate(2000, 1, 1).addDays(rnd.bounded(3653)).toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
}

void generate(sqlite3* db, int taxers, int payments)
{
    QRandomGenerator rnd(20040331);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* t = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO taxer(mCode,tCode,tName,tTrade,taxType,taxStatus,tRegistAddress,tContacter,"
        "tContactTel,aCode,taxStatusChangeDate) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
        -1, &t, nullptr);
    for (int i = 0; i < taxers; ++i) {
        // Nine in ten taxpayers belong to the benchmark's user.
        const QByteArray user = i % 10 == 9 ? "other" : "bench";
        const QByteArray code = "T" + QByteArray::number(100000 + i);
        const QByteArray name = "城关个体户" + QByteArray::number(i);
        const QByteArray addr = "城关镇人民路" + QByteArray::number(i % 500) + "号";
        const QByteArray tel = "139" + QByteArray::number(10000000 + rnd.bounded(8999999));
        const QByteArray area = "A" + QByteArray::number(i % 20);
        const QByteArray change = dateText(rnd);
        const QByteArray values[] = {user, code,   name, "餐饮业", kTypes[i % 5], kStatuses[i % 6],
                                     addr, "张三", tel,  area,     change};
        for (int c = 0; c < 11; ++c)
            sqlite3_bind_text(t, c + 1, values[c].constData(), int(values[c].size()), SQLITE_TRANSIENT);
        sqlite3_step(t);
        sqlite3_reset(t);
    }
    sqlite3_finalize(t);
    sqlite3_stmt* p = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tax(tCode,tDate,tTax) VALUES(?,?,?)", -1, &p, nullptr);
    for (int i = 0; i < payments; ++i) {
        const QByteArray code = "T" + QByteArray::number(100000 + rnd.bounded(taxers));
        const QByteArray date = dateText(rnd);
        sqlite3_bind_text(p, 1, code.constData(), int(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(p, 2, date.constData(), int(date.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(p, 3, rnd.bounded(100000) / 100.0);
        sqlite3_step(p);
        sqlite3_reset(p);
    }
    sqlite3_finalize(p);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Best of n runs of each, taken in turns so that a busy machine weighs on
// both sides alike; milliseconds.
std::pair<double, double> bestOf(int n, const std::function<void()>& ours,
                                 const std::function<void()>& theirs)
{
    double a = 1e300, b = 1e300;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        ours();
        a = qMin(a, t.nsecsElapsed() / 1e6);
        t.restart();
        theirs();
        b = qMin(b, t.nsecsElapsed() / 1e6);
    }
    return {a, b};
}

// The floors run the very statements of the sheet and the chart.
const char* const kCount = reports::kStatusCountSql;
const char* const kSum = kTypeTaxSql;
const char* const kChart = reports::kTaxChartSql;
QByteArray userBytes = "bench"; // the user whose rows are counted

void bindText(sqlite3_stmt* st, int i, const QByteArray& v)
{
    sqlite3_bind_text(st, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
}

// One statement with text values, stepped once.
void stepOnce(sqlite3* db, const char* sql, std::initializer_list<QByteArray> values)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    int i = 0;
    for (const QByteArray& v : values)
        bindText(st, ++i, v);
    sqlite3_step(st);
    sqlite3_finalize(st);
}

// The engine's grouped statement of a period's four type sums, prepared and
// bound (the caller steps and finalises it).
sqlite3_stmt* groupedSums(sqlite3* db, bool month, const QByteArray& from, const QByteArray& to)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, month ? reports::kTypeTaxesByDateSql : reports::kTypeTaxesByTaxerSql, -1, &st, nullptr);
    bindText(st, 1, userBytes);
    for (int k = 0; k < 4; ++k)
        bindText(st, 2 + k, kTypes[k]);
    bindText(st, 6, from);
    bindText(st, 7, to);
    return st;
}

// The sheet's six counts of a period, stepped directly.
void stepCounts(sqlite3* db, const QByteArray& from, const QByteArray& to)
{
    for (int s = 0; s < 6; ++s)
        stepOnce(db, kCount, {userBytes, kStatuses[s], from, to});
}

// The sheet's statements, prepared, bound and stepped directly: per period
// six counts and either one grouped sum (as the sheet runs them) or one sum
// per type (the sheet's former statements).
void rawStatistics(sqlite3* db, bool perCell = false)
{
    const QByteArray t = kToday.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    bool month = true;
    for (const QByteArray& from :
         {reports::monthsBefore(kToday, 1).toLatin1(), reports::monthsBefore(kToday, 12).toLatin1()}) {
        stepCounts(db, from, t);
        if (perCell) {
            for (int k = 0; k < 4; ++k)
                stepOnce(db, kSum, {userBytes, kTypes[k], from, t});
        } else {
            sqlite3_stmt* st = groupedSums(db, month, from, t);
            while (sqlite3_step(st) == SQLITE_ROW) {
            }
            sqlite3_finalize(st);
        }
        month = false;
    }
}

// The sheet's own statements stepped and read one after the other, without
// adding anything up: the user's status changes of the year, the user's
// taxpayers of the four types, the year's payments.
void rawSheetReads(sqlite3* db)
{
    const QByteArray t = kToday.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    const QByteArray year = reports::monthsBefore(kToday, 12).toLatin1();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, reports::kStatusChangesSql, -1, &st, nullptr);
    bindText(st, 1, userBytes);
    for (int k = 0; k < 6; ++k)
        bindText(st, 2 + k, kStatuses[k]);
    bindText(st, 8, year);
    bindText(st, 9, t);
    while (sqlite3_step(st) == SQLITE_ROW) {
        (void)sqlite3_column_text(st, 0);
        (void)sqlite3_column_text(st, 1);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, reports::kTypedTaxersSql, -1, &st, nullptr);
    bindText(st, 1, userBytes);
    for (int k = 0; k < 4; ++k)
        bindText(st, 2 + k, kTypes[k]);
    while (sqlite3_step(st) == SQLITE_ROW) {
        (void)sqlite3_column_text(st, 0);
        (void)sqlite3_column_text(st, 1);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, reports::kPeriodPaymentsSql, -1, &st, nullptr);
    bindText(st, 1, year);
    bindText(st, 2, t);
    while (sqlite3_step(st) == SQLITE_ROW) {
        (void)sqlite3_column_text(st, 0);
        (void)sqlite3_column_text(st, 1);
        (void)sqlite3_column_double(st, 2);
    }
    sqlite3_finalize(st);
}

// The eight sums as the engine adds them (its grouped statements), in the
// sheet's form, to compare with the sheet's.
QStringList engineSums(sqlite3* db)
{
    QStringList out;
    const QByteArray t = kToday.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    bool month = true;
    for (const QByteArray& from :
         {reports::monthsBefore(kToday, 1).toLatin1(), reports::monthsBefore(kToday, 12).toLatin1()}) {
        sqlite3_stmt* st = groupedSums(db, month, from, t);
        QHash<QByteArray, QString> sums;
        while (sqlite3_step(st) == SQLITE_ROW)
            sums.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        QString::number(sqlite3_column_double(st, 1), 'g', 15));
        sqlite3_finalize(st);
        for (int k : {0, 2, 1, 3}) // the sheet's rows: registered and temporary local, then joint
            out << sums.value(kTypes[k], QStringLiteral("0"));
        month = false;
    }
    return out;
}

int rawChart(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, kChart, -1, &st, nullptr);
    bindText(st, 1, userBytes);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        ++rows;
    sqlite3_finalize(st);
    return rows;
}

// The chart's own statements stepped and read, nothing added up.
void rawChartReads(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, reports::kChartTaxersSql, -1, &st, nullptr);
    bindText(st, 1, userBytes);
    while (sqlite3_step(st) == SQLITE_ROW) {
        (void)sqlite3_column_text(st, 0);
        (void)sqlite3_column_text(st, 1);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, reports::kChartPaymentsSql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        (void)sqlite3_column_text(st, 0);
        (void)sqlite3_column_text(st, 1);
        (void)sqlite3_column_double(st, 2);
    }
    sqlite3_finalize(st);
}

void plan(sqlite3* db, const char* label, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (QByteArray("EXPLAIN QUERY PLAN ") + sql).constData(), -1, &st, nullptr);
    std::printf("  plan of %s:\n", label);
    while (sqlite3_step(st) == SQLITE_ROW)
        std::printf("    %s\n", reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
}

// The same texts and rules as the list, drawn by hand.
int plainList(const QList<reports::TaxerListRow>& rows, const QString& path)
{
    static const double lefts[9] = {9.3, 30.4, 68.5, 94.7, 117.5, 184.9, 203.5, 225.2, 254.3};
    static const char* const headings[8] = {"税户代码",       "注册名称", "行  业",   "税户类型",
                                            "注  册  地  址", "联系人",   "联系电话", "所 属 片 区"};
    QPdfWriter w(path);
    w.setResolution(1200);
    w.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape,
                                QMarginsF(6.35, 6.35, 6.35, 6.35), QPageLayout::Millimeter));
    QPainter p(&w);
    const double k = w.logicalDpiX() / 25.4;
    const QFont title = report::resolveFont(QStringLiteral("宋体"), 14, true);
    const QFont heading = report::resolveFont(QStringLiteral("宋体"), 11, true);
    const QFont body = report::resolveFont(QStringLiteral("宋体"), 10, false);
    const QFont arial = report::resolveFont(QStringLiteral("Arial"), 10, false);
    QPen pen(Qt::black);
    pen.setWidthF(0.75 * w.logicalDpiX() / 72.0);
    const int perPage = 27;
    int pages = 0;
    for (qsizetype first = 0; first < rows.size(); first += perPage) {
        if (pages++)
            w.newPage();
        p.setFont(title);
        p.drawText(QPointF(112.4 * k, 11 * k), QStringLiteral("纳  税  人  列  表"));
        p.setFont(arial);
        p.drawText(QPointF(211.4 * k, 14 * k), QStringLiteral("打印日期:"));
        p.drawText(QPointF(230.7 * k, 14 * k), QStringLiteral("2009/6/30"));
        p.setFont(heading);
        for (int c = 0; c < 8; ++c)
            p.drawText(QPointF(lefts[c] * k, 21 * k), QString::fromUtf8(headings[c]));
        const qsizetype n = qMin<qsizetype>(perPage, rows.size() - first);
        p.setPen(pen);
        for (double x : lefts)
            p.drawLine(QPointF(x * k, 16.7 * k), QPointF(x * k, (23 + n * 6.1) * k));
        p.drawLine(QPointF(9.3 * k, 16.7 * k), QPointF(254.3 * k, 16.7 * k));
        p.drawLine(QPointF(9.3 * k, 23 * k), QPointF(254.3 * k, 23 * k));
        p.setFont(body);
        for (qsizetype i = 0; i < n; ++i) {
            const double y = 23 + i * 6.1;
            const reports::TaxerListRow& row = rows.at(first + i);
            for (int c = 0; c < 8; ++c)
                p.drawText(QPointF((lefts[c] + 0.4) * k, (y + 4.4) * k), row.value(c));
            p.drawLine(QPointF(9.3 * k, (y + 6.1) * k), QPointF(254.3 * k, (y + 6.1) * k));
        }
    }
    p.end();
    return pages;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // An optional directory argument keeps the generated database there and
    // reuses it on the next run.
    QTemporaryDir tmp;
    const QString where = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    QDir().mkpath(where);
    QDir dir(where);
    setAppPath(where);
    const bool reuse = QFileInfo::exists(dir.filePath(QStringLiteral("tax.mdb")));
    QString error;
    if ((!reuse && !dbinit::createDatabase(dir.filePath(QStringLiteral("tax.mdb")), &error)) ||
        !dbinit::writeDefaultSettings(IniFileName, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    frmDm = new TfrmDm;
    frmDm->DataModuleCreate();
    sqlite3* db = frmDm->handle();
    UserInfo.UserCode = QStringLiteral("bench");

    const int taxers = argc > 3 ? std::max(1, atoi(argv[3])) : 100000;
    QElapsedTimer gen;
    gen.start();
    const int perTaxer = argc > 4 ? std::max(0, atoi(argv[4])) : 10;
    if (!reuse) {
        generate(db, taxers, perTaxer * taxers);
        std::printf("generated %d taxpayers and %d payments in %.1f s\n", taxers, perTaxer * taxers,
                    gen.elapsed() / 1000.0);
    }
    {
        // A kept database may come from another generator: its largest owner is the user.
        sqlite3_stmt* who = nullptr;
        sqlite3_prepare_v2(db, "SELECT mCode FROM taxer GROUP BY mCode ORDER BY count(*) DESC LIMIT 1", -1, &who,
                           nullptr);
        if (sqlite3_step(who) == SQLITE_ROW)
            UserInfo.UserCode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(who, 0)));
        sqlite3_finalize(who);
        userBytes = UserInfo.UserCode.toUtf8();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM taxer), (SELECT count(*) FROM tax)", -1, &st, nullptr);
        sqlite3_step(st);
        std::printf("database: %lld taxpayers, %lld payments\n", sqlite3_column_int64(st, 0),
                    sqlite3_column_int64(st, 1));
        sqlite3_finalize(st);
    }
    plan(db, "a count", kCount);
    plan(db, "a sum", kSum);
    plan(db, "the month's sums", reports::kTypeTaxesByDateSql);
    plan(db, "the year's sums", reports::kTypeTaxesByTaxerSql);
    plan(db, "the status changes", reports::kStatusChangesSql);
    plan(db, "the typed taxpayers", reports::kTypedTaxersSql);
    plan(db, "the year's payments", reports::kPeriodPaymentsSql);
    plan(db, "the chart", kChart);

    // A second argument names the parts to run: stats, chart, list (default all).
    const QString parts = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("stats,chart,list");
    if (parts.contains(QStringLiteral("stats"))) {
        // Warm the page cache once before timing either side.
        rawStatistics(db);
        QStringList cells;
        const auto [statsOurs, statsRaw] = bestOf(
            5,
            [&] {
                // As the sheet's action reads: on a worker over a connection of its own.
                readBusy(nullptr, QStringLiteral("正在统计……"), [&](Dataset& q) {
                    cells = reports::computeStatistics(UserInfo.UserCode, IniFileName, kToday, &q);
                });
            },
            [&] { rawStatistics(db); });
        const double perCell = bestOf(3, [&] { rawStatistics(db, true); }, [] {}).first;
        const double reads = bestOf(3, [&] { rawSheetReads(db); }, [] {}).first;
        std::printf("statistics: 24 cells in %.1f ms (target < 1500 ms at 1,000,000 taxpayers)\n"
                    "  the engine's best plan (12 counts + 2 grouped sums through sqlite3) %.1f ms, ratio %.2f "
                    "(target <= 1.2)\n"
                    "  one statement per cell (20) through sqlite3 %.1f ms\n"
                    "  the sheet's own statements stepped, nothing added up: %.1f ms, ratio %.2f\n",
                    statsOurs, statsRaw, statsOurs / statsRaw, perCell, reads, statsOurs / reads);
        const QStringList engine = engineSums(db);
        const QStringList sheet = cells.mid(7, 4) + cells.mid(19, 4);
        std::printf("  the engine's sums %s the sheet's\n", engine == sheet ? "equal" : "DIFFER FROM");
        if (engine != sheet)
            std::printf("    engine: %s\n", qPrintable(engine.join(QLatin1Char(' '))));
        // The yardstick of the statements' index use: one full scan of tax.
        const double scan =
            bestOf(
                3,
                [&] {
                    sqlite3_stmt* st = nullptr;
                    sqlite3_prepare_v2(db, "SELECT sum(tTax) FROM tax NOT INDEXED", -1, &st, nullptr);
                    sqlite3_step(st);
                    sqlite3_finalize(st);
                },
                [] {})
                .first;
        std::printf("  one full scan of tax %.1f ms; the sheet's statements average %.1f ms (%.2f scans)\n",
                    scan, statsOurs / 20, statsOurs / 20 / scan);
        std::printf("  month: %s\n  year:  %s\n", qPrintable(cells.mid(0, 12).join(QLatin1Char(' '))),
                    qPrintable(cells.mid(12).join(QLatin1Char(' '))));
    }
    if (parts.contains(QStringLiteral("chart"))) {
        int groups = 0;
        QList<reports::YearEntry> entries;
        const auto [chartOurs, chartRaw] = bestOf(
            3,
            [&] {
                // As the chart window reads: on a worker over a connection of its own.
                readBusy(nullptr, QStringLiteral("正在统计税款……"), [&](Dataset& q) {
                    entries = reports::computeTaxChart(UserInfo.UserCode, IniFileName, &q);
                });
            },
            [&] { groups = rawChart(db); });
        std::printf("chart: %lld year entries in %.1f ms (target < 1500 ms at 1,000,000 taxpayers)\n"
                    "  the engine's best plan (its statement, %d groups) %.1f ms, ratio %.2f (target <= 1.2)\n",
                    qlonglong(entries.size()), chartOurs, groups, chartRaw, chartOurs / chartRaw);
        const double reads = bestOf(3, [&] { rawChartReads(db); }, [] {}).first;
        std::printf("  the chart's own statements stepped, nothing added up: %.1f ms, ratio %.2f\n", reads,
                    chartOurs / reads);
    }
    if (parts.contains(QStringLiteral("list"))) {
        // The list as the action shows it: rows, layout, the preview built
        // and its document loaded; the floor draws the same texts with a
        // plain QPainter loop into a PDF file.
        Dataset qryTaxer;
        qryTaxer.setSql(QStringLiteral("SELECT * FROM taxer WHERE mCode=? ORDER BY tCode LIMIT 100000"));
        qryTaxer.setParams({UserInfo.UserCode});
        qryTaxer.open();
        const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
        int pages = 0, plainPages = 0;
        long growth = 0;
        if (qEnvironmentVariableIsSet("BENCH_STAGES")) {
            // Where the list's memory goes, stage by stage (resident MB).
            malloc_trim(0);
            const long base = residentKb();
            QElapsedTimer since;
            since.start();
            auto stage = [&](const char* what) {
                std::printf("  %-28s +%6.1f MB %8lld ms\n", what, (residentKb() - base) / 1024.0,
                            qlonglong(since.restart()));
            };
            {
                report::Report rep;
                {
                    const QList<reports::TaxerListRow> r = reports::taxerListRows(qryTaxer);
                    stage("rows read");
                    rep = reports::layoutTaxerList(r, kToday);
                    stage("laid out");
                }
                malloc_trim(0);
                stage("rows dropped");
                report::writePdf(rep, dir.filePath(QStringLiteral("stage.pdf")));
                stage("PDF written");
                QPdfDocument doc;
                doc.load(dir.filePath(QStringLiteral("stage.pdf")));
                stage("PDF loaded");
            }
            malloc_trim(0);
            stage("all dropped");
        }
        const QList<reports::TaxerListRow> rows = reports::taxerListRows(qryTaxer);
        const auto [listOurs, listPlain] = bestOf(
            3,
            [&] {
                const long before = residentKb();
                long peak = before;
                reports::setPreviewHook([&](const report::Report& rep) {
                    TfrmPreview preview(rep);
                    preview.show();
                    QCoreApplication::processEvents();
                    pages = preview.pageCount();
                    peak = residentKb();
                });
                printTaxerList(qryTaxer, nullptr);
                reports::setPreviewHook({});
                growth = std::max(growth, peak - before);
            },
            [&] { plainPages = plainList(rows, plain); });
        std::printf("list of %d taxpayers to the preview: %d pages in %.0f ms (%.2f ms/page), resident +%.0f MB "
                    "(target <= 100); plain QPainter loop %d pages in %.0f ms (%.2f ms/page); ratio %.2f "
                    "(target <= 1.5)\n",
                    qryTaxer.recordCount(), pages, listOurs, listOurs / std::max(1, pages), growth / 1024.0,
                    plainPages, listPlain, listPlain / std::max(1, plainPages), listOurs / listPlain);
    }
    delete frmDm;
    frmDm = nullptr;
    return 0;
}
