#include "data/pgengine.h"

#include "data/dberror.h"
#include "data/enginetext.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <limits>
#include <poll.h>
#include <utility>

namespace pgengine {

namespace {

// The type code of bytea: a value sent as bytes (the results' types are in pgresult.cpp).
constexpr Oid kBytea = 17;

const char* const kTables[] = {"taxer", "yingye", "audit", "tax", "area", "datadic", "manager"};

// The tables of the session's schema with their columns, identity columns and keys.
const char* const kTablesSql =
    "SELECT c.oid, c.relname, a.attnum, a.attname, a.attidentity <> '', "
    "COALESCE((SELECT i.indnatts = 1 AND a.attnum = i.indkey[0] FROM pg_index i "
    "WHERE i.indrelid = c.oid AND i.indisprimary), false) "
    "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid "
    "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r' "
    "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.oid, a.attnum";

// A value as the text (or bytes) the server reads for it.
struct Param {
    QByteArray data;
    bool null = false;
    bool binary = false;
};

Param paramOf(const QVariant& v)
{
    Param p;
    if (!v.isValid() || v.isNull()) {
        p.null = true;
        return p;
    }
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        p.data = v.toBool() ? "1" : "0";
        break;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        p.data = QByteArray::number(v.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Beyond qint64 the bits are kept, as the file engine stores them.
        p.data = QByteArray::number(qint64(v.toULongLong()));
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (std::isnan(d))
            p.data = "NaN";
        else if (std::isinf(d))
            p.data = d > 0 ? "Infinity" : "-Infinity";
        else
            p.data = QString::number(d, 'g', QLocale::FloatingPointShortest).toLatin1();
        break;
    }
    case QMetaType::QByteArray:
        p.data = v.toByteArray();
        p.binary = true;
        break;
    default: {
        const QString s = v.toString();
        // The server's texts cannot hold a NUL; cutting the text there would
        // save another value than the one typed.
        if (s.contains(QChar(0)))
            throw DbError(QStringLiteral("文字不能包含空字符"));
        p.data = s.toUtf8();
        break;
    }
    }
    return p;
}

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

QString fieldText(const PGresult* r, int code)
{
    const char* s = r ? PQresultErrorField(r, code) : nullptr;
    return s ? QString::fromUtf8(s) : QString();
}

// A statement's values as libpq takes them, alive while it is sent.
struct Bound {
    std::vector<Param> params;
    std::vector<const char*> data;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;

    explicit Bound(const std::vector<QVariant>& values)
    {
        params.reserve(values.size());
        for (const QVariant& v : values)
            params.push_back(paramOf(v));
        data.resize(params.size());
        lengths.resize(params.size());
        formats.resize(params.size());
        types.assign(params.size(), 0);
        for (size_t k = 0; k < params.size(); ++k) {
            data[k] = params[k].null ? nullptr : params[k].data.constData();
            lengths[k] = int(params[k].data.size());
            formats[k] = params[k].binary ? 1 : 0;
            if (params[k].binary)
                types[k] = kBytea;
        }
    }
    int count() const { return int(params.size()); }
};

// Whether a failed statement met a session the server had ended while it sat
// idle (a restart): the statement never ran.
bool droppedWhileIdle(const PGresult* r, PGconn* conn)
{
    if (PQstatus(conn) == CONNECTION_OK)
        return false;
    const QString state = fieldText(r, PG_DIAG_SQLSTATE);
    const QString words = QString::fromUtf8(PQerrorMessage(conn));
    return state.startsWith(QLatin1String("57P")) ||
           words.contains(QLatin1String("server closed the connection unexpectedly")) ||
           words.contains(QLatin1String("no connection to the server"));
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

void Connection::fail(pg_result* r, const QByteArray& sql)
{
    QString state = fieldText(r, PG_DIAG_SQLSTATE);
    QString raw = fieldText(r, PG_DIAG_MESSAGE_PRIMARY);
    if (raw.isEmpty())
        raw = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    if (state.isEmpty() && PQstatus(m_conn) != CONNECTION_OK)
        state = QStringLiteral("08006");
    QString subject;
    if (state == QLatin1String("23502")) {
        subject = fieldText(r, PG_DIAG_TABLE_NAME) + QLatin1Char('.') +
                  canonicalName(fieldText(r, PG_DIAG_COLUMN_NAME));
    } else {
        subject = fieldText(r, PG_DIAG_CONSTRAINT_NAME);
    }
    if (r)
        PQclear(r);
    if (PQstatus(m_conn) != CONNECTION_OK && m_inTransaction)
        m_broken = true;
    // The statement goes into the log with the error: a schema script's
    // failure names the part the server refused.
    throw DbError(engineText(state, raw, subject), raw).withStatement(QString::fromUtf8(sql));
}

Result Connection::run(const QByteArray& sql, const std::vector<QVariant>& values)
{
    // Inside a transaction a refused statement must change nothing and leave
    // the transaction going, as it does in the file: the savepoint, the
    // statement and its release go to the server in one exchange.
    if (m_inTransaction) {
        Translated t;
        t.sql = sql;
        t.params = values;
        return std::move(pipeline({t}, true).front());
    }
    ensureConnected();
    const Bound b(values);
    ++m_roundTrips;
    PGresult* r = PQexecParams(m_conn, sql.constData(), b.count(), b.types.data(), b.data.data(), b.lengths.data(),
                               b.formats.data(), 0);
    if (PQresultStatus(r) == PGRES_FATAL_ERROR && droppedWhileIdle(r, m_conn)) {
        // The server ended this session while it sat idle (a restart): the
        // statement never ran, so it runs once more on a new connection.
        PQclear(r);
        connect();
        ++m_roundTrips;
        r = PQexecParams(m_conn, sql.constData(), b.count(), b.types.data(), b.data.data(), b.lengths.data(),
                         b.formats.data(), 0);
    }
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(r, sql);
    return Result(r);
}

void Connection::sendPendingBegin()
{
    if (m_pendingBegin.isEmpty())
        return;
    const QByteArray sql = std::exchange(m_pendingBegin, QByteArray());
    ++m_roundTrips;
    PGresult* r = PQexec(m_conn, sql.constData());
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        fail(r, sql);
    PQclear(r);
}

std::vector<Result> Connection::pipeline(const std::vector<Translated>& statements, bool savepoint, int* failedAt,
                                         bool retry)
{
    ensureConnected();
    // Every value is converted before anything goes out: a value the server
    // cannot take refuses the whole exchange unsent.
    std::vector<Bound> bound;
    bound.reserve(statements.size());
    for (const Translated& t : statements) {
        if (failedAt)
            *failedAt = int(bound.size());
        bound.emplace_back(t.params);
    }
    // What goes out, in order: a BEGIN still waiting, the savepoint, the
    // statements, the savepoint's release.
    struct Sent {
        const QByteArray* sql;
        const Bound* values;
    };
    static const QByteArray kSavepoint("SAVEPOINT corvane_statement");
    static const QByteArray kRelease("RELEASE SAVEPOINT corvane_statement");
    const QByteArray begin = std::exchange(m_pendingBegin, QByteArray());
    const bool began = !begin.isEmpty();
    std::vector<Sent> order;
    if (began)
        order.push_back({&begin, nullptr});
    if (savepoint)
        order.push_back({&kSavepoint, nullptr});
    for (size_t k = 0; k < statements.size(); ++k)
        order.push_back({&statements[k].sql, &bound[k]});
    if (savepoint)
        order.push_back({&kRelease, nullptr});
    const size_t firstStatement = (began ? 1 : 0) + (savepoint ? 1 : 0);

    if (!PQenterPipelineMode(m_conn))
        fail(nullptr, statements.empty() ? QByteArray() : statements.front().sql);
    ++m_roundTrips;
    size_t sent = 0;
    for (const Sent& q : order) {
        const Bound* b = q.values;
        const int ok = b ? PQsendQueryParams(m_conn, q.sql->constData(), b->count(), b->types.data(),
                                             b->data.data(), b->lengths.data(), b->formats.data(), 0)
                         : PQsendQueryParams(m_conn, q.sql->constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        if (!ok)
            break;
        ++sent;
    }
    const bool synced = PQpipelineSync(m_conn) == 1;

    // Each statement's answer, then the end of the exchange.  After a refusal
    // the server skips the rest, each answered as aborted.
    std::vector<Result> results;
    results.reserve(statements.size());
    PGresult* failure = nullptr;
    QByteArray failedSql;
    for (size_t k = 0; k < sent; ++k) {
        PGresult* r = PQgetResult(m_conn);
        if (!r)
            break; // the connection broke
        while (PGresult* more = PQgetResult(m_conn))
            PQclear(more);
        const ExecStatusType status = PQresultStatus(r);
        if (!failure && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            failure = r;
            failedSql = *order[k].sql;
            if (failedAt)
                *failedAt = int(std::clamp(k, firstStatement, firstStatement + statements.size() - 1) - firstStatement);
            continue;
        }
        if (k >= firstStatement && results.size() < statements.size() && !failure)
            results.emplace_back(r);
        else
            PQclear(r);
    }
    if (synced && PQstatus(m_conn) == CONNECTION_OK) {
        while (PGresult* r = PQgetResult(m_conn)) {
            const bool end = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (end)
                break;
        }
    }
    if (!PQexitPipelineMode(m_conn) && PQstatus(m_conn) == CONNECTION_OK) {
        // Answers the session can no longer tell apart: it starts afresh.
        PQfinish(m_conn);
        m_conn = nullptr;
        if (m_inTransaction)
            m_broken = true;
    }
    if (!failure && (sent < order.size() || results.size() < statements.size() || !m_conn)) {
        if (failedAt)
            *failedAt = int(std::min(results.size(), statements.size() - 1));
        failedSql = sent < order.size() ? *order[sent].sql : statements.empty() ? QByteArray() : statements.back().sql;
        failure = PQmakeEmptyPGresult(m_conn, PGRES_FATAL_ERROR);
    }
    if (!failure)
        return results;

    // Nothing had run in this exchange's transaction yet (none, or only its
    // BEGIN): a session the server ended while idle is made again and the
    // exchange sent once more.
    const bool nothingRan = !m_inTransaction || began;
    if (!retry && nothingRan && m_conn && droppedWhileIdle(failure, m_conn)) {
        PQclear(failure);
        connect();
        m_pendingBegin = begin;
        return pipeline(statements, savepoint, failedAt, true);
    }
    if (savepoint && m_conn && PQstatus(m_conn) == CONNECTION_OK && failedSql != kSavepoint && failedSql != begin) {
        ++m_roundTrips;
        PQclear(PQexec(m_conn, "ROLLBACK TO SAVEPOINT corvane_statement; RELEASE SAVEPOINT corvane_statement"));
    }
    fail(failure, failedSql);
}

Result Connection::exec(const QString& sql, const QVariantList& positional, const QHash<QString, QVariant>& named,
                        QHash<QString, QString>* spelling)
{
    Translated t = translate(sql, positional, named);
    if (spelling)
        *spelling = std::move(t.spelling);
    return run(t.sql, t.params);
}

Result Connection::execNative(const QByteArray& sql, const std::vector<QVariant>& params)
{
    return run(sql, params);
}

void Connection::send(const QByteArray& sql)
{
    ensureConnected();
    sendPendingBegin();
    ++m_roundTrips;
    if (!PQsendQuery(m_conn, sql.constData()))
        fail(nullptr, sql);
    m_sent = sql;
}

Result Connection::collect()
{
    const QByteArray sql = std::exchange(m_sent, QByteArray());
    if (sql.isEmpty() || !m_conn)
        throw DbError(QStringLiteral("与数据库服务器的连接已断开，这次操作没有完成"));
    PGresult* r = PQgetResult(m_conn);
    while (PGresult* more = PQgetResult(m_conn))
        PQclear(more);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(r, sql);
    return Result(r);
}

void Connection::discardSent() noexcept
{
    if (m_sent.isEmpty())
        return;
    m_sent.clear();
    if (!m_conn)
        return;
    while (PGresult* r = PQgetResult(m_conn))
        PQclear(r);
}

std::vector<Result> Connection::execAll(const std::vector<Translated>& statements, int* failedAt)
{
    if (statements.empty())
        return {};
    return pipeline(statements, m_inTransaction, failedAt);
}

void Connection::execScript(const QByteArray& script)
{
    ensureConnected();
    sendPendingBegin();
    ++m_roundTrips;
    PGresult* r = PQexec(m_conn, script.constData());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
        fail(r, script);
    PQclear(r);
}

void Connection::begin(bool snapshot)
{
    if (m_inTransaction)
        throw DbError(QStringLiteral("事务已经开始"));
    ensureConnected();
    // The BEGIN goes to the server with the transaction's first statement,
    // in the same exchange; a transaction that ends before any has cost none.
    m_pendingBegin = snapshot ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN";
    m_inTransaction = true;
    m_broken = false;
}

void Connection::commit()
{
    if (!m_inTransaction)
        return;
    if (!m_pendingBegin.isEmpty()) {
        // Nothing ran: there is nothing to commit.
        m_pendingBegin.clear();
        m_inTransaction = false;
        return;
    }
    if (m_broken || PQstatus(m_conn) != CONNECTION_OK) {
        m_inTransaction = false;
        m_broken = false;
        throw DbError(QStringLiteral("与数据库服务器的连接已断开，这次操作没有完成"));
    }
    discardSent();
    ++m_roundTrips;
    PGresult* r = PQexec(m_conn, "COMMIT");
    m_inTransaction = false;
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        fail(r, "COMMIT");
    // A transaction the server had already given up ends in a rollback.
    const bool rolledBack = std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0;
    PQclear(r);
    if (rolledBack)
        throw DbError(QStringLiteral("事务没有完成，所有修改已撤销"));
}

void Connection::rollback()
{
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    m_broken = false;
    if (!m_pendingBegin.isEmpty()) {
        m_pendingBegin.clear(); // nothing was begun on the server
        return;
    }
    discardSent();
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK) {
        ++m_roundTrips;
        PQclear(PQexec(m_conn, "ROLLBACK"));
    }
}

} // namespace pgengine
