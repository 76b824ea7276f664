// The installed package keeps the data safe: the shared folder's modes and
// group closed to accounts outside it, postinst closing an earlier
// installation, and what remove and purge leave of the database.
#include "tests/tools/datafolder.h"
#include "tools/backup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace datafolder;

namespace {

// Root of the source tree, used to find the packaging scripts run below.
const QString kSourceDir = QStringLiteral(CORVANE_SOURCE_DIR);

// The same command as another account: uid 65534, in the group or not.
Run as(bool member, gid_t group, const QStringList& command)
{
    QStringList args{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534")};
    // A member gets the given group as its only supplementary group; otherwise --clear-groups
    // drops them all, leaving just gid 65534.
    args << (member ? QStringLiteral("--groups=%1").arg(group) : QStringLiteral("--clear-groups"));
    // setpriv changes the ids and then executes the command, so the status and output returned are
    // the command's.
    return run(QStringLiteral("setpriv"), args + command);
}

} // namespace

// Each test runs the package's scripts or corvane-mkdb on throwaway folders; those that act as
// other accounts or run postrm skip unless run as root.
class TestInstallKeeping : public QObject {
    Q_OBJECT
private slots:
    void sharedFolderClosedToOutsiders();
    void postinstClosesEarlierInstallation();
    void purgeKeepsDatabase_data();
    void purgeKeepsDatabase();
};

// The package's folder as postinst makes it, and what corvane-mkdb writes
// there: nothing of it opens for an account outside the group.
void TestInstallKeeping::sharedFolderClosedToOutsiders()
{
    // Root is needed to chown to the group and for setpriv to change ids.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to act as other accounts");
    QTemporaryDir root;
    // The temporary parent is opened to 0755 so other accounts can pass through it; any refusal
    // then comes from the data folder's own modes.
    QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
    const QString data = root.filePath(QStringLiteral("corvane"));
    const gid_t group = 4243;
    QVERIFY(QDir().mkdir(data));
    // Owner root, group 4243, mode 02770: the setgid bit makes files created inside take the
    // folder's group, and others get no access at all.
    QVERIFY(::chown(QFile::encodeName(data).constData(), 0, group) == 0);
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 02770) == 0);
    // The database is made and then backed up, both as root, before the modes are checked.
    Run r = mkdb({data});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    r = mkdb({QStringLiteral("--backup"), data});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QString copy = backup::list(backup::folderFor(data)).first().path;
    for (const QString& f : {data + QStringLiteral("/tax.mdb"), data + QStringLiteral("/myapp.ini"), copy}) {
        // 0660 gives read and write to owner and group and nothing to others.
        QCOMPARE(modeOf(f), mode_t(0660));
        QCOMPARE(groupOf(f), group);
    }
    // The backup folder has the same setgid mode, so copies made in it also take the group.
    QCOMPARE(modeOf(backup::folderFor(data)), mode_t(02770));

    for (const QString& f : {data + QStringLiteral("/tax.mdb"), copy}) {
        // Without the group, reading fails and prints nothing; with it, the same file reads in
        // full.
        r = as(false, group, {QStringLiteral("cat"), f});
        QVERIFY2(r.status != 0 && r.out.isEmpty(), qPrintable(f));
        r = as(true, group, {QStringLiteral("cat"), f});
        QVERIFY2(r.status == 0 && r.out.size() > 0, qPrintable(f + r.err));
    }
    // Outsiders cannot even list the folder, since others have no bits on it.
    r = as(false, group, {QStringLiteral("ls"), data});
    QVERIFY(r.status != 0);
    // A member backs up and restores as the group: the results stay the group's.
    r = as(true, group, {QStringLiteral(CORVANE_MKDB), QStringLiteral("--backup"), data});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Every copy in the folder, root's and the member's, must be 0660.
    for (const backup::Entry& e : backup::list(backup::folderFor(data)))
        QCOMPARE(modeOf(e.path), mode_t(0660));
}

// An installation made before the folder was closed: postinst closes it.
void TestInstallKeeping::postinstClosesEarlierInstallation()
{
    // Runs without root: the system tools postinst calls are replaced by stubs.
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("var/lib/corvane"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/backup")));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/tmp")));
    // The earlier layout: folder 02775 and files 0664, both open to others for reading.
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 02775) == 0);
    makeDatabase(data);
    const QStringList files{"tax.mdb", "myapp.ini", "errorlog.txt", "backup/tax-20240630-080000.mdb"};
    for (const QString& f : files) {
        QFile file(QDir(data).filePath(f));
        // Append creates a missing file but keeps what makeDatabase already wrote.
        QVERIFY(file.open(QIODevice::Append));
        file.close();
        QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), 0664) == 0);
    }
    // The package's tool in the throwaway root; the group and its commands
    // are the system's, so they are stood in for.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("usr/lib/corvane"))));
    // Places the built corvane-mkdb in the throwaway root's usr/lib/corvane.
    QVERIFY(QFile::copy(QStringLiteral(CORVANE_MKDB), root.filePath(QStringLiteral("usr/lib/corvane/corvane-mkdb"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("stub"))));
    // Each stub is a shell script that exits 0, so lookups, group creation and group changes
    // succeed without touching the system.
    for (const char* tool : {"getent", "addgroup", "chgrp"}) {
        QFile stub(root.filePath(QStringLiteral("stub/%1").arg(QLatin1String(tool))));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\nexit 0\n");
        stub.close();
        // Owner read and execute let the test's own account run the stub.
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DPKG_ROOT points the script at the throwaway root.
    env.insert(QStringLiteral("DPKG_ROOT"), root.path());
    // The stub folder comes first in PATH, so its tools shadow the system's.
    env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("stub")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // postinst runs with configure, the action it gets when the package is set up.
    const Run r = run(QStringLiteral("sh"), {kSourceDir + QStringLiteral("/packaging/debian/postinst"), QStringLiteral("configure")}, env);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Every old file loses its bits for others, and the folder with its backup and tmp subfolders
    // becomes 02770.
    for (const QString& f : files)
        QCOMPARE(modeOf(QDir(data).filePath(f)), mode_t(0660));
    for (const QString& d : {QString(), QStringLiteral("/backup"), QStringLiteral("/tmp")})
        QCOMPARE(modeOf(data + d), mode_t(02770));
}

// Each row names the action passed to postrm.
void TestInstallKeeping::purgeKeepsDatabase_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("purge") << "purge";
    QTest::newRow("remove") << "remove";
}

// postrm in a throwaway root: the database, its journal and its copies stay.
void TestInstallKeeping::purgeKeepsDatabase()
{
    QFETCH(QString, action);
    if (::geteuid() != 0)
        QSKIP("postrm runs as root (it gives what stays to root)");
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("var/lib/corvane"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/backup")));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/tmp/export-1")));
    // Kept: database, journal, settings and a backup copy; gone: the error log and a file in a
    // nested export folder, which only purge removes.
    const QStringList kept{"tax.mdb", "tax.mdb-journal", "myapp.ini", "backup/tax-20240630-080000.mdb"};
    const QStringList gone{"errorlog.txt", "tmp/export-1/taxer.dat"};
    for (const QString& f : kept + gone) {
        QFile file(QDir(data).filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Every file holds "data", so its content can be compared afterwards.
        file.write("data");
        file.close();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DPKG_ROOT"), root.path());
    // The group is the system's: nothing here may remove it.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("stub"))));
    // getent and delgroup are stubbed to succeed, so the system's group stays whatever postrm
    // asks.
    for (const char* tool : {"getent", "delgroup"}) {
        QFile stub(root.filePath(QStringLiteral("stub/%1").arg(QLatin1String(tool))));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\nexit 0\n");
        stub.close();
        stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("stub")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    const Run r = run(QStringLiteral("sh"), {kSourceDir + QStringLiteral("/packaging/debian/postrm"), action}, env);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Both actions must leave every kept file readable with its content unchanged.
    for (const QString& f : kept) {
        QFile file(QDir(data).filePath(f));
        QVERIFY2(file.open(QIODevice::ReadOnly) && file.readAll() == "data", qPrintable(f));
    }
    // remove leaves even the files purge deletes, and prints nothing.
    if (action == QLatin1String("remove")) {
        for (const QString& f : gone)
            QVERIFY2(QFileInfo::exists(QDir(data).filePath(f)), qPrintable(f));
        QVERIFY(r.out.isEmpty());
        return;
    }
    // purge deletes the log and the export file and prints where the database remains and the rm
    // -rf command that would remove it.
    for (const QString& f : gone)
        QVERIFY2(!QFileInfo::exists(QDir(data).filePath(f)), qPrintable(f));
    QVERIFY2(r.out.contains(QStringLiteral("Corvane 的数据库没有删除：%1").arg(data)), qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("rm -rf %1").arg(data)));
    // Nothing that stays may be open to group or others: mode & 077 must be 0.
    for (const QString& f : kept)
        QCOMPARE(modeOf(QDir(data).filePath(f)) & 077, mode_t(0));
}

QTEST_MAIN(TestInstallKeeping)
#include "tst_installkeeping.moc"
