#pragma once
// Packed rows: per value a header byte and its payload, a few bytes per
// value instead of a QVariant each (the layout is in packedrows.cpp).  The
// form in which a dataset keeps its rows.
#include <QByteArray>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <vector>

struct sqlite3_stmt;

namespace sqlvalue {

// A row of values, packed on its own (a row written back holds its own bytes).
QByteArray pack(const QVariantList& values);
// The current row of a statement, columns [first, first + count).
QByteArray packRow(sqlite3_stmt* st, int first, int count);
// Room for many packed rows in large blocks: a row costs its bytes only,
// without an allocation of its own.  A short text that recurs in a column
// (a type, a status, a date, an area) is kept once here and the rows refer
// to it, so the rows packed into an arena are read back with that arena, and
// are valid as long as it lives.  One thread may pack into it while others
// read the rows handed over before: nothing a row refers to ever moves.
class RowArena {
public:
    RowArena();
    ~RowArena();
    RowArena(const RowArena&) = delete;
    RowArena& operator=(const RowArena&) = delete;
    char* place(qsizetype size);
    // The shared text of that index: its length (7 bits a byte), then its bytes.
    const char* shared(quint32 index) const { return m_sharedBlocks[index / kSharedBlock][index % kSharedBlock]; }
    // Column `column` of the row being packed holds this text: the index of
    // its shared copy, or -1 when it is better kept in the row.
    qint64 share(int column, const char* data, quint32 size);
    // No more rows come: the lookup tables used while packing are freed.
    void finish();

private:
    static constexpr qsizetype kChunk = 1 << 20;
    struct Room {
        std::vector<std::unique_ptr<char[]>> chunks;
        char* next = nullptr;
        qsizetype left = 0;
        char* place(qsizetype size, qsizetype chunkSize);
    };
    char* placeShared(qsizetype size);
    Room m_rowRoom;
    Room m_sharedRoom;
    // The shared texts' addresses in blocks that never move (a vector that
    // grew would move under a reader); the table of blocks is made once.
    static constexpr quint32 kSharedBlock = 4096;
    static constexpr quint32 kSharedBlocks = 1024;
    std::unique_ptr<std::unique_ptr<const char*[]>[]> m_sharedBlocks;
    quint32 m_sharedCount = 0;
    struct Column;
    std::vector<Column> m_columns;
};
// packRow() into the arena; the result refers to the arena's bytes.
QByteArray packRowInto(sqlite3_stmt* st, int first, int count, RowArena& arena);
// A value of a packed row; arena: the one it was packed into, if any.
QVariant unpack(const QByteArray& packed, int column, const RowArena* arena = nullptr);
// The first count values of a packed row, in one pass.
QVariantList unpackAll(const QByteArray& packed, int count, const RowArena* arena = nullptr);

// Packs rows whose values come from elsewhere (the server's result): add each
// column's value in order, then take() the packed row.  Texts and blobs are
// copied by take(), so their bytes need only live until then.
class RowPacker {
public:
    explicit RowPacker(int columns);
    ~RowPacker();
    RowPacker(const RowPacker&) = delete;
    RowPacker& operator=(const RowPacker&) = delete;
    void addNull();
    void addInteger(qint64 value);
    void addFloat(double value);
    void addText(const char* data, quint32 size);
    void addBlob(const char* data, quint32 size);
    QByteArray take();
    // take() into the arena, its recurring short texts shared there.
    QByteArray takeInto(RowArena& arena);

private:
    struct Cells;
    Cells* m_cells;
};
// The UTF-8 bytes of a packed text value without unpacking it; false when
// the value is not text.
bool packedText(const QByteArray& packed, int column, const char** data, quint32* size,
                const RowArena* arena = nullptr);

} // namespace sqlvalue
