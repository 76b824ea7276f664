/*
 * Runs a schema script as one transaction, on the SQLite file or on the server, rolling back and
 * rethrowing on failure. On the server a transaction-scoped advisory lock, keyed by the hashed
 * lockName, makes concurrent runs wait; commit or rollback releases it.
 */
#include "data/schemastep.h"

#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"

#include <sqlite3.h>

namespace schemastep {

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

void applyToFile(sqlite3* db, const QByteArray& script)
{
    // IMMEDIATE takes the write lock before the script starts.
    execFile(db, "BEGIN IMMEDIATE");
    try {
        execFile(db, script);
        execFile(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void applyToServer(pgengine::Connection& db, const char* lockName, const QByteArray& script)
{
    db.begin();
    try {
        db.execNative("SELECT pg_advisory_xact_lock(hashtext($1))", {QString::fromLatin1(lockName)});
        db.execScript(script);
        db.commit();
    } catch (...) {
        // The failure may already have ended the transaction.
        if (db.inTransaction())
            db.rollback();
        throw;
    }
}

} // namespace schemastep
