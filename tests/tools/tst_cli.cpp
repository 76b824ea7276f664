// The command lines of corvane and corvane-mkdb: --help and --version print
// and end without a display, options are never taken for folders, and the
// messages are in Chinese.
#include "tests/support/runprogram.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Run = ProgramRun;

// Runs a program with no display at all: no X server, no Qt platform set.
Run run(const QString& program, const QStringList& args, const QString& workDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(var));
    return runProgram(program, args, env, workDir, 20000);
}

bool hasLatinWords(const QString& text)
{
    // Option names, file names and program names aside, the words are Chinese.
    QString t = text;
    static const QRegularExpression allowed(QStringLiteral(
        R"(--?[a-z-]+|corvane(-mkdb)?|Corvane|tax\.mdb|myapp\.ini|errorlog\.txt|demo|tmp|backup|pg_dump|pg_restore|~?/[\w./-]*|\d[\d.]*)"));
    t.remove(allowed);
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    return t.contains(latinWord);
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void programAnswersWithoutDisplay_data();
    void programAnswersWithoutDisplay();
    void mkdbAnswers_data();
    void mkdbAnswers();
    void mkdbMakesFolder();
};

void TestCli::programAnswersWithoutDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help") << "--help" << "用法：corvane";
    QTest::newRow("-h") << "-h" << "用法：corvane";
    QTest::newRow("--version") << "--version" << "Corvane " CORVANE_TEST_VERSION "\n";
    QTest::newRow("-v") << "-v" << "Corvane " CORVANE_TEST_VERSION "\n";
}

void TestCli::programAnswersWithoutDisplay()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QTemporaryDir work;
    const Run r = run(QStringLiteral(CORVANE_EXE), {option}, work.path());
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith(expected), qPrintable(r.out));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QVERIFY2(!hasLatinWords(r.out), qPrintable(r.out));
    QVERIFY(QDir(work.path()).isEmpty()); // nothing made
}

void TestCli::mkdbAnswers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected"); // start of what it says (stdout, else stderr)
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "用法：corvane-mkdb";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "用法：corvane-mkdb";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "corvane-mkdb " CORVANE_TEST_VERSION;
    QTest::newRow("help after a folder") << QStringList{"x", "--help"} << 0 << "用法：corvane-mkdb";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "corvane-mkdb：未知的选项：--bogus";
    QTest::newRow("nothing") << QStringList{} << 2 << "corvane-mkdb：缺少文件夹";
    QTest::newRow("demo of an option") << QStringList{"--demo", "-x"} << 2 << "corvane-mkdb：--demo 需要一个文件夹";
    QTest::newRow("two folders") << QStringList{"a", "b"} << 2 << "corvane-mkdb：只能给一个文件夹";
}

// Help and version print and end; no word starting with "-" is made into a
// folder (with a database in it).
void TestCli::mkdbAnswers()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, expected);
    QTemporaryDir work;
    const Run r = run(QStringLiteral(CORVANE_MKDB), args, work.path());
    QCOMPARE(r.status, status);
    const QString said = status == 0 ? r.out : r.err;
    QVERIFY2(said.startsWith(expected), qPrintable(said));
    QVERIFY2(!hasLatinWords(r.out + r.err), qPrintable(r.out + r.err));
    QVERIFY2(QDir(work.path()).isEmpty(), qPrintable(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ')));
}

void TestCli::mkdbMakesFolder()
{
    QTemporaryDir work;
    const Run r = run(QStringLiteral(CORVANE_MKDB), {QStringLiteral("install")}, work.path());
    QCOMPARE(r.status, 0);
    QVERIFY(QFile::exists(QDir(work.path()).filePath(QStringLiteral("install/tax.mdb"))));
    QVERIFY(QFile::exists(QDir(work.path()).filePath(QStringLiteral("install/myapp.ini"))));
    QVERIFY2(r.out.startsWith(QStringLiteral("已建立 ")), qPrintable(r.out));
    QVERIFY(!hasLatinWords(r.out));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
