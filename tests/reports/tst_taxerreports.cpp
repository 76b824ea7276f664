// The taxpayer list over the grid's rows and the detail sheet of the current
// taxpayer, with its "top 20" sections.
#include "data/common.h"
#include "data/dataset.h"
#include "app/globals.h"
#include "reports/preview.h"
#include "reports/reports.h"
#include "reports/taxerdetail.h"
#include "reports/taxerlist.h"
#include "tests/reports/reportdb.h"
#include "tests/support/testinstall.h"

#include <QtTest>
#include <memory>

namespace {

// Texts of the boxes whose left edge is at x (to 0.1 mm), page by page.
QStringList textsAt(const report::Report& rep, double x)
{
    // Walks every page's boxes and keeps text boxes only; callers pass a column's left edge plus
    // 0.4 mm, where cell text starts.
    QStringList out;
    for (const report::Page& p : rep.allPages())
        for (const report::Box& b : p.boxes)
            if (b.kind == report::Box::Text && qAbs(b.rect.x() - x) < 0.05)
                out << b.text;
    return out;
}

QStringList column(const QList<QStringList>& rows, int c)
{
    // value(c) yields an empty string for a row with fewer cells, so short rows still add an
    // entry.
    QStringList out;
    for (const QStringList& r : rows)
        out << r.value(c);
    return out;
}

} // namespace

class TestTaxerReports : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;
    // Reports handed to the preview hook, in order, in place of opening a preview window.
    QList<report::Report> m_shown;

private slots:
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        UserInfo.UserCode = QStringLiteral("u1");
        m_install->signIn(UserInfo.UserCode);
        m_shown.clear();
        reports::setPreviewHook([this](const report::Report& r) { m_shown.append(r); });
    }
    void cleanup()
    {
        // The hook is cleared before the install goes so nothing appends through this object
        // afterwards.
        reports::setPreviewHook({});
        m_install.reset();
    }

    void listHoldsTheGridRows_data();
    void listHoldsTheGridRows();
    void listPagesWithHeaderOnEach();
    void emptyListIsOneBlankPage();
    void listCellsKeepTheirValues_data();
    void listCellsKeepTheirValues();

    void sectionsKeepTwentyNewestWithTies_data();
    void sectionsKeepTwentyNewestWithTies();
    void detailActionDoesNothing_data();
    void detailActionDoesNothing();
    void detailOfUnsavedRowIsBlankPage();
    void detailOfCodeWithQuote();
    void detailAreaOfOwnAreasOnly_data();
    void detailAreaOfOwnAreasOnly();
    void failedTaxpayerQueryShowsNoSheet();
    void longSheetBreaksPagesWithHeader();
};

void TestTaxerReports::listHoldsTheGridRows_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("codes");
    // Five u1 taxpayers C01..C05: odd ones are named with 店 and typed 注册纯地税户, even ones with 馆 and
    // 临时共管户, so the LIKE search gives C01, C03, C05 and the filter C02, C04.
    QTest::newRow("search of 3, code order")
        << "SELECT * FROM taxer WHERE mCode=? AND tName LIKE '%店%' ORDER BY tCode" << false << QString()
        << QStringList{"C01", "C03", "C05"};
    QTest::newRow("grid sorted by code descending")
        << "SELECT * FROM taxer WHERE mCode=? ORDER BY tCode" << true << QString()
        << QStringList{"C05", "C04", "C03", "C02", "C01"};
    // Only this row adds a lookup field to the grid, naming area A1 differently from the database.
    QTest::newRow("area from the grid's lookup field")
        << "SELECT * FROM taxer WHERE mCode=? AND tCode='C02'" << false << QString() << QStringList{"C02"};
    QTest::newRow("grid filtered") << "SELECT * FROM taxer WHERE mCode=? ORDER BY tCode" << false
                                   << QStringLiteral("taxType='临时共管户'") << QStringList{"C02", "C04"};
}

void TestTaxerReports::listHoldsTheGridRows()
{
    QFETCH(QString, sql);
    QFETCH(bool, descending);
    QFETCH(QString, filter);
    QFETCH(QStringList, codes);
    // Inserted from C05 down, so rows coming out in code order prove the list follows the grid's
    // order, not insertion order.
    for (int i = 5; i >= 1; --i)
        reportdb::addTaxer({"u1", QStringLiteral("C0%1").arg(i),
                            i % 2 ? QStringLiteral("店%1").arg(i) : QStringLiteral("馆%1").arg(i), "",
                            i % 2 ? "注册纯地税户" : "临时共管户", "", "", "", "", "A1", QVariant(), "", ""});
    // u2's C00 matches the name search but is left out by mCode.
    reportdb::addTaxer({"u2", "C00", "别人的店", "", "", "", "", "", "", "", QVariant(), "", ""});
    reportdb::addArea(QStringLiteral("A1"), QStringLiteral("本人片区"), QStringLiteral("u1"));
    Dataset qryArea; // stands in for the grid's area list
    QVERIFY(runSql(QStringLiteral("test"), qryArea,
                   QStringLiteral("SELECT 'A1' AS aCode, '网格片区' AS aName"), true));
    Dataset qryTaxer;
    // The lookup is added only for rows tagged area, the same test that picks the expected area
    // text below.
    if (QByteArray(QTest::currentDataTag()).startsWith("area"))
        qryTaxer.addLookupField(QStringLiteral("aName"), QStringLiteral("aCode"), &qryArea,
                                QStringLiteral("aCode"), QStringLiteral("aName"), 100);
    QVERIFY(runSql(QStringLiteral("test"), qryTaxer, sql, true, {UserInfo.UserCode}));
    // Sort and filter are applied to the open dataset after the query ran, as a grid does.
    if (descending)
        qryTaxer.setSort({{qryTaxer.fieldIndex(QStringLiteral("tCode")), true}});
    if (!filter.isEmpty())
        setFilter(qryTaxer, filter);

    printTaxerList(qryTaxer, nullptr);
    QCOMPARE(m_shown.size(), 1);
    const report::Report& rep = m_shown.first();
    QCOMPARE(rep.orientation, QPageLayout::Landscape);
    QCOMPARE(rep.pageSize, QPageSize::Letter);
    QVERIFY(!rep.outlineAndSearch);
    // Codes are read at the first column's text start, 9.3 + 0.4 mm; the area column starts at
    // 225.2 mm.
    QCOMPARE(textsAt(rep, 9.3 + 0.4), codes);
    // The area column: the lookup field's text where the grid has one, else
    // the user's area of the row's code.
    const bool lookup = QByteArray(QTest::currentDataTag()).startsWith("area");
    QCOMPARE(textsAt(rep, 225.2 + 0.4), QStringList(codes.size(), lookup ? "网格片区" : "本人片区"));
}

void TestTaxerReports::listPagesWithHeaderOnEach()
{
    QList<reports::TaxerListRow> rows;
    // Codes T000..T059, padded to three digits.
    for (int i = 0; i < 60; ++i)
        rows.append({QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("名称")});
    const report::Report rep = reports::layoutTaxerList(rows, QDate(2004, 3, 5));
    QCOMPARE(rep.pageCount(), 3); // 27 rows of 6.1 mm fit between the 23 mm header and the 13.2 mm footer
    QCOMPARE(textsAt(rep, 9.3 + 0.4).size(), 60);
    // The lowest a box may reach: the printable height less the 13.2 mm footer.
    const double bottomLimit = rep.printableMm().height() - 13.2;
    for (qsizetype n = 0; n < rep.pageCount(); ++n) {
        const report::Page p = rep.page(n);
        QStringList texts;
        double lowest = 0, lastRule = 0;
        for (const report::Box& b : p.boxes) {
            texts << b.text;
            lowest = qMax(lowest, b.rect.bottom());
            // Horizontal rules are zero-height line boxes; the lowest one is the grid's closing
            // rule.
            if (b.kind == report::Box::Line && b.rect.height() == 0)
                lastRule = qMax(lastRule, b.rect.top());
        }
        QVERIFY(texts.contains(QStringLiteral("纳  税  人  列  表")));
        QVERIFY(texts.contains(QStringLiteral("所 属 片 区")));
        QVERIFY(texts.contains(QStringLiteral("2004/3/5")));
        QVERIFY2(lowest <= bottomLimit + 1e-6, qPrintable(QString::number(lowest)));
        // The grid is closed under the page's last row.
        const int rowsOnPage = n < 2 ? 27 : 6;
        // Full pages close at 23 + 27 × 6.1 = 187.7 mm and the third at 23 + 6 × 6.1 = 59.6 mm;
        // comparing tenths avoids float noise.
        QCOMPARE(qRound(lastRule * 10), qRound((23.0 + rowsOnPage * 6.1) * 10));
    }
    // A printed range of pages (here past the last page) holds the same boxes.
    const report::Report part = rep.pageRange(1, 5);
    QCOMPARE(part.pageCount(), 2);
    auto texts = [](const report::Page& p) {
        QStringList out;
        for (const report::Box& b : p.boxes)
            out << b.text + QLatin1Char('@') + QString::number(b.rect.y(), 'f', 1);
        return out;
    };
    for (int n = 0; n < 2; ++n)
        QCOMPARE(texts(part.page(n)), texts(rep.page(n + 1)));
}

void TestTaxerReports::emptyListIsOneBlankPage()
{
    // A dataset never opened and one opened on no rows each give a preview of one page with no
    // boxes.
    Dataset closed;
    printTaxerList(closed, nullptr);
    Dataset empty;
    QVERIFY(runSql(QStringLiteral("test"), empty, QStringLiteral("SELECT * FROM taxer WHERE mCode=?"), true,
                   {"nobody"}));
    printTaxerList(empty, nullptr);
    QCOMPARE(m_shown.size(), 2);
    for (const report::Report& rep : m_shown) {
        QCOMPARE(rep.pages.size(), 1);
        QVERIFY(rep.pages.first().boxes.isEmpty());
    }
}

void TestTaxerReports::listCellsKeepTheirValues_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("whole");
    QTest::newRow("12-digit code") << 0 << "370102000001" << true;
    QTest::newRow("fixed-line number") << 6 << "0531-88888888" << true;
    QTest::newRow("long name") << 1 << "济南市历下区鑫源便利店第二分店" << true;
    QTest::newRow("address past any legible size") << 4 << QString(60, QChar(0x8DEF)) << false;
}

// A value too wide for its column is drawn smaller until it fits; only past
// the legible minimum is it cut, and then it ends in an ellipsis.
void TestTaxerReports::listCellsKeepTheirValues()
{
    QFETCH(int, column);
    QFETCH(QString, value);
    QFETCH(bool, whole);
    // Left edges of the eight columns and the right edge of the last, in mm.
    static const double lefts[] = {9.3, 30.4, 68.5, 94.7, 117.5, 184.9, 203.5, 225.2, 254.3};
    // Eight empty cells with only the tested column set.
    reports::TaxerListRow row(8);
    row[column] = value;
    const report::Report rep = reports::layoutTaxerList({row}, QDate(2004, 3, 5));
    for (const report::Box& b : rep.page(0).boxes) {
        // Skips other columns and the heading band above 23 mm.
        if (b.kind != report::Box::Text || qAbs(b.rect.x() - lefts[column] - 0.4) > 0.05 || b.rect.y() < 23)
            continue;
        // The drawn width must fit the column less 0.4 mm on each side.
        QVERIFY(report::textWidthMm(b.text, b.family, b.pointSize, b.bold) <=
                lefts[column + 1] - lefts[column] - 0.8 + 1e-9);
        QVERIFY(b.pointSize >= report::kMinCellPt);
        // Under 10 points shows each of these values had to be drawn smaller.
        QVERIFY(b.pointSize < 10);
        if (whole) {
            QCOMPARE(b.text, value);
        } else {
            // Only at the minimum size is text cut, keeping a prefix of the value followed by an
            // ellipsis.
            QCOMPARE(b.pointSize, report::kMinCellPt);
            QVERIFY(b.text.endsWith(QChar(0x2026)));
            QVERIFY(value.startsWith(b.text.chopped(1)));
        }
        return;
    }
    QFAIL("value not printed");
}

void TestTaxerReports::sectionsKeepTwentyNewestWithTies_data()
{
    QTest::addColumn<QVariantList>("dates"); // in insertion order
    QTest::addColumn<QStringList>("expected");
    QVariantList dates;
    QStringList newest;
    for (int d = 1; d <= 25; ++d)
        dates << QStringLiteral("2004-01-%1").arg(d, 2, 10, QLatin1Char('0'));
    // The 20 newest of Jan 1..25 are Jan 25 down to Jan 6.
    for (int d = 25; d > 5; --d)
        newest << QStringLiteral("2004-01-%1").arg(d, 2, 10, QLatin1Char('0'));
    QTest::newRow("25 dates give the 20 newest, newest first") << dates << newest;

    QVariantList tied = dates;
    // Two more rows on Jan 6, the 20th date, make 22 rows kept, not 20.
    tied << "2004-01-06"
         << "2004-01-06";
    QStringList withTies = newest;
    withTies << "2004-01-06"
             << "2004-01-06";
    QTest::newRow("rows tied with the 20th date come along") << tied << withTies;

    QTest::newRow("fewer than 20") << QVariantList{"2003-05-01", "2004-01-01", "2003-12-31"}
                                   << QStringList{"2004-01-01", "2003-12-31", "2003-05-01"};

    QVariantList undated = dates;
    // A NULL and an empty date both rank below every date, so they drop out while 20 dated rows
    // exist.
    undated << QVariant() << QString();
    QTest::newRow("undated rows rank below every date") << undated << newest;

    // With fewer than 20 rows the undated one is kept, listed last as empty text.
    QTest::newRow("undated rows fill up to 20")
        << QVariantList{QVariant(), "2004-01-01"} << QStringList{"2004-01-01", ""};
}

void TestTaxerReports::sectionsKeepTwentyNewestWithTies()
{
    QFETCH(QVariantList, dates);
    QFETCH(QStringList, expected);
    reportdb::addTaxer({"u1", "T1", "", "", "", "", "", "", "", "", QVariant(), "", ""});
    reportdb::addTaxer({"u1", "T2", "", "", "", "", "", "", "", "", QVariant(), "", ""});
    // Each date goes into all three sections for T1; T2's 2009 rows are newer than any, so their
    // absence proves each section takes T1's rows only.
    for (const QVariant& d : dates) {
        reportdb::addPayment(QStringLiteral("T1"), d, 1);
        reportdb::addPeriod(QStringLiteral("T1"), d, QVariant(), QString());
        reportdb::addAudit(QStringLiteral("T1"), d, QString(), 100, 5, 5);
        // another taxpayer's rows
        reportdb::addPayment(QStringLiteral("T2"), QStringLiteral("2009-01-01"), 1);
        reportdb::addAudit(QStringLiteral("T2"), QStringLiteral("2009-01-01"), QString(), 100, 5, 5);
    }
    reports::TaxerDetail d;
    QVERIFY(reports::loadTaxerDetail(QStringLiteral("t1"), d)); // codes ignore letter case
    QVERIFY(d.found);
    QCOMPARE(column(d.payments, 0), expected);
    QCOMPARE(column(d.periods, 0), expected);
    QCOMPARE(column(d.audits, 0), expected);
}

void TestTaxerReports::detailActionDoesNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("dataset not open") << 0;
    QTest::newRow("empty grid") << 1;
    QTest::newRow("new row without a code") << 2;
}

void TestTaxerReports::detailActionDoesNothing()
{
    QFETCH(int, kind);
    Dataset qryTaxer;
    // Kind 0 leaves the dataset unopened, 1 opens it on u1's taxpayers of which there are none,
    // and 2 adds a new row with no code.
    if (kind > 0) {
        qryTaxer.setUpdateTable(QStringLiteral("taxer"));
        QVERIFY(runSql(QStringLiteral("test"), qryTaxer, QStringLiteral("SELECT * FROM taxer WHERE mCode=?"),
                       true, {UserInfo.UserCode}));
    }
    if (kind == 2)
        qryTaxer.append();
    printTaxerDetail(qryTaxer, nullptr);
    // None of the three cases shows a preview or logs an error.
    QVERIFY(m_shown.isEmpty());
    QCOMPARE(m_install->errorLog(), QString());
}

void TestTaxerReports::detailOfUnsavedRowIsBlankPage()
{
    Dataset qryTaxer;
    qryTaxer.setUpdateTable(QStringLiteral("taxer"));
    QVERIFY(runSql(QStringLiteral("test"), qryTaxer, QStringLiteral("SELECT * FROM taxer WHERE mCode=?"),
                   true, {UserInfo.UserCode}));
    // The appended row with code NEW1 is never saved, so no taxpayer is found and the sheet is one
    // page without boxes.
    qryTaxer.append();
    qryTaxer.setValue(QStringLiteral("tCode"), QStringLiteral("NEW1"));
    printTaxerDetail(qryTaxer, nullptr);
    QCOMPARE(m_shown.size(), 1);
    QCOMPARE(m_shown.first().pages.size(), 1);
    QVERIFY(m_shown.first().pages.first().boxes.isEmpty());
}

void TestTaxerReports::detailOfCodeWithQuote()
{
    // Quotes in the area code, area name, taxpayer code and name must all pass through the detail
    // queries.
    reportdb::addArea(QStringLiteral("A'1"), QStringLiteral("河'东"), QStringLiteral("u1"));
    reportdb::addTaxer({"u1", "O'K", "奥'凯", "", "", "", "", "", "", "A'1", QVariant(), "", ""});
    reportdb::addPayment(QStringLiteral("O'K"), QStringLiteral("2004-01-01"), 12.5);
    Dataset qryTaxer;
    QVERIFY(runSql(QStringLiteral("test"), qryTaxer, QStringLiteral("SELECT * FROM taxer"), true));
    printTaxerDetail(qryTaxer, nullptr);
    QCOMPARE(m_shown.size(), 1);
    const report::Report& rep = m_shown.first();
    QCOMPARE(rep.orientation, QPageLayout::Portrait);
    QVERIFY(rep.outlineAndSearch);
    // At 34.7 mm the first text is the code; the area name stands at 119.1 mm and the payment
    // amount column at 56.6 mm.
    QCOMPARE(textsAt(rep, 34.7).mid(0, 1), QStringList{"O'K"});
    QVERIFY(textsAt(rep, 119.1).contains(QStringLiteral("河'东")));
    QCOMPARE(textsAt(rep, 56.6), (QStringList{"税额", "12.5"}));
    QCOMPARE(m_install->errorLog(), QString());
}

void TestTaxerReports::detailAreaOfOwnAreasOnly_data()
{
    QTest::addColumn<QString>("aCode");
    QTest::addColumn<QString>("aName"); // printed as 片区名称
    QTest::newRow("own area") << "A1" << "本人片区";
    QTest::newRow("another user's area") << "B1" << "";
    QTest::newRow("no area") << "" << "";
}

void TestTaxerReports::detailAreaOfOwnAreasOnly()
{
    QFETCH(QString, aCode);
    QFETCH(QString, aName);
    // A1 belongs to u1 and B1 to u2; only an area of the signed-in user gives a name, so B1 and no
    // area both print the label alone.
    reportdb::addArea(QStringLiteral("A1"), QStringLiteral("本人片区"), QStringLiteral("u1"));
    reportdb::addArea(QStringLiteral("B1"), QStringLiteral("别人片区"), QStringLiteral("u2"));
    reportdb::addTaxer({"u1", "T1", "名称", "", "", "", "", "", "", aCode, QVariant(), "", ""});
    Dataset qryTaxer;
    QVERIFY(runSql(QStringLiteral("test"), qryTaxer, QStringLiteral("SELECT * FROM taxer"), true));
    printTaxerDetail(qryTaxer, nullptr);
    QCOMPARE(m_shown.size(), 1);
    QStringList texts;
    for (const report::Page& p : m_shown.first().pages)
        for (const report::Box& b : p.boxes)
            texts << b.text;
    QVERIFY(texts.contains(QStringLiteral("片区名称")));
    QCOMPARE(texts.contains(QStringLiteral("本人片区")), !aName.isEmpty());
    QVERIFY(!texts.contains(QStringLiteral("别人片区")));
}

void TestTaxerReports::failedTaxpayerQueryShowsNoSheet()
{
    reportdb::addTaxer({"u1", "T1", "", "", "", "", "", "", "", "", QVariant(), "", ""});
    Dataset qryTaxer;
    QVERIFY(runSql(QStringLiteral("test"), qryTaxer, QStringLiteral("SELECT * FROM taxer"), true));
    // The table is renamed after the grid opened, so the detail's own taxpayer query fails.
    QVERIFY(fillExec(QStringLiteral("test"), QStringLiteral("ALTER TABLE taxer RENAME TO taxer_gone")));
    printTaxerDetail(qryTaxer, nullptr);
    QVERIFY(m_shown.isEmpty());
    // The failure is logged first, under the detail print action's name.
    QVERIFY(m_install->errorLog().startsWith(QStringLiteral("frmMain.actPrintDetailExecute")));
}

void TestTaxerReports::longSheetBreaksPagesWithHeader()
{
    reportdb::addTaxer({"u1", "T1", "名称", "", "", "", "", "", "", "", QVariant(), "", ""});
    // 22 rows per section, more than the 20 kept, so the sheet spans pages.
    for (int d = 1; d <= 22; ++d) {
        const QString date = QStringLiteral("2004-01-%1").arg(d, 2, 10, QLatin1Char('0'));
        reportdb::addPeriod(QStringLiteral("T1"), date, date, QStringLiteral("备注%1").arg(d));
        reportdb::addAudit(QStringLiteral("T1"), date, date, 100, 0.05, 5);
        reportdb::addPayment(QStringLiteral("T1"), date, d);
    }
    reports::TaxerDetail d;
    QVERIFY(reports::loadTaxerDetail(QStringLiteral("T1"), d));
    const report::Report rep = reports::layoutTaxerDetail(d);
    QVERIFY(rep.pages.size() >= 2);
    const double bottomLimit = rep.printableMm().height() - 13.2;
    for (const report::Page& p : rep.pages) {
        QStringList texts;
        for (const report::Box& b : p.boxes) {
            texts << b.text;
            // No box may enter the 13.2 mm footer band.
            QVERIFY(b.rect.bottom() <= bottomLimit + 1e-6);
        }
        QVERIFY(texts.contains(QStringLiteral("税户详细信息")));
        QVERIFY(texts.contains(QStringLiteral("名称")));
    }
    // Every section is in the outline, at the page it starts on.
    QStringList outline;
    // Each outline entry must point at a page that has a box with its title.
    for (const report::OutlineEntry& e : rep.outline) {
        outline << e.title;
        bool onPage = false;
        for (const report::Box& b : rep.pages.at(e.page).boxes)
            onPage = onPage || b.text == e.title;
        QVERIFY2(onPage, qPrintable(e.title));
    }
    QCOMPARE(outline, (QStringList{"税户详细信息", "营业记录", "核定记录", "纳税记录"}));
    QCOMPARE(textsAt(rep, 36.0).filter(QStringLiteral("2004-")).size(), 20); // the 20 newest payments
    // A section that runs onto another page opens it with its caption and
    // headings again: rows of a section never stand on a page without them.
    struct Section {
        const char* caption;
        const char* heading;
        double x; // where the heading and the section's dates stand
    };
    for (const Section& s : {Section{"营业记录", "开业时间", 34.4}, Section{"核定记录", "起始日期", 34.7},
                             Section{"纳税记录", "纳税日期", 36.0}}) {
        int pagesWithRows = 0;
        for (const report::Page& p : rep.pages) {
            // A one-page report lets textsAt look at this page alone.
            report::Report one;
            one.pages = {p};
            const QStringList at = textsAt(one, s.x);
            // Pages without dated rows of this section need no caption or headings.
            if (at.filter(QStringLiteral("2004-")).isEmpty())
                continue;
            ++pagesWithRows;
            QVERIFY2(at.contains(QString::fromUtf8(s.heading)), s.heading);
            bool caption = false;
            for (const report::Box& b : p.boxes)
                caption = caption || b.text == QString::fromUtf8(s.caption);
            QVERIFY2(caption, s.caption);
        }
        QVERIFY(pagesWithRows >= 1);
    }
}

QTEST_MAIN(TestTaxerReports)
#include "tst_taxerreports.moc"
