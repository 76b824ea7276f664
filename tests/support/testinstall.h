#pragma once
#include <QString>
#include <QTemporaryDir>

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

private:
    QTemporaryDir m_dir;
    QString m_database; // server database made for this installation
    QString m_conninfo;
};
