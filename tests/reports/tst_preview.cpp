// The shared preview: the rendered report as real text, saved and printed
// as PDF, paging, the outline and search of the detail and statistics sheets.
#include "widgets/filedialog.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "reports/preview.h"
#include "reports/printing.h"
#include "reports/statistics.h"
#include "reports/taxerdetail.h"
#include "reports/taxerlist.h"
#include "tests/reports/reportdb.h"
#include "tests/support/testinstall.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QPdfView>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>
#include <QLineEdit>
#include <QPdfBookmarkModel>
#include <QPdfSearchModel>
#include <QProcess>
#include <QTabWidget>
#include <QtTest>
#include <memory>

namespace {

// Runs the external pdftotext with "-" as its output so the text arrives on stdout, and waits up
// to 30 seconds. If the tool is missing or times out, the result is whatever stdout held, possibly
// nothing. The contains checks then fail instead of the test crashing. pdftotext ends each page
// with a form feed, which pagesAndPrint counts.
QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// qFatal stops the whole run if loading fails, because a QVERIFY here could not return a Report.
report::Report detailSheet()
{
    reports::TaxerDetail d;
    if (!reports::loadTaxerDetail(QStringLiteral("T002"), d))
        qFatal("detail not loaded");
    return reports::layoutTaxerDetail(d);
}

} // namespace

// Every test function gets its own TestInstall with the golden data, created in init and dropped
// in cleanup. This keeps files and rows from leaking between functions.
class TestPreview : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    // The golden rows are added only after the install exists.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        UserInfo.UserCode = QStringLiteral("u1");
        reportdb::addGoldenData();
    }
    // Clears the file-dialog test mode and the test print file before dropping the install, so a
    // later test neither takes queued names nor prints into a removed folder.
    void cleanup()
    {
        FileDlg::setTestMode(false);
        reports::setTestPrintFile(QString());
        m_install.reset();
    }

    void savedPdfHoldsTheTexts_data();
    void savedPdfHoldsTheTexts();
    void outlineAndSearch();
    void listHasNeitherOutlineNorSearch();
    void pagesAndPrint();
    void failedSaveIsReported();
    void listSavedAsWorkbookAndCsv();
    void sheetsSavedWithNumbers_data();
    void sheetsSavedWithNumbers();
    void wholePageShowsTheWholePage_data();
    void wholePageShowsTheWholePage();
};

// which chooses the report (0 statistics, 1 detail sheet, 2 list), and texts are the substrings
// the saved PDF must contain. The 175.5 equals T002's two 2004 payments in the golden data, 75 +
// 100.5.
void TestPreview::savedPdfHoldsTheTexts_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("statistics") << 0 << QStringList{"个体户跟踪管理统计表",
                                                    "统计日期：2004年03月31日",
                                                    "正常户数（1）",
                                                    "合计户数（7）=1+2+3",
                                                    "175.5",
                                                    "制表人：（签名）"};
    QTest::newRow("detail sheet") << 1 << QStringList{"税户详细信息", "老王面馆",   "城西片区",
                                                      "营业记录",     "季节性停业", "核定记录",
                                                      "0.045",        "纳税记录",   "100.5"};
    QTest::newRow("list") << 2 << QStringList{"打印日期:",  "税户代码",      "联系电话",
                                              "东风五金店", "新华书店'分店", "2004/3/31"};
}

// Builds the report, saves it through actSave and checks each expected text in the extracted PDF
// text. On failure, QVERIFY2 prints the whole extracted text.
void TestPreview::savedPdfHoldsTheTexts()
{
    QFETCH(int, which);
    QFETCH(QStringList, texts);
    const QDate date(2004, 3, 31);
    report::Report rep;
    if (which == 0)
        rep = reports::layoutStatistics(reports::computeStatistics(QStringLiteral("u1"), IniFileName, date),
                                        date);
    else if (which == 1)
        rep = detailSheet();
    else
        rep = reports::layoutTaxerList({{"T001", "东风五金店"}, {"T003", "新华书店'分店"}}, date);
    TfrmPreview preview(rep);
    QVERIFY(preview.isLoaded());
    const QString path = m_install->path(QStringLiteral("saved.pdf"));
    // The queued name stands in for the path the save action would otherwise ask the user for.
    reports::queueSaveFileName(path);
    preview.findChild<QAction*>(QStringLiteral("actSave"))->trigger();
    const QString text = pdfText(path);
    for (const QString& t : texts)
        QVERIFY2(text.contains(t), qPrintable(t + QStringLiteral(" not in:\n") + text));
}

// QTRY_COMPARE polls for up to five seconds, so the outline and the search may fill after the call
// returns. Expected are four top-level entries, the sheet title and its three record sections, and
// exactly one hit for the remark on the first page (index 0).
void TestPreview::outlineAndSearch()
{
    TfrmPreview preview(detailSheet());
    QVERIFY(preview.findChild<QTabWidget*>(QStringLiteral("tabSide")));
    QPdfBookmarkModel* outline = preview.bookmarks();
    QVERIFY(outline);
    QTRY_COMPARE(outline->rowCount(), 4);
    QStringList titles;
    for (int r = 0; r < outline->rowCount(); ++r)
        titles << outline->index(r, 0).data(int(QPdfBookmarkModel::Role::Title)).toString();
    QCOMPARE(titles, (QStringList{"税户详细信息", "营业记录", "核定记录", "纳税记录"}));

    preview.searchEdit()->setText(QStringLiteral("季节性停业"));
    QTRY_COMPARE(preview.search()->rowCount(QModelIndex()), 1);
    QCOMPARE(preview.search()->index(0, 0).data(int(QPdfSearchModel::Role::Page)).toInt(), 0);
}

// A list preview builds no side tab, and bookmarks() and search() return null, so callers must
// check them.
void TestPreview::listHasNeitherOutlineNorSearch()
{
    TfrmPreview preview(reports::layoutTaxerList({{"T001"}}, QDate(2004, 3, 31)));
    QVERIFY(!preview.findChild<QTabWidget*>(QStringLiteral("tabSide")));
    QVERIFY(!preview.bookmarks());
    QVERIFY(!preview.search());
}

// Sixty rows named T000 to T059 fill three pages. actNext on the last page leaves the preview on
// page 2. The print goes to a test file, whose text has one form feed per page and the last row,
// T059.
void TestPreview::pagesAndPrint()
{
    QList<reports::TaxerListRow> rows;
    for (int i = 0; i < 60; ++i)
        rows.append({QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'))});
    TfrmPreview preview(reports::layoutTaxerList(rows, QDate(2004, 3, 31)));
    preview.resize(800, 600);
    preview.show();
    QCOMPARE(preview.pageCount(), 3);
    preview.findChild<QAction*>(QStringLiteral("actLast"))->trigger();
    QCOMPARE(preview.currentPage(), 2);
    preview.findChild<QAction*>(QStringLiteral("actNext"))->trigger();
    QCOMPARE(preview.currentPage(), 2);
    preview.findChild<QAction*>(QStringLiteral("actFirst"))->trigger();
    QCOMPARE(preview.currentPage(), 0);

    const QString printed = m_install->path(QStringLiteral("printed.pdf"));
    reports::setTestPrintFile(printed);
    preview.findChild<QAction*>(QStringLiteral("actPrint"))->trigger();
    const QString text = pdfText(printed);
    QCOMPARE(text.count(QStringLiteral("\f")), 3); // one form feed per page
    QVERIFY(text.contains(QStringLiteral("T059")));
}

// The folder in the path does not exist, so the save fails and exactly one message box is
// recorded, starting with the cannot-save text.
void TestPreview::failedSaveIsReported()
{
    TfrmPreview preview(reports::layoutTaxerList({{"T001"}}, QDate(2004, 3, 31)));
    reports::queueSaveFileName(m_install->path(QStringLiteral("no/such/dir/x.pdf")));
    preview.findChild<QAction*>(QStringLiteral("actSave"))->trigger();
    QCOMPARE(Msg::shown().size(), 1);
    QVERIFY(Msg::shown().first().text.startsWith(QStringLiteral("无法保存文件")));
}

// The list's preview saves the printed rows, columns and headings as an
// Excel workbook and as a CSV file; every value stays the text printed.
void TestPreview::listSavedAsWorkbookAndCsv()
{
    // In the first row, the code and the phone are long strings of digits. In the second row, the
    // code has leading zeros and the name holds quotes and a comma. The CSV expectations below
    // write codes and phones as ="..." so a spreadsheet keeps them as text: 007 keeps its zeros.
    const QList<reports::TaxerListRow> rows = {
        {"370102000001", "东风五金店", "批发零售业", "注册纯地税户", "解放路12号", "张三", "0531-88888888", "城东片区"},
        {"007", "\"老王\"面馆, 分店", "", "", "", "", "13800000001", ""}};
    TfrmPreview preview(reports::layoutTaxerList(rows, QDate(2004, 3, 31)));
    // In test mode, FileDlg hands out the queued names in order. The workbook name is queued first
    // because actExportXlsx is triggered first. asked() records the titles of the dialogs that
    // were shown.
    FileDlg::setTestMode(true);
    const QString xlsx = m_install->path(QStringLiteral("列表.xlsx"));
    const QString csv = m_install->path(QStringLiteral("列表.csv"));
    FileDlg::queueFileName(xlsx);
    FileDlg::queueFileName(csv);
    preview.findChild<QAction*>(QStringLiteral("actExportXlsx"))->trigger();
    preview.findChild<QAction*>(QStringLiteral("actExportCsv"))->trigger();
    QCOMPARE(FileDlg::asked(), (QStringList{"导出Excel", "导出CSV"}));
    QCOMPARE(m_install->errorLog(), QString());

    const QStringList headings{"税户代码", "注册名称", "行  业", "税户类型", "注  册  地  址", "联系人", "联系电话",
                               "所 属 片 区"};
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file must start with the UTF-8 byte order mark, which mid(3) drops before splitting.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    // Lines end in CRLF, and the final CRLF leaves an empty fourth element.
    QCOMPARE(lines.size(), 4); // headings, two rows, the empty end
    QCOMPARE(lines[0], headings.join(QLatin1Char(',')));
    QCOMPARE(lines[1], QStringLiteral("\"=\"\"370102000001\"\"\",东风五金店,批发零售业,注册纯地税户,解放路12号,张三,"
                                      "\"=\"\"0531-88888888\"\"\",城东片区"));
    QCOMPARE(lines[2], QStringLiteral("\"=\"\"007\"\"\",\"\"\"老王\"\"面馆, 分店\",,,,,\"=\"\"13800000001\"\"\","));

    // The workbook read back by openpyxl: every cell a text.
    // Debian's own interpreter, which python3-openpyxl extends.
    QProcess py;
    // The script prints the sheet title, then each cell as its openpyxl type letter followed by
    // its value. An empty cell comes back as "n" with no value, which is why the expectations use
    // "n" for empty strings and "s" plus the text otherwise.
    py.start(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                              : QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import json, sys, openpyxl\n"
                             "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                             "print(json.dumps([ws.title] + [[c.data_type + (c.value or '') for c in r] "
                             "for r in ws.iter_rows()], ensure_ascii=False))"),
              xlsx});
    QVERIFY(py.waitForFinished(60000));
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    const QJsonArray sheet = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
    // One title plus three rows: the headings and the two data rows.
    QCOMPARE(sheet.size(), 4);
    QCOMPARE(sheet[0].toString(), QStringLiteral("纳税人列表"));
    QStringList got;
    for (int r = 1; r < sheet.size(); ++r)
        for (const QJsonValue& v : sheet[r].toArray())
            got << v.toString();
    QStringList want;
    for (const QStringList& row : QList<QStringList>{headings, rows[0], rows[1]})
        for (const QString& v : row)
            want << (v.isEmpty() ? QStringLiteral("n") : QStringLiteral("s") + v);
    QCOMPARE(got, want);

    // A detail sheet of no taxpayer has no table, and offers neither.
    TfrmPreview blank(reports::layoutTaxerDetail(reports::TaxerDetail{}));
    QVERIFY(!blank.findChild<QAction*>(QStringLiteral("actExportXlsx")));
    QVERIFY(!blank.findChild<QAction*>(QStringLiteral("actExportCsv")));
}

// Each cells entry reads row|column|type|value|number format. csvLine is a 0-based index into the
// CSV lines after the byte order mark.
void TestPreview::sheetsSavedWithNumbers_data()
{
    QTest::addColumn<int>("which"); // 0 statistics, 1 detail sheet
    // cells checked: row, column (1-based, as in the workbook), type, value, format; and the CSV line
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<int>("csvLine");
    QTest::addColumn<QString>("csv");
    QTest::newRow("statistics: households") << 0
        << QStringList{"2|1|s|户数统计|@", "2|2|s|正常户数（1）|@", "2|3|n|3|General", "2|4|n|12|General"} << 1
        << "户数统计,正常户数（1）,3,12";
    QTest::newRow("statistics: taxes") << 0
        << QStringList{"9|3|n|1234.5|0.00", "13|4|n|99999.125|0.00"} << 8
        << "税款统计,注册纯地税户税款总额,1234.50,1234.50";
    QTest::newRow("detail: a payment") << 1
        << QStringList{"1|1|s|税户代码|General", "2|1|s|T002|@", "2|2|s|老王面馆|@"} << 0
        << "税户代码,注册名称,记录,起始日期,截止日期,核定额,税率,税额,备注";
    QTest::newRow("detail: an assessment") << 1
        << QStringList{"16|3|s|核定记录|@", "16|4|s|2004-01-01|@", "16|6|n|1500|0.00", "16|7|n|0.05|General",
                       "16|8|n|75|0.00"}
        << 15 << "T002,老王面馆,核定记录,\"=\"\"2004-01-01\"\"\",\"=\"\"2004-12-31\"\"\",1500.00,0.05,75.00,";
}

// The statistics and the detail sheet go to a spreadsheet from their previews
// too: counts and amounts as numbers the sheet can add (money with two
// decimals), codes, names and dates as the text printed.
void TestPreview::sheetsSavedWithNumbers()
{
    QFETCH(int, which);
    QFETCH(QStringList, cells);
    QFETCH(int, csvLine);
    QFETCH(QString, csv);
    // The 24 figures bypass computeStatistics and go straight to the layout. The expectations
    // place stats[i] in column 3 of row i + 2 for i below 12, and in column 4 of row i − 10 from
    // 12 on. So stats[0] = 3 lands in row 2 column 3, stats[12] = 12 in row 2 column 4, and
    // stats[23] = 99999.125 in row 13 column 4. That last cell keeps its value and only its 0.00
    // format shows two decimals.
    QStringList stats(24, QStringLiteral("0"));
    stats[0] = QStringLiteral("3");
    stats[12] = QStringLiteral("12");
    stats[7] = stats[19] = QStringLiteral("1234.5");
    stats[23] = QStringLiteral("99999.125");
    TfrmPreview preview(which == 0 ? reports::layoutStatistics(stats, QDate(2004, 3, 31)) : detailSheet());
    FileDlg::setTestMode(true);
    const QString xlsx = m_install->path(QStringLiteral("表.xlsx"));
    const QString csvPath = m_install->path(QStringLiteral("表.csv"));
    FileDlg::queueFileName(xlsx);
    FileDlg::queueFileName(csvPath);
    preview.findChild<QAction*>(QStringLiteral("actExportXlsx"))->trigger();
    preview.findChild<QAction*>(QStringLiteral("actExportCsv"))->trigger();
    QCOMPARE(m_install->errorLog(), QString());

    QFile f(csvPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // This test drops the byte order mark without checking it, since the list test checks it.
    const QStringList lines = QString::fromUtf8(f.readAll().mid(3)).split(QStringLiteral("\r\n"));
    // value() returns an empty string for an index beyond the end, so a short file fails the
    // comparison instead of crashing.
    QCOMPARE(lines.value(csvLine), csv);

    QProcess py;
    py.start(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                              : QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import json, sys, openpyxl\n"
                             "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                             "print(json.dumps([[[c.data_type, c.value, c.number_format] for c in r] "
                             "for r in ws.iter_rows()], ensure_ascii=False))"),
              xlsx});
    QVERIFY(py.waitForFinished(60000));
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    const QJsonArray sheet = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
    for (const QString& want : cells) {
        const QStringList p = want.split(QLatin1Char('|'));
        // The 1-based row and column from the data become 0-based indexes into the JSON rows.
        const QJsonArray cell = sheet[p[0].toInt() - 1].toArray()[p[1].toInt() - 1].toArray();
        QCOMPARE(cell[0].toString(), p[2]);
        // Numbers are compared as doubles so that 3 and 3.0 in the JSON compare equal.
        if (p[2] == QLatin1String("n"))
            QCOMPARE(cell[1].toDouble(), p[3].toDouble());
        else
            QCOMPARE(cell[1].toString(), p[3]);
        QCOMPARE(cell[2].toString(), p[4]);
    }
}

// which 0 is the statistics, a single portrait page. which 1 is the 60-row list, which runs over
// several pages.
void TestPreview::wholePageShowsTheWholePage_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QSize>("size");
    QTest::newRow("portrait sheet, wide window") << 0 << QSize(1000, 650);
    QTest::newRow("portrait sheet, narrow window") << 0 << QSize(500, 700);
    QTest::newRow("landscape list of several pages") << 1 << QSize(1000, 650);
}

// "整页" shows the whole page: nothing of it is cut off, and a report of one
// page needs no scroll bar.
void TestPreview::wholePageShowsTheWholePage()
{
    QFETCH(int, which);
    QFETCH(QSize, size);
    QList<reports::TaxerListRow> rows;
    for (int i = 0; i < 60; ++i)
        rows.append({QStringLiteral("T%1").arg(i)});
    const QDate date(2004, 3, 31);
    TfrmPreview preview(which == 0 ? reports::layoutStatistics(
                                         reports::computeStatistics(QStringLiteral("u1"), IniFileName, date), date)
                                   : reports::layoutTaxerList(rows, date));
    preview.resize(size);
    preview.show();
    // Waiting for the expose and then 50 ms lets the preview apply its whole-page zoom before the
    // view is measured.
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QTest::qWait(50);
    QPdfView* view = preview.view();
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    const QSizeF pagePt = view->document()->pagePointSize(0);
    // Converts the first page's height from points to pixels. For a page 842 pt tall at 96 logical
    // dpi and zoom 0.5, this gives 842 × 96 / 72 × 0.5 ≈ 561 px.
    const double pagePx = pagePt.height() * QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0 *
                          view->zoomFactor();
    QVERIFY2(pagePx + view->documentMargins().top() + view->documentMargins().bottom() <=
                 view->viewport()->height(),
             qPrintable(QStringLiteral("%1 px of page in %2 px").arg(pagePx).arg(view->viewport()->height())));
    // Only the one-page statistics must show no vertical scroll range. The list's later pages may
    // still scroll.
    if (which == 0)
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);

    // Back to whole page after another zoom, and again after a resize.
    auto* zoom = preview.findChild<QComboBox*>(QStringLiteral("cbbZoom"));
    // activated is emitted by hand because setCurrentIndex alone does not emit it. Index 4 must
    // make the page taller than the viewport, and index 0 must return to the whole page.
    zoom->setCurrentIndex(4);
    emit zoom->activated(4);
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    zoom->setCurrentIndex(0);
    emit zoom->activated(0);
    // After the window grows 40 px wider and 60 px shorter, the whole page must fit again.
    preview.resize(size + QSize(40, -60));
    QTest::qWait(50);
    if (which == 0)
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
}

// QTEST_MAIN creates the application object that the preview's widgets need.
QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
