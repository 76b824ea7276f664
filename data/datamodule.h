#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

struct sqlite3;
class Dataset;
class Engine;
namespace pgengine {
class Connection;
}

// The data module: the one database connection and the scratch query of the
// common routines.  It is the only place that knows which engine runs: it
// makes the engine (the file or the server) from myapp.ini, and everything
// else goes through engine().
class TfrmDm : public QObject {
    Q_OBJECT
public:
    explicit TfrmDm(QObject* parent = nullptr);
    ~TfrmDm() override;

    // Opens the server myapp.ini names in its [Server] section, or else
    // AppPath + "tax.mdb".  Throws DbError with the engine's message when
    // the file is missing, is not a Corvane database or is damaged; the module
    // then stays unconnected.
    void DataModuleCreate();
    // As DataModuleCreate, for the installation in dir (a tool's).
    void connectInstallation(const QString& dir);
    // Opens the database at an explicit path (tests, tools).
    void connectTo(const QString& path);
    // Opens a PostgreSQL database holding Corvane's tables (a libpq
    // connection string or service name).  Throws DbError as connectTo.
    void connectToServer(const QString& conninfo);
    // On a server whose officers sign in as roles of their own
    // (tools/security-pg.sql): the connection opened at start-up may only
    // list the users; signInToServer replaces it by the officer's own, with
    // the password in memory only.  Throws DbError and keeps the connection
    // there was when the server refuses.
    bool officerSignIn() const { return m_officerSignIn; }
    void signInToServer(const QString& role, const QString& password);
    void disconnect();
    bool isConnected() const { return m_engine != nullptr; }
    // The engine every dataset and transaction uses; null when unconnected.
    Engine* engine() const { return m_engine.get(); }
    // The engines' own handles, for the installation tools, the tests and
    // the benchmarks that make and fill databases: the file's (null on the
    // server) and the server's session (null on the file).
    sqlite3* handle() const { return m_db; }
    pgengine::Connection* server() const { return m_server; }
    const QString& connectionName() const { return m_connName; }

    Dataset* qryCommon = nullptr;

private:
    QString m_connName;
    sqlite3* m_db = nullptr;
    pgengine::Connection* m_server = nullptr; // owned by m_engine
    std::unique_ptr<Engine> m_engine;
    bool m_officerSignIn = false;
};

// The section and key of myapp.ini that name the database server.
inline constexpr const char* kServerSection = "Server";
inline constexpr const char* kServerKey = "Connection";

// What the windows show while a statement of the window's thread waits for
// the database file another program holds: started when the wait begins,
// gaveUp when it stops waiting, ended once control is back in the event loop
// (with whether it gave up and the reason in the program's words).  The data
// layer shows nothing itself; start-up installs these.
struct BusyNotices {
    std::function<void()> started;
    std::function<void()> gaveUp;
    std::function<void(bool gaveUp, const QString& reason)> ended;
};
void setBusyNotices(BusyNotices notices);
