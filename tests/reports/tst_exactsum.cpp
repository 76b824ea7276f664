// Sums added up in the program give what the engine's exact-sum expression
// gives for the same amounts, to the last bit: whole millionths where every
// amount has at most six decimals, the plain sum otherwise.
#include "reports/exactsum.h"

#include <QtTest>
#include <limits>
#include <sqlite3.h>

class TestExactSum : public QObject {
    Q_OBJECT
private slots:
    void sameAsTheEngine_data();
    void sameAsTheEngine();
    void largeAmounts_data();
    void largeAmounts();
    void noNumber();
};

void TestExactSum::sameAsTheEngine_data()
{
    QTest::addColumn<QList<double>>("amounts");
    QTest::newRow("cents that drift as doubles") << QList<double>{0.1, 0.2, 0.3, 98906.31, -0.07, 12.34};
    QTest::newRow("up to six decimals") << QList<double>{0.125, 0.0625, 0.000001, -0.000001, 3.141592};
    QTest::newRow("seven decimals: the plain sum") << QList<double>{0.1, 0.2, 0.0000001};
    QTest::newRow("half millionths: the plain sum") << QList<double>{0.0000005, -0.0000015, 2.5e-7};
    QTest::newRow("negative amounts round away from zero") << QList<double>{-0.125, -2.675, -1e-6, 0.5};
    QTest::newRow("beyond 2^52 millionths") << QList<double>{4503599627.370497};
    QTest::newRow("one amount") << QList<double>{81919.29};
}

void TestExactSum::sameAsTheEngine()
{
    QFETCH(QList<double>, amounts);
    reports::ExactSum sum;
    for (double a : amounts)
        sum.add(a);
    // And the same amounts added in two parts, then together: the same
    // figure as the sheet prints it (a plain sum may differ in its last
    // bits, being added in another order).
    reports::ExactSum first, second;
    for (qsizetype i = 0; i < amounts.size(); ++i)
        (i % 2 ? second : first).add(amounts[i]);
    first.add(second);

    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(c REAL)", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &st, nullptr);
    for (double a : amounts) {
        sqlite3_bind_double(st, 1, a);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT " CORVANE_EXACT_SUM("c") " FROM t", -1, &st, nullptr);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    const double engine = sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);

    QCOMPARE(QString::number(sum.value(), 'g', 17), QString::number(engine, 'g', 17));
    QCOMPARE(QString::number(first.value(), 'g', 15), QString::number(engine, 'g', 15));
}

void TestExactSum::largeAmounts_data()
{
    // amounts; the decimal sum they make, as text (read as the nearest binary number)
    QTest::addColumn<QList<double>>("amounts");
    QTest::addColumn<QString>("sum");
    QTest::newRow("1e13") << QList<double>{1e13} << "10000000000000";
    QTest::newRow("9.2e12 and cents") << QList<double>{9.2e12, 0.07, 0.01} << "9200000000000.08";
    QTest::newRow("-1e13 and a fraction") << QList<double>{-1e13, 0.5} << "-9999999999999.5";
    QTest::newRow("past 2^63 millionths") << QList<double>{9.2e12, 9.2e12, 0.375} << "18400000000000.375";
    QTest::newRow("past 2^64 millionths, back below")
        << QList<double>{1e13, 1e13, 1e13, -3e13, 0.1, 0.2} << "0.3";
    QTest::newRow("largest whole yuan of the range") << QList<double>{9.1e18, 9.1e18} << "18200000000000000000";
    QTest::newRow("past 9.2e18: the plain sum") << QList<double>{1e300, 1} << "1e300";
}

// Amounts of any size add up to their decimal sum, where whole millionths
// would pass the 64-bit range; far beyond it the plain sum is kept.
void TestExactSum::largeAmounts()
{
    QFETCH(QList<double>, amounts);
    QFETCH(QString, sum);
    reports::ExactSum all, first, second;
    for (qsizetype i = 0; i < amounts.size(); ++i) {
        all.add(amounts[i]);
        (i % 2 ? second : first).add(amounts[i]);
    }
    first.add(second);
    QCOMPARE(QString::number(all.value(), 'g', 17), QString::number(sum.toDouble(), 'g', 17));
    QCOMPARE(QString::number(first.value(), 'g', 17), QString::number(sum.toDouble(), 'g', 17));
    QVERIFY(reports::isSummable(all.value()));
}

// An infinite amount makes a sum that is no figure; the sheet's total of
// cells adds large texts exactly.
void TestExactSum::noNumber()
{
    reports::ExactSum s;
    s.add(5);
    s.add(std::numeric_limits<double>::infinity());
    QVERIFY(!reports::isSummable(s.value()));
    reports::ExactSum both;
    both.add(std::numeric_limits<double>::infinity());
    both.add(-std::numeric_limits<double>::infinity());
    QVERIFY(!reports::isSummable(both.value()));
    QCOMPARE(reports::addNumberTexts({QStringLiteral("18400000000000.4"), QStringLiteral("-10000000000000"),
                                      QStringLiteral("0.000001"), QString()}),
             QStringLiteral("8400000000000.400001"));
}

QTEST_GUILESS_MAIN(TestExactSum)
#include "tst_exactsum.moc"
