#include "data/pgengine.h"

#include "data/dberror.h"
#include "data/pgtranslate_p.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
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

namespace sqltokens {

namespace {

// Past the quote that closes the one at start (a doubled quote stays
// inside), or -1 when none does.
qsizetype quoteEnd(const QString& sql, qsizetype start)
{
    const QChar q = sql.at(start);
    for (qsizetype j = start + 1; j < sql.size(); ++j) {
        if (sql.at(j) != q)
            continue;
        if (j + 1 < sql.size() && sql.at(j + 1) == q)
            ++j;
        else
            return j + 1;
    }
    return -1;
}

qsizetype wordEnd(const QString& sql, qsizetype j)
{
    while (j < sql.size() && isWordChar(sql.at(j)))
        ++j;
    return j;
}

} // namespace

std::vector<Token> tokenize(const QString& sql)
{
    std::vector<Token> tokens;
    tokens.reserve(size_t(sql.size() / 3 + 4));
    const qsizetype n = sql.size();
    auto at = [&](qsizetype k) { return k < n ? sql.at(k) : QChar(); };
    for (qsizetype i = 0; i < n;) {
        const QChar c = sql.at(i);
        Kind kind = Kind::Punct;
        qsizetype j = i + 1;
        if (c.isSpace()) {
            kind = Kind::Blank;
            while (j < n && sql.at(j).isSpace())
                ++j;
        } else if (c == QLatin1Char('-') && at(i + 1) == QLatin1Char('-')) {
            kind = Kind::LineComment;
            j = sql.indexOf(QLatin1Char('\n'), i);
        } else if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
            kind = Kind::BlockComment;
            j = sql.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n : j + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            kind = c == QLatin1Char('\'') ? Kind::String : Kind::Name;
            j = quoteEnd(sql, i);
        } else if (c == QLatin1Char('?')) {
            kind = Kind::Placeholder;
            while (j < n && sql.at(j).isDigit())
                ++j;
        } else if ((c == QLatin1Char(':') || c == QLatin1Char('@') || c == QLatin1Char('$')) &&
                   isWordStart(at(i + 1)) && !(i > 0 && sql.at(i - 1) == QLatin1Char(':'))) {
            // "::" is the server's cast, not a name.
            kind = Kind::Placeholder;
            j = wordEnd(sql, i + 1);
        } else if (isWordStart(c)) {
            kind = Kind::Word;
            j = wordEnd(sql, i);
        } else if (c.isDigit()) {
            kind = Kind::Number;
            while (j < n && (sql.at(j).isDigit() || sql.at(j) == QLatin1Char('.')))
                ++j;
        }
        if (j < 0) // a comment or quote left open runs to the end
            j = n;
        tokens.push_back(Token{kind, sql.mid(i, j - i)});
        i = j;
    }
    return tokens;
}

} // namespace sqltokens

namespace {

using sqltokens::Kind;
using sqltokens::Token;
using Tokens = std::vector<Token>;

Token added(const char* text)
{
    return Token{Kind::Added, QString::fromLatin1(text)};
}

// Words that end a term go right after its last piece, before the blanks
// and comments that follow it: the statement keeps its layout, and a line
// comment does not swallow them.
void addAfterTerm(Tokens& out, const char* text)
{
    auto end = out.end();
    while (end != out.begin() && std::prev(end)->blank())
        --end;
    out.insert(end, added(text));
}

bool oneOf(const QString& word, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) {
        return word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    });
}

// The server folds unquoted names to lower case, the program's tables are
// made so: a quoted name goes lower case too.  How the statement spells each
// name is kept to give the columns back as the program names them.
QHash<QString, QString> foldNames(Tokens& tokens)
{
    QHash<QString, QString> spelling;
    auto keep = [&](const QString& name) {
        const QString lower = name.toLower();
        if (!spelling.contains(lower) || name != lower)
            spelling.insert(lower, name);
    };
    for (Token& t : tokens) {
        if (t.kind == Kind::Word) {
            keep(t.text);
        } else if (t.kind == Kind::Name) {
            // A name left open is closed.
            QString body = t.text.mid(1, sqltokens::quoteEnd(t.text, 0) < 0 ? -1 : t.text.size() - 2);
            t.text = QLatin1Char('"') + body.toLower() + QLatin1Char('"');
            keep(body.replace(QLatin1String("\"\""), QLatin1String("\"")));
        }
    }
    return spelling;
}

// The server wants a name for a subquery in FROM or JOIN; the file does not.
void nameSubqueries(Tokens& tokens)
{
    auto significant = [](const Token& t) { return !t.blank(); };
    Tokens out;
    out.reserve(tokens.size() + 2);
    std::vector<int> subqueries; // their depths
    int depth = 0;
    for (auto t = tokens.begin(); t != tokens.end(); ++t) {
        bool name = false;
        if (t->isPunct('(')) {
            ++depth;
            const auto before = std::find_if(out.rbegin(), out.rend(), significant);
            if (before != out.rend() && (before->is("FROM") || before->is("JOIN")))
                subqueries.push_back(depth);
        } else if (t->isPunct(')')) {
            if (!subqueries.empty() && subqueries.back() == depth) {
                subqueries.pop_back();
                // Unless the statement names it: a word after it that is
                // not the next clause.
                const auto next = std::find_if(std::next(t), tokens.end(), significant);
                const QString word =
                    next == tokens.end() ? QString() : next->text.left(sqltokens::wordEnd(next->text, 0));
                name = word.isEmpty() ||
                       oneOf(word, {"WHERE", "GROUP", "ORDER", "LIMIT", "OFFSET", "UNION", "EXCEPT",
                                    "INTERSECT", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL",
                                    "ON", "HAVING", "WINDOW", "USING"});
            }
            --depth;
        }
        out.push_back(std::move(*t));
        if (name)
            out.push_back(added(" AS corvane_subquery"));
    }
    tokens = std::move(out);
}

// Placeholders become the server's $n, numbered as SQLite numbers them:
// ?NNN is NNN, a bare ? the highest so far plus one; the names come after
// the positional values, a name used twice is one value.
std::vector<QVariant> numberPlaceholders(Tokens& tokens, const QVariantList& positional,
                                         const QHash<QString, QVariant>& named)
{
    const int base = int(positional.size());
    int highest = 0;
    QStringList names;
    for (Token& t : tokens) {
        if (t.kind != Kind::Placeholder)
            continue;
        int number;
        if (t.text.startsWith(QLatin1Char('?'))) {
            number = t.text.size() > 1 ? t.text.mid(1).toInt() : highest + 1;
            if (number < 1)
                throw DbError(QStringLiteral("语句的参数 %1 没有值").arg(t.text));
            highest = std::max(highest, number);
        } else {
            qsizetype slot = names.indexOf(t.text);
            if (slot < 0) {
                slot = names.size();
                names << t.text;
            }
            number = base + int(slot) + 1;
        }
        t.text = QLatin1Char('$') + QString::number(number);
    }

    if (positional.size() > highest && names.isEmpty())
        throw DbError(QStringLiteral("绑定值多于语句的参数"));
    if (positional.size() < highest)
        throw DbError(QStringLiteral("语句的参数 %1 没有值").arg(positional.size() + 1));
    std::vector<QVariant> params(positional.cbegin(), positional.cend());
    params.reserve(size_t(base + names.size()));
    for (const QString& name : names) {
        const auto v = named.constFind(name);
        if (v == named.cend())
            throw DbError(QStringLiteral("语句的参数 %1 没有值").arg(name));
        params.push_back(*v);
    }
    return params;
}

// SQLite's LIKE ignores the letter case of ASCII letters and has no escape
// character unless told; the server's minds the case and takes a backslash.
// A pattern without ESCAPE gets ESCAPE ''.
void likeAsInFile(Tokens& tokens)
{
    Tokens out;
    out.reserve(tokens.size() + 4);
    int depth = 0;
    std::optional<int> likeDepth; // where a LIKE waits for the end of its pattern
    auto endPattern = [&] {
        if (likeDepth != depth)
            return;
        addAfterTerm(out, " ESCAPE ''");
        likeDepth.reset();
    };
    for (Token& t : tokens) {
        if (t.kind == Kind::Word) {
            if (likeDepth == depth && t.is("ESCAPE"))
                likeDepth.reset();
            else if (likeDepth == depth &&
                     oneOf(t.text,
                           {"AND", "OR", "ORDER", "GROUP", "LIMIT", "OFFSET", "HAVING", "THEN", "ELSE", "END",
                            "WHEN", "UNION", "EXCEPT", "INTERSECT", "FROM", "AS", "IS", "NOT", "WINDOW"}))
                endPattern();
            if (t.is("LIKE")) {
                t.text = QStringLiteral("ILIKE");
                likeDepth = depth;
            }
        } else if (t.isPunct('(')) {
            ++depth;
        } else if (t.isPunct(')')) {
            endPattern();
            --depth;
        } else if (t.isPunct(',') || t.isPunct(';')) {
            endPattern();
        }
        out.push_back(std::move(t));
    }
    endPattern();
    tokens = std::move(out);
}

// The file engine sorts NULL before every value, the server after: each
// ORDER BY term that does not say gets NULLS FIRST (NULLS LAST when DESC).
void nullsAsInFile(Tokens& tokens)
{
    struct Order {
        int depth;
        bool desc = false;
        bool hasNulls = false;
        bool any = false; // the term has begun
    };
    std::vector<Order> orders;
    int depth = 0;
    bool afterOrder = false;
    Tokens out;
    out.reserve(tokens.size() + 4);
    auto inOrder = [&] { return !orders.empty() && orders.back().depth == depth; };
    // At a comma or bracket the words go right before it, at a keyword or
    // the end after the term's last piece.
    auto endTerm = [&](bool afterTerm) {
        Order& o = orders.back();
        if (o.any && !o.hasNulls) {
            const char* nulls = o.desc ? " NULLS LAST" : " NULLS FIRST";
            if (afterTerm)
                addAfterTerm(out, nulls);
            else
                out.push_back(added(nulls));
        }
        o = Order{o.depth};
    };
    for (Token& t : tokens) {
        if (t.kind == Kind::Word && afterOrder && t.is("BY")) {
            orders.push_back(Order{depth});
            afterOrder = false;
        } else if (t.kind == Kind::Word) {
            afterOrder = t.is("ORDER");
            if (inOrder() &&
                oneOf(t.text, {"LIMIT", "OFFSET", "FOR", "FETCH", "UNION", "EXCEPT", "INTERSECT"})) {
                endTerm(true);
                orders.pop_back();
            } else if (inOrder()) {
                if (t.is("DESC"))
                    orders.back().desc = true;
                else if (t.is("ASC"))
                    orders.back().desc = false;
                else if (t.is("NULLS"))
                    orders.back().hasNulls = true;
                orders.back().any = true;
            }
        } else if (t.isPunct('(')) {
            if (inOrder())
                orders.back().any = true;
            ++depth;
        } else if (t.isPunct(')') || t.isPunct(';')) {
            if (inOrder()) {
                endTerm(false);
                orders.pop_back();
            }
            if (t.isPunct(')'))
                --depth;
        } else if (t.isPunct(',')) {
            if (inOrder())
                endTerm(false);
        } else if (!t.blank() && t.kind != Kind::Added && inOrder()) {
            orders.back().any = true;
        }
        out.push_back(std::move(t));
    }
    while (!orders.empty()) {
        endTerm(true);
        orders.pop_back();
    }
    tokens = std::move(out);
}

} // namespace

// The statement as pieces, one pass per difference between the two
// dialects, the pieces joined again.
Translated translate(const QString& sql, const QVariantList& positional,
                     const QHash<QString, QVariant>& named)
{
    Tokens tokens = sqltokens::tokenize(sql);
    Translated t;
    t.spelling = foldNames(tokens);
    nameSubqueries(tokens);
    t.params = numberPlaceholders(tokens, positional, named);
    likeAsInFile(tokens);
    nullsAsInFile(tokens);
    QString out;
    out.reserve(sql.size() + 32);
    for (const Token& token : tokens)
        out += token.text;
    t.sql = out.toUtf8();
    return t;
}

} // namespace pgengine
