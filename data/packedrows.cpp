// Packed rows: the form in which a dataset keeps its rows.
#include "data/packedrows.h"

#include "data/sqlvalue.h"

#include <cstring>
#include <vector>
#include <sqlite3.h>

namespace sqlvalue {

namespace {

// A packed row: per column in order, one header byte and its payload.  The
// header is the length of a text of up to 191 bytes that follows it (most
// values), or one of the tags below.  No table of offsets: a column is found
// by skipping the values before it, a few bytes each, which costs less than
// the table's room on every one of a million rows.
constexpr unsigned char kShortTextMax = 0xbf;
enum Tag : unsigned char {
    TagNull = 0xc0,
    TagInt = 0xc1,    // zigzag varint
    TagFloat = 0xc2,  // 8 bytes
    TagText = 0xc3,   // varint length, the bytes
    TagBlob = 0xc4,   // varint length, the bytes
    TagShared = 0xc5, // varint index into the arena's shared texts
};

struct Cell {
    const char* data = nullptr;
    qint64 i = 0; // integer, or the shared text's index
    double d = 0;
    quint32 n = 0;
    unsigned char tag = TagNull; // TagText also for short texts
};

int lengthSize(quint64 n)
{
    int k = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++k;
    }
    return k;
}

char* putLength(char* out, quint64 n)
{
    while (n >= 0x80) {
        *out++ = char((n & 0x7f) | 0x80);
        n >>= 7;
    }
    *out++ = char(n);
    return out;
}

const char* getLength(const char* in, quint64* n)
{
    quint64 v = 0;
    int shift = 0;
    unsigned char b;
    do {
        b = static_cast<unsigned char>(*in++);
        v |= quint64(b & 0x7f) << shift;
        shift += 7;
    } while (b & 0x80);
    *n = v;
    return in;
}

quint64 zigzag(qint64 v)
{
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}

qsizetype valueSize(const Cell& c)
{
    switch (c.tag) {
    case TagInt:
        return 1 + lengthSize(zigzag(c.i));
    case TagFloat:
        return 1 + 8;
    case TagShared:
        return 1 + lengthSize(quint64(c.i));
    case TagText:
        if (c.n <= kShortTextMax)
            return 1 + qsizetype(c.n);
        return 1 + lengthSize(c.n) + qsizetype(c.n);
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
    qsizetype size = 0;
    for (int c = 0; c < count; ++c)
        size += valueSize(cells[c]);
    char* out = place(size);
    for (int c = 0; c < count; ++c) {
        const Cell& v = cells[c];
        switch (v.tag) {
        case TagInt:
            *out++ = char(TagInt);
            out = putLength(out, zigzag(v.i));
            break;
        case TagFloat:
            *out++ = char(TagFloat);
            std::memcpy(out, &v.d, 8);
            out += 8;
            break;
        case TagShared:
            *out++ = char(TagShared);
            out = putLength(out, quint64(v.i));
            break;
        case TagText:
        case TagBlob:
            if (v.tag == TagText && v.n <= kShortTextMax) {
                *out++ = char(v.n);
            } else {
                *out++ = char(v.tag);
                out = putLength(out, v.n);
            }
            if (v.n)
                std::memcpy(out, v.data, v.n);
            out += v.n;
            break;
        default:
            *out++ = char(TagNull);
            break;
        }
    }
    return size;
}

// One allocation of the exact size.
QByteArray build(const Cell* cells, int count)
{
    QByteArray p;
    buildInto(cells, count, [&p](qsizetype size) {
        p = QByteArray(size, Qt::Uninitialized);
        return p.data();
    });
    return p;
}

// The value after the one at p.
const char* skipValue(const char* p)
{
    const auto h = static_cast<unsigned char>(*p++);
    if (h <= kShortTextMax)
        return p + h;
    quint64 n = 0;
    switch (h) {
    case TagInt:
    case TagShared:
        return getLength(p, &n);
    case TagFloat:
        return p + 8;
    case TagText:
    case TagBlob:
        p = getLength(p, &n);
        return p + n;
    default:
        return p;
    }
}

// Where column c's value starts.
const char* valueAt(const QByteArray& packed, int column)
{
    const char* p = packed.constData();
    for (int c = 0; c < column; ++c)
        p = skipValue(p);
    return p;
}

// The bytes of a text value at p (short, long or shared); false for others.
bool textAt(const char* p, const RowArena* arena, const char** data, quint32* size)
{
    const auto h = static_cast<unsigned char>(*p);
    quint64 n = 0;
    if (h <= kShortTextMax) {
        *data = p + 1;
        *size = h;
        return true;
    }
    if (h == TagText) {
        *data = getLength(p + 1, &n);
        *size = quint32(n);
        return true;
    }
    if (h == TagShared) {
        getLength(p + 1, &n);
        Q_ASSERT(arena);
        if (!arena)
            return false;
        const char* s = arena->shared(quint32(n));
        *data = getLength(s, &n);
        *size = quint32(n);
        return true;
    }
    return false;
}

// Whether two short texts of n bytes are the same: a call of memcmp costs
// more than the comparison itself for texts of a few words.
bool sameShort(const char* a, const char* b, quint32 n)
{
    if (n >= 8) {
        for (quint32 k = 0; k + 8 <= n; k += 8) {
            quint64 x, y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y)
                return false;
        }
        quint64 x, y; // the last eight bytes, overlapping those compared
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        quint32 x, y, u, v;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        std::memcpy(&u, a + n - 4, 4);
        std::memcpy(&v, b + n - 4, 4);
        return x == y && u == v;
    }
    for (quint32 k = 0; k < n; ++k)
        if (a[k] != b[k])
            return false;
    return true;
}

// A fast hash of a short text, for the arena's shared texts.
quint32 shortHash(const char* p, quint32 n)
{
    quint64 h = 0x9e3779b97f4a7c15ull ^ n;
    const char* const end = p + n;
    for (; end - p >= 8; p += 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    // The tail's bytes as the low bytes of a word, read as whole words
    // (overlapping those before) instead of a byte at a time.
    const quint32 tail = quint32(end - p);
    quint64 w = 0;
    if (tail > 0 && n >= 8) {
        std::memcpy(&w, end - 8, 8);
        w >>= 8 * (8 - tail);
    } else if (tail >= 4) {
        quint32 first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, end - 4, 4);
        w = first;
        if (tail > 4)
            w |= quint64(last >> (8 * (8 - tail))) << 32;
    } else {
        for (quint32 k = 0; k < tail; ++k)
            w |= quint64(static_cast<unsigned char>(p[k])) << (8 * k);
    }
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return quint32(h);
}

void readCells(sqlite3_stmt* st, int first, int count, Cell* cells)
{
    // Straight from the engine's bytes: no QVariant or QString on the way.
    // One engine call per column: the values' own accessors take no
    // connection lock, and the connection is only ever used from the thread
    // that steps the statement.
    for (int c = 0; c < count; ++c) {
        sqlite3_value* v = sqlite3_column_value(st, first + c);
        Cell& cell = cells[c];
        switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            cell = Cell{.i = sqlite3_value_int64(v), .tag = TagInt};
            break;
        case SQLITE_FLOAT:
            cell = Cell{.d = sqlite3_value_double(v), .tag = TagFloat};
            break;
        case SQLITE_TEXT: {
            // The bytes as stored (a Corvane database is UTF-8): read as a
            // blob, the engine need not copy them to add a terminating NUL.
            const char* t = static_cast<const char*>(sqlite3_value_blob(v));
            cell = Cell{.data = t, .n = quint32(sqlite3_value_bytes(v)), .tag = TagText};
            break;
        }
        case SQLITE_BLOB: {
            const char* b = static_cast<const char*>(sqlite3_value_blob(v));
            cell = Cell{.data = b, .n = quint32(sqlite3_value_bytes(v)), .tag = TagBlob};
            break;
        }
        default:
            cell = Cell{};
            break;
        }
    }
}

// The cells of a statement's current row: on the stack for the usual widths.
class RowCells {
public:
    RowCells(sqlite3_stmt* st, int first, int count)
    {
        if (count > kMaxInline) {
            m_many.resize(size_t(count));
            m_cells = m_many.data();
        }
        readCells(st, first, count, m_cells);
    }
    Cell* get() { return m_cells; }

private:
    static constexpr int kMaxInline = 64;
    Cell m_inline[kMaxInline];
    std::vector<Cell> m_many;
    Cell* m_cells = m_inline;
};

} // namespace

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

QByteArray packRow(sqlite3_stmt* st, int first, int count)
{
    RowCells cells(st, first, count);
    return build(cells.get(), count);
}

// Per column while packing: an open-addressed table of the texts shared so
// far.  A column whose texts keep differing (codes, names, phones) stops
// sharing soon, so it costs a lookup per row only for its first rows.
struct RowArena::Column {
    struct Slot {
        quint32 key = 0;            // the text's hash with its size in the low bits
        quint32 index = 0;          // shared index + 1; 0: empty
        const char* text = nullptr; // that shared text's bytes, without a second lookup
    };
    std::vector<Slot> table;
    // The text found last: a column sorted or grouped repeats it row after row.
    const char* lastText = nullptr;
    quint32 lastSize = 0;
    quint32 lastIndex = 0;
    quint32 used = 0;
    quint64 lookups = 0;
    quint64 fullLookups = 0; // lookups since the table filled up
    quint64 fullHits = 0;
    bool off = false;
};

namespace {
// Texts shorter than this gain nothing from a reference of two bytes or more.
constexpr quint32 kShareMin = 3;
// Longer texts are rarely repeated word for word.
constexpr quint32 kShareMax = 48;
static_assert(kShareMax < 64, "a slot's key keeps the size in six bits");
// How many different texts one column may share in one list; the table stays
// small enough to be read from the cache.
constexpr quint32 kShareDistinct = 16384;
// After this many rows a column whose texts are mostly different stops.
constexpr quint64 kShareTrial = 16384;
// After this many a column of texts nearly all different (names, addresses,
// ID numbers) stops sooner: filling its table costs more than all its hits.
constexpr quint64 kShareEarlyTrial = 2048;
} // namespace

RowArena::RowArena() = default;
RowArena::~RowArena() = default;

char* RowArena::Room::place(qsizetype size, qsizetype chunkSize)
{
    if (chunks.empty() || left < size) {
        const qsizetype chunk = std::max<qsizetype>(chunkSize, size);
        chunks.emplace_back(new char[size_t(chunk)]);
        next = chunks.back().get();
        left = chunk;
    }
    char* at = next;
    next += size;
    left -= size;
    return at;
}

char* RowArena::place(qsizetype size)
{
    return m_rowRoom.place(size, kChunk);
}

char* RowArena::placeShared(qsizetype size)
{
    // Apart from the rows, so the texts looked up while packing stay close.
    return m_sharedRoom.place(size, kChunk / 16);
}

qint64 RowArena::share(int column, const char* data, quint32 size)
{
    if (size < kShareMin || size > kShareMax)
        return -1;
    if (m_columns.size() <= size_t(column))
        m_columns.resize(size_t(column) + 1);
    Column& col = m_columns[size_t(column)];
    if (col.off)
        return -1;
    ++col.lookups;
    if (col.table.empty())
        col.table.resize(64);
    if (col.lastText && size == col.lastSize && sameShort(col.lastText, data, size)) {
        col.fullHits += col.used >= kShareDistinct;
        return qint64(col.lastIndex);
    }
    const quint32 h = shortHash(data, size);
    // kShareMax fits the key's low six bits: a slot of another size is
    // passed over without reading its text.
    const quint32 key = (h << 6) | size;
    const size_t mask = col.table.size() - 1;
    size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
        const Column::Slot& slot = col.table[i];
        if (slot.index == 0)
            break;
        if (slot.key == key && sameShort(slot.text, data, size)) {
            col.fullHits += col.used >= kShareDistinct;
            col.lastText = slot.text;
            col.lastSize = size;
            col.lastIndex = slot.index - 1;
            return qint64(slot.index - 1);
        }
    }
    if ((col.lookups >= kShareTrial && quint64(col.used) * 4 > col.lookups * 3) ||
        (col.lookups >= kShareEarlyTrial && quint64(col.used) * 20 > col.lookups * 19)) {
        col.off = true; // mostly different texts: kept in the rows from here on
        col.table = {};
        return -1;
    }
    if (col.used >= kShareDistinct) {
        // Full: worth its lookups only while most texts are found in it.
        if (++col.fullLookups >= kShareTrial && col.fullHits * 2 < col.fullLookups) {
            col.off = true;
            col.table = {};
        }
        return -1;
    }
    if (m_sharedCount >= kSharedBlock * kSharedBlocks)
        return -1; // room for no more: kept in the row
    if (!m_sharedBlocks)
        m_sharedBlocks = std::make_unique<std::unique_ptr<const char*[]>[]>(kSharedBlocks);
    std::unique_ptr<const char*[]>& block = m_sharedBlocks[m_sharedCount / kSharedBlock];
    if (!block)
        block = std::make_unique<const char*[]>(kSharedBlock);
    char* copy = placeShared(lengthSize(size) + size);
    char* bytes = putLength(copy, size);
    std::memcpy(bytes, data, size);
    block[m_sharedCount % kSharedBlock] = copy;
    ++m_sharedCount;
    col.table[i] = Column::Slot{key, m_sharedCount, bytes};
    if (++col.used * 2 > col.table.size()) {
        // Grow to keep the probes short.
        std::vector<Column::Slot> bigger(col.table.size() * 2);
        const size_t m = bigger.size() - 1;
        for (const Column::Slot& old : col.table) {
            if (old.index == 0)
                continue;
            size_t j = (old.key >> 6) & m;
            while (bigger[j].index != 0)
                j = (j + 1) & m;
            bigger[j] = old;
        }
        col.table = std::move(bigger);
    }
    return qint64(m_sharedCount - 1);
}

void RowArena::finish()
{
    m_columns = {};
}

namespace {
// A row's recurring texts replaced by their shared copies in the arena.
void shareTexts(Cell* cells, int count, RowArena& arena)
{
    for (int c = 0; c < count; ++c) {
        Cell& cell = cells[c];
        if (cell.tag != TagText)
            continue;
        const qint64 index = arena.share(c, cell.data, cell.n);
        if (index >= 0) {
            cell.tag = TagShared;
            cell.i = index;
        }
    }
}
} // namespace

QByteArray packRowInto(sqlite3_stmt* st, int first, int count, RowArena& arena)
{
    RowCells row(st, first, count);
    Cell* cells = row.get();
    shareTexts(cells, count, arena);
    char* at = nullptr;
    const qsizetype size = buildInto(cells, count, [&](qsizetype n) { return at = arena.place(n); });
    return QByteArray::fromRawData(at, size);
}

bool packedText(const QByteArray& packed, int column, const char** data, quint32* size,
                const RowArena* arena)
{
    return textAt(valueAt(packed, column), arena, data, size);
}

namespace {
QVariant valueOf(const char* p, const RowArena* arena)
{
    const char* data = nullptr;
    quint32 size = 0;
    if (textAt(p, arena, &data, &size))
        return QVariant(QString::fromUtf8(data, qsizetype(size)));
    quint64 n = 0;
    switch (static_cast<unsigned char>(*p)) {
    case TagInt:
        getLength(p + 1, &n);
        return QVariant(unzigzag(n));
    case TagFloat: {
        double d;
        std::memcpy(&d, p + 1, sizeof d);
        return QVariant(d);
    }
    case TagBlob:
        data = getLength(p + 1, &n);
        return QVariant(QByteArray(data, qsizetype(n)));
    default:
        return QVariant();
    }
}
} // namespace

QVariant unpack(const QByteArray& packed, int column, const RowArena* arena)
{
    return valueOf(valueAt(packed, column), arena);
}

QVariantList unpackAll(const QByteArray& packed, int count, const RowArena* arena)
{
    QVariantList out;
    out.reserve(count);
    const char* p = packed.constData();
    for (int c = 0; c < count; ++c, p = skipValue(p))
        out << valueOf(p, arena);
    return out;
}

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

void RowPacker::addText(const char* data, quint32 size)
{
    m_cells->cells.push_back(Cell{.data = data, .n = size, .tag = TagText});
}

void RowPacker::addBlob(const char* data, quint32 size)
{
    m_cells->cells.push_back(Cell{.data = data, .n = size, .tag = TagBlob});
}

QByteArray RowPacker::takeInto(RowArena& arena)
{
    std::vector<Cell>& cells = m_cells->cells;
    shareTexts(cells.data(), int(cells.size()), arena);
    char* at = nullptr;
    const qsizetype size = buildInto(cells.data(), int(cells.size()), [&](qsizetype n) { return at = arena.place(n); });
    cells.clear();
    return QByteArray::fromRawData(at, size);
}

QByteArray RowPacker::take()
{
    QByteArray p = build(m_cells->cells.data(), int(m_cells->cells.size()));
    m_cells->cells.clear();
    return p;
}

} // namespace sqlvalue
