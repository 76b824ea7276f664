#pragma once
// Many rows into one table, several rows a statement: one statement per row
// makes a large import or undo slow, one statement for all rows runs past the
// number of values an engine binds to a statement.
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace batchinsert {

// The most values the engine binds to one statement (SQLite's default limit;
// the server's is higher).
int maxParameters();

// Rows a statement for a table of this many columns: within maxParameters(),
// and no more than a few hundred, past which longer statements gain nothing.
int rowsPerStatement(int columns);

} // namespace batchinsert

// Collects rows one at a time and writes them in multi-row INSERT statements
// through Dataset::execute, so both engines take them; a full batch is written
// at once, the rest by flush().  Run it inside the caller's transaction: a
// failed batch leaves the rows written before it to the caller's rollback.
class BatchInsert {
public:
    // table and columns go into the statement as given (quote them where
    // needed).  With a log context, a batch the engine refuses is tried again
    // row by row, so the error and the log (under that context) name the row
    // it refused; without one, the batch's error goes to the caller as it is.
    BatchInsert(const QString& table, const QStringList& columns, QString logContext = QString());

    // Rows of first must be in the table before any of these (detail rows go
    // in only under a taxpayer already there): each batch of this one writes
    // first's pending rows before its own.
    void after(BatchInsert* first) { m_first = first; }

    // One row, one value per column.  Throws DbError when the batch it fills
    // is refused.
    void add(const QVariantList& row);
    // Writes the rows still pending.  Throws DbError, after which the caller
    // rolls its transaction back (the refused batch's rows stay pending).
    void flush();

    qsizetype pendingRows() const { return m_pending.size() / m_width; }
    int batchRows() const { return m_batch; }

private:
    // Inserts the pending rows one statement each; throws the first refusal.
    void findRefusedRow(qsizetype rows);

    QString m_context;
    int m_width;
    int m_batch;
    QString m_head;
    QString m_tuple;
    QVariantList m_pending;
    BatchInsert* m_first = nullptr;
};
