// The folders a transfer writes into: the account's transfer folder
// ("tmp-<uid>") is made private (0700); one that is a link, a file, another
// account's or in use by another session is refused, named as what it is,
// and nothing is written through it; another account's leftover stands in
// nobody's way; a program folder that cannot be written and a full disk are
// named as such, with nothing changed; the transfer folder is gone before any
// message is on screen.
#include "widgets/filedialog.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "tests/support/readonlyfolder.h"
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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns true only when the program started, ended within ten seconds and exited normally with
// code 0; a program that cannot start or times out counts as a failure, and FullDisk relies on
// this to know whether mount and umount worked.
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The message says that nothing was changed.
bool nothingChanged(const QString& text, bool import)
{
    // An import has one phrase that counts; an export accepts either of two, and either one is
    // enough.
    if (import)
        return text.contains(QStringLiteral("没有导入任何数据"));
    return text.contains(QStringLiteral("没有导出任何税户")) || text.contains(QStringLiteral("没有删除任何税户"));
}

// Written with CRLF line ends before the disk fills, then compared byte for byte in fullDisk, so
// any rewrite of the log shows up.
const char* const kOldLog = "earlier\r\n2026年01月01日 10:00:00\r\nentry\r\n";

// A small file system filled to the last byte, mounted at dir.
class FullDisk {
public:
    // log: an error log already there before the disk filled up
    FullDisk(QString dir, const char* log) : m_dir(std::move(dir))
    {
        // The mount needs the privilege to mount a tmpfs; without it m_mounted stays false, ok()
        // is false and the destructor does not unmount.
        QDir().mkpath(m_dir);
        m_mounted = run("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", m_dir});
        if (!m_mounted)
            return;
        // The log is written while there is still room, so it is on the disk before any transfer
        // tries to write next to it.
        QFile old(m_dir + "/errorlog.txt");
        if (!old.open(QIODevice::WriteOnly) || old.write(log) != qint64(qstrlen(log)))
            return;
        old.close();
        QFile fill(m_dir + "/fill");
        // Unbuffered, so each write reaches the file system at once and a short write means the
        // disk has no more room.
        if (!fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'x');
        // Whole 4096-byte blocks first, then single bytes, until not even one byte fits; only then
        // is m_ok set.
        while (fill.write(block) == block.size()) {
        }
        while (fill.write("x", 1) == 1) {
        }
        m_ok = true;
    }
    ~FullDisk()
    {
        // Unmounting the tmpfs also throws away everything written on it.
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

// init gives each test a fresh installation with taxpayers T01 and T02 of account U1, with T01 in
// the export panel's list; cleanup tears all of it down again.
class TestTransferFolders : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;
    // The export panel is built on this dataset, so cleanup resets the panel before it.
    std::unique_ptr<Dataset> m_qryTaxer;
    std::unique_ptr<TExportPanel> m_panel;
    QTemporaryDir m_out;

    QString package() const { return m_out.filePath(QStringLiteral("pkg.zdt")); }
    // Every test checks this path for the account's transfer folder under the current AppPath, so
    // it follows setAppPath in fullDisk.
    QString tmp() const { return transfer::accountFolder(AppPath); }
    // Snapshots taken before a transfer and compared after it show whether the database changed.
    QStringList ownRows() { return tk::taxerRows() + tk::detailRows(); }

    void runExport(const QString& file)
    {
        // The password and the file name are queued before the click, because the click brings up
        // the prompts that take them.
        tk::answerPassword("pw");
        FileDlg::queueFileName(file);
        m_panel->show();
        QTest::mouseClick(m_panel->btnExport, Qt::LeftButton);
    }
    void runImport(const QString& file)
    {
        FileDlg::queueFileName(file);
        tk::answerPassword("pw");
        // Runs the whole import flow, prompts and message included.
        importData(nullptr, {});
    }
    // A package of T02, which then leaves the database (ready to come back
    // by an import).
    void makePackage()
    {
        // Writes through the install's own "tmp" folder, so the account's transfer folder is not
        // touched while the package is made.
        transfer::PackageWriter w({"T02"}, "U1", m_install->path("tmp"));
        QVERIFY(w.saveRecordsets());
        QVERIFY2(w.writePackage(package(), "pw"), qPrintable(w.error()));
        // T02 leaves the database here, so a successful import changes ownRows() and a refused one
        // leaves it as it is.
        QVERIFY(w.deleteExported());
        w.cleanUp();
    }

private slots:
    void init();
    void cleanup();
    void linkedTmpRefused_data();
    void linkedTmpRefused();
    void folderIsPrivate();
    void otherAccountsLeftover_data();
    void otherAccountsLeftover();
    void folderInUseBySession_data();
    void folderInUseBySession();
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
    // In test mode the file dialog returns queued names instead of opening.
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
    // The two callbacks give no selected rows and do nothing.
    m_panel = std::make_unique<TExportPanel>(*m_qryTaxer, [] { return QList<int>{}; }, [] {});
    m_panel->lbExport->addItem(QStringLiteral("T01"));
    // A package left by an earlier test would change what the import and export tests see.
    QFile::remove(package());
}

void TestTransferFolders::cleanup()
{
    driver::stopAll();
    // tmpGoneBeforeMessage turns message test mode off; this restores it for the next test.
    Msg::setTestMode(true);
    m_panel.reset();
    m_qryTaxer.reset();
    FileDlg::setTestMode(false);
    m_install.reset();
}

void TestTransferFolders::linkedTmpRefused_data()
{
    QTest::addColumn<bool>("import");
    QTest::addColumn<QString>("kind"); // what stands at the transfer folder's place
    QTest::addColumn<QString>("named"); // how the message names it
    // Four kinds for each direction, eight rows in all; the two links are named the same way.
    for (bool import : {false, true}) {
        const char* what = import ? "import" : "export";
        QTest::addRow("%s, link to a folder", what) << import << "link" << "是一个链接，不是本程序建立的临时文件夹";
        QTest::addRow("%s, link to nothing", what) << import << "dangling" << "是一个链接，不是本程序建立的临时文件夹";
        QTest::addRow("%s, a file", what) << import << "file" << "是一个文件，不是本程序建立的临时文件夹";
        QTest::addRow("%s, another account's folder", what) << import << "foreign" << "属于另一个账户（4242）";
    }
}

void TestTransferFolders::linkedTmpRefused()
{
    QFETCH(bool, import);
    QFETCH(QString, kind);
    QFETCH(QString, named);
    // Only root can give the folder and its file to account 4242.
    if (kind == "foreign" && ::geteuid() != 0)
        QSKIP("a folder of another account is made as root");
    if (import)
        makePackage();
    // A folder outside the transfer folder holding a file named like a data file; if anything were
    // written through a link, it would show up here.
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
    else if (kind == "foreign") {
        QVERIFY(QDir().mkdir(tmp()));
        QFile other(tmp() + "/taxer.dat");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("theirs");
        other.close();
        // The file first, then the folder, then mode 0700, so the folder looks like another
        // account's private transfer folder.
        QVERIFY(::chown(QFile::encodeName(other.fileName()).constData(), 4242, 4242) == 0);
        QVERIFY(::chown(QFile::encodeName(tmp()).constData(), 4242, 4242) == 0);
        QVERIFY(::chmod(QFile::encodeName(tmp()).constData(), 0700) == 0);
    } else {
        QFile f(tmp());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a file");
    }
    // Empty for anything that is not a link; compared after the run to show that a link was
    // neither replaced nor pointed elsewhere.
    const QByteArray before = QFileInfo(tmp()).symLinkTarget().toUtf8();
    const QStringList rows = ownRows();
    // Empty when no package exists, as for an export; compared after the run, so an export must
    // not have made a package and an import must not have changed one.
    const QByteArray packageBytes = [&] {
        QFile f(package());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    if (import)
        runImport(package());
    else
        runExport(package());

    const QStringList shown = Msg::shownTexts();
    // Exactly one message, and it names the folder in native separators with the phrase directly
    // after it.
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QDir::toNativeSeparators(tmp()) + named) && nothingChanged(shown.first(), import),
             qPrintable(shown.first()));
    // Nothing written through it, and it is still there as it was.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{"taxer.dat"});
    QFile victim(elsewhere + "/taxer.dat");
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(m_out.filePath("nowhere")));
    QCOMPARE(QFileInfo(tmp()).symLinkTarget().toUtf8(), before);
    // A link stays a link, and a file or folder does not become one.
    QVERIFY(QFileInfo(tmp()).isSymLink() == (kind == "link" || kind == "dangling"));
    if (kind == "foreign") {
        QFile theirs(tmp() + "/taxer.dat");
        QVERIFY(theirs.open(QIODevice::ReadOnly));
        QCOMPARE(theirs.readAll(), QByteArray("theirs"));
        QCOMPARE(QFileInfo(tmp()).ownerId(), 4242u);
    }
    QCOMPARE(ownRows(), rows);
    QFile pkg(package());
    QCOMPARE(pkg.open(QIODevice::ReadOnly) ? pkg.readAll() : QByteArray(), packageBytes);
    // The foreign folder holds a file and needs a recursive removal; links and plain files go with
    // QFile::remove.
    if (kind == "foreign")
        QDir(tmp()).removeRecursively();
    QFile::remove(tmp());
}

// Made in a shared data folder (setgid, group-writable, the group's umask),
// the transfer folder is still this account's alone, before and after the
// data files are written into it.
void TestTransferFolders::folderIsPrivate()
{
    const QByteArray dir = QFile::encodeName(m_install->dir());
    // Setgid and group-writable, as a shared data folder is, so a new folder would inherit the
    // setgid bit and the group's write bit.
    QVERIFY(::chmod(dir.constData(), 02775) == 0);
    // With umask 002 a new folder would come out group-writable; the guard restores the old mask
    // when the test leaves.
    const mode_t mask = ::umask(002);
    const auto restore = qScopeGuard([mask] { ::umask(mask); });
    transfer::PackageWriter w({"T01"}, "U1", tmp());
    QVERIFY2(w.prepare(), qPrintable(w.error()));
    struct stat st {};
    // lstat, so a link at the folder's place is seen as a link and not followed.
    QVERIFY(::lstat(QFile::encodeName(tmp()).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_uid, ::geteuid());
    // All 12 mode bits are compared, so the setgid bit inherited from the shared folder must have
    // been cleared too.
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    // Still so once the unencrypted data files are in it: no other account
    // reads one of them.
    QVERIFY2(w.saveRecordsets(), qPrintable(w.error()));
    QVERIFY(::lstat(QFile::encodeName(tmp()).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    const QStringList files = QDir(tmp()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(!files.isEmpty());
    // Only root can read as another account; each file must fail to be read by an unprivileged uid
    // and gid with no supplementary groups.
    if (::geteuid() == 0) {
        for (const QString& f : files)
            QVERIFY2(!run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "cat", QDir(tmp()).filePath(f)}),
                     qPrintable(f));
    }
    // cleanUp must succeed and remove the folder it made.
    QVERIFY(w.cleanUp());
    QVERIFY(!QFileInfo::exists(tmp()));
}

void TestTransferFolders::otherAccountsLeftover_data()
{
    QTest::addColumn<bool>("import");
    QTest::newRow("export") << false;
    QTest::newRow("import") << true;
}

// Officer 4242's export, killed once its data files were saved, leaves its
// folder in the shared data folder; this account's transfers go on, and the
// other's leftover stays as it was.
void TestTransferFolders::otherAccountsLeftover()
{
    QFETCH(bool, import);
    if (::geteuid() != 0)
        QSKIP("another account's process is started as root");
    if (import)
        makePackage();
    // The package install's sharing: the folder and the database belong to
    // the officers' group.
    const QString dir = m_install->dir();
    const auto own = [](const QString& path, mode_t mode) {
        const QByteArray p = QFile::encodeName(path);
        // Owner root, group 4242, so the child running as 4242 reaches the folder and files only
        // through the group bits set here.
        return ::chown(p.constData(), 0, 4242) == 0 && ::chmod(p.constData(), mode) == 0;
    };
    QVERIFY(own(dir, 02770) && own(dir + "/tax.mdb", 0660) && own(dir + "/myapp.ini", 0664));
    QProcess child;
    // The child runs as account 4242 and stops at step "saved", after its data files are written.
    child.start(QStringLiteral("setpriv"), {"--reuid=4242", "--regid=4242", "--clear-groups", QStringLiteral(KILL_CHILD),
                                            "export", dir, dir + "/child.zdt", "saved", "U1"});
    QVERIFY(child.waitForFinished(60000));
    // The child names each step it passes; it was killed at "saved".
    const QByteArray steps = child.readAllStandardOutput();
    // Each output line is a step name, a space and a time, so "saved" is matched at the start of a
    // line; on failure the child's standard error is shown.
    QVERIFY2(steps.startsWith("saved ") || steps.contains("\nsaved "), child.readAllStandardError().constData());
    // The folder the child left, whatever its name.
    QString theirs;
    // The last folder owned by 4242 is taken; if there is none, theirs stays empty and the check
    // below fails.
    for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (f.ownerId() == 4242u)
            theirs = f.filePath();
    QVERIFY(QFileInfo::exists(theirs + "/taxer.dat"));
    QCOMPARE(QFileInfo(theirs).ownerId(), 4242u);
    const QStringList leftover = QDir(theirs).entryList(QDir::Files);
    const QStringList rows = ownRows();

    if (import)
        runImport(package());
    else
        runExport(package());
    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QString::fromUtf8(import ? "导入完成" : "已从本机删除")), qPrintable(shown.first()));
    // The transfer went through: an export removes T01, an import brings T02 back.
    QVERIFY(ownRows() != rows);
    QVERIFY(!QFileInfo::exists(tmp()));
    QCOMPARE(QDir(theirs).entryList(QDir::Files), leftover);
    QCOMPARE(QFileInfo(theirs).ownerId(), 4242u);
}

void TestTransferFolders::folderInUseBySession_data()
{
    QTest::addColumn<bool>("import");
    QTest::newRow("export") << false;
    QTest::newRow("import") << true;
}

// Another session of this account is transferring with the folder: neither
// this session's transfer nor its start-up sweep takes its files away.
void TestTransferFolders::folderInUseBySession()
{
    QFETCH(bool, import);
    if (import)
        makePackage();
    QVERIFY(QDir().mkdir(tmp()));
    {
        QFile f(tmp() + "/taxer.dat");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the other session's");
    }
    // An exclusive non-blocking flock on the folder's descriptor makes the folder locked, as
    // another session's would be; the guard closes the descriptor, and with it the lock, when the
    // test leaves.
    const int session = ::open(QFile::encodeName(tmp()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(session >= 0);
    const auto closeSession = qScopeGuard([session] { ::close(session); });
    QVERIFY(::flock(session, LOCK_EX | LOCK_NB) == 0);
    const QStringList rows = ownRows();

    // The start-up sweep must pass over a locked folder and leave its file.
    transfer::sweepLeftovers(AppPath);
    QVERIFY(QFileInfo::exists(tmp() + "/taxer.dat"));
    if (import)
        runImport(package());
    else
        runExport(package());
    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    // The path is used as it stands, without native separators.
    QVERIFY2(shown.first().contains(QStringLiteral("临时文件夹%1正由本账户的另一个Corvane窗口使用").arg(tmp())) &&
                 nothingChanged(shown.first(), import),
             qPrintable(shown.first()));
    QCOMPARE(ownRows(), rows);
    QFile f(tmp() + "/taxer.dat");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("the other session's"));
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
    // A real message box shows now, and it waits for someone to accept it.
    Msg::setTestMode(false);
    QString text;
    // Starts as true, so the test also fails if no message box ever appears.
    bool tmpThere = true;
    QTimer poll;
    // Every 5 ms the timer looks for a visible message box, notes its text and whether the folder
    // or a link at its place is still there at that moment, then accepts the box so the transfer
    // can finish.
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
    // Taken before the folder is made read-only, so reading the database cannot be affected by it.
    const QStringList rows = ownRows();
    ReadOnlyFolder readOnly(m_install->dir());
    if (!readOnly.ok())
        QSKIP("the program folder cannot be made read-only here");
    if (import)
        runImport(package());
    else
        runExport(package());
    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    // The message names the program folder in native separators.
    QVERIFY2(shown.first().contains(QStringLiteral("文件夹%1不能写入").arg(QDir::toNativeSeparators(m_install->dir()))) &&
                 nothingChanged(shown.first(), import),
             qPrintable(shown.first()));
    QCOMPARE(ownRows(), rows);
    // An export refused this way must not leave a package behind.
    if (!import)
        QVERIFY(!QFileInfo::exists(package()));
}

void TestTransferFolders::fullDisk_data()
{
    QTest::addColumn<bool>("import");
    // There is no row for an import with a full package folder; only the two export rows differ by
    // this.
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
    // Declared after the skip, so the AppPath in effect before the test is restored however the
    // test ends from here on.
    const auto restore = qScopeGuard([&] { setAppPath(appPath); });
    if (programFolder)
        setAppPath(full);
    // With a full program folder the package goes to the writable output folder; otherwise it goes
    // onto the full disk itself.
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
    // The transfer folder made on the full disk must be gone again.
    QVERIFY(!QFileInfo::exists(transfer::accountFolder(full)));
    // Only the two files written before the transfer are left: no partial package, transfer folder
    // or new log.
    QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden), (QStringList{"errorlog.txt", "fill"}));
    QFile log(full + "/errorlog.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray(kOldLog)); // not replaced by an empty file
}

QTEST_MAIN(TestTransferFolders)
#include "tst_transferfolders.moc"
