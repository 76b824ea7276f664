#include "tools/setpassword.h"
#include "tools/officers.h"

#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/engine.h"
#include "data/pgengine.h"
#include "users/password.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// One line of standard input without its line end; false at end of input.
bool readLine(std::string& line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(char(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return c != EOF || !line.empty();
}

// Asks on the terminal without echo.
bool askHidden(const char* prompt, std::string& line)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios old{};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = readLine(line);
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
    return ok;
}

// The sign-in dialog ignores blanks and control characters around what is
// typed, so the stored password must not keep them either.
QString trimmed(const std::string& line)
{
    QString text = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

int fail(const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

bool readNewPassword(QString& password)
{
    std::string first;
    if (isatty(STDIN_FILENO)) {
        std::string second;
        if (!askHidden("新密码：", first) || !askHidden("再输入一次：", second))
            return fail(QStringLiteral("没有输入密码")) == 0;
        if (first != second)
            return fail(QStringLiteral("两次输入的密码不一致，密码没有更改")) == 0;
    } else if (!readLine(first)) {
        return fail(QStringLiteral("没有输入密码")) == 0;
    }
    password = trimmed(first);
    return true;
}

int setPassword(const QString& dir, const QString& code)
{
    // The installation's own database, as the program opens it: the server
    // its myapp.ini names, or its tax.mdb.
    TfrmDm dm;
    try {
        dm.connectInstallation(dir);
    } catch (const DbError& e) {
        return fail(QStringLiteral("无法打开数据库：%1").arg(e.logText()));
    }

    QString password;
    if (!readNewPassword(password))
        return 1;

    QString hash;
    try {
        hash = hashPassword(password);
    } catch (const DbError& e) {
        return fail(e.message());
    }

    if (dm.officerSignIn()) {
        // Where each officer signs in as a role of his own, the role keeps it.
        const QString server = dm.server()->conninfo();
        dm.disconnect();
        QString error;
        if (!officers::setPassword(server, code, password, &error))
            return fail(QStringLiteral("密码没有更改：%1").arg(error));
        std::fprintf(stderr, "%s\n", QStringLiteral("用户“%1”的密码已经更改").arg(code).toLocal8Bit().constData());
        return 0;
    }
    int changed = 0;
    try {
        // Codes compare ignoring letter case, as at sign-in.
        const QString sql = QStringLiteral("UPDATE manager SET mPassword=? WHERE mCode=?");
        const QVariantList values{hash, code};
        changed = dm.engine()->execute(SqlStatement{sql, values, {}});
    } catch (const DbError& e) {
        return fail(QStringLiteral("密码没有更改：%1").arg(e.logText()));
    }
    if (changed == 0)
        return fail(QStringLiteral("没有用户代码为“%1”的用户").arg(code));
    std::fprintf(stderr, "%s\n", QStringLiteral("用户“%1”的密码已经更改").arg(code).toLocal8Bit().constData());
    return 0;
}
