#pragma once
// corvane_bench, the server database bench_server and bench_latency read:
// 100,000 taxpayers of the user demo, 300 areas, 1,000,000 detail rows,
// made once in a cluster and kept.
#include "data/dberror.h"
#include "data/pgengine.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

// Makes corvane_bench (conninfo names it) when it cannot be opened yet,
// through a file built in scratch; admin reaches the cluster.  False (said
// on stderr) when it could not be made.
inline bool ensureBenchDatabase(const QString& admin, const QString& conninfo, const QString& scratch)
{
    try {
        pgengine::Connection probe(conninfo);
        return true;
    } catch (const DbError&) {
    }
    std::printf("filling corvane_bench (once) ...\n");
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    try {
        pgengine::Connection(admin + QStringLiteral(" dbname=postgres"), false)
            .execNative("CREATE DATABASE corvane_bench ENCODING 'UTF8' LOCALE_PROVIDER libc LOCALE 'C' "
                        "TEMPLATE template0");
    } catch (const DbError&) {
    }
    demodata::Options o;
    o.taxpayers = 100000;
    o.areas = 300;
    o.detailRows = 1000000;
    QString error;
    const QString file = scratch + QStringLiteral("/tax.mdb");
    if (!dbinit::createDatabase(file, &error) || !demodata::fill(file, o, nullptr, &error) ||
        !dbinit::createServerDatabase(conninfo, &error) || !dbinit::copyToServer(file, conninfo, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    pgengine::Connection(conninfo).execNative("ANALYZE");
    std::printf("filled in %.1f s\n", double(t.elapsed()) / 1000);
    return true;
}
