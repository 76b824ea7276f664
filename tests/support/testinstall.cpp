/*
 * Builds a throw-away installation for each test, on the file engine or on a fresh database in the
 * test cluster, and puts a new data module over it. The constructor makes the database, writes the
 * settings, replaces frmDm and records itself in g_current, which lets the static asOwner find the
 * live installation. signIn moves the data module's server session to an officer's role, and
 * asOwner drops that role around owner work and then takes it back. PasswordRole makes a login
 * role that needs its password and waits until the cluster asks for it. fillSql and fillExec send
 * a test's own writes through asOwner.
 */
#include "tests/support/testinstall.h"

#include "widgets/busynotices.h"

#include "data/common.h"
#include "data/datamodule.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "tools/dbinit.h"
#include "tools/officers.h"

#include <QFile>
#include <QCoreApplication>
#include <QLocale>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

namespace {
// Numbers the server databases made in this process, so with the pid each name is new: pid 4321's
// third installation gets corvane_t4321_3.
int g_serial = 0;
// Only the constructor reads this, so setOfficerRoles changes only databases made after the call.
bool g_officerRoles = true;
// The installation built last, which the static asOwner works on; the destructor clears it only
// while it still points at that installation.
TestInstall* g_current = nullptr;

// A single admin connection to the cluster's postgres database, made on first use and kept for the
// whole process; creating and dropping databases and the password roles all go through it.
pgengine::Connection& cluster()
{
    static pgengine::Connection admin(TestInstall::clusterConninfo(QStringLiteral("postgres")), false);
    return admin;
}
} // namespace

bool TestInstall::onServer()
{
    // Both variables are needed: engine=server without CORVANE_TEST_PGCONN gives the file engine.
    return qEnvironmentVariable("CORVANE_TEST_ENGINE") == QLatin1String("server") &&
           !qEnvironmentVariable("CORVANE_TEST_PGCONN").isEmpty();
}

QString TestInstall::clusterConninfo(const QString& database)
{
    // The dbname is appended: "host=/tmp port=5433" with "postgres" gives "host=/tmp port=5433
    // dbname=postgres".
    return qEnvironmentVariable("CORVANE_TEST_PGCONN") + QStringLiteral(" dbname=") + database;
}

TestInstall::TestInstall(bool withDatabase, bool withSettings, Engine engine)
{
    // Server asks only that a cluster exists, Default follows the run's environment, and File
    // never uses the server.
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
            // A database left by an earlier run with the same pid and serial would otherwise make
            // CREATE fail.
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
            // The aggregate joins the values that are not null with commas: 'a', NULL, 'b' give
            // null→'a', then 'a' (the null is skipped), then 'a,b'.
            pgengine::Connection(m_conninfo).execScript(
                "CREATE FUNCTION corvane_concat(text, anyelement) RETURNS text LANGUAGE sql IMMUTABLE AS "
                "$$ SELECT CASE WHEN $2 IS NULL THEN $1 WHEN $1 IS NULL THEN $2::text "
                "ELSE $1 || ',' || $2::text END $$; "
                "CREATE AGGREGATE group_concat(anyelement) (SFUNC = corvane_concat, STYPE = text)");
        } catch (const DbError& e) {
            qFatal("%s", qPrintable(e.logText()));
        }
        // Each officer a role of his own, as an office's server keeps them.
        QStringList report;
        // With setOfficerRoles(false) the database is left without per-officer roles.
        if (g_officerRoles && !officers::secure(m_conninfo, &report, &error))
            qFatal("%s", qPrintable(error));
        // Without the shipped settings the installation still names its server.
        if (!dbinit::writeServerSettings(path(QStringLiteral("myapp.ini")), m_conninfo, &error))
            qFatal("%s", qPrintable(error));
    } else if (withDatabase && !dbinit::createDatabase(path(QStringLiteral("tax.mdb")), &error)) {
        qFatal("%s", qPrintable(error));
    }
    // The default settings are written over myapp.ini, so on the server the server's settings are
    // written again afterwards and the file still names this database.
    if (withSettings && !dbinit::writeDefaultSettings(path(QStringLiteral("myapp.ini")), &error))
        qFatal("%s", qPrintable(error));
    if (withSettings && !m_conninfo.isEmpty() &&
        !dbinit::writeServerSettings(path(QStringLiteral("myapp.ini")), m_conninfo, &error))
        qFatal("%s", qPrintable(error));
    // Each installation starts from a new data module; it connects only when a database was made.
    delete frmDm;
    frmDm = new TfrmDm;
    installBusyNotices();
    if (withDatabase)
        frmDm->DataModuleCreate();
    if (frmDm->server())
        m_ownerRole = frmDm->server()->execNative("SELECT current_user").value(0, 0).toString();
    UserInfo = TUserInfo{};
    g_current = this;
}

void TestInstall::setOfficerRoles(bool on)
{
    g_officerRoles = on;
}

void TestInstall::asOwner(const std::function<void()>& what)
{
    TestInstall* install = g_current;
    pgengine::Connection* session = frmDm ? frmDm->server() : nullptr;
    // On the file engine, before signIn, or without a data module, the work runs as it is.
    if (!install || install->m_officerRole.isEmpty() || !session) {
        what();
        return;
    }
    try {
        // An empty role gives up the officer's role, so the statements in what run with the
        // owner's rights and without the officer's row rules.
        session->setRole(QString());
        what();
        session->setRole(install->m_officerRole);
    } catch (const DbError& e) {
        // A DbError from what or from either role change ends the run, so a test never goes on in
        // the wrong role.
        qFatal("%s", qPrintable(e.logText()));
    }
}

TestInstall::~TestInstall()
{
    if (g_current == this)
        g_current = nullptr;
    delete frmDm;
    frmDm = nullptr;
    // Empty on the file engine, where the temporary directory holds everything.
    if (!m_database.isEmpty()) {
        try {
            // FORCE ends the sessions still on the database, such as the list's read sessions,
            // which would otherwise stop the drop.
            cluster().execNative("DROP DATABASE IF EXISTS " + m_database.toUtf8() + " WITH (FORCE)");
            // The officers' roles are the cluster's: they go with their database.
            const pgengine::Result roles = cluster().execNative(
                "SELECT rolname FROM pg_roles WHERE starts_with(rolname, 'corvane_' || substr(md5($1), 1, 6) || '_')",
                {m_database});
            for (int i = 0; i < roles.rows(); ++i) {
                const QString ddl = cluster()
                                        .execNative("SELECT format('DROP ROLE IF EXISTS %I', $1::text)",
                                                    {roles.value(i, 0)})
                                        .value(0, 0)
                                        .toString();
                cluster().execNative(ddl.toUtf8());
            }
        } catch (const DbError&) {
        }
    }
}

void TestInstall::signIn(const QString& code)
{
    // Does nothing on the file engine, without a data module, or when the data module does not
    // sign officers in.
    if (m_conninfo.isEmpty() || !frmDm || !frmDm->officerSignIn())
        return;
    try {
        pgengine::Connection owner(m_conninfo);
        // The row is added only when missing, so signing in twice with the same code adds no
        // second row.
        owner.exec(QStringLiteral("INSERT INTO manager(mCode, mName, mWhoInput) SELECT ?, ?, ? "
                                  "WHERE NOT EXISTS (SELECT 1 FROM manager WHERE mCode = ?)"),
                   {code, code, code, code});
        const QString role = owner.execNative("SELECT corvane_role_name($1)", {code}).value(0, 0).toString();
        // The role is created only when missing; the database's own corvane_role_name and
        // corvane_role_prefix give its name and its group.
        if (owner.execNative("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).rows() == 0) {
            const QString ddl = owner
                                    .execNative("SELECT format('CREATE ROLE %I LOGIN IN ROLE %I', $1::text, "
                                                "corvane_role_prefix() || 'officers')",
                                                {role})
                                    .value(0, 0)
                                    .toString();
            owner.execNative(ddl.toUtf8());
        }
        // The session stays the owner's and takes the officer's role: the
        // server's rights and row rules are the officer's from now on, and a
        // test's look at every user's rows (asOwner) costs one statement.
        // The read sessions opened from it (the list's) act as the officer too.
        frmDm->server()->setRole(role);
        m_officerRole = role;
    } catch (const DbError& e) {
        qFatal("%s", qPrintable(e.logText()));
    }
}

QString TestInstall::errorLog() const
{
    QFile f(path(QStringLiteral("errorlog.txt")));
    // A missing or unreadable log gives empty text.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

PasswordRole::PasswordRole(const QString& password, const QString& kept)
{
    static int serial = 0;
    m_name = QStringLiteral("corvane_pw_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    // Whether PGPASSFILE was set at all is kept apart from its value, so the destructor can unset
    // it instead of leaving it set to empty.
    m_hadPassFile = qEnvironmentVariableIsSet("PGPASSFILE");
    m_oldPassFile = qgetenv("PGPASSFILE");
    const QString passFile = m_dir.filePath(QStringLiteral("pgpass"));
    QFile f(passFile);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write the password file");
    // With a null kept the file stays empty, so libpq finds no password for the role.
    if (!kept.isNull())
        f.write(QStringLiteral("*:*:*:%1:%2\n").arg(m_name, kept).toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // libpq ignores a file others may read
    qputenv("PGPASSFILE", QFile::encodeName(passFile));
    try {
        // The cluster trusts its socket; members of corvane_pw must give a
        // password there, by a line put first in its rules once.
        cluster().execScript(
            "DO $$ BEGIN CREATE ROLE corvane_pw NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$; "
            "DO $$ DECLARE f text := current_setting('hba_file'); BEGIN "
            "IF position('+corvane_pw ' IN pg_read_file(f)) = 0 THEN "
            "EXECUTE format('COPY (SELECT l FROM unnest(%L::text[]) WITH ORDINALITY AS t(l, n) ORDER BY n) TO %L', "
            "array_prepend('local all +corvane_pw scram-sha-256', "
            "string_to_array(replace(pg_read_file(f), E'\\t', ' '), E'\\n')), f); "
            "PERFORM pg_reload_conf(); END IF; END $$");
        // The password is written into the statement as a quoted literal.
        cluster().execNative("CREATE ROLE " + m_name.toUtf8() + " LOGIN IN ROLE corvane_pw PASSWORD '" +
                             password.toUtf8() + "'");
    } catch (const DbError& e) {
        qFatal("%s", qPrintable(e.logText()));
    }
    // The server reads its rules again a moment after being told: wait
    // until a connection without the password is refused.
    QTemporaryDir none;
    const QByteArray kept0 = qgetenv("PGPASSFILE");
    // The probe gets a password file that does not exist, so it has no password to give.
    qputenv("PGPASSFILE", QFile::encodeName(none.filePath(QStringLiteral("none"))));
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        try {
            // A connection that succeeds shows the cluster still lets the role in without a
            // password.
            pgengine::Connection probe(conninfo(QStringLiteral("postgres")), false);
        } catch (const DbError&) {
            break;
        }
        // Waits up to 10 seconds, looking again every 50 ms.
        if (waited.elapsed() > 10000)
            qFatal("the cluster does not ask %s for a password", qPrintable(m_name));
        QThread::msleep(50);
    }
    // Puts back the password file that holds kept, which the test then uses.
    qputenv("PGPASSFILE", kept0);
}

PasswordRole::~PasswordRole()
{
    // Leaves PGPASSFILE as it was before the role was made, set or unset.
    if (m_hadPassFile)
        qputenv("PGPASSFILE", m_oldPassFile);
    else
        qunsetenv("PGPASSFILE");
    try {
        cluster().execNative("DROP ROLE IF EXISTS " + m_name.toUtf8());
    } catch (const DbError&) {
    }
}

QString PasswordRole::conninfo(const QString& database) const
{
    // Example: the first role of pid 4321 with database "postgres" gives the cluster string with "
    // dbname=postgres user=corvane_pw_4321_1".
    return TestInstall::clusterConninfo(database) + QStringLiteral(" user=") + m_name;
}

bool fillSql(const QString& context, const QString& sql, const QVariantList& values)
{
    bool done = false;
    // Returns execSql's result; on the file engine or before signIn the statement runs without a
    // role change.
    TestInstall::asOwner([&] { done = execSql(context, sql, values); });
    return done;
}

bool fillExec(const QString& context, const QString& sql)
{
    bool done = false;
    TestInstall::asOwner([&] { done = connExec(context, sql); });
    return done;
}
