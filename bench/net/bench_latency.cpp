// bench_latency: what an officer in a branch office waits for when the
// database server is a 10-50 ms round trip away.  The program connects
// through a relay on 127.0.0.1 that holds every chunk half the round-trip
// time each way and counts the round trips; the actions run through the
// program's own code (the data module, the main window and its panels, the
// statistics sheet's read, the package writer and importer):
//
//   CORVANE_BENCH_PGCONN="host=/tmp/pg user=corvane" build/bin/bench_latency [runs [rtt-ms ...]]
//
// Three runs at 0, 10, 20 and 50 ms by default, each in a fresh session and
// a fresh main window, over corvane_bench_officers: a copy of corvane_bench
// (100,000 taxpayers, 1,000,000 detail rows; made as bench_server makes it
// when it is not there) where each officer signs in as a role of his own,
// as an office's server runs.  The workstation starts as the gate role and
// the sign-in connects again as the officer.  BENCH_LATENCY_PLAIN=1 runs
// over corvane_bench itself, one role for every user.
#include "bench/benchserverdb.h"
#include "bench/net/latencyrelay.h"

#include "app/globals.h"
#include "data/common.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "registry/detailpanel.h"
#include "registry/mainwindow.h"
#include "registry/searchpanel.h"
#include "registry/taxerpanel.h"
#include "reports/statistics.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"
#include "tools/officers.h"
#include "transfer/package.h"
#include "users/password.h"
#include "widgets/busywork.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <libpq-fe.h>
#include <memory>

namespace {

constexpr int kTransferTaxpayers = 300;
const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo");

// Where the relay forwards to: the cluster's Unix socket or its host and port.
struct Upstream {
    QByteArray path, host;
    int port = 5432;
};

Upstream upstreamOf(const QString& conninfo)
{
    Upstream u;
    QByteArray host = "/var/run/postgresql";
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    if (err)
        PQfreemem(err);
    for (PQconninfoOption* o = opts; o && o->keyword; ++o) {
        if (std::strcmp(o->keyword, "host") == 0 && o->val && *o->val)
            host = o->val;
        if (std::strcmp(o->keyword, "port") == 0 && o->val && *o->val)
            u.port = std::atoi(o->val);
    }
    if (opts)
        PQconninfoFree(opts);
    if (host.startsWith('/'))
        u.path = host + "/.s.PGSQL." + QByteArray::number(u.port);
    else
        u.host = host;
    return u;
}

struct Figure {
    QList<double> ms;
    QList<quint64> trips;   // at the relay
    QList<quint64> session; // as the window's session counts them
};

class Bench {
public:
    Bench(LatencyRelay& relay, QString conninfo, QString dir, bool officers)
        : m_relay(relay), m_conninfo(std::move(conninfo)), m_dir(std::move(dir)), m_officers(officers)
    {
    }

    // One round at this round-trip time: a fresh session, a fresh window.
    bool round(int rtt, QMap<QString, Figure>& out);

private:
    template <class F>
    void measure(QMap<QString, Figure>& out, const QString& what, F f)
    {
        const quint64 before = m_relay.roundTrips();
        const pgengine::Connection* session = frmDm ? frmDm->server() : nullptr;
        const quint64 own = session ? session->roundTrips() : 0;
        QElapsedTimer t;
        t.start();
        f();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        Figure& fig = out[what];
        fig.ms << ms;
        fig.trips << m_relay.roundTrips() - before;
        // The sign-in replaces the window's session: then all of the new one's.
        const pgengine::Connection* now = frmDm ? frmDm->server() : nullptr;
        fig.session << (now ? now->roundTrips() - (now == session ? own : 0) : 0);
    }

    LatencyRelay& m_relay;
    QString m_conninfo;
    QString m_dir;
    bool m_officers;
};

bool Bench::round(int rtt, QMap<QString, Figure>& out)
{
    m_relay.setRoundTripMs(rtt);
    frmDm = new TfrmDm;
    bool ok = true;
    measure(out, QStringLiteral("01 connect"), [&] { frmDm->connectToServer(m_conninfo); });
    measure(out, QStringLiteral("02 sign-in"), [&] {
        Dataset& q = *frmDm->qryCommon;
        if (!m_officers) {
            // The sign-in dialog's one statement (its hash check is the program's own work).
            ok = runSql(QStringLiteral("bench"), q,
                        QStringLiteral("SELECT mCode, mPassword FROM MANAGER WHERE mCode=?"), true, {kUser}) &&
                 q.recordCount() == 1;
            return;
        }
        // As the sign-in dialog does it: the code's role, then a session as that role.
        ok = frmDm->officerSignIn() &&
             runSql(QStringLiteral("bench"), q,
                    QStringLiteral("SELECT mCode, corvane_login_role(mCode) AS role FROM manager WHERE mCode=?"), true,
                    {kUser}) &&
             q.recordCount() == 1;
        if (!ok)
            return;
        const QString role = q.asString(QStringLiteral("role"));
        q.close();
        try {
            frmDm->signInToServer(role, kPassword);
        } catch (const DbError& e) {
            std::fprintf(stderr, "sign-in: %s\n", qPrintable(e.logText()));
            ok = false;
        }
    });
    if (!ok) {
        std::fprintf(stderr, "no user %s\n", qPrintable(kUser));
        return false;
    }
    UserInfo.UserCode = kUser;
    std::unique_ptr<TfrmMain> window;
    measure(out, QStringLiteral("03 window open (first rows)"), [&] {
        window = std::make_unique<TfrmMain>();
        frmMain = window.get();
        window->resize(1280, 800);
        window->show();
        QCoreApplication::processEvents();
    });
    DetailPanel& details = *window->details;
    Dataset& taxer = *window->taxers->qryTaxer;
    // The window shows its first screen at once; the rest of the list comes
    // behind it a part at a time.  Until the last row is in:
    measure(out, QStringLiteral("03.whole list in"), [&] { taxer.fetchAll(); });
    if (taxer.recordCount() < 100000)
        std::fprintf(stderr, "list of %d rows only\n", taxer.recordCount());
    measure(out, QStringLiteral("04 first details"), [&] {
        details.timerTaxer.stop();
        details.timerTaxerTimer();
    });
    measure(out, QStringLiteral("05 cursor move"), [&] {
        taxer.moveTo(4321);
        details.timerTaxer.stop();
        details.timerTaxerTimer();
    });
    if (details.qryYingye->recordCount() + details.qryAudit->recordCount() + details.qryTax->recordCount() == 0)
        std::fprintf(stderr, "a taxpayer without detail rows\n");
    measure(out, QStringLiteral("06 save a row"), [&] {
        taxer.edit();
        taxer.setValue(QStringLiteral("tContactTel"), QStringLiteral("0531-%1").arg(rtt * 10 + out.size()));
        taxer.post();
    });
    SearchPanel& search = *window->search;
    measure(out, QStringLiteral("07 search"), [&] {
        search.edtRegAddr->setText(QStringLiteral("人民巷"));
        search.btnSearchClick(search.btnSearch);
        details.timerTaxer.stop();
        details.timerTaxerTimer();
    });
    QStringList cells;
    measure(out, QStringLiteral("08 statistics"), [&] {
        QString failure;
        readBusy(window.get(), QStringLiteral("正在统计……"), [&](Dataset& q) {
            cells = reports::computeStatistics(kUser, IniFileName, QDate(2024, 6, 30), &q, &failure);
        });
        if (cells.isEmpty())
            std::fprintf(stderr, "statistics: %s\n", qPrintable(failure));
    });

    // 300 taxpayers out and back in: the database ends as it began.
    QStringList codes;
    sqlToList(QStringLiteral("bench"),
              QStringLiteral("SELECT tCode FROM taxer WHERE mCode = ? ORDER BY tCode LIMIT %1 OFFSET 50000")
                  .arg(kTransferTaxpayers),
              codes, {kUser});
    const QString package = m_dir + QStringLiteral("/bench.zdt");
    QFile::remove(package);
    measure(out, QStringLiteral("09 export 300"), [&] {
        transfer::PackageWriter w(codes, kUser, m_dir + QStringLiteral("/tmp-export"));
        const bool done = w.saveRecordsets() && w.writePackage(package, QStringLiteral("pw")) && w.deleteExported();
        w.cleanUp();
        if (!done || w.deletedCount() != codes.size()) {
            std::fprintf(stderr, "export: %s\n", qPrintable(w.error()));
            ok = false;
        }
    });
    measure(out, QStringLiteral("10 import 300"), [&] {
        transfer::PackageImporter im(kUser, m_dir + QStringLiteral("/tmp-import"));
        const bool done = im.unpack(package, QStringLiteral("pw")) && im.load() && im.merge();
        im.cleanUp();
        if (!done || im.taxersAdded() != codes.size()) {
            std::fprintf(stderr, "import: %s\n", qPrintable(im.error()));
            ok = false;
        }
    });
    frmMain = nullptr;
    window.reset();
    delete frmDm;
    frmDm = nullptr;
    return ok;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString tripsText(const QList<quint64>& v)
{
    quint64 lo = ~quint64(0), hi = 0;
    for (quint64 x : v) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    return lo == hi ? QString::number(lo) : QStringLiteral("%1-%2").arg(lo).arg(hi);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString admin = qEnvironmentVariable("CORVANE_BENCH_PGCONN");
    if (admin.isEmpty()) {
        std::fprintf(stderr, "set CORVANE_BENCH_PGCONN to a connection string of a PostgreSQL cluster\n");
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QList<int> delays;
    for (int i = 2; i < argc; ++i)
        delays << std::atoi(argv[i]);
    if (delays.isEmpty())
        delays = {0, 10, 20, 50};

    QTemporaryDir dir;
    setAppPath(dir.path());
    const QString direct = admin + QStringLiteral(" dbname=corvane_bench");
    if (!ensureBenchDatabase(admin, direct, dir.path()))
        return 1;
    {
        // The officer who signs in (a database filled for bench_server has none).
        pgengine::Connection c(direct);
        if (c.execNative("SELECT 1 FROM manager WHERE mCode = $1", {kUser}).rows() == 0)
            c.execNative("INSERT INTO manager(mCode, mName, mPassword) VALUES($1, $2, $3)",
                         {kUser, QStringLiteral("演示用户"), hashPassword(kPassword)});
    }
    const bool officers = qEnvironmentVariableIntValue("BENCH_LATENCY_PLAIN") == 0;
    QString database = direct;
    QString startRole;
    if (officers) {
        database = admin + QStringLiteral(" dbname=corvane_bench_officers");
        QString error;
        bool made = false;
        try {
            pgengine::Connection c(admin + QStringLiteral(" dbname=postgres"), false);
            if (c.execNative("SELECT 1 FROM pg_database WHERE datname = 'corvane_bench_officers'").rows() == 0) {
                std::printf("copying corvane_bench to corvane_bench_officers ...\n");
                c.execNative("CREATE DATABASE corvane_bench_officers TEMPLATE corvane_bench");
                made = true;
            }
        } catch (const DbError& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.logText()));
            return 1;
        }
        QStringList report;
        if (made && (!officers::secure(database, &report, &error) ||
                     !officers::setPassword(database, kUser, kPassword, &error))) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        startRole = officers::gateRole(database, &error);
        if (startRole.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }

    const Upstream up = upstreamOf(database);
    LatencyRelay relay(up.path, up.host, up.port);
    if (relay.port() == 0) {
        std::fprintf(stderr, "the relay did not start\n");
        return 1;
    }
    // The program's connection string with the relay as its server.
    QString conninfo = database + QStringLiteral(" host=127.0.0.1 hostaddr=127.0.0.1 port=%1").arg(relay.port());
    if (officers)
        conninfo += QStringLiteral(" user=") + startRole;
    std::printf("%s\n", officers ? "officers sign in as roles of their own (the workstation starts as the gate role)"
                                 : "one role for every user");
    Bench bench(relay, conninfo, dir.path(), officers);

    QMap<int, QMap<QString, Figure>> all;
    for (int r = 0; r < runs; ++r)
        for (int rtt : delays) {
            if (!bench.round(rtt, all[rtt]))
                return 1;
            std::printf("run %d at %d ms done\n", r + 1, rtt);
            std::fflush(stdout);
        }

    std::printf("\n%-22s", "action");
    for (int rtt : delays)
        std::printf(" | %5d ms: median (range) trips", rtt);
    std::printf("\n");
    for (const QString& action : all.first().keys()) {
        std::printf("%-22s", qPrintable(action.mid(3)));
        for (int rtt : delays) {
            const Figure& f = all[rtt][action];
            const auto [lo, hi] = std::minmax_element(f.ms.begin(), f.ms.end());
            std::printf(" | %8.1f (%7.1f-%7.1f) %5s", median(f.ms), *lo, *hi, qPrintable(tripsText(f.trips)));
        }
        std::printf("\n");
    }
    std::printf("\nround trips the window's own session counted (the rest: the statistics' read session):\n");
    for (const QString& action : all.first().keys())
        std::printf("  %-22s %s\n", qPrintable(action.mid(3)),
                    qPrintable(tripsText(all[delays.first()][action].session)));
    if (all.contains(0) && all.contains(20)) {
        const QString open = QStringLiteral("03 window open (first rows)");
        std::printf("\nwindow open at 20 ms / at 0 ms: %.2f (target <= 1.5)\n",
                    median(all[20][open].ms) / median(all[0][open].ms));
        const QString whole = QStringLiteral("03.whole list in");
        std::printf("whole list in at 20 ms / at 0 ms: %.2f\n", median(all[20][whole].ms) / median(all[0][whole].ms));
    }
    std::printf("relay: %.1f MB to the server, %.1f MB back\n", relay.bytesUp() / 1048576.0,
                relay.bytesDown() / 1048576.0);
    return 0;
}
