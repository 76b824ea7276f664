/*
 * Imports a transfer package the user picks: after the file and password are chosen, the package
 * is unpacked under a progress note, a safety copy is taken, then load and merge add its rows, and
 * the taxpayer list is run again before the counts are shown. The scope guard removes the unpacked
 * folder on every way out, while tell removes it before its message so that a failed removal can
 * be named in it.
 */
#include "transfer/importdata.h"

#include "data/common.h"
#include "widgets/msgbox.h"
#include "widgets/filedialog.h"
#include "app/globals.h"
#include "app/safekeeping.h"
#include "transfer/package.h"
#include "transfer/progress.h"
#include "transfer/transferpassword.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

void importData(QWidget* parent, const std::function<void()>& reQuery)
{
    const QString fileName = FileDlg::getOpenFileName(
        parent, QStringLiteral("导入数据"), QStringLiteral("数据压缩文件|*.zdt"), QStringLiteral("zdt"));
    // Cancelling the file dialog still runs the taxpayer list again.
    if (fileName.isEmpty()) {
        if (reQuery)
            reQuery();
        return;
    }
    QString password;
    askTransferPassword(ImportMode, password);
    if (!QFileInfo(fileName).isFile()) {
        infoBox(QStringLiteral("%1文件不存在，请重新选择文件").arg(fileName));
        return;
    }

    const QString folder = transfer::accountFolder(AppPath);
    transfer::PackageImporter importer(UserInfo.UserCode, folder);
    // The unpacked files hold the package's data in the clear: they go as
    // soon as the import is over, before any message is shown.
    const auto cleanUp = qScopeGuard([&importer] { importer.cleanUp(); });
    const auto tell = [&importer, &folder](const QString& text) {
        QString shown = text;
        if (!importer.cleanUp())
            shown += QStringLiteral("\n临时文件夹%1未能删除，其中的数据没有加密，请手动删除。")
                         .arg(QDir::toNativeSeparators(folder));
        infoBox(shown);
    };
    bool unpacked = false;
    // unpack touches only files, so it may run off the window thread while the progress note
    // shows.
    transfer::runWithProgress(parent, QStringLiteral("正在读取导入文件……"),
                              [&] { unpacked = importer.unpack(fileName, password); });
    if (!unpacked) {
        tell(importer.error());
        return;
    }
    // The copy comes before anything is added, once the package has been read.
    if (!safekeeping::backupBefore(parent, QStringLiteral("导入")))
        return;
    // merge runs only when load succeeded; either failure leaves error() for tell.
    if (!importer.load() || !importer.merge()) {
        tell(importer.error());
        return;
    }
    if (reQuery)
        reQuery();
    tell(QStringLiteral("导入完成：新增税户%1个，新增片区%2个；%3个税户因代码已存在而跳过。")
             .arg(importer.taxersAdded())
             .arg(importer.areasAdded())
             .arg(importer.taxersSkipped()));
}
