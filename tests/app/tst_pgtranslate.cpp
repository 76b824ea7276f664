// The program's statements in the server's dialect: placeholders numbered as
// SQLite numbers them, LIKE ignoring letter case without an escape
// character, NULLs ordered first, subqueries in FROM named; quotes and
// comments left as they are.  Needs no server.
#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/pgtranslate_p.h"

#include <QtTest>

using pgengine::sqltokens::Kind;

namespace {

// The values named placeholders find; positional values are 0, 1, 2...
const QHash<QString, QVariant>& namedValues()
{
    // Keys include their prefix (':', '@' or '$'), as the placeholders are written, and the values
    // "c", "w" and "v" identify each name in the params a translation returns.
    static const QHash<QString, QVariant> v{{QStringLiteral(":code"), QStringLiteral("c")},
                                            {QStringLiteral("@who"), QStringLiteral("w")},
                                            {QStringLiteral("$v"), QStringLiteral("v")}};
    return v;
}

// Value i is the number i, so the params read as positions: count 2 gives "0" and "1".
QVariantList positionalValues(int count)
{
    QVariantList values;
    for (int i = 0; i < count; ++i)
        values << i;
    return values;
}

} // namespace

class TstPgTranslate : public QObject {
    Q_OBJECT
private slots:
    void translate_data();
    void translate();
    void refusals_data();
    void refusals();
    void spelling_data();
    void spelling();
    void tokens_data();
    void tokens();
};

// Each row has the statement, how many positional values to bind, the expected text, and the
// expected params as strings in $-number order.
void TstPgTranslate::translate_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("values");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("params");

    // Placeholders.
    QTest::newRow("positional") << "SELECT * FROM taxer WHERE mCode = ? AND tCode = ?" << 2
                                << "SELECT * FROM taxer WHERE mCode = $1 AND tCode = $2"
                                << QStringList{"0", "1"};
    // ?1 used twice becomes $1 both times and binds one value.
    QTest::newRow("numbered reused") << "SELECT a FROM t WHERE x=?1 OR y=?1" << 1
                                     << "SELECT a FROM t WHERE x=$1 OR y=$1" << QStringList{"0"};
    // The bare ? takes $1, and :code takes the next free number, $2, reused at its second use;
    // named values follow the positional ones in params.
    QTest::newRow("named after positional")
        << "SELECT a FROM t WHERE x=? AND y=:code AND z=:code" << 1
        << "SELECT a FROM t WHERE x=$1 AND y=$2 AND z=$2" << QStringList{"0", "c"};
    // Trace: ?2 is $2; the bare ? takes one more than the highest number so far, $3; ?1 is $1; the
    // last ? is $4, the highest still being 3. Params stay in positional order, 0 to 3.
    QTest::newRow("numbered mixed with bare")
        << "SELECT ?2, ?, ?1, ? FROM t" << 4 << "SELECT $2, $3, $1, $4 FROM t"
        << QStringList{"0", "1", "2", "3"};
    // The bare ? gets $1 though written last, since positional values come first; names are
    // numbered by first use (:code $2, @who $3, $v $4), and the second :code reuses $2.
    QTest::newRow("names once each, in order")
        << "SELECT a FROM t WHERE a = :code OR b = @who OR c = :code OR d = $v OR e = ?" << 1
        << "SELECT a FROM t WHERE a = $2 OR b = $3 OR c = $2 OR d = $4 OR e = $1"
        << QStringList{"0", "c", "w", "v"};
    // A "::" cast right after a placeholder is not part of its name (:code::text gives $3::text),
    // and a cast on a column, a::date, is left alone.
    QTest::newRow("beside casts")
        << "SELECT ?::text, CAST(? AS INTEGER), a::date FROM t WHERE b = :code::text" << 2
        << "SELECT $1::text, CAST($2 AS INTEGER), a::date FROM t WHERE b = $3::text"
        << QStringList{"0", "1", "c"};

    // Quotes and comments are left as they are.
    QTest::newRow("quoted text untouched")
        << "SELECT 'a?b :c LIKE' FROM t WHERE n LIKE ? ESCAPE '\\'" << 1
        << "SELECT 'a?b :c LIKE' FROM t WHERE n ILIKE $1 ESCAPE '\\'" << QStringList{"0"};
    // Double-quoted names are lowered, doubled quotes inside included, while the single-quoted
    // text keeps its case.
    QTest::newRow("doubled quotes")
        << "SELECT 'it''s ?', \"Tax\"\"Code\", \"tCode\" FROM t WHERE \"aCode\" = ?" << 1
        << "SELECT 'it''s ?', \"tax\"\"code\", \"tcode\" FROM t WHERE \"acode\" = $1" << QStringList{"0"};
    QTest::newRow("texts holding placeholders")
        << "SELECT ':code?' || ? FROM t WHERE c = ':code' AND d = '?1'" << 1
        << "SELECT ':code?' || $1 FROM t WHERE c = ':code' AND d = '?1'" << QStringList{"0"};
    // A text like the names' numbering marks stays as written.
    QTest::newRow("text like a numbering mark")
        << "SELECT '$#0#', 'x' FROM t WHERE a = :code" << 0 << "SELECT '$#0#', 'x' FROM t WHERE a = $1"
        << QStringList{"c"};
    // Nothing inside either comment is changed, not even the ORDER BY, which gets no NULLS FIRST.
    QTest::newRow("comments") << "SELECT a -- who? :name LIKE\nFROM t WHERE b = ? /* ? :code ORDER BY */" << 1
                              << "SELECT a -- who? :name LIKE\nFROM t WHERE b = $1 /* ? :code ORDER BY */"
                              << QStringList{"0"};

    // LIKE.
    QTest::newRow("like without escape")
        << "SELECT a FROM t WHERE (n LIKE '%' || ? || '%') AND m LIKE ?" << 2
        << "SELECT a FROM t WHERE (n ILIKE '%' || $1 || '%' ESCAPE '') AND m ILIKE $2 ESCAPE ''"
        << QStringList{"0", "1"};
    // NOT LIKE becomes NOT ILIKE; the operand that already has ESCAPE '!' keeps it and gets no
    // second one.
    QTest::newRow("not like") << "SELECT a FROM t WHERE n NOT LIKE ? AND m NOT LIKE ? ESCAPE '!' ORDER BY a"
                              << 2
                              << "SELECT a FROM t WHERE n NOT ILIKE $1 ESCAPE '' AND m NOT ILIKE $2 ESCAPE "
                                 "'!' ORDER BY a NULLS FIRST"
                              << QStringList{"0", "1"};
    // ESCAPE '' is placed where the LIKE operand ends: before the closing bracket of (n LIKE ?),
    // and after the whole upper($2) call, before ", 1".
    QTest::newRow("like in brackets and a call")
        << "SELECT a FROM t WHERE (n LIKE ?) OR n LIKE upper(?) , 1" << 2
        << "SELECT a FROM t WHERE (n ILIKE $1 ESCAPE '') OR n ILIKE upper($2) ESCAPE '' , 1"
        << QStringList{"0", "1"};
    QTest::newRow("like with chinese pattern")
        << "SELECT * FROM taxer WHERE tName LIKE '%人民%' AND tCode = ? ORDER BY tName" << 1
        << "SELECT * FROM taxer WHERE tName ILIKE '%人民%' ESCAPE '' AND tCode = $1 ORDER BY tName NULLS "
           "FIRST"
        << QStringList{"0"};
    // The added words go before a line comment, which would swallow them.
    QTest::newRow("line comments after terms")
        << "SELECT a FROM t WHERE n LIKE ? -- the name\nORDER BY a -- first\n"
        << 1 << "SELECT a FROM t WHERE n ILIKE $1 ESCAPE '' -- the name\nORDER BY a NULLS FIRST -- first\n"
        << QStringList{"0"};

    // NULLs ordered as in the file.
    QTest::newRow("nulls as in the file")
        << "SELECT a FROM t ORDER BY a DESC, b LIMIT 1" << 0
        << "SELECT a FROM t ORDER BY a DESC NULLS LAST, b NULLS FIRST LIMIT 1" << QStringList{};
    // ASC or no direction gets NULLS FIRST and DESC gets NULLS LAST, matching SQLite, where NULL
    // sorts lowest; a term that names its own NULLS order is left as is.
    QTest::newRow("asc desc and own nulls")
        << "SELECT a FROM t ORDER BY a ASC, b DESC NULLS FIRST, c NULLS LAST, d DESC" << 0
        << "SELECT a FROM t ORDER BY a ASC NULLS FIRST, b DESC NULLS FIRST, c NULLS LAST, d DESC NULLS LAST"
        << QStringList{};
    // A bracketed term is one term, with the words added after its closing bracket.
    QTest::newRow("term in brackets")
        << "SELECT a FROM t ORDER BY (a + b), c" << 0
        << "SELECT a FROM t ORDER BY (a + b) NULLS FIRST, c NULLS FIRST" << QStringList{};
    // For a subquery term, NULLS LAST goes after the DESC that follows the subquery, before LIMIT.
    QTest::newRow("subquery as a term")
        << "SELECT * FROM t WHERE n LIKE 'a%' ORDER BY (SELECT 1) DESC LIMIT 1" << 0
        << "SELECT * FROM t WHERE n ILIKE 'a%' ESCAPE '' ORDER BY (SELECT 1) DESC NULLS LAST LIMIT 1"
        << QStringList{};
    // The ORDER BY inside a scalar subquery gets its own NULLS words, placed before its LIMIT.
    QTest::newRow("order in a subquery")
        << "SELECT (SELECT x FROM t ORDER BY 1 DESC LIMIT 1 OFFSET 19) FROM u ORDER BY y" << 0
        << "SELECT (SELECT x FROM t ORDER BY 1 DESC NULLS LAST LIMIT 1 OFFSET 19) FROM u ORDER BY y NULLS "
           "FIRST"
        << QStringList{};
    // An ORDER BY after a UNION is handled like any other.
    QTest::newRow("after a union") << "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1" << 0
                                   << "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 NULLS FIRST"
                                   << QStringList{};
    // A ';' ends the last term of each statement, so the words go before it.
    QTest::newRow("two statements")
        << "SELECT a FROM t ORDER BY a;\nSELECT b FROM u ORDER BY b DESC; " << 0
        << "SELECT a FROM t ORDER BY a NULLS FIRST;\nSELECT b FROM u ORDER BY b DESC NULLS LAST; "
        << QStringList{};
    // Trailing blanks and the newline stay after the added words.
    QTest::newRow("blanks at the end kept") << "SELECT a FROM t ORDER BY a \n"
                                            << 0 << "SELECT a FROM t ORDER BY a NULLS FIRST \n"
                                            << QStringList{};

    // Subqueries in FROM.
    QTest::newRow("subquery named")
        << "SELECT x FROM (SELECT x FROM t ORDER BY x) WHERE x > 0" << 0
        << "SELECT x FROM (SELECT x FROM t ORDER BY x NULLS FIRST) AS corvane_subquery WHERE x > 0"
        << QStringList{};
    // Only a FROM subquery without a name gets AS corvane_subquery; the outer one already has AS
    // s.
    QTest::newRow("nested, the outer one named")
        << "SELECT * FROM (SELECT n FROM (SELECT tCode AS n FROM taxer) WHERE n > 0) AS s ORDER BY n" << 0
        << "SELECT * FROM (SELECT n FROM (SELECT tCode AS n FROM taxer) AS corvane_subquery WHERE n > 0) AS "
           "s ORDER BY n NULLS FIRST"
        << QStringList{};
    // The subquery followed by a bare alias "a" counts as named and is left alone; only its ORDER
    // BY changes.
    QTest::newRow("joined with its name")
        << "SELECT * FROM taxer t JOIN (SELECT aCode FROM area ORDER BY aName DESC, aCode) a ON a.aCode = "
           "t.aCode"
        << 0
        << "SELECT * FROM taxer t JOIN (SELECT aCode FROM area ORDER BY aName DESC NULLS LAST, aCode NULLS "
           "FIRST) a ON a.aCode = t.aCode"
        << QStringList{};
    // A subquery at the very end of the statement is named too.
    QTest::newRow("at the end") << "SELECT * FROM (SELECT 1)" << 0
                                << "SELECT * FROM (SELECT 1) AS corvane_subquery" << QStringList{};
    // A comment between FROM and the bracket does not stop the subquery from being named.
    QTest::newRow("after a comment")
        << "SELECT * FROM /* the list */ (SELECT 1) WHERE 1 = 1" << 0
        << "SELECT * FROM /* the list */ (SELECT 1) AS corvane_subquery WHERE 1 = 1" << QStringList{};
}

void TstPgTranslate::translate()
{
    QFETCH(QString, sql);
    QFETCH(int, values);
    QFETCH(QString, expected);
    QFETCH(QStringList, params);
    pgengine::Translated t;
    // translate reports a refused statement by throwing DbError, so its message becomes the
    // failure text here.
    try {
        t = pgengine::translate(sql, positionalValues(values), namedValues());
    } catch (const DbError& e) {
        QFAIL(qPrintable(e.message()));
    }
    // t.sql holds UTF-8 bytes, decoded before comparing.
    QCOMPARE(QString::fromUtf8(t.sql), expected);
    QStringList got;
    for (const QVariant& v : t.params)
        got << v.toString();
    QCOMPARE(got, params);
}

void TstPgTranslate::refusals_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("values");
    QTest::addColumn<QString>("message");
    // Numbering starts at 1, so ?0 has no value.
    QTest::newRow("number 0") << "SELECT a FROM t WHERE b = ?0" << 1 << "语句的参数 ?0 没有值";
    QTest::newRow("values left over") << "SELECT a FROM t WHERE b = ?" << 2 << "绑定值多于语句的参数";
    // The ? inside quotes is no placeholder, so the one value is left over.
    QTest::newRow("a placeholder in text is none") << "SELECT '?' FROM t" << 1 << "绑定值多于语句的参数";
    // The second bare ? is number 2, beyond the single value, and the message names that number.
    QTest::newRow("values missing") << "SELECT a FROM t WHERE b = ? AND c = ?" << 1 << "语句的参数 2 没有值";
    QTest::newRow("numbered beyond the values")
        << "SELECT a FROM t WHERE b = ?3" << 2 << "语句的参数 3 没有值";
    // :code has a value, so only :nobody is named in the message.
    QTest::newRow("name without value")
        << "SELECT a FROM t WHERE b = :code OR c = :nobody" << 0 << "语句的参数 :nobody 没有值";
}

void TstPgTranslate::refusals()
{
    QFETCH(QString, sql);
    QFETCH(int, values);
    QFETCH(QString, message);
    try {
        pgengine::translate(sql, positionalValues(values), namedValues());
        // Reached only when no DbError was thrown.
        QFAIL("translated");
    } catch (const DbError& e) {
        QCOMPARE(e.message(), message);
    }
}

// The columns the server gives back folded are named again as the
// statement spells them.
void TstPgTranslate::spelling_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("folded");
    QTest::addColumn<QString>("expected");
    QTest::newRow("quoted") << "SELECT \"tName\" FROM taxer"
                            << "tname"
                            << "tName";
    // The mixed-case alias TName, though later in the statement, wins over the earlier lower-case
    // tname.
    QTest::newRow("alias spelled later") << "SELECT tname AS x, y AS TName FROM t"
                                         << "tname"
                                         << "TName";
    // The lower-case spelling after "Total" does not replace it.
    QTest::newRow("lower case does not undo it") << "SELECT Total, total FROM t"
                                                 << "total"
                                                 << "Total";
    // The doubled quote stands for one quote character in the restored name.
    QTest::newRow("doubled quote") << "SELECT 1 AS \"Tax\"\"Code\" FROM t"
                                   << "tax\"code"
                                   << "Tax\"Code";
    // "tRegistAddress" appears nowhere in the statement, yet it is restored, so canonicalName also
    // draws on spellings from outside the statement.
    QTest::newRow("schema column") << "SELECT * FROM taxer"
                                   << "tregistaddress"
                                   << "tRegistAddress";
}

void TstPgTranslate::spelling()
{
    QFETCH(QString, sql);
    QFETCH(QString, folded);
    QFETCH(QString, expected);
    // Translated with no values at all, since only the spelling it gathers is used.
    QCOMPARE(pgengine::canonicalName(folded, pgengine::translate(sql, {}, {}).spelling), expected);
}

// The pieces, joined, give the statement back; kinds: B blank, L line
// comment, C block comment, S text, N quoted name, W word, 9 number,
// ? placeholder, P punctuation.
void TstPgTranslate::tokens_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("kinds");
    // A placeholder's name ends before "::", which becomes two punctuation pieces followed by the
    // type word.
    QTest::newRow("cast after placeholder") << "?::text" << QStringList{"?", ":", ":", "text"} << "?PPW";
    QTest::newRow("cast after name") << ":a::int" << QStringList{":a", ":", ":", "int"} << "?PPW";
    // ?12, @who and $v are whole placeholders, but $1 splits into "$" and the number 1, so a
    // $-number already in the input is not a placeholder.
    QTest::newRow("names and numbers")
        << "?12 @who $v $1" << QStringList{"?12", " ", "@who", " ", "$v", " ", "$", "1"} << "?B?B?BP9";
    QTest::newRow("doubled quotes") << "'it''s'\"a\"\"b\"x" << QStringList{"'it''s'", "\"a\"\"b\"", "x"}
                                    << "SNW";
    // The line comment stops before its newline, which becomes a blank piece, and "-1" is a minus
    // sign followed by a number.
    QTest::newRow("comments") << "a-- b 'c\n/* d */-1"
                              << QStringList{"a", "-- b 'c", "\n", "/* d */", "-", "1"} << "WLBCP9";
    // Unclosed text, like the unclosed comment below, runs to the end as one piece instead of
    // failing.
    QTest::newRow("text left open") << "x = 'abc" << QStringList{"x", " ", "=", " ", "'abc"} << "WBPBS";
    QTest::newRow("comment left open") << "x /* abc" << QStringList{"x", " ", "/* abc"} << "WBC";
    QTest::newRow("chinese words") << "税户.名称 LIKE ?"
                                   << QStringList{"税户", ".", "名称", " ", "LIKE", " ", "?"} << "WPWBWB?";
    // The number stops at "1.5", and "e3" comes out as a separate word.
    QTest::newRow("number with a point")
        << "1.5e3,t.x" << QStringList{"1.5", "e3", ",", "t", ".", "x"} << "9WPWPW";
}

void TstPgTranslate::tokens()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, pieces);
    QFETCH(QString, kinds);
    // Indexed by each Kind's integer value, so the letters must stay in the enum's declaration
    // order.
    static const QString letter = QStringLiteral("BLCSNW9?P+"); // in the order of Kind
    QStringList gotPieces;
    QString gotKinds;
    for (const auto& t : pgengine::sqltokens::tokenize(sql)) {
        gotPieces << t.text;
        gotKinds += letter.at(int(t.kind));
    }
    QCOMPARE(gotPieces, pieces);
    QCOMPARE(gotKinds, kinds);
    // Joining the pieces restores the exact statement, so tokenizing neither drops nor adds a
    // character.
    QCOMPARE(gotPieces.join(QString()), sql);
}

QTEST_GUILESS_MAIN(TstPgTranslate)
#include "tst_pgtranslate.moc"
