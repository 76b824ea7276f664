#include "data/pgengine.h"

#include "data/dberror.h"

#include <algorithm>
#include <vector>

// The file engine's dialect as the server reads it: placeholders, LIKE,
// the place of NULL in an order, named subqueries; and the program's
// spelling of the names the server folds to lower case.
namespace pgengine {

namespace {

// The program's spelling of every column of the seven tables: the server folds
// unquoted names to lower case, the windows and packages use these.
const QHash<QString, QString>& schemaSpelling()
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> h;
        for (const char* n :
             {"mCode", "tCode", "tName", "tTrade", "tSex", "taxType", "taxStatus", "tRegistDate",
              "tRegistAddress", "tContacter", "tContactTel", "tOpenDate", "aCode", "taxStatusChangeDate",
              "tSelected", "tid", "tStartDate", "tEndDate", "tRemark", "aID", "aCount", "aRatio", "aTax",
              "aStartDate", "aEndDate", "tDate", "tTax", "aName", "dIdent", "dItemValue", "dSort", "mName",
              "mPassword", "mWhoInput"}) {
            const QString s = QString::fromLatin1(n);
            h.insert(s.toLower(), s);
        }
        return h;
    }();
    return names;
}

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

QString canonicalName(const QString& folded, const QHash<QString, QString>& spelling)
{
    const auto s = spelling.constFind(folded);
    if (s != spelling.cend())
        return *s;
    return schemaSpelling().value(folded, folded);
}

Translated translate(const QString& sql, const QVariantList& positional, const QHash<QString, QVariant>& named)
{
    Translated t;
    QString out;
    out.reserve(sql.size() + 32);
    int highest = 0; // SQLite numbering: a bare ? takes the highest so far plus one
    std::vector<int> slotsUsed;
    QHash<QString, int> namedSlot;
    QList<QString> namedOrder;

    // ORDER BY items: the file engine sorts NULL before every value, the
    // server after; each item says which it means.
    struct OrderBy {
        int depth;
        bool desc = false;
        bool hasNulls = false;
        bool any = false;
    };
    std::vector<OrderBy> orders;
    int depth = 0;
    QString lastWord;
    std::vector<int> subqueries; // depths of subqueries in FROM
    // Words added at the end of the text so far go before the blanks it ends
    // with, so the statement keeps its layout.
    auto beforeTrailingBlanks = [&](const auto& add) {
        qsizetype blanks = 0;
        while (blanks < out.size() && out.at(out.size() - 1 - blanks).isSpace())
            ++blanks;
        const QString tail = out.right(blanks);
        out.chop(blanks);
        add();
        out += tail;
    };
    auto endItem = [&] {
        if (orders.empty())
            return;
        OrderBy& o = orders.back();
        if (o.any && !o.hasNulls)
            out += o.desc ? QLatin1String(" NULLS LAST") : QLatin1String(" NULLS FIRST");
        o.desc = o.hasNulls = o.any = false;
    };
    auto inOrder = [&] { return !orders.empty() && orders.back().depth == depth; };
    // The server's LIKE takes a backslash as its escape unless told
    // otherwise; the file's has none.  A pattern without ESCAPE gets ESCAPE ''.
    int likeDepth = -1;
    auto endLike = [&] {
        if (likeDepth != depth)
            return;
        beforeTrailingBlanks([&] { out += QLatin1String(" ESCAPE ''"); });
        likeDepth = -1;
    };

    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'')) {
            qsizetype j = i + 1;
            while (j < n) {
                if (sql.at(j) == QLatin1Char('\'')) {
                    if (j + 1 < n && sql.at(j + 1) == QLatin1Char('\'')) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out += QStringView(sql).mid(i, j - i + 1);
            if (inOrder())
                orders.back().any = true;
            i = j + 1;
            continue;
        }
        if (c == QLatin1Char('"')) {
            qsizetype j = sql.indexOf(QLatin1Char('"'), i + 1);
            if (j < 0)
                j = n;
            const QString name = sql.mid(i + 1, j - i - 1);
            if (!t.spelling.contains(name.toLower()) || name != name.toLower())
                t.spelling.insert(name.toLower(), name);
            out += QLatin1Char('"') + name.toLower() + QLatin1Char('"');
            if (inOrder())
                orders.back().any = true;
            i = j + 1;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            qsizetype j = sql.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n;
            out += QStringView(sql).mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            qsizetype j = sql.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            out += QStringView(sql).mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('?')) {
            qsizetype j = i + 1;
            while (j < n && sql.at(j).isDigit())
                ++j;
            int index = j > i + 1 ? sql.mid(i + 1, j - i - 1).toInt() : highest + 1;
            if (index < 1)
                throw DbError(QStringLiteral("语句的参数 %1 没有值").arg(sql.mid(i, j - i)));
            highest = std::max(highest, index);
            out += QLatin1Char('$') + QString::number(index);
            if (inOrder())
                orders.back().any = true;
            i = j;
            continue;
        }
        if ((c == QLatin1Char(':') || c == QLatin1Char('@') || c == QLatin1Char('$')) && i + 1 < n &&
            isWordStart(sql.at(i + 1)) && !(i > 0 && sql.at(i - 1) == QLatin1Char(':'))) {
            qsizetype j = i + 1;
            while (j < n && isWordChar(sql.at(j)))
                ++j;
            const QString name = sql.mid(i, j - i);
            if (!namedSlot.contains(name)) {
                namedSlot.insert(name, int(namedOrder.size()));
                namedOrder << name;
            }
            // Numbered after the positional values; fixed up below.
            out += QStringLiteral("$#%1#").arg(namedSlot.value(name));
            if (inOrder())
                orders.back().any = true;
            i = j;
            continue;
        }
        if (isWordStart(c)) {
            qsizetype j = i + 1;
            while (j < n && isWordChar(sql.at(j)))
                ++j;
            const QString word = sql.mid(i, j - i);
            const QString upper = word.toUpper();
            i = j;
            if (likeDepth == depth) {
                static const QStringList ends{"AND", "OR", "ORDER", "GROUP", "LIMIT", "OFFSET", "HAVING",
                                              "THEN", "ELSE", "END", "WHEN", "UNION", "EXCEPT", "INTERSECT",
                                              "FROM", "AS", "IS", "NOT", "WINDOW"};
                if (upper == QLatin1String("ESCAPE"))
                    likeDepth = -1;
                else if (ends.contains(upper))
                    endLike();
            }
            if (upper == QLatin1String("BY") && lastWord == QLatin1String("ORDER")) {
                out += word;
                orders.push_back(OrderBy{depth});
                lastWord = upper;
                continue;
            }
            if (inOrder() && (upper == QLatin1String("LIMIT") || upper == QLatin1String("OFFSET") ||
                              upper == QLatin1String("FOR") || upper == QLatin1String("FETCH") ||
                              upper == QLatin1String("UNION") || upper == QLatin1String("EXCEPT") ||
                              upper == QLatin1String("INTERSECT"))) {
                // Blanks before the keyword stay where they were.
                beforeTrailingBlanks([&] { endItem(); });
                orders.pop_back();
            } else if (inOrder()) {
                if (upper == QLatin1String("DESC"))
                    orders.back().desc = true;
                else if (upper == QLatin1String("ASC"))
                    orders.back().desc = false;
                else if (upper == QLatin1String("NULLS"))
                    orders.back().hasNulls = true;
                orders.back().any = true;
            }
            // SQLite's LIKE ignores the letter case of ASCII letters.
            if (upper == QLatin1String("LIKE")) {
                out += QLatin1String("ILIKE");
                likeDepth = depth;
            } else {
                out += word;
            }
            const QString lower = word.toLower();
            if (!t.spelling.contains(lower) || word != lower)
                t.spelling.insert(lower, word);
            lastWord = upper;
            continue;
        }
        if (c == QLatin1Char('(')) {
            ++depth;
            // The server wants a name for a subquery in FROM; the file does not.
            if ((lastWord == QLatin1String("FROM") || lastWord == QLatin1String("JOIN")) &&
                out.trimmed().endsWith(lastWord, Qt::CaseInsensitive))
                subqueries.push_back(depth);
        } else if (c == QLatin1Char(')')) {
            endLike();
            if (!subqueries.empty() && subqueries.back() == depth) {
                subqueries.pop_back();
                qsizetype k = i + 1;
                while (k < n && sql.at(k).isSpace())
                    ++k;
                qsizetype e = k;
                while (e < n && isWordChar(sql.at(e)))
                    ++e;
                static const QStringList follow{"WHERE", "GROUP", "ORDER",  "LIMIT", "OFFSET", "UNION",
                                                "EXCEPT", "INTERSECT", "JOIN", "INNER", "LEFT", "RIGHT",
                                                "FULL", "CROSS", "NATURAL", "ON", "HAVING", "WINDOW", "USING"};
                const QString next = sql.mid(k, e - k).toUpper();
                if (e == k || follow.contains(next)) {
                    if (inOrder()) {
                        endItem();
                        orders.pop_back();
                    }
                    out += QLatin1String(") AS corvane_subquery");
                    ++i;
                    --depth;
                    continue;
                }
            }
            if (inOrder()) {
                endItem();
                orders.pop_back();
            }
            --depth;
        } else if (c == QLatin1Char(',') && (inOrder() || likeDepth == depth)) {
            endLike();
            if (inOrder())
                endItem();
        } else if (c == QLatin1Char(';')) {
            endLike();
            if (inOrder()) {
                endItem();
                orders.pop_back();
            }
        } else if (!c.isSpace() && inOrder()) {
            orders.back().any = true;
        }
        out += c;
        ++i;
    }
    endLike();
    while (!orders.empty()) {
        // Blanks at the end stay after the added words.
        beforeTrailingBlanks([&] { endItem(); });
        orders.pop_back();
    }

    if (positional.size() > highest && namedOrder.isEmpty())
        throw DbError(QStringLiteral("绑定值多于语句的参数"));
    if (positional.size() < highest)
        throw DbError(QStringLiteral("语句的参数 %1 没有值").arg(positional.size() + 1));
    const int base = int(positional.size());
    for (int k = 0; k < namedOrder.size(); ++k) {
        const QString& name = namedOrder.at(k);
        auto v = named.constFind(name);
        if (v == named.cend())
            throw DbError(QStringLiteral("语句的参数 %1 没有值").arg(name));
        out.replace(QStringLiteral("$#%1#").arg(k), QLatin1Char('$') + QString::number(base + k + 1));
    }
    t.params.reserve(size_t(base + namedOrder.size()));
    for (const QVariant& v : positional)
        t.params.push_back(v);
    for (const QString& name : namedOrder)
        t.params.push_back(named.value(name));
    t.sql = out.toUtf8();
    return t;
}

} // namespace pgengine
