// The server engine's sessions: connecting and signing in, the session's
// settings and Corvane's check, the sessions opened beside one (another,
// openAhead), the role it acts as and the tables it knows.  Statements and
// transactions are in pgengine.cpp.
#include "data/pgengine.h"

#include "data/dberror.h"
#include "data/enginetext.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <poll.h>

namespace pgengine {

namespace {

const char* const kTables[] = {"taxer", "yingye", "audit", "tax", "area", "datadic", "manager"};

// The tables of the session's schema with their columns, identity columns and keys.
const char* const kTablesSql =
    "SELECT c.oid, c.relname, a.attnum, a.attname, a.attidentity <> '', "
    "COALESCE((SELECT i.indnatts = 1 AND a.attnum = i.indkey[0] FROM pg_index i "
    "WHERE i.indrelid = c.oid AND i.indisprimary), false) "
    "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid "
    "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r' "
    "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.oid, a.attnum";

// Drives a started connection to its end as PQconnectdbParams would: each
// attempt (each server address) waits at most connect_timeout seconds.
void finishConnecting(PGconn* conn)
{
    int seconds = 0;
    if (PQconninfoOption* opts = PQconninfo(conn)) {
        for (PQconninfoOption* o = opts; o->keyword; ++o)
            if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val)
                seconds = std::atoi(o->val);
        PQconninfoFree(opts);
    }
    if (seconds > 0 && seconds < 2)
        seconds = 2; // libpq's own least wait
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    int socket = -1;
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED && PQstatus(conn) != CONNECTION_BAD) {
        const int fd = PQsocket(conn);
        if (fd < 0)
            return;
        if (fd != socket) {
            socket = fd;
            deadline = seconds > 0 ? QDeadlineTimer(qint64(seconds) * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
        }
        pollfd p{fd, short(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int ready = 0;
        do {
            const qint64 left = deadline.remainingTime();
            ready = ::poll(&p, 1, left < 0 ? -1 : int(left));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return; // timed out: the caller finds the connection unfinished
        status = PQconnectPoll(conn);
    }
}

} // namespace

QString connectFailureState(const QString& message, bool needsPassword, bool usedPassword)
{
    // libpq writes a server's refusal in verbose form as "SEVERITY:  STATE: words",
    // the severity and words in the server's language, the state never.
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    QString state;
    for (auto it = code.globalMatch(message); it.hasNext();) {
        const QString found = it.next().captured(1);
        if (std::none_of(found.begin(), found.end(), [](QChar c) { return c.isDigit(); }))
            continue; // a severity in capitals, not a state
        // One refused sign-in among several attempts (another address, TLS
        // and not) is the one that tells.
        if (state.startsWith(QLatin1String("28")))
            continue;
        state = found;
    }
    if (!state.isEmpty())
        return state;
    // The server asked for a password that libpq had not, or refused the one
    // it sent, with nothing more said.
    if (needsPassword || usedPassword)
        return QStringLiteral("28P01");
    return QStringLiteral("08001");
}

// ---------------------------------------------------------------- Connection

namespace {

// A bare word names a service of the connection service file.
QString fullConninfo(const QString& conninfo)
{
    QString c = conninfo.trimmed();
    if (!c.contains(QLatin1Char('=')) && !c.contains(QLatin1String("://")))
        c = QStringLiteral("service=") + c;
    return c;
}

// Dates and numbers as the program writes them, whatever the role's settings.
// A row another officer's transaction holds is waited for a while, not for
// ever: the window stays answerable and says the database is busy.  One
// statement, so it can go in an exchange with others.
const char* const kSessionSettings =
    "SELECT set_config('extra_float_digits', '1', false), set_config('standard_conforming_strings', 'on', false), "
    "set_config('lock_timeout', '5000', false)";

} // namespace

Connection::Connection(const QString& conninfo, bool checkSchema) : m_conninfo(fullConninfo(conninfo))
{
    connect(checkSchema);
    if (checkSchema)
        checkCorvane();
}

Connection::Connection(const QString& conninfo, const QString& role, const QString& password)
    : m_conninfo(fullConninfo(conninfo)), m_role(role.toUtf8()), m_password(password.toUtf8())
{
    connect(true);
    checkCorvane();
}

Connection::Connection(Unchecked, const QString& conninfo, const QByteArray& role, const QByteArray& password)
    : m_conninfo(fullConninfo(conninfo)), m_role(role), m_password(password)
{
    connect();
}

std::future<std::unique_ptr<Connection>> Connection::openAhead(const QString& conninfo, const QString& role,
                                                               const QString& password)
{
    return std::async(std::launch::async, [conninfo, role = role.toUtf8(), password = password.toUtf8()] {
        return std::unique_ptr<Connection>(new Connection(Unchecked{}, conninfo, role, password));
    });
}

std::unique_ptr<Connection> Connection::another() const
{
    // The same database this session has checked: no check again.
    std::unique_ptr<Connection> c(new Connection(Unchecked{}, m_conninfo, m_role, m_password));
    adopt(*c);
    return c;
}

void Connection::adopt(Connection& made) const
{
    if (m_tablesLoaded) {
        made.m_tables = m_tables;
        made.m_tablesLoaded = true;
    }
    if (!m_actingRole.isEmpty() && made.m_actingRole != m_actingRole)
        made.setRole(QString::fromUtf8(m_actingRole));
}

void Connection::setRole(const QString& role)
{
    if (role.isEmpty()) {
        execNative("RESET ROLE");
        m_actingRole.clear();
        return;
    }
    // A role name is an identifier: quoted, its quotes doubled.
    QByteArray quoted = role.toUtf8();
    quoted.replace('"', "\"\"");
    execNative("SET ROLE \"" + quoted + '"');
    m_actingRole = role.toUtf8();
}

void Connection::checkCorvane()
{
    // The session's settings, the database's mark and the tables'
    // definitions in one exchange.
    Translated settings, mark, tables;
    settings.sql = kSessionSettings;
    mark.sql = "SELECT obj_description(to_regclass('taxer'), 'pg_class')";
    tables.sql = kTablesSql;
    std::vector<Result> got = execAll({settings, mark, tables});
    const Result& r = got[1];
    takeTables(got[2]);
    int found = 0;
    for (const char* name : kTables)
        if (table(QString::fromLatin1(name)))
            ++found;
    if (found != 7 || r.rows() != 1 || r.value(0, 0).toString() != QLatin1String("Corvane 1")) {
        PQfinish(m_conn);
        m_conn = nullptr;
        throw DbError(QStringLiteral("服务器上的数据库不是 Corvane 数据库"));
    }
}

Connection::~Connection()
{
    m_password.fill('\0');
    if (m_conn)
        PQfinish(m_conn);
}

bool Connection::hasPassword(const QString& conninfo)
{
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    if (err)
        PQfreemem(err);
    if (!opts)
        return false;
    bool found = false;
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            found = true;
    PQconninfoFree(opts);
    return found;
}

void Connection::connect(bool settingsLater)
{
    // Defaults first: whatever the connection string says wins.  The window
    // waits at most the connect timeout for a server that does not answer,
    // and a server that vanished is noticed by the keepalives.
    const QByteArray info = m_conninfo.toUtf8();
    const char* keys[] = {"connect_timeout",     "application_name", "keepalives",       "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout", "client_encoding",
                          "dbname",              nullptr, nullptr, nullptr};
    const char* values[] = {"5", "corvane", "1", "5", "1", "3", "5000", "UTF8", info.constData(), nullptr, nullptr, nullptr};
    // An officer's role and password come after the string, so they win.
    int at = 9;
    if (!m_role.isEmpty()) {
        keys[at] = "user";
        values[at++] = m_role.constData();
    }
    if (!m_password.isEmpty()) {
        keys[at] = "password";
        values[at++] = m_password.constData();
    }
    if (m_conn)
        PQfinish(m_conn);
    m_conn = PQconnectStartParams(keys, values, 1);
    if (!m_conn)
        throw DbError(QStringLiteral("内存不足"));
    // A server's refusal at connect has no result to ask for its SQLSTATE:
    // only the verbose message carries it, whatever language the server speaks.
    PQsetErrorVerbosity(m_conn, PQERRORS_VERBOSE);
    finishConnecting(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        QString raw = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        if (raw.isEmpty())
            raw = QStringLiteral("timeout expired");
        QString state = connectFailureState(raw, PQconnectionNeedsPassword(m_conn) != 0,
                                            PQconnectionUsedPassword(m_conn) != 0);
        PQfinish(m_conn);
        m_conn = nullptr;
        // Beside a refused sign-in and a missing database, a server that
        // cannot take this session now (starting, shutting down, the database
        // closed to connections) is one that cannot be reached.
        if (!state.startsWith(QLatin1String("28")) && state != QLatin1String("3D000"))
            state = QStringLiteral("08001");
        throw DbError(engineText(state, raw, QString()), raw);
    }
    PQsetErrorVerbosity(m_conn, PQERRORS_DEFAULT);
    // The server's notices are not the user's business.
    PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
    if (!settingsLater) {
        ++m_roundTrips;
        PQclear(PQexec(m_conn, kSessionSettings));
    }
    m_tablesLoaded = false;
    m_pendingBegin.clear();
}

void Connection::ensureConnected()
{
    discardSent();
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK && !m_broken)
        return;
    if (m_inTransaction) {
        // What ran before the break is gone with the server's transaction;
        // nothing more may run as if it were still there.
        m_broken = true;
        throw DbError(QStringLiteral("与数据库服务器的连接已断开，这次操作没有完成"));
    }
    m_broken = false;
    connect();
}

void Connection::loadTables()
{
    if (m_tablesLoaded)
        return;
    takeTables(execNative(kTablesSql));
}

void Connection::takeTables(const Result& r)
{
    m_tables.clear();
    for (int row = 0; row < r.rows(); ++row) {
        const unsigned oid = unsigned(r.value(row, 0).toLongLong());
        if (m_tables.empty() || m_tables.back().oid != oid) {
            TableInfo t;
            t.oid = oid;
            t.name = r.value(row, 1).toString();
            m_tables.push_back(t);
        }
        TableInfo& t = m_tables.back();
        const int attnum = int(r.value(row, 2).toLongLong());
        const QString folded = r.value(row, 3).toString();
        // taxer's identity number and the detail tables' auto-number fold alike.
        const QString name = t.name == QLatin1String("taxer") && folded == QLatin1String("tid")
                                 ? QStringLiteral("tID")
                                 : canonicalName(folded);
        t.columns.insert(attnum, name);
        t.autoNumber.insert(attnum, r.value(row, 4).toLongLong() != 0);
        if (r.value(row, 5).toLongLong() != 0)
            t.key = name;
        if (name == QLatin1String("rid"))
            t.hidden = name;
    }
    m_tablesLoaded = true;
}

const TableInfo* Connection::table(unsigned oid)
{
    loadTables();
    for (const TableInfo& t : m_tables)
        if (t.oid == oid)
            return &t;
    return nullptr;
}

const TableInfo* Connection::table(const QString& name)
{
    loadTables();
    for (const TableInfo& t : m_tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

} // namespace pgengine
