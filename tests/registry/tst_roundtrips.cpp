// The waits for the server an officer's actions cost: the three detail grids
// of a cursor move are read together (one exchange with a server) and show
// what reading them one by one shows; a statement inside a transaction goes
// with its savepoint in one exchange; reads opened together fail together.
#include "tests/registry/registryfixture.h"
#include "tests/support/endlesslist.h"

#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/serverengine.h"
#include "data/packedrows.h"
#include "data/transaction.h"

#include <libpq-fe.h>

using regtest::Window;

namespace {

// Three taxpayers: one with rows in every grid (typed out of date order), one
// with none, one with payments only.
void fill()
{
    regtest::addTaxer("U1", "T1", "甲");
    regtest::addTaxer("U1", "T2", "乙");
    regtest::addTaxer("U1", "T3", "丙");
    for (const char* d : {"2021-01-01", "2019-05-01", "2020-03-01"})
        QVERIFY(execSql("test", "INSERT INTO yingye(tCode, tStartDate, tEndDate, tRemark) VALUES(?, ?, ?, ?)",
                        {"T1", d, "2022-12-31", QStringLiteral("备注%1").arg(d)}));
    QVERIFY(execSql("test", "INSERT INTO audit(tCode, aStartDate, aEndDate, aCount, aRatio, aTax) "
                            "VALUES(?, ?, ?, ?, ?, ?)",
                    {"T1", "2020-01-01", "2020-12-31", 3000, 1.5, 45.0}));
    QVERIFY(execSql("test", "INSERT INTO audit(tCode, aStartDate, aEndDate, aCount, aRatio, aTax) "
                            "VALUES(?, ?, ?, ?, ?, ?)",
                    {"t1", "2019-01-01", "2019-12-31", 2000, 2.25, 45.0}));
    for (const auto& [code, date, tax] : {std::tuple{"T1", "2020-06-15", 45.5}, std::tuple{"T1", "2020-01-15", 12.25},
                                          std::tuple{"T3", "2021-02-01", 7.0}})
        QVERIFY(execSql("test", "INSERT INTO tax(tCode, tDate, tTax) VALUES(?, ?, ?)", {code, date, tax}));
}

// A grid's rows as text, in their order: each row's identity and values.
QStringList rowsOf(const Dataset& ds)
{
    QStringList out;
    QStringList names;
    for (int c = 0; c < ds.fieldCount(); ++c)
        names << ds.field(c).name + (ds.field(c).readOnly ? QStringLiteral("(ro)") : QString());
    out << names.join(QLatin1Char(','));
    for (int r = 0; r < ds.recordCount(); ++r) {
        QStringList values{QString::number(ds.rowIdAt(r))};
        for (int c = 0; c < ds.fieldCount(); ++c)
            values << ds.valueAt(r, c).toString() + QLatin1Char(':') + ds.valueAt(r, c).typeName();
        out << values.join(QLatin1Char('|'));
    }
    return out;
}

// The grid's statement read on its own, as the grids were read before.
QStringList readAlone(const char* table, const QString& code)
{
    Dataset ds;
    ds.setUpdateTable(QLatin1String(table));
    ds.setSql(QStringLiteral("SELECT * FROM %1 WHERE tCode = ?").arg(QLatin1String(table)));
    ds.setParams({code});
    ds.open();
    return rowsOf(ds);
}

quint64 trips()
{
    return frmDm->server()->roundTrips();
}

} // namespace

class TestRoundTrips : public QObject {
    Q_OBJECT
private slots:
    void detailGridsAsReadOneByOne_data();
    void detailGridsAsReadOneByOne();
    void cursorMoveIsOneRoundTrip();
    void statementInTransactionIsOneRoundTrip();
    void listFirstRowsAreOneRoundTrip();
    void listLeftEarlyStopsOnTheServer();
    void readSessionIsKept();
    void readsTogetherFailTogether_data();
    void readsTogetherFailTogether();
};

void TestRoundTrips::detailGridsAsReadOneByOne_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("rows"); // in the three grids together
    QTest::newRow("rows in every grid") << "T1" << 7;
    QTest::newRow("no rows") << "T2" << 0;
    QTest::newRow("payments only") << "T3" << 1;
}

void TestRoundTrips::detailGridsAsReadOneByOne()
{
    QFETCH(QString, code);
    QFETCH(int, rows);
    Window w(fill);
    // From another taxpayer, so the move reads anew.
    QVERIFY(w.moveTo(code == "T2" ? "T1" : "T2"));
    Window::settle();
    QVERIFY(w.moveTo(code));
    Window::settle();
    DetailPanel& d = w.details();
    QCOMPARE(d.qryYingye->recordCount() + d.qryAudit->recordCount() + d.qryTax->recordCount(), rows);
    QCOMPARE(rowsOf(*d.qryYingye), readAlone("yingye", code));
    QCOMPARE(rowsOf(*d.qryAudit), readAlone("audit", code));
    QCOMPARE(rowsOf(*d.qryTax), readAlone("tax", code));
    // Each grid still writes its rows back.
    if (d.qryTax->recordCount() > 0) {
        d.qryTax->edit();
        d.qryTax->setValue(QStringLiteral("tTax"), 99.5);
        d.qryTax->post();
        QCOMPARE(regtest::count("SELECT COUNT(*) FROM tax WHERE tTax = 99.5 AND tCode = ?", {code}), 1);
    }
}

void TestRoundTrips::cursorMoveIsOneRoundTrip()
{
    if (!TestInstall::onServer())
        QSKIP("the file has no round trips");
    Window w(fill);
    QVERIFY(w.moveTo("T1"));
    Window::settle();
    QVERIFY(w.moveTo("T3"));
    DetailPanel& d = w.details();
    d.timerTaxer.stop();
    const quint64 before = trips();
    d.timerTaxerTimer();
    QCOMPARE(trips() - before, quint64(1));
    QCOMPARE(d.qryTax->recordCount(), 1);
}

void TestRoundTrips::statementInTransactionIsOneRoundTrip()
{
    if (!TestInstall::onServer())
        QSKIP("the file has no round trips");
    TestInstall install;
    quint64 before = trips();
    {
        // A transaction that ran nothing costs nothing.
        Transaction tx;
        tx.commit();
    }
    QCOMPARE(trips() - before, quint64(0));
    before = trips();
    {
        Transaction tx;
        QVERIFY(execSql("test", "INSERT INTO taxer(mCode, tCode) VALUES(?, ?)", {"U1", "T1"}));
        QVERIFY(execSql("test", "INSERT INTO taxer(mCode, tCode) VALUES(?, ?)", {"U1", "T2"}));
        tx.commit();
    }
    // Two statements (the first with the BEGIN, each with its savepoint) and the COMMIT.
    QCOMPARE(trips() - before, quint64(3));
    QCOMPARE(regtest::count("SELECT COUNT(*) FROM taxer"), 2);
}

void TestRoundTrips::listFirstRowsAreOneRoundTrip()
{
    if (!TestInstall::onServer())
        QSKIP("the file has no round trips");
    TestInstall install;
    fill();
    // The list's read session: its snapshot and its statement go to the
    // server together, and every row comes in that one exchange.
    const std::unique_ptr<Engine> session = frmDm->engine()->openReadSession();
    QVERIFY(session);
    pgengine::Connection& pg = *static_cast<ServerEngine&>(*session).connection();
    sqlvalue::RowArena arena;
    std::vector<StoredRow> rows;
    quint64 before = pg.roundTrips();
    session->begin(Engine::Mode::Snapshot);
    std::unique_ptr<RowReader> reader =
        session->openRows(SqlStatement{QStringLiteral("SELECT * FROM taxer WHERE mCode = ? ORDER BY tCode"), {"U1"}, {}},
                          false, arena);
    QVERIFY(!reader->read(rows, 10));
    QCOMPARE(rows.size(), size_t(3));
    QCOMPARE(pg.roundTrips() - before, quint64(1));
    reader.reset();
    session->rollback();

    // A statement the server refuses says so at the first read, and the
    // session reads on.
    session->begin(Engine::Mode::Snapshot);
    reader = session->openRows(SqlStatement{QStringLiteral("SELECT * FROM taxer_gone"), {}, {}}, false, arena);
    QVERIFY_THROWS_EXCEPTION(DbError, reader->read(rows, 10));
    reader.reset();
    session->rollback();
    session->begin(Engine::Mode::Snapshot);
    reader = session->openRows(SqlStatement{QStringLiteral("SELECT * FROM taxer ORDER BY tCode"), {}, {}}, false, arena);
    rows.clear();
    before = pg.roundTrips();
    QVERIFY(reader->read(rows, 2)); // more to come, on its way meanwhile
    QVERIFY(!reader->read(rows, 2));
    QCOMPARE(rows.size(), size_t(3));
    QCOMPARE(pg.roundTrips() - before, quint64(1));
    reader.reset();
    session->rollback();
}

// A list left before its last row (another search, the window closed) is
// stopped on the server rather than read to its end: here an end that would
// take hours.  The session then reads on.
void TestRoundTrips::listLeftEarlyStopsOnTheServer()
{
    if (!TestInstall::onServer())
        QSKIP("the file reads rows only as they are asked for");
    TestInstall install;
    fill();
    const std::unique_ptr<Engine> session = frmDm->engine()->openReadSession();
    QVERIFY(session);
    sqlvalue::RowArena arena;
    std::vector<StoredRow> rows;
    std::unique_ptr<RowReader> reader = openEndlessList(*session, arena);
    QVERIFY(reader->read(rows, 10));
    QCOMPARE(rows.size(), size_t(10));
    reader.reset();
    session->rollback();
    QCOMPARE(session->open(SqlStatement{QStringLiteral("SELECT COUNT(*) FROM taxer"), {}, {}}, false).rows.size(),
             size_t(1));
    // The same for a whole read the program gave up on half way.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, [&] {
        int seen = 0;
        static_cast<ServerEngine&>(*session).connection()->execStreamed(
            endlessListSql(), {}, {}, nullptr,
            [&](pgengine::Result&&) {
                if (++seen == 5)
                    throw std::runtime_error("enough");
            });
    }());
    QCOMPARE(session->open(SqlStatement{QStringLiteral("SELECT COUNT(*) FROM taxer"), {}, {}}, false).rows.size(),
             size_t(1));
}

// A read session handed back is the next one's (no sign-in again over the
// network); one handed back in the middle of a transaction is not.
void TestRoundTrips::readSessionIsKept()
{
    if (!TestInstall::onServer())
        QSKIP("the file's sessions cost no connect");
    TestInstall install;
    Engine& engine = *frmDm->engine();
    auto backend = [](const Engine& e) { return PQbackendPID(static_cast<const ServerEngine&>(e).connection()->raw()); };
    std::unique_ptr<Engine> first = engine.openReadSession();
    QVERIFY(first);
    const int pid = backend(*first);
    engine.keepReadSession(std::move(first));
    std::unique_ptr<Engine> second = engine.openReadSession();
    QCOMPARE(backend(*second), pid);
    second->begin(Engine::Mode::Snapshot);
    QCOMPARE(second->open(SqlStatement{QStringLiteral("SELECT COUNT(*) FROM taxer"), {}, {}}, false).rows.size(),
             size_t(1));
    engine.keepReadSession(std::move(second));
    std::unique_ptr<Engine> third = engine.openReadSession();
    QVERIFY(third);
    QVERIFY(backend(*third) != pid);
}

void TestRoundTrips::readsTogetherFailTogether_data()
{
    QTest::addColumn<bool>("inTransaction");
    QTest::newRow("alone") << false;
    QTest::newRow("in a transaction") << true;
}

void TestRoundTrips::readsTogetherFailTogether()
{
    QFETCH(bool, inTransaction);
    TestInstall install;
    regtest::addTaxer("U1", "T1", "甲");
    std::optional<Transaction> tx;
    if (inTransaction) {
        tx.emplace();
        QVERIFY(execSql("test", "INSERT INTO taxer(mCode, tCode) VALUES(?, ?)", {"U1", "T2"}));
    }
    Dataset a, b, c;
    a.setSql(QStringLiteral("SELECT * FROM taxer WHERE tCode = ?"));
    a.setParams({"T1"});
    b.setSql(QStringLiteral("SELECT * FROM taxer_gone WHERE tCode = ?"));
    b.setParams({"T1"});
    c.setSql(QStringLiteral("SELECT * FROM taxer ORDER BY tCode"));
    a.open(); // open before: the failure closes it
    int failedAt = -1;
    QVERIFY_THROWS_EXCEPTION(DbError, Dataset::openTogether({&a, &b, &c}, &failedAt));
    QCOMPARE(failedAt, 1);
    QVERIFY(!a.isActive() && !b.isActive() && !c.isActive());
    // The session goes on, and so does the transaction with what it holds.
    Dataset::openTogether({&a, &c});
    QCOMPARE(a.recordCount(), 1);
    QCOMPARE(c.recordCount(), inTransaction ? 2 : 1);
    if (tx)
        tx->commit();
    QCOMPARE(regtest::count("SELECT COUNT(*) FROM taxer"), inTransaction ? 2 : 1);
}

QTEST_MAIN(TestRoundTrips)
#include "tst_roundtrips.moc"
