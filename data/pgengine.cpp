// The server engine's statements: values bound and sent, several in one
// exchange (pipeline), a part asked for ahead, transactions and the
// server's refusals in the program's words.  Connecting is in pgconnect.cpp,
// the answers' values in pgresult.cpp.
#include "data/pgengine.h"

#include "data/dberror.h"
#include "data/enginetext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <future>
#include <libpq-fe.h>
#include <memory>
#include <thread>
#include <utility>

namespace pgengine {

namespace {

// The type code of bytea: a value sent as bytes (the results' types are in pgresult.cpp).
constexpr Oid kBytea = 17;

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
    leavePipeline(synced);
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

Result Connection::execStreamed(const QString& sql, const QVariantList& positional,
                                const QHash<QString, QVariant>& named, QHash<QString, QString>* spelling,
                                const std::function<void(Result&&)>& part)
{
    Translated t = translate(sql, positional, named);
    if (spelling)
        *spelling = std::move(t.spelling);
    if (m_inTransaction) {
        // A refusal must leave the transaction going: the statement goes
        // with its savepoint, and its rows come whole.
        Result whole = run(t.sql, t.params);
        // The columns' description stays with the caller, the rows go to part.
        Result description(PQcopyResult(whole.get(), PG_COPYRES_ATTRS));
        if (whole.rows() > 0)
            part(std::move(whole));
        return description;
    }
    sendRows(t);
    try {
        for (;;) {
            Result row = nextRow();
            if (row.rows() == 0)
                return row;
            part(std::move(row));
        }
    } catch (...) {
        discardSent();
        throw;
    }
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

void Connection::sendRows(const Translated& statement, bool firstRowsSoon)
{
    ensureConnected();
    // The columns are described from the first row while the rest is still
    // coming: what the engine knows of the tables must be here before.
    loadTables();
    m_rows = statement;
    m_rowsBegin = std::exchange(m_pendingBegin, QByteArray());
    m_rowsSoon = firstRowsSoon && m_inTransaction;
    m_rowsTaken = false;
    m_rowsRetried = false;
    startRows();
}

void Connection::startRows()
{
    // Every value is converted before anything goes out.
    const Bound b(m_rows.params);
    // What goes before the statement in the same exchange: its transaction's
    // BEGIN, and a plan that sends the first rows without sorting them all
    // first where an index gives the order (SET LOCAL: until the
    // transaction ends).
    static const QByteArray kSoon("SET LOCAL enable_sort = off");
    std::vector<const QByteArray*> before;
    if (!m_rowsBegin.isEmpty())
        before.push_back(&m_rowsBegin);
    if (m_rowsSoon)
        before.push_back(&kSoon);
    // Always in pipeline mode, even alone: libpq 15 keeps single-row mode
    // on after a statement sent outside it, and the next exchange in
    // pipeline mode would be answered row by row.
    ++m_roundTrips;
    m_sent = m_rows.sql;
    bool sent = PQenterPipelineMode(m_conn) == 1;
    for (const QByteArray* sql : before)
        sent = sent && PQsendQueryParams(m_conn, sql->constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    sent = sent &&
           PQsendQueryParams(m_conn, m_rows.sql.constData(), b.count(), b.types.data(), b.data.data(),
                             b.lengths.data(), b.formats.data(), 0) &&
           PQpipelineSync(m_conn);
    // Their answers first; then the statement's rows come one at a time.
    for (size_t k = 0; sent && k < before.size(); ++k) {
        PGresult* r = PQgetResult(m_conn);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            refusedRows(r, *before[k]);
            return;
        }
        PQclear(r);
        while (PGresult* more = PQgetResult(m_conn))
            PQclear(more);
    }
    sent = sent && PQsetSingleRowMode(m_conn);
    if (!sent)
        refusedRows(nullptr, m_rows.sql);
}

void Connection::refusedRows(pg_result* r, const QByteArray& sql)
{
    if (!r)
        r = PQmakeEmptyPGresult(m_conn, PGRES_FATAL_ERROR);
    m_sent.clear();
    endRows();
    // Before any row, and with the BEGIN of its transaction or outside one,
    // the statement had nothing before it on a session the server ended
    // while it sat idle: it is made again and the statement sent once more.
    // The server's own word says so (57P: the session ended) even where
    // libpq had not yet found the connection closed when its exchange ended.
    const bool ended = fieldText(r, PG_DIAG_SQLSTATE).startsWith(QLatin1String("57P")) ||
                       (m_conn && droppedWhileIdle(r, m_conn));
    const bool again = ended && !m_rowsTaken && !m_rowsRetried && (!m_inTransaction || !m_rowsBegin.isEmpty());
    if (!again)
        fail(r, sql);
    PQclear(r);
    m_rowsRetried = true;
    m_broken = false; // its transaction begins afresh
    connect();
    // A new connection knows no tables yet: they are read first, with the
    // BEGIN where there is one (the snapshot then starts there).
    m_pendingBegin = std::exchange(m_rowsBegin, QByteArray());
    loadTables();
    m_rowsBegin = std::exchange(m_pendingBegin, QByteArray());
    startRows();
}

Result Connection::nextRow()
{
    if (m_sent.isEmpty() || !m_conn)
        throw DbError(QStringLiteral("与数据库服务器的连接已断开，这次操作没有完成"));
    PGresult* r = PQgetResult(m_conn);
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_SINGLE_TUPLE) {
        m_rowsTaken = true;
        return Result(r);
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        refusedRows(r, m_rows.sql);
        return nextRow(); // sent again
    }
    m_sent.clear();
    endRows();
    return Result(r);
}

void Connection::endRows() noexcept
{
    if (!m_conn)
        return;
    while (PGresult* r = PQgetResult(m_conn))
        PQclear(r);
    if (PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF)
        leavePipeline(true);
}

void Connection::leavePipeline(bool synced) noexcept
{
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
}

void Connection::discardSent() noexcept
{
    if (m_sent.isEmpty())
        return;
    m_sent.clear();
    if (!m_conn)
        return;
    // The rest of a long list would take long to come over only to be
    // dropped: the server stops it (a read session's snapshot, which ends
    // with it).  The request connects to the server anew, so it goes on a
    // thread of its own: where the network has gone, that connect would wait
    // for the system's timeout of minutes.  Not answered within the
    // session's own connect timeout, the session is given up instead (a
    // request sent later then meets a session that has gone, never the next
    // statement).
    if (PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_ACTIVE) {
        if (PGcancel* cancel = PQgetCancel(m_conn)) {
            bool told = false;
            try {
                auto done = std::make_shared<std::promise<void>>();
                std::future<void> answered = done->get_future();
                std::thread([cancel, done] {
                    char error[256];
                    PQcancel(cancel, error, int(sizeof error));
                    PQfreeCancel(cancel);
                    done->set_value();
                }).detach();
                told = answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            } catch (const std::exception&) {
                PQfreeCancel(cancel); // no thread to be had: the rest is read instead
                told = true;
            }
            if (!told) {
                PQfinish(m_conn);
                m_conn = nullptr;
                if (m_inTransaction)
                    m_broken = true;
                return;
            }
        }
    }
    endRows();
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
