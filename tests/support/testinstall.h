#pragma once
#include <QString>
#include <QVariantList>
#include <QTemporaryDir>
#include <functional>

// A throw-away installation for one test: a temporary program directory with
// a fresh tax.mdb and the shipped myapp.ini, AppPath pointing at it, the data
// module connected and message boxes answered without showing.
//
// With CORVANE_TEST_ENGINE=server and CORVANE_TEST_PGCONN (a connection
// string to a throwaway PostgreSQL cluster) the database is a fresh server
// database made by the install tool's own routine instead, and myapp.ini
// names it.
class TestInstall {
public:
    // Which engine: as the run says (above), or the file or the server
    // whatever it says (the server only when CORVANE_TEST_PGCONN is set).
    enum class Engine { Default, File, Server };
    explicit TestInstall(bool withDatabase = true, bool withSettings = true, Engine engine = Engine::Default);
    ~TestInstall();
    TestInstall(const TestInstall&) = delete;
    TestInstall& operator=(const TestInstall&) = delete;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString dir() const { return m_dir.path(); }
    // The error log's text, empty when there is none.
    QString errorLog() const;

    // Whether this run's tests use the server (see above).
    static bool onServer();
    // Whether a test server is there at all.
    static bool haveServer() { return !qEnvironmentVariable("CORVANE_TEST_PGCONN").isEmpty(); }
    // The connection string of this installation's server database; empty on the file.
    const QString& serverConninfo() const { return m_conninfo; }
    // The throwaway cluster's connection string for a database of that name.
    static QString clusterConninfo(const QString& database);

    // On the server: from now on the data module works as the officer code's
    // own role (made, with its row in manager, when missing; the session's
    // SET ROLE), so the server's rights and row rules hold for what the test
    // does next, as for a signed-in officer.  What the test filled before, it
    // filled as the schema owner.  Nothing on the file.
    void signIn(const QString& code);
    // Runs what follows as the schema owner (a test's look at every user's
    // rows, or a trigger it puts in), then goes on as the officer again.
    static void asOwner(const std::function<void()>& what);
    // Whether a server database made from now on keeps each officer to a
    // role of his own (the default), or is one of an earlier Corvane, where
    // every workstation shares one role and manager holds the passwords.
    static void setOfficerRoles(bool on);

private:
    QTemporaryDir m_dir;
    QString m_database; // server database made for this installation
    QString m_conninfo;
    QString m_ownerRole;   // who made the database
    QString m_officerRole; // whom signIn made the data module
};

// A login role of the test cluster that only its password lets in (a line
// of the cluster's rules before its trust: members of corvane_pw give a
// password), with PGPASSFILE naming a password file that holds `kept` for it
// (no entry when kept is null).  The role is dropped and PGPASSFILE restored
// when it ends.  Only with a test server.
class PasswordRole {
public:
    PasswordRole(const QString& password, const QString& kept);
    ~PasswordRole();
    PasswordRole(const PasswordRole&) = delete;
    PasswordRole& operator=(const PasswordRole&) = delete;
    const QString& name() const { return m_name; }
    // The cluster's connection string for a database as this role.
    QString conninfo(const QString& database) const;

private:
    QString m_name;
    QTemporaryDir m_dir;
    QByteArray m_oldPassFile;
    bool m_hadPassFile = false;
};

// A test's own rows and changes of any user, and what it breaks on purpose,
// written as the schema owner (execSql and connExec of the data layer).
bool fillSql(const QString& context, const QString& sql, const QVariantList& values = {});
bool fillExec(const QString& context, const QString& sql);
