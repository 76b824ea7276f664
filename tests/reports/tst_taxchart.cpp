// The tax chart: year entries from the grouped payments, marks, the window.
#include "data/common.h"
#include "data/datamodule.h"
#include "app/globals.h"
#include "reports/printing.h"
#include "reports/reports.h"
#include "reports/taxchart.h"
#include "reports/exactsum.h"
#include "widgets/handler.h"
#include "widgets/msgbox.h"
#include "tests/reports/reportdb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/testinstall.h"
#include "data/pgengine.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"

#include <QBarSeries>
#include <QBarSet>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QPainter>
#include <QRegularExpression>
#include <QValueAxis>
#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include "data/dataset.h"
#include "data/sqlvalue.h"
#include <QtTest>
#include <limits>
#include <memory>

namespace {

// "year:s1,s2,s3,s4" per entry.
QStringList describe(const QList<reports::YearEntry>& entries)
{
    // Formats each entry as its year label, a colon and the four series sums in series order,
    // using arg's default 'g' formatting, so whole sums print without decimals (150, not 150.00)
    // and an empty list gives an empty list.
    QStringList out;
    for (const reports::YearEntry& e : entries)
        out << QStringLiteral("%1:%2,%3,%4,%5")
                   .arg(e.year)
                   .arg(e.sums[0])
                   .arg(e.sums[1])
                   .arg(e.sums[2])
                   .arg(e.sums[3]);
    return out;
}

QString pdfText(const QString& path)
{
    // Runs pdftotext with "-" as the output so the PDF's text arrives on standard output; it waits
    // at most 30 s, and if the tool is absent or too slow the result is empty and the callers'
    // contains checks fail.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestTaxChart : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    void init()
    {
        // Each test starts from a fresh install signed in as u1; in the sample data u1 owns the
        // taxpayers that count and u2 is the other user whose rows must stay out.
        m_install = std::make_unique<TestInstall>();
        UserInfo.UserCode = QStringLiteral("u1");
        m_install->signIn(UserInfo.UserCode);
    }
    void cleanup()
    {
        // Pending window callbacks and the print redirect are cleared before the install goes, so
        // neither can reach the next test.
        driver::stopAll();
        reports::setTestPrintFile(QString());
        m_install.reset();
    }

    void entries_data();
    void entries();
    void typesGivenDirectly_data();
    void typesGivenDirectly();
    void marks_data();
    void marks();
    void windowShowsAndPrintsTheChart();
    void axisInRoundSteps_data();
    void axisInRoundSteps();
    void marksStayWholeAndClear_data();
    void marksStayWholeAndClear();
    void sumsAreExact();
    void largeSums_data();
    void largeSums();
    void failedReadOpensNoWindow();
    void manyTaxpayersAddUpAsTheEngineDoes();
    void printoutReadsOnPaper();
};

void TestTaxChart::entries_data()
{
    // taxers: "mCode|tCode|taxType" ("~" = NULL); payments: "tCode|tDate|tTax"; keys: "key=value"
    QTest::addColumn<QStringList>("taxers");
    QTest::addColumn<QStringList>("payments");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("expected");

    // u1 gets one taxpayer of each series' type plus an unmapped 个体 one, and u2 one more whose
    // payments must never count: in "two years" R9's 5000 is left out, R1 gives 100+50=150 for
    // 2003 and 80 for 2004, and T1's 30 lands in the fourth series.
    const QStringList fourTypes{"u1|R1|注册纯地税户", "u1|J1|注册共管户", "u1|L1|临时纯地税户",
                                "u1|T1|临时共管户",   "u1|X1|个体",       "u2|R9|注册纯地税户"};
    QTest::newRow("two years") << fourTypes
                               << QStringList{"R1|2003-02-01|100", "R1|2003-11-30|50", "R1|2004-01-05|80",
                                              "T1|2004-06-30|30", "R9|2004-01-01|5000"}
                               << QStringList{} << QStringList{"2003:150,0,0,0", "2004:80,0,0,30"};
    // Powers of two make each series' share readable: 1, 2, 4, 8 come out in the order 注册纯地税户,
    // 注册共管户, 临时纯地税户, 临时共管户, the default type behind each rp settings key.
    QTest::newRow("series in key order")
        << fourTypes
        << QStringList{"R1|2004-01-01|1", "J1|2004-01-01|2", "L1|2004-01-01|4", "T1|2004-01-01|8"}
        << QStringList{} << QStringList{"2004:1,2,4,8"};
    // A year whose only payments are of a type no series takes still gets an entry, with four zero
    // sums.
    QTest::newRow("a year of an unmapped type only")
        << fourTypes << QStringList{"X1|2002-05-05|70", "R1|2003-01-01|1"} << QStringList{}
        << QStringList{"2002:0,0,0,0", "2003:1,0,0,0"};
    QTest::newRow("no payments") << fourTypes << QStringList{} << QStringList{} << QStringList{};
    // Setting rp临时共管户 to 注册纯地税户 makes the fourth series take the first series' type, so R1's 9
    // counts in both series 0 and 3.
    QTest::newRow("two keys with one value")
        << fourTypes << QStringList{"R1|2004-01-01|9"} << QStringList{"rp临时共管户=注册纯地税户"}
        << QStringList{"2004:9,0,0,9"};
    // A key set to the empty value makes its series collect taxpayers whose type is empty or NULL:
    // E1's 3 and N1's 4 give 7 in series 1, while R1's 5 stays in series 0.
    QTest::newRow("missing key collects empty and NULL types")
        << QStringList{"u1|E1|", "u1|N1|~", "u1|R1|注册纯地税户"}
        << QStringList{"E1|2004-01-01|3", "N1|2004-02-01|4", "R1|2004-03-01|5"}
        << QStringList{"rp注册共管户="} << QStringList{"2004:5,7,0,0"};
    // A NULL date and an empty date both fall under the empty year label, which sorts before every
    // year: R1's 6 and 1 give 7, and J1's 2 goes to series 1.
    QTest::newRow("undated payments under the empty label")
        << fourTypes << QStringList{"R1|~|6", "R1||1", "J1|~|2", "R1|2004-01-01|3"} << QStringList{}
        << QStringList{":7,2,0,0", "2004:3,0,0,0"};
    // Codes join regardless of letter case, and as these rows show the label is the date text's
    // first four characters: 200 stays 200 and 二〇〇四年 becomes 二〇〇四; labels sort as text, so 200
    // precedes 2003 and the non-ASCII label comes last.
    QTest::newRow("codes match whatever their letter case; years in text order")
        << QStringList{"u1|Ra|注册纯地税户", "u1|rB|注册共管户"}
        << QStringList{"rA|2004-01-01|1", "RA|2003-01-01|2", "Rb|2004-05-01|4", "rb|200|8", "RB|二〇〇四年|16"}
        << QStringList{} << QStringList{"200:0,8,0,0", "2003:2,0,0,0", "2004:1,4,0,0", "二〇〇四:0,16,0,0"};
    // A taxpayer with the empty code still matches payments with the empty code, giving 5 in
    // series 0.
    QTest::newRow("the empty code is a code")
        << QStringList{"u1||注册纯地税户", "u1|R1|注册共管户"} << QStringList{"|2023-03-01|5", "R1|2023-03-01|7"}
        << QStringList{} << QStringList{"2023:5,7,0,0"};
    // A single quote inside a key's value must reach the query as part of the type rather than
    // break it.
    QTest::newRow("quote in a key value")
        << QStringList{"u1|Q1|个'体"} << QStringList{"Q1|2004-01-01|11"}
        << QStringList{"rp注册纯地税户=个'体"} << QStringList{"2004:11,0,0,0"};
}

void TestTaxChart::entries()
{
    QFETCH(QStringList, taxers);
    QFETCH(QStringList, payments);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, expected);
    // "~" means NULL for both a taxer's type and a payment's date; any other text, even an empty
    // one, is passed as a string.
    auto value = [](const QString& s) { return s == QStringLiteral("~") ? QVariant() : QVariant(s); };
    for (const QString& t : taxers) {
        const QStringList f = t.split(QLatin1Char('|'));
        reportdb::addSimple(f[0], f[1], value(f[2]), QVariant());
    }
    for (const QString& p : payments) {
        const QStringList f = p.split(QLatin1Char('|'));
        reportdb::addPayment(f[0], value(f[1]), f[2].toDouble());
    }
    // Only the text before the first '=' is the key; the rest, even if empty, is the value, which
    // is how one row sets a key to nothing.
    for (const QString& k : keys)
        writeIniValue(IniFileName, QStringLiteral("DataDic"), k.section(QLatin1Char('='), 0, 0),
                      k.section(QLatin1Char('='), 1));
    // The series keys are read from the settings file named here, and a passing read must leave
    // the error log empty.
    QCOMPARE(describe(reports::computeTaxChart(UserInfo.UserCode, IniFileName)), expected);
    QCOMPARE(m_install->errorLog(), QString());
}

void TestTaxChart::typesGivenDirectly_data()
{
    // the four series' types, "~" = NULL type of a taxpayer; the entries
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("expected");
    // Amounts are 1, 2, 4, 8, 16, 32, 64 for R1, J1, L1, T1, X1, E1, N1, so 2004:8,4,2,1 means the
    // series took T1, L1, J1 and R1 in the order given.
    QTest::newRow("series in the order given")
        << QStringList{"临时共管户", "临时纯地税户", "注册共管户", "注册纯地税户"} << QStringList{"2004:8,4,2,1"};
    // 个体 in two series gives X1's 16 to both; a type no taxpayer has yields 0.
    QTest::newRow("one type in two series, another nobody has")
        << QStringList{"个体", "注册共管户", "个体", "无此类型"} << QStringList{"2004:16,2,16,0"};
    // The empty type takes E1's empty type and N1's NULL one, 32+64=96, in each series it is given
    // to.
    QTest::newRow("the empty type takes the empty and the NULL")
        << QStringList{"", "注册纯地税户", "", ""} << QStringList{"2004:96,1,96,96"};
}

// The sums by the types the caller gives, not those of the settings file.
void TestTaxChart::typesGivenDirectly()
{
    QFETCH(QStringList, types);
    QFETCH(QStringList, expected);
    const QStringList taxers{"R1|注册纯地税户", "J1|注册共管户", "L1|临时纯地税户", "T1|临时共管户",
                             "X1|个体",         "E1|",           "N1|~"};
    // Doubling the amount per taxpayer gives each one its own bit, so any sum names the taxpayers
    // behind it.
    int amount = 1;
    for (const QString& t : taxers) {
        const QString code = t.section(QLatin1Char('|'), 0, 0), type = t.section(QLatin1Char('|'), 1);
        reportdb::addSimple(QStringLiteral("u1"), code, type == QStringLiteral("~") ? QVariant() : QVariant(type),
                            QVariant());
        reportdb::addPayment(code, QStringLiteral("2004-01-01"), amount);
        amount *= 2;
    }
    // The settings file maps the first series to 个体, which would put 16 there; the expected 8, 16
    // and 96 in that place show the given types win over it.
    writeIniValue(IniFileName, QStringLiteral("DataDic"), QStringLiteral("rp注册纯地税户"), QStringLiteral("个体"));
    const reports::ChartTypes given{types[0], types[1], types[2], types[3]};
    // Seeded with non-empty text so the check below proves a successful read clears it.
    QString failure = QStringLiteral("stale");
    QCOMPARE(describe(reports::taxChartEntries(UserInfo.UserCode, given, nullptr, &failure)), expected);
    QCOMPARE(failure, QString());
    QCOMPARE(m_install->errorLog(), QString());
}

void TestTaxChart::marks_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // markText groups thousands with commas, keeps at most three decimals (1234.56789 rounds to
    // 1,234.568), drops trailing zeros, and 0.0004 rounds away to 0.
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("thousands") << 1234567.0 << "1,234,567";
    QTest::newRow("three decimals at most") << 1234.56789 << "1,234.568";
    QTest::newRow("no trailing zeros") << 80.5 << "80.5";
    QTest::newRow("small") << 0.0004 << "0";
}

void TestTaxChart::marks()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(reports::markText(value), text);
}

void TestTaxChart::windowShowsAndPrintsTheChart()
{
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("R1"), QStringLiteral("注册纯地税户"),
                        QVariant());
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("T1"), QStringLiteral("临时共管户"), QVariant());
    reportdb::addPayment(QStringLiteral("R1"), QStringLiteral("2003-01-01"), 1500.25);
    reportdb::addPayment(QStringLiteral("T1"), QStringLiteral("2004-01-01"), 30);
    // Printing goes into this PDF file so the printout can be read back after the window closes.
    const QString printed = m_install->path(QStringLiteral("chart.pdf"));
    reports::setTestPrintFile(printed);

    bool checked = false;
    // The callback runs once the chart window is shown; it checks the window, prints, then closes
    // it, and only then does showTaxChart return, so checked tells whether the callback ran.
    driver::whenShown<TfrmTaxChart>(frmTaxChart, [&](TfrmTaxChart* f) {
        QCOMPARE(f->windowTitle(), QStringLiteral("税收统计图"));
        QVERIFY(f->windowState() & Qt::WindowMaximized);
        QCOMPARE(f->btnOK->text(), QStringLiteral("打印"));
        QCOMPARE(f->btnClose->text(), QStringLiteral("关闭"));
        QCOMPARE(f->Chart1->title(), QStringLiteral("税收统计图"));
        const QStringList titles{"注册纯地税额", "注册共管税额", "临时纯地税额", "临时共管税额"};
        const QList<QColor> colours{QColor(255, 0, 0), QColor(0, 128, 0), QColor(255, 255, 0),
                                    QColor(0, 0, 255)};
        // Each series has one bar per year, here 2003 and 2004, so two values each.
        for (int n = 0; n < 4; ++n) {
            QCOMPARE(f->Series[n]->label(), titles[n]);
            QCOMPARE(f->Series[n]->color(), colours[n]);
            QCOMPARE(f->Series[n]->count(), 2);
        }
        QCOMPARE(f->Series[0]->at(0), 1500.25);
        QCOMPARE(f->Series[3]->at(1), 30.0);
        // Marks run series by series and within a series year by year: R1's 1500.25 for 2003
        // first, then six zeros, and T1's 30 for 2004 last.
        QCOMPARE(f->markTexts(), (QStringList{"1,500.25", "0", "0", "0", "0", "0", "0", "30"}));
        QTest::mouseClick(f->btnOK, Qt::LeftButton);
        QVERIFY(f->isVisible()); // printing leaves the window open
        checked = true;
        QTest::mouseClick(f->btnClose, Qt::LeftButton);
    });
    showTaxChart(nullptr);
    QVERIFY(checked);
    // Closing the window clears its global pointer.
    QVERIFY(!frmTaxChart);
    const QString text = pdfText(printed);
    QVERIFY2(text.contains(QStringLiteral("税收统计图")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("注册纯地税额")));
    QVERIFY(text.contains(QStringLiteral("2003")));
    QVERIFY(text.contains(QStringLiteral("1,500.25")));
}

void TestTaxChart::axisInRoundSteps_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    // A step is chosen from the span and the ends move out to multiples of it: 0..116829 gives
    // steps of 25000 up to 125000, six ticks; -100..87622 gives steps of 20000 from -20000 to
    // 100000, seven ticks.
    QTest::newRow("demo sums") << 0.0 << 116829.0 << 0.0 << 125000.0 << 25000.0;
    QTest::newRow("a negative year") << -100.0 << 87622.0 << -20000.0 << 100000.0 << 20000.0;
    QTest::newRow("only a correction") << -100.0 << 0.0 << -100.0 << 0.0 << 20.0;
    // With no span at all the axis still opens to 0..1 in steps of 0.2.
    QTest::newRow("nothing paid") << 0.0 << 0.0 << 0.0 << 1.0 << 0.2;
    QTest::newRow("small amounts") << 0.0 << 3.7 << 0.0 << 4.0 << 1.0;
}

// The axis runs in round steps that cover the lowest and the highest sum.
void TestTaxChart::axisInRoundSteps()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    const reports::AxisScale a = reports::niceScale(lo, hi);
    QCOMPARE(a.min, min);
    QCOMPARE(a.max, max);
    QCOMPARE(a.step, step);
    // The tick count is the number of steps plus one, e.g. (125000-0)/25000+1 = 6; lround absorbs
    // a quotient such as 4.9999999.
    QCOMPARE(a.ticks(), int(std::lround((max - min) / step)) + 1);
}

namespace {

// The demo's seven years, and in an eighth a correction of -100 alone.
void addDemoWithCorrection()
{
    demodata::Options o;
    o.userCode = QStringLiteral("u1");
    // A fixed today gives the demo the same seven years on every run.
    o.today = QDate(2026, 12, 12);
    QString error;
    if (frmDm->server()) {
        // On the server the demo rows are made in a file and copied over.
        QTemporaryDir scratch;
        const QString file = scratch.filePath(QStringLiteral("tax.mdb"));
        QVERIFY2(dbinit::createDatabase(file, &error) && demodata::fill(file, o, nullptr, &error) &&
                     dbinit::copyToServer(file, frmDm->server()->conninfo(), &error),
                 qPrintable(error));
    } else {
        QVERIFY2(demodata::fill(frmDm->handle(), o, nullptr, &error), qPrintable(error));
    }
    // The test using this expects 2019 to sort first with -100 alone in series 0, so the demo's
    // years all come after it.
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("K1"), QStringLiteral("注册纯地税户"), QVariant());
    reportdb::addPayment(QStringLiteral("K1"), QStringLiteral("2019-06-30"), -100);
}

bool overlap(const QRectF& a, const QRectF& b)
{
    // Rectangles that only touch do not cover each other.
    return a.adjusted(0.5, 0.5, -0.5, -0.5).intersects(b.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace

void TestTaxChart::marksStayWholeAndClear_data()
{
    QTest::addColumn<QSize>("size");
    // Marks must fit at a maximised window, an A4 landscape page and the form's design size.
    QTest::newRow("maximised on 1366 x 768") << QSize(1346, 600);
    QTest::newRow("A4 landscape page") << QSize(1047, 718);
    QTest::newRow("design size") << QSize(765, 470);
}

// Every bar has its mark, whole, inside the plot and clear of every bar and
// every other mark; a negative sum has its bar below the zero line.
void TestTaxChart::marksStayWholeAndClear()
{
    QFETCH(QSize, size);
    addDemoWithCorrection();
    const QList<reports::YearEntry> entries = reports::computeTaxChart(UserInfo.UserCode, IniFileName);
    // Seven demo years plus the 2019 correction make eight entries.
    QCOMPARE(entries.size(), 8);
    QCOMPARE(entries.first().year, QStringLiteral("2019"));
    QCOMPARE(entries.first().sums[0], -100.0);

    QGraphicsScene scene;
    auto* chart = new QChart;
    scene.addItem(chart);
    reports::TaxChartPlot plot(chart, true);
    // Geometry is set before build and the layout is activated before placeMarks, so marks are
    // placed against the final plot area.
    chart->setGeometry(QRectF(QPointF(0, 0), QSizeF(size)));
    plot.build(entries);
    chart->layout()->activate();
    plot.placeMarks();

    // Expected texts in the same series-major order as markTexts, one per bar, zero sums included.
    QStringList want;
    for (int n = 0; n < 4; ++n)
        for (const reports::YearEntry& e : entries)
            want << reports::markText(e.sums[n]);
    QCOMPARE(plot.markTexts(), want);
    QVERIFY(want.contains(QStringLiteral("-100")));

    const QList<QRectF> marks = plot.markRects();
    const QList<QRectF> bars = plot.barRects();
    // The plot area is widened by half a unit to allow for rounding at mark edges.
    const QRectF plotArea = chart->plotArea().adjusted(-0.5, -0.5, 0.5, 0.5);
    for (qsizetype i = 0; i < marks.size(); ++i) {
        QVERIFY2(plotArea.contains(marks[i]), qPrintable(want[i]));
        for (qsizetype j = 0; j < marks.size(); ++j)
            QVERIFY2(i == j || !overlap(marks[i], marks[j]), qPrintable(want[i] + " / " + want[j]));
        for (const QRectF& bar : bars)
            QVERIFY2(!overlap(marks[i], bar), qPrintable(want[i]));
    }
    // Marks keep at least 8 points rather than shrinking further to fit.
    QVERIFY(plot.markPointSize() >= 8);

    // The correction's bar hangs below the zero line, its mark under it.
    auto* axisY = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    QVERIFY(axisY);
    QVERIFY(axisY->min() < -100);
    // Pixel height of zero on the value axis; bars[0] is series 0's 2019 bar, the -100 one.
    const double zeroY = chart->mapToPosition(QPointF(0, 0), plot.series()).y();
    QVERIFY(qAbs(bars[0].top() - zeroY) < 0.5);
    QVERIFY(bars[0].bottom() > zeroY);
    QVERIFY(marks[0].top() > bars[0].bottom());
    // If the environment variable names a directory, a PNG of the scene is saved there per size,
    // named by width.
    if (qEnvironmentVariableIsSet("CORVANE_CHART_PNG")) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        scene.render(&p);
        p.end();
        image.save(qEnvironmentVariable("CORVANE_CHART_PNG") + QStringLiteral("/chart-%1.png").arg(size.width()));
    }
}

// Two-decimal payments add up to their decimal sum, not to the nearest
// binary neighbour of it.
void TestTaxChart::manyTaxpayersAddUpAsTheEngineDoes()
{
    // Enough taxpayers for the payments to be read in two halves at once:
    // codes in both letter cases, every type (an unmapped and a NULL one
    // too), dates of eight years and none, amounts with cents and none, and
    // another user's taxpayers beside.
    QVERIFY(fillSql(QStringLiteral("test"),
                    QStringLiteral("INSERT INTO taxer(mCode, tCode, taxType) "
                                   "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 22000) "
                                   "SELECT CASE WHEN i % 10 = 0 THEN 'u2' ELSE 'u1' END, "
                                   "CASE WHEN i % 2 = 0 THEN 'T' ELSE 't' END || (100000 + i), "
                                   "CASE i % 6 WHEN 0 THEN '注册纯地税户' WHEN 1 THEN '注册共管户' "
                                   "WHEN 2 THEN '临时纯地税户' WHEN 3 THEN '临时共管户' WHEN 4 THEN '个体' END "
                                   "FROM k")));
    // 66000 payments, three per taxpayer through i % 22000 + 1, with letter case from i % 3 so it
    // often differs from the taxpayer's; years 2000..2007 from i % 8, NULL dates when i % 97 = 0
    // and NULL amounts when i % 89 = 0.
    QVERIFY(fillSql(QStringLiteral("test"),
                    QStringLiteral("INSERT INTO tax(tCode, tDate, tTax) "
                                   "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 66000) "
                                   "SELECT CASE WHEN i % 3 = 0 THEN 't' ELSE 'T' END || (100000 + i % 22000 + 1), "
                                   "CASE WHEN i % 97 = 0 THEN NULL ELSE '200' || (i % 8) || '-0' || (1 + i % 9) || '-15' END, "
                                   "CASE WHEN i % 89 = 0 THEN NULL ELSE (i % 100000) / 100.0 END FROM k")));

    // Fifteen significant digits expose any difference from adding in another order or precision.
    auto text = [](const QList<reports::YearEntry>& entries) {
        QStringList out;
        for (const reports::YearEntry& e : entries)
            out << QStringLiteral("%1:%2,%3,%4,%5")
                       .arg(e.year, QString::number(e.sums[0], 'g', 15), QString::number(e.sums[1], 'g', 15),
                            QString::number(e.sums[2], 'g', 15), QString::number(e.sums[3], 'g', 15));
        return out;
    };
    // What the engine's own statement gives, added up as the chart adds it.
    Dataset q;
    // Column 0 is the amount, 1 the year label and 2 the type; the loop starts a new entry on each
    // change of year, so it relies on the statement returning rows ordered by year.
    QVERIFY(runSql(QStringLiteral("test"), q, QString::fromUtf8(reports::kTaxChartSql), true, {UserInfo.UserCode}));
    const QStringList keys{QStringLiteral("注册纯地税户"), QStringLiteral("注册共管户"), QStringLiteral("临时纯地税户"),
                           QStringLiteral("临时共管户")};
    QList<reports::YearEntry> expected;
    for (int r = 0; r < q.recordCount(); ++r) {
        const QString year = sqlvalue::text(q.valueAt(r, 1));
        if (expected.isEmpty() || expected.last().year != year)
            expected.append(reports::YearEntry{year});
        // Types outside the four keys and NULL amounts add nothing, as in the chart.
        const qsizetype n = keys.indexOf(sqlvalue::text(q.valueAt(r, 2)));
        if (n >= 0 && !q.valueAt(r, 0).isNull())
            expected.last().sums[n] += q.valueAt(r, 0).toDouble();
    }
    QCOMPARE(expected.size(), 9); // eight years and the undated
    QCOMPARE(text(reports::computeTaxChart(UserInfo.UserCode, IniFileName)), text(expected));
    QCOMPARE(m_install->errorLog(), QString());
}

void TestTaxChart::sumsAreExact()
{
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("R1"), QStringLiteral("注册纯地税户"), QVariant());
    qint64 cents = 0;
    QDate day(2004, 1, 1); // a week apart, so the engine meets them in this order
    // Each payment is stored as cents/100; the chart's total must equal the exact cent total
    // divided by 100 once, not the drift of adding the binary fractions one by one.
    for (qint64 c : reportdb::kDriftingCents) {
        reportdb::addPayment(QStringLiteral("R1"), day.toString(Qt::ISODate), c / 100.0);
        day = day.addDays(7);
        cents += c;
    }
    // Both amounts and their sum 0.1875 are exact binary fractions, so an exact comparison is
    // possible.
    reportdb::addPayment(QStringLiteral("R1"), QStringLiteral("2005-01-01"), 0.125);
    reportdb::addPayment(QStringLiteral("R1"), QStringLiteral("2005-01-02"), 0.0625);
    const QList<reports::YearEntry> entries = reports::computeTaxChart(UserInfo.UserCode, IniFileName);
    QCOMPARE(entries.size(), 2);
    // The 2004 total read at 15 digits must be its decimal value.
    QCOMPARE(QString::number(entries[0].sums[0], 'g', 15), QStringLiteral("81919.29"));
    QCOMPARE(entries[0].sums[0], cents / 100.0);
    // More decimals than cents are kept, not rounded away.
    QCOMPARE(entries[1].sums[0], 0.1875);
}

void TestTaxChart::largeSums_data()
{
    // payments: "tCode|tDate|tTax" of R1 (注册纯地税户) and J1 (注册共管户); the entries, sums in 15 digits
    QTest::addColumn<QStringList>("payments");
    QTest::addColumn<QStringList>("expected");
    // 10000000000000 + 0.375 is 10000000000000.375, which prints at 15 digits as 10000000000000.4;
    // 2005's two 9.2e12 payments plus 0.375 give 18400000000000.4 the same way.
    QTest::newRow("amounts past the 64-bit millionths")
        << QStringList{"R1|2004-01-01|10000000000000", "R1|2004-02-01|0.375", "J1|2004-03-01|-10000000000000",
                       "J1|2005-01-01|9200000000000", "J1|2005-01-02|9200000000000", "J1|2005-01-03|0.375"}
        << QStringList{"2004:10000000000000.4,-10000000000000,0,0", "2005:0,18400000000000.4,0,0"};
    // At 1e300 the added 1 vanishes and -2e19 stays as is, the same as plain double addition.
    QTest::newRow("past 9.2e18: the plain sum")
        << QStringList{"R1|2004-01-01|1e300", "R1|2004-02-01|1", "J1|2004-03-01|-2e19"}
        << QStringList{"2004:1e+300,-2e+19,0,0"};
}

// Both engines give the same bars for amounts of any size.
void TestTaxChart::largeSums()
{
    QFETCH(QStringList, payments);
    QFETCH(QStringList, expected);
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("R1"), QStringLiteral("注册纯地税户"), QVariant());
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("J1"), QStringLiteral("注册共管户"), QVariant());
    for (const QString& p : payments) {
        const QStringList f = p.split(QLatin1Char('|'));
        reportdb::addPayment(f[0], f[1], f[2].toDouble());
    }
    QString failure;
    QStringList got;
    // Sums are printed at 15 significant digits, the precision the expectations are written in.
    for (const reports::YearEntry& e : reports::computeTaxChart(UserInfo.UserCode, IniFileName, nullptr, &failure))
        got << QStringLiteral("%1:%2,%3,%4,%5")
                   .arg(e.year, QString::number(e.sums[0], 'g', 15), QString::number(e.sums[1], 'g', 15),
                        QString::number(e.sums[2], 'g', 15), QString::number(e.sums[3], 'g', 15));
    QCOMPARE(got, expected);
    QCOMPARE(failure, QString());
    QCOMPARE(m_install->errorLog(), QString());
}

// A chart that could not be read, or whose sums are no figures, never
// opens: the box says why.
void TestTaxChart::failedReadOpensNoWindow()
{
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("R1"), QStringLiteral("注册纯地税户"), QVariant());
    reportdb::addPayment(QStringLiteral("R1"), QStringLiteral("2004-01-01"), 5);
    // An infinite amount makes the sum no figure, so the whole read yields no entries and
    // notSummableText as the reason.
    reportdb::addPayment(QStringLiteral("R1"), QStringLiteral("2004-01-02"), std::numeric_limits<double>::infinity());
    QString failure;
    QCOMPARE(reports::computeTaxChart(UserInfo.UserCode, IniFileName, nullptr, &failure).size(), 0);
    QCOMPARE(failure, reports::notSummableText());

    bool opened = false;
    // If the window opened, the callback would record it and close it; the 600000 ms wait keeps
    // the watch alive through the whole call.
    driver::whenShown<TfrmTaxChart>(
        frmTaxChart,
        [&opened](TfrmTaxChart* f) {
            opened = true;
            f->reject();
        },
        600000);
    // Message boxes are recorded rather than shown; clearing first leaves only this call's texts.
    Msg::clearShown();
    QVERIFY(!runHandler([] { showTaxChart(nullptr); }));
    QVERIFY(!opened);
    // The box shows a fixed prefix, a CR LF, then the failure reason.
    QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("无法读取税收统计图的数据：\r\n") + failure});

    // A statement that fails: no entries, the reason, the engine's words in the log.
    QVERIFY(fillExec(QStringLiteral("test"), QStringLiteral("ALTER TABLE tax RENAME TO tax_gone")));
    QCOMPARE(reports::computeTaxChart(UserInfo.UserCode, IniFileName, nullptr, &failure).size(), 0);
    QVERIFY(!failure.isEmpty());
    // The engine's error is logged under the window's show handler name, though no window opened.
    QVERIFY(m_install->errorLog().contains(QStringLiteral("frmTaxChart.FormShow")));
}

// The printout: the chart laid out for the page, its axis in round steps
// with thousands separators, its marks at 8 points or more.
void TestTaxChart::printoutReadsOnPaper()
{
    addDemoWithCorrection();
    const QString printed = m_install->path(QStringLiteral("chart.pdf"));
    reports::setTestPrintFile(printed);
    bool checked = false;
    // Only print and close here; the checks run on the PDF text afterwards.
    driver::whenShown<TfrmTaxChart>(frmTaxChart, [&](TfrmTaxChart* f) {
        QTest::mouseClick(f->btnOK, Qt::LeftButton);
        checked = true;
        QTest::mouseClick(f->btnClose, Qt::LeftButton);
    });
    showTaxChart(nullptr);
    QVERIFY(checked);
    // Copies the PDF to the path in the environment variable, for inspection.
    if (qEnvironmentVariableIsSet("CORVANE_CHART_PDF"))
        QFile::copy(printed, qEnvironmentVariable("CORVANE_CHART_PDF"));
    const QString text = pdfText(printed);
    QVERIFY2(text.contains(QStringLiteral("-100")), qPrintable(text));
    // 0,000 shows the axis labels carry thousands separators, as in 25,000.
    QVERIFY2(text.contains(QStringLiteral("0,000")), qPrintable(text));
    // No figure of five or more digits without its separators.
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\d{5}"))), qPrintable(text));
}

QTEST_MAIN(TestTaxChart)
#include "tst_taxchart.moc"
