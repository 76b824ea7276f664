#pragma once
// A step that brings an older database's own definitions up to date (a
// guard's triggers, an index): made in one transaction by the first session
// that may write the database, once however many open it at the same time.
#include <QByteArray>

struct sqlite3;
namespace pgengine {
class Connection;
}

namespace schemastep {

// The file: one IMMEDIATE transaction, so two programs opening the same
// older file at once make the step once.  Throw DbError.
void applyToFile(sqlite3* db, const QByteArray& script);
// The server: one transaction, one session at a time (an advisory lock on
// lockName).  Throw DbError.
void applyToServer(pgengine::Connection& db, const char* lockName, const QByteArray& script);

} // namespace schemastep
