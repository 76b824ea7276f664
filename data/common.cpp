// The data routines: every statement of the windows passes through here, so
// every failure lands in the error log under the caller's context name.
#include "data/common.h"

#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "data/dataglobals.h"
#include "data/sqlvalue.h"

namespace {
// Returns the data module's shared query, throwing DbError when the module or its query is not
// created yet, so getSqlValue and sqlToList fail with an exception instead of dereferencing null.
Dataset& commonQuery()
{
    if (!frmDm || !frmDm->qryCommon)
        throw DbError(QStringLiteral("数据模块没有创建"));
    return *frmDm->qryCommon;
}

} // namespace

// Writes two entries under the same context: the statement with its values, then the error's log
// text.
void logFailedStatement(const QString& context, const Dataset& query, const DbError& error)
{
    writeErrorLog(context, query.describeStatement());
    writeExceptionLog(context, error.logText());
}

// Only DbError is caught: the query is closed, the failure is logged and false is returned, so the
// exception never reaches the caller.
bool runSql(const QString& context, Dataset& query, const QString& sql, bool open, const QVariantList& values,
            QString* engineMessage)
{
    try {
        query.setSql(sql); // opening replaces the rows in one go
        query.setParams(values);
        if (open)
            query.open();
        else
            query.execute();
        return true;
    } catch (const DbError& e) {
        query.close();
        logFailedStatement(context, query, e);
        if (engineMessage)
            *engineMessage = e.message();
        return false;
    }
}

// A failed reopen leaves the query closed and is only logged, never rethrown.
void reopenQuery(const QString& context, Dataset& query)
{
    try {
        if (query.isActive())
            query.close();
        query.open();
    } catch (const DbError& e) {
        query.close();
        // Each line of the statement ends in a line break, so an empty line
        // stands before the separator.
        writeErrorLog(context, query.describeStatement() + QStringLiteral("\r\n"));
        writeErrorLog(context, e.logText());
    }
}

// Without a data module nothing runs: the statement text alone is logged, without its values, and
// false is returned instead of letting commonQuery throw.
bool execSql(const QString& context, const QString& sql, const QVariantList& values, QString* engineMessage)
{
    if (!frmDm || !frmDm->qryCommon) {
        if (engineMessage)
            *engineMessage = QStringLiteral("数据模块没有创建");
        writeErrorLog(context, sql);
        return false;
    }
    return runSql(context, commonQuery(), sql, false, values, engineMessage);
}

// Runs on a Dataset of its own, so the shared query's open rows stay untouched; on failure only
// the statement is logged, not the engine's message.
bool connExec(const QString& context, const QString& sql, const QVariantList& values)
{
    Dataset cmd;
    cmd.setSql(sql);
    cmd.setParams(values);
    try {
        cmd.execute();
        return true;
    } catch (const DbError&) {
        writeErrorLog(context, cmd.describeStatement());
        return false;
    }
}

// An empty string stands for a failure, an empty result and an empty first value alike; only the
// first row's first column is read.
QString getSqlValue(const QString& context, const QString& sql, const QVariantList& values)
{
    Dataset& q = commonQuery();
    if (!runSql(context, q, sql, true, values) || q.isEmpty() || q.fieldCount() == 0)
        return QString();
    return sqlvalue::text(q.value(0));
}

void sqlToList(const QString& context, const QString& sql, QStringList& list, const QVariantList& values)
{
    Dataset& q = commonQuery();
    const bool ok = runSql(context, q, sql, true, values);
    // The list is emptied even when the statement failed, so a failure leaves it empty.
    list.clear();
    if (!ok || q.fieldCount() == 0)
        return;
    for (int r = 0; r < q.recordCount(); ++r)
        list << trimText(sqlvalue::text(q.valueAt(r, 0)));
}

bool recordExists(const QString& context, const QString& table, const QString& condition,
                  const QVariantList& values)
{
    return recordExists(context, table, condition, values, nullptr);
}

bool recordExists(const QString& context, const QString& table, const QString& condition,
                  const QVariantList& values, bool* checked, QString* engineMessage)
{
    if (checked)
        *checked = false;
    // Example: table "taxer" with condition "AND tCode = ?" gives SELECT COUNT(*) FROM taxer WHERE
    // (1=1 AND tCode = ?); with an empty condition the clause is just (1=1).
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE (1=1 %2)").arg(table, condition);
    if (!frmDm || !frmDm->qryCommon) {
        writeErrorLog(context, sql);
        if (engineMessage)
            *engineMessage = QStringLiteral("数据模块没有创建");
        // A missing module counts as "exists", so the caller refuses.
        return true;
    }
    Dataset& q = *frmDm->qryCommon;
    QString error;
    if (!runSql(context, q, sql, true, values, &error) || q.isEmpty()) {
        if (engineMessage)
            *engineMessage = error;
        return true; // unknown: refuse rather than risk a duplicate
    }
    if (checked)
        *checked = true;
    return q.value(0).toLongLong() > 0;
}

bool codeTaken(const QString& context, const QString& table, const QString& code, const QVariant& exceptCode,
               bool* checked, QString* engineMessage)
{
    // Every table other than "taxer" is checked on aCode.
    const QString column = table == QLatin1String("taxer") ? QStringLiteral("tCode") : QStringLiteral("aCode");
    // With an exceptCode, the second placeholder on the same column skips rows that still hold
    // that old code.
    if (!frmDm || !frmDm->officerSignIn())
        return exceptCode.isNull()
                   ? recordExists(context, table, QStringLiteral("AND %1 = ?").arg(column), {code}, checked,
                                  engineMessage)
                   : recordExists(context, table, QStringLiteral("AND %1 = ? AND %1 <> ?").arg(column),
                                  {code, exceptCode}, checked, engineMessage);
    if (checked)
        *checked = false;
    Dataset& q = *frmDm->qryCommon;
    QString error;
    // The except code goes to the server function as text, or as null when absent; a failure or an
    // empty result reports the code as taken, as recordExists does.
    if (!runSql(context, q, QStringLiteral("SELECT corvane_code_taken(?, ?, ?)"), true,
                {table, code, exceptCode.isNull() ? QVariant() : QVariant(exceptCode.toString())}, &error) ||
        q.isEmpty()) {
        if (engineMessage)
            *engineMessage = error;
        return true;
    }
    if (checked)
        *checked = true;
    return q.value(0).toBool();
}

void setFilter(Dataset& query, const QString& filter)
{
    // Filtering is switched off before the filter text changes and switched back on afterwards; an
    // empty filter leaves it off with its text cleared.
    if (!filter.isEmpty()) {
        query.setFiltered(false);
        query.setFilterText(filter);
        query.setFiltered(true);
    } else {
        query.setFiltered(false);
        query.setFilterText(QString());
    }
}
