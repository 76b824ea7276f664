/*
 * Carries values between QVariant and SQLite. typeOf sorts a variant into one of five storage
 * types, and text, literal and bind each switch on that sort, while column maps SQLite's column
 * type back to a variant. Statement pairs prepare with finalize and turns failure codes into
 * DbError through throwEngineError. run chains preparing, bindAll and stepping to the end, then
 * reports the change count. Every error carries both the user text from engineText and the
 * engine's raw message.
 */
#include "data/sqlvalue.h"

#include "data/dberror.h"
#include "data/enginetext.h"

#include <sqlite3.h>

namespace sqlvalue {

// An invalid or null variant is Null whatever its type. Bool counts as Integer, so true binds as
// 1. Any type not listed falls to Text and is carried through toString().
Type typeOf(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return Type::Null;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return Type::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return Type::Float;
    case QMetaType::QByteArray:
        return Type::Blob;
    default:
        return Type::Text;
    }
}

QString text(const QVariant& v)
{
    switch (typeOf(v)) {
    case Type::Null:
        return QString();
    case Type::Float:
        // Fifteen significant digits hide binary noise: 0.1 shows as "0.1", not
        // "0.10000000000000001".
        return QString::number(v.toDouble(), 'g', 15);
    default:
        return v.toString();
    }
}

QString literal(const QVariant& v)
{
    switch (typeOf(v)) {
    case Type::Null:
        return QStringLiteral("NULL");
    case Type::Integer:
        return v.toString();
    case Type::Float:
        // Seventeen digits let the literal read back as exactly the same double, unlike text().
        return QString::number(v.toDouble(), 'g', 17);
    case Type::Blob:
        // For example, the bytes 00 and ff give X'00ff'.
        return QStringLiteral("X'%1'").arg(QString::fromLatin1(v.toByteArray().toHex()));
    case Type::Text:
        break;
    }
    QString s = v.toString();
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

QString logLiteral(const QVariant& v)
{
    // Stored passwords are argon2 hash strings ("$argon2id$v=19$...").
    if (typeOf(v) == Type::Text && v.toString().startsWith(QLatin1String("$argon2")))
        return QStringLiteral("'******'");
    return literal(v);
}

QString quoteIdent(const QString& name)
{
    QString s = name;
    // For example, a"b becomes "a""b".
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString engineMessage(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

void throwEngineError(sqlite3* db)
{
    const QString raw = engineMessage(db);
    // The extended code chooses the user text, and the raw message goes along as the second
    // argument.
    throw DbError(engineText(sqlite3_extended_errcode(db), raw), raw);
}

void bind(sqlite3_stmt* st, int index, const QVariant& v)
{
    switch (typeOf(v)) {
    case Type::Null:
        sqlite3_bind_null(st, index);
        break;
    case Type::Integer:
        // Unsigned values beyond qint64 keep their bits, as the engine stores them.
        sqlite3_bind_int64(st, index,
                           v.metaType().id() == QMetaType::ULongLong || v.metaType().id() == QMetaType::ULong
                               ? qint64(v.toULongLong())
                               : v.toLongLong());
        break;
    case Type::Float:
        sqlite3_bind_double(st, index, v.toDouble());
        break;
    case Type::Blob: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because b is destroyed at the end of this
        // block, before the statement steps.
        sqlite3_bind_blob64(st, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        break;
    }
    case Type::Text: {
        const QByteArray t = v.toString().toUtf8();
        // The copy is needed for the same reason: t dies at the end of the block.
        sqlite3_bind_text64(st, index, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        break;
    }
    }
}

// A NULL, or any other column type, gives an invalid QVariant, which typeOf reads back as Null.
QVariant column(sqlite3_stmt* st, int c)
{
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(st, c)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, c));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                          sqlite3_column_bytes(st, c)));
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c)));
    default:
        return QVariant();
    }
}

Statement::Statement(sqlite3* db, const char* sql, int bytes, const char** tail) : m_db(db)
{
    // When sql is empty or only comments, m_st stays null. When preparing fails, the constructor
    // throws, so the destructor never runs.
    if (sqlite3_prepare_v2(db, sql, bytes, &m_st, tail) != SQLITE_OK)
        throwEngineError(db);
}

Statement::Statement(sqlite3* db, const QString& sql) : m_db(db)
{
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_st, nullptr) != SQLITE_OK)
        throwEngineError(db);
}

Statement::~Statement()
{
    // sqlite3_finalize on a null statement does nothing.
    sqlite3_finalize(m_st);
}

void Statement::bindAll(const QVariantList& values)
{
    // SQLite numbers its parameters from 1.
    for (int i = 0; i < values.size(); ++i)
        bind(m_st, i + 1, values.at(i));
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_st);
    if (rc == SQLITE_ROW)
        return true;
    // Any code other than a row or done throws, for example a busy or constraint failure.
    if (rc != SQLITE_DONE)
        throwEngineError(m_db);
    return false;
}

int run(sqlite3* db, const QString& sql, const QVariantList& values)
{
    Statement st(db, sql);
    st.bindAll(values);
    // The loop drops any rows, so the statement runs to completion before the count is read.
    while (st.step()) {
    }
    return sqlite3_changes(db);
}

} // namespace sqlvalue
