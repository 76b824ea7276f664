/*
 * Looks over a Corvane database, either a file or a server one, without changing it, and prints
 * each finding. Both engines sit behind Target, whose query function runs a statement and returns
 * its rows. That lets look run the same checks on either engine: detail rows whose taxpayer code
 * has no taxer row, codes that differ only in ASCII letter case, and texts longer than the width
 * rules read from the bundled schema. checkFile and checkServer open the database and run their
 * engine's own checks inside one read transaction. They add look's count and return the total, or
 * -1 when the check could not finish; checkInstallation picks the engine from the ini file and
 * turns that count into the exit status.
 */
#include "tools/dbcheck.h"

#include "data/common.h"
#include "data/databaseid.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/detailguard.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <functional>
#include <sqlite3.h>

static void initResources()
{
    // Registers the compiled-in "tools" resources so that :/install/schema.sql can be opened by
    // widthRules.
    Q_INIT_RESOURCE(tools);
}

namespace {

using Rows = QList<QVariantList>;

void say(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
}

// The database being looked at, whichever engine holds it.
struct Target {
    bool server = false;
    // Runs one statement and returns every row as a list of column values.
    std::function<Rows(const QString&)> query; // throws DbError
};

// Steps the statement to its end and collects each column through sqlvalue::column.
Rows fileQuery(sqlite3* db, const QString& sql)
{
    Rows rows;
    sqlvalue::Statement st(db, sql);
    while (st.step()) {
        QVariantList row;
        for (int c = 0; c < sqlite3_column_count(st.get()); ++c)
            row << sqlvalue::column(st.get(), c);
        rows << row;
    }
    return rows;
}

// Sends the text as UTF-8 through execNative and copies the result table row by row.
Rows serverQuery(pgengine::Connection& db, const QString& sql)
{
    Rows rows;
    const pgengine::Result r = db.execNative(sql.toUtf8());
    for (int i = 0; i < r.rows(); ++i) {
        QVariantList row;
        for (int c = 0; c < r.columns(); ++c)
            row << r.value(i, c);
        rows << row;
    }
    return rows;
}

// A code folded as the uniqueness rule folds it: the ASCII letters only.
QString foldedCode(const Target& t, const QString& column)
{
    // translate maps only A–Z to a–z, so 'Ab1' and 'aB1' fold alike while 'Σ' and 'σ' stay
    // different, the same as NOCASE on the file.
    if (t.server)
        return QStringLiteral("translate(%1::text, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')")
            .arg(column);
    return column + QStringLiteral(" COLLATE NOCASE"); // NOCASE folds the ASCII letters only
}

// The code as stored, for ordering its spellings alike on both engines.
QString binaryCode(const Target& t, const QString& column)
{
    // Orders each group's spellings by their exact stored text, for example 'AB' before 'Ab'
    // before 'ab', so both engines list a group in the same order.
    return t.server ? column + QStringLiteral("::text") : column + QStringLiteral(" COLLATE BINARY");
}

// Lowers only A–Z, matching foldedCode, so the grouping done here in C++ agrees with the grouping
// the query did; for example "Ab-Σ" becomes "ab-Σ".
QString asciiFolded(const QString& code)
{
    QString k = code;
    for (QChar& ch : k)
        if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'))
            ch = QChar(ch.unicode() + 32);
    return k;
}

// The width rules: each CHECK (length(column) <= n) of the shipped schema,
// by table, with the sentence it carries.
struct Width {
    // rule is the quoted constraint name, which carries the sentence printed with a finding.
    QString table, column, rule;
    int limit = 0;
};

// Reads the schema line by line. A CREATE TABLE line sets the current table, and each quoted
// CONSTRAINT ... CHECK (length(col) <= n) line after it adds a rule. For example, CONSTRAINT "x"
// CHECK (length(tName) <= 40) under CREATE TABLE taxer gives {taxer, tName, x, 40}. Checks before
// any table are skipped, and an unreadable resource gives no rules at all.
QList<Width> widthRules()
{
    initResources();
    QList<Width> rules;
    QFile f(QStringLiteral(":/install/schema.sql"));
    if (!f.open(QIODevice::ReadOnly))
        return rules;
    static const QRegularExpression table(QStringLiteral(R"(CREATE TABLE (\w+))"));
    static const QRegularExpression check(QStringLiteral(R"re(CONSTRAINT "([^"]+)" CHECK \(length\((\w+)\) <= (\d+)\))re"));
    QString current;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch t = table.match(line);
        if (t.hasMatch())
            current = t.captured(1);
        const QRegularExpressionMatch c = check.match(line);
        if (c.hasMatch() && !current.isEmpty())
            rules << Width{current, c.captured(2), c.captured(1), c.captured(3).toInt()};
    }
    return rules;
}

// Every look; returns the number of findings.
int look(const Target& t)
{
    // Each finding adds one to the total; some are counted without being printed.
    int found = 0;
    const auto finding = [&](const QString& text) {
        ++found;
        say(QStringLiteral("  × ") + text);
    };

    // Detail rows without their taxpayer.
    const struct {
        const char* table;
        const char* caption;
    } details[] = {{"yingye", "营业情况"}, {"audit", "核定情况"}, {"tax", "缴税记录"}};
    for (const auto& d : details) {
        const QString table = QLatin1String(d.table);
        const QString orphans =
            QStringLiteral("FROM %1 d WHERE NOT EXISTS (SELECT 1 FROM taxer x WHERE x.tCode = d.tCode)").arg(table);
        // Counting first means a clean table costs a single query.
        const qint64 n = t.query(QStringLiteral("SELECT count(*) ") + orphans).value(0).value(0).toLongLong();
        if (n == 0)
            continue;
        QStringList codes;
        // Six codes are fetched so that a sixth shows there are more than five; a NULL code is
        // shown as its own word.
        const Rows some = t.query(QStringLiteral("SELECT DISTINCT d.tCode %1 ORDER BY 1 LIMIT 6").arg(orphans));
        for (const QVariantList& r : some)
            codes << (r.value(0).isNull() ? QStringLiteral("（空）") : r.value(0).toString());
        // For example, with seven orphan codes six are fetched, and the first five are shown
        // followed by "…".
        if (codes.size() > 5)
            codes = codes.mid(0, 5) << QStringLiteral("…");
        finding(QStringLiteral("%1有 %2 行没有对应的税户（税户代码 %3）")
                    .arg(QString::fromUtf8(d.caption))
                    .arg(n)
                    .arg(codes.join(QStringLiteral("、"))));
    }

    // Codes that are the same code ignoring letter case.
    const struct {
        const char* table;
        const char* column;
        const char* caption;
    } codes[] = {{"taxer", "tCode", "税户代码"}, {"area", "aCode", "片区代码"}, {"manager", "mCode", "用户代码"}};
    for (const auto& c : codes) {
        const QString column = QLatin1String(c.column);
        const QString table = QLatin1String(c.table);
        const QString folded = foldedCode(t, column);
        // Takes each row whose folded code occurs more than once, ordered by the folded code and
        // then by exact spelling, so the spellings of one code come out next to each other.
        const Rows spellings =
            t.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (SELECT %3 FROM %2 GROUP BY %3 HAVING count(*) > 1) "
                                   "ORDER BY %3, %4")
                        .arg(column, table, folded, binaryCode(t, column)));
        QStringList group;
        int groups = 0;
        // Only groups of two or more spellings count; the first five are printed and later ones
        // are only added to the total.
        const auto report = [&] {
            if (group.size() > 1 && ++groups <= 5)
                finding(QStringLiteral("%1只差字母大小写，是同一个代码：%2")
                            .arg(QString::fromUtf8(c.caption), group.join(QStringLiteral("、"))));
            else if (group.size() > 1)
                ++found; // counted, not printed: the first five tell what to look for
        };
        for (const QVariantList& r : spellings) {
            const QString code = r.value(0).toString();
            // A group ends when the folded text changes; for example AB, ab, CD give {AB, ab},
            // which is reported, and {CD}, which is single and skipped.
            if (!group.isEmpty() && asciiFolded(group.first()) != asciiFolded(code)) {
                report();
                group.clear();
            }
            group << code;
        }
        // The last group has no following row to close it, so it is reported after the loop.
        report();
    }

    // Texts past their width.
    for (const Width& w : widthRules()) {
        const qint64 n = t.query(QStringLiteral("SELECT count(*) FROM %1 WHERE length(%2) > %3")
                                     .arg(w.table, w.column)
                                     .arg(w.limit))
                             .value(0)
                             .value(0)
                             .toLongLong();
        // Each width rule broken by at least one row counts once, whatever the number of rows.
        if (n > 0)
            finding(QStringLiteral("%1：%2 行（%3.%4）").arg(w.rule).arg(n).arg(w.table, w.column));
    }
    return found;
}

// Returns -1 when the file is missing, cannot be opened, is not a Corvane database, or a query
// throws; otherwise it returns the number of findings.
int checkFile(const QString& path)
{
    say(QStringLiteral("检查数据库文件 %1").arg(path));
    if (!QFileInfo::exists(path)) {
        say(QStringLiteral("  × 找不到数据库文件"));
        return -1;
    }
    sqlite3* db = nullptr;
    // Opened read-only. The handle is closed on failure as well, because sqlite3_open_v2 may hand
    // back a handle that carries the message.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        say(QStringLiteral("  × 无法打开数据库文件：%1").arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : "")));
        sqlite3_close(db);
        return -1;
    }
    int found = 0;
    try {
        Target t;
        t.query = [db](const QString& sql) { return fileQuery(db, sql); };
        // The application id is compared first, so a foreign SQLite file gets none of the other
        // checks.
        if (t.query(QStringLiteral("PRAGMA application_id")).value(0).value(0).toLongLong() != kCorvaneDatabaseId) {
            say(QStringLiteral("  × 不是 Corvane 数据库"));
            sqlite3_close(db);
            return -1;
        }
        // One read transaction: every answer describes the same moment.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // integrity_check(20) stops after 20 problems; a sound file gives a single "ok" row, so
        // any other row text counts as damage.
        const Rows integrity = t.query(QStringLiteral("PRAGMA integrity_check(20)"));
        QStringList damage;
        for (const QVariantList& r : integrity)
            if (r.value(0).toString() != QLatin1String("ok"))
                damage << r.value(0).toString();
        if (!damage.isEmpty()) {
            ++found;
            say(QStringLiteral("  × 数据库文件已损坏：") + damage.join(QStringLiteral("；")));
        }
        // A database without the detail guard counts as one finding.
        if (!detailguard::present(db)) {
            ++found;
            say(QStringLiteral("  × 数据库还不会拒绝没有税户的明细行（打开一次 Corvane 或运行 corvane-mkdb <文件夹> 即可补上）"));
        }
        // The transaction is never committed; closing the connection ends it.
        found += look(t);
    } catch (const DbError& e) {
        say(QStringLiteral("  × 检查没有完成：%1").arg(e.logText()));
        sqlite3_close(db);
        return -1;
    }
    sqlite3_close(db);
    return found;
}

// Connection and query failures come as DbError and give -1. Storage-level soundness is left to
// the server, so only the guard and look's checks run here.
int checkServer(const QString& conninfo)
{
    say(QStringLiteral("检查服务器数据库 %1").arg(conninfo));
    int found = 0;
    try {
        pgengine::Connection db(conninfo);
        // Nothing this session runs may change a row, and every answer
        // describes the same moment.
        db.execScript("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        Target t;
        t.server = true;
        t.query = [&db](const QString& sql) { return serverQuery(db, sql); };
        say(QStringLiteral("  存储结构由数据库服务器自己检查，这里不查"));
        if (!detailguard::present(db)) {
            ++found;
            say(QStringLiteral("  × 数据库还不会拒绝没有税户的明细行（用建表的角色运行一次 Corvane 即可补上）"));
        }
        found += look(t);
        db.execScript("ROLLBACK");
    } catch (const DbError& e) {
        say(QStringLiteral("  × 检查没有完成：%1").arg(e.logText()));
        return -1;
    }
    return found;
}

} // namespace

// A non-empty server setting in myapp.ini selects the server check; a missing ini file or an empty
// value selects DIR/tax.mdb. Findings and an unfinished check both give exit status 1.
int checkInstallation(const QString& dir)
{
    // The folder is made absolute first, so the path checkFile prints is a full one.
    const QDir folder(QFileInfo(dir).absoluteFilePath());
    const QString ini = folder.filePath(QStringLiteral("myapp.ini"));
    const QString server =
        QFileInfo::exists(ini)
            ? readIniValue(ini, QString::fromLatin1(kServerSection), QString::fromLatin1(kServerKey)).trimmed()
            : QString();
    const int found = server.isEmpty() ? checkFile(folder.filePath(QStringLiteral("tax.mdb"))) : checkServer(server);
    if (found < 0) {
        say(QStringLiteral("检查没有完成"));
        return 1;
    }
    if (found == 0) {
        say(QStringLiteral("没有发现问题"));
        return 0;
    }
    say(QStringLiteral("发现 %1 处问题").arg(found));
    return 1;
}
