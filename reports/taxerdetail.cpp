/*
 * Gathers one taxpayer's record and its three histories, then turns them into a printable report.
 * loadTaxerDetail fills a TaxerDetail with eleven header texts, in the order addHeader reads them
 * back pair by pair. It also fills the business periods, audits and payments, each held to the
 * newest twenty plus ties. layoutTaxerDetail puts the header on every page and stacks the three
 * sections below it, breaking pages as needed, and builds a flat spreadsheet table of the same
 * rows. printTaxerDetail runs load and then layout for the current row of a taxpayer dataset and
 * opens the preview.
 */
#include "reports/taxerdetail.h"

#include "data/common.h"
#include "data/dataset.h"
#include "app/globals.h"
#include "data/sqlvalue.h"
#include "reports/preview.h"
#include "reports/reports.h"

namespace reports {

namespace {

const QString kContext = QStringLiteral("frmMain.actPrintDetailExecute");
const QString kSong = QStringLiteral("宋体");

// "top 20" as the sheet means it: the 20 newest rows and every further row
// dated the same as the 20th.  A row without a date ranks with the empty
// date, below every real one.
QString topTwentySql(const QString& columns, const QString& table, const QString& dateColumn,
                     const QString& key)
{
    // ?1 appears twice, so the one bound code serves both the outer filter and the subquery. The
    // subquery takes the 20th newest date. With fewer than 20 rows it yields nothing, the outer
    // COALESCE turns that into '', and every row passes because any text is >= ''. With 25 rows
    // whose 20th and 21st share a date, 21 rows come back. The key column fixes the order among
    // equal dates.
    return QStringLiteral("SELECT %1 FROM %2 WHERE tCode=?1 AND COALESCE(%3,'') >= "
                          "COALESCE((SELECT COALESCE(%3,'') FROM %2 WHERE tCode=?1 ORDER BY 1 DESC LIMIT 1 "
                          "OFFSET 19),'') "
                          "ORDER BY %3 DESC, %4")
        .arg(columns, table, dateColumn, key);
}

// Appends each record of sql, bound to tCode, as one text per column. Returns false, with rows
// untouched, when the statement fails.
bool readRows(const QString& sql, const QString& tCode, QList<QStringList>& rows)
{
    Dataset q;
    if (!runSql(kContext, q, sql, true, {tCode}))
        return false;
    for (int r = 0; r < q.recordCount(); ++r) {
        QStringList row;
        for (int c = 0; c < q.fieldCount(); ++c)
            row.append(sqlvalue::text(q.valueAt(r, c)));
        rows.append(row);
    }
    return true;
}

struct SectionColumn {
    QString heading;
    double left, right; // right < 0: as wide as the text
    bool alignRight;
};

struct Section {
    QString caption;
    QList<SectionColumn> columns;
    double headingPt;
    QColor ruleColor;
    double titleHeight;
    double rowHeight;
};

// Millimetres: the body starts below the header on every page, the footer's band is kept free at
// the bottom, and each section is followed by the gap.
constexpr double kHeaderHeight = 61.6;
constexpr double kFooterHeight = 13.2;
constexpr double kSectionGap = 13.2;

// d.fields must hold the values in the order the labels are visited, left then right, eleven in
// all, because f only moves forward. An empty value draws nothing beside its label.
void addHeader(report::Page& page, const TaxerDetail& d, double width)
{
    page.boxes.append(report::text(QRectF(0, 3.4, width, report::lineHeightMm(kSong, 16, true)),
                                   QStringLiteral("税户详细信息"), kSong, 16, true,
                                   Qt::AlignHCenter | Qt::AlignTop));
    struct Pair {
        double y;
        const char* left;
        const char* right; // nullptr: no right pair
    };
    static const Pair pairs[] = {{24.6, "税户代码", "注册名称"}, {30.4, "所属行业", "联系人"},
                                 {36.2, "税户类型", "联系电话"}, {42.1, "纳税状态", "开业日期"},
                                 {47.9, "注册日期", "片区名称"}, {54.2, "注册地址", nullptr}};
    int f = 0;
    // A value is as wide as its text, but never past the right-hand label
    // beside it or the page's edge.
    constexpr double kGap = 1.0;
    for (const Pair& p : pairs) {
        page.boxes.append(report::label(12.7, p.y, QString::fromUtf8(p.left), kSong, 12, true));
        const QString v1 = d.fields.value(f++);
        if (!v1.isEmpty())
            page.boxes.append(report::fittedLabel(34.7, p.y, (p.right ? 97.0 - kGap : width) - 34.7, v1, kSong,
                                                  12, false));
        if (!p.right)
            continue;
        page.boxes.append(report::label(97.0, p.y, QString::fromUtf8(p.right), kSong, 12, true));
        const QString v2 = d.fields.value(f++);
        if (!v2.isEmpty())
            page.boxes.append(report::fittedLabel(119.1, p.y, width - 119.1, v2, kSong, 12, false));
    }
}

} // namespace

bool loadTaxerDetail(const QString& tCode, TaxerDetail& d)
{
    // Reset first, so a reused TaxerDetail keeps no earlier fields or rows, and found stays false
    // unless a row is read.
    d = TaxerDetail{};
    Dataset qryPrintTaxer;
    // False only when this read fails. No row is not a failure: the function returns true with
    // found still false.
    if (!runSql(kContext, qryPrintTaxer, QStringLiteral("SELECT * FROM taxer WHERE tCode=?"), true, {tCode}))
        return false;
    if (qryPrintTaxer.isEmpty())
        return true;
    d.found = true;
    for (const char* name : {"tCode", "tName", "tTrade", "tContacter", "taxType", "tContactTel", "taxStatus",
                             "tOpenDate", "tRegistDate", "aName", "tRegistAddress"}) {
        // The area name is not a taxer column. It comes from the area table by the row's aCode and
        // the current user's code, and stays empty when that read fails or matches nothing.
        if (qstrcmp(name, "aName") == 0) {
            Dataset area;
            const bool ok =
                runSql(kContext, area, QStringLiteral("SELECT aName FROM area WHERE aCode=? AND mCode=?"),
                       true, {qryPrintTaxer.value(QStringLiteral("aCode")), UserInfo.UserCode});
            d.fields.append(ok && !area.isEmpty() ? sqlvalue::text(area.value(0)) : QString());
        } else {
            d.fields.append(qryPrintTaxer.asString(QLatin1String(name)));
        }
    }
    // The sections follow the code of the row found, as stored.
    const QString code = qryPrintTaxer.asString(QStringLiteral("tCode"));
    // Each history is read on its own, and a failed read leaves its list empty while the load
    // still returns true.
    readRows(topTwentySql(QStringLiteral("tStartDate, tEndDate, tRemark"), QStringLiteral("yingye"),
                          QStringLiteral("tStartDate"), QStringLiteral("tid")),
             code, d.periods);
    readRows(topTwentySql(QStringLiteral("aStartDate, aEndDate, aCount, aRatio, aTax"),
                          QStringLiteral("audit"), QStringLiteral("aStartDate"), QStringLiteral("aID")),
             code, d.audits);
    readRows(topTwentySql(QStringLiteral("tDate, tTax"), QStringLiteral("tax"), QStringLiteral("tDate"),
                          QStringLiteral("tid")),
             code, d.payments);
    return true;
}

report::Report layoutTaxerDetail(const TaxerDetail& d)
{
    report::Report rep;
    rep.title = QStringLiteral("税户详细信息");
    rep.pageSize = QPageSize::Letter;
    rep.orientation = QPageLayout::Portrait;
    rep.outlineAndSearch = true;
    // A code with no taxpayer row gives a report of one empty page.
    if (!d.found) {
        rep.pages.append(report::Page{});
        return rep;
    }
    const QSizeF area = rep.printableMm();
    // Rows may run down to here; the footer's band lies below it.
    const double bodyBottom = area.height() - kFooterHeight;

    // Per section: caption, columns with their left and right edges in mm, heading point size,
    // rule colour, title block height and row height. The column order matches the order of the
    // texts in each stored row.
    const QList<Section> sections = {
        {QStringLiteral("营业记录"),
         {{QStringLiteral("开业时间"), 34.4, 59.9, false},
          {QStringLiteral("停业时间"), 60.9, 84.7, false},
          {QStringLiteral("备注"), 85.7, -1, false}},
         11,
         QColor(Qt::blue),
         20.1,
         4.0},
        {QStringLiteral("核定记录"),
         {{QStringLiteral("起始日期"), 34.7, 54.0, false},
          {QStringLiteral("截止日期"), 54.5, 74.0, false},
          {QStringLiteral("核定额"), 74.5, 89.6, true},
          {QStringLiteral("税率"), 91.0, 105.3, true},
          {QStringLiteral("税额"), 106.5, 121.4, true}},
         12,
         QColor(Qt::cyan),
         13.2,
         4.2},
        {QStringLiteral("纳税记录"),
         {{QStringLiteral("纳税日期"), 36.0, 56.0, false}, {QStringLiteral("税额"), 56.6, 76.2, true}},
         12,
         QColor(Qt::cyan),
         14.8,
         4.0},
    };
    // Indexed alongside sections: sections[s] lays out data[s].
    const QList<QList<QStringList>> data = {d.periods, d.audits, d.payments};

    // The first outline entry points at the top of page 0; each section adds its own entry after
    // it.
    rep.outline.append({rep.title, 0, 0});
    report::Page page;
    addHeader(page, d, area.width());
    double y = kHeaderHeight;
    // Closes the current page and opens a new one under a fresh header.
    auto breakPage = [&] {
        rep.pages.append(std::move(page));
        page = report::Page{};
        addHeader(page, d, area.width());
        y = kHeaderHeight;
    };
    // The caption on its rounded block, the headings and the rule under them.
    auto titleBlock = [&](const Section& sec) {
        // A 3-point rule in mm, about 1.06. The headings sit 0.6 mm above it, so their bottoms
        // line up just over the rule.
        const double rule = 3.0 * 25.4 / 72.0;
        const QRectF capsule(8.6, y + 1.0, 23.5, 7.4);
        page.boxes.append(report::roundRect(capsule, QColor(Qt::cyan)));
        page.boxes.append(report::text(capsule, sec.caption, kSong, 12, true, Qt::AlignCenter));
        const double headingHeight = report::lineHeightMm(kSong, sec.headingPt, true);
        const double headingTop = y + sec.titleHeight - rule - 0.6 - headingHeight;
        for (const SectionColumn& c : sec.columns) {
            const double w =
                c.right < 0 ? report::textWidthMm(c.heading, kSong, sec.headingPt, true) : c.right - c.left;
            page.boxes.append(report::text(QRectF(c.left, headingTop, w, headingHeight), c.heading, kSong,
                                           sec.headingPt, true,
                                           (c.alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop));
        }
        // The rule's centre line sits half its thickness plus 0.3 mm above the block's foot, so
        // the stroke ends 0.3 mm inside the block.
        const double ruleY = y + sec.titleHeight - rule / 2 - 0.3;
        page.boxes.append(report::line(0, ruleY, area.width(), ruleY, 3.0, sec.ruleColor));
        y += sec.titleHeight;
    };
    // Text height at 10 points, used to centre the open-ended column's label vertically in its
    // row.
    const double rowText = report::lineHeightMm(kSong, 10, false);
    for (qsizetype s = 0; s < sections.size(); ++s) {
        const Section& sec = sections.at(s);
        const QList<QStringList>& rows = data.at(s);
        // The title block stays with the first row.
        if (y + sec.titleHeight + (rows.isEmpty() ? 0 : sec.rowHeight) > bodyBottom + 1e-6)
            breakPage();
        // The page number is the count of finished pages, which is the index of the page being
        // built.
        rep.outline.append({sec.caption, int(rep.pages.size()), y});
        titleBlock(sec);
        for (const QStringList& row : rows) {
            // A section that runs onto the next page opens it with its caption
            // and headings again, so every page's rows can be read on their own.
            if (y + sec.rowHeight > bodyBottom + 1e-6) {
                breakPage();
                titleBlock(sec);
            }
            for (qsizetype c = 0; c < sec.columns.size(); ++c) {
                const SectionColumn& col = sec.columns.at(c);
                const QString v = row.value(c);
                if (v.isEmpty())
                    continue;
                // Only a column with no right edge, the remark, runs to the page's width. Its
                // fitted label is centred in the row by offset, while other cells are aligned
                // inside their rectangle.
                if (col.right < 0) {
                    page.boxes.append(report::fittedLabel(col.left, y + (sec.rowHeight - rowText) / 2,
                                                          area.width() - col.left, v, kSong, 10, false));
                } else {
                    page.boxes.append(report::cellText(QRectF(col.left, y, col.right - col.left, sec.rowHeight),
                                                       v, kSong, 10, false,
                                                       col.alignRight ? Qt::AlignRight : Qt::AlignLeft));
                }
            }
            y += sec.rowHeight;
        }
        y += kSectionGap;
    }
    rep.pages.append(std::move(page));

    // The sections' rows for a spreadsheet, one row each, beside the
    // taxpayer's code and name: dates and codes as text, amounts as money.
    using K = report::Table::Kind;
    // Nine columns shared by all three kinds of rows, each kind filling only its own: periods the
    // two dates and the remark, audits the dates and three figures, payments the first date and
    // the tax.
    rep.table.headings = {QStringLiteral("税户代码"), QStringLiteral("注册名称"), QStringLiteral("记录"),
                          QStringLiteral("起始日期"), QStringLiteral("截止日期"), QStringLiteral("核定额"),
                          QStringLiteral("税率"),     QStringLiteral("税额"),     QStringLiteral("备注")};
    rep.table.widthsMm = {30, 50, 20, 22, 22, 20, 16, 20, 60};
    // Code and name are the first two of the eleven header fields.
    const QString code = d.fields.value(0), name = d.fields.value(1);
    const QList<K> kinds = {K::Text, K::Text, K::Text, K::Text, K::Text, K::Money, K::Number, K::Money, K::Text};
    for (const QStringList& p : d.periods) {
        rep.table.rows.append({code, name, sections[0].caption, p.value(0), p.value(1), {}, {}, {}, p.value(2)});
        rep.table.kinds.append(kinds);
    }
    for (const QStringList& a : d.audits) {
        rep.table.rows.append(
            {code, name, sections[1].caption, a.value(0), a.value(1), a.value(2), a.value(3), a.value(4), {}});
        rep.table.kinds.append(kinds);
    }
    for (const QStringList& t : d.payments) {
        rep.table.rows.append({code, name, sections[2].caption, t.value(0), {}, {}, {}, t.value(1), {}});
        rep.table.kinds.append(kinds);
    }
    return rep;
}

} // namespace reports

void printTaxerDetail(const Dataset& qryTaxer, QWidget* parent)
{
    // Nothing is shown when the dataset is closed, has no current row, or the row's code is NULL.
    if (!qryTaxer.isActive() || qryTaxer.recNo() < 0)
        return;
    const QVariant code = qryTaxer.value(QStringLiteral("tCode"));
    if (code.isNull())
        return;
    reports::TaxerDetail detail;
    // Only a failed taxpayer read stops here; a code with no row still goes to the preview.
    if (!reports::loadTaxerDetail(sqlvalue::text(code), detail))
        return;
    reports::showPreview(reports::layoutTaxerDetail(detail), parent);
}
