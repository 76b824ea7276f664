#include "data/transaction.h"

#include "data/common.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/dataglobals.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"

#include <sqlite3.h>

Transaction::Transaction(sqlite3* db) : m_db(db ? db : (frmDm ? frmDm->handle() : nullptr))
{
    if (!db && frmDm)
        m_server = frmDm->server();
    if (m_server) {
        m_server->begin();
        m_open = true;
        return;
    }
    if (!m_db)
        throw DbError(QStringLiteral("数据库未连接"));
    sqlvalue::run(m_db, QStringLiteral("BEGIN IMMEDIATE"), {});
    m_open = true;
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
        if (m_server) {
            m_open = false;
            m_server->commit();
            return;
        }
        sqlvalue::run(m_db, QStringLiteral("COMMIT"), {});
        m_open = false;
    } catch (const DbError&) {
        rollback();
        throw;
    }
}

void Transaction::rollback()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_server) {
        m_server->rollback();
        return;
    }
    // The engine may have ended the transaction itself after a failure.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Transaction::Transaction(const QString& context, Mode mode)
    : m_db(frmDm ? frmDm->handle() : nullptr), m_server(frmDm ? frmDm->server() : nullptr), m_context(context),
      m_mode(mode)
{
}

bool Transaction::report(const QString& sql, QString* error)
{
    try {
        if (m_server) {
            if (sql.startsWith(QLatin1String("BEGIN")))
                m_server->begin(m_mode == Mode::Snapshot);
            else
                m_server->commit();
            return true;
        }
        if (!m_db)
            throw DbError(QStringLiteral("数据库未连接"));
        sqlvalue::run(m_db, sql, {});
        return true;
    } catch (const DbError& e) {
        writeErrorLog(m_context, sql);
        writeExceptionLog(m_context, e);
        if (error)
            *error = e.message();
        return false;
    }
}

bool Transaction::begin(QString* error)
{
    m_open = report(m_mode == Mode::Snapshot ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), error);
    return m_open;
}

bool Transaction::lockTables(const QStringList& tables, QString* error)
{
    if (!m_open)
        return false;
    if (!m_server)
        return true;
    // SHARE ROW EXCLUSIVE waits for the writers already at work and keeps
    // every other writer waiting until the end, as the file's write lock does.
    const QString sql = QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(tables.join(QStringLiteral(", ")));
    try {
        m_server->exec(sql);
        return true;
    } catch (const DbError& e) {
        writeErrorLog(m_context, sql);
        writeExceptionLog(m_context, e);
        if (error)
            *error = e.message();
        return false;
    }
}

bool Transaction::commit(QString* error)
{
    if (!m_open)
        return false;
    if (!report(QStringLiteral("COMMIT"), error)) {
        rollback();
        return false;
    }
    m_open = false;
    return true;
}
