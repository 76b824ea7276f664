/*
 * Maps database failures to the short Chinese text the user reads. One engineText reads the file
 * engine's extended result code and message, and the other reads the server's SQLSTATE, message
 * and subject. Both name the column or rule from what follows a prefix or from the last word of
 * the message. Both turn the detail guard's refusal into staleTaxerText. Anything they do not
 * recognise comes back as the engine's own message.
 */
#include "data/enginetext.h"

#include "data/detailguard.h"

#include <sqlite3.h>

namespace {

// What follows "prefix: " in the engine's message, or the whole message.
QString after(const QString& message, QLatin1String prefix)
{
    // A message without the prefix comes back whole, which the CHECK case relies on; "UNIQUE
    // constraint failed: taxer.tCode" gives "taxer.tCode".
    const qsizetype at = message.indexOf(prefix);
    if (at < 0)
        return message;
    return message.mid(at + prefix.size()).trimmed();
}

// The captions under which the windows show the number columns.
QString numberCaption(const QString& table, const QString& column)
{
    static const struct {
        const char* table;
        const char* column;
        const char* caption;
    } captions[] = {{"audit", "aCount", "核定定额"}, {"audit", "aRatio", "综合税率"}, {"audit", "aTax", "税款"},
                    {"tax", "tTax", "税款总额"},     {"taxer", "tSelected", "选"}};
    // Names match ignoring case, so "TAX" and "ttax" find the same caption; only the five listed
    // columns have one.
    for (const auto& c : captions)
        if (table.compare(QLatin1String(c.table), Qt::CaseInsensitive) == 0 &&
            column.compare(QLatin1String(c.column), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(c.caption);
    // Columns without a caption read as "table.column", or as the bare column when no table is
    // known.
    return table.isEmpty() ? column : table + QLatin1Char('.') + column;
}

} // namespace

QString staleTaxerText()
{
    return QStringLiteral("该税户已被其他用户删除或改了代码，请重新查询");
}

QString notNumberText(const QString& table, const QString& column, bool wholeNumber)
{
    return (wholeNumber ? QStringLiteral("%1必须是整数") : QStringLiteral("%1必须是数字"))
        .arg(numberCaption(table, column));
}

QString engineText(int code, const QString& message)
{
    switch (code) {
    case SQLITE_CONSTRAINT_CHECK: {
        // "CHECK constraint failed: 用户代码超过50个字符"; an unnamed check
        // shows its expression, which tells the user nothing.
        const QString name = after(message, QLatin1String("constraint failed:"));
        // Falls back to the generic text when nothing follows the prefix, when the prefix is
        // absent (after returned the whole message) or when the rest holds a parenthesis.
        if (name.isEmpty() || name == message || name.contains(QLatin1Char('(')))
            return QStringLiteral("数据不符合规则");
        return name;
    }
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        return QStringLiteral("与已有的记录重复（%1）")
            .arg(after(message, QLatin1String("constraint failed:")));
    case SQLITE_CONSTRAINT_NOTNULL:
        return QStringLiteral("必须填写的内容为空（%1）")
            .arg(after(message, QLatin1String("constraint failed:")));
    case SQLITE_CONSTRAINT_TRIGGER:
        // Only the detail guard's RAISE text, matched at the end of the engine's message, becomes
        // the stale-taxpayer text.
        if (message.endsWith(QLatin1String(detailguard::kRaiseText)))
            return staleTaxerText();
        return message; // a trigger's RAISE text is written for the user already
    case SQLITE_CONSTRAINT_DATATYPE:
    {
        // "cannot store TEXT value in REAL column tax.tTax"
        const QString where = message.section(QLatin1Char(' '), -1);
        // A last word without a dot cannot be split into table and column; "tax.tTax" splits into
        // tax and tTax, and an INTEGER column asks for a whole number.
        if (!where.contains(QLatin1Char('.')))
            return QStringLiteral("数据类型不符（%1）").arg(where);
        return notNumberText(where.section(QLatin1Char('.'), 0, 0), where.section(QLatin1Char('.'), 1),
                             message.contains(QLatin1String(" INTEGER column ")));
    }
    default:
        break;
    }
    // The low byte is the primary code, so SQLITE_IOERR_READ (266) lands on SQLITE_IOERR (10), and
    // constraint kinds not handled above land on SQLITE_CONSTRAINT.
    switch (code & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return QStringLiteral("无法打开数据库文件");
    case SQLITE_NOTADB:
        return QStringLiteral("文件不是数据库");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("数据库正被其他程序使用，请稍后再试");
    case SQLITE_CORRUPT:
        return QStringLiteral("数据库文件已损坏");
    case SQLITE_READONLY:
        return QStringLiteral("数据库是只读的，不能修改");
    case SQLITE_FULL:
        return QStringLiteral("磁盘已满，数据没有保存");
    case SQLITE_IOERR:
        return QStringLiteral("读写数据库文件时出错");
    case SQLITE_NOMEM:
        return QStringLiteral("内存不足");
    case SQLITE_CONSTRAINT:
        return QStringLiteral("数据不符合规则");
    default:
        // Codes listed nowhere, SQLITE_ERROR among them, keep the engine's message.
        return message;
    }
}

QString engineText(const QString& state, const QString& message, const QString& subject)
{
    // Checks run in order: specific states of classes 23 and 08 must stay above the prefix tests,
    // or kServerState (23503) and 08001 would get the generic text.
    if (state == QLatin1String("42601") && message.contains(QLatin1String("multiple commands")))
        return QStringLiteral("一次只能执行一条语句");
    if (state == QLatin1String("23514")) {
        // The rules carry the same sentences as in the file.
        if (subject.isEmpty() || subject.contains(QLatin1Char('_')))
            return QStringLiteral("数据不符合规则");
        // Reached only with a non-empty subject free of underscores, which is shown as the rule's
        // own sentence.
        return subject;
    }
    if (state == QLatin1String(detailguard::kServerState))
        return staleTaxerText();
    if (state == QLatin1String("23505"))
        return QStringLiteral("与已有的记录重复（%1）").arg(subject);
    if (state == QLatin1String("23502"))
        return QStringLiteral("必须填写的内容为空（%1）").arg(subject);
    // The wrong type is named by the last word of the server's message.
    if (state == QLatin1String("22P02") || state == QLatin1String("22003") || state == QLatin1String("42804"))
        return QStringLiteral("数据类型不符（%1）").arg(message.section(QLatin1Char(' '), -1));
    if (state == QLatin1String("22021") || state == QLatin1String("22P05"))
        return QStringLiteral("文字不能包含空字符");
    if (state.startsWith(QLatin1String("23")))
        return QStringLiteral("数据不符合规则");
    if (state == QLatin1String("40001") || state == QLatin1String("40P01") || state == QLatin1String("55P03"))
        return QStringLiteral("数据库正被其他用户使用，请稍后再试");
    if (state == QLatin1String("57014"))
        return QStringLiteral("数据库服务器取消了这次操作");
    if (state.startsWith(QLatin1String("28")))
        return QStringLiteral("数据库服务器拒绝了登录（口令不对或没有权限），请找管理员");
    if (state == QLatin1String("42501"))
        return QStringLiteral("没有访问数据库的权限");
    if (state == QLatin1String("53100"))
        return QStringLiteral("数据库服务器的磁盘已满，数据没有保存");
    if (state == QLatin1String("53200"))
        return QStringLiteral("内存不足");
    if (state == QLatin1String("3D000"))
        return QStringLiteral("服务器上没有这个数据库");
    // What the server said is in its own language: only the state tells.
    if (state == QLatin1String("08001"))
        return QStringLiteral("无法连接数据库服务器");
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")))
        return QStringLiteral("与数据库服务器的连接已断开，这次操作没有完成");
    if (state == QLatin1String("25P02"))
        return QStringLiteral("事务没有完成，所有修改已撤销");
    // Any other state gives the server's message unchanged.
    return message;
}
