/*
 * Keeps the rows a delete removes and writes them back on request. readRows copies a table's
 * matching rows in batches, building its placeholders with marks. restoreRows reinserts each
 * table's saved rows inside one transaction. The two text functions word the message shown after a
 * delete. UndoDeleteBar holds the latest offer, shows it, and enables Ctrl+Z only while an offer
 * stands; undo clears the offer only after the restore succeeds, then runs the caller's callback.
 */
#include "registry/undodelete.h"

#include "data/batchinsert.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "widgets/handler.h"
#include "data/sqlvalue.h"
#include "data/transaction.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

namespace {

// Comma-separated placeholders, e.g. n=3 gives "?,?,?"; readRows only calls it while keys remain,
// so never with zero.
QString marks(qsizetype n)
{
    QStringList m;
    for (qsizetype i = 0; i < n; ++i)
        m << QStringLiteral("?");
    return m.join(QLatin1Char(','));
}

} // namespace

DeletedRows readRows(const QString& table, const QString& keyColumn, const QVariantList& keys)
{
    DeletedRows out;
    out.table = table;
    // Example: 1,200 keys take three SELECTs of 500, 500 and 200 keys. With no keys, no statement
    // runs, and columns and rows stay empty.
    constexpr int kBatch = 500;
    for (qsizetype from = 0; from < keys.size(); from += kBatch) {
        const QVariantList part = keys.mid(from, kBatch);
        Dataset q;
        q.setSql(QStringLiteral("SELECT * FROM %1 WHERE %2 IN (%3)")
                     .arg(sqlvalue::quoteIdent(table), sqlvalue::quoteIdent(keyColumn), marks(part.size())));
        q.setParams(part);
        q.open();
        // Only the first batch sets the columns; every batch reads the same table, so later
        // batches have the same field names.
        if (out.columns.isEmpty())
            out.columns = q.fieldNames();
        for (int r = 0; r < q.recordCount(); ++r) {
            QVariantList row;
            row.reserve(q.fieldCount());
            for (int c = 0; c < q.fieldCount(); ++c)
                row << q.valueAt(r, c);
            out.rows << row;
        }
    }
    return out;
}

void restoreRows(const QList<DeletedRows>& deleted)
{
    Transaction tr;
    for (const DeletedRows& d : deleted) {
        // Skipping empty tables also skips those whose columns were never read.
        if (d.rows.isEmpty())
            continue;
        QStringList cols;
        for (const QString& c : d.columns)
            cols << sqlvalue::quoteIdent(c);
        // Each saved row holds its values in fieldNames order, so they line up with this column
        // list.
        BatchInsert ins(sqlvalue::quoteIdent(d.table), cols);
        for (const QVariantList& row : d.rows)
            ins.add(row);
        ins.flush();
    }
    // Committed only after every table is flushed.
    tr.commit();
}

QString deletedTaxersText(const QStringList& codes, int detailRows)
{
    // Example: a single code with 10 detail rows reads "已删除税户 X 及其 10 条明细"; three codes read "已删除
    // 3 户税户及其 10 条明细", with no extra space.
    const QString who = codes.size() == 1 ? QStringLiteral("税户 %1").arg(codes.first())
                                          : QStringLiteral(" %1 户税户").arg(codes.size());
    if (detailRows == 0)
        return QStringLiteral("已删除%1").arg(who);
    // The first arg fills %1 and %2; the second fills %3, the lowest marker left.
    return QStringLiteral("已删除%1%2及其 %3 条明细")
        .arg(who, codes.size() == 1 ? QStringLiteral(" ") : QString())
        .arg(detailRows);
}

QString deletedDetailsText(const QString& table, const QString& code, int rows)
{
    // A table not named below keeps this generic word.
    QString what = QStringLiteral("明细");
    if (table == QLatin1String("yingye"))
        what = QStringLiteral("营业情况");
    else if (table == QLatin1String("audit"))
        what = QStringLiteral("核定情况");
    else if (table == QLatin1String("tax"))
        what = QStringLiteral("缴税记录");
    return QStringLiteral("已删除税户 %1 的 %2 条%3").arg(code).arg(rows).arg(what);
}

UndoDeleteBar::UndoDeleteBar(QWidget* window, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("undoDeleteBar"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("lblDeleted"));
    btnUndo = new QPushButton(QStringLiteral("撤销"), this);
    btnUndo->setObjectName(QStringLiteral("btnUndoDelete"));
    btnUndo->setAccessibleName(QStringLiteral("撤销删除"));
    btnUndo->setToolTip(QStringLiteral("撤销删除，恢复删除的记录（Ctrl+Z）"));
    lay->addWidget(label);
    lay->addWidget(btnUndo);
    connect(btnUndo, &QPushButton::clicked, this, guarded([this] { undo(); }));
    // A window shortcut: a cell editor with focus keeps Ctrl+Z for its text.
    m_shortcut = new QShortcut(QKeySequence::Undo, window);
    m_shortcut->setContext(Qt::WindowShortcut);
    // Off until offer, so Ctrl+Z does nothing when nothing can be taken back.
    m_shortcut->setEnabled(false);
    connect(m_shortcut, &QShortcut::activated, this, guarded([this] { undo(); }));
    hide();
}

void UndoDeleteBar::offer(const QString& text, const QList<DeletedRows>& deleted, std::function<void()> restored)
{
    // A new offer replaces the previous one, which can no longer be undone.
    m_deleted = deleted;
    m_restored = std::move(restored);
    label->setText(text);
    label->setAccessibleName(text);
    btnUndo->show();
    m_shortcut->setEnabled(true);
    show();
}

void UndoDeleteBar::withdraw()
{
    m_deleted.clear();
    m_restored = {};
    m_shortcut->setEnabled(false);
    hide();
}

void UndoDeleteBar::undo()
{
    if (m_deleted.isEmpty())
        return;
    // Runs before anything is cleared, so after a throw the rows, callback and shortcut remain.
    restoreRows(m_deleted); // throws: the offer stays for another try
    // Moved out before clearing, so a callback that makes a new offer is not wiped by the reset
    // below.
    const std::function<void()> restored = std::move(m_restored);
    m_deleted.clear();
    m_restored = {};
    m_shortcut->setEnabled(false);
    label->setText(QStringLiteral("已恢复删除的记录"));
    label->setAccessibleName(label->text());
    // The bar stays visible with the restored message; only the button goes.
    btnUndo->hide();
    if (restored)
        restored();
}
