// The data grid over a dataset: current row both ways, header sorting,
// column set-up, Ctrl+Delete through the confirmation box.
#include "data/common.h"
#include "data/dataset.h"
#include "widgets/datasetmodel.h"
#include "widgets/dbgrid.h"
#include "widgets/msgbox.h"
#include "tests/support/testinstall.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

namespace {

void clickHeader(DbGrid& grid, int section, Qt::KeyboardModifiers mods = {})
{
    QHeaderView* h = grid.horizontalHeader();
    const QPoint p(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, mods, p);
}

void clickRow(DbGrid& grid, int row)
{
    const QRect cell = grid.visualRect(grid.model()->index(row, 0));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
}

} // namespace

// Fixture for the grid tests: init builds a fresh install, dataset, model and shown grid for every
// test, and cleanup destroys them in reverse order so nothing outlives what it points at.
class TestDbGrid : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;
    // Reads area sorted by aCode and writes back to area, so edits made through the grid reach the
    // database.
    std::unique_ptr<Dataset> m_ds;
    std::unique_ptr<DatasetModel> m_model;
    std::unique_ptr<DbGrid> m_grid;

    // Reads one model column top to bottom as display strings, so it shows the row order the grid
    // sees after a sort.
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < m_model->rowCount(); ++r)
            out << m_model->index(r, c).data().toString();
        return out;
    }

private slots:
    // Four rows whose names alternate y, x, y, x: a sort by name alone leaves ties, so a second
    // key by code gives a visibly different order.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        const char* rows[][2] = {{"a1", "y"}, {"a2", "x"}, {"a3", "y"}, {"a4", "x"}};
        for (auto& r : rows)
            QVERIFY(execSql("t", "INSERT INTO area(aCode, aName, mCode) VALUES(?, ?, 'u')",
                            {QString::fromLatin1(r[0]), QString::fromLatin1(r[1])}));
        // The dataset opens only after the inserts, so it holds all four rows.
        m_ds = std::make_unique<Dataset>();
        m_ds->setSql(QStringLiteral("SELECT * FROM area ORDER BY aCode"));
        m_ds->setUpdateTable(QStringLiteral("area"));
        m_ds->open();
        // columns() expects two model columns from these three definitions; only the third has
        // false in its fifth field.
        m_model = std::make_unique<DatasetModel>(
            m_ds.get(), QList<GridColumn>{{"gridAreaaCode", "aCode", "代码", 60, true, false},
                                          {"gridAreaaName", "aName", "名称", 120, true, false},
                                          {"gridAreamCode", "mCode", "户主", 80, false, false}});
        m_grid = std::make_unique<DbGrid>();
        // With row selection on, selecting a current cell selects its whole row, which
        // currentRowBothWays checks through isRowSelected.
        m_grid->setRowSelect(true);
        m_grid->setDatasetModel(m_model.get());
        // The grid must be shown and exposed so visualRect and header positions are real and the
        // simulated clicks land on cells.
        m_grid->resize(320, 200);
        m_grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_grid.get()));
    }
    // Grid before the model it shows, model before the dataset it reads, install last.
    void cleanup()
    {
        m_grid.reset();
        m_model.reset();
        m_ds.reset();
        m_install.reset();
    }

    void columns();
    void currentRowBothWays();
    void reopenShowsFirstRow();
    void leavingEditedRowPosts();
    void headerSorting();
    void ctrlDelete();
    void selectedRowsOnceInOrder();
    void userLayoutSurvivesReopen();
    void tabAtEndLeavesGrid_data();
    void tabAtEndLeavesGrid();
    void insertPutsCursorInNewRow();
};

void TestDbGrid::columns()
{
    // Three definitions give two columns; the widths are the design widths and the rows keep the
    // SQL order by aCode.
    QCOMPARE(m_model->columnCount(), 2);
    QCOMPARE(m_grid->columnWidth(0), 60);
    QCOMPARE(m_grid->columnWidth(1), 120);
    QCOMPARE(column(0), (QStringList{"a1", "a2", "a3", "a4"}));
}

// Sync works both ways: moving the dataset moves the grid's current row and selection, and clicks
// and arrow keys move the dataset. From row 3, Key_Up lands on record 2 and leaves one selected
// row.
void TestDbGrid::currentRowBothWays()
{
    QCOMPARE(m_grid->currentIndex().row(), 0);
    m_ds->moveTo(2);
    QCOMPARE(m_grid->currentIndex().row(), 2);
    QVERIFY(m_grid->selectionModel()->isRowSelected(2, {}));
    clickRow(*m_grid, 3);
    QCOMPARE(m_ds->recNo(), 3);
    QCOMPARE(m_ds->asString("aCode"), QStringLiteral("a4"));
    QTest::keyClick(m_grid.get(), Qt::Key_Up);
    QCOMPARE(m_ds->recNo(), 2);
    QCOMPARE(m_grid->selectionModel()->selectedRows().size(), 1);
}

// Reopening returns to record 0 even though row 2 was current, and keeps the design width of
// column 1.
void TestDbGrid::reopenShowsFirstRow()
{
    clickRow(*m_grid, 2);
    reopenQuery("test.reopen", *m_ds);
    QCOMPARE(m_ds->recNo(), 0);
    QCOMPARE(m_grid->currentIndex().row(), 0);
    QCOMPARE(m_grid->columnWidth(1), 120);
}

// setData on a cell puts the dataset into editing; moving to another row must post the edit, which
// the direct SQL read of a1 confirms.
void TestDbGrid::leavingEditedRowPosts()
{
    QVERIFY(m_model->setData(m_model->index(0, 1), QStringLiteral("z")));
    QVERIFY(m_ds->isEditing());
    clickRow(*m_grid, 1);
    QVERIFY(!m_ds->isEditing());
    QCOMPARE(m_ds->recNo(), 1);
    QCOMPARE(getSqlValue("t", "SELECT aName FROM area WHERE aCode=?", {QStringLiteral("a1")}),
             QStringLiteral("z"));
}

// Trace with a3 current: a plain click on name gives x,x,y,y; a Shift-click on code adds an
// ascending second key, giving a2,a4,a1,a3; a second Shift-click flips that key, giving
// a4,a2,a3,a1.
void TestDbGrid::headerSorting()
{
    clickRow(*m_grid, 2); // a3 stays current through every sort
    clickHeader(*m_grid, 1);
    QCOMPARE(column(1), (QStringList{"x", "x", "y", "y"}));
    clickHeader(*m_grid, 0, Qt::ShiftModifier); // second key: code ascending
    QCOMPARE(column(0), (QStringList{"a2", "a4", "a1", "a3"}));
    clickHeader(*m_grid, 0, Qt::ShiftModifier); // second key turned descending
    QCOMPARE(column(0), (QStringList{"a4", "a2", "a3", "a1"}));
    QCOMPARE(m_ds->sortKeys().size(), 2);
    clickHeader(*m_grid, 1); // a plain click starts over with one key
    QCOMPARE(m_ds->sortKeys().size(), 1);
    // The name key survives the plain click as the only key; clicking its header again turns it
    // descending, which the indicator checks below also show.
    clickHeader(*m_grid, 1);
    QCOMPARE(column(1), (QStringList{"y", "y", "x", "x"}));
    // Through every re-sort the dataset stays on a3 and the grid's current row follows its new
    // position.
    QCOMPARE(m_ds->asString("aCode"), QStringLiteral("a3"));
    QCOMPARE(m_grid->currentIndex().row(), m_ds->recNo());
    QCOMPARE(m_grid->horizontalHeader()->sortIndicatorSection(), 1);
    QCOMPARE(m_grid->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// Msg::shown records each box the grid raises, and queueAnswer supplies the button for the next
// one, so each answer is queued before its key press.
void TestDbGrid::ctrlDelete()
{
    QTest::keyClick(m_grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(Msg::shown().isEmpty()); // no handler: nothing to confirm

    // Counts handler runs; it rises only when the box is answered with Ok.
    int calls = 0;
    m_grid->setDeleteHandler([&] { ++calls; });
    Msg::queueAnswer(QMessageBox::Cancel);
    QTest::keyClick(m_grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(calls, 0);
    QCOMPARE(Msg::shown().size(), 1);
    QCOMPARE(Msg::shown().first().caption, QStringLiteral("确认框"));
    QCOMPARE(Msg::shown().first().text, QStringLiteral("确实要删除这条记录吗？"));
    QCOMPARE(Msg::shown().first().buttons, QMessageBox::Ok | QMessageBox::Cancel);
    Msg::queueAnswer(QMessageBox::Ok);
    QTest::keyClick(m_grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(calls, 1);
    QTest::keyClick(m_grid.get(), Qt::Key_Delete); // Delete alone is not a deletion
    QCOMPARE(calls, 1);

    // several selected rows are counted; a window may set its own words
    m_grid->setMultiSelect(true);
    // Rows 0 and 2 are added to the selection, so the question counts two records instead of
    // asking about one.
    m_grid->selectionModel()->select(m_model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_grid->selectionModel()->select(m_model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Cleared so first() below is the box for the multi-row question.
    Msg::clearShown();
    Msg::queueAnswer(QMessageBox::Cancel);
    QTest::keyClick(m_grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(Msg::shown().first().text, QStringLiteral("确实要删除选中的 2 条记录吗？"));
    // Custom words replace both caption and text, even while two rows are still selected.
    m_grid->setDeleteQuestion(QStringLiteral("Confirm"), QStringLiteral("Delete record?"));
    Msg::queueAnswer(QMessageBox::Cancel);
    QTest::keyClick(m_grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(Msg::shown().last().caption, QStringLiteral("Confirm"));
    QCOMPARE(Msg::shown().last().text, QStringLiteral("Delete record?"));
    QCOMPARE(calls, 1);
}

// Widths and order the user gave the columns stay when the dataset is read
// again, and travel through the grid's layout state.
void TestDbGrid::userLayoutSurvivesReopen()
{
    // The user widens column 1 and drags it to the first visual place; both must survive a reopen
    // and travel in layoutState.
    m_grid->setColumnWidth(1, 175);
    m_grid->horizontalHeader()->moveSection(1, 0); // 名称 first
    reopenQuery("test.reopen", *m_ds);
    QCOMPARE(m_grid->columnWidth(1), 175);
    QCOMPARE(m_grid->horizontalHeader()->visualIndex(1), 0);
    const QByteArray state = m_grid->layoutState();

    // A second grid on the same model starts from the design width, so restoring the state is what
    // brings 175 and the moved order.
    DbGrid other;
    other.setDatasetModel(m_model.get());
    QCOMPARE(other.columnWidth(1), 120); // the design width
    QVERIFY(other.restoreLayoutState(state));
    QCOMPARE(other.columnWidth(1), 175);
    QCOMPARE(other.horizontalHeader()->visualIndex(1), 0);
    // Unreadable state is refused with false and leaves the layout already restored untouched.
    QVERIFY(!other.restoreLayoutState(QByteArray("rubbish")));
    QCOMPARE(other.columnWidth(1), 175);
    // The local grid lets go of the shared model before it is destroyed; m_grid keeps using it.
    other.setDatasetModel(nullptr);
}

// Three edges: Tab on the last cell, Tab from inside the last cell's open editor, and Shift+Tab on
// the first cell.
void TestDbGrid::tabAtEndLeavesGrid_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("backwards");
    QTest::newRow("Tab on the last cell") << false << false;
    QTest::newRow("Tab in the last cell's editor") << true << false;
    QTest::newRow("Shift+Tab on the first cell") << false << true;
}

// Tab walks the cells row by row; past the last cell of the last row it goes
// on to the next control instead of back to the first row (and Shift+Tab
// before the first cell to the control before).
void TestDbGrid::tabAtEndLeavesGrid()
{
    QFETCH(bool, editing);
    QFETCH(bool, backwards);
    // Line edits before and after the grid give focus somewhere to go in either direction; the
    // window must be active for key focus.
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* grid = new DbGrid(&window);
    auto* after = new QLineEdit(&window);
    auto* lay = new QVBoxLayout(&window);
    lay->addWidget(before);
    lay->addWidget(grid);
    lay->addWidget(after);
    grid->setDatasetModel(m_model.get());
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid->setFocus();

    // within the grid Tab goes on to the next row
    grid->setCurrentIndex(m_model->index(0, 1));
    QTest::keyClick(grid, Qt::Key_Tab);
    QCOMPARE(grid->currentIndex(), m_model->index(1, 0));
    QVERIFY(grid->hasFocus());

    // Backwards the edge is (0,0); forwards it is (3,1), the last cell of the last of four rows.
    const int edgeRow = backwards ? 0 : m_model->rowCount() - 1;
    const QModelIndex edge = m_model->index(edgeRow, backwards ? 0 : 1);
    grid->setCurrentIndex(edge);
    if (editing) {
        // edit opens an editor that takes focus; typing q then Tab in it must commit the text as
        // well as leave the grid.
        grid->edit(edge);
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && editor != grid);
        QTest::keyClicks(editor, QStringLiteral("q"));
        QTest::keyClick(editor, Qt::Key_Tab);
    } else {
        QTest::keyClick(grid, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                        backwards ? Qt::ShiftModifier : Qt::NoModifier);
    }
    // QTRY_COMPARE keeps processing events until focus reaches the neighbouring edit or the
    // timeout ends.
    QTRY_COMPARE(QApplication::focusWidget(), backwards ? before : after);
    // Leaving the grid does not move the record; it stays on the edge row.
    QCOMPARE(m_ds->recNo(), edgeRow);
    if (editing)
        QCOMPARE(m_ds->asString("aName"), QStringLiteral("q"));
    grid->setDatasetModel(nullptr);
}

// Insert starts a row and puts the cursor on its first cell, so what is typed
// next goes into the new row.
void TestDbGrid::insertPutsCursorInNewRow()
{
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* grid = new DbGrid(&window);
    auto* lay = new QVBoxLayout(&window);
    lay->addWidget(other);
    lay->addWidget(grid);
    grid->setDatasetModel(m_model.get());
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
    // Starts on column 1 of row 1, so the check below shows Insert moves the cursor to column 0 of
    // the new row.
    grid->setCurrentIndex(m_model->index(1, 1));
    QTest::keyClick(grid, Qt::Key_Insert);
    QCOMPARE(m_ds->state(), DatasetState::Insert);
    // The new row's position comes from recNo, whatever row the dataset gives it.
    QCOMPARE(grid->currentIndex(), m_model->index(m_ds->recNo(), 0));
    QVERIFY(grid->hasFocus());
    // N without Shift opens the editor holding n; then 7 and Return give n7, and the empty line
    // edit shows no key went elsewhere.
    QTest::keyClick(grid, Qt::Key_N); // opens the cell editor with it
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_7);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(m_ds->asString("aCode"), QStringLiteral("n7"));
    QVERIFY(other->text().isEmpty());
    grid->setDatasetModel(nullptr);
}

// Overlapping and out-of-order selections give each row once, ascending;
// cells of one row selected apart count as that row.
void TestDbGrid::selectedRowsOnceInOrder()
{
    m_grid->setMultiSelect(true);
    QItemSelectionModel* sel = m_grid->selectionModel();
    auto idx = [this](int r, int c) { return m_model->index(r, c); };
    // Row 3 as a whole, then a block of rows 1 to 3 that overlaps it, then cell (1,1) again: rows
    // 1 and 3 are selected twice and must still come back once each.
    sel->select(idx(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    sel->select(QItemSelection(idx(1, 0), idx(3, 1)), QItemSelectionModel::Select);
    sel->select(idx(1, 1), QItemSelectionModel::Select);
    QCOMPARE(m_grid->selectedRows(), (QList<int>{1, 2, 3}));
    m_grid->selectAll();
    QCOMPARE(m_grid->selectedRows(), (QList<int>{0, 1, 2, 3}));
    // The headers keep an empty selection of their own: asking them after a
    // whole large list was selected walked every row on each repaint.
    QVERIFY(m_grid->horizontalHeader()->selectionModel() != sel);
    QVERIFY(!m_grid->horizontalHeader()->selectionModel()->hasSelection());
    // moveTo selects the row it lands on, so the selection is cleared again after it to leave
    // nothing selected.
    sel->clearSelection();
    m_ds->moveTo(2);
    sel->clearSelection();
    QCOMPARE(m_grid->selectedRows(), QList<int>{2}); // nothing selected: the current row
}

QTEST_MAIN(TestDbGrid)
#include "tst_dbgrid.moc"
