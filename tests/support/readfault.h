#pragma once
// A database that cannot be read for a while, on either engine: the file
// held by another program's write transaction (BEGIN EXCLUSIVE from a second
// connection), or the server database closed to every session (its sessions
// ended and no new one let in), as when the server has stopped.  Only this
// installation's database is touched, so suites running beside keep theirs.
// Everything is as before when the fault goes out of scope.
#include "data/dberror.h"
#include "data/pgengine.h"
#include "tests/support/testinstall.h"

#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

class ReadFault {
public:
    explicit ReadFault(const TestInstall& install)
    {
        if (install.serverConninfo().isEmpty()) {
            sqlite3_open(install.path(QStringLiteral("tax.mdb")).toUtf8().constData(), &m_db);
            if (sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
                qFatal("the database could not be locked");
            return;
        }
        m_database = QRegularExpression(QStringLiteral("dbname=(\\S+)")).match(install.serverConninfo()).captured(1);
        m_admin = std::make_unique<pgengine::Connection>(TestInstall::clusterConninfo(QStringLiteral("postgres")),
                                                         false);
        const QByteArray name = m_database.toUtf8();
        try {
            m_admin->execNative("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
            m_admin->execNative("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1",
                                {QVariant(m_database)});
        } catch (const DbError& e) {
            qFatal("%s", qPrintable(e.logText()));
        }
    }
    ~ReadFault()
    {
        if (m_db) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(m_db);
        }
        if (m_admin) {
            try {
                m_admin->execNative("ALTER DATABASE " + m_database.toUtf8() + " ALLOW_CONNECTIONS true");
            } catch (const DbError&) {
            }
        }
    }
    ReadFault(const ReadFault&) = delete;
    ReadFault& operator=(const ReadFault&) = delete;

    // The reasons the user may read: the file is busy; the server session
    // broke, or a new one could not be made.
    static bool isReason(const QString& text)
    {
        return text == QStringLiteral("数据库正被其他程序使用，请稍后再试") ||
               text == QStringLiteral("与数据库服务器的连接已断开，这次操作没有完成") ||
               text == QStringLiteral("无法连接数据库服务器");
    }

private:
    sqlite3* m_db = nullptr;
    QString m_database;
    std::unique_ptr<pgengine::Connection> m_admin;
};
