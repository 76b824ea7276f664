#pragma once
// Values between Qt and the engine: binding, reading back, the form the log
// shows them in, and the packed row form in which a dataset keeps its rows.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlvalue {

enum class Type { Null, Integer, Float, Blob, Text };

// The engine type a value is stored as.
Type typeOf(const QVariant& value);

// A value as the program shows it: null as empty text, a double in its
// shortest form of at most 15 digits.
QString text(const QVariant& value);

// A value in SQL literal form ('O''Brien', NULL, X'00ff'), for the error log.
QString literal(const QVariant& value);

// literal() as the error log shows it: a password hash string is masked, so
// no password material reaches the log, whatever statement carried it.
QString logLiteral(const QVariant& value);

// An identifier in double quotes.
QString quoteIdent(const QString& name);

// The engine's message for the last failure on this connection.
QString engineMessage(sqlite3* db);
// Throws the last failure on this connection as a DbError: the Chinese text
// for the user, the engine's own message kept beside it.
[[noreturn]] void throwEngineError(sqlite3* db);

void bind(sqlite3_stmt* st, int index, const QVariant& value);

// One result column of the current row.
QVariant column(sqlite3_stmt* st, int index);

// A prepared statement, finalised on every way out.  Preparing and stepping
// throw DbError with the engine's message.
class Statement {
public:
    // Prepares the first statement of sql[0, bytes); tail receives where the
    // next one starts.  An empty or comment-only text gives no statement.
    Statement(sqlite3* db, const char* sql, int bytes, const char** tail = nullptr);
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return m_st; }
    // Binds values in order from the first parameter.
    void bindAll(const QVariantList& values);
    // True while there is a row, false when the statement is done.
    bool step();

private:
    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
};

// Runs one statement with values bound in order; returns the rows it changed.
int run(sqlite3* db, const QString& sql, const QVariantList& values);

// Packed rows: per value a header byte and its payload, a few bytes per
// value instead of a QVariant each (the layout is in sqlvalue.cpp).
QByteArray pack(const QVariantList& values);
// The current row of a statement, columns [first, first + count).
QByteArray packRow(sqlite3_stmt* st, int first, int count);
// Room for many packed rows in large blocks: a row costs its bytes only,
// without an allocation of its own.  A short text that recurs in a column
// (a type, a status, a date, an area) is kept once here and the rows refer
// to it, so the rows packed into an arena are read back with that arena, and
// are valid as long as it lives.
class RowArena {
public:
    RowArena();
    ~RowArena();
    RowArena(const RowArena&) = delete;
    RowArena& operator=(const RowArena&) = delete;
    char* place(qsizetype size);
    // The shared text of that index: its length (7 bits a byte), then its bytes.
    const char* shared(quint32 index) const { return m_shared[index]; }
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
    std::vector<const char*> m_shared;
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

private:
    struct Cells;
    Cells* m_cells;
};
// The UTF-8 bytes of a packed text value without unpacking it; false when
// the value is not text.
bool packedText(const QByteArray& packed, int column, const char** data, quint32* size,
                const RowArena* arena = nullptr);

} // namespace sqlvalue
