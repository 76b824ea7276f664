#pragma once
// Shared by the server's engine cases (tst_server) and its database-making
// cases (tst_serverdb).
#include "data/common.h"
#include "data/dberror.h"

#include <QString>
#include <QVariantList>
#include <QtTest>
#include <functional>

namespace servertest {

inline QString scalar(const QString& sql, const QVariantList& values = {})
{
    return getSqlValue(QStringLiteral("test"), sql, values);
}

inline void addTaxer(const QString& code, const QString& name, const QString& owner = QStringLiteral("u1"))
{
    QVERIFY(execSql(QStringLiteral("test"), QStringLiteral("INSERT INTO taxer(tCode, tName, mCode) VALUES(?, ?, ?)"),
                    {code, name, owner}));
}

// The message of the refusal the action met, empty when it went through.
inline QString refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const DbError& e) {
        return e.message();
    }
    return QString();
}

} // namespace servertest
