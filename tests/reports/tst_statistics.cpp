// The statistics cells: periods ending today, counts by status change, tax
// by the taxpayer's current type, totals, other users never counted.
#include "data/common.h"
#include "app/globals.h"
#include "reports/preview.h"
#include "reports/reports.h"
#include "reports/exactsum.h"
#include "reports/statistics.h"
#include "widgets/handler.h"
#include "widgets/msgbox.h"
#include "tests/reports/reportdb.h"
#include "tests/support/testinstall.h"

#include <QtTest>
#include <limits>
#include <memory>

namespace {
// Run date of the cell cases: month period 2004-02-29..2004-03-31, year 2003-03-31..2004-03-31.
const QDate kToday(2004, 3, 31);

// Gives n copies of "0", for the rows a case leaves empty.
QStringList zeros(int n)
{
    return QStringList(n, QStringLiteral("0"));
}
} // namespace

class TestStatistics : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        UserInfo.UserCode = QStringLiteral("u1");
        m_install->signIn(UserInfo.UserCode);
    }
    void cleanup()
    {
        // The hook is cleared so that a lambda capturing a finished test's local variables is
        // never called by a later test.
        reports::setPreviewHook({});
        m_install.reset();
    }

    void periods_data();
    void periods();
    void cells_data();
    void cells();
    void generalFormat_data();
    void generalFormat();
    void paymentCountsUnderTheTypeAtRunTime();
    void failedStatementGivesNoCells();
    void amountThatIsNoNumberGivesNoCells();
    void actionPreviewsTheSheet();
};

void TestStatistics::periods_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("year");
    // The month start is the same day one month back, cut to the month's last day. For example, 31
    // March 2004 gives 29 February because 2004 is a leap year, and 29 February 2004 minus twelve
    // months gives 28 February 2003.
    QTest::newRow("31 March 2004") << QDate(2004, 3, 31) << "2004-02-29"
                                   << "2003-03-31";
    QTest::newRow("29 February 2004") << QDate(2004, 2, 29) << "2004-01-29"
                                      << "2003-02-28";
    QTest::newRow("15 January") << QDate(2004, 1, 15) << "2003-12-15"
                                << "2003-01-15";
    QTest::newRow("31 May") << QDate(2005, 5, 31) << "2005-04-30"
                            << "2004-05-31";
}

void TestStatistics::periods()
{
    QFETCH(QDate, today);
    QFETCH(QString, month);
    QFETCH(QString, year);
    QCOMPARE(reports::monthsBefore(today, 1), month);
    QCOMPARE(reports::monthsBefore(today, 12), year);
}

void TestStatistics::cells_data()
{
    // taxers: "mCode|tCode|taxType|taxStatus|taxStatusChangeDate" ("~" stands for NULL)
    // payments: "tCode|tDate|tTax"; keys: "key=value" lines written to the settings file
    QTest::addColumn<QStringList>("taxers");
    QTest::addColumn<QStringList>("payments");
    QTest::addColumn<QStringList>("keys");
    // Rows 1 to 6 count taxpayers by status, row 7 adds rows 1 to 3, rows 8 to 11 sum tax by type,
    // and row 12 adds rows 8 to 11.
    QTest::addColumn<QStringList>("month"); // rows 1 to 12
    QTest::addColumn<QStringList>("year");

    // Only user u2 has data, so u1's sheet is all zeros even though the status, type and date
    // would match.
    QTest::newRow("user without taxpayers")
        << QStringList{"u2|X1|注册纯地税户|正常户|2004-03-31"} << QStringList{"X1|2004-03-31|50"}
        << QStringList{} << zeros(12) << zeros(12);

    // Both ends of each period count. The month takes A1 (2004-02-29) and A2 (today), giving 2.
    // The year also takes A3 and A7 (2003-03-31), giving 4. An empty date (A4), NULL (A5), a day
    // after today (A6) and a day before the year (A8) never count.
    QTest::newRow("change date bounds")
        << QStringList{"u1|A1||正常户|2004-02-29", "u1|A2||正常户|2004-03-31", "u1|A3||正常户|2004-02-28",
                       "u1|A4||正常户|",           "u1|A5||正常户|~",          "u1|A6||正常户|2004-04-01",
                       "u1|A7||正常户|2003-03-31", "u1|A8||正常户|2003-03-30"}
        << QStringList{} << QStringList{} << (QStringList{"2", "0", "0", "0", "0", "0", "2"} + zeros(5))
        << (QStringList{"4", "0", "0", "0", "0", "0", "4"} + zeros(5));

    QStringList counts;
    const char* statuses[6] = {"正常户", "未申报户", "非正常户", "失踪户", "停业户", "注销户"};
    const int n[6] = {5, 2, 1, 4, 0, 3};
    int code = 0;
    // Codes run S1, S2 and on across all statuses, so each taxpayer is distinct. Status s gets
    // n[s] taxpayers, which makes row 7 equal 5+2+1 = 8.
    for (int s = 0; s < 6; ++s)
        for (int i = 0; i < n[s]; ++i)
            counts << QStringLiteral("u1|S%1||%2|2004-03-15").arg(++code).arg(QString::fromUtf8(statuses[s]));
    counts << "u2|Z1||正常户|2004-03-15"
           << "u2|Z2||未申报户|2004-03-15";
    QTest::newRow("row 7 adds rows 1 to 3; other users never count")
        << counts << QStringList{} << QStringList{}
        << (QStringList{"5", "2", "1", "4", "0", "3", "8"} + zeros(5))
        << (QStringList{"5", "2", "1", "4", "0", "3", "8"} + zeros(5));

    // u1's 100.5 and 200 give 300.5. P9 belongs to u2, so its 1000 is left out.
    QTest::newRow("100.5 + 200 for registered local-tax-only")
        << QStringList{"u1|P1|注册纯地税户||", "u1|P2|注册纯地税户||", "u2|P9|注册纯地税户||"}
        << QStringList{"P1|2004-03-01|100.5", "P2|2004-03-31|200", "P9|2004-03-31|1000"} << QStringList{}
        << (zeros(7) + QStringList{"300.5", "0", "0", "0", "300.5"})
        << (zeros(7) + QStringList{"300.5", "0", "0", "0", "300.5"});

    // The month has today's 1 and 2004-02-29's 1000, giving 1001. The year adds 2003-03-31's 10
    // and 2004-02-28's 10000, giving 11011. The payment dated 2003-03-30 and the one with no date
    // never count.
    QTest::newRow("today counts in both, twelve months ago in the year only")
        << QStringList{"u1|P1|临时共管户||"}
        << QStringList{"P1|2004-03-31|1",    "P1|2003-03-31|10",    "P1|2003-03-30|100",
                       "P1|2004-02-29|1000", "P1|2004-02-28|10000", "P1|~|100000"}
        << QStringList{} << (zeros(10) + QStringList{"1001", "1001"})
        << (zeros(10) + QStringList{"11011", "11011"});

    // Rows 8 to 11 are registered local, temporary local, registered joint, temporary joint.
    QTest::newRow("each type in its own row")
        << QStringList{"u1|P1|注册纯地税户||", "u1|P2|临时纯地税户||", "u1|P3|注册共管户||",
                       "u1|P4|临时共管户||"}
        << QStringList{"P1|2004-03-01|1", "P2|2004-03-01|2", "P3|2004-03-01|4", "P4|2004-03-01|8.25"}
        << QStringList{} << (zeros(7) + QStringList{"1", "2", "4", "8.25", "15.25"})
        << (zeros(7) + QStringList{"1", "2", "4", "8.25", "15.25"});

    QStringList drifting;
    // a week apart, so the engine meets them in this order
    QDate day(2003, 4, 1);
    // Each cent amount becomes text with two decimals, a week later than the one before, starting
    // on 2003-04-01.
    for (qint64 c : reportdb::kDriftingCents) {
        drifting << QStringLiteral("P1|%1|%2").arg(day.toString(Qt::ISODate)).arg(c / 100.0, 0, 'f', 2);
        day = day.addDays(7);
    }
    // P2's 0.125 + 0.0625 keeps all four decimals as 0.1875. The year total is 81919.29 + 0.1875 −
    // 100 = 81819.4775.
    QTest::newRow("sums of money are exact, more decimals kept")
        << QStringList{"u1|P1|注册纯地税户||", "u1|P2|临时纯地税户||", "u1|P3|注册共管户||"}
        << (drifting + QStringList{"P2|2004-03-01|0.125", "P2|2004-03-02|0.0625", "P3|2004-03-03|-100"})
        << QStringList{} << (zeros(7) + QStringList{"0", "0.1875", "-100", "0", "-99.8125"})
        << (zeros(7) + QStringList{"81919.29", "0.1875", "-100", "0", "81819.4775"});

    // Both engines give the same cells for amounts of any size.
    QTest::newRow("amounts past the 64-bit millionths")
        << QStringList{"u1|P1|注册纯地税户||", "u1|P2|临时纯地税户||", "u1|P3|注册共管户||"}
        << QStringList{"P1|2004-03-01|10000000000000", "P2|2004-03-01|9200000000000", "P2|2004-03-02|0.5",
                       "P3|2004-03-03|-10000000000000", "P1|2003-05-01|0.375"}
        << QStringList{}
        << (zeros(7) + QStringList{"10000000000000", "9200000000000.5", "-10000000000000", "0", "9200000000000.5"})
        << (zeros(7) +
            QStringList{"10000000000000.4", "9200000000000.5", "-10000000000000", "0", "9200000000000.9"});
    // Each 9200000000000 alone fits in 64-bit millionths, but together they make 1.84e19, which
    // does not.
    QTest::newRow("a sum past 2^63 millionths")
        << QStringList{"u1|P1|注册纯地税户||"}
        << QStringList{"P1|2004-03-01|9200000000000", "P1|2004-03-02|9200000000000", "P1|2004-03-03|0.375"}
        << QStringList{} << (zeros(7) + QStringList{"18400000000000.4", "0", "0", "0", "18400000000000.4"})
        << (zeros(7) + QStringList{"18400000000000.4", "0", "0", "0", "18400000000000.4"});
    // Beside 1e300, both the 1 and the −2e19 vanish in the double sum, so rows 8 and 12 show
    // 1e+300.
    QTest::newRow("amounts past 9.2e18 take the plain sum")
        << QStringList{"u1|P1|注册纯地税户||", "u1|P2|临时纯地税户||"}
        << QStringList{"P1|2004-03-01|1e300", "P1|2004-03-02|1", "P2|2004-03-01|-2e19"} << QStringList{}
        << (zeros(7) + QStringList{"1e+300", "-2e+19", "0", "0", "1e+300"})
        << (zeros(7) + QStringList{"1e+300", "-2e+19", "0", "0", "1e+300"});

    // pA and PA both match Pa, giving 5 + 6 = 11. PB's two payments have NULL amounts and add
    // nothing.
    QTest::newRow("codes match whatever their letter case; empty amounts add nothing")
        << QStringList{"u1|Pa|注册纯地税户||", "u1|PB|临时纯地税户||"}
        << QStringList{"pA|2004-03-01|5", "PA|2004-03-02|6", "pb|2004-03-03|~", "Pb|2003-05-01|~"}
        << QStringList{} << (zeros(7) + QStringList{"11", "0", "0", "0", "11"})
        << (zeros(7) + QStringList{"11", "0", "0", "0", "11"});

    // Both keys name 共管, so D1's 9 fills rows 10 and 11, and row 12 adds it twice, giving 18. The
    // type 其他 matches no row.
    QTest::newRow("a type named for two rows fills both")
        << QStringList{"u1|D1|共管||", "u1|D2|其他||"} << QStringList{"D1|2004-03-01|9", "D2|2004-03-01|1"}
        << QStringList{"rp注册共管户=共管", "rp临时共管户=共管"}
        << (zeros(7) + QStringList{"0", "0", "9", "9", "18"}) << (zeros(7) + QStringList{"0", "0", "9", "9", "18"});

    // Row 4 now counts 正常户 as well, and 失踪户 (N3) is counted in no row. N2's 2003-06-01 falls in
    // the year only, so the month shows 1 and the year shows 2.
    QTest::newRow("a status named for two rows fills both")
        << QStringList{"u1|N1||正常户|2004-03-01", "u1|N2||正常户|2003-06-01", "u1|N3||失踪户|2004-03-01"}
        << QStringList{} << QStringList{"rp失踪户=正常户"}
        << (QStringList{"1", "0", "0", "1", "0", "0", "1"} + zeros(5))
        << (QStringList{"2", "0", "0", "2", "0", "0", "2"} + zeros(5));

    // The year's payments may be read in two halves, the second from six months back.
    QTest::newRow("payments either side of the half year count once")
        << QStringList{"u1|H1|注册共管户||"}
        << QStringList{"H1|2003-09-29|1", "H1|2003-09-30|10", "H1|2003-10-01|100", "H1|2003-04-01|1000"}
        << QStringList{} << zeros(12) << (zeros(9) + QStringList{"1111", "0", "1111"});

    QTest::newRow("quote in a key value counts normally")
        << QStringList{"u1|Q1|个'体|正'常|2004-03-01"} << QStringList{"Q1|2004-03-02|7"}
        << QStringList{"rp正常户=正'常", "rp注册纯地税户=个'体"}
        << (QStringList{"1", "0", "0", "0", "0", "0", "1", "7", "0", "0", "0", "7"})
        << (QStringList{"1", "0", "0", "0", "0", "0", "1", "7", "0", "0", "0", "7"});

    // The empty key values match the empty text. Row 1 counts E3, whose status is empty, and row 8
    // takes E1's 3, since its type is empty. E2's NULL type and status match neither row, so its 5
    // is left out.
    QTest::newRow("missing key counts the empty text, not NULL")
        << QStringList{"u1|E1||正常户|2004-03-01", "u1|E2|~|~|2004-03-01", "u1|E3|||2004-03-01"}
        << QStringList{"E1|2004-03-01|3", "E2|2004-03-01|5"} << QStringList{"rp正常户=", "rp注册纯地税户="}
        << (QStringList{"1", "0", "0", "0", "0", "0", "1", "3", "0", "0", "0", "3"})
        << (QStringList{"1", "0", "0", "0", "0", "0", "1", "3", "0", "0", "0", "3"});
}

void TestStatistics::cells()
{
    QFETCH(QStringList, taxers);
    QFETCH(QStringList, payments);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, month);
    QFETCH(QStringList, year);
    // "~" becomes a NULL value, while an empty field stays an empty string.
    auto value = [](const QString& s) { return s == QStringLiteral("~") ? QVariant() : QVariant(s); };
    for (const QString& t : taxers) {
        const QStringList f = t.split(QLatin1Char('|'));
        reportdb::addSimple(f[0], f[1], value(f[2]), value(f[3]), value(f[4]));
    }
    for (const QString& p : payments) {
        const QStringList f = p.split(QLatin1Char('|'));
        // The amount is stored as a double, and "~" stores NULL.
        QVERIFY(fillSql(QStringLiteral("test"), QStringLiteral("INSERT INTO tax(tCode, tDate, tTax) VALUES(?,?,?)"),
                        {f[0], value(f[1]), f[2] == QStringLiteral("~") ? QVariant() : QVariant(f[2].toDouble())}));
    }
    // The key name is the text before the first '='. The value is everything after it, which may
    // be empty.
    for (const QString& k : keys)
        writeIniValue(IniFileName, QStringLiteral("DataDic"), k.section(QLatin1Char('='), 0, 0),
                      k.section(QLatin1Char('='), 1));
    const QStringList cells = reports::computeStatistics(UserInfo.UserCode, IniFileName, kToday);
    // The first 12 cells are the month column and the last 12 are the year column.
    QCOMPARE(cells.size(), 24);
    QCOMPARE(cells.mid(0, 12), month);
    QCOMPARE(cells.mid(12, 12), year);
    QCOMPARE(m_install->errorLog(), QString());
}

void TestStatistics::generalFormat_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 200.0 << "200";
    QTest::newRow("fraction") << 300.5 << "300.5";
    QTest::newRow("no separators") << 1234567.25 << "1234567.25";
    // The double sum is 0.30000000000000004, which rounds to 0.3 at 15 significant digits.
    QTest::newRow("15 significant digits") << 0.1 + 0.2 << "0.3";
    QTest::newRow("zero") << 0.0 << "0";
}

void TestStatistics::generalFormat()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(reports::generalNumber(value), text);
}

void TestStatistics::paymentCountsUnderTheTypeAtRunTime()
{
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("P1"), QStringLiteral("注册纯地税户"),
                        QVariant());
    reportdb::addPayment(QStringLiteral("P1"), QStringLiteral("2004-03-01"), 40);
    QCOMPARE(reports::computeStatistics(UserInfo.UserCode, IniFileName, kToday).mid(7, 5),
             (QStringList{"40", "0", "0", "0", "40"}));
    // The same 40 moves from row 8 to row 11 once the type changes, because tax is grouped by the
    // taxpayer's type when the sheet is computed, not when the payment was made.
    QVERIFY(fillSql(QStringLiteral("test"), QStringLiteral("UPDATE taxer SET taxType=? WHERE tCode=?"),
                    {QStringLiteral("临时共管户"), QStringLiteral("P1")}));
    QCOMPARE(reports::computeStatistics(UserInfo.UserCode, IniFileName, kToday).mid(7, 5),
             (QStringList{"0", "0", "0", "40", "40"}));
}

void TestStatistics::failedStatementGivesNoCells()
{
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("F1"), QStringLiteral("注册纯地税户"),
                        QStringLiteral("正常户"), QStringLiteral("2004-03-01"));
    // Renaming the tax table makes the statement that reads payments fail.
    QVERIFY(fillExec(QStringLiteral("test"), QStringLiteral("ALTER TABLE tax RENAME TO tax_gone")));
    QString failure;
    const QStringList cells = reports::computeStatistics(UserInfo.UserCode, IniFileName, kToday, nullptr, &failure);
    // No cell at all, never a sheet of zeros; the first failed statement
    // ends the sheet and is logged, statement and the engine's words.
    QCOMPARE(cells, QStringList());
    QVERIFY(!failure.isEmpty());
    // That context line appears twice in the log.
    QCOMPARE(m_install->errorLog().count(QStringLiteral("frmMain.actStasticsExecute.getTax\r\n")), 2);
    QVERIFY(m_install->errorLog().contains(QStringLiteral("tax")));

    // The action says why and shows no sheet.
    int shown = 0;
    reports::setPreviewHook([&shown](const report::Report&) { ++shown; });
    Msg::clearShown();
    // The action reports failure, previews nothing and shows one message that ends with the
    // failure text.
    QVERIFY(!runHandler([] { printStatistics(nullptr); }));
    QCOMPARE(shown, 0);
    QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("无法读取统计表的数据：\r\n") + failure});
}

void TestStatistics::amountThatIsNoNumberGivesNoCells()
{
    reportdb::addSimple(QStringLiteral("u1"), QStringLiteral("P1"), QStringLiteral("注册纯地税户"), QVariant());
    reportdb::addPayment(QStringLiteral("P1"), QStringLiteral("2004-03-01"), 5);
    // An infinite amount cannot be summed, so no cells come back and the failure text names that.
    reportdb::addPayment(QStringLiteral("P1"), QStringLiteral("2004-03-02"), std::numeric_limits<double>::infinity());
    QString failure;
    QCOMPARE(reports::computeStatistics(UserInfo.UserCode, IniFileName, kToday, nullptr, &failure), QStringList());
    QCOMPARE(failure, reports::notSummableText());
}

void TestStatistics::actionPreviewsTheSheet()
{
    QList<report::Report> shown;
    reports::setPreviewHook([&shown](const report::Report& r) { shown.append(r); });
    // The action uses the current date, and with an empty database all 24 cells show "0".
    printStatistics(nullptr);
    QCOMPARE(shown.size(), 1);
    const report::Report& rep = shown.first();
    QCOMPARE(rep.pages.size(), 1);
    QVERIFY(rep.outlineAndSearch);
    QStringList texts;
    for (const report::Box& b : rep.pages.first().boxes)
        texts << b.text;
    QVERIFY(texts.contains(QStringLiteral("统计日期：") +
                           QDate::currentDate().toString(QStringLiteral("yyyy年MM月dd日"))));
    QVERIFY(texts.contains(QStringLiteral("合计户数（7）=1+2+3")));
    QVERIFY(texts.contains(QStringLiteral("审核人：（签名）   ")));
    QCOMPARE(texts.count(QStringLiteral("0")), 24);
}

QTEST_MAIN(TestStatistics)
#include "tst_statistics.moc"
