#include "tests/support/testinstall.h"

#include "app/datamodule.h"
#include "app/globals.h"
#include "app/msgbox.h"
#include "app/dberror.h"
#include "app/pgengine.h"
#include "tools/dbinit.h"

#include <QFile>
#include <QCoreApplication>
#include <QLocale>
#include <QtTest>

namespace {
int g_serial = 0;

pgengine::Connection& cluster()
{
    static pgengine::Connection admin(TestInstall::clusterConninfo(QStringLiteral("postgres")), false);
    return admin;
}
} // namespace

bool TestInstall::onServer()
{
    return qEnvironmentVariable("CORVANE_TEST_ENGINE") == QLatin1String("server") &&
           !qEnvironmentVariable("CORVANE_TEST_PGCONN").isEmpty();
}

QString TestInstall::clusterConninfo(const QString& database)
{
    return qEnvironmentVariable("CORVANE_TEST_PGCONN") + QStringLiteral(" dbname=") + database;
}

TestInstall::TestInstall(bool withDatabase, bool withSettings, Engine engine)
{
    const bool server =
        engine == Engine::Server ? haveServer() : (engine == Engine::Default && onServer());
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    Msg::setTestMode(true);
    Msg::clearShown();
    if (!m_dir.isValid())
        qFatal("no temporary directory");
    setAppPath(m_dir.path());
    QString error;
    if (withDatabase && server) {
        m_database = QStringLiteral("corvane_t%1_%2").arg(QCoreApplication::applicationPid()).arg(++g_serial);
        m_conninfo = clusterConninfo(m_database);
        try {
            cluster().execNative("DROP DATABASE IF EXISTS " + m_database.toUtf8());
            cluster().execNative("CREATE DATABASE " + m_database.toUtf8() +
                                 " ENCODING 'UTF8' LOCALE_PROVIDER libc LOCALE 'C' TEMPLATE template0");
        } catch (const DbError& e) {
            qFatal("%s", qPrintable(e.logText()));
        }
        if (!dbinit::createServerDatabase(m_conninfo, &error))
            qFatal("%s", qPrintable(error));
        // Some suites check rows with the file engine's group_concat.
        try {
            pgengine::Connection(m_conninfo).execScript(
                "CREATE FUNCTION corvane_concat(text, anyelement) RETURNS text LANGUAGE sql IMMUTABLE AS "
                "$$ SELECT CASE WHEN $2 IS NULL THEN $1 WHEN $1 IS NULL THEN $2::text "
                "ELSE $1 || ',' || $2::text END $$; "
                "CREATE AGGREGATE group_concat(anyelement) (SFUNC = corvane_concat, STYPE = text)");
        } catch (const DbError& e) {
            qFatal("%s", qPrintable(e.logText()));
        }
        // Without the shipped settings the installation still names its server.
        if (!dbinit::writeServerSettings(path(QStringLiteral("myapp.ini")), m_conninfo, &error))
            qFatal("%s", qPrintable(error));
    } else if (withDatabase && !dbinit::createDatabase(path(QStringLiteral("tax.mdb")), &error)) {
        qFatal("%s", qPrintable(error));
    }
    if (withSettings && !dbinit::writeDefaultSettings(path(QStringLiteral("myapp.ini")), &error))
        qFatal("%s", qPrintable(error));
    if (withSettings && !m_conninfo.isEmpty() &&
        !dbinit::writeServerSettings(path(QStringLiteral("myapp.ini")), m_conninfo, &error))
        qFatal("%s", qPrintable(error));
    delete frmDm;
    frmDm = new TfrmDm;
    if (withDatabase)
        frmDm->DataModuleCreate();
    UserInfo = TUserInfo{};
}

TestInstall::~TestInstall()
{
    delete frmDm;
    frmDm = nullptr;
    if (!m_database.isEmpty()) {
        try {
            cluster().execNative("DROP DATABASE IF EXISTS " + m_database.toUtf8() + " WITH (FORCE)");
        } catch (const DbError&) {
        }
    }
}

QString TestInstall::errorLog() const
{
    QFile f(path(QStringLiteral("errorlog.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}
