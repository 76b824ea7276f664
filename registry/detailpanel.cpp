/*
 * Builds the detail area under the taxpayer list: three datasets (yingye, audit, tax), each with a
 * column model, a grid and a four-button group, laid side by side in a splitter. Moving the
 * taxpayer cursor restarts a 100 ms single-shot timer, and when it fires, timerTaxerTimer saves
 * any detail row being typed and then reopens all three queries with the current taxpayer's tCode.
 * Deletes from a grid or from a delete button go through deleteRows, which copies the rows,
 * removes them in one transaction and offers the undo bar. Date columns, including three of the
 * taxpayer grid, open a picker through pickDate.
 */
#include "registry/detailpanel.h"

#include "widgets/busywork.h"
#include "data/common.h"
#include "data/dberror.h"
#include "widgets/dbgrid.h"
#include "widgets/selectdate.h"
#include "widgets/handler.h"
#include "widgets/msgbox.h"
#include "data/sqlvalue.h"
#include "data/transaction.h"
#include "registry/editbuttons.h"
#include "registry/taxerpanel.h"
#include "registry/undodelete.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The column's name is the grid name followed by the field, so column("gridAudit", "aTax", ...) is
// named "gridAuditaTax"; the caption is read as UTF-8, the grid and field names as Latin-1.
GridColumn column(const char* grid, const char* field, const char* caption, int width,
                  ColumnKind kind = ColumnKind::Plain, bool visible = true)
{
    GridColumn c;
    c.field = QString::fromLatin1(field);
    c.name = QString::fromLatin1(grid) + c.field;
    c.caption = QString::fromUtf8(caption);
    c.width = width;
    c.kind = kind;
    c.visible = visible;
    return c;
}

} // namespace

void pickDate(Dataset& ds, const QString& field)
{
    // A closed dataset has no row to change, so the picker is not shown at all.
    if (!ds.isActive())
        return;
    QString s = ds.asString(field);
    if (!selectDate(s))
        return; // not confirmed: nothing changes
    // edit() is asked for only when the row is not already being edited; the second check keeps
    // the value from being set when the dataset did not go into editing.
    if (!ds.isEditing())
        ds.edit();
    if (ds.isEditing())
        ds.setValue(field, s);
}

DetailPanel::DetailPanel(TaxerPanel& taxers, EditButtonDispatch& dispatch, QWidget* parent)
    : QWidget(parent), m_taxers(taxers)
{
    setObjectName(QStringLiteral("RzSizePanel1"));
    // Each dataset gets the same afterInsert hook; its "tag" property (1 yingye, 2 audit, 3 tax)
    // is how qryYingyeAfterInsert tells the three apart, and it matches the dispatch group each is
    // bound to below.
    auto dataset = [this](const char* name, const char* table, int tag) {
        auto* ds = new Dataset(this);
        ds->setObjectName(QString::fromLatin1(name));
        ds->setUpdateTable(QString::fromLatin1(table));
        ds->setProperty("tag", tag);
        ds->afterInsert = [this](Dataset& d) { qryYingyeAfterInsert(d); };
        return ds;
    };
    qryYingye = dataset("qryYingye", "yingye", 1);
    qryAudit = dataset("qryAudit", "audit", 2);
    qryTax = dataset("qryTax", "tax", 3);
    // Only the audit rows get a beforePost hook: it works out aTax from aCount and aRatio.
    qryAudit->beforePost = [this](Dataset& d) { qryAuditBeforePost(d); };

    // tCode is kept as a hidden column; the Button columns get the date handlers set further down.
    m_yingyeModel = std::make_unique<DatasetModel>(
        qryYingye, QList<GridColumn>{column("gridYingye", "tCode", "", 60, ColumnKind::Plain, false),
                                     column("gridYingye", "tStartDate", "起始日期", 70, ColumnKind::Button),
                                     column("gridYingye", "tEndDate", "终止日期", 70, ColumnKind::Button),
                                     column("gridYingye", "tRemark", "备注", 60)});
    m_auditModel = std::make_unique<DatasetModel>(
        qryAudit, QList<GridColumn>{column("gridAudit", "aID", "", 70, ColumnKind::Plain, false),
                                    column("gridAudit", "tCode", "", 70, ColumnKind::Plain, false),
                                    column("gridAudit", "aStartDate", "起始日期", 80, ColumnKind::Button),
                                    column("gridAudit", "aEndDate", "终止日期", 80, ColumnKind::Button),
                                    column("gridAudit", "aCount", "核定定额", 60),
                                    column("gridAudit", "aRatio", "综合税率", 60),
                                    column("gridAudit", "aTax", "税款", 50)});
    m_taxModel = std::make_unique<DatasetModel>(
        qryTax, QList<GridColumn>{column("gridTax", "tCode", "", 60, ColumnKind::Plain, false),
                                  column("gridTax", "tDate", "缴税日期", 80, ColumnKind::Button),
                                  column("gridTax", "tTax", "税款总额", 60)});

    auto grid = [this](const char* name, const char* accessible, DatasetModel* model) {
        auto* g = new DbGrid(this);
        g->setObjectName(QString::fromLatin1(name));
        g->setAccessibleName(QString::fromUtf8(accessible));
        g->setMultiSelect(true);
        g->setDatasetModel(model);
        // The grid's own delete acts on every selected row, which is why multi-select is on; the
        // dispatch's delete button acts on the current row only.
        g->setDeleteHandler([this, model, g] { deleteRows(*model->dataset(), g->selectedRows()); });
        return g;
    };
    gridYingye = grid("gridYingye", "营业状况", m_yingyeModel.get());
    gridAudit = grid("gridAudit", "核定情况", m_auditModel.get());
    gridTax = grid("gridTax", "缴税情况", m_taxModel.get());
    // The delete question names the row by its dates and amount.
    auto describe = [](DbGrid* g, QStringList fields) {
        // Each listed field's text is taken, empty ones left out; for a tax row with tDate D and
        // tTax 50 the text is "缴税情况中 D，50 这条记录". A row past the end or a missing field gives no
        // text, and with no text at all the describer returns an empty string.
        g->setRowDescriber([g, fields](int row) {
            Dataset* ds = g->datasetModel()->dataset();
            QStringList parts;
            for (const QString& f : fields) {
                const int c = ds->fieldIndex(f);
                const QString v = c >= 0 && row < ds->recordCount() ? sqlvalue::text(ds->valueAt(row, c)) : QString();
                if (!v.isEmpty())
                    parts << v;
            }
            return parts.isEmpty() ? QString()
                                   : QStringLiteral("%1中 %2 这条记录").arg(g->accessibleName(),
                                                                          parts.join(QStringLiteral("，")));
        });
    };
    describe(gridYingye, {QStringLiteral("tStartDate"), QStringLiteral("tEndDate")});
    describe(gridAudit, {QStringLiteral("aStartDate"), QStringLiteral("aEndDate"), QStringLiteral("aTax")});
    describe(gridTax, {QStringLiteral("tDate"), QStringLiteral("tTax")});

    gridYingye->setButtonHandler(QStringLiteral("tStartDate"), [this] { gridYingyetStartDateButtonClick(); });
    gridYingye->setButtonHandler(QStringLiteral("tEndDate"), [this] { gridYingyetEndDateButtonClick(); });
    gridAudit->setButtonHandler(QStringLiteral("aStartDate"), [this] { gridAuditaStartDateButtonClick(); });
    gridAudit->setButtonHandler(QStringLiteral("aEndDate"), [this] { gridAuditaEndDateButtonClick(); });
    gridTax->setButtonHandler(QStringLiteral("tDate"), [this] { gridTaxtDateButtonClick(); });
    // The taxpayer grid's date buttons are handled here as well, acting on the taxpayer dataset
    // rather than a detail one.
    DbGrid* gt = taxers.gridTaxer;
    gt->setButtonHandler(QStringLiteral("taxStatusChangeDate"),
                         [this] { gridTaxertaxStatusChangeDateButtonClick(); });
    gt->setButtonHandler(QStringLiteral("tRegistDate"), [this] { gridTaxertRegistDateButtonClick(); });
    gt->setButtonHandler(QStringLiteral("tOpenDate"), [this] { gridTaxertOpenDateButtonClick(); });

    // For stem "Tax" the names are btnTaxAdd, btnTaxDel, btnTaxSave and btnTaxCancel; each group
    // is 27 px wide.
    auto buttons = [](int firstTag, const char* stem, const char* what) {
        const QString s = QString::fromLatin1(stem);
        const QString w = QString::fromUtf8(what);
        return new EditButtons(firstTag,
                               {QStringLiteral("btn%1Add").arg(s), QStringLiteral("btn%1Del").arg(s),
                                QStringLiteral("btn%1Save").arg(s), QStringLiteral("btn%1Cancel").arg(s)},
                               {QStringLiteral("添加") + w, QStringLiteral("删除") + w, QStringLiteral("保存") + w,
                                QStringLiteral("放弃修改") + w},
                               27);
    };
    // The first tags 5, 9 and 13 put these groups in dispatch groups 1, 2 and 3, since the
    // dispatch takes (tag - 1) / 4: (9 - 1) / 4 = 2.
    auto* bYingye = buttons(5, "Yingye", "营业情况");
    auto* bAudit = buttons(9, "Audit", "核定情况");
    auto* bTax = buttons(13, "Tax", "纳税记录");
    dispatch.setTarget(1, {qryYingye, [this] { deleteRows(*qryYingye, {qryYingye->recNo()}); }, gridYingye});
    dispatch.setTarget(2, {qryAudit, [this] { deleteRows(*qryAudit, {qryAudit->recNo()}); }, gridAudit});
    dispatch.setTarget(3, {qryTax, [this] { deleteRows(*qryTax, {qryTax->recNo()}); }, gridTax});
    dispatch.bind(1, bYingye);
    dispatch.bind(2, bAudit);
    dispatch.bind(3, bTax);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("detailSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(makePart("RzSizePanel2", "营业状况", gridYingye, bYingye));
    splitter->addWidget(makePart("RzSizePanel5", "核定情况", gridAudit, bAudit));
    splitter->addWidget(makePart("RzSizePanel4", "缴税情况", gridTax, bTax));
    // Only the assessment part grows when the window is resized; the other two keep their widths,
    // starting at 243, 352 and 175 px.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);
    splitter->setSizes({243, 352, 175});
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(splitter);

    timerTaxer.setObjectName(QStringLiteral("timerTaxer"));
    // Each move of the taxpayer cursor restarts the timer, so a run of moves faster than 100 ms
    // refreshes the details once, for the row the cursor stops on.
    timerTaxer.setInterval(100);
    timerTaxer.setSingleShot(true);
    connect(&timerTaxer, &QTimer::timeout, this, guarded([this] { timerTaxerTimer(); }));
    connect(&taxers, &TaxerPanel::afterScroll, this, [this] {
        // The number of boxes shown at the move is kept so timerTaxerTimer can tell whether the
        // failure it meets has been shown since then.
        m_boxesAtMove = Msg::boxCount();
        restartTimer(timerTaxer);
    });
}

DetailPanel::~DetailPanel()
{
    // The models are members, destroyed after this body but before QWidget deletes the child
    // grids, so the grids are detached first and never hold a model that is already gone.
    for (DbGrid* g : {gridYingye, gridAudit, gridTax})
        g->setDatasetModel(nullptr);
}

// A grid stacked over a one-label status bar, with the button group reparented into the part and
// placed to its right.
QWidget* DetailPanel::makePart(const char* panelName, const char* statusText, DbGrid* grid, EditButtons* buttons)
{
    auto* part = new QWidget(this);
    part->setObjectName(QString::fromLatin1(panelName));
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(grid, 1);
    auto* bar = new QStatusBar(part);
    bar->setSizeGripEnabled(false);
    bar->addWidget(new QLabel(QString::fromUtf8(statusText), bar), 1);
    left->addWidget(bar);
    auto* row = new QHBoxLayout(part);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addLayout(left, 1);
    buttons->setParent(part);
    row->addWidget(buttons);
    return part;
}

bool DetailPanel::saveEdits()
{
    // Open cell editors are committed first, so text still in an editor reaches the dataset before
    // it is saved.
    for (DbGrid* g : {gridYingye, gridAudit, gridTax})
        g->commitPendingEdit();
    bool ok = true;
    for (Dataset* ds : {qryYingye, qryAudit, qryTax})
        ok = TaxerPanel::saveEdits(*ds) && ok;
    return ok;
}

void DetailPanel::deleteRows(Dataset& ds, const QList<int>& rows)
{
    if (ds.state() == DatasetState::Insert) {
        ds.cancel(); // a new row is not in the database yet
        return;
    }
    if (!ds.isActive() || ds.isEmpty()) {
        ds.remove(); // the dataset's own refusal
        return;
    }
    // Unsaved edits are saved before the delete; when that is refused, nothing is deleted.
    if (!TaxerPanel::saveEdits(ds))
        return;
    const QString table = ds.updateTable();
    // Audit rows are keyed by aID, yingye and tax rows by tid.
    const QString key = table == QLatin1String("audit") ? QStringLiteral("aID") : QStringLiteral("tid");
    const int keyColumn = ds.fieldIndex(key);
    QVariantList ids;
    // Indexes outside the dataset are skipped: rows {2, 7} in a dataset of 5 rows give one id, and
    // none at all ends the delete.
    for (int r : rows)
        if (r >= 0 && r < ds.recordCount())
            ids << ds.valueAt(r, keyColumn);
    if (ids.isEmpty())
        return;
    const QString code = ds.valueAt(rows.first(), ds.fieldIndex(QStringLiteral("tCode"))).toString();
    DeletedRows deleted;
    {
        Transaction tr;
        // The copy is read in the same transaction as the delete, so it holds the rows the delete
        // removes.
        deleted = readRows(table, key, ids); // kept, so the delete can be taken back
        // A failure rolls back and leaves the grid as it was.
        ds.removeRows(rows, [&] { tr.commit(); });
    }
    // The offer is made only when an undo bar exists; taking the delete back rereads the details
    // through timerTaxerTimer.
    if (m_taxers.undoBar)
        m_taxers.undoBar->offer(deletedDetailsText(table, code, int(deleted.rows.size())), {deleted},
                                [this] { timerTaxerTimer(); });
}

void DetailPanel::timerTaxerTimer()
{
    // Stopped here as well, since the method is also called directly (after an undo), so a timer
    // still pending does not read everything a second time.
    timerTaxer.stop();
    const QString context = QStringLiteral("frmMain.timerTaxerTimer");
    const Dataset& t = *m_taxers.qryTaxer;
    // With the taxpayer list closed or empty the code is empty, and the queries are opened with an
    // empty tCode.
    const QString c = t.isActive() && !t.isEmpty() ? t.asString(QStringLiteral("tCode")) : QString();
    // A detail row being typed is saved first; one that cannot be saved
    // stays, and so do the other two grids: the three always show the same
    // taxpayer.
    bool saved = false;
    // saved is set only when saveEdits returns, so a save that throws leaves it false and the
    // refresh stops.
    runHandler([&] { saved = saveEdits(); });
    if (!saved)
        return;
    // A list that could not be read has said so already: no details to read.
    if (!t.isActive()) {
        for (Dataset* ds : {qryYingye, qryAudit, qryTax})
            ds->close();
        return;
    }
    // The three grids are read together: on a server one wait, not three.
    // The first grid that cannot be read ends the refresh: the three stay
    // closed together and the failure is said once, not once per grid.
    qryYingye->setSql(QStringLiteral("SELECT * FROM yingye WHERE tCode = ?"));
    qryAudit->setSql(QStringLiteral("SELECT * FROM audit WHERE tCode = ?"));
    qryTax->setSql(QStringLiteral("SELECT * FROM tax WHERE tCode = ?"));
    const QList<Dataset*> grids{qryYingye, qryAudit, qryTax};
    for (Dataset* ds : grids)
        ds->setParams({c});
    QString failure;
    bool read = true;
    int failedAt = 0;
    try {
        // On failure failedAt names the dataset that could not be opened; grids.value falls back
        // to qryYingye when that index is out of range, so the log always has a statement.
        Dataset::openTogether(grids, &failedAt);
    } catch (const DbError& e) {
        logFailedStatement(context, *grids.value(failedAt, qryYingye), e);
        failure = e.message();
        read = false;
    }
    if (!read) {
        // All three are closed, not just the failed one, so no grid is left showing another
        // taxpayer's rows.
        for (Dataset* ds : {qryYingye, qryAudit, qryTax})
            ds->close();
        // A refresh that follows a refusal for the same reason since the
        // cursor moved (a delete or save that met the lock) adds no second box.
        if (Msg::lastShownAt(failure) > m_boxesAtMove)
            return;
        throw DbError(readFailedText(QStringLiteral("纳税人的明细"), failure));
    }
}

void DetailPanel::qryYingyeAfterInsert(Dataset& ds)
{
    // A new row of any of the three grids belongs to the current taxpayer.
    ds.setValue(QStringLiteral("tCode"), m_taxers.qryTaxer->asString(QStringLiteral("tCode")));
    switch (ds.property("tag").toInt()) {
    // New assessment and tax rows start with their amounts at 0; a new yingye row gets only its
    // tCode.
    case 2:
        ds.setValue(QStringLiteral("aCount"), 0);
        ds.setValue(QStringLiteral("aRatio"), 0);
        ds.setValue(QStringLiteral("aTax"), 0);
        break;
    case 3:
        ds.setValue(QStringLiteral("tTax"), 0);
        break;
    default:
        break;
    }
}

void DetailPanel::qryAuditBeforePost(Dataset& ds)
{
    // The dataset has turned whatever the columns accept as a number
    // ("1000.0", "1e3", past the 32-bit range) into that number; text that
    // is none stays text and the save refuses it.
    const QVariant count = ds.value(QStringLiteral("aCount"));
    const QVariant ratio = ds.value(QStringLiteral("aRatio"));
    const auto number = [](const QVariant& v) {
        const sqlvalue::Type t = sqlvalue::typeOf(v);
        return (t == sqlvalue::Type::Integer || t == sqlvalue::Type::Float) && std::isfinite(v.toDouble());
    };
    if (!number(count) || !number(ratio))
        return;
    // The ratio is a percentage: aCount 5000 with aRatio 3 gives aTax 150.
    const double tax = count.toDouble() * ratio.toDouble() / 100.0;
    // Two finite numbers can still overflow, e.g. 1e300 times 1e300; the throw stops the post.
    if (!std::isfinite(tax))
        throw DbError(QStringLiteral("核定定额与综合税率算出的税款太大，不能保存"));
    ds.setValue(QStringLiteral("aTax"), tax);
}

void DetailPanel::gridTaxertaxStatusChangeDateButtonClick()
{
    // Each of the eight date buttons opens the picker on its own field of its own dataset.
    pickDate(*m_taxers.qryTaxer, QStringLiteral("taxStatusChangeDate"));
}

void DetailPanel::gridTaxertRegistDateButtonClick()
{
    pickDate(*m_taxers.qryTaxer, QStringLiteral("tRegistDate"));
}

void DetailPanel::gridTaxertOpenDateButtonClick()
{
    pickDate(*m_taxers.qryTaxer, QStringLiteral("tOpenDate"));
}

void DetailPanel::gridYingyetStartDateButtonClick()
{
    pickDate(*qryYingye, QStringLiteral("tStartDate"));
}

void DetailPanel::gridYingyetEndDateButtonClick()
{
    pickDate(*qryYingye, QStringLiteral("tEndDate"));
}

void DetailPanel::gridAuditaStartDateButtonClick()
{
    pickDate(*qryAudit, QStringLiteral("aStartDate"));
}

void DetailPanel::gridAuditaEndDateButtonClick()
{
    pickDate(*qryAudit, QStringLiteral("aEndDate"));
}

void DetailPanel::gridTaxtDateButtonClick()
{
    pickDate(*qryTax, QStringLiteral("tDate"));
}
