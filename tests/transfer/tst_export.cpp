// The export panel and the export: the list, the package written and
// proven, the database copied before it, and the failures that delete
// nothing.  Other officers' work meeting an export: tst_exportshared.
#include "widgets/filedialog.h"
#include "widgets/msgbox.h"
#include "tests/support/testinstall.h"
#include "tests/transfer/exportfixture.h"
#include "tests/transfer/transferkit.h"
#include "transfer/exportpanel.h"
#include "transfer/package.h"
#include "tools/backup.h"

#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

namespace {
const QString kEmpty = QStringLiteral("请选择要导出的税户到列表框中！");

// Flips a byte inside the first entry's data (after its 30-byte header,
// the name "taxer.dat" and the 12-byte encryption header).
void damage(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        qFatal("cannot open %s", qPrintable(path));
    const qint64 at = 30 + 9 + 12 + 8;
    f.seek(at);
    const char c = f.read(1).at(0);
    f.seek(at);
    f.write(QByteArray(1, char(c ^ 0x5A)));
}

// The package being built beside target (one such file while an export runs).
QString staged(const QString& target)
{
    const QFileInfo t(target);
    const QStringList names = t.dir().entryList({t.fileName() + ".arkelle-*"}, QDir::Files);
    if (names.size() != 1)
        qFatal("expected one package being built beside %s", qPrintable(target));
    return t.dir().filePath(names.first());
}

// Files beside target that an export left behind.
QStringList leftovers(const QString& target)
{
    const QFileInfo t(target);
    return t.dir().entryList({t.fileName() + ".arkelle-*"}, QDir::Files | QDir::Hidden);
}

// How many taxpayers with this code the database file at path holds.
int taxersIn(const QString& path, const char* code)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM taxer WHERE tCode = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, code, -1, SQLITE_STATIC);
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestExport : public QObject, private exporttest::Fixture {
    Q_OBJECT

    QString tmp() const { return transfer::accountFolder(m_install->dir()); } // the windows' transfer folder
    QStringList ownRows() { return tk::taxerRows() + tk::detailRows(); }

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void emptyListSays();
    void addToList_data();
    void addToList();
    void addManyToList();
    void removeAndClear();
    void cancelledSaveDialog();
    void packageHoldsAndDeletes_data();
    void packageHoldsAndDeletes();
    void existingPackageUpdatedInPlace();
    void failedWriteDeletesNothing_data();
    void failedWriteDeletesNothing();
    void refusedWriteLeavesTarget_data();
    void refusedWriteLeavesTarget();
    void fileWithExportedTaxersRefused_data();
    void fileWithExportedTaxersRefused();
    void leftoversOfInterruptedExportRemoved();
    void backupBeforeExport_data();
    void backupBeforeExport();
};

void TestExport::emptyListSays()
{
    QVERIFY(!m_panel->isVisible());
    m_panel->actExportExecute();
    QVERIFY(m_panel->isVisible());
    QTest::mouseClick(m_panel->btnExport, Qt::LeftButton);
    QCOMPARE(Msg::shownTexts(), QStringList{kEmpty});
    QVERIFY(m_panel->isVisible());
    QVERIFY(FileDlg::asked().isEmpty());
    m_panel->actExportExecute();
    QVERIFY(!m_panel->isVisible());
}

void TestExport::addToList_data()
{
    // rows of qryTaxer (ordered K01, T01, T02, T03)
    QTest::addColumn<QStringList>("listed");   // already in the list
    QTest::addColumn<QList<int>>("selection"); // grid selection, in order
    QTest::addColumn<int>("times");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("current"); // qryTaxer's row afterwards
    QTest::newRow("two rows") << QStringList() << QList<int>{1, 2} << 1 << QStringList{"T01", "T02"} << 2;
    QTest::newRow("same rows twice") << QStringList() << QList<int>{1, 2} << 2 << QStringList{"T01", "T02"}
                                     << 2;
    QTest::newRow("sorted whatever the order")
        << QStringList() << QList<int>{3, 0, 1} << 1 << QStringList{"K01", "T01", "T03"} << 1;
    QTest::newRow("listed in other letter case")
        << QStringList{"t01"} << QList<int>{1} << 1 << QStringList{"t01"} << 1;
    QTest::newRow("no selection") << QStringList() << QList<int>{} << 1 << QStringList() << 0;
}

void TestExport::addToList()
{
    QFETCH(QStringList, listed);
    QFETCH(QList<int>, selection);
    QFETCH(int, times);
    QFETCH(QStringList, expected);
    QFETCH(int, current);
    listCodes(listed);
    m_selected = selection;
    for (int i = 0; i < times; ++i)
        m_panel->N20Click();
    QCOMPARE(m_panel->codes(), expected);
    QCOMPARE(m_qryTaxer->recNo(), current);
}

// Enough rows for the list to be filled in one go: the list ends as adding
// each code into its sorted place leaves it, every code once, whatever the
// letter case, and keeps its current item.
void TestExport::addManyToList()
{
    QStringList made;
    tk::exec("BEGIN");
    for (int i = 0; i < 150; ++i) {
        const QString code = (i % 3 == 0   ? QStringLiteral("m%1")
                              : i % 3 == 1 ? QStringLiteral("M%1")
                                           : QStringLiteral("税%1"))
                                 .arg(i * 7 % 150, 3, 10, QLatin1Char('0'));
        tk::addTaxer(code, "U1", 0);
        made << code;
    }
    tk::exec("COMMIT");
    m_qryTaxer->open();
    listCodes({"t02", "m007"}); // T02 and M007 in other letter case
    m_panel->lbExport->setCurrentRow(1);
    for (int r = 0; r < m_qryTaxer->recordCount(); ++r)
        m_selected << r;
    m_panel->N20Click();

    QListWidget reference;
    reference.setSortingEnabled(true);
    for (const QString& c : QStringList{"t02", "m007", "K01", "T01", "T03"} + made)
        if (c != QLatin1String("M007"))
            reference.addItem(c);
    QStringList expected;
    for (int i = 0; i < reference.count(); ++i)
        expected << reference.item(i)->text();
    QCOMPARE(m_panel->codes(), expected);
    QCOMPARE(m_panel->lbExport->currentItem()->text(), QStringLiteral("t02"));
    QCOMPARE(m_qryTaxer->recNo(), m_qryTaxer->recordCount() - 1);
    // Adding again changes nothing.
    m_panel->N20Click();
    QCOMPARE(m_panel->codes(), expected);
}

void TestExport::removeAndClear()
{
    listCodes({"T01", "T02", "T03"});
    QListWidget* lb = m_panel->lbExport;
    // No item selected: nothing goes.
    lb->setCurrentRow(-1);
    m_panel->lbExportDblClick();
    QCOMPARE(lb->count(), 3);
    lb->setCurrentRow(1);
    m_panel->lbExportDblClick();
    QCOMPARE(m_panel->codes(), (QStringList{"T01", "T03"}));

    Msg::queueAnswer(QMessageBox::No);
    QTest::mouseClick(m_panel->btnClearLB, Qt::LeftButton);
    QCOMPARE(Msg::shownTexts(), QStringList{"清除税户导出列表吗？"});
    QCOMPARE(lb->count(), 2);
    Msg::queueAnswer(QMessageBox::Yes);
    QTest::mouseClick(m_panel->btnClearLB, Qt::LeftButton);
    QCOMPARE(lb->count(), 0);
}

void TestExport::cancelledSaveDialog()
{
    listCodes({"T01"});
    const QStringList before = ownRows();
    tk::answerPassword("pw");
    FileDlg::queueCancel();
    m_panel->show();
    QTest::mouseClick(m_panel->btnExport, Qt::LeftButton);
    QCOMPARE(FileDlg::asked().size(), 1);
    QVERIFY(!m_panel->isVisible());
    QVERIFY(!QFileInfo::exists(package()));
    QVERIFY(!QFileInfo::exists(tmp()));
    QCOMPARE(ownRows(), before);
    QVERIFY(Msg::shownTexts().isEmpty());
}

void TestExport::packageHoldsAndDeletes_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("closeDialog");
    QTest::newRow("with password") << "s3cret" << false;
    QTest::newRow("empty password") << "" << false;
    QTest::newRow("password dialog closed") << "" << true;
}

void TestExport::packageHoldsAndDeletes()
{
    QFETCH(QString, password);
    QFETCH(bool, closeDialog);
    const QStringList kept = tk::taxerRows("K%") + tk::detailRows("K%");
    const QStringList otherUser = tk::taxerRows("Z%") + tk::detailRows("Z%");
    listCodes({"T01", "T03"});
    runExport(package(), password, closeDialog);

    QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("已将2个税户导出到文件%1，这些税户已从本机删除。").arg(package())});
    QVERIFY(!m_panel->isVisible());
    QCOMPARE(m_panel->codes(), (QStringList{"T01", "T03"})); // the list stays
    QVERIFY(!QFileInfo::exists(tmp()));
    QVERIFY(m_reQueries > 0);

    const tk::Outside o = tk::readOutside(package(), password);
    QVERIFY(o.ok);
    QCOMPARE(o.names, (QStringList{"taxer.dat", "area.dat", "tax.dat", "audit.dat", "yingye.dat"}));
    QCOMPARE(o.encrypted, QList<bool>(5, !password.isEmpty()));
    const auto rowsOf = [&](const char* entry) { return o.recordsets.value(entry).value("rows").toArray(); };
    const auto columnsOf = [&](const char* entry) {
        QStringList names;
        for (const QJsonValue& c : o.recordsets.value(entry).value("columns").toArray())
            names << c.toObject().value("name").toString();
        return names;
    };
    // All columns in the table's order, mCode and tSelected included.
    QCOMPARE(columnsOf("taxer.dat").first(), QStringLiteral("mCode"));
    QCOMPARE(columnsOf("taxer.dat").last(), QStringLiteral("tSelected"));
    QCOMPARE(columnsOf("yingye.dat"), (QStringList{"tid", "tCode", "tStartDate", "tEndDate", "tRemark"}));
    QCOMPARE(rowsOf("taxer.dat").size(), 2);
    QCOMPARE(rowsOf("area.dat").size(), 2); // every area of U1, none of U2
    QCOMPARE(rowsOf("yingye.dat").size(), 2);
    QCOMPARE(rowsOf("audit.dat").size(), 2);
    QCOMPARE(rowsOf("tax.dat").size(), 2);
    QCOMPARE(rowsOf("tax.dat").at(0).toArray().at(3).toDouble(), 10.25);

    // Gone with every detail row; the others untouched.
    QCOMPARE(tk::taxerRows("T%").size(), 1);
    QCOMPARE(tk::taxerRows("T02").size(), 1);
    QCOMPARE(tk::detailRows("T01"), QStringList());
    QCOMPARE(tk::detailRows("T03"), QStringList());
    QCOMPARE(tk::taxerRows("K%") + tk::detailRows("K%"), kept);
    QCOMPARE(tk::taxerRows("Z%") + tk::detailRows("Z%"), otherUser);
    QVERIFY(!m_qryTaxer->locate("tCode", "T01"));
    QVERIFY(m_qryTaxer->locate("tCode", "T02"));
}

void TestExport::existingPackageUpdatedInPlace()
{
    // A package with an entry of its own and an older taxer.dat.
    QTemporaryDir src;
    const QString other = src.filePath("readme.txt"), oldTaxer = src.filePath("taxer.dat");
    for (const QString& p : {other, oldTaxer}) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    }
    QVERIFY(arkelle::zipList({other, oldTaxer}, package(), "pw").written);

    listCodes({"T02"});
    runExport(package(), "pw");
    QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("已将1个税户导出到文件%1，这些税户已从本机删除。").arg(package())});
    const tk::Outside o = tk::readOutside(package(), "pw");
    QVERIFY(o.ok);
    QCOMPARE(o.names,
             (QStringList{"readme.txt", "taxer.dat", "area.dat", "tax.dat", "audit.dat", "yingye.dat"}));
    QCOMPARE(o.recordsets.value("taxer.dat").value("rows").toArray().size(), 1);
    QCOMPARE(tk::taxerRows("T02"), QStringList());
}

void TestExport::failedWriteDeletesNothing_data()
{
    QTest::addColumn<QString>("target");      // relative to the output folder
    QTest::addColumn<QByteArray>("existing"); // content placed at the target first
    QTest::addColumn<bool>("corrupt");        // damage the package once written
    QTest::addColumn<QString>("message");     // start of the message
    QTest::newRow("folder missing") << "no/such/folder/pkg.zdt" << QByteArray() << false
                                    << "无法写入导出文件";
    QTest::newRow("package damaged after writing") << "pkg.zdt" << QByteArray() << true << "导出文件";
}

void TestExport::failedWriteDeletesNothing()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, existing);
    QFETCH(bool, corrupt);
    QFETCH(QString, message);
    const QString path = m_out.filePath(target);
    if (!existing.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(existing);
    }
    if (corrupt)
        transfer::setStepHook([path](const char* step) {
            if (qstrcmp(step, "written") == 0)
                damage(staged(path));
        });
    const QStringList before = ownRows();
    listCodes({"T01", "T02"});
    runExport(path, "pw");
    transfer::setStepHook({});

    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().startsWith(message) && shown.first().contains(path), qPrintable(shown.first()));
    QVERIFY(shown.first().contains(QStringLiteral("没有删除任何税户")));
    // The engine's own account goes to the error log.
    if (!corrupt)
        QVERIFY(m_install->errorLog().contains(QStringLiteral("frmMain.btnExportClick")));
    QCOMPARE(ownRows(), before);
    QVERIFY(m_panel->isVisible());
    QVERIFY(!QFileInfo::exists(tmp()));
    if (!existing.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), existing);
    }

    // The user can try again into a sound file.
    Msg::clearShown();
    const QString retry = m_out.filePath(QStringLiteral("retry.zdt"));
    QFile::remove(retry);
    runExport(retry, "pw");
    QCOMPARE(Msg::shownTexts(), QStringList{QStringLiteral("已将2个税户导出到文件%1，这些税户已从本机删除。").arg(retry)});
    QCOMPARE(tk::taxerRows("T0%").size(), 1);
}

// A package whose entries are newer than this export's files takes none of
// them (zipList reports nothing written); one whose "taxer.dat" alone is
// newer takes the other four and fails its check.  Either way the user is
// told, nothing goes, and the file is byte for byte as it was.
void TestExport::refusedWriteLeavesTarget_data()
{
    QTest::addColumn<QStringList>("future"); // entries dated after the export
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing written") << QStringList{"taxer.dat", "area.dat", "tax.dat", "audit.dat", "yingye.dat"}
                                     << "没有写入数据";
    QTest::newRow("check fails") << QStringList{"taxer.dat"} << "校验失败";
}

void TestExport::refusedWriteLeavesTarget()
{
    QFETCH(QStringList, future);
    QFETCH(QString, message);
    QTemporaryDir src;
    QStringList files;
    for (const char* n : {"taxer.dat", "area.dat", "tax.dat", "audit.dat", "yingye.dat"}) {
        QFile f(src.filePath(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}");
        f.close();
        QVERIFY(f.open(QIODevice::ReadWrite));
        const int days = future.contains(QLatin1String(n)) ? 2 : -2;
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(days), QFileDevice::FileModificationTime));
        files << f.fileName();
    }
    QVERIFY(arkelle::zipList(files, package(), "pw").written);
    const QByteArray original = bytesOf(package());
    const QStringList before = ownRows();
    listCodes({"T01"});
    runExport(package(), "pw");
    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(package()) && shown.first().contains(message) &&
                 shown.first().contains(QStringLiteral("没有删除任何税户")),
             qPrintable(shown.first()));
    QCOMPARE(bytesOf(package()), original);
    QCOMPARE(leftovers(package()), QStringList());
    QCOMPARE(ownRows(), before);
    QVERIFY(m_panel->isVisible());
}

// A file that holds the taxpayers of an earlier export is never written
// again: they are in no other place.  Nor is a file that is no archive.
// The user is told why and picks another name; the old file stays as it was.
void TestExport::fileWithExportedTaxersRefused_data()
{
    QTest::addColumn<QString>("firstPassword"); // of the earlier export; empty: no archive
    QTest::addColumn<QString>("why");
    QTest::newRow("same password") << "pw" << "已有导出的1个税户";
    QTest::newRow("other password") << "other" << "无法读出";
    QTest::newRow("no archive") << "" << "不是导出文件";
}

void TestExport::fileWithExportedTaxersRefused()
{
    QFETCH(QString, firstPassword);
    QFETCH(QString, why);
    listCodes({"T01"});
    if (firstPassword.isEmpty()) {
        QFile f(package());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not an archive at all");
    } else {
        runExport(package(), firstPassword);
        QCOMPARE(tk::taxerRows("T01"), QStringList());
    }
    const QByteArray first = bytesOf(package());
    const int askedBefore = int(FileDlg::asked().size());
    Msg::clearShown();

    // The list keeps T01 (gone now); T02 joins it; the same file is chosen.
    listCodes({"T02"});
    const QString second = m_out.filePath(QStringLiteral("second.zdt"));
    QFile::remove(second);
    tk::answerPassword("pw");
    FileDlg::queueFileName(package());
    FileDlg::queueFileName(second);
    m_panel->show();
    QTest::mouseClick(m_panel->btnExport, Qt::LeftButton);

    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown.at(0).contains(package()) && shown.at(0).contains(why) &&
                 shown.at(0).contains(QStringLiteral("请另选一个文件名")),
             qPrintable(shown.at(0)));
    const int exported = firstPassword.isEmpty() ? 2 : 1;
    QCOMPARE(shown.at(1), QStringLiteral("已将%1个税户导出到文件%2，这些税户已从本机删除。").arg(exported).arg(second));
    QCOMPARE(FileDlg::asked().size(), askedBefore + 2); // asked again after the refusal
    QCOMPARE(bytesOf(package()), first);
    if (!firstPassword.isEmpty())
        QCOMPARE(tk::readOutside(package(), firstPassword).recordsets.value("taxer.dat").value("rows").toArray().size(),
                 1);
    QCOMPARE(tk::readOutside(second, "pw").recordsets.value("taxer.dat").value("rows").toArray().size(), exported);
    QVERIFY(!QFileInfo::exists(tmp()));
}

// Files that an interrupted export left beside the chosen file go; other
// files of similar names stay.
void TestExport::leftoversOfInterruptedExportRemoved()
{
    const QStringList ours{"pkg.zdt.arkelle-0123456789ab", "pkg.zdt.arkelle-0123456789ab.arkelle-ba9876543210"};
    const QStringList others{"pkg.zdt.arkelle-xyz", "pkg.zdt.arkelle-0123456789abc", "other.zdt.arkelle-0123456789ab",
                             "pkg.zdt.bak"};
    for (const QString& n : ours + others) {
        QFile f(m_out.filePath(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("partial");
    }
    listCodes({"T01"});
    runExport(package(), "pw");
    QCOMPARE(Msg::shownTexts().size(), 1);
    for (const QString& n : ours)
        QVERIFY2(!QFileInfo::exists(m_out.filePath(n)), qPrintable(n));
    for (const QString& n : others)
        QVERIFY2(QFileInfo::exists(m_out.filePath(n)), qPrintable(n));
    for (const QString& n : others)
        QFile::remove(m_out.filePath(n));
}

void TestExport::backupBeforeExport_data()
{
    QTest::addColumn<bool>("copyFails");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("exported");
    QTest::newRow("copy taken") << false << int(QMessageBox::NoButton) << true;
    QTest::newRow("copy failed, officer stops") << true << int(QMessageBox::No) << false;
    QTest::newRow("copy failed, officer goes on") << true << int(QMessageBox::Yes) << true;
}

// On the file a copy of the database comes before the export deletes what
// it wrote: the exported taxpayers are still in it.  When no copy can be
// taken the officer decides.  A server database's backups are its
// administrator's.
void TestExport::backupBeforeExport()
{
    QFETCH(bool, copyFails);
    QFETCH(int, answer);
    QFETCH(bool, exported);
    const QString folder = backup::folderFor(AppPath);
    if (copyFails) {
        if (TestInstall::onServer())
            QSKIP("no copy is taken on the server");
        QFile blocker(folder); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Msg::queueAnswer(QMessageBox::StandardButton(answer));
    }
    listCodes({"T01"});
    runExport(package(), "pw");
    QCOMPARE(tk::taxerRows("T01").isEmpty(), exported);
    QCOMPARE(QFileInfo::exists(package()), exported);
    if (TestInstall::onServer()) {
        QVERIFY(!QFileInfo::exists(folder));
        return;
    }
    if (copyFails) {
        QVERIFY2(Msg::shownTexts().value(0).startsWith(QStringLiteral("导出前的数据库备份没有做成")),
                 qPrintable(Msg::shownTexts().join('|')));
        QVERIFY(Msg::shownTexts().value(0).endsWith(QStringLiteral("不备份继续导出吗？")));
        return;
    }
    const QList<backup::Entry> copies = backup::list(folder);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(taxersIn(copies.first().path, "T01"), 1);
}

QTEST_MAIN(TestExport)
#include "tst_export.moc"
