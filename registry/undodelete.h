#pragma once
// What a delete took from the database, kept so the officer can take the
// delete back: the deletes happen at once, without a question, and this is
// the way back from a slip.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QShortcut;

// Rows of one table as they were before a delete, every column.
struct DeletedRows {
    QString table;
    QStringList columns;
    QList<QVariantList> rows;
};

// Reads the rows of table whose keyColumn is one of keys (a few hundred keys
// a statement); run it in the delete's transaction, before the rows go.
// Throws DbError.
DeletedRows readRows(const QString& table, const QString& keyColumn, const QVariantList& keys);

// Writes the rows back as they were, all of them in one transaction.
// Throws DbError; then nothing is written.
void restoreRows(const QList<DeletedRows>& deleted);

// The words for a delete: "已删除税户 370102000300 及其 10 条明细".
QString deletedTaxersText(const QStringList& codes, int detailRows);
// "已删除税户 370102000300 的 2 条缴税记录"
QString deletedDetailsText(const QString& table, const QString& code, int rows);

// The bar in the window's status area that tells what the last delete
// removed, with "撤销" (and Ctrl+Z) to take it back.  No box: the officer
// reads it and goes on working.  The offer lasts until anything else changes.
class UndoDeleteBar : public QWidget {
    Q_OBJECT
public:
    explicit UndoDeleteBar(QWidget* window, QWidget* parent = nullptr);

    // Offers to take back a delete; after a successful undo, restored runs
    // (to read the lists again).
    void offer(const QString& text, const QList<DeletedRows>& deleted, std::function<void()> restored);
    // Something else changed: the delete can no longer be taken back.
    void withdraw();
    bool canUndo() const { return !m_deleted.isEmpty(); }
    // Restores the rows of the last delete; errors go to the caller.
    void undo();

    QLabel* label = nullptr;
    QPushButton* btnUndo = nullptr;

private:
    QList<DeletedRows> m_deleted;
    std::function<void()> m_restored;
    QShortcut* m_shortcut = nullptr;
};
