/*
 * Creates, upgrades and moves Corvane databases for corvane-mkdb, both file and server ones.
 * createDatabase builds a new file from the bundled schema beside its target and renames it into
 * place; upgradeDatabase brings an existing file's detail guard and list order up to date. On the
 * server side, createServerDatabase and moveServerDatabase first ask targetRefusal whether the
 * target holds no other objects and has a fitting locale, then build the schema in one
 * transaction. moveServerDatabase streams each table over with COPY and carries the identity
 * sequences along, while copyToServer fills a server database from a file with batched inserts.
 * The settings helpers write the server connection string or the bundled default ini file.
 */
#include "tools/dbinit.h"

#include "data/common.h"
#include "data/databaseid.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/enginetext.h"
#include "data/detailguard.h"
#include "data/listorder.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSaveFile>
#include <libpq-fe.h>
#include <sqlite3.h>

static void initResources()
{
    Q_INIT_RESOURCE(tools);
}

namespace dbinit {

// error may be null; the result is always false so callers can write return fail(...).
static bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Refuses a path that already exists. The schema, the guard script, the application id and the
// schema version all go in one transaction, so the script either sets every one of them or fails
// and the file is removed.
bool createDatabase(const QString& path, QString* error)
{
    initResources();
    if (QFileInfo::exists(path))
        return fail(error, QStringLiteral("数据库文件已经存在：%1").arg(path));

    QFile schemaFile(QStringLiteral(":/install/schema.sql"));
    if (!schemaFile.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("找不到数据库结构定义"));
    const QByteArray schema = schemaFile.readAll();

    // Build beside the target and rename, so a failure leaves no half database.
    const QString tmpPath = path + QStringLiteral(".creating");
    // A leftover .creating file is removed first, so the script starts from an empty file.
    QFile::remove(tmpPath);
    sqlite3* db = nullptr;
    const QByteArray nativeTmp = QFile::encodeName(tmpPath);
    int rc = sqlite3_open_v2(nativeTmp.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    QString message;
    if (rc == SQLITE_OK) {
        const QByteArray script = QByteArray("BEGIN;\n") + schema + "\n" + detailguard::fileScript() +
                                  QByteArray("\nPRAGMA application_id = ") +
                                  QByteArray::number(kCorvaneDatabaseId) +
                                  QByteArray(";\nPRAGMA user_version = ") +
                                  QByteArray::number(kCorvaneSchemaVersion) + QByteArray(";\nCOMMIT;\n");
        char* err = nullptr;
        rc = sqlite3_exec(db, script.constData(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            message = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
            sqlite3_free(err);
        }
    } else {
        // A failed open may still give a handle holding the message; without one the text of the
        // result code is used.
        message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    // Closed before the rename or the removal, in both outcomes.
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        QFile::remove(tmpPath);
        return fail(error, message);
    }
    // QFile::rename does not overwrite, so a file that appeared at path in the meantime makes this
    // fail rather than be replaced.
    if (!QFile::rename(tmpPath, path)) {
        QFile::remove(tmpPath);
        return fail(error, QStringLiteral("无法创建数据库文件：%1").arg(path));
    }
    return true;
}

// What in the database is not the system's own: relations, functions and
// types in any schema but the system ones, and extensions but the procedural
// language and the citext an earlier Corvane made (its members are skipped
// with it).  A table's row type, array types and identity sequences go with
// the object they belong to; a composite type is listed as a type.  One line "name（kind）" each, at most the first 20.
static const char kForeignObjects[] = R"(
WITH user_ns AS (
  SELECT oid, nspname FROM pg_namespace
  WHERE nspname NOT LIKE 'pg\_%' AND nspname <> 'information_schema'),
bound AS (
  SELECT classid, objid FROM pg_depend WHERE deptype IN ('i', 'a', 'e')),
found(name, kind) AS (
  SELECT n.nspname || '.' || c.relname,
         CASE c.relkind WHEN 'v' THEN '视图' WHEN 'm' THEN '物化视图' WHEN 'S' THEN '序列'
                        WHEN 'f' THEN '外部表' ELSE '表' END
  FROM pg_class c JOIN user_ns n ON n.oid = c.relnamespace
  WHERE c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f')
    AND NOT EXISTS (SELECT 1 FROM bound b WHERE b.classid = 'pg_class'::regclass AND b.objid = c.oid)
  UNION ALL
  SELECT n.nspname || '.' || p.proname,
         CASE p.prokind WHEN 'p' THEN '过程' WHEN 'a' THEN '聚合函数' ELSE '函数' END
  FROM pg_proc p JOIN user_ns n ON n.oid = p.pronamespace
  WHERE NOT EXISTS (SELECT 1 FROM bound b WHERE b.classid = 'pg_proc'::regclass AND b.objid = p.oid)
  UNION ALL
  SELECT n.nspname || '.' || t.typname, '类型'
  FROM pg_type t JOIN user_ns n ON n.oid = t.typnamespace
  WHERE (t.typrelid = 0 OR (SELECT c.relkind FROM pg_class c WHERE c.oid = t.typrelid) = 'c')
    AND NOT EXISTS (SELECT 1 FROM bound b WHERE b.classid = 'pg_type'::regclass AND b.objid = t.oid)
  UNION ALL
  SELECT e.extname, '扩展' FROM pg_extension e WHERE e.extname NOT IN ('plpgsql', 'citext'))
SELECT name || '（' || kind || '）', count(*) OVER () FROM found ORDER BY name, kind LIMIT 20
)";

// Corvane's codes fold ASCII letters only, as in the file.  citext folds with
// the database's own character classes whatever the column's collation, so
// the database must be a libc "C" (or "POSIX") one; UTF8 keeps every text.
// Returns why a database is unfit, empty when it is fit.
static QString localeRefusal(pgengine::Connection& db)
{
    // Reads the current database's name and owner, both quoted as identifiers, with its locale
    // provider, LC_CTYPE and encoding. Only provider 'c' (libc) with ctype C or POSIX and UTF8
    // passes. The quoted name and owner make the suggested CREATE DATABASE statement usable as
    // printed.
    pgengine::Result r = db.execNative(
        "SELECT quote_ident(datname), quote_ident(pg_get_userbyid(datdba)), datlocprovider::text, datctype, "
        "pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()");
    const QString name = r.value(0, 0).toString();
    const QString provider = r.value(0, 2).toString();
    const QString ctype = r.value(0, 3).toString();
    const QString encoding = r.value(0, 4).toString();
    if (provider == QLatin1String("c") && (ctype == QLatin1String("C") || ctype == QLatin1String("POSIX")) &&
        encoding == QLatin1String("UTF8"))
        return {};
    // Names the setting that failed: libc shows LC_CTYPE and encoding, and any other provider is
    // described as ICU.
    const QString setting = provider == QLatin1String("c")
                                ? QStringLiteral("LC_CTYPE %1，编码 %2").arg(ctype, encoding)
                                : QStringLiteral("ICU 区域设置，编码 %1").arg(encoding);
    return QStringLiteral("数据库 %1 的区域设置（%2）不合用：Corvane 的代码只不分英文字母的大小写，"
                          "在这个数据库里其他字母（如 Σ 与 σ）也会被当作同一代码。"
                          "请建立 UTF8 编码、LC_CTYPE 为 C 的数据库后再运行，例如：\n"
                          "CREATE DATABASE %1 OWNER %3 ENCODING 'UTF8' LOCALE_PROVIDER libc LOCALE 'C' "
                          "TEMPLATE template0;")
        .arg(name, setting, r.value(0, 1).toString());
}

// Why Corvane may not make its tables in this database; empty when it may.
static QString targetRefusal(pgengine::Connection& db)
{
    // Reasons are tried in order, stopping at the first one. First comes a Corvane taxer table
    // already in the current schema, known by its comment starting "Corvane ". Then come any other
    // user objects, and last the locale.
    pgengine::Result own = db.execNative(
        "SELECT 1 FROM pg_class c WHERE c.relnamespace = current_schema()::regnamespace "
        "AND c.relname = 'taxer' AND obj_description(c.oid, 'pg_class') LIKE 'Corvane %'");
    if (own.rows() > 0)
        return QStringLiteral("数据库中已经有表，Corvane 只在空数据库中建表");
    pgengine::Result found = db.execNative(kForeignObjects);
    if (found.rows() > 0) {
        QStringList names;
        for (int i = 0; i < found.rows(); ++i)
            names << found.value(i, 0).toString();
        // count(*) OVER () puts the full count on every row although at most 20 rows come back;
        // for example, 23 objects give 20 names followed by "等共 23 个".
        const qint64 total = found.value(0, 1).toLongLong();
        QString text = QStringLiteral("数据库中已有其他对象，不能在这里建立 Corvane 的数据库：%1")
                           .arg(names.join(QStringLiteral("、")));
        if (total > names.size())
            text += QStringLiteral("等共 %1 个").arg(total);
        return text;
    }
    return localeRefusal(db);
}

// Opened read-write without create, so a missing file fails instead of becoming an empty database.
// The scope guard closes the handle on every return, including those inside the try.
bool upgradeDatabase(const QString& path, QString* error)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return fail(error, QStringLiteral("无法打开数据库文件：%1").arg(path));
    }
    const auto close = qScopeGuard([db] { sqlite3_close(db); });
    try {
        {
            // Finished before the upgrade: an open statement would keep it
            // from dropping an index.
            sqlvalue::Statement id(db, QStringLiteral("PRAGMA application_id"));
            if (!id.step() || sqlite3_column_int(id.get(), 0) != kCorvaneDatabaseId)
                return fail(error, QStringLiteral("不是 Corvane 数据库：%1").arg(path));
        }
        // Waits up to 5 seconds for a lock held by another connection instead of failing at once
        // as busy.
        sqlite3_busy_timeout(db, 5000);
        detailguard::ensure(db);
        listorder::ensure(db);
    } catch (const DbError& e) {
        return fail(error, QStringLiteral("无法更新数据库文件 %1：%2").arg(path, e.logText()));
    }
    return true;
}

// An empty result stands for a missing resource; callers check for it.
static QByteArray serverSchema()
{
    initResources();
    QFile schemaFile(QStringLiteral(":/install/schema-pg.sql"));
    if (!schemaFile.open(QIODevice::ReadOnly))
        return {};
    return schemaFile.readAll();
}

// Refuses a connection string that contains a password. targetRefusal runs before begin, so a
// refused database gets nothing written. The schema and the guard go in one transaction.
bool createServerDatabase(const QString& conninfo, QString* error)
{
    if (pgengine::Connection::hasPassword(conninfo))
        return fail(error, QStringLiteral("连接串不能包含密码，请把密码放在 .pgpass 或服务文件中"));
    const QByteArray schema = serverSchema();
    if (schema.isEmpty())
        return fail(error, QStringLiteral("找不到数据库结构定义"));
    try {
        pgengine::Connection db(conninfo, false);
        const QString refusal = targetRefusal(db);
        if (!refusal.isEmpty())
            return fail(error, refusal);
        db.begin();
        db.execScript(schema);
        db.execScript(detailguard::serverScript());
        db.commit();
    } catch (const DbError& e) {
        return fail(error, e.logText());
    }
    return true;
}

// A failed COPY in the program's words, the engine's beside.
[[noreturn]] static void copyFailed(pg_conn* conn, pg_result* r)
{
    // Takes SQLSTATE, primary message and constraint name from the result, falling back to the
    // connection's message when there is no result or no message. r is freed before the throw;
    // engineText gives the program's wording, and the raw text goes along beside it.
    const QString state = QString::fromUtf8(r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr);
    QString raw = QString::fromUtf8(r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
    if (raw.isEmpty())
        raw = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    const QString subject = QString::fromUtf8(r ? PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME) : nullptr);
    PQclear(r);
    throw DbError(engineText(state, raw, subject), raw);
}

// Streams one table's rows from one server database into the other as the
// server writes them (COPY), so every value arrives exactly, identities too.
static void copyTable(pgengine::Connection& from, pgengine::Connection& to, const char* table)
{
    // Builds the quoted column list in attribute order, leaving out dropped columns. The same list
    // is used on both COPY statements, so columns match by name even where the two tables order
    // them differently.
    pgengine::Result cols = from.execNative(
        "SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum) FROM pg_attribute "
        "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped",
        {QString::fromLatin1(table)});
    const QByteArray list = cols.value(0, 0).toString().toUtf8();
    // The table name goes in unquoted; the callers shown pass only the fixed names of their table
    // list.
    PGresult* out = PQexec(from.raw(), "COPY (SELECT " + list + " FROM " + table + ") TO STDOUT");
    if (PQresultStatus(out) != PGRES_COPY_OUT)
        copyFailed(from.raw(), out);
    PQclear(out);
    PGresult* in = PQexec(to.raw(), QByteArray("COPY ") + table + " (" + list + ") FROM STDIN");
    if (PQresultStatus(in) != PGRES_COPY_IN)
        copyFailed(to.raw(), in);
    PQclear(in);
    char* line = nullptr;
    int n = 0;
    bool sent = true;
    // PQgetCopyData with 0 blocks until a row arrives; it returns the row's length, -1 at the end,
    // or -2 on error. Once a put fails, sent stays false, but reading goes on so the source
    // connection is drained.
    while ((n = PQgetCopyData(from.raw(), &line, 0)) > 0) {
        sent = sent && PQputCopyData(to.raw(), line, n) == 1;
        PQfreemem(line);
    }
    // The reading side's outcome first: a read cut short must not commit.
    PGresult* done = PQgetResult(from.raw());
    // The read counts as whole only when the stream ended with -1 and the final result is OK; -2
    // or an error result fails.
    const bool readWhole = n == -1 && PQresultStatus(done) == PGRES_COMMAND_OK;
    if (!readWhole) {
        // Ending the target's COPY with an error message makes the server abort it; its results
        // are drained before the source's failure is thrown.
        PQputCopyEnd(to.raw(), "read failed");
        while (PGresult* rest = PQgetResult(to.raw()))
            PQclear(rest);
        copyFailed(from.raw(), done);
    }
    PQclear(done);
    // The remaining source results are drained so the next query on from is not refused as busy.
    while (PGresult* rest = PQgetResult(from.raw()))
        PQclear(rest);
    // A failed put or a failed end is reported with the target connection's message.
    if (!sent || PQputCopyEnd(to.raw(), nullptr) != 1)
        copyFailed(to.raw(), nullptr);
    // The target's result tells whether the server accepted the rows; a constraint violation shows
    // up here.
    PGresult* written = PQgetResult(to.raw());
    if (PQresultStatus(written) != PGRES_COMMAND_OK)
        copyFailed(to.raw(), written);
    PQclear(written);
    while (PGresult* rest = PQgetResult(to.raw()))
        PQclear(rest);
}

// The codes that name another row (a detail row's taxpayer, a taxpayer's area
// and owner, ...): a value that equals its row only when letters beyond ASCII
// fold would lose its row under the narrower rule.
struct CodeLink {
    // table and column hold the referring code; target and targetColumn name the row it points to.
    const char* table;
    const char* column;
    const char* target;
    const char* targetColumn;
};
// Names are lower-case, as the server stores unquoted identifiers; mwhoinput points from manager
// back to manager.
constexpr CodeLink kCodeLinks[] = {
    {"yingye", "tcode", "taxer", "tcode"},   {"audit", "tcode", "taxer", "tcode"},
    {"tax", "tcode", "taxer", "tcode"},      {"taxer", "acode", "area", "acode"},
    {"taxer", "mcode", "manager", "mcode"},  {"area", "mcode", "manager", "mcode"},
    {"manager", "mwhoinput", "manager", "mcode"},
};

// For each link, lists the distinct referring codes that equal a target row under the old
// database's own comparison but match none once both sides are lowered under the C collation,
// which lowers A–Z only. A code equal to its parent only through folding of other letters, such as
// 'É1' against 'é1', is listed. At most 20 are listed per link.
static QStringList partedLinks(pgengine::Connection& from)
{
    QStringList found;
    for (const CodeLink& l : kCodeLinks) {
        const QByteArray sql = QStringLiteral(
            "SELECT DISTINCT c.%2::text FROM %1 c WHERE EXISTS (SELECT 1 FROM %3 p WHERE p.%4 = c.%2) "
            "AND NOT EXISTS (SELECT 1 FROM %3 p WHERE lower(p.%4::text COLLATE \"C\") = lower(c.%2::text COLLATE \"C\")) "
            "ORDER BY 1 LIMIT 20")
                                   .arg(QLatin1String(l.table), QLatin1String(l.column), QLatin1String(l.target),
                                        QLatin1String(l.targetColumn))
                                   .toUtf8();
        pgengine::Result r = from.execNative(sql);
        for (int i = 0; i < r.rows(); ++i)
            found << QStringLiteral("%1.%2 %3")
                         .arg(QLatin1String(l.table), pgengine::canonicalName(QLatin1String(l.column)),
                              r.value(i, 0).toString());
    }
    return found;
}

bool moveServerDatabase(const QString& from, const QString& conninfo, QString* error)
{
    if (pgengine::Connection::hasPassword(from) || pgengine::Connection::hasPassword(conninfo))
        return fail(error, QStringLiteral("连接串不能包含密码，请把密码放在 .pgpass 或服务文件中"));
    const QByteArray schema = serverSchema();
    if (schema.isEmpty())
        return fail(error, QStringLiteral("找不到数据库结构定义"));
    try {
        pgengine::Connection old(from);
        pgengine::Connection db(conninfo, false);
        // The target is checked before the old database is read, so a refused target costs no
        // copying.
        const QString refusal = targetRefusal(db);
        if (!refusal.isEmpty())
            return fail(error, refusal);
        // One picture of the old database, whoever writes meanwhile.
        old.execNative("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        // Any parted code stops the move before anything is written to the target.
        const QStringList parted = partedLinks(old);
        if (!parted.isEmpty())
            return fail(error, QStringLiteral("旧数据库中有代码只在英文以外的字母不分大小写时才与所指的记录相同，"
                                              "迁移后会对不上，什么也没有迁移。请先在旧数据库中把它们改成与所指记录"
                                              "完全一致：%1")
                                   .arg(parted.join(QStringLiteral("、"))));
        db.begin();
        db.execScript(schema);
        // Tables that are referred to (manager, area) come before taxer, and taxer before the
        // detail tables that name it.
        for (const char* table : {"manager", "area", "datadic", "taxer", "yingye", "audit", "tax"}) {
            copyTable(old, db, table);
            // The auto-numbers go on where the old database's would have.
            pgengine::Result ids = old.execNative(
                "SELECT a.attname::text, pg_get_serial_sequence($1, a.attname) FROM pg_attribute a "
                "WHERE a.attrelid = $1::regclass AND a.attidentity <> ''",
                {QString::fromLatin1(table)});
            for (int i = 0; i < ids.rows(); ++i) {
                pgengine::Result at =
                    old.execNative("SELECT last_value, is_called::int FROM " + ids.value(i, 1).toString().toUtf8());
                db.execNative("SELECT setval(pg_get_serial_sequence($1, $2), $3, $4 <> 0)",
                              {QString::fromLatin1(table), ids.value(i, 0), at.value(0, 0), at.value(0, 1)});
            }
        }
        // The guard comes after the rows: old detail rows without their
        // taxpayer move as they are (corvane-mkdb --check lists them).
        db.execScript(detailguard::serverScript());
        // The new database commits first; only then does the old read-only snapshot end.
        db.commit();
        old.execNative("COMMIT");
    } catch (const DbError& e) {
        return fail(error, e.logText());
    }
    return true;
}

// Opens the file read-only. Each table's columns come from the file's SELECT *, lower-cased and
// quoted to match the server's names.
bool copyToServer(const QString& path, const QString& conninfo, QString* error)
{
    sqlite3* file = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &file, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(file);
        return fail(error, QStringLiteral("无法打开数据库文件：%1").arg(path));
    }
    try {
        pgengine::Connection db(conninfo);
        db.begin();
        for (const char* table : {"manager", "area", "datadic", "taxer", "yingye", "audit", "tax"}) {
            sqlvalue::Statement st(file, QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table)));
            const int n = sqlite3_column_count(st.get());
            QStringList columns;
            for (int c = 0; c < n; ++c)
                columns << sqlvalue::quoteIdent(QString::fromUtf8(sqlite3_column_name(st.get(), c)).toLower());
            const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                                     .arg(QLatin1String(table), columns.join(QStringLiteral(", ")));
            std::vector<QVariant> values;
            QStringList tuples;
            auto flush = [&] {
                if (tuples.isEmpty())
                    return;
                db.execNative((head + tuples.join(QStringLiteral(", "))).toUtf8(), values);
                values.clear();
                tuples.clear();
            };
            while (st.step()) {
                QStringList marks;
                for (int c = 0; c < n; ++c) {
                    // Parameter numbers run on across the batch: with 10 columns the first row
                    // uses $1..$10 and the second $11..$20, because marks use values.size().
                    values.push_back(sqlvalue::column(st.get(), c));
                    marks << QStringLiteral("$%1").arg(values.size());
                }
                tuples << QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
                // At most 500 rows go into one INSERT; flush clears both lists so numbering starts
                // again at $1.
                if (tuples.size() >= 500)
                    flush();
            }
            // Sends the last, partial batch.
            flush();
        }
        // The auto-numbers go on after the copied rows.
        db.execNative("SELECT setval(pg_get_serial_sequence('yingye', 'tid'), COALESCE(max(tid), 0) + 1, false) FROM yingye");
        db.execNative("SELECT setval(pg_get_serial_sequence('audit', 'aid'), COALESCE(max(aid), 0) + 1, false) FROM audit");
        db.execNative("SELECT setval(pg_get_serial_sequence('tax', 'tid'), COALESCE(max(tid), 0) + 1, false) FROM tax");
        db.commit();
    } catch (const DbError& e) {
        sqlite3_close(file);
        return fail(error, e.logText());
    }
    sqlite3_close(file);
    return true;
}

// The trimmed string is written and then read back; any difference is reported as a failed write.
bool writeServerSettings(const QString& iniPath, const QString& conninfo, QString* error)
{
    if (pgengine::Connection::hasPassword(conninfo))
        return fail(error, QStringLiteral("连接串不能包含密码，请把密码放在 .pgpass 或服务文件中"));
    writeIniValue(iniPath, QString::fromLatin1(kServerSection), QString::fromLatin1(kServerKey), conninfo.trimmed());
    if (readIniValue(iniPath, QString::fromLatin1(kServerSection), QString::fromLatin1(kServerKey)) != conninfo.trimmed())
        return fail(error, QStringLiteral("无法写入文件 %1").arg(iniPath));
    return true;
}

// An empty array means the bundled ini file could not be opened.
QByteArray defaultSettings()
{
    initResources();
    QFile f(QStringLiteral(":/install/myapp.ini"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeDefaultSettings(const QString& path, QString* error)
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failure leaves
    // any existing file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(error, f.errorString());
    f.write(defaultSettings());
    if (!f.commit())
        return fail(error, f.errorString());
    return true;
}

} // namespace dbinit
