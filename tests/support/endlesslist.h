#pragma once
// A list whose end never comes in a test's time: the taxpayers joined with
// themselves twenty times (three taxpayers give 3^20 rows).  For the cases
// of a list left before its end.
#include "data/engine.h"

#include <QString>
#include <QStringList>
#include <memory>

inline QString endlessListSql()
{
    QStringList tables;
    for (int k = 0; k < 20; ++k)
        tables << QStringLiteral("taxer t%1").arg(k);
    return QStringLiteral("SELECT t0.tCode FROM ") + tables.join(QStringLiteral(", "));
}

// The list opened over a list's read session, which begins its snapshot
// here; nothing is read yet.
inline std::unique_ptr<RowReader> openEndlessList(Engine& session, sqlvalue::RowArena& arena)
{
    session.begin(Engine::Mode::Snapshot);
    return session.openRows(SqlStatement{endlessListSql(), {}, {}}, false, arena);
}
