#include "transfer/exportpanel.h"

#include "widgets/busywork.h"
#include "data/common.h"
#include "widgets/msgbox.h"
#include "data/dataset.h"
#include "widgets/filedialog.h"
#include "app/globals.h"
#include "widgets/handler.h"
#include "app/safekeeping.h"
#include "transfer/package.h"
#include "transfer/progress.h"
#include "transfer/transferpassword.h"

#include <QCollator>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// A code as QString::compare ignoring letter case sees it: each character
// folded on its own.
QString folded(const QString& code)
{
    QString out = code;
    bool ascii = true;
    for (QChar& ch : out) {
        if (ch.unicode() >= 0x80) {
            ascii = false;
            break;
        }
        if (ch.unicode() >= 'A' && ch.unicode() <= 'Z')
            ch = QChar(ch.unicode() + 32);
    }
    if (ascii)
        return out;
    out.clear();
    for (char32_t c : code.toUcs4()) {
        const char32_t f = QChar::toCaseFolded(c);
        out += QString::fromUcs4(&f, 1);
    }
    return out;
}

} // namespace

TExportPanel::TExportPanel(Dataset& qryTaxer, std::function<QList<int>()> selectedRows,
                           std::function<void()> reQuery, QWidget* parent)
    : QFrame(parent), m_qryTaxer(qryTaxer), m_selectedRows(std::move(selectedRows)),
      m_reQuery(std::move(reQuery))
{
    setObjectName(QStringLiteral("panelExport"));
    setFixedWidth(103);
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(QStringLiteral("税户导出列表"));

    lbExport = new QListWidget(this);
    lbExport->setObjectName(QStringLiteral("lbExport"));
    lbExport->setSortingEnabled(true);
    lbExport->setUniformItemSizes(true);
    lbExport->setAccessibleName(QStringLiteral("税户导出列表"));

    Panel10 = new QFrame(this);
    Panel10->setObjectName(QStringLiteral("Panel10"));
    Panel10->setFixedHeight(45);
    btnClearLB = new QPushButton(QStringLiteral("清除列表"), Panel10);
    btnClearLB->setObjectName(QStringLiteral("btnClearLB"));
    btnClearLB->setGeometry(0, 2, 65, 20);
    btnExport = new QPushButton(QStringLiteral("导出"), Panel10);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    btnExport->setGeometry(65, 2, 37, 20);
    btnClosePrint = new QPushButton(QStringLiteral("关闭"), Panel10);
    btnClosePrint->setObjectName(QStringLiteral("btnClosePrint"));
    btnClosePrint->setGeometry(0, 23, 102, 20);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lbExport, 1);
    layout->addWidget(Panel10, 0);

    connect(lbExport, &QListWidget::itemDoubleClicked, this, guarded([this] { lbExportDblClick(); }));
    connect(btnClearLB, &QPushButton::clicked, this, guarded([this] { btnClearLBClick(); }));
    connect(btnExport, &QPushButton::clicked, this, guarded([this] { btnExportClick(); }));
    // "关闭" hides the panel, as actExport does.
    connect(btnClosePrint, &QPushButton::clicked, this, &QWidget::hide);

    hide();
}

QStringList TExportPanel::codes() const
{
    QStringList list;
    for (int i = 0; i < lbExport->count(); ++i)
        list << lbExport->item(i)->text();
    return list;
}

void TExportPanel::actExportExecute()
{
    setVisible(!isVisible());
}

void TExportPanel::N20Click()
{
    // A row being edited is saved first, as moving off it would; a check
    // that keeps it open stops the adding.
    m_qryTaxer.checkBrowseMode();
    if (m_qryTaxer.isEditing())
        return;
    const QList<int> rows = m_selectedRows ? m_selectedRows() : QList<int>{};
    const int codeColumn = m_qryTaxer.fieldIndex(QStringLiteral("tCode"));
    if (codeColumn < 0)
        return;
    const BusyNote note(window(), QStringLiteral("正在添加到导出列表……"), rows.size() >= 200000);

    // The codes are read from the rows without moving the taxpayer list
    // through each of them: with every row of a large list selected, a move
    // per row (each refreshing the grid) is what took the time.
    QSet<QString> seen; // folded: the list holds no two codes that differ in letter case only
    seen.reserve(lbExport->count() + rows.size());
    for (int i = 0; i < lbExport->count(); ++i)
        seen.insert(folded(lbExport->item(i)->text()));
    QStringList fresh;
    int last = -1;
    for (int row : rows) {
        if (row < 0 || row >= m_qryTaxer.recordCount())
            continue;
        last = row;
        const QVariant code = m_qryTaxer.valueAt(row, codeColumn);
        if (code.isNull())
            continue;
        const QString text = code.toString();
        const QString key = folded(text);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        fresh << text;
    }
    addCodes(fresh);
    // The taxpayer list ends on the last selected row.
    if (last >= 0)
        m_qryTaxer.moveTo(last);
}

void TExportPanel::addCodes(const QStringList& fresh)
{
    if (fresh.isEmpty())
        return;
    if (fresh.size() < 64) {
        for (const QString& code : fresh)
            lbExport->addItem(code); // each goes to its sorted place
        return;
    }
    // Many codes: the whole list is sorted once and filled in one go, not
    // item by item into its sorted place.  The list box sorts its texts as
    // the locale collates them; the sort keys are made once per text.
    QStringList all = codes();
    const QString current = lbExport->currentItem() ? lbExport->currentItem()->text() : QString();
    all += fresh;
    const QCollator collator;
    std::vector<std::pair<QCollatorSortKey, int>> keys;
    keys.reserve(size_t(all.size()));
    for (int i = 0; i < all.size(); ++i)
        keys.emplace_back(collator.sortKey(all.at(i)), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    QStringList sorted;
    sorted.reserve(all.size());
    int currentRow = -1;
    for (const auto& k : keys) {
        if (currentRow < 0 && !current.isNull() && all.at(k.second) == current)
            currentRow = int(sorted.size());
        sorted << all.at(k.second);
    }
    keys.clear();
    lbExport->setUpdatesEnabled(false);
    lbExport->setSortingEnabled(false);
    lbExport->clear();
    lbExport->addItems(sorted);
    lbExport->setSortingEnabled(true);
    if (currentRow >= 0)
        lbExport->setCurrentRow(currentRow);
    lbExport->setUpdatesEnabled(true);
}

void TExportPanel::lbExportDblClick()
{
    const int row = lbExport->currentRow();
    if (row >= 0 && lbExport->currentItem() && lbExport->currentItem()->isSelected())
        delete lbExport->takeItem(row);
}

void TExportPanel::btnClearLBClick()
{
    if (confirmBox(QStringLiteral("清除税户导出列表吗？")))
        lbExport->clear();
}

void TExportPanel::btnExportClick()
{
    if (lbExport->count() == 0) {
        infoBox(QStringLiteral("请选择要导出的税户到列表框中！"));
        return;
    }
    // A row being typed goes into the package as typed, or the export does
    // not start: nothing typed may be saved after its taxpayer has left.
    if (saveEdits && !saveEdits())
        return;
    // The export goes on with an empty password when the dialog is closed;
    // the save dialog still lets the user stop.
    QString password;
    askTransferPassword(ExportMode, password);

    transfer::PackageWriter writer(codes(), UserInfo.UserCode, transfer::accountFolder(AppPath));
    // The data files in the transfer folder are unencrypted: the folder goes
    // before any message is shown, and on every way out.
    const auto cleanUp = qScopeGuard([&writer] { writer.cleanUp(); });
    const auto tell = [&writer](const QString& text) {
        QString shown = text;
        if (!writer.cleanUp())
            shown += QStringLiteral("\n临时文件夹%1未能删除，其中的数据没有加密，请手动删除。")
                         .arg(QDir::toNativeSeparators(writer.folder()));
        infoBox(shown);
    };

    QString fileName;
    for (;;) {
        fileName = FileDlg::getSaveFileName(window(), QStringLiteral("导出数据"),
                                            QStringLiteral("数据压缩文件|*.zdt"), QStringLiteral("zdt"));
        if (fileName.isEmpty()) {
            writer.cleanUp();
            hide();
            return;
        }
        // What an interrupted export left beside this file goes first.
        transfer::removeLeftovers(fileName);
        if (!writer.prepare()) {
            tell(writer.error());
            return;
        }
        if (writer.checkTarget(fileName, password))
            break;
        // A file that holds an earlier export is never replaced: the user
        // picks another name.
        tell(writer.error());
    }

    if (!writer.saveRecordsets()) {
        tell(writer.error());
        return;
    }
    // The copy comes before anything is deleted, once the export can be made.
    if (!safekeeping::backupBefore(window(), QStringLiteral("导出")))
        return;
    bool written = false;
    transfer::runWithProgress(window(), QStringLiteral("正在写入并校验导出文件……"),
                              [&] { written = writer.writePackage(fileName, password); });
    writer.cleanUp();
    if (!written) {
        if (!writer.engineError().isEmpty()) {
            try {
                writeErrorLog(QStringLiteral("frmMain.btnExportClick"), writer.engineError());
            } catch (const std::exception&) {
                // the message below says what happened; the log is a copy
            }
        }
        tell(writer.error());
        return;
    }
    const bool deleted = writer.deleteExported();
    if (m_reQuery)
        m_reQuery();
    if (!deleted) {
        tell(writer.error());
        return;
    }
    hide();
    if (writer.keptCodes().isEmpty()) {
        tell(QStringLiteral("已将%1个税户导出到文件%2，这些税户已从本机删除。").arg(writer.taxerCount()).arg(fileName));
        return;
    }
    tell(QStringLiteral("已将%1个税户导出到文件%2，其中%3个已从本机删除。\n")
             .arg(QString::number(writer.taxerCount()), fileName, QString::number(writer.deletedCount())) +
         writer.keptNotice());
}
