#pragma once
// A detail row (营业情况, 核定情况, 缴税记录) belongs to a taxpayer: the
// engine refuses to add one, or to move one to another code, unless a
// taxpayer with that code is there at that moment.  Another officer may have
// deleted the taxpayer or changed its code while this window still shows it;
// the refusal keeps the row from being saved where nobody can see it.
// Rows already without a taxpayer in an older database are left as they are.
#include <QByteArray>

struct sqlite3;
namespace pgengine {
class Connection;
}

namespace detailguard {

// The engine's words for the refusal (the trigger's RAISE text), which the
// program shows as "该税户已被其他用户删除或改了代码，请重新查询".
inline constexpr const char* kRaiseText = "detail row without taxpayer";
// The SQLSTATE the server's guard raises with.
inline constexpr const char* kServerState = "23503";

// The guards in each engine's dialect, written so that running them again
// changes nothing.
QByteArray fileScript();
QByteArray serverScript();

// Whether the database carries every guard.  Throw DbError.
bool present(sqlite3* db);
bool present(pgengine::Connection& db);

// Adds the guards a database opened for writing lacks, in one transaction.
// Throw DbError; a database that has them all is not written at all.
void ensure(sqlite3* db);
void ensure(pgengine::Connection& db);

} // namespace detailguard
