#include "data/common.h"
#include "data/dberror.h"
#include "data/dataglobals.h"
#include "data/textfile.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <cstdio>

// errorlog.txt is UTF-8 (an old GBK log is read as such) with CR LF line
// ends, newest entry first.

namespace {

constexpr qsizetype kMaxKeptLines = 999;

QString logFileName()
{
    return QStringLiteral("%1%2").arg(AppPath, QStringLiteral("errorlog.txt"));
}

// Splits at CR LF, LF or a lone CR; a final line end does not start a line.
QStringList splitLines(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

namespace {

// Where the log cannot be written, the entry goes to standard error instead:
// the caller is usually handling another error already, which an exception
// from here would replace.
void logElsewhere(const QString& why, const QString& context, const QString& message)
{
    std::fprintf(stderr, "%s\n%s\n%s\n", why.toLocal8Bit().constData(), context.toLocal8Bit().constData(),
                 message.toLocal8Bit().constData());
}

// Adds the entry; false, with the reason in why, when the log stays as it was.
bool appendEntry(const QString& context, const QString& message, QString& why)
{
    const QString fileName = logFileName();
    QStringList lines;
    QFile old(fileName);
    if (old.exists()) {
        // Rewriting a log that could not be read would throw its entries away.
        if (!old.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("无法读取错误日志 %1：%2").arg(fileName, old.errorString());
            return false;
        }
        // The old system's log is in GBK; its entries are kept, now in UTF-8.
        lines = splitLines(decodeLocalText(old.readAll()));
        old.close();
    }
    if (lines.size() >= kMaxKeptLines + 1)
        lines.resize(kMaxKeptLines);

    // The message keeps its own line breaks, including a final one (which
    // leaves an empty line before the separator).
    QString body = message;
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QStringList entry;
    entry << context << QDateTime::currentDateTime().toString(QStringLiteral("yyyy年MM月dd日 hh:mm:ss"))
          << body.split(QLatin1Char('\n')) << QString(60, QLatin1Char('-'));

    entry += lines;

    QByteArray bytes;
    for (const QString& line : std::as_const(entry)) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    QSaveFile file(fileName);
    // The flush shows a write that a full disk refused; without it the
    // commit could put an empty file in place of the old entries.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        why = QStringLiteral("无法写入错误日志 %1：%2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

} // namespace

void writeErrorLog(const QString& context, const QString& message) noexcept
{
    try {
        QString why;
        if (!appendEntry(context, message, why))
            logElsewhere(why, context, message);
    } catch (const std::exception& e) {
        logElsewhere(QString::fromUtf8(e.what()), context, message);
    } catch (...) {
        logElsewhere(QStringLiteral("无法写入错误日志"), context, message);
    }
}

void writeExceptionLog(const QString& context, const QString& errorMessage) noexcept
{
    writeErrorLog(context, QStringLiteral("程序异常详细信息：\r\n    %1").arg(errorMessage));
}

void writeExceptionLog(const QString& context, const std::exception& error) noexcept
{
    try {
        writeExceptionLog(context, errorLogText(error));
    } catch (...) {
        logElsewhere(QStringLiteral("无法写入错误日志"), context, QString::fromUtf8(error.what()));
    }
}
