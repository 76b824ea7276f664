// Rows read one at a time: values as the engine holds them, NULL apart from
// the empty text, and several statements at once each reaching its own part.
#include "data/common.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "tests/support/testinstall.h"

#include <sqlite3.h>

#include <QtTest>
#include <array>
#include <memory>

class TestDatasetScan : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        QVERIFY(execSql(QStringLiteral("test"),
                        QStringLiteral("INSERT INTO taxer(tCode) "
                                       "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000) "
                                       "SELECT 'T' || (1000 + i) FROM k")));
        QVERIFY(execSql(QStringLiteral("test"),
                        QStringLiteral("INSERT INTO tax(tCode, tDate, tTax) "
                                       "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000) "
                                       "SELECT 'T' || (1000 + i), CASE WHEN i % 2 = 0 THEN '' END, i / 4.0 FROM k")));
    }
    void cleanup() { m_install.reset(); }
    void valuesAsStored();
    void partsAtOnce();
    void failedPartThrown();
    void partsReadOneState();
};

void TestDatasetScan::valuesAsStored()
{
    Dataset q;
    q.setSql(QStringLiteral("SELECT tCode, tDate, tTax FROM tax WHERE tCode IN (?, ?) ORDER BY tCode"));
    q.setParams({QStringLiteral("T1001"), QStringLiteral("T1002")});
    QStringList seen;
    q.scan([&](const Dataset::ScanRow& r) {
        const QByteArrayView date = r.text(1);
        seen << QStringLiteral("%1 %2 %3 %4")
                    .arg(QString::fromUtf8(r.text(0)), date.isNull() ? QStringLiteral("NULL") : QStringLiteral("'%1'").arg(QString::fromUtf8(date)))
                    .arg(r.number(2))
                    .arg(r.isNull(1) ? QStringLiteral("true") : QStringLiteral("false"));
    });
    QCOMPARE(seen, (QStringList{"T1001 NULL 0.25 true", "T1002 '' 0.5 false"}));
    QVERIFY(!q.isActive()); // the dataset keeps no rows of a scan
}

void TestDatasetScan::partsAtOnce()
{
    Dataset q;
    std::array<int, 3> rows{0, 0, 0};
    std::array<double, 3> sums{0, 0, 0};
    q.scanAtOnce({{QStringLiteral("SELECT tTax FROM tax WHERE tCode < ?"), {QStringLiteral("T2000")}},
                  {QStringLiteral("SELECT tTax FROM tax WHERE tCode >= ? AND tCode < ?"),
                   {QStringLiteral("T2000"), QStringLiteral("T3000")}},
                  {QStringLiteral("SELECT tTax FROM tax WHERE tCode >= ?"), {QStringLiteral("T3000")}}},
                 [&](int part, const Dataset::ScanRow& r) {
                     ++rows[size_t(part)]; // each part only on its own thread
                     sums[size_t(part)] += r.number(0);
                 });
    QCOMPARE(rows, (std::array<int, 3>{999, 1000, 1001}));
    QCOMPARE(sums[0] + sums[1] + sums[2], 3000.0 * 3001 / 2 / 4);
}

void TestDatasetScan::failedPartThrown()
{
    Dataset q;
    std::array<int, 2> rows{0, 0};
    QVERIFY_THROWS_EXCEPTION(DbError, q.scanAtOnce({{QStringLiteral("SELECT tTax FROM tax"), {}},
                                                    {QStringLiteral("SELECT nothing FROM nowhere"), {}}},
                                                   [&](int part, const Dataset::ScanRow&) { ++rows[size_t(part)]; }));
    QCOMPARE(rows[0], 3000); // the other part ran to its end first
}

// Another program adds a taxpayer while the first part is being read: every
// part reads the data as it was when the scan began (on the file the writer
// waits for the scan; on the server the parts share one snapshot).
void TestDatasetScan::partsReadOneState()
{
    Dataset q;
    std::array<int, 2> rows{0, 0};
    bool written = false;
    auto writeMeanwhile = [&] {
        if (TestInstall::onServer()) {
            pgengine::Connection other(m_install->serverConninfo());
            other.exec(QStringLiteral("INSERT INTO taxer(tCode) VALUES('T9999')"));
            written = true;
            return;
        }
        sqlite3* other = nullptr;
        sqlite3_open_v2(m_install->path(QStringLiteral("tax.mdb")).toUtf8().constData(), &other,
                        SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(other, 200);
        written = sqlite3_exec(other, "INSERT INTO taxer(tCode) VALUES('T9999')", nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
        sqlite3_close(other);
    };
    q.scanAtOnce({{QStringLiteral("SELECT tCode FROM taxer"), {}}, {QStringLiteral("SELECT tCode FROM taxer"), {}}},
                 [&](int part, const Dataset::ScanRow&) {
                     if (part == 0 && rows[0] == 0)
                         writeMeanwhile();
                     ++rows[size_t(part)];
                 });
    QCOMPARE(rows[0], 3000);
    QCOMPARE(rows[1], 3000);
    // The writer got through on the server, and once the scan was over on the file.
    if (!written)
        writeMeanwhile();
    QVERIFY(written);
}

QTEST_MAIN(TestDatasetScan)
#include "tst_datasetscan.moc"
