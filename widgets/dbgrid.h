#pragma once
#include "widgets/datasetmodel.h"

#include <QHash>
#include <QPointer>
#include <QTableView>
#include <functional>

// The data grid: a table view over a DatasetModel whose current row moves in
// step with its dataset's current row, both ways.  Header clicks sort (Shift
// adds a key); Ctrl+Delete asks the grid's confirmation and then calls the
// delete handler the window sets, if any.  Each column edits through the
// delegate of its kind; a click or Enter opens the cell editor, Insert
// appends a row and puts the cursor on its first editable cell, and a new
// row nobody changed is dropped when the focus leaves the grid for another
// control of its window.  Tab moves through the cells and on to the next
// row; on the last cell of the last row it leaves the grid.  Column widths
// and order the user has set survive a re-opened dataset.  While the
// keyboard is in the grid a ring in the highlight colour goes round it and
// a frame round the current cell; F4 or Alt+Down on a button cell (a date)
// presses its button, on a drop-down cell opens the list; Esc closes the
// cell editor, and Esc again abandons the row being typed, as the
// abandon button does.
class FocusRing;

class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);
    ~DbGrid() override;

    // Shows the model; applies the columns' widths.  The grid does not own it.
    void setDatasetModel(DatasetModel* model);
    DatasetModel* datasetModel() const { return m_model; }

    // Whole rows are selected and highlighted instead of single cells.
    void setRowSelect(bool on);
    // Header clicks sort the dataset (on by default).
    void setHeaderSorting(bool on);
    bool headerSorting() const { return m_headerSorting; }

    // Called for Ctrl+Delete on a current row once the user has confirmed the
    // delete question; without a handler Ctrl+Delete does nothing.
    void setDeleteHandler(std::function<void()> handler) { m_deleteHandler = std::move(handler); }
    // The caption and text of that question (by default the program's own
    // Chinese question); an empty text asks about the selected rows by number.
    void setDeleteQuestion(const QString& caption, const QString& text);
    // Names one row (a dataset row) in that question, e.g. "税户 T1（东风五金店）";
    // several rows are named by number and the grid's accessible name.
    void setRowDescriber(std::function<QString(int row)> describe) { m_describeRow = std::move(describe); }
    // The question Ctrl+Delete asks now.
    QString deleteQuestion() const;

    // Whether the ring of the focused grid shows.
    bool focusShown() const;

    // Header click on a model column; additive = Shift held.
    void sortByColumn(int modelColumn, bool additive);

    // Several rows can be selected (Ctrl/Shift click); the current row stays
    // the dataset's.
    void setMultiSelect(bool on);
    // Dataset rows of the selection in ascending order; the current row when
    // nothing is selected.
    QList<int> selectedRows() const;
    // Selects every row of the dataset: a list still being read is read to
    // its end first (with its wait shown), never only the part read so far.
    void selectAll() override;

    // Pick column: the items of its drop-down.
    void setPickList(const QString& field, const QStringList& items);
    QStringList pickList(const QString& field) const { return m_pickLists.value(field.toLower()); }

    // Button column: what its ellipsis runs, with the cell's row current.
    void setButtonHandler(const QString& field, std::function<void()> handler);
    void runButton(const QModelIndex& index);

    // Lookup column: the rows of source offered by listField; the chosen
    // row's sourceKey is stored into keyField of the grid's row.
    struct LookupColumn {
        QPointer<Dataset> source;
        QString sourceKey;
        QString listField;
        QString keyField;
    };
    void setLookup(const QString& field, const LookupColumn& lookupInfo);
    const LookupColumn* lookup(const QString& field) const;

    // Takes the text of an open cell editor into the dataset (before a save,
    // a search or closing), or drops it (before abandoning the row).
    void commitPendingEdit();
    void revertPendingEdit();

    // Insert key: appends through this handler (default: the dataset's append).
    void setInsertHandler(std::function<void()> handler) { m_insertHandler = std::move(handler); }

    // Puts the focus on the current row's first editable cell (not a check
    // box), so what the user types next goes into it: after an add.
    void focusFirstEditableCell();

    // The columns' widths and order as the user left them, and back; false
    // when the state does not fit the grid's columns.
    QByteArray layoutState() const;
    bool restoreLayoutState(const QByteArray& state);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    int m_plainPressRow = -1; // row of a left press without Ctrl or Shift
    void headerClicked(int section);
    void datasetMoved(int row);
    void datasetReset();
    void showDatasetRow();
    void applyWidths();
    void updateSortIndicator();
    void installDelegates();
    void focusMoved(QWidget* from, QWidget* to);
    void appendRow();
    bool atEdge(bool last) const;
    bool pressCellButton();
    bool abandonRow();

    DatasetModel* m_model = nullptr;
    QItemSelectionModel* m_headerSelection = nullptr; // the headers' own, always empty
    QList<QMetaObject::Connection> m_connections;
    bool m_syncing = false;
    bool m_headerSorting = true;
    std::function<void()> m_deleteHandler;
    std::function<void()> m_insertHandler;
    std::function<QString(int)> m_describeRow;
    FocusRing* m_ring = nullptr;
    QString m_deleteCaption;
    QString m_deleteText;
    QByteArray m_headerBeforeReset; // the user's widths and order across a reset
    QHash<QString, QStringList> m_pickLists;                // by field, lower case
    QHash<QString, std::function<void()>> m_buttonHandlers; // by field, lower case
    QHash<QString, LookupColumn> m_lookups;                   // by field, lower case
};
