/*
 * Builds the printable taxpayer list from the rows of a taxpayer dataset. taxerListRows copies
 * each record's eight columns as texts, in the order columns() gives. When the dataset has no
 * aName column, it takes area names from the user's area table instead. layoutTaxerList keeps
 * those texts as a spreadsheet table and splits them into fixed-height pages, which layoutPage
 * draws only when one is asked for. printTaxerList chains the two with today's date and opens the
 * preview.
 */
#include "reports/taxerlist.h"

#include "data/common.h"
#include "data/dataset.h"
#include "app/globals.h"
#include "data/sqlvalue.h"
#include "reports/preview.h"
#include "reports/reports.h"

#include <QHash>
#include <QLocale>

namespace reports {

namespace {

const QString kSong = QStringLiteral("宋体");

// A list column: the dataset field read into it, its heading, its edges in mm and the alignment of
// its cells.
struct Column {
    const char* field;
    QString heading;
    double left, right;
    Qt::Alignment align;
};

const QList<Column>& columns()
{
    // Positions here are the positions in every TaxerListRow. keep() relies on trade, type and
    // area being at 2, 3 and 7, and taxerListRows relies on the area being last. Each right edge
    // is the next column's left, so one vertical rule per column closes the grid.
    static const QList<Column> cols = {
        {"tCode", QStringLiteral("税户代码"), 9.3, 30.4, Qt::AlignLeft},
        {"tName", QStringLiteral("注册名称"), 30.4, 68.5, Qt::AlignLeft},
        {"tTrade", QStringLiteral("行  业"), 68.5, 94.7, Qt::AlignLeft},
        {"taxType", QStringLiteral("税户类型"), 94.7, 117.5, Qt::AlignHCenter},
        {"tRegistAddress", QStringLiteral("注  册  地  址"), 117.5, 184.9, Qt::AlignLeft},
        {"tContacter", QStringLiteral("联系人"), 184.9, 203.5, Qt::AlignLeft},
        {"tContactTel", QStringLiteral("联系电话"), 203.5, 225.2, Qt::AlignLeft},
        {"aName", QStringLiteral("所 属 片 区"), 225.2, 254.3, Qt::AlignLeft},
    };
    return cols;
}

// Millimetres: the heading band runs from kHeadingTop to kHeaderHeight, and rows start at
// kHeaderHeight, 6.1 apart.
constexpr double kHeaderHeight = 23.0;
constexpr double kHeadingTop = 16.7;
constexpr double kFooterHeight = 13.2;
constexpr double kRowHeight = 6.1;
constexpr double kRulePt = 0.75;
constexpr double kPad = 0.4; // text inside a ruled cell

// The user's area names by code; codes compare ignoring letter case.
QHash<QString, QString> userAreaNames()
{
    // An empty table, from a failed read or from no areas, leaves every looked-up area name empty.
    QHash<QString, QString> names;
    Dataset q;
    if (!runSql(QStringLiteral("frmMain.actPrintTaxerExecute"), q,
                QStringLiteral("SELECT aCode, aName FROM area WHERE mCode=?"), true, {UserInfo.UserCode}))
        return names;
    for (int r = 0; r < q.recordCount(); ++r)
        names.insert(sqlvalue::text(q.valueAt(r, 0)).toLower(), sqlvalue::text(q.valueAt(r, 1)));
    return names;
}

// Lays out count rows starting at first: the title, the print date, the headings centred in their
// band, the grid and the non-empty cells.
report::Page layoutPage(const QList<TaxerListRow>& rows, qsizetype first, qsizetype count, const QString& dateText)
{
    const QList<Column>& cols = columns();
    const double gridLeft = cols.first().left;
    const double gridRight = cols.last().right;
    // Computed once, on the first page laid out, and reused by every later page.
    static const double headingHeight = report::lineHeightMm(kSong, 11, true);
    report::Page page;
    page.boxes.reserve(3 + 2 * cols.size() + count * (cols.size() + 1) + 1);
    page.boxes.append(report::text(QRectF(112.4, 6.3, 158.5 - 112.4, report::lineHeightMm(kSong, 14, true)),
                                   QStringLiteral("纳  税  人  列  表"), kSong, 14, true,
                                   Qt::AlignHCenter | Qt::AlignTop));
    page.boxes.append(report::label(211.4, 10.6, QStringLiteral("打印日期:"), QStringLiteral("Arial"), 10, false));
    page.boxes.append(report::label(230.7, 10.6, dateText, QStringLiteral("Arial"), 10, false));
    for (const Column& c : cols)
        page.boxes.append(report::text(QRectF(c.left, kHeadingTop + (kHeaderHeight - kHeadingTop - headingHeight) / 2,
                                              c.right - c.left, headingHeight),
                                       c.heading, kSong, 11, true, Qt::AlignHCenter | Qt::AlignTop));
    // The closed grid: a rule over the headings and under every row, and
    // one vertical rule per column boundary from the headings down.
    const double bottom = kHeaderHeight + count * kRowHeight;
    // With 10 rows, the vertical rules run from 16.7 down to 23.0 + 10 × 6.1 = 84.0.
    page.boxes.append(report::line(gridLeft, kHeadingTop, gridRight, kHeadingTop, kRulePt));
    page.boxes.append(report::line(gridLeft, kHeaderHeight, gridRight, kHeaderHeight, kRulePt));
    page.boxes.append(report::line(gridLeft, kHeadingTop, gridLeft, bottom, kRulePt));
    for (const Column& c : cols)
        page.boxes.append(report::line(c.right, kHeadingTop, c.right, bottom, kRulePt));
    for (qsizetype i = 0; i < count; ++i) {
        const TaxerListRow& row = rows.at(first + i);
        const double top = kHeaderHeight + i * kRowHeight;
        for (qsizetype c = 0; c < cols.size(); ++c) {
            const QString value = row.value(c);
            if (value.isEmpty())
                continue;
            const Column& col = cols.at(c);
            // Cells are inset by kPad on both sides so text stays off the rules.
            page.boxes.append(report::cellText(QRectF(col.left + kPad, top, col.right - col.left - 2 * kPad, kRowHeight),
                                               value, kSong, 10, false, col.align));
        }
        page.boxes.append(report::line(gridLeft, top + kRowHeight, gridRight, top + kRowHeight, kRulePt));
    }
    return page;
}

} // namespace

QList<TaxerListRow> taxerListRows(const Dataset& qryTaxer)
{
    QList<TaxerListRow> rows;
    // A closed dataset gives no rows.
    if (!qryTaxer.isActive())
        return rows;
    const QList<Column>& cols = columns();
    QList<int> idx;
    for (const Column& c : cols)
        idx.append(qryTaxer.fieldIndex(QLatin1String(c.field)));
    const int aCode = qryTaxer.fieldIndex(QStringLiteral("aCode"));
    QHash<QString, QString> areas;
    // Area names are looked up only when the dataset has no aName of its own, and filled in only
    // where it has aCode.
    if (idx.last() < 0)
        areas = userAreaNames();
    // Trades, taxpayer types and area names repeat from row to row: each row
    // shares the first row's text instead of holding a copy of its own.
    QList<QHash<QString, QString>> shared(cols.size());
    auto keep = [&shared](qsizetype c, const QString& v) {
        if (v.isEmpty() || !(c == 2 || c == 3 || c == 7))
            return v;
        auto it = shared[c].constFind(v);
        return it != shared[c].cend() ? *it : *shared[c].insert(v, v);
    };
    rows.reserve(qryTaxer.recordCount());
    for (int r = 0; r < qryTaxer.recordCount(); ++r) {
        TaxerListRow row;
        row.reserve(cols.size());
        for (qsizetype c = 0; c < cols.size(); ++c)
            row.append(idx.at(c) < 0 ? QString() : keep(c, sqlvalue::text(qryTaxer.valueAt(r, idx.at(c)))));
        if (idx.last() < 0 && aCode >= 0)
            row.last() = areas.value(sqlvalue::text(qryTaxer.valueAt(r, aCode)).toLower());
        rows.append(row);
    }
    return rows;
}

report::Report layoutTaxerList(const QList<TaxerListRow>& rows, const QDate& printDate)
{
    report::Report rep;
    rep.title = QStringLiteral("纳税人列表");
    rep.pageSize = QPageSize::Letter;
    rep.orientation = QPageLayout::Landscape;
    const QList<Column>& cols = columns();
    for (const Column& c : cols) {
        rep.table.headings << c.heading;
        rep.table.widthsMm << c.right - c.left;
    }
    rep.table.rows = rows;
    // Padded only where short, so the list is shared with the caller's rows.
    for (qsizetype r = 0; r < rows.size(); ++r)
        if (rows.at(r).size() < cols.size())
            while (rep.table.rows[r].size() < cols.size())
                rep.table.rows[r] << QString();
    // An empty list still gives one blank page and no lazily drawn pages.
    if (rows.isEmpty()) {
        rep.pages.append(report::Page{});
        return rep;
    }
    const double bodyHeight = rep.printableMm().height() - kHeaderHeight - kFooterHeight;
    // At least one row per page, even if the printable height allows less. If the body were 170
    // mm, 170 / 6.1 ≈ 27.9 gives 27 rows; the 1e-6 keeps an exact fit from rounding down one
    // short.
    const int perPage = qMax(1, int((bodyHeight + 1e-6) / kRowHeight));
    const QString dateText = QLocale().toString(printDate, QLocale::ShortFormat);
    // Each page is laid out when it is drawn: a hundred thousand rows make
    // about a million boxes, far more than the rows' texts they would repeat.
    rep.lazyPageCount = (rows.size() + perPage - 1) / perPage;
    // Captures the padded rows by value, so pages can be laid out after this function returns.
    // With 100 rows at 27 per page, lazyPageCount is 4, and page 3 lays out rows 81 to 99: min(27,
    // 100 − 81) = 19.
    rep.layPage = [rows = rep.table.rows, perPage, dateText](qsizetype n) {
        return layoutPage(rows, n * perPage, qMin<qsizetype>(perPage, rows.size() - n * perPage), dateText);
    };
    return rep;
}

} // namespace reports

void printTaxerList(const Dataset& qryTaxer, QWidget* parent)
{
    // The report keeps the rows' texts and lays out a page only to draw it.
    const report::Report report =
        reports::layoutTaxerList(reports::taxerListRows(qryTaxer), QDate::currentDate());
    reports::showPreview(report, parent);
}
