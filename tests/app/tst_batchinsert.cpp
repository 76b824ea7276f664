// The batched insert: every row arrives once, in order, whatever the batches;
// detail rows follow their taxpayer; a refused row is named in the log.
#include "data/batchinsert.h"
#include "data/common.h"
#include "data/dataglobals.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "data/sqlvalue.h"
#include "data/transaction.h"
#include "tests/support/testinstall.h"

#include <QtTest>
#include <memory>
#include <sqlite3.h>

namespace {

QStringList rows(const QString& sql)
{
    Dataset q;
    q.setSql(sql);
    q.open();
    QStringList out;
    for (int r = 0; r < q.recordCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < q.fieldCount(); ++c) {
            const QVariant v = q.valueAt(r, c);
            cells << (v.isNull() ? QStringLiteral("<null>") : sqlvalue::text(v));
        }
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Area n as written: a quote and a NULL among the values.
QVariantList area(int n)
{
    return {QStringLiteral("A%1").arg(n, 4, 10, QLatin1Char('0')),
            n % 7 == 0 ? QVariant() : QVariant(QStringLiteral("O'Brien \"%1\"").arg(n)), QStringLiteral("u1")};
}

QString areaText(int n)
{
    const QVariantList v = area(n);
    return QStringLiteral("%1|%2|%3").arg(v[0].toString(), v[1].isNull() ? QStringLiteral("<null>") : v[1].toString(),
                                          v[2].toString());
}

} // namespace

class TestBatchInsert : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    void init() { m_install = std::make_unique<TestInstall>(); }
    void cleanup() { m_install.reset(); }

    void everyRowOnceInOrder_data();
    void everyRowOnceInOrder();
    void batchesKeepWithinTheEnginesLimit_data();
    void batchesKeepWithinTheEnginesLimit();
    void detailRowsFollowTheirTaxpayer();
    void refusedRow_data();
    void refusedRow();
};

void TestBatchInsert::everyRowOnceInOrder_data()
{
    QTest::addColumn<int>("count");
    const int batch = batchinsert::rowsPerStatement(3);
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("a batch less one") << batch - 1;
    QTest::newRow("one batch") << batch;
    QTest::newRow("a batch and one") << batch + 1;
    QTest::newRow("two batches and some") << 2 * batch + 17;
}

void TestBatchInsert::everyRowOnceInOrder()
{
    QFETCH(int, count);
    QStringList expected;
    {
        Transaction tr;
        BatchInsert ins(QStringLiteral("area"), {"aCode", "aName", "mCode"});
        for (int n = 0; n < count; ++n) {
            ins.add(area(n));
            expected << areaText(n);
        }
        ins.flush();
        QCOMPARE(ins.pendingRows(), 0);
        ins.flush(); // nothing left: no statement
        tr.commit();
    }
    QCOMPARE(rows(QStringLiteral("SELECT aCode, aName, mCode FROM area ORDER BY aCode")), expected);
    QCOMPARE(m_install->errorLog(), QString());
}

void TestBatchInsert::batchesKeepWithinTheEnginesLimit_data()
{
    QTest::addColumn<int>("columns");
    QTest::newRow("one column") << 1;
    QTest::newRow("the taxpayer's fifteen") << 15;
    QTest::newRow("wider than a batch of the most rows") << 400;
    QTest::newRow("wider than the limit") << 40000;
}

// A batch never binds more values than the engine takes, and holds a row at
// least.
void TestBatchInsert::batchesKeepWithinTheEnginesLimit()
{
    QFETCH(int, columns);
    const int rows = batchinsert::rowsPerStatement(columns);
    QVERIFY(rows >= 1);
    if (columns <= batchinsert::maxParameters())
        QVERIFY(qint64(rows) * columns <= batchinsert::maxParameters());
    // What the engine binds at most: the file's own limit, the server's 65535.
    const qint64 engine = frmDm->server() ? 65535 : sqlite3_limit(frmDm->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    QVERIFY2(batchinsert::maxParameters() <= engine, qPrintable(QString::number(engine)));
}

// A payment goes in only under a taxpayer already there: a payments' batch
// that fills before the taxpayers' one writes those taxpayers first.
void TestBatchInsert::detailRowsFollowTheirTaxpayer()
{
    const int batch = batchinsert::rowsPerStatement(3);
    {
        Transaction tr;
        BatchInsert taxer(QStringLiteral("taxer"), {"tCode", "mCode"});
        BatchInsert tax(QStringLiteral("tax"), {"tCode", "tDate", "tTax"});
        tax.after(&taxer);
        for (int t = 0; t < 3; ++t) {
            const QString code = QStringLiteral("T%1").arg(t);
            taxer.add({code, QStringLiteral("u1")});
            for (int p = 0; p < batch + 5; ++p)
                tax.add({code, QStringLiteral("2024-01-01"), double(p)});
        }
        QCOMPARE(taxer.pendingRows(), 0);
        tax.flush();
        taxer.flush();
        tr.commit();
    }
    QCOMPARE(rows(QStringLiteral("SELECT tCode, COUNT(*) FROM tax GROUP BY tCode ORDER BY tCode")),
             (QStringList{QStringLiteral("T0|%1").arg(batch + 5), QStringLiteral("T1|%1").arg(batch + 5),
                          QStringLiteral("T2|%1").arg(batch + 5)}));
    QCOMPARE(rows(QStringLiteral("SELECT tCode FROM taxer ORDER BY tCode")), (QStringList{"T0", "T1", "T2"}));
}

void TestBatchInsert::refusedRow_data()
{
    QTest::addColumn<QString>("context");
    QTest::newRow("with a log context") << QStringLiteral("frmMain.actImportExecute");
    QTest::newRow("without") << QString();
}

// A refused batch throws the engine's refusal and writes nothing; with a log
// context the log names the row it refused, with its values.
void TestBatchInsert::refusedRow()
{
    QFETCH(QString, context);
    QString message;
    {
        Transaction tr;
        BatchInsert ins(QStringLiteral("area"), {"aCode", "aName", "mCode"}, context);
        for (int n = 0; n < 5; ++n)
            ins.add(n == 3 ? QVariantList{QStringLiteral("LONG"), QString(101, QChar(u'长')), QStringLiteral("u1")}
                           : area(n));
        try {
            ins.flush();
            QFAIL("the overlong name went in");
        } catch (const DbError& e) {
            message = e.message();
        }
        QCOMPARE(ins.pendingRows(), 5);
    }
    QVERIFY2(message.contains(QStringLiteral("片区名称超过100个字符")), qPrintable(message));
    QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM area")), QStringList{"0"});
    const QString log = m_install->errorLog();
    if (context.isEmpty()) {
        QCOMPARE(log, QString());
        return;
    }
    QVERIFY2(log.contains(context), qPrintable(log));
    // the single row's statement, its values, and the engine's refusal
    QVERIFY2(log.contains(QStringLiteral("INSERT INTO area(aCode, aName, mCode) VALUES (?, ?, ?)\r\n")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("1='LONG'")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("'A0000'")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("片区名称超过100个字符")), qPrintable(log));
}

QTEST_MAIN(TestBatchInsert)
#include "tst_batchinsert.moc"
