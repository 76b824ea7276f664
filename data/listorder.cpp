/*
 * Makes sure the taxer_list index on taxer (mCode, tCode) exists, both in the database file
 * through sqlite3 and on the server through a pgengine connection. Each ensure checks for the
 * index and applies its script only when the index is absent. The file script also drops
 * taxer_mCode and sets user_version.
 */
#include "data/listorder.h"

#include "data/databaseid.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/schemastep.h"
#include "data/sqlvalue.h"

#include <sqlite3.h>

namespace listorder {

QByteArray fileScript()
{
    return "DROP INDEX IF EXISTS taxer_mCode;\n"
           "CREATE INDEX IF NOT EXISTS taxer_list ON taxer (mCode, tCode);\n";
}

QByteArray serverScript()
{
    // The program's ORDER BY says NULLS FIRST on the server (as the file
    // orders NULLs): an index in that order serves it.
    return "CREATE INDEX IF NOT EXISTS taxer_list ON taxer (mcode, tcode NULLS FIRST);\n";
}

bool present(sqlite3* db)
{
    sqlvalue::Statement st(db, QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'taxer_list'"));
    // True only when exactly one index of that name is listed.
    return st.step() && sqlite3_column_int(st.get(), 0) == 1;
}

bool present(pgengine::Connection& db)
{
    pgengine::Result r = db.execNative("SELECT to_regclass('taxer_list') IS NOT NULL");
    return r.value(0, 0).toBool();
}

void ensure(sqlite3* db)
{
    // When the index already exists, user_version is left as it is.
    if (!present(db))
        schemastep::applyToFile(db, fileScript() + "PRAGMA user_version = " +
                                        QByteArray::number(kCorvaneSchemaVersion) + ";\n");
}

void ensure(pgengine::Connection& db)
{
    if (!present(db))
        schemastep::applyToServer(db, "corvane_taxer_list", serverScript());
}

} // namespace listorder
