#include "data/datamodule.h"

#include "data/databaseid.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "data/fileengine.h"
#include "data/serverengine.h"
#include "data/detailguard.h"
#include "data/listorder.h"
#include "data/enginetext.h"
#include "data/dataglobals.h"
#include "data/common.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QThread>
#include <QScopeGuard>
#include <QTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <sqlite3.h>

namespace {
int g_connectionSerial = 0;

// One PRAGMA's first column; throws with the engine's message.
qint64 pragmaValue(sqlite3* db, const char* sql, QString* text = nullptr)
{
    sqlvalue::Statement st(db, QString::fromLatin1(sql));
    if (!st.step())
        return 0;
    const QVariant v = sqlvalue::column(st.get(), 0);
    if (text)
        *text = v.toString();
    return v.toLongLong();
}
// Whether the file holds together, by checks whose cost does not grow with
// the data, so the splash does not wait longer on a large database: the
// engine's own check of the schema and of the user table, the page count
// the header gives against the file's length, and the first page of every
// table and index, which a damaged or overwritten page no longer starts as
// a b-tree page.  Damage further inside a table is met by the engine when
// that page is read, and reported as any failing statement is.
bool soundStructure(sqlite3* db)
{
    // One read transaction: nobody changes the file between the engine's
    // answers and the pages read beside it.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const auto end = qScopeGuard([db] { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); });
    for (const char* sql : {"PRAGMA quick_check('sqlite_schema')", "PRAGMA quick_check('manager')"}) {
        QString result;
        pragmaValue(db, sql, &result);
        if (result != QLatin1String("ok"))
            return false;
    }
    QString journal;
    pragmaValue(db, "PRAGMA journal_mode", &journal);
    const qint64 pageSize = pragmaValue(db, "PRAGMA page_size");
    const qint64 pageCount = pragmaValue(db, "PRAGMA page_count");
    const qint64 freePages = pragmaValue(db, "PRAGMA freelist_count");
    QFile file(QString::fromUtf8(sqlite3_db_filename(db, "main")));
    if (!file.open(QIODevice::ReadOnly) || pageSize < 512 || pageCount < 1 || freePages >= pageCount)
        return false;
    const bool wal = journal.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    if (!wal && file.size() < pageSize * pageCount)
        return false; // cut short
    if (wal)
        return true; // newer pages may still wait in the log: the file's own are not the truth

    sqlvalue::Statement st(db, QStringLiteral("SELECT type, rootpage FROM sqlite_schema "
                                              "WHERE type IN ('table', 'index') AND rootpage > 0"));
    while (st.step()) {
        const bool index = sqlvalue::column(st.get(), 0).toString() == QLatin1String("index");
        const qint64 root = sqlvalue::column(st.get(), 1).toLongLong();
        if (root > pageCount)
            return false;
        const qint64 at = (root - 1) * pageSize + (root == 1 ? 100 : 0);
        if (!file.seek(at))
            return false;
        const QByteArray head = file.read(8);
        if (head.size() < 8)
            return false;
        const auto kind = static_cast<unsigned char>(head[0]);
        const bool indexKind = kind == 2 || kind == 10;
        const bool tableKind = kind == 5 || kind == 13;
        if (index ? !indexKind : !(indexKind || tableKind)) // a table without rowid is kept as an index
            return false;
        const qint64 cells = (qint64(static_cast<unsigned char>(head[3])) << 8) | static_cast<unsigned char>(head[4]);
        const qint64 headSize = (kind == 2 || kind == 5) ? 12 : 8;
        if ((root == 1 ? 100 : 0) + headSize + 2 * cells > pageSize)
            return false;
    }
    return true;
}

// A database locked by another program.  The officer sees the busy cursor
// at the first refusal; the statement waits at most kBusyWaitMs for the
// lock, and once one has given up every statement of the same handler gives
// up at once (a cursor move reads three grids, a search several lists).
// When control is back in the event loop the cursor returns and one message
// says what happened, unless an error box has said it already.
constexpr int kBusyWaitMs = 2000;

struct BusyEpisode {
    bool active = false;
    bool gaveUp = false;
};

BusyEpisode& busy()
{
    static BusyEpisode b;
    return b;
}

BusyNotices& notices()
{
    static BusyNotices n;
    return n;
}

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void endBusyEpisode()
{
    BusyEpisode& b = busy();
    const bool gaveUp = b.gaveUp;
    b = BusyEpisode{};
    if (notices().ended)
        notices().ended(gaveUp, engineText(SQLITE_BUSY, QString()));
}

int onBusy(void*, int count)
{
    constexpr int kSleepMs = 20;
    // A worker's own connection waits as long, but the episode, the cursor and
    // the message belong to the window's thread.
    if (!onMainThread()) {
        if (count * kSleepMs >= kBusyWaitMs)
            return 0;
        sqlite3_sleep(kSleepMs);
        return 1;
    }
    BusyEpisode& b = busy();
    if (b.gaveUp)
        return 0;
    static QElapsedTimer since;
    if (!b.active) {
        b.active = true;
        since.start();
        if (notices().started)
            notices().started();
        QTimer::singleShot(0, QCoreApplication::instance(), endBusyEpisode);
    }
    if (since.elapsed() >= kBusyWaitMs) {
        b.gaveUp = true;
        if (notices().gaveUp)
            notices().gaveUp();
        return 0;
    }
    sqlite3_sleep(kSleepMs);
    return 1;
}

} // namespace

void setBusyNotices(BusyNotices n)
{
    notices() = std::move(n);
}

namespace {

// A file from an older Corvane gets what the current one carries, in one
// transaction, before anything else is written.  A file nobody here may
// write is left as it is: nothing can be saved into it from here either.
void bringUpToDate(sqlite3* db)
{
    if (sqlite3_db_readonly(db, "main") == 1)
        return;
    detailguard::ensure(db);
    listorder::ensure(db);
}

} // namespace

TfrmDm::TfrmDm(QObject* parent) : QObject(parent)
{
    m_connName = QStringLiteral("corvane%1").arg(++g_connectionSerial);
    qryCommon = new Dataset(this);
}

TfrmDm::~TfrmDm()
{
    delete qryCommon;
    qryCommon = nullptr;
    disconnect();
}

void TfrmDm::DataModuleCreate()
{
    connectInstallation(AppPath);
}

void TfrmDm::connectInstallation(const QString& dir)
{
    disconnect();
    QString folder = dir;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString server = readIniValue(folder + QStringLiteral("myapp.ini"), QString::fromLatin1(kServerSection),
                                        QString::fromLatin1(kServerKey))
                               .trimmed();
    if (!server.isEmpty())
        connectToServer(server);
    else
        connectTo(folder + QStringLiteral("tax.mdb"));
}

void TfrmDm::connectToServer(const QString& conninfo)
{
    disconnect();
    // Passwords live in libpq's own places (~/.pgpass, the service file),
    // never in the settings file.
    if (pgengine::Connection::hasPassword(conninfo))
        throw DbError(QStringLiteral("myapp.ini 中不能保存数据库密码，请把密码放在 .pgpass 或服务文件中"));
    auto session = std::make_unique<pgengine::Connection>(conninfo);
    m_server = session.get();
    m_engine = std::make_unique<ServerEngine>(std::move(session));
    m_officerSignIn =
        m_server->execNative("SELECT to_regproc('corvane_login_role') IS NOT NULL").value(0, 0).toBool();
    // An older server database gets the detail rows' guard and the list's
    // index from the first session whose role owns the tables; a
    // workstation's role may not, and then goes on as before while the error
    // log says why.  Where officers sign in, the workstation's role never
    // owns them and corvane-mkdb --upgrade brings the index.
    try {
        detailguard::ensure(*m_server);
        if (!m_officerSignIn)
            listorder::ensure(*m_server);
    } catch (const DbError& e) {
        writeErrorLog(QStringLiteral("frmDm.connectToServer"), e.logText());
    }
    if (!m_officerSignIn) {
        // Every user works as this session's role: the list's read session
        // connects while the sign-in dialog waits for the user.
        static_cast<ServerEngine*>(m_engine.get())
            ->setSpareSession(pgengine::Connection::openAhead(m_server->conninfo(), QString(), QString()));
    }
}

void TfrmDm::signInToServer(const QString& role, const QString& password)
{
    if (!m_server)
        throw DbError(QStringLiteral("没有连接数据库服务器"));
    // The main window's list reads over a session of its own: it signs in
    // beside this one, so both wait for the server at the same time.
    const QString conninfo = m_server->conninfo();
    auto spare = pgengine::Connection::openAhead(conninfo, role, password);
    auto officer = std::make_unique<pgengine::Connection>(conninfo, role, password);
    if (qryCommon)
        qryCommon->close();
    m_server = officer.get();
    auto engine = std::make_unique<ServerEngine>(std::move(officer));
    engine->setSpareSession(std::move(spare));
    m_engine = std::move(engine);
}

void TfrmDm::connectTo(const QString& path)
{
    disconnect();
    QString message;
    QString engine; // the engine's own words, when it was the engine that refused
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connName);
        // mode=rw: a missing file is an error, never a new empty database.
        QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
        uri += QStringLiteral("?mode=rw");
        db.setDatabaseName(uri);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        if (!db.open()) {
            engine = db.lastError().databaseText();
            if (engine.isEmpty())
                engine = db.lastError().text();
            bool numeric = false;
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
                if (!soundStructure(handle)) {
                    const QString raw = QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT));
                    throw DbError(engineText(SQLITE_CORRUPT, raw), raw);
                }
                pragmaValue(handle, "PRAGMA foreign_keys = OFF");
                sqlite3_busy_handler(handle, onBusy, nullptr);
                bringUpToDate(handle);
                m_db = handle;
                m_engine = std::make_unique<FileEngine>(handle);
            } catch (const DbError& e) {
                message = e.message();
                engine = e.engineText();
            }
        }
        if (!m_db)
            db.close();
    }
    if (!m_db) {
        QSqlDatabase::removeDatabase(m_connName);
        throw DbError(message.isEmpty() ? QStringLiteral("无法打开数据库") : message, engine);
    }
}

void TfrmDm::disconnect()
{
    if (qryCommon)
        qryCommon->close();
    // The engine first: the file's prepared statements end before its handle.
    m_engine.reset();
    m_server = nullptr;
    m_officerSignIn = false;
    if (!QSqlDatabase::contains(m_connName))
        return;
    m_db = nullptr;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connName);
}
