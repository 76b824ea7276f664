#include "data/detailguard.h"

#include "data/databaseid.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/schemastep.h"
#include "data/sqlvalue.h"

#include <iterator>
#include <sqlite3.h>

namespace detailguard {

namespace {

constexpr const char* kTables[] = {"yingye", "audit", "tax"};

// The guard triggers' names: two a table in the file, one on the server.
QByteArray fileNames()
{
    QByteArray names;
    for (const char* t : kTables)
        names += QByteArray(names.isEmpty() ? "" : ", ") + "'" + t + "_needs_taxer', '" + t + "_keeps_taxer'";
    return names;
}

} // namespace

QByteArray fileScript()
{
    // The taxpayer is looked up with taxer's own collation: codes compare
    // ignoring letter case, by the unique index.
    QByteArray s;
    for (const char* t : kTables) {
        const QByteArray table(t);
        const QByteArray body = " WHEN NOT EXISTS (SELECT 1 FROM taxer WHERE tCode = NEW.tCode)\n"
                                "  BEGIN SELECT RAISE(ABORT, '" +
                                QByteArray(kRaiseText) + "'); END;\n";
        s += "CREATE TRIGGER IF NOT EXISTS " + table + "_needs_taxer BEFORE INSERT ON " + table + "\n" + body;
        s += "CREATE TRIGGER IF NOT EXISTS " + table + "_keeps_taxer BEFORE UPDATE OF tCode ON " + table + "\n" +
             body;
    }
    return s;
}

QByteArray serverScript()
{
    // FOR KEY SHARE holds the taxpayer's row until this transaction ends:
    // another officer's delete or code change waits for it, and one that
    // came first is seen as done (the row is gone), as a foreign key sees it.
    QByteArray s = "CREATE OR REPLACE FUNCTION corvane_detail_needs_taxer() RETURNS trigger\n"
                   "LANGUAGE plpgsql AS $$\n"
                   "BEGIN\n"
                   "  PERFORM 1 FROM taxer WHERE tcode = NEW.tcode FOR KEY SHARE;\n"
                   "  IF NOT FOUND THEN\n"
                   "    RAISE EXCEPTION USING ERRCODE = '" +
                   QByteArray(kServerState) + "', MESSAGE = '" + QByteArray(kRaiseText) +
                   "',\n"
                   "      CONSTRAINT = 'detail_taxer', TABLE = TG_TABLE_NAME, COLUMN = 'tcode';\n"
                   "  END IF;\n"
                   "  RETURN NEW;\n"
                   "END $$;\n";
    for (const char* t : kTables) {
        const QByteArray table(t);
        s += "CREATE OR REPLACE TRIGGER " + table + "_needs_taxer BEFORE INSERT OR UPDATE OF tcode ON " + table +
             "\n  FOR EACH ROW EXECUTE FUNCTION corvane_detail_needs_taxer();\n";
    }
    return s;
}

bool present(sqlite3* db)
{
    sqlvalue::Statement st(db, QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name IN (%1)")
                                   .arg(QString::fromLatin1(fileNames())));
    return st.step() && sqlite3_column_int(st.get(), 0) == 2 * int(std::size(kTables));
}

bool present(pgengine::Connection& db)
{
    pgengine::Result r = db.execNative(
        "SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
        "WHERE c.relnamespace = current_schema()::regnamespace AND NOT t.tgisinternal "
        "AND c.relname IN ('yingye', 'audit', 'tax') AND t.tgname = c.relname || '_needs_taxer'");
    return r.value(0, 0).toLongLong() == qint64(std::size(kTables));
}

void ensure(sqlite3* db)
{
    if (!present(db))
        schemastep::applyToFile(db, fileScript() + "PRAGMA user_version = " +
                                        QByteArray::number(kCorvaneSchemaVersion) + ";\n");
}

void ensure(pgengine::Connection& db)
{
    if (!present(db))
        schemastep::applyToServer(db, "corvane_detail_needs_taxer", serverScript());
}

} // namespace detailguard
