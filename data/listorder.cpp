#include "data/listorder.h"

#include "data/databaseid.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"

#include <sqlite3.h>

namespace listorder {

namespace {

void execFile(sqlite3* db, const QByteArray& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) == SQLITE_OK)
        return;
    sqlite3_free(err);
    sqlvalue::throwEngineError(db);
}

} // namespace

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
    return st.step() && sqlite3_column_int(st.get(), 0) == 1;
}

bool present(pgengine::Connection& db)
{
    pgengine::Result r = db.execNative("SELECT to_regclass('taxer_list') IS NOT NULL");
    return r.value(0, 0).toBool();
}

void ensure(sqlite3* db)
{
    if (present(db))
        return;
    // IMMEDIATE: two programs opening the same older file at once build it once.
    execFile(db, "BEGIN IMMEDIATE");
    try {
        execFile(db, fileScript() + "PRAGMA user_version = " + QByteArray::number(kCorvaneSchemaVersion) + ";\n");
        execFile(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void ensure(pgengine::Connection& db)
{
    if (present(db))
        return;
    db.begin();
    try {
        db.execNative("SELECT pg_advisory_xact_lock(hashtext('corvane_taxer_list'))");
        db.execScript(serverScript());
        db.commit();
    } catch (...) {
        if (db.inTransaction())
            db.rollback();
        throw;
    }
}

} // namespace listorder
