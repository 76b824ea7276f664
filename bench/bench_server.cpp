// bench_server: Corvane on a PostgreSQL server at the registry benchmark's
// size (100,000 taxpayers, 1,000,000 detail rows), each step beside the same
// statement through plain libpq, and ten sessions saving at once.
//
//   CORVANE_BENCH_PGCONN="host=/tmp/pg user=corvane" build/bin/bench_server
//
// The database corvane_bench is made on the first run and kept.
#include "bench/benchserverdb.h"
#include "data/common.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/serverengine.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "bench/benchtools.h"
#include "data/pgengine.h"
#include "reports/statistics.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"
#include "tools/officers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>
#include <random>
#include <thread>

namespace {

// Both take the manager as their first parameter. The search adds a LIKE pattern in which a
// backslash escapes % and _.
const char* const kList = "SELECT * FROM taxer WHERE 1=1 AND mCode = ? ORDER BY tCode";
const char* const kSearch =
    "SELECT * FROM taxer WHERE 1=1 AND mCode = ? AND tRegistAddress LIKE ? ESCAPE '\\' ORDER BY tCode";

// Nanoseconds to milliseconds: 2,500,000 ns gives 2.5.
double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The best of a few runs.
template <class F>
double best(int runs, F f)
{
    // Starts high so the first run always becomes the best. The callable's result is discarded,
    // and only the shortest time is kept.
    double b = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        b = std::min(b, ms(t));
    }
    return b;
}

// The floor: the statement through libpq, every value read as text.
double floorOf(pg_conn* c, const QString& sql, const QVariantList& values)
{
    // The program's SQL and values in the server's form. t.sql and t.params are what libpq
    // receives below.
    const pgengine::Translated t = pgengine::translate(sql, values, {});
    std::vector<QByteArray> texts;
    std::vector<const char*> params;
    // Every parameter is sent as UTF-8 text. Null type, length and format arrays let the server
    // infer types and treat each parameter as text, and format 0 asks for text results.
    for (const QVariant& v : t.params)
        texts.push_back(v.toString().toUtf8());
    for (const QByteArray& b : texts)
        params.push_back(b.constData());
    return best(3, [&] {
        PGresult* r = PQexecParams(c, t.sql.constData(), int(params.size()), nullptr, params.data(), nullptr,
                                   nullptr, 0);
        // Summing every value's length touches each cell. A failed query has no rows, so it shows
        // here as "empty result".
        size_t bytes = 0;
        for (int row = 0; row < PQntuples(r); ++row)
            for (int col = 0; col < PQnfields(r); ++col)
                bytes += size_t(PQgetlength(r, row, col));
        PQclear(r);
        if (bytes == 0)
            std::fprintf(stderr, "empty result\n");
    });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A libpq connection string without a database name; " dbname=corvane_bench" is appended to
    // it.
    const QString admin = qEnvironmentVariable("CORVANE_BENCH_PGCONN");
    if (admin.isEmpty()) {
        std::fprintf(stderr, "set CORVANE_BENCH_PGCONN to a connection string of a PostgreSQL cluster\n");
        return 2;
    }
    const QString conninfo = admin + QStringLiteral(" dbname=corvane_bench");
    QTemporaryDir dir;
    setAppPath(dir.path());
    frmDm = new TfrmDm;
    try {
        frmDm->connectToServer(conninfo);
    } catch (const DbError&) {
        // The first connection fails while the database does not yet exist. ensureBenchDatabase
        // creates and fills it, and the connection is tried once more.
        if (!ensureBenchDatabase(admin, conninfo, dir.path()))
            return 1;
        frmDm->connectToServer(conninfo);
    }
    // The same steps twice in one run: as the schema owner on the database
    // without the officers' rules, then as the officer demo on a copy with
    // row-level security and the change log.
    QString current = conninfo;
    // Runs every measurement as `role`. An empty role means the schema owner on corvane_bench.
    auto measure = [&](const QString& role) {
        // The data module's own libpq handle, so each floor runs on the same connection as the
        // Dataset it is set beside.
        pg_conn* raw = frmDm->server()->raw();
        const QVariantList listValues{QStringLiteral("demo")};
        const QVariantList searchValues{QStringLiteral("demo"), QStringLiteral("%人民巷%")};

        // Opening a list of taxpayers beside the same statement through libpq.
        auto timeOpen = [&](Dataset& d, const char* label, const QString& sql, const QVariantList& values) {
            d.setUpdateTable(QStringLiteral("taxer"));
            d.setSql(sql);
            d.setParams(values);
            const double openMs = best(3, [&] { d.open(); });
            const double floor = floorOf(raw, sql, values);
            std::printf("%-11s %8.1f ms  libpq %8.1f ms  ratio %.2f  (%d rows)\n", label, openMs, floor, openMs / floor,
                        d.recordCount());
        };
        // As the window reads them: the first screen at once over a read
        // session of its own, the rest behind it a part at a time in the same
        // snapshot, until the last row is in.
        auto timeParts = [&](Dataset& d, const char* label, const QString& sql, const QVariantList& values) {
            d.setUpdateTable(QStringLiteral("taxer"));
            d.setSql(sql);
            d.setParams(values);
            // `first` is the time until openInParts() returns with the first rows. openMs is the
            // best complete run, including fetchAll().
            double first = 1e18;
            const double openMs = best(3, [&] {
                QElapsedTimer t;
                t.start();
                d.openInParts();
                first = std::min(first, ms(t));
                d.fetchAll();
            });
            const double floor = floorOf(raw, sql, values);
            std::printf("%-11s %8.1f ms  libpq %8.1f ms  ratio %.2f  (%d rows; first rows after %.1f ms)\n", label,
                        openMs, floor, openMs / floor, d.recordCount(), first);
        };
        {
            // These datasets go out of scope before the whole-open pair below is made.
            Dataset list;
            timeParts(list, "list", QString::fromLatin1(kList), listValues);
            Dataset search;
            timeParts(search, "search", QString::fromUtf8(kSearch), searchValues);
        }
        Dataset list;
        timeOpen(list, "list open", QString::fromLatin1(kList), listValues);
        Dataset search;
        timeOpen(search, "search open", QString::fromUtf8(kSearch), searchValues);

        {
            QElapsedTimer t;
            t.start();
            // Rows 0, 7, 14 ... 1393 are saved, so the list must hold at least 1394 rows.
            const int saves = 200;
            for (int i = 0; i < saves; ++i) {
                list.moveTo(i * 7);
                list.edit();
                list.setValue(QStringLiteral("tContactTel"), QStringLiteral("0531-%1").arg(i));
                list.post();
            }
            std::printf("save a row  %8.2f ms each\n", ms(t) / saves);
        }

        {
            // Manager, status or tax type, then the first and last date of the period.
            const QVariantList status{QStringLiteral("demo"), QStringLiteral("正常户"), QStringLiteral("2019-01-01"),
                                      QStringLiteral("2025-12-31")};
            const QVariantList type{QStringLiteral("demo"), QStringLiteral("注册纯地税户"), QStringLiteral("2019-01-01"),
                                    QStringLiteral("2025-12-31")};
            // One run is both statements through getSqlValue, so the floor is the sum of both
            // statements' floors.
            const double statMs = best(3, [&] {
                getSqlValue(QStringLiteral("bench"), QString::fromUtf8(reports::kStatusCountSql), status);
                getSqlValue(QStringLiteral("bench"), QString::fromUtf8(kTypeTaxSql), type);
            });
            const double statFloor = floorOf(raw, QString::fromUtf8(reports::kStatusCountSql), status) +
                                     floorOf(raw, QString::fromUtf8(kTypeTaxSql), type);
            std::printf("statistics  %8.1f ms  libpq %8.1f ms  ratio %.2f  (one status and one type cell)\n",
                        statMs, statFloor, statMs / statFloor);
        }

        // Ten officers saving 1,000 times each: first each into 100 taxpayers of
        // his own, then all into the same 100.  A refused save reads the rows
        // again and retries, so in the end every increment must be there.
        auto sessionsRun = [&](bool shared) {
            // BENCH_SESSIONS, when set, replaces the ten sessions.
            const int sessions =
                qEnvironmentVariableIsSet("BENCH_SESSIONS") ? qEnvironmentVariableIntValue("BENCH_SESSIONS") : 10;
            const int savesEach = 1000;
            std::atomic<int> refused{0}, failed{0};
            // Zeroes every tSelected first, so the sum read afterwards should equal sessions ×
            // savesEach: 10 × 1000 = 10000.
            frmDm->server()->exec(QStringLiteral("UPDATE taxer SET tSelected = 0 WHERE tSelected <> 0"));
            QElapsedTimer t;
            t.start();
            std::vector<std::thread> threads;
            for (int s = 0; s < sessions; ++s) {
                // Each thread has its own connection, engine and dataset. s is captured by value,
                // and the atomic counters are shared by reference.
                threads.emplace_back([&, s] {
                    try {
                        auto own = role.isEmpty() ? std::make_unique<pgengine::Connection>(current)
                                                  : std::make_unique<pgengine::Connection>(current, role, QString());
                        pgengine::Connection& c = *own;
                        ServerEngine engine(&c);
                        // Seeded with the session number, so each run picks the same rows in the
                        // same order.
                        std::mt19937 rng{unsigned(s)};
                        Dataset ds;
                        ds.setEngine(&engine);
                        ds.setUpdateTable(QStringLiteral("taxer"));
                        // Without sharing, session s reads rows s×100 to s×100+99 (session 3 gets
                        // 300–399). With sharing, every session reads rows 0–99.
                        ds.setSql(QStringLiteral("SELECT * FROM taxer ORDER BY tCode LIMIT 100 OFFSET ?"));
                        ds.setParams({shared ? 0 : s * 100});
                        ds.open();
                        for (int i = 0; i < savesEach; ++i) {
                            const int row = int(rng() % 100);
                            for (;;) {
                                ds.moveTo(row);
                                ds.edit();
                                // The increment is computed from the value the dataset last read.
                                // A refused post is cancelled, the rows are read again, and the
                                // same row is tried once more.
                                ds.setValue(QStringLiteral("tSelected"), ds.asInteger(QStringLiteral("tSelected")) + 1);
                                try {
                                    ds.post();
                                    break;
                                } catch (const DbError&) {
                                    ++refused;
                                    ds.cancel();
                                    ds.open();
                                }
                            }
                        }
                    } catch (const DbError& e) {
                        // A failure outside the retry loop ends that session's remaining saves. It
                        // is counted and its log text printed.
                        ++failed;
                        std::fprintf(stderr, "%s\n", qPrintable(e.logText()));
                    }
                });
            }
            for (std::thread& th : threads)
                th.join();
            const double elapsed = ms(t);
            // Read through the data module's connection after every thread has joined, so every
            // session's saves are complete.
            const QString total =
                getSqlValue(QStringLiteral("bench"), QStringLiteral("SELECT SUM(tSelected) FROM taxer"));
            // Saves per second are sessions × savesEach over the elapsed seconds: 10000 saves in
            // 5000 ms print 2000.
            std::printf("%d sessions, %s rows: %8.0f ms  %6.0f saves/s  increments %s of %d  refused and retried %d  "
                        "failed %d\n",
                        sessions, shared ? "the same" : "own", elapsed, sessions * savesEach / (elapsed / 1000),
                        qPrintable(total), sessions * savesEach, refused.load(), failed.load());
            std::fflush(stdout);
        };
        sessionsRun(false);
        sessionsRun(true);
    };
    std::printf("-- without row-level security and change log (schema owner)\n");
    measure(QString());
    {
        const QString rls = admin + QStringLiteral(" dbname=corvane_bench_rls");
        // PostgreSQL copies a template database only while no other session is connected to it, so
        // the data module lets go of corvane_bench first.
        frmDm->disconnect();
        QString error;
        try {
            // Connected to the postgres database, because a database cannot be dropped by a
            // session connected to it.
            pgengine::Connection cluster(admin + QStringLiteral(" dbname=postgres"), false);
            cluster.execNative("DROP DATABASE IF EXISTS corvane_bench_rls");
            cluster.execNative("CREATE DATABASE corvane_bench_rls TEMPLATE corvane_bench");
        } catch (const DbError& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.logText()));
            return 1;
        }
        // Puts the officers' rules on the copy: row-level security and the change log, as the
        // printed heading says.
        if (!officers::secure(rls, nullptr, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // The generated rows belong to demo, who may have no row in manager yet.
        officers::addUser(rls, QStringLiteral("demo"), QStringLiteral("demo"), QStringLiteral("demo"));
        const QString role = officers::roleName(rls, QStringLiteral("demo"));
        // From here the session threads connect to the copy instead of corvane_bench.
        current = rls;
        try {
            frmDm->connectToServer(rls);
            frmDm->signInToServer(role, QString());
        } catch (const DbError& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.logText()));
            return 1;
        }
        std::printf("-- with row-level security and change log (officer %s)\n", qPrintable(role));
        measure(role);
        // A connection of its own counts the change log rows that the saves above wrote.
        const QString logged = pgengine::Connection(rls).execNative("SELECT count(*) FROM corvane_log").value(0, 0).toString();
        std::printf("change log entries written: %s\n", qPrintable(logged));
    }
    // Cleared after deleting, so frmDm no longer holds the freed module.
    delete frmDm;
    frmDm = nullptr;
    return 0;
}
