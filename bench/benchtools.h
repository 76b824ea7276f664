#pragma once
// What the benchmark programs share.
#include "data/packedrows.h"
#include "reports/exactsum.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <sqlite3.h>
#include <utility>
#include <vector>

// The tax a type paid within a period as one statement, one cell of the
// statistics sheet on its own (bound: user code, type, first day, last day):
// what the benchmarks time a cell and the engine's floor by.  The join order
// is the engine's: it walks the user's taxpayers of the type (taxer_type) and
// reads each one's payments of the period from tax_tCode.
inline constexpr const char* kTypeTaxSql = "SELECT " CORVANE_EXACT_SUM("b.tTax") " FROM tax b, taxer a WHERE a.mCode=? "
                                           "AND a.tCode=b.tCode AND a.taxType=? AND (b.tDate>=? AND b.tDate<=?)";

// The process's resident memory in KiB, 0 where the system does not say.
inline long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// The floor of opening a list: steps a statement (its first column the row
// identity) with text values bound and packs each row into the same bytes a
// dataset keeps.  Returns the rows, so the caller sees what was built.
inline size_t stepAndPack(sqlite3* db, const char* sql, const QList<QByteArray>& params = {})
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    for (int i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, i + 1, params[i].constData(), int(params[i].size()), SQLITE_TRANSIENT);
    std::vector<std::pair<qint64, QByteArray>> rows;
    sqlvalue::RowArena arena;
    const int n = sqlite3_column_count(st) - 1;
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(st, 0), sqlvalue::packRowInto(st, 1, n, arena));
    arena.finish();
    sqlite3_finalize(st);
    return rows.size();
}
