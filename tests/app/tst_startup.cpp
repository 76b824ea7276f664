// Start-up: files found beside the executable whatever the working
// directory, the error box for a database that cannot be opened, Chinese
// texts, the splash window.
#include "data/dataset.h"
#include "data/dberror.h"
#include "widgets/msgbox.h"
#include "app/startup.h"
#include "tools/dbinit.h"

#include <QMessageBox>
#include <QProcess>
#include <QtTest>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Most tests run a copy of the start-up probe as a separate process and read what it prints.
// fullStopRule, splashWindow and uncaughtErrorShowsErrorBoxAndGoesOn instead work inside this
// process.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void findsFilesBesideExecutable();
    void missingDatabaseShowsOneErrorBox();
    void fullStopRule_data();
    void fullStopRule();
    void splashWindow();
    void uncaughtErrorShowsErrorBoxAndGoesOn();
    void windowTitleIsExactCaption();
    void accountThatCannotWrite_data();
    void accountThatCannotWrite();
    void startSweepsOwnTransferLeftover_data();
    void startSweepsOwnTransferLeftover();

private:
    // asAccount: setpriv's options to start the probe as another account.
    QMap<QString, QStringList> runProbe(const QString& installDir, const QString& workDir,
                                        const QStringList& args = {}, const QStringList& asAccount = {});
};

// Copies the probe into installDir so that installDir is the executable's own folder, then runs it
// from workDir. It splits each output line "key=value" at its first '=' and gathers repeated keys
// in order, so two "box=" lines give out["box"] a size of 2. A value keeps any later '=' because
// section(1) runs to the end.
QMap<QString, QStringList> TestStartup::runProbe(const QString& installDir, const QString& workDir,
                                                 const QStringList& args, const QStringList& asAccount)
{
    const QString exe = QDir(installDir).filePath(QStringLiteral("corvane_probe"));
    // QFile::copy does not overwrite an existing file, so a copy left by an earlier call is
    // removed first.
    QFile::remove(exe);
    if (!QFile::copy(QStringLiteral(STARTUP_PROBE), exe))
        qFatal("cannot copy the probe");
    QProcess p;
    p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")); // Chinese whatever LANG says
    // Offscreen lets the probe build widgets and message boxes with no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // With account options the probe runs under setpriv, and "--" ends setpriv's own options
    // before the probe's path and arguments.
    if (asAccount.isEmpty())
        p.start(exe, args);
    else
        p.start(QStringLiteral("setpriv"), asAccount + QStringList{QStringLiteral("--"), exe} + args);
    // qFatal ends the whole test run, not just this function. A probe that hangs past 30 s or
    // exits non-zero therefore stops everything, with its stderr in the message.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("probe failed: %s", p.readAllStandardError().constData());
    QMap<QString, QStringList> out;
    for (const QString& line :
         QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out[line.section(QLatin1Char('='), 0, 0)] << line.section(QLatin1Char('='), 1);
    return out;
}

// The database and settings sit beside the executable while the working directory is an empty
// folder elsewhere. Nothing may be found in, or written to, that other folder.
void TestStartup::findsFilesBesideExecutable()
{
    QTemporaryDir install, elsewhere;
    QVERIFY(dbinit::createDatabase(install.filePath(QStringLiteral("tax.mdb"))));
    QVERIFY(dbinit::writeDefaultSettings(install.filePath(QStringLiteral("myapp.ini"))));
    const auto out = runProbe(install.path(), elsewhere.path());
    // AppPath carries a trailing '/'.
    QCOMPARE(out.value("AppPath").value(0), install.path() + QLatin1Char('/'));
    QCOMPARE(out.value("IniFileName").value(0), install.filePath(QStringLiteral("myapp.ini")));
    QCOMPARE(out.value("connected").value(0), QStringLiteral("1"));
    QCOMPARE(out.value("report").value(0), QStringLiteral("正常户"));
    QCOMPARE(out.value("boxes").value(0), QStringLiteral("0"));
    QVERIFY(QFile::exists(install.filePath(QStringLiteral("errorlog.txt"))));
    QVERIFY(!QFile::exists(QDir(elsewhere.path()).filePath(QStringLiteral("errorlog.txt"))));
    QVERIFY(!QFile::exists(QDir(elsewhere.path()).filePath(QStringLiteral("tax.mdb"))));
    QCOMPARE(out.value("title").value(0), QStringLiteral("Corvane"));
    // Only the first character of the Yes button's text is compared.
    QCOMPARE(out.value("yes").value(0).left(1), QStringLiteral("是"));
    QCOMPARE(out.value("font").value(0), QStringLiteral("AR PL UMing CN"));
    QCOMPARE(out.value("echo").value(0), QStringLiteral("**")); // password fields echo "*"
}

// The install folder is empty and a valid tax.mdb waits in the working directory as a decoy.
void TestStartup::missingDatabaseShowsOneErrorBox()
{
    QTemporaryDir install, elsewhere;
    // A tax.mdb in the working directory must not be taken for the program's.
    QVERIFY(dbinit::createDatabase(QDir(elsewhere.path()).filePath(QStringLiteral("tax.mdb"))));
    const auto out = runProbe(install.path(), elsewhere.path());
    QCOMPARE(out.value("connected").value(0), QStringLiteral("0"));
    // Exactly one box, however many steps fail after the open.
    QCOMPARE(out.value("boxes").value(0), QStringLiteral("1"));
    // The probe prints a box as caption|icon number|text.
    const QStringList box = out.value("box").value(0).split(QLatin1Char('|'));
    QCOMPARE(box.value(0), QStringLiteral("Corvane"));
    QCOMPARE(box.value(1).toInt(), int(QMessageBox::Critical));
    QCOMPARE(box.value(2), QStringLiteral("无法打开数据库文件."));
    // The log keeps the cause with the engine's own words.
    QFile log(install.filePath(QStringLiteral("errorlog.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    QVERIFY2(logged.contains(QStringLiteral("frmDm.DataModuleCreate")) &&
                 logged.contains(QStringLiteral("无法打开数据库文件（")),
             qPrintable(logged));
    QVERIFY(!QFile::exists(install.filePath(QStringLiteral("tax.mdb")))); // never created by the program
}

// withFullStop adds "." after a Latin or Chinese letter and leaves text ending in "." or ")" as it
// is. Empty text stays empty.
void TestStartup::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "file is not a database"
                            << "file is not a database.";
    QTest::newRow("full stop") << "done."
                               << "done.";
    QTest::newRow("bracket sorts before") << "failed (5)"
                                          << "failed (5)";
    QTest::newRow("Chinese") << "不是 Corvane 数据库"
                             << "不是 Corvane 数据库.";
    QTest::newRow("empty") << ""
                           << "";
}

void TestStartup::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(withFullStop(message), shown);
}

void TestStartup::splashWindow()
{
    TfrmStart splash;
    // The window must be exactly 595×461 and frameless.
    QCOMPARE(splash.size(), QSize(595, 461));
    QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
    const QImage shot = splash.grab().toImage();
    // A uniform fill would give equal colours at the top and bottom of the same column.
    QVERIFY(shot.pixelColor(300, 20) != shot.pixelColor(300, 440)); // the picture is drawn
}

// Three timers fire in order: a DbError thrown from the event loop, Dataset::abort at the same 0
// ms, and a flag at 1 ms. The error must give one Critical box, the abort none, and the loop must
// keep running to set the flag.
void TestStartup::uncaughtErrorShowsErrorBoxAndGoesOn()
{
    Msg::setTestMode(true);
    Msg::clearShown();
    bool later = false;
    QTimer::singleShot(0, [] { throw DbError(QStringLiteral("UNIQUE constraint failed: taxer.tCode")); });
    QTimer::singleShot(0, [] { Dataset::abort(); }); // a check's own stop shows nothing more
    QTimer::singleShot(1, [&] { later = true; });
    QTRY_COMPARE(Msg::shown().size(), 1);
    QTRY_VERIFY(later); // the program goes on after the error
    // The wait lets a late second box appear before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(Msg::shown().size(), 1);
    QCOMPARE(Msg::shown().first().caption, QStringLiteral("Corvane"));
    QCOMPARE(Msg::shown().first().icon, QMessageBox::Critical);
    QCOMPARE(Msg::shown().first().text, QStringLiteral("UNIQUE constraint failed: taxer.tCode"));
}

// The caption as the window system holds it: no " — Corvane" after it.
void TestStartup::windowTitleIsExactCaption()
{
    // Both tools come from the system; without either the test is skipped, not failed.
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("needs xvfb-run and xprop");
    QTemporaryDir install;
    const QString exe = QDir(install.path()).filePath(QStringLiteral("corvane_probe"));
    QVERIFY(QFile::copy(QStringLiteral(STARTUP_PROBE), exe));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // xcb puts a real window on the X server that xvfb-run starts, so the probe can read the title
    // the window system holds.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    // "-a" lets xvfb-run pick a free display number.
    p.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), exe, QStringLiteral("--window-title")});
    QVERIFY(p.waitForFinished(60000));
    const QString output = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(p.exitCode() == 0, qPrintable(output + QString::fromUtf8(p.readAllStandardError())));
    QCOMPARE(output.trimmed(), QStringLiteral("wmname=选择日期"));
}

void TestStartup::accountThatCannotWrite_data()
{
    QTest::addColumn<bool>("shared");      // the data folder: the group's shared one, else a portable one
    QTest::addColumn<bool>("member");      // the account holds the folder's group
    QTest::addColumn<int>("databaseMode"); // tax.mdb's mode
    QTest::addColumn<QString>("expected"); // the error box ({dir}: the data folder); empty: start-up goes on
    // Mode 0660 gives the group write access and 0640 does not, so only rows with 0660 and a
    // member account may start.
    QTest::newRow("shared, account outside the group")
        << true << false << 0660
        << "您的账户（nobody）不是用户组 users 的成员，不能使用共享的数据。请管理员运行：sudo adduser nobody "
           "users，然后重新登录。";
    QTest::newRow("shared, member, database not group-writable")
        << true << true << 0640
        << "共享的数据文件夹{dir}或其中的tax.mdb不允许用户组 users 写入，不能使用共享的数据。请管理员运行：sudo "
           "chgrp users {dir} {dir}/tax.mdb && sudo chmod g+w {dir} {dir}/tax.mdb";
    QTest::newRow("shared, member") << true << true << 0660 << "";
    QTest::newRow("portable folder of another account")
        << false << false << 0644
        << "您的账户（nobody）不能写入数据文件夹{dir}或其中的tax.mdb，不能使用其中的数据。请用它的所有者账户（root）启动本程序。";
}

// An officer who may only read the data is told at start-up what the
// administrator does, and the program ends: no session that fails at its
// first save without even a log entry.  The package's folder belongs to the
// group (2770, the database 0660); the account is "nobody", the group "users".
void TestStartup::accountThatCannotWrite()
{
    // Only root can chown the files to root and the users group and start the probe as nobody;
    // other runs are skipped.
    QFETCH(bool, shared);
    QFETCH(bool, member);
    QFETCH(int, databaseMode);
    QFETCH(QString, expected);
    const passwd* nobody = ::getpwnam("nobody");
    const group* users = ::getgrnam("users");
    if (::geteuid() != 0 || !nobody || !users)
        QSKIP("needs root and the accounts nobody and users");
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid, usersGid = users->gr_gid;
    QTemporaryDir install, elsewhere, sharedDir;
    const QString data = shared ? sharedDir.path() : install.path();
    QVERIFY(dbinit::createDatabase(QDir(data).filePath(QStringLiteral("tax.mdb"))));
    QVERIFY(dbinit::writeDefaultSettings(QDir(data).filePath(QStringLiteral("myapp.ini"))));
    // The lambda gives the path to root and the given group, then sets the mode. It returns false
    // if either call fails.
    const auto setMode = [](const QString& path, gid_t gid, mode_t mode) {
        const QByteArray p = QFile::encodeName(path);
        return ::chown(p.constData(), 0, gid) == 0 && ::chmod(p.constData(), mode) == 0;
    };
    // Shared data belongs to users; a portable folder keeps group 0.
    const gid_t dataGroup = shared ? usersGid : 0;
    QVERIFY(setMode(install.path(), 0, 0755) && setMode(elsewhere.path(), 0, 0755));
    // The shared folder gets 02770 so files made in it later take the users group.
    QVERIFY(setMode(data, dataGroup, shared ? 02770 : 0755));
    QVERIFY(setMode(QDir(data).filePath(QStringLiteral("tax.mdb")), dataGroup, mode_t(databaseMode)));
    QVERIFY(setMode(QDir(data).filePath(QStringLiteral("myapp.ini")), dataGroup, 0664));
    // setpriv sets nobody's real and effective user and group. The extra groups are then either
    // users alone or none.
    QStringList account{QStringLiteral("--reuid=%1").arg(nobodyUid), QStringLiteral("--regid=%1").arg(nobodyGid)};
    account << (member ? QStringLiteral("--groups=%1").arg(usersGid) : QStringLiteral("--clear-groups"));
    // Only the shared case passes --shared with the folder; portable data is read from the install
    // folder itself.
    const auto out = runProbe(install.path(), elsewhere.path(),
                              shared ? QStringList{QStringLiteral("--shared"), data} : QStringList(), account);
    if (expected.isEmpty()) {
        QCOMPARE(out.value("paths").value(0), QStringLiteral("1"));
        QCOMPARE(out.value("connected").value(0), QStringLiteral("1"));
        QCOMPARE(out.value("AppPath").value(0), data + QLatin1Char('/'));
        QCOMPARE(out.value("boxes").value(0), QStringLiteral("0"));
        return;
    }
    // paths=0 means start-up stopped at the permission check.
    QCOMPARE(out.value("paths").value(0), QStringLiteral("0"));
    QCOMPARE(out.value("box").size(), 1);
    const QStringList box = out.value("box").value(0).split(QLatin1Char('|'));
    QCOMPARE(box.value(0), QStringLiteral("Corvane"));
    QCOMPARE(box.value(1).toInt(), int(QMessageBox::Critical));
    // The fields after the icon are joined again so the text is compared whole; {dir} becomes the
    // data folder.
    QCOMPARE(box.mid(2).join(QLatin1Char('|')), expected.replace(QStringLiteral("{dir}"), data));
    // A refused start writes no error log into the data folder.
    QVERIFY(!QFile::exists(QDir(data).filePath(QStringLiteral("errorlog.txt"))));
}

void TestStartup::startSweepsOwnTransferLeftover_data()
{
    QTest::addColumn<QString>("name");  // the folder in the data folder ({uid}: this account's)
    QTest::addColumn<bool>("ours");     // made by this account, else by account 4242
    QTest::addColumn<bool>("removed");
    QTest::newRow("this account's folder") << "tmp-{uid}" << true << true;
    QTest::newRow("earlier versions' folder, this account's") << "tmp" << true << true;
    QTest::newRow("earlier versions' folder, another account's") << "tmp" << false << false;
    QTest::newRow("another account's folder") << "tmp-4242" << false << false;
}

// A transfer of this account killed mid-way left its data unencrypted; the
// next start takes them away.  Another account's folder stays as it is.
void TestStartup::startSweepsOwnTransferLeftover()
{
    QFETCH(QString, name);
    QFETCH(bool, ours);
    QFETCH(bool, removed);
    // Giving the folder to account 4242 needs root.
    if (!ours && ::geteuid() != 0)
        QSKIP("another account's folder is made as root");
    // {uid} becomes this process's effective uid, e.g. "tmp-1000" for uid 1000.
    name.replace(QStringLiteral("{uid}"), QString::number(::geteuid()));
    QTemporaryDir install, elsewhere;
    QVERIFY(dbinit::createDatabase(install.filePath(QStringLiteral("tax.mdb"))));
    QVERIFY(dbinit::writeDefaultSettings(install.filePath(QStringLiteral("myapp.ini"))));
    // mkpath makes the folder and its "check" subfolder in one call.
    QVERIFY(QDir(install.path()).mkpath(name + QStringLiteral("/check")));
    {
        // The file is closed at the end of this block, before the probe runs.
        QFile f(install.filePath(name + QStringLiteral("/taxer.dat")));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("unencrypted") > 0);
    }
    if (!ours) {
        // Root gives the file, the subfolder and the folder to account 4242, so the probe, running
        // as root, finds them under an account not its own.
        for (const QString& part : {name + QStringLiteral("/taxer.dat"), name + QStringLiteral("/check"), name})
            QVERIFY(::chown(QFile::encodeName(install.filePath(part)).constData(), 4242, 4242) == 0);
    }
    const auto out = runProbe(install.path(), elsewhere.path());
    QCOMPARE(out.value("connected").value(0), QStringLiteral("1"));
    // The folder must be gone exactly when the row expects removal.
    QCOMPARE(QFileInfo::exists(install.filePath(name)), !removed);
    if (!removed)
        QVERIFY(QFileInfo::exists(install.filePath(name + QStringLiteral("/taxer.dat"))));
}

int main(int argc, char** argv)
{
    // The program's own application class is built here instead of QTEST_MAIN's, so the tests that
    // run in this process use it.
    CorvaneApplication app(argc, argv);
    TestStartup t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_startup.moc"
