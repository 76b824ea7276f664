// Sums added up in the program give what the engine's exact-sum expression
// gives for the same amounts, to the last bit: whole millionths where every
// amount has at most six decimals, the plain sum otherwise.
#include "reports/exactsum.h"

#include <QtTest>
#include <sqlite3.h>

class TestExactSum : public QObject {
    Q_OBJECT
private slots:
    void sameAsTheEngine_data();
    void sameAsTheEngine();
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

QTEST_GUILESS_MAIN(TestExactSum)
#include "tst_exactsum.moc"
