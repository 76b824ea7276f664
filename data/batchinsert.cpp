#include "data/batchinsert.h"

#include "data/common.h"
#include "data/dataglobals.h"
#include "data/datamodule.h"
#include "data/engine.h"
#include "data/dataset.h"
#include "data/dberror.h"

#include <algorithm>

namespace batchinsert {

int maxParameters()
{
    // The engine's own limit; SQLite's usual one while none is open.
    const Engine* engine = frmDm ? frmDm->engine() : nullptr;
    return engine ? engine->maxParameters() : 32766;
}

int rowsPerStatement(int columns)
{
    constexpr int kMostRows = 200;
    return std::max(1, std::min(kMostRows, maxParameters() / std::max(1, columns)));
}

} // namespace batchinsert

namespace {

// The log lives in the data folder: when that cannot be written, the
// refusal must still reach the user, so a failure to log may not replace it.
void logQuietly(const QString& context, const QString& text)
{
    try {
        writeErrorLog(context, text);
    } catch (const DbError&) {
    }
}

void logExceptionQuietly(const QString& context, const QString& text)
{
    logQuietly(context, QStringLiteral("程序异常详细信息：\r\n    %1").arg(text));
}

} // namespace

BatchInsert::BatchInsert(const QString& table, const QStringList& columns, QString logContext)
    : m_context(std::move(logContext)), m_width(int(std::max<qsizetype>(1, columns.size())))
{
    m_head = QStringLiteral("INSERT INTO %1(%2) VALUES ").arg(table, columns.join(QStringLiteral(", ")));
    QStringList marks;
    marks.fill(QStringLiteral("?"), columns.size());
    m_tuple = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    m_batch = batchinsert::rowsPerStatement(m_width);
}

void BatchInsert::add(const QVariantList& row)
{
    m_pending << row;
    if (pendingRows() >= m_batch)
        flush();
}

void BatchInsert::flush()
{
    const qsizetype rows = pendingRows();
    if (rows == 0)
        return;
    if (m_first)
        m_first->flush();
    Dataset cmd;
    QStringList tuples;
    tuples.fill(m_tuple, rows);
    cmd.setSql(m_head + tuples.join(QStringLiteral(", ")));
    cmd.setParams(m_pending);
    try {
        cmd.execute();
    } catch (const DbError& batchError) {
        if (m_context.isEmpty())
            throw;
        findRefusedRow(rows);
        // Every row went in alone: the batch as a whole was refused.
        logExceptionQuietly(m_context, batchError.message());
        throw;
    }
    m_pending.clear();
}

void BatchInsert::findRefusedRow(qsizetype rows)
{
    // A refused statement changes nothing (on the server it is rolled back
    // to its own savepoint), so its rows can be tried again in the same
    // transaction.
    for (qsizetype r = 0; r < rows; ++r) {
        Dataset one;
        one.setSql(m_head + m_tuple);
        one.setParams(m_pending.mid(r * m_width, m_width));
        try {
            one.execute();
        } catch (const DbError& e) {
            logQuietly(m_context, one.describeStatement());
            logExceptionQuietly(m_context, e.message());
            throw;
        }
    }
}
