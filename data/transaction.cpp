/*
 * Keeps an Engine transaction open until it is committed, and rolls it back otherwise, even when
 * it is destroyed. m_open makes commit and rollback act only once. The Engine constructor begins a
 * write transaction at once and throws on failure. The context and mode constructor waits for
 * begin(). Its begin, lockTables and commit return false instead of throwing, and write the
 * failure to the log under the context.
 */
#include "data/transaction.h"

#include "data/common.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/dataglobals.h"

namespace {
Engine* moduleEngine()
{
    return frmDm ? frmDm->engine() : nullptr;
}
} // namespace

// Without an engine of its own it takes the data module's engine. m_open is set only after begin
// succeeds.
Transaction::Transaction(Engine* engine) : m_engine(engine ? engine : moduleEngine())
{
    if (!m_engine)
        throw DbError(QStringLiteral("数据库未连接"));
    m_engine->begin(Mode::Write);
    m_open = true;
}

Transaction::Transaction(const QString& context, Mode mode)
    : m_engine(moduleEngine()), m_context(context), m_mode(mode)
{
}

Transaction::~Transaction()
{
    rollback();
}

void Transaction::commit()
{
    if (!m_open)
        return;
    try {
        m_engine->commit();
        m_open = false;
    } catch (const DbError&) {
        // m_open is still true here, so this rolls back before the error is rethrown.
        rollback();
        throw;
    }
}

void Transaction::rollback()
{
    if (!m_open)
        return;
    // m_open is cleared first, so a rollback that throws is not tried again by the destructor.
    m_open = false;
    m_engine->rollback();
}

bool Transaction::report(const QString& what, const std::function<void()>& step, QString* error)
{
    try {
        if (!m_engine)
            throw DbError(QStringLiteral("数据库未连接"));
        step();
        return true;
    } catch (const DbError& e) {
        writeErrorLog(m_context, what);
        writeExceptionLog(m_context, e);
        if (error)
            *error = e.message();
        return false;
    }
}

bool Transaction::begin(QString* error)
{
    // The text is only the label written to the log.
    const QString what = m_mode == Mode::Snapshot ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
    m_open = report(what, [this] { m_engine->begin(m_mode); }, error);
    return m_open;
}

bool Transaction::lockTables(const QStringList& tables, QString* error)
{
    if (!m_open)
        return false;
    return report(QStringLiteral("LOCK TABLE %1").arg(tables.join(QStringLiteral(", "))),
                  [&] { m_engine->lockTables(tables); }, error);
}

bool Transaction::commit(QString* error)
{
    if (!m_open)
        return false;
    if (!report(QStringLiteral("COMMIT"), [this] { m_engine->commit(); }, error)) {
        // A failed commit is rolled back, so the session does not stay inside a broken
        // transaction.
        rollback();
        return false;
    }
    m_open = false;
    return true;
}
