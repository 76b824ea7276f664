/*
 * Tests the error log that writeErrorLog and writeExceptionLog keep in errorlog.txt under the
 * application path. Each entry is its context, a local timestamp, the message lines and a 60-dash
 * separator, all with CRLF line ends, and the newest entry goes above the older ones. Older
 * content is cut so that at most 999 old lines stay, an older GBK log is rewritten as UTF-8, and a
 * log that cannot be written sends the entry to standard error instead of throwing. init gives
 * each test an empty temporary folder as application path, and the helpers read the file back as
 * bytes or lines.
 */
#include "data/common.h"
#include "data/dberror.h"
#include "app/globals.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

class TestErrorLog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void entryFormat();
    void newestFirst();
    void exceptionLabel();
    void exceptionLabel_data();
    void cutToNewestLines();
    void cutToNewestLines_data();
    void unwritableLogNeverThrows();
    void oldGbkLogKept();

private:
    QByteArray logBytes() const;
    QStringList logLines() const;
    void writeOldLog(int lineCount) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

// A fresh folder per test means no log exists before the test writes one.
void TestErrorLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setAppPath(m_dir->path());
}

// An empty array when the log is missing, so a test sees no lines instead of failing here.
QByteArray TestErrorLog::logBytes() const
{
    QFile file(m_dir->filePath(QStringLiteral("errorlog.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Each entry ends in CRLF, so splitting leaves one empty piece at the end: "a\r\nb\r\n" gives a, b
// and an empty string, and only that last empty piece is dropped.
QStringList TestErrorLog::logLines() const
{
    QStringList lines = QString::fromUtf8(logBytes()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Numbered UTF-8 lines from 1 up, each ending in CRLF, standing as earlier log content for the cut
// tests.
void TestErrorLog::writeOldLog(int lineCount) const
{
    QFile file(m_dir->filePath(QStringLiteral("errorlog.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 1; i <= lineCount; ++i)
        file.write(QStringLiteral("旧行 %1\r\n").arg(i).toUtf8());
}

void TestErrorLog::entryFormat()
{
    // One second of slack on both sides, because the written stamp has whole seconds only.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    writeErrorLog(QStringLiteral("frmMain.btnSearchClick"), QStringLiteral("SELECT *\r\nFROM 税户"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QByteArray bytes = logBytes();
    QVERIFY(bytes.endsWith("\r\n"));
    // Both counts match only when every LF belongs to a CRLF and every CR is followed by LF,
    // including the break inside the message.
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QCOMPARE(bytes.count('\r'), bytes.count("\r\n"));

    const QStringList lines = logLines();
    // Context, stamp, two message lines, separator.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QStringLiteral("frmMain.btnSearchClick"));
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}年\\d{2}月\\d{2}日 \\d{2}:\\d{2}:\\d{2}$"));
    QVERIFY2(stamp.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    // Parsing back with a 24-hour pattern pins the clock and the local zone.
    const QDateTime written = QDateTime::fromString(lines.at(1), QStringLiteral("yyyy年MM月dd日 hh:mm:ss"));
    // Dropping the milliseconds of before puts it on a whole second, the same resolution as the
    // stamp.
    QVERIFY(written >= before.addMSecs(-before.time().msec()));
    QVERIFY(written <= after);
    QCOMPARE(lines.at(2), QStringLiteral("SELECT *"));
    QCOMPARE(lines.at(3), QStringLiteral("FROM 税户"));
    QCOMPARE(lines.at(4), QStringLiteral("------------------------------------------------------------"));
    QCOMPARE(lines.at(4).size(), 60);
}

void TestErrorLog::newestFirst()
{
    writeErrorLog(QStringLiteral("first"), QStringLiteral("one"));
    writeErrorLog(QStringLiteral("second"), QStringLiteral("two\r\n"));

    const QStringList lines = logLines();
    // The trailing line break of a message leaves an empty line before the separator.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines.at(0), QStringLiteral("second"));
    QCOMPARE(lines.at(2), QStringLiteral("two"));
    QCOMPARE(lines.at(3), QString());
    QCOMPARE(lines.at(4), QString(60, QLatin1Char('-')));
    QCOMPARE(lines.at(5), QStringLiteral("first"));
    QCOMPARE(lines.at(7), QStringLiteral("one"));
    QCOMPARE(lines.at(8), QString(60, QLatin1Char('-')));
}

void TestErrorLog::exceptionLabel_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("message text") << 0;
    QTest::newRow("DbError") << 1;
    QTest::newRow("std::runtime_error") << 2;
}

// All three kinds of error give the same five lines: context, stamp, a fixed label line, the
// message indented by four spaces, separator.
void TestErrorLog::exceptionLabel()
{
    QFETCH(int, kind);
    const QString message = QStringLiteral("no such table: 税户");
    const QString context = QStringLiteral("frmLogin.checkOK");
    if (kind == 0)
        writeExceptionLog(context, message);
    else if (kind == 1)
        writeExceptionLog(context, DbError(message));
    else
        writeExceptionLog(context, std::runtime_error(message.toStdString()));

    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), context);
    QCOMPARE(lines.at(2), QStringLiteral("程序异常详细信息："));
    QCOMPARE(lines.at(3), QStringLiteral("    ") + message);
}

void TestErrorLog::cutToNewestLines_data()
{
    QTest::addColumn<int>("oldLines");
    QTest::addColumn<int>("keptOld");
    QTest::newRow("998 lines") << 998 << 998;
    QTest::newRow("999 lines: nothing cut") << 999 << 999;
    QTest::newRow("1000 lines: last dropped") << 1000 << 999;
    QTest::newRow("1500 lines") << 1500 << 999;
}

void TestErrorLog::cutToNewestLines()
{
    QFETCH(int, oldLines);
    QFETCH(int, keptOld);
    writeOldLog(oldLines);

    writeErrorLog(QStringLiteral("ctx"), QStringLiteral("msg"));

    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 4 + keptOld);
    QCOMPARE(lines.at(0), QStringLiteral("ctx"));
    QCOMPARE(lines.at(4), QStringLiteral("旧行 1"));
    QCOMPARE(lines.last(), QStringLiteral("旧行 %1").arg(keptOld));
}

// The log is written while another error is handled: a log that cannot be
// written must not replace that error.  The entry goes to standard error.
void TestErrorLog::unwritableLogNeverThrows()
{
    // The folder does not exist, so the log file cannot be opened.
    setAppPath(m_dir->filePath(QStringLiteral("no-such-folder")));
    const QString caught = m_dir->filePath(QStringLiteral("stderr.txt"));
    // Flushing before the switch keeps earlier buffered output out of the capture file; the flush
    // after it makes sure the entries are in the file before stderr is restored.
    std::fflush(stderr);
    // saved holds the real stderr so it can be put back and closed afterwards.
    const int saved = dup(STDERR_FILENO);
    const int into = ::open(QFile::encodeName(caught).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(into, STDERR_FILENO);
    bool threw = false;
    try {
        writeErrorLog(QStringLiteral("ctx"), QStringLiteral("msg"));
        writeExceptionLog(QStringLiteral("ctx2"), DbError(QStringLiteral("原来的错误")));
    } catch (...) {
        threw = true;
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(into);
    QVERIFY(!threw);
    QFile file(caught);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(file.readAll());
    // The captured text must carry a fixed heading, both contexts and messages, including the
    // original error's text.
    for (const QString& part : {QStringLiteral("错误日志"), QStringLiteral("ctx"), QStringLiteral("msg"),
                                QStringLiteral("原来的错误")})
        QVERIFY2(text.contains(part), qPrintable(text));
}

// The old system's log is in GBK: its lines stay readable below the new
// entry, and the whole file is UTF-8 from then on.
void TestErrorLog::oldGbkLogKept()
{
    const QString old = QStringLiteral("frmMain.btnSearchClick\r\n2009年03月05日 09:07:02\r\n"
                                       "程序异常详细信息：\r\n    数据库已损坏\r\n") +
                        QString(60, QLatin1Char('-')) + QStringLiteral("\r\n");
    // The old entry is written as GBK bytes, then a new entry is added.
    QStringEncoder toGbk("GBK");
    {
        QFile file(m_dir->filePath(QStringLiteral("errorlog.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(toGbk(old));
    }
    writeErrorLog(QStringLiteral("新.条目"), QStringLiteral("消息"));
    // Strict decoding fails on any byte sequence that is not valid UTF-8, so no GBK bytes may
    // remain; the old text must still be at the end.
    QStringDecoder strict(QStringDecoder::Utf8);
    const QString text = strict(logBytes());
    QVERIFY(!strict.hasError());
    QVERIFY(text.startsWith(QStringLiteral("新.条目\r\n")));
    QVERIFY2(text.endsWith(old), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestErrorLog)
#include "tst_errorlog.moc"
