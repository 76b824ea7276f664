#include "reports/statistics.h"

#include "widgets/busywork.h"
#include "data/common.h"
#include "data/dberror.h"
#include "data/dataset.h"
#include "app/globals.h"
#include "data/sqlvalue.h"
#include "reports/codetypes.h"
#include "reports/exactsum.h"
#include "reports/preview.h"
#include "reports/reports.h"

#include <QHash>
#include <QLocale>
#include <memory>

namespace reports {

namespace {

const QString kSong = QStringLiteral("宋体");
const QString kSection = QStringLiteral("DataDic");

const char* const kStatusKeys[6] = {"rp正常户", "rp未申报户", "rp非正常户",
                                    "rp失踪户", "rp停业户",   "rp注销户"};
// Rows 8 to 11 in sheet order.
const char* const kTypeKeys[4] = {"rp注册纯地税户", "rp临时纯地税户", "rp注册共管户", "rp临时共管户"};

} // namespace

const char* const kStatusCountSql = "SELECT COUNT(*) FROM taxer WHERE mCode=? AND taxStatus=? "
                                    "AND (taxStatusChangeDate>=? AND taxStatusChangeDate<=?)";
// The sheet reads the four types' sums of a period in one statement, one row
// per type.  A month's payments are few beside the user's taxpayers: they are
// walked once by date (tax_tDate) and each one's taxpayer looked up, so the
// payments come first.  A year's are walked per taxpayer of the types, in the
// engine's own order.  The bound values: user code, the four types, first
// day, last day.
const char* const kTypeTaxesByDateSql =
    "SELECT a.taxType, " CORVANE_EXACT_SUM("b.tTax") " FROM tax b CROSS JOIN taxer a WHERE a.mCode=? "
    "AND a.tCode=b.tCode AND a.taxType IN (?,?,?,?) AND (b.tDate>=? AND b.tDate<=?) GROUP BY a.taxType";
const char* const kTypeTaxesByTaxerSql =
    "SELECT a.taxType, " CORVANE_EXACT_SUM("b.tTax") " FROM taxer a CROSS JOIN tax b WHERE a.mCode=? "
    "AND a.tCode=b.tCode AND a.taxType IN (?,?,?,?) AND (b.tDate>=? AND b.tDate<=?) GROUP BY a.taxType";

// The statements of the sheet where rows come one at a time, each read once
// for both columns: the user's taxpayers of the four types (bound: user code,
// the four types); the user's status changes of the year (taxer_status; bound:
// user code, the six statuses, first day, last day); and every payment of the
// year, or of its first or second half (tax_tDate covers them; bound: first
// day, last day or the first day of the half after).  Each payment is added
// to its taxpayer's type in the program: one pass over the year's payments by
// date, where the engine would look up each taxpayer's payments in turn.
const char* const kTypedTaxersSql = "SELECT tCode, taxType FROM taxer WHERE mCode=? AND taxType IN (?,?,?,?)";
const char* const kStatusChangesSql = "SELECT taxStatus, taxStatusChangeDate FROM taxer WHERE mCode=? "
                                      "AND taxStatus IN (?,?,?,?,?,?) "
                                      "AND taxStatusChangeDate>=? AND taxStatusChangeDate<=?";
const char* const kPeriodPaymentsSql = "SELECT tCode, tDate, tTax FROM tax WHERE tDate>=? AND tDate<=?";
const char* const kPeriodPaymentsBeforeSql = "SELECT tCode, tDate, tTax FROM tax WHERE tDate>=? AND tDate<?";

namespace {

// A sum as its cell: "0" for a type without payments; false when the sum is
// no figure (an infinite amount), with the reason in failure.
bool sumCell(const QVariant& sum, QString& cell, QString& failure)
{
    if (sum.isNull()) {
        cell = QStringLiteral("0");
        return true;
    }
    if (!isSummable(sum.toDouble())) {
        failure = notSummableText();
        return false;
    }
    cell = sqlvalue::text(sum);
    return true;
}

// The four types' cells of a grouped statement's rows, in sheet order.
bool typeCells(const Dataset& q, const QStringList& types, QStringList& cells, QString& failure)
{
    QHash<QString, QVariant> sums;
    for (int r = 0; r < q.recordCount(); ++r)
        sums.insert(sqlvalue::text(q.valueAt(r, 0)), q.valueAt(r, 1));
    cells.clear();
    for (const QString& type : types) {
        QString cell;
        if (!sumCell(sums.value(type), cell, failure))
            return false;
        cells << cell;
    }
    return true;
}

// Where each of several settings may name the same text: the first of them.
QList<int> firstOfSame(const QStringList& texts)
{
    QList<int> first;
    for (const QString& t : texts)
        first << int(texts.indexOf(t));
    return first;
}

// The index of text among the keys (the first one where two are the same), or -1.
template <size_t N>
int keyOf(QByteArrayView text, const QByteArray (&keys)[N])
{
    for (size_t k = 0; k < N; ++k)
        if (text == keys[k])
            return int(k);
    return -1;
}

// The 24 cells where the engine hands rows over one at a time: every row
// read once for both columns, two statements at a time on the two cores.
// First the user's taxpayers of the four types beside the user's status
// changes of the year; then the year's payments in two halves by date, each
// added to its taxpayer's type in sums of its own.  False when a statement
// failed (logged) or a sum is no figure, with the reason.
bool scanSheet(Dataset& q, const QString& userCode, const QStringList& statuses, const QStringList& types,
               const QString& monthFrom, const QString& yearFrom, const QString& to, QStringList cells[2],
               QString& failure)
{
    const QByteArray monthFirst = monthFrom.toUtf8();
    QByteArray typeBytes[4], statusBytes[6];
    for (int t = 0; t < 4; ++t)
        typeBytes[t] = types.value(t).toUtf8();
    for (int s = 0; s < 6; ++s)
        statusBytes[s] = statuses.value(s).toUtf8();
    CodeTypes codes;
    qint64 counts[2][6] = {};
    // Each half of the payments adds into its own sums: the two never share a figure.
    ExactSum sums[2][2][4];
    // The second half starts six months back: payments are spread over the
    // year much alike, so the two take about as long.
    const QString half = monthsBefore(QDate::fromString(to, QStringLiteral("yyyy-MM-dd")), 6);
    const bool halves = half > yearFrom && half <= to;
    try {
        q.scanAtOnce({{QString::fromUtf8(kTypedTaxersSql),
                       {userCode, types.value(0), types.value(1), types.value(2), types.value(3)}},
                      {QString::fromUtf8(kStatusChangesSql),
                       {userCode, statuses.value(0), statuses.value(1), statuses.value(2), statuses.value(3),
                        statuses.value(4), statuses.value(5), yearFrom, to}}},
                     [&](int part, const Dataset::ScanRow& r) {
                         // A text named twice in the settings fills both its rows.
                         if (part == 0) {
                             if (const int t = keyOf(r.text(1), typeBytes); t >= 0)
                                 codes.add(r.text(0), t);
                             return;
                         }
                         const int s = keyOf(r.text(0), statusBytes);
                         if (s < 0)
                             return;
                         ++counts[1][s];
                         if (r.text(1) >= QByteArrayView(monthFirst))
                             ++counts[0][s];
                     });
        QList<std::pair<QString, QVariantList>> payments;
        if (halves)
            payments = {{QString::fromUtf8(kPeriodPaymentsBeforeSql), {yearFrom, half}},
                        {QString::fromUtf8(kPeriodPaymentsSql), {half, to}}};
        else
            payments = {{QString::fromUtf8(kPeriodPaymentsSql), {yearFrom, to}}};
        q.scanAtOnce(payments, [&](int part, const Dataset::ScanRow& r) {
            if (r.isNull(2) || r.isNull(0))
                return;
            const int t = codes.find(r.text(0));
            if (t < 0)
                return;
            const double tax = r.number(2);
            sums[part][1][t].add(tax);
            if (r.text(1) >= QByteArrayView(monthFirst))
                sums[part][0][t].add(tax);
        });
    } catch (const DbError& e) {
        logFailedStatement(QStringLiteral("frmMain.actStasticsExecute.getTax"), q, e);
        failure = e.message();
        return false;
    }
    const QList<int> sameStatus = firstOfSame(statuses), sameType = firstOfSame(types);
    for (int c = 0; c < 2; ++c) {
        cells[c].clear();
        qint64 households = 0;
        for (int s = 0; s < 6; ++s) {
            const qint64 n = counts[c][sameStatus[s]];
            cells[c] << QString::number(n);
            if (s < 3)
                households += n;
        }
        cells[c] << QString::number(households);
        QStringList tax;
        for (int t = 0; t < 4; ++t) {
            ExactSum sum = sums[0][c][sameType[t]];
            sum.add(sums[1][c][sameType[t]]);
            QString cell;
            if (!sumCell(sum.isEmpty() ? QVariant() : QVariant(sum.value()), cell, failure))
                return false;
            tax << cell;
        }
        cells[c] << tax << addNumberTexts(tax);
    }
    return true;
}

// Where the rows come over whole (a server), the sheet's fourteen statements
// go out together: one wait for the server instead of fourteen.  The cells
// as computeStatistics gives them; none when a statement failed (logged) or
// a sum is no figure, with the reason in failure.
QStringList cellsAtOnce(Dataset& q, const QString& userCode, const QStringList& types, const QStringList& statuses,
                        const QString from[2], const QString& to, QString& failure)
{
    std::vector<std::unique_ptr<Dataset>> owned;
    QList<Dataset*> sets;
    auto add = [&](const char* sql, const QVariantList& values) {
        owned.push_back(std::make_unique<Dataset>());
        owned.back()->setEngine(q.engine());
        owned.back()->setSql(QString::fromUtf8(sql));
        owned.back()->setParams(values);
        sets << owned.back().get();
    };
    QVariantList typed{userCode};
    for (const QString& type : types)
        typed << type;
    add(kTypeTaxesByDateSql, typed + QVariantList{from[0], to});
    add(kTypeTaxesByTaxerSql, typed + QVariantList{from[1], to});
    for (int c = 0; c < 2; ++c)
        for (const QString& status : statuses)
            add(kStatusCountSql, {userCode, status, from[c], to});
    int failedAt = 0;
    try {
        Dataset::openTogether(sets, &failedAt);
    } catch (const DbError& e) {
        logFailedStatement(failedAt < 2 ? QStringLiteral("frmMain.actStasticsExecute.getTax")
                                        : QStringLiteral("frmMain.actStasticsExecute.getIntValue"),
                           *sets.value(failedAt, sets.front()), e);
        failure = e.message();
        return {};
    }
    QStringList cells[2];
    for (int c = 0; c < 2; ++c) {
        QStringList tax;
        if (!typeCells(*sets[c], types, tax, failure))
            return {};
        qint64 households = 0;
        for (int r = 0; r < statuses.size(); ++r) {
            const Dataset& n = *sets[2 + c * int(statuses.size()) + r];
            const QString v = n.isEmpty() || n.fieldCount() == 0 ? QString() : sqlvalue::text(n.value(0));
            cells[c] << (v.isEmpty() ? QStringLiteral("0") : v);
            if (r < 3)
                households += cells[c].last().toLongLong();
        }
        cells[c] << QString::number(households) << tax << addNumberTexts(tax);
    }
    return cells[0] + cells[1];
}

} // namespace

QString monthsBefore(const QDate& today, int months)
{
    // QDate::addMonths keeps the day and clamps it to the target month's end.
    return today.addMonths(-months).toString(QStringLiteral("yyyy-MM-dd"));
}

QString generalNumber(double value)
{
    QString s = QString::number(value, 'g', 15);
    return s == QStringLiteral("-0") ? QStringLiteral("0") : s;
}

QStringList computeStatistics(const QString& userCode, const QString& iniFile, const QDate& today, Dataset* query,
                              QString* failure)
{
    Dataset own;
    Dataset& q = query ? *query : own;
    const QString t = today.toString(QStringLiteral("yyyy-MM-dd"));
    const QString monthFrom = monthsBefore(today, 1);
    const QString yearFrom = monthsBefore(today, 12);
    QStringList types;
    for (const char* key : kTypeKeys)
        types << readIniValue(iniFile, kSection, QString::fromUtf8(key));
    QString why;
    // The first failure ends the sheet: a figure that was not read is never
    // shown as 0, and a locked database is not waited for once per cell.
    auto failed = [&] {
        if (failure)
            *failure = why;
        return QStringList();
    };
    QStringList statuses;
    for (const char* key : kStatusKeys)
        statuses << readIniValue(iniFile, kSection, QString::fromUtf8(key));
    QStringList cells[2];
    if (q.scanStreams()) {
        if (!scanSheet(q, userCode, statuses, types, monthFrom, yearFrom, t, cells, why))
            return failed();
        return cells[0] + cells[1];
    }
    const QString from[2] = {monthFrom, yearFrom};
    const QStringList all = cellsAtOnce(q, userCode, types, statuses, from, t, why);
    return all.isEmpty() ? failed() : all;
}

report::Report layoutStatistics(const QStringList& cells, const QDate& today)
{
    report::Report rep;
    rep.title = QStringLiteral("个体户跟踪管理统计表");
    rep.pageSize = QPageSize::Letter;
    rep.orientation = QPageLayout::Portrait;
    rep.outlineAndSearch = true;
    rep.outline.append({rep.title, 0, 0});
    report::Page page;
    auto& b = page.boxes;
    b.append(report::label(65.1, 8.7, rep.title, kSong, 16, true));
    b.append(report::label(130.2, 29.4,
                           QStringLiteral("统计日期：") + today.toString(QStringLiteral("yyyy年MM月dd日")),
                           kSong, 11, false));

    constexpr double left = 26.2, sectionRight = 38.6, itemRight = 85.2, monthRight = 131.8, right = 178.6;
    constexpr double top = 36.0, headerBottom = 44.5, bottom = 149.2, pen = 0.75;
    const double rowH = (bottom - headerBottom) / 12;
    const double h12b = report::lineHeightMm(kSong, 12, true);

    // Frame, header rule, column rules.
    b.append(report::line(left, top, right, top, pen));
    b.append(report::line(left, bottom, right, bottom, pen));
    b.append(report::line(left, top, left, bottom, pen));
    b.append(report::line(right, top, right, bottom, pen));
    b.append(report::line(left, headerBottom, right, headerBottom, pen));
    for (double x : {sectionRight, itemRight, monthRight})
        b.append(report::line(x, top, x, bottom, pen));
    for (int r = 1; r < 12; ++r) {
        const double y = headerBottom + r * rowH;
        // The section column is whole within a section; row 7 ends the first.
        b.append(report::line(r == 7 ? left : sectionRight, y, right, y, pen));
    }
    const double headerTextTop = top + (headerBottom - top - h12b) / 2;
    b.append(report::text(QRectF(sectionRight, headerTextTop, itemRight - sectionRight, h12b),
                          QStringLiteral("项目"), kSong, 12, true, Qt::AlignHCenter | Qt::AlignTop));
    b.append(report::text(QRectF(itemRight, headerTextTop, monthRight - itemRight, h12b),
                          QStringLiteral("本月发生数"), kSong, 12, true, Qt::AlignHCenter | Qt::AlignTop));
    b.append(report::text(QRectF(monthRight, headerTextTop, right - monthRight, h12b),
                          QStringLiteral("年度累积数"), kSong, 12, true, Qt::AlignHCenter | Qt::AlignTop));

    // The section captions, one character per line, centred beside their rows.
    auto stack = [&](const QString& chars, double from, double to) {
        const double pitch = 6.0;
        double y = (from + to) / 2 - pitch * chars.size() / 2 + (pitch - h12b) / 2;
        for (QChar c : chars) {
            b.append(report::text(QRectF(left, y, sectionRight - left, h12b), QString(c), kSong, 12, true,
                                  Qt::AlignHCenter | Qt::AlignTop));
            y += pitch;
        }
    };
    stack(QStringLiteral("户数统计"), headerBottom, headerBottom + 7 * rowH);
    stack(QStringLiteral("税款统计"), headerBottom + 7 * rowH, bottom);

    static const char* const captions[12] = {
        "正常户数（1）",        "未申报户数（2）",  "非正常户数（3）",     "失踪户数（4）",
        "停业户数（5）",        "注销户数（6）",    "合计户数（7）=1+2+3", "注册纯地税户税款总额",
        "临时纯地税户税款总额", "注册共管税款总额", "临时共管税款总额",    "合计"};
    for (int r = 0; r < 12; ++r) {
        const double y = headerBottom + r * rowH;
        b.append(report::cellText(QRectF(sectionRight + 1.0, y, itemRight - sectionRight - 2.0, rowH),
                                  QString::fromUtf8(captions[r]), kSong, 12, false));
        b.append(report::cellText(QRectF(itemRight + 1.0, y, monthRight - itemRight - 2.0, rowH), cells.value(r),
                                  kSong, 12, false, Qt::AlignHCenter));
        b.append(report::cellText(QRectF(monthRight + 1.0, y, right - monthRight - 2.0, rowH),
                                  cells.value(12 + r), kSong, 12, false, Qt::AlignHCenter));
    }
    // The same rows for a spreadsheet: households as numbers, taxes as money.
    rep.table.headings = {QStringLiteral("类别"), QStringLiteral("项目"), QStringLiteral("本月发生数"),
                          QStringLiteral("年度累积数")};
    rep.table.widthsMm = {sectionRight - left, itemRight - sectionRight, monthRight - itemRight, right - monthRight};
    for (int r = 0; r < 12; ++r) {
        rep.table.rows.append({r < 7 ? QStringLiteral("户数统计") : QStringLiteral("税款统计"),
                               QString::fromUtf8(captions[r]), cells.value(r), cells.value(12 + r)});
        const auto k = r < 7 ? report::Table::Kind::Number : report::Table::Kind::Money;
        rep.table.kinds.append({report::Table::Kind::Text, report::Table::Kind::Text, k, k});
    }
    b.append(report::label(47.1, 180.7, QStringLiteral("制表人：（签名）"), kSong, 12, false));
    b.append(report::label(119.1, 180.7, QStringLiteral("审核人：（签名）   "), kSong, 12, false));
    rep.pages.append(std::move(page));
    return rep;
}

} // namespace reports

void printStatistics(QWidget* parent)
{
    const QDate today = QDate::currentDate();
    const QString user = UserInfo.UserCode;
    const QString ini = IniFileName;
    QStringList cells;
    QString failure;
    // A large installation reads a million payments: off the window's
    // thread where the engine allows, behind the busy dialog when slow.
    readBusy(parent, QStringLiteral("正在统计……"),
             [&](Dataset& q) { cells = reports::computeStatistics(user, ini, today, &q, &failure); });
    // A sheet that could not be read is never shown: its figures would be
    // taken for real ones and signed.
    if (cells.isEmpty())
        throw DbError(readFailedText(QStringLiteral("统计表的数据"), failure));
    reports::showPreview(reports::layoutStatistics(cells, today), parent);
}
