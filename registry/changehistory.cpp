/*
 * Reads the server's change log for one taxpayer and shows it in a modal list, newest first. read
 * asks for at most kMaxEntries rows plus one, which only tells whether older rows were left out.
 * Each row's time, user, table and operation become display text. describe turns the row's old and
 * new JSON into column-and-value parts, naming columns by the grid captions that captionsOf
 * gathers from the grids' models. showChangeHistory checks that the data module is a server with
 * officer sign-in, then reads and fills TfrmChangeHistory through setEntries.
 */
#include "registry/changehistory.h"

#include "data/common.h"
#include "data/dataglobals.h"
#include "data/datamodule.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "widgets/busywork.h"
#include "widgets/datasetmodel.h"
#include "widgets/msgbox.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

TfrmChangeHistory* frmChangeHistory = nullptr;

namespace changehistory {

namespace {

// The part of the taxpayer each logged table is, as its grid is called.
QString tableText(const QString& table)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("taxer"), QStringLiteral("纳税人")},   {QStringLiteral("yingye"), QStringLiteral("营业状况")},
        {QStringLiteral("audit"), QStringLiteral("核定情况")}, {QStringLiteral("tax"), QStringLiteral("缴税情况")},
        {QStringLiteral("area"), QStringLiteral("片区")},      {QStringLiteral("datadic"), QStringLiteral("字典")},
        {QStringLiteral("manager"), QStringLiteral("用户")},
    };
    // A table with no entry here is shown by its own name.
    return names.value(table, table);
}

QString opText(const QString& op)
{
    if (op == QLatin1String("INSERT"))
        return QStringLiteral("新增");
    if (op == QLatin1String("UPDATE"))
        return QStringLiteral("修改");
    if (op == QLatin1String("DELETE"))
        return QStringLiteral("删除");
    // An operation other than these three is shown as the log spells it.
    return op;
}

// The table's own key, which the officer never sees.  taxer's tID is the
// owner's ID number, not a key.
QString keyOf(const QString& table)
{
    if (table == QLatin1String("yingye") || table == QLatin1String("tax"))
        return QStringLiteral("tid");
    if (table == QLatin1String("audit"))
        return QStringLiteral("aid");
    // Any table not named above uses rid; describe drops this key from every description.
    return QStringLiteral("rid");
}

// A column's name: its own grid's header, else another grid's header for the
// same field (the detail grids hide tCode, the taxpayer grid heads it), else
// the field as the program spells it, else as the log does.
QString captionOf(const QString& table, const QString& key, const Captions& captions)
{
    // The first field matching key case-insensitively, kept even when it has no caption. For key
    // tcode in yingye, yingye's grid has tCode with no caption, so spelled is tCode and the
    // caption comes from the taxpayer grid. With no caption anywhere, the result is tCode.
    QString spelled;
    auto look = [&](const QList<QPair<QString, QString>>& columns) {
        for (const auto& [field, caption] : columns)
            if (field.compare(key, Qt::CaseInsensitive) == 0) {
                if (spelled.isEmpty())
                    spelled = field;
                if (!caption.isEmpty())
                    return caption;
            }
        return QString();
    };
    QString caption = look(captions.value(table));
    // Other grids are tried in the captions' own iteration order; the first caption found wins.
    for (auto it = captions.begin(); caption.isEmpty() && it != captions.end(); ++it)
        if (it.key() != table)
            caption = look(it.value());
    if (!caption.isEmpty())
        return caption;
    return spelled.isEmpty() ? key : spelled;
}

QString valueText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("（空）");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers below 1e15 print without a fraction or exponent: 1234567.0 gives 1234567.
        // Others keep up to 15 significant digits, so 0.1 gives 0.1.
        if (std::trunc(d) == d && std::abs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QJsonValue::String:
        return v.toString().isEmpty() ? QStringLiteral("（空）") : v.toString();
    // Arrays and objects are shown as compact JSON.
    default: {
        const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
        return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
    }
    }
}

QJsonObject parse(const QString& json, bool* ok)
{
    *ok = true;
    // An empty text, as a null log column reads, is a valid empty object, so the missing side of
    // an INSERT or DELETE still parses.
    if (json.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    *ok = error.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

} // namespace

Captions captionsOf(const QList<const DatasetModel*>& grids)
{
    Captions out;
    for (const DatasetModel* m : grids) {
        // Null models and models without a dataset are skipped.
        if (!m || !m->dataset())
            continue;
        // Keys are the update tables in lower case, the form in which the log's table names are
        // looked up. Two grids on one table append to the same list.
        QList<QPair<QString, QString>>& columns = out[m->dataset()->updateTable().toLower()];
        for (const GridColumn& c : m->allColumns())
            columns.append({c.field, c.caption});
    }
    return out;
}

QString describe(const QString& table, const QString& op, const QString& oldJson, const QString& newJson,
                 const Captions& captions)
{
    bool oldOk = false;
    bool newOk = false;
    const QJsonObject before = parse(oldJson, &oldOk);
    const QJsonObject after = parse(newJson, &newOk);
    // A value the log holds that is no object is shown as it is rather than lost.
    if (!oldOk || !newOk)
        return QStringList{oldJson, newJson}.join(QStringLiteral(" → "));

    // The grid's order first, then whatever else the row held.
    QStringList keys;
    for (const auto& column : captions.value(table)) {
        // Field names are lowered to match the log's keys; a grid column absent from both values
        // is left out.
        const QString k = column.first.toLower();
        if ((before.contains(k) || after.contains(k)) && !keys.contains(k))
            keys << k;
    }
    // Keys no grid lists follow in each object's own key order, old values first.
    for (const QJsonObject* o : {&before, &after})
        for (const QString& k : o->keys())
            if (!keys.contains(k))
                keys << k;
    keys.removeAll(keyOf(table));

    QStringList parts;
    for (const QString& k : keys) {
        const QString name = captionOf(table, k, captions);
        // An update lists every remaining key, changed or not. For area, old
        // {"rid":5,"aname":"东区"} and new {"rid":5,"aname":"西区"} give 片区名称: 东区 → 西区, with rid
        // dropped.
        if (op == QLatin1String("UPDATE")) {
            parts << QStringLiteral("%1: %2 → %3").arg(name, valueText(before.value(k)), valueText(after.value(k)));
        } else {
            // A new or deleted row: the values it held, the empty ones left out.
            const QJsonValue v = op == QLatin1String("DELETE") ? before.value(k) : after.value(k);
            if (v.isNull() || v.isUndefined() || (v.isString() && v.toString().isEmpty()))
                continue;
            parts << QStringLiteral("%1: %2").arg(name, valueText(v));
        }
    }
    // setEntries splits on this full-width semicolon to show one column a line in the hint.
    return parts.join(QStringLiteral("；"));
}

bool read(const QString& tCode, const Captions& captions, QList<Entry>& entries, bool* cut, QString* failure)
{
    // Cleared before querying, so a failed read leaves an empty list and cut false.
    entries.clear();
    if (cut)
        *cut = false;
    // The time as milliseconds since the epoch, shown in the workstation's
    // own zone whatever zone the server's session has.
    Dataset q;
    const QString sql = QStringLiteral(
        "SELECT CAST(floor(extract(epoch FROM at) * 1000) AS bigint) AS atms, CAST(mcode AS text) AS who, "
        "tbl, op, CAST(old AS text) AS oldvalues, CAST(new AS text) AS newvalues "
        "FROM corvane_log WHERE tcode = ? ORDER BY id DESC LIMIT ?");
    // With more than kMaxEntries log rows, kMaxEntries + 1 come back: cut becomes true and the
    // extra row is not shown.
    if (!runSql(QStringLiteral("frmChangeHistory.read"), q, sql, true, {tCode, kMaxEntries + 1}, failure))
        return false;
    const int at = q.fieldIndex(QStringLiteral("atms"));
    const int who = q.fieldIndex(QStringLiteral("who"));
    const int tbl = q.fieldIndex(QStringLiteral("tbl"));
    const int op = q.fieldIndex(QStringLiteral("op"));
    const int oldValues = q.fieldIndex(QStringLiteral("oldvalues"));
    const int newValues = q.fieldIndex(QStringLiteral("newvalues"));
    const int n = std::min(q.recordCount(), kMaxEntries);
    if (cut)
        *cut = q.recordCount() > kMaxEntries;
    entries.reserve(n);
    for (int r = 0; r < n; ++r) {
        Entry e;
        e.at = QDateTime::fromMSecsSinceEpoch(q.valueAt(r, at).toLongLong()).toLocalTime();
        const QVariant user = q.valueAt(r, who);
        // A null user is shown as 管理员.
        e.user = user.isNull() ? QStringLiteral("管理员") : user.toString();
        const QString table = q.valueAt(r, tbl).toString();
        const QString what = q.valueAt(r, op).toString();
        e.what = tableText(table);
        e.op = opText(what);
        e.changes = describe(table, what, q.valueAt(r, oldValues).toString(), q.valueAt(r, newValues).toString(),
                             captions);
        entries.append(e);
    }
    return true;
}

} // namespace changehistory

TfrmChangeHistory::TfrmChangeHistory(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmChangeHistory"));
    setWindowTitle(QStringLiteral("修改记录"));
    setModal(true);
    auto* lay = new QVBoxLayout(this);

    lvHistory = new QTreeWidget(this);
    lvHistory->setObjectName(QStringLiteral("lvHistory"));
    lvHistory->setAccessibleName(QStringLiteral("修改记录"));
    lvHistory->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("内容"),
                                QStringLiteral("操作"), QStringLiteral("修改内容")});
    lvHistory->setRootIsDecorated(false);
    lvHistory->setItemsExpandable(false);
    lvHistory->setUniformRowHeights(true);
    lvHistory->setAllColumnsShowFocus(true);
    lvHistory->setAlternatingRowColors(true);
    lvHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvHistory->setSortingEnabled(false); // newest first, as read
    lvHistory->header()->setStretchLastSection(true);
    // Widths for the first four columns; the fifth stretches to the dialog's width.
    const int widths[] = {140, 70, 70, 50};
    for (int c = 0; c < 4; ++c)
        lvHistory->setColumnWidth(c, widths[c]);
    lay->addWidget(lvHistory, 1);

    auto* bottom = new QHBoxLayout;
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    bottom->addWidget(lblCount, 1);
    auto* box = new QDialogButtonBox(this);
    btnClose = box->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    bottom->addWidget(box);
    lay->addLayout(bottom);
    resize(820, 420);
    lvHistory->setFocus();
}

void TfrmChangeHistory::setEntries(const QString& tCode, const QString& tName,
                                   const QList<changehistory::Entry>& entries, bool cut)
{
    // trimmed removes the trailing space an empty name would leave.
    setWindowTitle(QStringLiteral("修改记录 - %1 %2").arg(tCode, tName).trimmed());
    lvHistory->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(entries.size());
    for (const changehistory::Entry& e : entries) {
        auto* item = new QTreeWidgetItem(
            QStringList{e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.user, e.what, e.op, e.changes});
        // A long change is read whole in its hint, one column a line.
        item->setToolTip(4, QString(e.changes).replace(QStringLiteral("；"), QStringLiteral("\n")));
        items.append(item);
    }
    lvHistory->addTopLevelItems(items);
    // The first item is the newest, as read orders them.
    if (!items.isEmpty())
        lvHistory->setCurrentItem(items.first());
    const QString count = QStringLiteral("共 %1 条").arg(entries.size());
    // The count is the number shown, not the log's total: when cut it equals kMaxEntries and the
    // note says so.
    lblCount->setText(cut ? count + QStringLiteral("，只显示最近 %1 条").arg(changehistory::kMaxEntries) : count);
}

void showChangeHistory(QWidget* parent, const QString& tCode, const QString& tName,
                       const changehistory::Captions& captions)
{
    // Only the server keeps a log, and only once its officers sign in as
    // roles of their own: the log names the officer by that role.
    if (!frmDm || !frmDm->server()) {
        // The checks run in order: no server, then no officer sign-in, then a failed read, which
        // throws DbError to the caller instead of showing an empty dialog.
        infoBox(QStringLiteral("修改记录只保存在数据库服务器上，本机数据库不记录修改"));
        return;
    }
    if (!frmDm->officerSignIn()) {
        infoBox(QStringLiteral("这个数据库服务器还不记录修改：管理员用 corvane-mkdb --upgrade "
                               "改为每个用户单独登录后，服务器才记录修改"));
        return;
    }
    QList<changehistory::Entry> entries;
    bool cut = false;
    QString failure;
    if (!changehistory::read(tCode, captions, entries, &cut, &failure))
        throw DbError(readFailedText(QStringLiteral("修改记录"), failure));
    TfrmChangeHistory form(parent);
    // The form lives on the stack, and frmChangeHistory points at it only while exec runs.
    frmChangeHistory = &form;
    form.setEntries(tCode, tName, entries, cut);
    form.exec();
    frmChangeHistory = nullptr;
}
