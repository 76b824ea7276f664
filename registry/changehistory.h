#pragma once
// 修改记录: one taxpayer's changes as the server's change log (corvane_log)
// keeps them, read-only, for the officer the taxpayer belongs to.  The file
// keeps no such log.
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

class DatasetModel;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace changehistory {

// How a change names a column: per table (as the log spells it, in lower
// case) the grid's columns in the order it shows them, each as the field is
// spelled and its header (empty for a column the grid keeps hidden).
using Captions = QHash<QString, QList<QPair<QString, QString>>>;

// The captions of the grids, each under its dataset's update table.
Captions captionsOf(const QList<const DatasetModel*>& grids);

// One line of the history.
struct Entry {
    QDateTime at;    // local time
    QString user;    // who, as a user code; "管理员" for the administrator
    QString what;    // which part of the taxpayer: 纳税人, 营业状况, 核定情况, 缴税情况
    QString op;      // 新增, 修改, 删除
    QString changes; // "字段: 旧值 → 新值", several joined by "；"
};

// The newest entries shown; older ones are left out and the window says so.
inline constexpr int kMaxEntries = 1000;

// Reads the entries of the taxpayer tCode, newest first, at most kMaxEntries
// (*cut says whether there were more).  False when the read failed (logged),
// with the reason as the user reads it in failure.
bool read(const QString& tCode, const Captions& captions, QList<Entry>& entries, bool* cut, QString* failure);

// What a change did to the columns of a row of table: for a new row its
// values, for a deleted one what it held, for a change each changed column's
// old and new value.  oldJson / newJson are the log's jsonb as text.
QString describe(const QString& table, const QString& op, const QString& oldJson, const QString& newJson,
                 const Captions& captions);

} // namespace changehistory

class TfrmChangeHistory : public QDialog {
    Q_OBJECT
public:
    explicit TfrmChangeHistory(QWidget* parent = nullptr);

    // The taxpayer's lines, newest first; cut when older ones were left out.
    void setEntries(const QString& tCode, const QString& tName, const QList<changehistory::Entry>& entries,
                    bool cut);

    QTreeWidget* lvHistory = nullptr;
    QLabel* lblCount = nullptr; // "共 N 条", and that older lines are left out
    QPushButton* btnClose = nullptr;
};

// The dialog while it is open (tests find it here).
extern TfrmChangeHistory* frmChangeHistory;

// Shows the history of the taxpayer tCode modally.  Where the database keeps
// no change log (the file, a server database not yet brought into the
// officers' model) a box says so instead.  A failed read throws DbError with
// "无法读取修改记录：" and the reason.
void showChangeHistory(QWidget* parent, const QString& tCode, const QString& tName,
                       const changehistory::Captions& captions);
