#include "tools/dbinit.h"

#include "app/common.h"
#include "app/databaseid.h"
#include "app/datamodule.h"
#include "app/dberror.h"
#include "app/detailguard.h"
#include "app/pgengine.h"
#include "app/sqlvalue.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSaveFile>
#include <sqlite3.h>

static void initResources()
{
    Q_INIT_RESOURCE(tools);
}

namespace dbinit {

static bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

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
        message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        QFile::remove(tmpPath);
        return fail(error, message);
    }
    if (!QFile::rename(tmpPath, path)) {
        QFile::remove(tmpPath);
        return fail(error, QStringLiteral("无法创建数据库文件：%1").arg(path));
    }
    return true;
}

bool upgradeDatabase(const QString& path, QString* error)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return fail(error, QStringLiteral("无法打开数据库文件：%1").arg(path));
    }
    const auto close = qScopeGuard([db] { sqlite3_close(db); });
    try {
        sqlvalue::Statement id(db, QStringLiteral("PRAGMA application_id"));
        if (!id.step() || sqlite3_column_int(id.get(), 0) != kCorvaneDatabaseId)
            return fail(error, QStringLiteral("不是 Corvane 数据库：%1").arg(path));
        sqlite3_busy_timeout(db, 5000);
        detailguard::ensure(db);
    } catch (const DbError& e) {
        return fail(error, QStringLiteral("无法更新数据库文件 %1：%2").arg(path, e.logText()));
    }
    return true;
}

bool createServerDatabase(const QString& conninfo, QString* error)
{
    initResources();
    if (pgengine::Connection::hasPassword(conninfo))
        return fail(error, QStringLiteral("连接串不能包含密码，请把密码放在 .pgpass 或服务文件中"));
    QFile schemaFile(QStringLiteral(":/install/schema-pg.sql"));
    if (!schemaFile.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("找不到数据库结构定义"));
    try {
        pgengine::Connection db(conninfo, false);
        pgengine::Result tables = db.execNative(
            "SELECT count(*) FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
            "AND relkind IN ('r', 'p', 'v', 'm', 'f')");
        if (tables.value(0, 0).toLongLong() != 0)
            return fail(error, QStringLiteral("数据库中已经有表，Corvane 只在空数据库中建表"));
        db.begin();
        db.execScript(schemaFile.readAll());
        db.execScript(detailguard::serverScript());
        db.commit();
    } catch (const DbError& e) {
        return fail(error, e.logText());
    }
    return true;
}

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
                    values.push_back(sqlvalue::column(st.get(), c));
                    marks << QStringLiteral("$%1").arg(values.size());
                }
                tuples << QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
                if (tuples.size() >= 500)
                    flush();
            }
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

bool writeServerSettings(const QString& iniPath, const QString& conninfo, QString* error)
{
    if (pgengine::Connection::hasPassword(conninfo))
        return fail(error, QStringLiteral("连接串不能包含密码，请把密码放在 .pgpass 或服务文件中"));
    writeIniValue(iniPath, QString::fromLatin1(kServerSection), QString::fromLatin1(kServerKey), conninfo.trimmed());
    if (readIniValue(iniPath, QString::fromLatin1(kServerSection), QString::fromLatin1(kServerKey)) != conninfo.trimmed())
        return fail(error, QStringLiteral("无法写入文件 %1").arg(iniPath));
    return true;
}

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
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(error, f.errorString());
    f.write(defaultSettings());
    if (!f.commit())
        return fail(error, f.errorString());
    return true;
}

} // namespace dbinit
