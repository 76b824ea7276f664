/*
 * Answers --help/-h and --version/-v before any window opens. answerCommandLine scans the
 * arguments in order, and the first match prints its text to stdout and returns 0. With no match
 * it returns -1 so start-up goes on. The help text's data-folder paragraph depends on whether the
 * build names a shared folder.
 */
#include "app/cli.h"

#include "app/datafolder.h"

#include <QString>
#include <cstdio>
#include <cstring>

#ifndef CORVANE_VERSION
// Fallback for a build that passes no version, so the version line still prints.
#define CORVANE_VERSION "0"
#endif

namespace {

void print(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // Writes the UTF-8 bytes straight to stdout and flushes, so the text is out before the caller
    // returns and the process exits.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString helpText()
{
    const QString shared = datafolder::sharedFolder();
    // An empty shared folder means a portable-only build, so only the program folder is described;
    // otherwise %1 takes the shared path.
    const QString where =
        shared.isEmpty()
            ? QStringLiteral("  数据（tax.mdb、myapp.ini、errorlog.txt、tmp）放在程序所在的文件夹。\n")
            : QStringLiteral("  程序所在的文件夹里有 tax.mdb 且可以写入时，数据就放在那里；\n"
                             "  否则数据（tax.mdb、myapp.ini、errorlog.txt、tmp）放在 %1。\n")
                  .arg(shared);
    return QStringLiteral("用法：corvane [选项]\n"
                          "Corvane 个体户税收管理系统。不带选项时显示登录窗口。\n"
                          "\n"
                          "选项：\n"
                          "  -h, --help     显示本说明后退出\n"
                          "  -v, --version  显示版本后退出\n"
                          "\n"
                          "数据文件夹：\n") +
           where +
           QStringLiteral("\n"
                          "窗口大小和各表格的列宽按操作系统用户记在 ~/.config/corvane/layout.ini。\n"
                          "忘记密码时由管理员用 corvane-mkdb --set-password 重设。\n");
}

} // namespace

int answerCommandLine(int argc, char** argv)
{
    // Starts at 1 to skip the program name. Unknown arguments are passed over, and whichever of
    // help or version comes first wins, e.g. "-v -h" prints the version.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            print(helpText());
            return 0;
        }
        if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-v") == 0) {
            print(QStringLiteral("Corvane %1\n").arg(QLatin1String(CORVANE_VERSION)));
            return 0;
        }
    }
    return -1;
}
