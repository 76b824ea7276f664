// Work on a worker thread behind a busy dialog: no dialog for quick work,
// the dialog for slow work until it ends, errors thrown again; a connection
// of its own reads the same file.
#include "widgets/busywork.h"
#include "data/common.h"
#include "data/datamodule.h"
#include "app/globals.h"
#include "data/dberror.h"
#include "data/dataset.h"
#include "data/fileengine.h"
#include "tests/support/testinstall.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

class TestBusyWork : public QObject {
    Q_OBJECT
private slots:
    void dialogOnlyForSlowWork_data();
    void dialogOnlyForSlowWork();
    void errorThrownAgain();
    void ownConnectionReadsTheFile();
    void readWithoutSessionStaysOnThisThread();
    void longReadRunsOnTheWorker();
    void noteGoesWithItsScope();
};

void TestBusyWork::dialogOnlyForSlowWork_data()
{
    QTest::addColumn<int>("workMs");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("quick") << 0 << false;
    QTest::newRow("slow") << 700 << true;
}

void TestBusyWork::dialogOnlyForSlowWork()
{
    QFETCH(int, workMs);
    QFETCH(bool, dialog);
    QWidget window;
    window.show();
    bool seen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("frmBusy") && w->isVisible())
                seen = true;
    });
    probe.start(20);
    bool done = false;
    runBusy(&window, QStringLiteral("正在统计税款……"), [&] {
        QThread::msleep(workMs);
        done = true;
    }, 200);
    QVERIFY(done);
    QCOMPARE(seen, dialog);
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(!(w->objectName() == QLatin1String("frmBusy") && w->isVisible()));
}

void TestBusyWork::errorThrownAgain()
{
    for (int delay : {0, 500})
        QVERIFY_THROWS_EXCEPTION(DbError, runBusy(nullptr, QStringLiteral("x"), [&] {
                                     QThread::msleep(delay);
                                     throw DbError(QStringLiteral("数据库未连接"));
                                 }, 100));
}

void TestBusyWork::ownConnectionReadsTheFile()
{
    if (TestInstall::onServer())
        QSKIP("a connection to the database file");
    TestInstall install;
    QVERIFY(execSql("t", "INSERT INTO area(aCode, aName, mCode) VALUES('a1', '东区', 'u')", {}));
    QString name;
    bool own = false, readOnly = false;
    runBusy(nullptr, QStringLiteral("x"), [&] {
        const std::unique_ptr<Engine> session = frmDm->engine()->openReadSession();
        auto* file = dynamic_cast<FileEngine*>(session.get());
        own = file && file->handle() && file->handle() != frmDm->handle();
        if (!own)
            return;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(file->handle(), "SELECT aName FROM area WHERE aCode = 'a1'", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        // Read only: the work cannot change the data behind the window's back.
        readOnly = sqlite3_exec(file->handle(), "DELETE FROM area", nullptr, nullptr, nullptr) != SQLITE_OK;
    });
    QVERIFY(own);
    QVERIFY(readOnly);
    QCOMPARE(name, QStringLiteral("东区"));
    QVERIFY(!FileEngine(nullptr).openReadSession());
}

void TestBusyWork::longReadRunsOnTheWorker()
{
    // On either engine: a connection of its own, so the window's thread
    // keeps answering, and the rows committed by the window are seen.
    TestInstall install;
    QVERIFY(execSql("t", "INSERT INTO area(aCode, aName, mCode) VALUES('a1', '东区', 'u')", {}));
    bool onWorker = false;
    QString name;
    readBusy(nullptr, QStringLiteral("x"), [&](Dataset& q) {
        onWorker = QThread::currentThread() != QCoreApplication::instance()->thread();
        q.setSql(QStringLiteral("SELECT aName FROM area WHERE aCode = ?"));
        q.setParams({QStringLiteral("a1")});
        q.open();
        name = q.asString(QStringLiteral("aName"));
    });
    QVERIFY(onWorker);
    QCOMPARE(name, QStringLiteral("东区"));
    // A failed statement reaches the caller.
    QVERIFY_THROWS_EXCEPTION(DbError, readBusy(nullptr, QStringLiteral("x"), [](Dataset& q) {
                                 q.setSql(QStringLiteral("SELECT nothing FROM nowhere"));
                                 q.open();
                             }));
}

void TestBusyWork::noteGoesWithItsScope()
{
    // The note is modal while the work runs; after it the window must answer again.
    QWidget window;
    window.show();
    auto busyShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("frmBusy") && w->isVisible())
                return true;
        return false;
    };
    {
        const BusyNote note(&window, QStringLiteral("正在添加到导出列表……"), true);
        QVERIFY(busyShown());
        QVERIFY(QApplication::activeModalWidget());
    }
    QCoreApplication::processEvents();
    QVERIFY(!busyShown());
    QVERIFY(!QApplication::activeModalWidget());
    {
        const BusyNote quiet(&window, QStringLiteral("x"), false); // quick work: no note at all
        QVERIFY(!busyShown());
    }
}

// When no read session opens (here: the file was moved away after the window
// opened it), the read runs on the window's own thread, never on a worker
// over the window's connection.
void TestBusyWork::readWithoutSessionStaysOnThisThread()
{
    if (TestInstall::onServer())
        QSKIP("a database file that moves away");
    TestInstall install;
    QVERIFY(execSql("t", "INSERT INTO area(aCode, aName, mCode) VALUES('a1', '东区', 'u')", {}));
    const QString path = install.path(QStringLiteral("tax.mdb"));
    QVERIFY(QFile::rename(path, path + QStringLiteral(".away")));
    QThread* const here = QThread::currentThread();
    bool onThisThread = false;
    QString name;
    readBusy(nullptr, QStringLiteral("x"), [&](Dataset& q) {
        onThisThread = QThread::currentThread() == here;
        q.setSql(QStringLiteral("SELECT aName FROM area"));
        q.open();
        name = q.asString(QStringLiteral("aName"));
    });
    QVERIFY(QFile::rename(path + QStringLiteral(".away"), path));
    QVERIFY(onThisThread);
    QCOMPARE(name, QStringLiteral("东区"));
}

QTEST_MAIN(TestBusyWork)
#include "tst_busywork.moc"
