#pragma once
// The pieces of a program statement as the server translation reads them
// (app/pgtranslate.cpp); apart so the tests can read them too.
#include <QString>
#include <vector>

namespace pgengine::sqltokens {

enum class Kind {
    Blank,        // spaces and line breaks
    LineComment,  // -- up to the line break
    BlockComment, // /* ... */
    String,       // '...', a doubled quote inside
    Name,         // "...", a doubled quote inside
    Word,         // a keyword or an unquoted name
    Number,       // digits and points
    Placeholder,  // ? ?NNN :name @name $name
    Punct,        // any other single character
    Added,        // words the translation puts in
};

struct Token {
    Kind kind;
    QString text; // as written; the pieces joined give the statement back

    // A word of the statement, ignoring letter case.
    bool is(const char* word) const
    {
        return kind == Kind::Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isPunct(char c) const { return kind == Kind::Punct && text.at(0) == QLatin1Char(c); }
    // Blanks and comments: nothing the rewrites look at.
    bool blank() const
    {
        return kind == Kind::Blank || kind == Kind::LineComment || kind == Kind::BlockComment;
    }
};

std::vector<Token> tokenize(const QString& sql);

} // namespace pgengine::sqltokens
