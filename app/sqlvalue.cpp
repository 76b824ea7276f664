/*
 * Moves values between QVariant and SQLite. bind and column map the five storage classes, text and
 * literal render values for display and for SQL, and Statement wraps prepare, step and finalize,
 * throwing DbError with the engine's message. It also packs a row into one byte array with an
 * offset table, so any column can be read back without decoding the others. pack, packRow,
 * packRowInto and RowPacker fill Cell records and share buildInto, while unpack and packedText
 * read the result. packRowInto places its rows in a RowArena's chunks without copying.
 */
#include "app/sqlvalue.h"

#include "app/dberror.h"
#include "app/enginetext.h"

#include <cstring>
#include <vector>
#include <sqlite3.h>

namespace sqlvalue {

namespace {

// Stored as the first byte of each packed value, so these numbers are part of the packed format.
enum Tag : char { TagNull = 0, TagInt = 1, TagFloat = 2, TagText = 3, TagBlob = 4 };

// A packed row: one byte saying how wide the offsets are (0: 16 bits, 1: 32
// bits, for rows of 64 KiB and more), the offset of each column's value, then
// per value a tag byte and its payload: 8 bytes for a number, a short length
// (7 bits a byte) and the bytes for a text or blob, nothing for null.
struct Cell {
    // Null by default, so a default Cell packs as a lone tag byte.
    Tag tag = TagNull;
    qint64 i = 0;
    double d = 0;
    // Borrowed pointer to text or blob bytes, which must stay alive until the row is built.
    const char* data = nullptr;
    quint32 n = 0;
};

// Bytes the 7-bit length takes: 1 below 128, 2 below 16384; e.g. 300 needs 2.
int lengthSize(quint32 n)
{
    int k = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++k;
    }
    return k;
}

// Low 7 bits first, with the high bit set on every byte but the last; 300 is written as 0xAC 0x02.
char* putLength(char* out, quint32 n)
{
    while (n >= 0x80) {
        *out++ = char((n & 0x7f) | 0x80);
        n >>= 7;
    }
    *out++ = char(n);
    return out;
}

// Reverses putLength, stopping at the first byte whose high bit is clear: 0xAC 0x02 gives 44 + (2
// << 7) = 300. Returns the position where the payload begins.
const char* getLength(const char* in, quint32* n)
{
    quint32 v = 0;
    int shift = 0;
    unsigned char b;
    do {
        b = static_cast<unsigned char>(*in++);
        v |= quint32(b & 0x7f) << shift;
        shift += 7;
    } while (b & 0x80);
    *n = v;
    return in;
}

// Must agree byte for byte with what buildInto writes, because the room is allocated from this
// sum.
qsizetype valueSize(const Cell& c)
{
    switch (c.tag) {
    case TagInt:
    case TagFloat:
        return 1 + 8;
    case TagText:
    case TagBlob:
        return 1 + lengthSize(c.n) + qsizetype(c.n);
    default:
        return 1;
    }
}

// Writes the packed row into the room place(size) gives, of the exact size.
template <class Place>
qsizetype buildInto(const Cell* cells, int count, Place place)
{
    qsizetype values = 0;
    for (int c = 0; c < count; ++c)
        values += valueSize(cells[c]);
    // Offsets become wide when the whole row with 16-bit offsets would pass 0xffff bytes, e.g. 3
    // columns holding 70000 bytes of values. Every offset is smaller than that narrow total, so a
    // row under the limit keeps all its offsets within 16 bits.
    const bool wide = 1 + 2 * qsizetype(count) + values > 0xffff;
    const qsizetype table = 1 + qsizetype(count) * (wide ? 4 : 2);
    // place receives the exact total, table plus values, and returns where to write it.
    char* base = place(table + values);
    base[0] = char(wide ? 1 : 0);
    char* out = base + table;
    for (int c = 0; c < count; ++c) {
        // Offsets count from the row's first byte, table included, and are copied with memcpy
        // because the table is unaligned.
        const quint32 off = quint32(out - base);
        if (wide) {
            std::memcpy(base + 1 + qsizetype(c) * 4, &off, 4);
        } else {
            const quint16 o16 = quint16(off);
            std::memcpy(base + 1 + qsizetype(c) * 2, &o16, 2);
        }
        const Cell& v = cells[c];
        *out++ = char(v.tag);
        switch (v.tag) {
        case TagInt:
            std::memcpy(out, &v.i, 8);
            out += 8;
            break;
        case TagFloat:
            std::memcpy(out, &v.d, 8);
            out += 8;
            break;
        case TagText:
        case TagBlob:
            out = putLength(out, v.n);
            // The copy is skipped for empty text or blobs, whose data pointer may be null.
            if (v.n)
                std::memcpy(out, v.data, v.n);
            out += v.n;
            break;
        default:
            break;
        }
    }
    return table + values;
}

// One allocation of the exact size.
QByteArray build(const Cell* cells, int count)
{
    // Allocated uninitialised, because buildInto writes every byte: the width byte, every offset
    // and every value.
    QByteArray p;
    buildInto(cells, count, [&p](qsizetype size) {
        p = QByteArray(size, Qt::Uninitialized);
        return p.data();
    });
    return p;
}

// Where column c's value starts.
const char* valueAt(const QByteArray& packed, int column)
{
    const char* base = packed.constData();
    quint32 off = 0;
    // The first byte gives the offset width that buildInto chose.
    if (base[0]) {
        std::memcpy(&off, base + 1 + qsizetype(column) * 4, 4);
    } else {
        quint16 o16 = 0;
        std::memcpy(&o16, base + 1 + qsizetype(column) * 2, 2);
        off = o16;
    }
    return base + off;
}

} // namespace

Type typeOf(const QVariant& v)
{
    // Invalid and null variants both become Null, so a null QString binds as SQL NULL, not as an
    // empty string.
    if (!v.isValid() || v.isNull())
        return Type::Null;
    switch (v.metaType().id()) {
    // Bool counts as an integer, so true binds and packs as 1.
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
    // Everything else, dates included, is treated as text through toString().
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
        // 15 significant digits for display, so 0.1+0.2 shows as 0.3.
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
        // 17 digits bring a double back exactly, so 0.1+0.2 becomes 0.30000000000000004 and the
        // literal reads back as the same value.
        return QString::number(v.toDouble(), 'g', 17);
    case Type::Blob:
        // Blobs become hex literals, e.g. bytes 0x01 0xff give X'01ff'.
        return QStringLiteral("X'%1'").arg(QString::fromLatin1(v.toByteArray().toHex()));
    case Type::Text:
        break;
    }
    QString s = v.toString();
    // Single quotes are doubled inside the quoted text, so it's becomes 'it''s'.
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
    // Embedded double quotes are doubled, so a"b becomes "a""b".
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
    // The extended error code chooses the program's wording, and the raw engine text travels with
    // it as the error's second part.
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
        // SQLITE_TRANSIENT makes the engine copy the bytes, which is needed because b is destroyed
        // at the end of this case.
        sqlite3_bind_blob64(st, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        break;
    }
    case Type::Text: {
        // Bound with its UTF-8 byte count and copied by the engine, as the blob case is, since t
        // dies at the end of this case.
        const QByteArray t = v.toString().toUtf8();
        sqlite3_bind_text64(st, index, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        break;
    }
    }
}

QVariant column(sqlite3_stmt* st, int c)
{
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER:
        // Integers always come back as qint64. Text is decoded with its byte count rather than up
        // to a NUL, so embedded NULs survive.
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
    // On failure DbError leaves the constructor, so no Statement object exists afterwards.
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
    sqlite3_finalize(m_st);
}

void Statement::bindAll(const QVariantList& values)
{
    // SQLite parameters are 1-based, so list item 0 binds ?1.
    for (int i = 0; i < values.size(); ++i)
        bind(m_st, i + 1, values.at(i));
}

bool Statement::step()
{
    // Returns true for each row and false once the statement is done. Any other code, such as a
    // busy or constraint error, throws.
    const int rc = sqlite3_step(m_st);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        throwEngineError(m_db);
    return false;
}

int run(sqlite3* db, const QString& sql, const QVariantList& values)
{
    Statement st(db, sql);
    st.bindAll(values);
    // Steps through every row and discards it, so statements that return rows still run to
    // completion.
    while (st.step()) {
    }
    // Counts the rows changed by the most recent insert, update or delete on this connection.
    return sqlite3_changes(db);
}

QByteArray pack(const QVariantList& values)
{
    std::vector<Cell> cells(size_t(values.size()));
    QList<QByteArray> bytes; // keeps texts and blobs alive until built
    bytes.reserve(values.size());
    for (int c = 0; c < values.size(); ++c) {
        const QVariant& v = values.at(c);
        Cell& cell = cells[size_t(c)];
        switch (typeOf(v)) {
        case Type::Null:
            break;
        case Type::Integer:
            cell.tag = TagInt;
            // Unsigned values beyond qint64 wrap here, as they do in bind.
            cell.i = v.toLongLong();
            break;
        case Type::Float:
            cell.tag = TagFloat;
            cell.d = v.toDouble();
            break;
        case Type::Blob:
        case Type::Text:
            cell.tag = typeOf(v) == Type::Blob ? TagBlob : TagText;
            bytes << (cell.tag == TagBlob ? v.toByteArray() : v.toString().toUtf8());
            cell.data = bytes.constLast().constData();
            cell.n = quint32(bytes.constLast().size());
            break;
        }
    }
    return build(cells.data(), int(cells.size()));
}

namespace {
// Declared ahead because packRow and packRowInto use it before its definition.
void readCells(sqlite3_stmt* st, int first, int count, Cell* cells);
}

QByteArray packRow(sqlite3_stmt* st, int first, int count)
{
    // Up to 64 cells sit on the stack, and only wider rows use a vector, so common rows need no
    // extra allocation for cells.
    constexpr int kMaxInline = 64;
    Cell inlineCells[kMaxInline];
    std::vector<Cell> many;
    Cell* cells = inlineCells;
    if (count > kMaxInline) {
        many.resize(size_t(count));
        cells = many.data();
    }
    // The cells point into the engine's current row, so the build must finish before the statement
    // steps again.
    readCells(st, first, count, cells);
    return build(cells, count);
}

char* RowArena::place(qsizetype size)
{
    // A new chunk is taken when none exists or the rest of the current one is too small. The old
    // chunk's unused tail is left behind, and a row larger than kChunk gets a chunk of exactly its
    // own size.
    if (m_chunks.empty() || m_left < size) {
        const qsizetype chunk = std::max<qsizetype>(kChunk, size);
        m_chunks.emplace_back(new char[size_t(chunk)]);
        m_next = m_chunks.back().get();
        m_left = chunk;
    }
    char* at = m_next;
    m_next += size;
    m_left -= size;
    return at;
}

QByteArray packRowInto(sqlite3_stmt* st, int first, int count, RowArena& arena)
{
    constexpr int kMaxInline = 64;
    Cell inlineCells[kMaxInline];
    std::vector<Cell> many;
    Cell* cells = inlineCells;
    if (count > kMaxInline) {
        many.resize(size_t(count));
        cells = many.data();
    }
    readCells(st, first, count, cells);
    char* at = nullptr;
    // The row is built in place inside the arena, and at records where buildInto wrote it.
    const qsizetype size = buildInto(cells, count, [&](qsizetype n) { return at = arena.place(n); });
    // fromRawData does not copy, so the result is valid only while the arena keeps its chunks.
    return QByteArray::fromRawData(at, size);
}

namespace {
void readCells(sqlite3_stmt* st, int first, int count, Cell* cells)
{
    // Straight from the engine's bytes: no QVariant or QString on the way.
    // One engine call per column: the values' own accessors take no
    // connection lock, and the connection is only ever used from the thread
    // that steps the statement.
    for (int c = 0; c < count; ++c) {
        // Column indexes are offset by first, e.g. first 2 with count 3 packs the statement's
        // columns 2, 3 and 4.
        sqlite3_value* v = sqlite3_column_value(st, first + c);
        Cell& cell = cells[c];
        switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            cell = Cell{TagInt, sqlite3_value_int64(v), 0, nullptr, 0};
            break;
        case SQLITE_FLOAT:
            cell = Cell{TagFloat, 0, sqlite3_value_double(v), nullptr, 0};
            break;
        case SQLITE_TEXT: {
            // The bytes as stored (a Corvane database is UTF-8): read as a
            // blob, the engine need not copy them to add a terminating NUL.
            const char* t = static_cast<const char*>(sqlite3_value_blob(v));
            // An empty text may give a null pointer with size 0, and buildInto then copies
            // nothing.
            cell = Cell{TagText, 0, 0, t, quint32(sqlite3_value_bytes(v))};
            break;
        }
        case SQLITE_BLOB: {
            const char* b = static_cast<const char*>(sqlite3_value_blob(v));
            cell = Cell{TagBlob, 0, 0, b, quint32(sqlite3_value_bytes(v))};
            break;
        }
        default:
            // NULL and any other type pack as a lone tag byte.
            cell = Cell{};
            break;
        }
    }
}
} // namespace

bool packedText(const QByteArray& packed, int column, const char** data, quint32* size)
{
    const char* p = valueAt(packed, column);
    // Only text answers. Null, numbers and blobs return false and leave data and size untouched.
    // The bytes given back point into packed and end with no NUL.
    if (*p != TagText)
        return false;
    *data = getLength(p + 1, size);
    return true;
}

QVariant unpack(const QByteArray& packed, int column)
{
    const char* p = valueAt(packed, column);
    switch (*p) {
    case TagInt: {
        qint64 i;
        // Copied with memcpy because the payload follows a one-byte tag and is unaligned.
        std::memcpy(&i, p + 1, sizeof i);
        return QVariant(i);
    }
    case TagFloat: {
        double d;
        std::memcpy(&d, p + 1, sizeof d);
        return QVariant(d);
    }
    case TagText:
    case TagBlob: {
        quint32 n = 0;
        const char* data = getLength(p + 1, &n);
        if (*p == TagText)
            return QVariant(QString::fromUtf8(data, qsizetype(n)));
        return QVariant(QByteArray(data, qsizetype(n)));
    }
    default:
        return QVariant();
    }
}

// Kept out of the header so that Cell stays private to this file.
struct RowPacker::Cells {
    std::vector<Cell> cells;
};

RowPacker::RowPacker(int columns) : m_cells(new Cells)
{
    m_cells->cells.reserve(size_t(columns));
}

RowPacker::~RowPacker()
{
    delete m_cells;
}

void RowPacker::addNull()
{
    m_cells->cells.push_back(Cell{});
}

void RowPacker::addInteger(qint64 value)
{
    Cell c;
    c.tag = TagInt;
    c.i = value;
    m_cells->cells.push_back(c);
}

void RowPacker::addFloat(double value)
{
    Cell c;
    c.tag = TagFloat;
    c.d = value;
    m_cells->cells.push_back(c);
}

// Only the pointer is stored, so the bytes must outlive the next take().
void RowPacker::addText(const char* data, quint32 size)
{
    Cell c;
    c.tag = TagText;
    c.data = data;
    c.n = size;
    m_cells->cells.push_back(c);
}

void RowPacker::addBlob(const char* data, quint32 size)
{
    Cell c;
    c.tag = TagBlob;
    c.data = data;
    c.n = size;
    m_cells->cells.push_back(c);
}

QByteArray RowPacker::take()
{
    // clear() empties the cells, so the packer starts the next row from its first column.
    QByteArray p = build(m_cells->cells.data(), int(m_cells->cells.size()));
    m_cells->cells.clear();
    return p;
}

} // namespace sqlvalue
