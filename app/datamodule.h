#pragma once
#include <QObject>
#include <QString>

struct sqlite3;
class Dataset;
namespace pgengine {
class Connection;
}

// The data module: the one database connection and the scratch query of the
// common routines.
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
    bool isConnected() const { return m_db != nullptr || m_server != nullptr; }
    // The file's handle; null on the server.
    sqlite3* handle() const { return m_db; }
    // The server connection; null on the file.
    pgengine::Connection* server() const { return m_server; }
    const QString& connectionName() const { return m_connName; }

    Dataset* qryCommon = nullptr;

private:
    QString m_connName;
    sqlite3* m_db = nullptr;
    pgengine::Connection* m_server = nullptr;
    bool m_officerSignIn = false;
};

// The section and key of myapp.ini that name the database server.
inline constexpr const char* kServerSection = "Server";
inline constexpr const char* kServerKey = "Connection";
