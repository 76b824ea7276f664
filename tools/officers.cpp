/*
 * Manages per-user PostgreSQL login roles for a server database. secure installs the bundled
 * permission script and the list-order script, then gives every user in manager a role that
 * belongs to the prefix's "officers" group, collecting notes for the administrator. addUser and
 * setPassword work only on a database where secure has already run, and they store each password
 * as a SCRAM verifier computed on this side. Every public function opens its own connection, and
 * catches DbError to turn it into false or an empty result plus an optional message.
 */
#include "tools/officers.h"

#include "data/listorder.h"
#include "data/dberror.h"
#include "data/pgengine.h"

#include <QFile>
#include <libpq-fe.h>

namespace officers {
namespace {

// Always returns false, so a caller can write "return fail(error, ...)"; a null error pointer just
// drops the message.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// DDL takes no parameters: the server writes the statement from bound
// values with format()'s quoting, and runs it.
void runFormatted(pgengine::Connection& db, const QByteArray& format, const std::vector<QVariant>& values)
{
    const QString ddl = db.execNative("SELECT format(" + format + ")", values).value(0, 0).toString();
    db.execNative(ddl.toUtf8());
}

// The SCRAM-SHA-256 verifier of a password, made here: the password itself
// never reaches the server or its log.
QString verifier(pgengine::Connection& db, const QString& role, const QString& password)
{
    const QByteArray pw = password.toUtf8();
    const QByteArray user = role.toUtf8();
    // The algorithm is named explicitly instead of following the server's password_encryption
    // setting. libpq allocates the result, so it must be released with PQfreemem, and a null
    // return is raised as a DbError.
    char* v = PQencryptPasswordConn(db.raw(), pw.constData(), user.constData(), "scram-sha-256");
    if (!v)
        throw DbError(QStringLiteral("无法生成密码摘要：%1").arg(QString::fromUtf8(PQerrorMessage(db.raw())).trimmed()));
    // A SCRAM verifier is plain ASCII text, so fromLatin1 reads it without loss.
    const QString out = QString::fromLatin1(v);
    PQfreemem(v);
    return out;
}

// The role prefix comes from a server function; group and gate names are built as prefix +
// "officers" and prefix + "gate".
QString prefix(pgengine::Connection& db)
{
    return db.execNative("SELECT corvane_role_prefix()").value(0, 0).toString();
}

bool roleExists(pgengine::Connection& db, const QString& role)
{
    // rolname is unique in pg_roles, so the result has exactly one row when the role exists and
    // none otherwise.
    return db.execNative("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).rows() == 1;
}

void makeRole(pgengine::Connection& db, const QString& role)
{
    // A missing role is created with LOGIN and made a member of the officers group. An existing
    // role only gets the membership (note the swapped $2, $1 order for GRANT group TO role), and
    // its password and other attributes stay as they are.
    if (!roleExists(db, role))
        runFormatted(db, "'CREATE ROLE %I LOGIN IN ROLE %I', $1::text, $2::text", {role, prefix(db) + QStringLiteral("officers")});
    else
        runFormatted(db, "'GRANT %I TO %I', $2::text, $1::text", {role, prefix(db) + QStringLiteral("officers")});
}

// The user's role, made when missing, with the password's verifier.
void giveRolePassword(pgengine::Connection& db, const QString& role, const QString& password)
{
    makeRole(db, role);
    // The password reaches the server only as a %L-quoted verifier, never as clear text.
    runFormatted(db, "'ALTER ROLE %I PASSWORD %L', $1::text, $2::text", {role, verifier(db, role, password)});
}

bool secured(pgengine::Connection& db)
{
    // to_regproc yields NULL instead of raising an error when the function is missing, so this
    // test is safe to run on a database that secure has not touched yet.
    return db.execNative("SELECT to_regproc('corvane_login_role') IS NOT NULL").value(0, 0).toBool();
}

} // namespace

QByteArray script()
{
    QFile f(QStringLiteral(":/install/security-pg.sql"));
    // An unreadable resource gives an empty script, which secure reports as a missing definition.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool secure(const QString& conninfo, QStringList* report, QString* error)
{
    const QByteArray sql = script();
    if (sql.isEmpty())
        return fail(error, QStringLiteral("找不到服务器权限的定义"));
    try {
        pgengine::Connection db(conninfo);
        db.begin();
        // Roles that could sign in before: those whose password lived in manager.
        pgengine::Result users = db.execNative("SELECT mcode::text FROM manager ORDER BY mcode");
        db.execScript(sql);
        // Workstations never own the tables, so the list's index of an older
        // database comes with the officers' rules.
        db.execScript(listorder::serverScript());
        QStringList lines;
        const QString p = prefix(db);
        // had is checked before makeRole, so only roles created in this run are reported as still
        // lacking a password; users whose roles already existed add no line.
        for (int i = 0; i < users.rows(); ++i) {
            const QString code = users.value(i, 0).toString();
            const QString role =
                db.execNative("SELECT corvane_role_name($1)", {code}).value(0, 0).toString();
            const bool had = roleExists(db, role);
            makeRole(db, role);
            if (!had)
                lines << QStringLiteral("用户“%1”登录服务器的角色是 %2，还没有密码：请用 corvane-mkdb --server <连接串> "
                                        "--set-password %1 设置").arg(code, role);
        }
        // LEAKPROOF on citext_eq decides whether row-level security can use the code indexes. It
        // is read inside the transaction, but the advice is added only after the commit succeeds.
        const bool indexed =
            db.execNative("SELECT proleakproof FROM pg_proc WHERE oid = 'citext_eq(citext, citext)'::regprocedure")
                .value(0, 0)
                .toBool();
        db.commit();
        if (!indexed)
            lines << QStringLiteral("请用超级用户在这个数据库中运行一次：ALTER FUNCTION citext_eq(citext, citext) LEAKPROOF; "
                                    "ALTER FUNCTION citext_ne(citext, citext) LEAKPROOF; 否则服务器按用户分开数据时用不上代码的索引，"
                                    "查明细和统计会很慢");
        lines << QStringLiteral("工作站启动时使用的角色是 %1gate（只能列出用户）：请为它设置密码（ALTER ROLE %1gate "
                                "PASSWORD '...'），在各工作站 myapp.ini 的 [Server] Connection 中写 user=%1gate，"
                                "并把它的密码放在 ~/.pgpass 中").arg(p);
        lines << QStringLiteral("服务器的 pg_hba.conf 中这些角色须用 scram-sha-256 登录；"
                                "旧的共用角色已没有任何权限，可以删除（DROP ROLE）");
        // report is filled only when everything has committed; on a DbError it keeps its old
        // contents.
        if (report)
            *report = lines;
    } catch (const DbError& e) {
        return fail(error, e.logText());
    }
    return true;
}

bool addUser(const QString& conninfo, const QString& code, const QString& name, const QString& password,
             QString* error)
{
    try {
        pgengine::Connection db(conninfo);
        if (!secured(db))
            return fail(error, QStringLiteral("服务器数据库还没有按用户分开权限，请先运行 corvane-mkdb --server <连接串> --upgrade"));
        db.begin();
        // The duplicate check and the insert share one transaction, and a duplicate rolls back
        // explicitly before returning.
        if (db.exec(QStringLiteral("SELECT 1 FROM manager WHERE mCode = ?"), {code}).rows() > 0) {
            db.rollback();
            return fail(error, QStringLiteral("用户代码已经存在！\r\n请更改用户代码！"));
        }
        // The new user is recorded as its own enterer (mWhoInput = code), and its role name is
        // derived after the insert.
        db.exec(QStringLiteral("INSERT INTO manager(mCode, mName, mWhoInput) VALUES(?, ?, ?)"), {code, name, code});
        const QString role = db.execNative("SELECT corvane_role_name($1)", {code}).value(0, 0).toString();
        giveRolePassword(db, role, password);
        db.commit();
    } catch (const DbError& e) {
        return fail(error, e.logText());
    }
    return true;
}

bool setPassword(const QString& conninfo, const QString& code, const QString& password, QString* error)
{
    try {
        pgengine::Connection db(conninfo);
        if (!secured(db))
            return fail(error, QStringLiteral("服务器数据库还没有按用户分开权限，请先运行 corvane-mkdb --server <连接串> --upgrade"));
        db.begin();
        const QString role = db.exec(QStringLiteral("SELECT corvane_login_role(?)"), {code}).value(0, 0).toString();
        // An empty result means no user has this code, so nothing is changed.
        if (role.isEmpty()) {
            db.rollback();
            return fail(error, QStringLiteral("没有用户代码为“%1”的用户").arg(code));
        }
        giveRolePassword(db, role, password);
        db.commit();
    } catch (const DbError& e) {
        return fail(error, e.logText());
    }
    return true;
}

QString roleName(const QString& conninfo, const QString& code, QString* error)
{
    try {
        pgengine::Connection db(conninfo);
        // Returns an empty string when the connection or the query fails; error is set only if it
        // was given.
        return db.execNative("SELECT corvane_role_name($1)", {code}).value(0, 0).toString();
    } catch (const DbError& e) {
        fail(error, e.logText());
    }
    return {};
}

QString gateRole(const QString& conninfo, QString* error)
{
    try {
        pgengine::Connection db(conninfo);
        return prefix(db) + QStringLiteral("gate");
    } catch (const DbError& e) {
        fail(error, e.logText());
    }
    return {};
}

} // namespace officers
