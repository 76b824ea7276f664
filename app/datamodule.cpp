/*
 * Holds the one database connection, which is either a SQLite file opened through Qt's QSQLITE
 * driver under a per-instance connection name or a PostgreSQL connection, plus the scratch
 * dataset. DataModuleCreate chooses by the settings file: a [Server] entry goes to
 * connectToServer, otherwise connectTo opens tax.mdb in AppPath. Each connect first calls
 * disconnect. On failure both handles stay null and DbError carries the program's wording together
 * with the engine's own text.
 */
#include "app/datamodule.h"

#include "app/databaseid.h"
#include "app/dataset.h"
#include "app/dberror.h"
#include "app/enginetext.h"
#include "app/globals.h"
#include "app/common.h"
#include "app/pgengine.h"
#include "app/sqlvalue.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <sqlite3.h>

namespace {
// Counter that makes each instance's Qt connection name distinct, e.g. the second instance
// registers its name with suffix 2.
int g_connectionSerial = 0;

// One PRAGMA's first column; throws with the engine's message.
qint64 pragmaValue(sqlite3* db, const char* sql, QString* text = nullptr)
{
    sqlvalue::Statement st(db, QString::fromLatin1(sql));
    // A statement that yields no row gives 0 and leaves text as it was.
    if (!st.step())
        return 0;
    const QVariant v = sqlvalue::column(st.get(), 0);
    if (text)
        *text = v.toString();
    return v.toLongLong();
}
} // namespace

TfrmDm::TfrmDm(QObject* parent) : QObject(parent)
{
    m_connName = QStringLiteral("corvane%1").arg(++g_connectionSerial);
    qryCommon = new Dataset(this);
}

TfrmDm::~TfrmDm()
{
    // The dataset goes first, so the disconnect below finds qryCommon null and skips closing it.
    delete qryCommon;
    qryCommon = nullptr;
    disconnect();
}

void TfrmDm::DataModuleCreate()
{
    disconnect();
    const QString server =
        readIniValue(IniFileName, QString::fromLatin1(kServerSection), QString::fromLatin1(kServerKey)).trimmed();
    if (!server.isEmpty())
        connectToServer(server);
    else
        connectTo(AppPath + QStringLiteral("tax.mdb"));
}

void TfrmDm::connectToServer(const QString& conninfo)
{
    disconnect();
    // Passwords live in libpq's own places (~/.pgpass, the service file),
    // never in the settings file.
    if (pgengine::Connection::hasPassword(conninfo))
        throw DbError(QStringLiteral("myapp.ini 中不能保存数据库密码，请把密码放在 .pgpass 或服务文件中"));
    m_server = new pgengine::Connection(conninfo);
}

void TfrmDm::connectTo(const QString& path)
{
    disconnect();
    QString message;
    QString engine; // the engine's own words, when it was the engine that refused
    {
        // The QSqlDatabase handle lives only in this block, so it is released before
        // removeDatabase runs below.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connName);
        // mode=rw: a missing file is an error, never a new empty database.
        QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
        uri += QStringLiteral("?mode=rw");
        db.setDatabaseName(uri);
        // The URI option lets mode=rw take effect. The busy timeout makes the engine wait up to
        // 5000 ms for another process's lock instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            engine = db.lastError().databaseText();
            if (engine.isEmpty())
                engine = db.lastError().text();
            bool numeric = false;
            // A numeric native code is turned into the program's own wording; otherwise the
            // engine's text is shown as it is.
            const int code = db.lastError().nativeErrorCode().toInt(&numeric);
            message = numeric ? engineText(code, engine) : engine;
        } else {
            sqlite3* handle = *static_cast<sqlite3* const*>(db.driver()->handle().data());
            try {
                // Anything but a sound Corvane database is refused here, as a
                // wrong database password would be.
                const qint64 id = pragmaValue(handle, "PRAGMA application_id");
                if (id != kCorvaneDatabaseId)
                    throw DbError(QStringLiteral("数据库密码不正确，或者不是 Corvane 数据库"));
                QString check;
                // quick_check(1) stops at the first problem found, so any answer other than ok
                // means damage.
                pragmaValue(handle, "PRAGMA quick_check(1)", &check);
                if (check != QLatin1String("ok")) {
                    const QString raw = QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT));
                    throw DbError(engineText(SQLITE_CORRUPT, raw), raw);
                }
                pragmaValue(handle, "PRAGMA foreign_keys = OFF");
                // Set only after every check has passed; m_db then serves as the success flag
                // tested below.
                m_db = handle;
            } catch (const DbError& e) {
                message = e.message();
                engine = e.engineText();
            }
        }
        if (!m_db)
            db.close();
    }
    // The connection name is removed only after the block has released its handle. The message
    // falls back to a generic one when neither the engine nor the checks gave any text.
    if (!m_db) {
        QSqlDatabase::removeDatabase(m_connName);
        throw DbError(message.isEmpty() ? QStringLiteral("无法打开数据库") : message, engine);
    }
}

void TfrmDm::disconnect()
{
    if (qryCommon)
        qryCommon->close();
    delete m_server;
    m_server = nullptr;
    // With no file connection registered (on the server, or never opened) there is nothing more to
    // close.
    if (!QSqlDatabase::contains(m_connName))
        return;
    m_db = nullptr;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connName);
}
