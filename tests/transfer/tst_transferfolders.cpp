// The folders a transfer writes into: a "tmp" that is a link or no folder of
// this program's is refused and nothing is written through it; a program
// folder that cannot be written and a full disk are named as such, with
// nothing changed; "tmp" is gone before any message is on screen.
#include "app/filedialog.h"
#include "app/globals.h"
#include "app/msgbox.h"
#include "tests/support/testinstall.h"
#include "tests/transfer/transferkit.h"
#include "transfer/exportpanel.h"
#include "transfer/importdata.h"
#include "transfer/package.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The message says that nothing was changed.
bool nothingChanged(const QString& text, bool import)
{
    if (import)
        return text.contains(QStringLiteral("没有导入任何数据"));
    return text.contains(QStringLiteral("没有导出任何税户")) || text.contains(QStringLiteral("没有删除任何税户"));
}

// Makes dir read-only for this process until destroyed: a read-only bind
// mount for root (whom file modes do not stop), the file mode otherwise.
class ReadOnly {
public:
    explicit ReadOnly(QString dir) : m_dir(std::move(dir))
    {
        if (::geteuid() != 0) {
            m_ok = QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            m_mode = true;
            return;
        }
        m_mounted = run("mount", {"--bind", m_dir, m_dir});
        m_ok = m_mounted && run("mount", {"-o", "remount,ro,bind", m_dir});
    }
    ~ReadOnly()
    {
        if (m_mode)
            QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (m_mounted)
            run("umount", {m_dir});
    }
    bool ok() const { return m_ok; }

private:
    QString m_dir;
    bool m_ok = false;
    bool m_mounted = false;
    bool m_mode = false;
};

const char* const kOldLog = "earlier\r\n2026年01月01日 10:00:00\r\nentry\r\n";

// A small file system filled to the last byte, mounted at dir.
class FullDisk {
public:
    // log: an error log already there before the disk filled up
    FullDisk(QString dir, const char* log) : m_dir(std::move(dir))
    {
        QDir().mkpath(m_dir);
        m_mounted = run("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", m_dir});
        if (!m_mounted)
            return;
        QFile old(m_dir + "/errorlog.txt");
        if (!old.open(QIODevice::WriteOnly) || old.write(log) != qint64(qstrlen(log)))
            return;
        old.close();
        QFile fill(m_dir + "/fill");
        if (!fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size()) {
        }
        while (fill.write("x", 1) == 1) {
        }
        m_ok = true;
    }
    ~FullDisk()
    {
        if (m_mounted)
            run("umount", {m_dir});
    }
    bool ok() const { return m_ok; }

private:
    QString m_dir;
    bool m_mounted = false;
    bool m_ok = false;
};

} // namespace

class TestTransferFolders : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;
    std::unique_ptr<Dataset> m_qryTaxer;
    std::unique_ptr<TExportPanel> m_panel;
    QTemporaryDir m_out;

    QString package() const { return m_out.filePath(QStringLiteral("pkg.zdt")); }
    QString tmp() const { return AppPath + QStringLiteral("tmp"); }
    QStringList ownRows() { return tk::taxerRows() + tk::detailRows(); }

    void runExport(const QString& file)
    {
        tk::answerPassword("pw");
        FileDlg::queueFileName(file);
        m_panel->show();
        QTest::mouseClick(m_panel->btnExport, Qt::LeftButton);
    }
    void runImport(const QString& file)
    {
        FileDlg::queueFileName(file);
        tk::answerPassword("pw");
        importData(nullptr, {});
    }
    // A package of T02, which then leaves the database (ready to come back
    // by an import).
    void makePackage()
    {
        transfer::PackageWriter w({"T02"}, "U1", m_install->path("tmp"));
        QVERIFY(w.saveRecordsets());
        QVERIFY2(w.writePackage(package(), "pw"), qPrintable(w.error()));
        QVERIFY(w.deleteExported());
        w.cleanUp();
    }

private slots:
    void init();
    void cleanup();
    void linkedTmpRefused_data();
    void linkedTmpRefused();
    void tmpGoneBeforeMessage_data();
    void tmpGoneBeforeMessage();
    void readOnlyProgramFolder_data();
    void readOnlyProgramFolder();
    void fullDisk_data();
    void fullDisk();
};

void TestTransferFolders::init()
{
    m_install = std::make_unique<TestInstall>();
    FileDlg::setTestMode(true);
    UserInfo.UserCode = QStringLiteral("U1");
    tk::exec("BEGIN");
    tk::addArea("A1", "东区", "U1");
    tk::addTaxer("T01", "U1", 2);
    tk::addTaxer("T02", "U1", 3);
    tk::exec("COMMIT");
    m_qryTaxer = std::make_unique<Dataset>();
    m_qryTaxer->setSql(QStringLiteral("SELECT * FROM taxer WHERE mCode=? ORDER BY tCode"));
    m_qryTaxer->setParams({UserInfo.UserCode});
    m_qryTaxer->open();
    m_panel = std::make_unique<TExportPanel>(*m_qryTaxer, [] { return QList<int>{}; }, [] {});
    m_panel->lbExport->addItem(QStringLiteral("T01"));
    QFile::remove(package());
}

void TestTransferFolders::cleanup()
{
    driver::stopAll();
    Msg::setTestMode(true);
    m_panel.reset();
    m_qryTaxer.reset();
    FileDlg::setTestMode(false);
    m_install.reset();
}

void TestTransferFolders::linkedTmpRefused_data()
{
    QTest::addColumn<bool>("import");
    QTest::addColumn<QString>("kind"); // what stands at "tmp"
    for (bool import : {false, true}) {
        const char* what = import ? "import" : "export";
        QTest::addRow("%s, link to a folder", what) << import << "link";
        QTest::addRow("%s, link to nothing", what) << import << "dangling";
        QTest::addRow("%s, a file", what) << import << "file";
    }
}

void TestTransferFolders::linkedTmpRefused()
{
    QFETCH(bool, import);
    QFETCH(QString, kind);
    if (import)
        makePackage();
    const QString elsewhere = m_out.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    {
        QFile victim(elsewhere + "/taxer.dat");
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
    }
    if (kind == "link")
        QVERIFY(QFile::link(elsewhere, tmp()));
    else if (kind == "dangling")
        QVERIFY(QFile::link(m_out.filePath("nowhere"), tmp()));
    else {
        QFile f(tmp());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a file");
    }
    const QByteArray before = QFileInfo(tmp()).symLinkTarget().toUtf8();
    const QStringList rows = ownRows();
    const QByteArray packageBytes = [&] {
        QFile f(package());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    if (import)
        runImport(package());
    else
        runExport(package());

    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("不是本程序建立的临时文件夹")) &&
                 nothingChanged(shown.first(), import),
             qPrintable(shown.first()));
    // Nothing written through it, and it is still there as it was.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{"taxer.dat"});
    QFile victim(elsewhere + "/taxer.dat");
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(m_out.filePath("nowhere")));
    QCOMPARE(QFileInfo(tmp()).symLinkTarget().toUtf8(), before);
    QVERIFY(QFileInfo(tmp()).isSymLink() == (kind != "file"));
    QCOMPARE(ownRows(), rows);
    QFile pkg(package());
    QCOMPARE(pkg.open(QIODevice::ReadOnly) ? pkg.readAll() : QByteArray(), packageBytes);
    QFile::remove(tmp());
}

void TestTransferFolders::tmpGoneBeforeMessage_data()
{
    QTest::addColumn<bool>("import");
    QTest::newRow("export") << false;
    QTest::newRow("import") << true;
}

// The message box waits for the user; the unencrypted data files must not
// wait with it.
void TestTransferFolders::tmpGoneBeforeMessage()
{
    QFETCH(bool, import);
    if (import)
        makePackage();
    Msg::setTestMode(false);
    QString text;
    bool tmpThere = true;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                text = box->text();
                tmpThere = QFileInfo::exists(tmp()) || QFileInfo(tmp()).isSymLink();
                box->accept();
            }
        }
    });
    poll.start(5);
    if (import)
        runImport(package());
    else
        runExport(package());
    poll.stop();
    QVERIFY2(text.contains(QString::fromUtf8(import ? "导入完成" : "已从本机删除")), qPrintable(text));
    QVERIFY(!tmpThere);
}

void TestTransferFolders::readOnlyProgramFolder_data()
{
    QTest::addColumn<bool>("import");
    QTest::newRow("export") << false;
    QTest::newRow("import of a sound package") << true;
}

void TestTransferFolders::readOnlyProgramFolder()
{
    QFETCH(bool, import);
    if (import)
        makePackage();
    const QStringList rows = ownRows();
    ReadOnly readOnly(m_install->dir());
    if (!readOnly.ok())
        QSKIP("the program folder cannot be made read-only here");
    if (import)
        runImport(package());
    else
        runExport(package());
    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("文件夹%1不能写入").arg(QDir::toNativeSeparators(m_install->dir()))) &&
                 nothingChanged(shown.first(), import),
             qPrintable(shown.first()));
    QCOMPARE(ownRows(), rows);
    if (!import)
        QVERIFY(!QFileInfo::exists(package()));
}

void TestTransferFolders::fullDisk_data()
{
    QTest::addColumn<bool>("import");
    QTest::addColumn<bool>("programFolder"); // full: the program folder, else the package's
    QTest::newRow("export, program folder") << false << true;
    QTest::newRow("export, package folder") << false << false;
    QTest::newRow("import, program folder") << true << true;
}

void TestTransferFolders::fullDisk()
{
    QFETCH(bool, import);
    QFETCH(bool, programFolder);
    if (import)
        makePackage();
    const QStringList rows = ownRows();
    const QString full = m_out.filePath("full");
    FullDisk disk(full, kOldLog);
    if (!disk.ok())
        QSKIP("no small file system can be mounted here");
    const QString appPath = AppPath;
    const auto restore = qScopeGuard([&] { setAppPath(appPath); });
    if (programFolder)
        setAppPath(full);
    const QString target = programFolder ? package() : full + "/pkg.zdt";
    if (import)
        runImport(target);
    else
        runExport(target);
    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("文件夹%1").arg(full)) &&
                 shown.first().contains(QStringLiteral("所在的磁盘已满")) && nothingChanged(shown.first(), import),
             qPrintable(shown.first()));
    QCOMPARE(ownRows(), rows);
    QVERIFY(!QFileInfo::exists(full + "/tmp"));
    QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden), (QStringList{"errorlog.txt", "fill"}));
    QFile log(full + "/errorlog.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray(kOldLog)); // not replaced by an empty file
}

QTEST_MAIN(TestTransferFolders)
#include "tst_transferfolders.moc"
