#pragma once
// The taxpayer list is one officer's rows in code order.  An index on
// (officer, code) lets the engine hand out the list's rows in that order as
// it reads them, so the first screen shows before the rest is read; without
// it every row of the officer is sorted first.  Older databases get it the
// first time a session that may change the tables opens them.
#include <QByteArray>

struct sqlite3;
namespace pgengine {
class Connection;
}

namespace listorder {

// The index in each engine's dialect, written so that running it again
// changes nothing.  The file's older index on the officer alone is dropped:
// the new one serves every lookup it served.
QByteArray fileScript();
QByteArray serverScript();

// Whether the database has the index.  Throw DbError.
bool present(sqlite3* db);
bool present(pgengine::Connection& db);

// Adds the index to a database opened for writing that lacks it, in one
// transaction.  Throw DbError; a database that has it is not written.
void ensure(sqlite3* db);
void ensure(pgengine::Connection& db);

} // namespace listorder
