// The packed form in which a list keeps its rows: every value read back as
// the engine holds it, whatever its type and length, also where a recurring
// text is kept once in the arena and the rows refer to it.
#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <QtTest>
#include <limits>
#include <sqlite3.h>

namespace {

struct Db {
    sqlite3* db = nullptr;
    Db() { sqlite3_open(":memory:", &db); }
    ~Db() { sqlite3_close(db); }
    void exec(const char* sql) { QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK); }
};

// Every row of the statement packed into one arena, then each value compared
// with the engine's own; returns the rows' packed bytes in all (-1 on a
// difference), and in *alone those of the rows packed each on its own.
qsizetype checkAll(sqlite3* db, const char* sql, qsizetype* alone = nullptr)
{
    qsizetype aloneBytes = 0;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return -1;
    const int n = sqlite3_column_count(st);
    sqlvalue::RowArena arena;
    QList<QByteArray> rows;
    QList<QVariantList> expected;
    while (sqlite3_step(st) == SQLITE_ROW) {
        rows << sqlvalue::packRowInto(st, 0, n, arena);
        QVariantList v;
        for (int c = 0; c < n; ++c)
            v << sqlvalue::column(st, c);
        expected << v;
        // The row packed on its own holds the same values.
        const QByteArray single = sqlvalue::packRow(st, 0, n);
        aloneBytes += single.size();
        for (int c = 0; c < n; ++c)
            if (sqlvalue::unpack(single, c) != v.at(c))
                return -1;
    }
    sqlite3_finalize(st);
    arena.finish(); // the rows stay readable after it
    if (alone)
        *alone = aloneBytes;
    qsizetype bytes = 0;
    for (int r = 0; r < rows.size(); ++r) {
        bytes += rows[r].size();
        if (sqlvalue::unpackAll(rows[r], n, &arena) != expected[r])
            return -1;
        for (int c = 0; c < n; ++c) {
            const QVariant got = sqlvalue::unpack(rows[r], c, &arena);
            const QVariant& want = expected[r][c];
            if (got.metaType() != want.metaType() || got != want) {
                qWarning() << "row" << r << "column" << c << got << want;
                return -1;
            }
            const char* p = nullptr;
            quint32 size = 0;
            const bool text = sqlvalue::packedText(rows[r], c, &p, &size, &arena);
            if (text != (want.metaType().id() == QMetaType::QString) ||
                (text && QString::fromUtf8(p, size) != want.toString())) {
                qWarning() << "text of row" << r << "column" << c;
                return -1;
            }
        }
    }
    return bytes;
}

} // namespace

class TestPackedRows : public QObject {
    Q_OBJECT
private slots:
    void valuesReadBack_data();
    void valuesReadBack();
    void recurringTextsKeptOnce();
    void nearlySameTextsKeptApart();
    void editedRowsStandAlone();
};

void TestPackedRows::valuesReadBack_data()
{
    QTest::addColumn<QByteArray>("select");
    QTest::newRow("null, numbers at their limits") << QByteArray(
        "SELECT NULL, 0, -1, 9223372036854775807, -9223372036854775807 - 1, 127, 128, -64, -65, "
        "0.5, -1e308, 4.9e-324");
    QTest::newRow("texts around the short form's limit") << QByteArray(
        "SELECT '', 'a', 'ab', 'abc', printf('%.191c', 'x'), printf('%.192c', 'y'), printf('%.70000c', 'z'), "
        "'个体户税收'");
    QTest::newRow("blobs") << QByteArray("SELECT x'', x'00ff', zeroblob(300), CAST('abc' AS BLOB)");
}

void TestPackedRows::valuesReadBack()
{
    QFETCH(QByteArray, select);
    Db d;
    QVERIFY(checkAll(d.db, select.constData()) > 0);
}

void TestPackedRows::recurringTextsKeptOnce()
{
    // 40,000 rows: a few types that recur, a code of each row's own, a name
    // out of 20,000 (more than one column may share), a long address out of
    // three, and short or empty texts.
    Db d;
    d.exec("CREATE TABLE t(type TEXT, code TEXT, name TEXT, address TEXT, sex TEXT, n INTEGER)");
    d.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40000) "
           "INSERT INTO t SELECT '临时共管户' || (i % 4), printf('3701020%06d', i), '商户' || (i * 7 % 20000), "
           "printf('%.60c', char(65 + i % 3)), CASE i % 3 WHEN 0 THEN '男' WHEN 1 THEN '' ELSE NULL END, "
           "i FROM k");
    qsizetype alone = 0;
    const qsizetype shared = checkAll(d.db, "SELECT * FROM t ORDER BY code", &alone);
    QVERIFY(shared > 0);
    // The recurring type alone takes 16 bytes a row kept in the row, a
    // reference of two bytes when shared.
    QVERIFY2(shared + 40000 * 14 < alone, qPrintable(QStringLiteral("%1 against %2").arg(shared).arg(alone)));
}

void TestPackedRows::nearlySameTextsKeptApart()
{
    // Texts of every length that may be shared, alike but for one byte
    // (the first, one inside, the last) or alike altogether: each recurs,
    // so each is looked up among its neighbours, repeats far apart and one
    // after the other.
    Db d;
    d.exec("CREATE TABLE t(k INTEGER, s TEXT)");
    d.exec("WITH RECURSIVE len(n) AS (SELECT 3 UNION ALL SELECT n + 1 FROM len WHERE n < 48), "
           "pos(p) AS (SELECT -1 UNION ALL SELECT p + 1 FROM pos WHERE p < 47), "
           "rep(r) AS (SELECT 0 UNION ALL SELECT r + 1 FROM rep WHERE r < 2) "
           "INSERT INTO t SELECT r, CASE WHEN p < 0 THEN printf('%.*c', n, 'a') "
           "ELSE substr(printf('%.*c', n, 'a'), 1, p) || 'b' || substr(printf('%.*c', n, 'a'), p + 2) END "
           "FROM len, pos, rep WHERE p < n");
    QVERIFY(checkAll(d.db, "SELECT s FROM t ORDER BY k, rowid") > 0);
    QVERIFY(checkAll(d.db, "SELECT s FROM t ORDER BY s, k") > 0);
}

void TestPackedRows::editedRowsStandAlone()
{
    // A row written back is packed from its values and needs no arena.
    const QVariantList values{QVariant(), qint64(-5), 2.25, QStringLiteral("正常户"), QByteArray("\0\1", 2),
                              QString(QStringLiteral("x")).repeated(500)};
    const QByteArray packed = sqlvalue::pack(values);
    for (int c = 0; c < values.size(); ++c)
        QCOMPARE(sqlvalue::unpack(packed, c), values.at(c));
}

QTEST_GUILESS_MAIN(TestPackedRows)
#include "tst_packedrows.moc"
