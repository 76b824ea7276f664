#include "registry/taxerpanel.h"

#include "widgets/busywork.h"
#include "data/common.h"
#include "widgets/msgbox.h"
#include "data/dberror.h"
#include "widgets/dbgrid.h"
#include "app/globals.h"
#include "data/sqlvalue.h"
#include "data/transaction.h"
#include "dictionaries/datadic.h"
#include "registry/editbuttons.h"
#include "registry/undodelete.h"

#include <QHBoxLayout>
#include <QStatusBar>

namespace {

QList<GridColumn> taxerColumns()
{
    auto col = [](const char* field, const char* caption, int width, ColumnKind kind = ColumnKind::Plain,
                  bool visible = true) {
        GridColumn c;
        c.field = QString::fromLatin1(field);
        c.name = QStringLiteral("gridTaxer") + c.field;
        c.caption = QString::fromUtf8(caption);
        c.width = width;
        c.visible = visible;
        c.kind = kind;
        return c;
    };
    return {
        col("tSelected", "选", 20, ColumnKind::Check),
        col("mCode", "", 70, ColumnKind::Plain, false),
        col("tCode", "税户代码", 70),
        col("tName", "注册名称", 70),
        col("tTrade", "所属行业", 70, ColumnKind::Pick),
        col("tSex", "", 70, ColumnKind::Plain, false),
        col("taxType", "税户类型", 70, ColumnKind::Pick),
        col("taxStatus", "税户状态", 70, ColumnKind::Pick),
        col("taxStatusChangeDate", "状态更改日期", 90, ColumnKind::Button),
        col("tRegistDate", "注册日期", 80, ColumnKind::Button),
        col("tRegistAddress", "注册地址", 150),
        col("tContacter", "业主", 70),
        col("tID", "身份证号", 70),
        col("tContactTel", "联系电话", 70),
        col("tOpenDate", "开业日期", 80, ColumnKind::Button),
        col("aName", "片区名称", 70, ColumnKind::Lookup),
        col("aCode", "片区代码", 70),
    };
}

// Runs one statement of a change that spans several rows; throws on failure
// so the transaction around it rolls back.
void runStep(const QString& context, const QString& sql, const QVariantList& values)
{
    Dataset cmd;
    cmd.setSql(sql);
    cmd.setParams(values);
    try {
        cmd.execute();
    } catch (const DbError& e) {
        writeErrorLog(context, cmd.describeStatement());
        writeExceptionLog(context, e.message());
        throw;
    }
}

} // namespace

TaxerPanel::TaxerPanel(EditButtonDispatch& dispatch, QWidget* parent) : QObject(parent)
{
    qryArea = new Dataset(this);
    qryArea->setObjectName(QStringLiteral("qryArea"));
    qryArea->setUpdateTable(QStringLiteral("area"));

    qryTaxer = new Dataset(this);
    qryTaxer->setObjectName(QStringLiteral("qryTaxer"));
    qryTaxer->setUpdateTable(QStringLiteral("taxer"));
    // The area's name from the user's own areas, cut as the grid shows it.
    qryTaxer->addLookupField(QStringLiteral("aName"), QStringLiteral("aCode"), qryArea, QStringLiteral("aCode"),
                             QStringLiteral("aName"), 20);
    qryTaxer->afterInsert = [this](Dataset& ds) { qryTaxerAfterInsert(ds); };
    qryTaxer->beforeEdit = [this](Dataset& ds) { qryTaxerBeforeEdit(ds); };
    qryTaxer->beforePost = [this](Dataset& ds) { qryTaxerBeforePost(ds); };
    qryTaxer->afterPost = [this](Dataset& ds) { qryTaxerAfterPost(ds); };
    qryTaxer->postFailed = [this](Dataset& ds) { qryTaxerPostFailed(ds); };
    qryTaxer->afterWrite = [this](Dataset& ds) { qryTaxerAfterWrite(ds); };
    qryTaxer->beforeDelete = [this](Dataset& ds) { qryTaxerBeforeDelete(ds); };
    qryTaxer->afterOpen = [this](Dataset& ds) { qryTaxerAfterOpen(ds); };
    qryTaxer->afterScroll = [this](Dataset& ds) { qryTaxerAfterScroll(ds); };
    // What needs the whole list waits for the rest of it behind a busy note.
    qryTaxer->fetchWait = [this](const std::function<void()>& wait) {
        const BusyNote note(gridTaxer ? gridTaxer->window() : nullptr, QStringLiteral("正在读取纳税人列表……"), true);
        wait();
    };
    // The rest of the list could not be read: the list is closed (never a
    // part taken for the whole), the details follow, the box says why.
    connect(qryTaxer, &Dataset::fetchFailed, this, [this](const QString& message) {
        emit afterScroll();
        Msg::errorBox(readFailedText(QStringLiteral("纳税人列表"), message));
    });
    // The detail grids belong to the current taxpayer: a detail row being
    // typed is saved before the cursor leaves it, and one that cannot be
    // saved keeps the cursor on its taxpayer.
    qryTaxer->beforeScroll = [this](Dataset&) {
        if (saveDetails && !saveDetails())
            Dataset::abort();
    };

    gridRow = new QWidget(parent);
    gridRowLayout = new QHBoxLayout(gridRow);
    gridRowLayout->setContentsMargins(0, 0, 0, 0);
    gridRowLayout->setSpacing(0);
    m_model = std::make_unique<DatasetModel>(qryTaxer, taxerColumns());
    gridTaxer = new DbGrid(gridRow);
    gridTaxer->setObjectName(QStringLiteral("gridTaxer"));
    gridTaxer->setAccessibleName(QStringLiteral("税户列表"));
    gridTaxer->setMultiSelect(true);
    gridTaxer->setRowSelect(true);
    gridTaxer->setDatasetModel(m_model.get());
    gridTaxer->setLookup(QStringLiteral("aName"),
                         {qryArea, QStringLiteral("aCode"), QStringLiteral("aName"), QStringLiteral("aCode")});
    gridTaxer->setDeleteHandler([this] {
        const QList<int> rows = gridTaxer->selectedRows();
        // A few hundred taxpayers with their detail rows take a second or more.
        const BusyNote note(gridTaxer->window(), QStringLiteral("正在删除税户……"), rows.size() >= 500);
        deleteTaxers(rows);
    });
    gridTaxer->setRowDescriber([this](int row) {
        if (row >= qryTaxer->recordCount())
            return QString();
        const QString code = sqlvalue::text(qryTaxer->valueAt(row, qryTaxer->fieldIndex(QStringLiteral("tCode"))));
        const QString name = sqlvalue::text(qryTaxer->valueAt(row, qryTaxer->fieldIndex(QStringLiteral("tName"))));
        if (code.isEmpty())
            return QString();
        return name.isEmpty() ? QStringLiteral("税户 %1").arg(code) : QStringLiteral("税户 %1（%2）").arg(code, name);
    });
    gridRowLayout->addWidget(gridTaxer, 1);

    sbTaxer = new QStatusBar(parent);
    sbTaxer->setObjectName(QStringLiteral("sbTaxer"));
    sbTaxer->setSizeGripEnabled(false);

    Panel1 = new EditButtons(1,
                             {QStringLiteral("btnTaxerAdd"), QStringLiteral("btnTaxerDel"),
                              QStringLiteral("btnTaxerSave"), QStringLiteral("btnTaxerCancel")},
                             {QStringLiteral("添加纳税人资料"), QStringLiteral("删除纳税人资料"),
                              QStringLiteral("保存纳税人资料"), QStringLiteral("放弃修改纳税人资料")},
                             40, parent);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    dispatch.setTarget(0, {qryTaxer, [this] { deleteCurrent(); }, gridTaxer});
    dispatch.bind(0, Panel1);
}

TaxerPanel::~TaxerPanel()
{
    gridTaxer->setDatasetModel(nullptr);
}

// ------------------------------------------------------------ pick lists

void TaxerPanel::fillTaxTypeList()
{
    gridTaxer->setPickList(QStringLiteral("taxType"), dictionaryItems(dic::TaxType));
}

void TaxerPanel::fillTaxStatusList()
{
    gridTaxer->setPickList(QStringLiteral("taxStatus"), dictionaryItems(dic::TaxStatus));
}

void TaxerPanel::fillTradeList()
{
    gridTaxer->setPickList(QStringLiteral("tTrade"), dictionaryItems(dic::Trade));
}

// ------------------------------------------------------------ statements

QString TaxerPanel::listStatement(const QString& where)
{
    return QStringLiteral("SELECT * FROM taxer WHERE 1=1 AND mCode = ? %1 ORDER BY tCode").arg(where);
}

bool TaxerPanel::openAreas(const QString& context, QString* failure)
{
    return runSql(context, *qryArea, QStringLiteral("SELECT * FROM area WHERE mCode = ? ORDER BY aCode"), true,
                  {UserInfo.UserCode}, failure);
}

bool TaxerPanel::openAreasAndTaxers(const QString& context, QString* failure)
{
    try {
        qryTaxer->setSql(listStatement(QString()));
        qryTaxer->setParams({UserInfo.UserCode});
        qryTaxer->startOpenInParts();
    } catch (const DbError&) {
        // said by openTaxers, which reads the list again
    }
    if (!openAreas(context, failure)) {
        qryTaxer->close(); // the list's read is not wanted any more
        return false;
    }
    return openTaxers(context, QString(), {}, failure);
}

bool TaxerPanel::openTaxers(const QString& context, const QString& where, const QVariantList& values,
                            QString* failure)
{
    QVariantList all{UserInfo.UserCode};
    all += values;
    // The first screen at once; the rest of a long list follows behind it.
    try {
        qryTaxer->setSql(listStatement(where));
        qryTaxer->setParams(all);
        qryTaxer->openInParts();
        return true;
    } catch (const DbError& e) {
        qryTaxer->close();
        logFailedStatement(context, *qryTaxer, e);
        if (failure)
            *failure = e.message();
        return false;
    }
}

void TaxerPanel::activeQuery(Dataset& query)
{
    try {
        query.close();
        if (!query.sql().isEmpty())
            query.open();
    } catch (const DbError&) {
        query.close();
        writeErrorLog(QStringLiteral("frmMain.activeQuery"), query.describeStatement());
    }
}

bool TaxerPanel::saveEdits(Dataset& ds)
{
    ds.checkBrowseMode();
    return !ds.isEditing();
}

// ---------------------------------------------------------------- events

void TaxerPanel::qryTaxerAfterInsert(Dataset& ds)
{
    ds.setValue(QStringLiteral("mCode"), UserInfo.UserCode);
    ds.setValue(QStringLiteral("tSelected"), 0);
}

void TaxerPanel::qryTaxerBeforeEdit(Dataset& ds)
{
    oldTCode = ds.asString(QStringLiteral("tCode"));
}

void TaxerPanel::qryTaxerBeforePost(Dataset& ds)
{
    const QString context = QStringLiteral("frmMain.qryTaxerBeforePost");
    if (ds.isNull(QStringLiteral("tCode"))) {
        infoBox(QStringLiteral("请输入税记代码！"));
        Dataset::abort();
    }
    const QString c = ds.asString(QStringLiteral("tCode"));
    if (c.trimmed().isEmpty()) {
        infoBox(QStringLiteral("请输入税记代码！"));
        Dataset::abort();
    }
    const bool adding = ds.state() == DatasetState::Insert;
    const bool codeChanged = ds.state() == DatasetState::Edit && c != oldTCode;
    if ((adding || codeChanged) && !isValidCode(c)) {
        infoBox(invalidCodeText(QStringLiteral("税户代码")));
        Dataset::abort();
    }
    if (adding || codeChanged) {
        // Codes compare ignoring letter case: the row's own code (its old
        // spelling) is not a duplicate of itself.
        bool checked = false;
        QString why;
        const bool exists =
            codeTaken(context, QStringLiteral("taxer"), c, adding ? QVariant() : QVariant(oldTCode), &checked, &why);
        if (exists) {
            infoBox(checked ? QStringLiteral("已经存在税户代码为%1的数据，请更改税户代码!").arg(c)
                            : QStringLiteral("无法检查税户代码是否已经存在：\r\n%1").arg(why));
            Dataset::abort();
        }
    }
    if (codeChanged) {
        // A detail row still being typed is saved under the old code first,
        // so it moves with the others.
        if (saveDetails && !saveDetails())
            Dataset::abort();
        // The detail rows follow the new code in the same transaction as the
        // row, once the row carries it (qryTaxerAfterWrite): the engine takes
        // a detail row only under the code of a taxpayer that is there.
        m_codeChange.emplace();
    }
}

void TaxerPanel::qryTaxerAfterWrite(Dataset& ds)
{
    if (!m_codeChange)
        return;
    const QString context = QStringLiteral("frmMain.qryTaxerBeforePost");
    const QString c = ds.asString(QStringLiteral("tCode"));
    for (const char* table : {"yingye", "audit", "tax"})
        runStep(context, QStringLiteral("UPDATE %1 SET tCode = ? WHERE tCode = ?").arg(QLatin1String(table)),
                {c, oldTCode});
}

void TaxerPanel::qryTaxerAfterPost(Dataset&)
{
    if (m_codeChange) {
        try {
            m_codeChange->commit();
            m_codeChange.reset();
            emit afterScroll(); // the detail grids read their rows under the new code
        } catch (const DbError&) {
            // The row shows the new code but the database kept the old one.
            m_codeChange.reset();
            activeQuery(*qryTaxer);
            throw;
        }
    }
}

void TaxerPanel::qryTaxerPostFailed(Dataset&)
{
    m_codeChange.reset(); // rolls the detail rows back
}

void TaxerPanel::qryTaxerBeforeDelete(Dataset& ds)
{
    if (m_detailsGone)
        return; // deleteTaxers removed the detail rows of all its rows at once
    const QString context = QStringLiteral("frmMain.qryTaxerBeforeDelete");
    const QVariant code = ds.value(QStringLiteral("tCode"));
    runStep(context, QStringLiteral("DELETE FROM yingye WHERE tCode = ?"), {code});
    runStep(context, QStringLiteral("DELETE FROM audit WHERE tCode = ?"), {code});
    runStep(context, QStringLiteral("DELETE FROM tax WHERE tCode = ?"), {code});
}

void TaxerPanel::qryTaxerAfterOpen(Dataset& ds)
{
    ds.first();
}

void TaxerPanel::qryTaxerAfterScroll(Dataset&)
{
    emit afterScroll();
}

// ---------------------------------------------------------------- delete

void TaxerPanel::deleteCurrent()
{
    if (qryTaxer->state() == DatasetState::Insert) {
        qryTaxer->cancel(); // a new row is not in the database yet
        return;
    }
    if (!qryTaxer->isActive() || qryTaxer->isEmpty()) {
        qryTaxer->remove(); // the dataset's own refusal
        return;
    }
    deleteTaxers({qryTaxer->recNo()});
}

void TaxerPanel::deleteTaxers(const QList<int>& rows)
{
    if (rows.isEmpty() || !qryTaxer->isActive())
        return;
    if (qryTaxer->state() == DatasetState::Insert) {
        qryTaxer->cancel();
        return;
    }
    if (!saveEdits(*qryTaxer) || (saveDetails && !saveDetails()))
        return;
    const QString context = QStringLiteral("frmMain.qryTaxerBeforeDelete");
    const int codeColumn = qryTaxer->fieldIndex(QStringLiteral("tCode"));
    QVariantList codes;
    QStringList codeTexts;
    for (int r : rows)
        if (r >= 0 && r < qryTaxer->recordCount()) {
            codes << qryTaxer->valueAt(r, codeColumn);
            codeTexts << codes.last().toString();
        }
    QList<DeletedRows> deleted;
    try {
        Transaction tr;
        // What goes is kept first, so the delete can be taken back.
        deleted << readRows(QStringLiteral("taxer"), QStringLiteral("tCode"), codes);
        for (const char* table : {"yingye", "audit", "tax"})
            deleted << readRows(QLatin1String(table), QStringLiteral("tCode"), codes);
        // The detail rows of all the taxpayers go first, a few hundred codes
        // a statement, then the taxpayers themselves.
        constexpr int kBatch = 500;
        for (int from = 0; from < codes.size(); from += kBatch) {
            const QVariantList part = codes.mid(from, kBatch);
            QStringList marks;
            for (int i = 0; i < part.size(); ++i)
                marks << QStringLiteral("?");
            for (const char* table : {"yingye", "audit", "tax"})
                runStep(context,
                        QStringLiteral("DELETE FROM %1 WHERE tCode IN (%2)")
                            .arg(QLatin1String(table), marks.join(QLatin1Char(','))),
                        part);
        }
        m_detailsGone = true;
        // A failure rolls back and leaves the list as it was.
        qryTaxer->removeRows(rows, [&] { tr.commit(); });
        m_detailsGone = false;
    } catch (...) {
        m_detailsGone = false;
        throw;
    }
    if (undoBar) {
        const int details = int(deleted[1].rows.size() + deleted[2].rows.size() + deleted[3].rows.size());
        undoBar->offer(deletedTaxersText(codeTexts, details), deleted, [this, first = codes.value(0)] {
            activeQuery(*qryTaxer);
            qryTaxer->locate(QStringLiteral("tCode"), first);
        });
    }
}
