// A long list read behind its first rows (Dataset::openInParts): the first
// rows at once, the rest in the same state of the data, what needs the
// whole list waiting for it, and a save while the rest still comes.
#include "data/common.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"
#include "tests/support/testinstall.h"

#include <QtTest>
#include <sqlite3.h>
#include <thread>

#include "tests/app/datasettest.h"

using namespace datasettest;

namespace {

constexpr int kRows = 40;

// Another officer's session on the same database; on the file it waits for
// the read lock as the program's connection would.
class OtherSession {
public:
    explicit OtherSession(const TestInstall& install)
    {
        if (TestInstall::onServer()) {
            m_server = std::make_unique<pgengine::Connection>(install.serverConninfo());
        } else {
            if (sqlite3_open(install.path(QStringLiteral("tax.mdb")).toUtf8().constData(), &m_db) != SQLITE_OK)
                qFatal("cannot open the database a second time");
            sqlite3_busy_timeout(m_db, 20000);
        }
    }
    ~OtherSession() { sqlite3_close(m_db); }
    void exec(const QString& sql, const QVariantList& values = {})
    {
        if (m_server)
            m_server->exec(sql, values);
        else
            sqlvalue::run(m_db, sql, values);
    }

private:
    std::unique_ptr<pgengine::Connection> m_server;
    sqlite3* m_db = nullptr;
};

QStringList codesOf(const Dataset& ds)
{
    QStringList out;
    const int c = ds.fieldIndex(QStringLiteral("tCode"));
    for (int r = 0; r < ds.recordCount(); ++r)
        out << ds.valueAt(r, c).toString();
    return out;
}

QStringList allCodes()
{
    QStringList out;
    for (int i = 1; i <= kRows; ++i)
        out << QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'));
    return out;
}

} // namespace

class TestDatasetParts : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        QStringList values;
        for (const QString& code : allCodes())
            values << QStringLiteral("('%1', '名称%1', 0)").arg(code);
        exec(QStringLiteral("INSERT INTO taxer(tCode, tName, tSelected) VALUES ") + values.join(QLatin1Char(',')));
        // Five rows at once, then parts of seven: the rest comes in parts.
        Dataset::setFetchParts(5, 7);
    }
    void cleanup()
    {
        Dataset::holdFetches(false);
        Dataset::setFetchParts(256, 16384);
        m_install.reset();
    }

    void firstRowsThenTheRest();
    void restFromTheSameState_data();
    void restFromTheSameState();
    void wholeListWaits_data();
    void wholeListWaits();
    void saveWhileTheRestComes();
    void reopenDropsTheRest();
    void startedReadIsTaken_data();
    void startedReadIsTaken();

private:
    void openList(Dataset& ds)
    {
        ds.setSql(QStringLiteral("SELECT * FROM taxer WHERE 1=1 ORDER BY tCode"));
        ds.setUpdateTable(QStringLiteral("taxer"));
        ds.openInParts();
    }
    std::unique_ptr<TestInstall> m_install;
};

// The first rows are there when the open returns; the rest arrive from the
// event loop in order, each part announced, until all are there once.
void TestDatasetParts::firstRowsThenTheRest()
{
    Dataset::holdFetches(true);
    Dataset ds;
    QList<std::pair<int, int>> appended;
    connect(&ds, &Dataset::rowsAboutToBeAppended, &ds, [&](int first, int last) { appended.append({first, last}); });
    QSignalSpy finished(&ds, &Dataset::fetchFinished);
    openList(ds);
    QCOMPARE(ds.recordCount(), 5);
    QVERIFY(ds.isFetching());
    QCOMPARE(ds.recNo(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(ds.recordCount(), 5); // held: nothing more came
    Dataset::holdFetches(false);
    QTRY_VERIFY(!ds.isFetching());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(codesOf(ds), allCodes());
    QVERIFY(!appended.isEmpty());
    QCOMPARE(appended.first().first, 5);
    QCOMPARE(appended.last().second, kRows - 1);
    for (qsizetype i = 1; i < appended.size(); ++i)
        QCOMPARE(appended[i].first, appended[i - 1].second + 1);
    QCOMPARE(ds.recNo(), 0); // the cursor stays where the first rows put it
}

// A row another officer adds or deletes after the first rows were read
// changes nothing in the rest: the list is as of its reading.
void TestDatasetParts::restFromTheSameState_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QStringList>("expected");
    QStringList all = allCodes();
    QTest::newRow("a row added at the end")
        << "INSERT INTO taxer(tCode, tName, tSelected) VALUES ('T999', '新户', 0)" << all;
    QTest::newRow("a row added among the rest")
        << "INSERT INTO taxer(tCode, tName, tSelected) VALUES ('T0305', '新户', 0)" << all;
    QTest::newRow("a row of the rest deleted") << "DELETE FROM taxer WHERE tCode = 'T030'" << all;
}

void TestDatasetParts::restFromTheSameState()
{
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, expected);
    Dataset::holdFetches(true);
    Dataset ds;
    openList(ds);
    QCOMPARE(ds.recordCount(), 5);
    OtherSession other(*m_install);
    // On the file the other officer waits for the list's read lock; on the
    // server the change is in at once, outside the list's snapshot.
    std::thread writer([&] { other.exec(meanwhile); });
    if (TestInstall::onServer())
        writer.join(); // in before the rest is read
    Dataset::holdFetches(false);
    QTRY_VERIFY(!ds.isFetching());
    if (writer.joinable())
        writer.join();
    QCOMPARE(codesOf(ds), expected);
    // Read again, the list has the change.
    Dataset again;
    again.setSql(QStringLiteral("SELECT * FROM taxer WHERE 1=1 ORDER BY tCode"));
    again.open();
    QVERIFY(codesOf(again) != expected);
}

// Whatever needs the whole list reads the rest first: it never works on the
// part read so far.
void TestDatasetParts::wholeListWaits_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("sort") << "sort";
    QTest::newRow("filter") << "filter";
    QTest::newRow("locate") << "locate";
    QTest::newRow("save to a file") << "file";
}

void TestDatasetParts::wholeListWaits()
{
    QFETCH(QString, action);
    Dataset::holdFetches(true);
    Dataset ds;
    int waits = 0;
    ds.fetchWait = [&](const std::function<void()>& wait) {
        ++waits;
        wait();
    };
    openList(ds);
    QVERIFY(ds.isFetching());
    const int code = ds.fieldIndex(QStringLiteral("tCode"));
    if (action == QLatin1String("sort")) {
        ds.setSort({{code, true}});
        QCOMPARE(codesOf(ds).first(), QStringLiteral("T040"));
        QCOMPARE(codesOf(ds).size(), kRows);
    } else if (action == QLatin1String("filter")) {
        ds.setFilterText(QStringLiteral("tName='名称T033'"));
        ds.setFiltered(true);
        QCOMPARE(codesOf(ds), QStringList{QStringLiteral("T033")});
    } else if (action == QLatin1String("locate")) {
        QVERIFY(ds.locate(QStringLiteral("tCode"), QStringLiteral("t037")));
        QCOMPARE(ds.recNo(), 36);
    } else {
        const QString path = m_install->path(QStringLiteral("list.json"));
        ds.saveToFile(path);
        Dataset loaded;
        loaded.loadFromFile(path);
        QCOMPARE(codesOf(loaded), allCodes());
    }
    QVERIFY(!ds.isFetching());
    QCOMPARE(waits, 1); // the wait was shown
    // Nothing comes twice from the event loop afterwards.
    QCoreApplication::processEvents();
    QCOMPARE(ds.recordCount(), action == QLatin1String("filter") ? 1 : kRows);
}

// A row already read is saved while the rest still comes: on the file the
// save first lets the list read to its end (its read lock would keep the
// write from finishing), on the server it goes at once; either way the row
// is saved once and the list ends whole.
void TestDatasetParts::saveWhileTheRestComes()
{
    Dataset::holdFetches(true);
    Dataset ds;
    openList(ds);
    ds.moveTo(2);
    ds.edit();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("改过的名称"));
    ds.post();
    QCOMPARE(ds.state(), DatasetState::Browse);
    QCOMPARE(scalar(QStringLiteral("SELECT tName FROM taxer WHERE tCode = 'T003'")), QStringLiteral("改过的名称"));
    Dataset::holdFetches(false);
    QTRY_VERIFY(!ds.isFetching());
    QCOMPARE(codesOf(ds), allCodes());
    QCOMPARE(ds.valueAt(2, ds.fieldIndex(QStringLiteral("tName"))).toString(), QStringLiteral("改过的名称"));
}

// A new search while the rest of the last list still comes: only the new
// list's rows arrive.
void TestDatasetParts::reopenDropsTheRest()
{
    Dataset::holdFetches(true);
    Dataset ds;
    openList(ds);
    QVERIFY(ds.isFetching());
    ds.setSql(QStringLiteral("SELECT * FROM taxer WHERE tCode >= 'T036' ORDER BY tCode"));
    ds.openInParts();
    Dataset::holdFetches(false);
    QTRY_VERIFY(!ds.isFetching());
    QCoreApplication::processEvents();
    QCOMPARE(codesOf(ds), allCodes().mid(35));
    ds.close();
    QVERIFY(!ds.isFetching());
}

// The first read started on its own thread while the window's session reads
// something else: openInParts takes it, rows editable as ever; a statement
// changed since, or a close, reads anew.
void TestDatasetParts::startedReadIsTaken_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("taken") << QString();
    QTest::newRow("another statement since") << QStringLiteral("statement");
    QTest::newRow("closed since") << QStringLiteral("close");
}

void TestDatasetParts::startedReadIsTaken()
{
    QFETCH(QString, meanwhile);
    Dataset ds;
    ds.setSql(QStringLiteral("SELECT * FROM taxer WHERE 1=1 ORDER BY tCode"));
    ds.setUpdateTable(QStringLiteral("taxer"));
    ds.startOpenInParts();
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM taxer")), QString::number(kRows));
    QStringList expected = allCodes();
    if (meanwhile == QLatin1String("statement")) {
        ds.setSql(QStringLiteral("SELECT * FROM taxer WHERE tCode >= 'T036' ORDER BY tCode"));
        expected = expected.mid(35);
    } else if (meanwhile == QLatin1String("close")) {
        ds.close();
    }
    ds.openInParts();
    ds.fetchAll();
    QCOMPARE(codesOf(ds), expected);
    ds.first();
    ds.edit();
    ds.setValue(QStringLiteral("tName"), QStringLiteral("改过的名称"));
    ds.post();
    QCOMPARE(scalar(QStringLiteral("SELECT tName FROM taxer WHERE tCode = '%1'").arg(expected.first())),
             QStringLiteral("改过的名称"));
}

QTEST_MAIN(TestDatasetParts)
#include "tst_datasetparts.moc"
