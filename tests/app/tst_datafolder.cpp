// The one rule that says where the data live: beside the program when it
// holds tax.mdb and may be written, else in the shared data folder of a
// packaged build, else beside the program.
#include "app/datafolder.h"
#include "tests/support/readonlyfolder.h"
#include "tools/dbinit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestDataFolder : public QObject {
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
    void readOnlyProgramFolder();
    void portableBuildKeepsDataBesideProgram();
};

void TestDataFolder::rule_data()
{
    QTest::addColumn<bool>("programHasDatabase");
    QTest::addColumn<bool>("buildHasSharedFolder");
    QTest::addColumn<QString>("expected"); // "program" or "shared"
    QTest::newRow("portable install with its database") << true << false << "program";
    QTest::newRow("program folder with a database comes first") << true << true << "program";
    QTest::newRow("installed program, shared folder") << false << true << "shared";
    QTest::newRow("portable install not yet made") << false << false << "program";
}

void TestDataFolder::rule()
{
    QFETCH(bool, programHasDatabase);
    QFETCH(bool, buildHasSharedFolder);
    QFETCH(QString, expected);
    QTemporaryDir program, shared;
    if (programHasDatabase)
        QVERIFY(dbinit::createDatabase(QDir(program.path()).filePath(QStringLiteral("tax.mdb"))));
    const QString sharedDir = buildHasSharedFolder ? shared.path() + QLatin1Char('/') : QString();
    const QString chosen = datafolder::choose(program.path() + QLatin1Char('/'), sharedDir);
    QCOMPARE(chosen, expected == QLatin1String("program") ? program.path() : shared.path());
}

// An installed program's folder cannot be written: its data go to the shared
// folder even if a tax.mdb lies beside it.  As root (the test machines' own
// account) the folder is a read-only mount, which stops root as well.
void TestDataFolder::readOnlyProgramFolder()
{
    QTemporaryDir program, shared;
    QVERIFY(dbinit::createDatabase(QDir(program.path()).filePath(QStringLiteral("tax.mdb"))));
    QString chosen;
    {
        ReadOnlyFolder readOnly(program.path());
        if (!readOnly.ok())
            QSKIP("the program folder cannot be made read-only here");
        chosen = datafolder::choose(program.path(), shared.path());
    }
    QCOMPARE(chosen, shared.path());
}

// The tests' build is a portable one: this very program keeps its data
// beside itself.
void TestDataFolder::portableBuildKeepsDataBesideProgram()
{
    QVERIFY(datafolder::sharedFolder().isEmpty());
    QCOMPARE(datafolder::forThisProgram(), QDir::cleanPath(QCoreApplication::applicationDirPath()));
}

QTEST_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
