// corvane-mkdb <install dir>: creates tax.mdb and myapp.ini there when they
// are absent.  Existing files are never touched.
// corvane-mkdb --set-password <install dir> <user code>: a forgotten password.
// corvane-mkdb --server CONNINFO [--demo] <install dir>: the seven tables in an
// empty PostgreSQL database, and myapp.ini naming it.
#include "tools/dbinit.h"
#include "tools/setpassword.h"
#include "tools/demodata.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QFileInfo>
#include <cstdio>

// corvane-mkdb --demo <dir>: a demo installation, user "demo" with password
// "demo" owning a few hundred taxpayers.
static int makeDemo(const QString& dir)
{
    QString error;
    if (!demodata::createDemo(dir, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("created demo installation in %s (user demo, password demo)\n", qPrintable(dir));
    return 0;
}

// The server installation: tables on the server, myapp.ini in dir naming it.
static int makeServer(const QString& conninfo, const QString& dirPath, bool demo)
{
    QDir dir(dirPath);
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }
    QString error;
    if (!dbinit::createServerDatabase(conninfo, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("created the tables on the server\n");
    const QString ini = dir.filePath(QStringLiteral("myapp.ini"));
    if (demo) {
        // The demo rows are made as for a file and copied over in one transaction.
        QTemporaryDir scratch;
        if (!scratch.isValid() || !demodata::createDemo(scratch.path(), &error) ||
            !dbinit::copyToServer(scratch.filePath(QStringLiteral("tax.mdb")), conninfo, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("filled the demo data (user demo, password demo)\n");
    }
    if (!QFileInfo::exists(ini)) {
        if (!dbinit::writeDefaultSettings(ini, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    if (!dbinit::writeServerSettings(ini, conninfo, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s names the server\n", qPrintable(ini));
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const int serverAt = int(args.indexOf(QLatin1String("--server")));
    if (serverAt > 0 && serverAt + 1 < args.size()) {
        const QString conninfo = args.at(serverAt + 1);
        args.remove(serverAt, 2);
        const bool demo = args.removeAll(QLatin1String("--demo")) > 0;
        if (args.size() == 2)
            return makeServer(conninfo, args.at(1), demo);
        std::fprintf(stderr, "usage: corvane-mkdb --server CONNINFO [--demo] <install dir>\n");
        return 2;
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("--set-password"))
        return setPassword(args.at(2), args.at(3));
    if (args.size() == 3 && args.at(1) == QLatin1String("--demo"))
        return makeDemo(args.at(2));
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: corvane-mkdb <install dir>\n"
                             "       corvane-mkdb --set-password <install dir> <user code>\n"
                             "       corvane-mkdb --demo <install dir>\n"
                             "       corvane-mkdb --server CONNINFO [--demo] <install dir>\n");
        return 2;
    }
    QDir dir(args.at(1));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }
    QString error;
    const QString db = dir.filePath(QStringLiteral("tax.mdb"));
    if (!QFileInfo::exists(db)) {
        if (!dbinit::createDatabase(db, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("created %s\n", qPrintable(db));
    }
    const QString ini = dir.filePath(QStringLiteral("myapp.ini"));
    if (!QFileInfo::exists(ini)) {
        if (!dbinit::writeDefaultSettings(ini, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("created %s\n", qPrintable(ini));
    }
    return 0;
}
