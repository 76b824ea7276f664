#pragma once
// What the editing suites share: a fixed set of taxpayers with detail rows,
// the edit buttons' state, a database held by another program, a refusing
// trigger in either engine's dialect, and a dump of the four tables.
#include "tests/registry/registryfixture.h"

#include <QElapsedTimer>
#include <QToolButton>

namespace edittest {

using regtest::count;
using regtest::Window;

inline void fill()
{
    for (const char* c : {"ab01", "T2", "T3", "T4"}) {
        regtest::addTaxer("U1", QString::fromLatin1(c));
        for (const char* t : {"yingye", "audit", "tax"})
            QVERIFY(execSql("t", QStringLiteral("INSERT INTO %1(tCode) VALUES(?)").arg(QLatin1String(t)),
                            {QString::fromLatin1(c)}));
    }
    regtest::addTaxer("U2", "OTHER");
}

inline int details(const QString& code)
{
    return count("SELECT (SELECT COUNT(*) FROM yingye WHERE tCode = ?) + (SELECT COUNT(*) FROM audit WHERE tCode = ?)"
                 " + (SELECT COUNT(*) FROM tax WHERE tCode = ?)",
                 {code, code, code});
}

inline QToolButton* button(Window& w, const char* name)
{
    return w.main->findChild<QToolButton*>(QString::fromLatin1(name));
}

inline QString enabled(Window& w, const char* stem)
{
    QString s;
    for (const char* op : {"Add", "Del", "Save", "Cancel"})
        s += button(w, QStringLiteral("btn%1%2").arg(QLatin1String(stem), QLatin1String(op)).toLatin1())->isEnabled()
                 ? QLatin1Char('1')
                 : QLatin1Char('0');
    return s;
}

// Another program holding the database: nobody else may read or write it.
class Locker {
public:
    explicit Locker(const QString& path)
    {
        sqlite3_open(path.toUtf8().constData(), &m_db);
        QCOMPARE(sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~Locker()
    {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }

private:
    sqlite3* m_db = nullptr;
};

inline const QString kBusy = QStringLiteral("数据库正被其他程序使用，请稍后再试");

// Waits until a box was shown; the time it took in milliseconds.
inline qint64 untilBox(int boxes)
{
    QElapsedTimer t;
    t.start();
    while (Msg::shownTexts().size() < boxes && t.elapsed() < 8000)
        QTest::qWait(20);
    return t.elapsed();
}

// Every row of the four tables, every column, in a fixed order, read
// through the running engine (the file or the server).
inline QString dump()
{
    QString out;
    for (const char* sql : {"SELECT * FROM taxer ORDER BY tCode", "SELECT * FROM yingye ORDER BY tid",
                            "SELECT * FROM audit ORDER BY aID", "SELECT * FROM tax ORDER BY tid"}) {
        Dataset q;
        q.setSql(QString::fromLatin1(sql));
        q.open();
        for (int r = 0; r < q.recordCount(); ++r) {
            for (int c = 0; c < q.fieldCount(); ++c) {
                const QVariant v = q.valueAt(r, c);
                out += (v.isNull() ? QStringLiteral("NULL") : v.toString()) + QLatin1Char('|');
            }
            out += QLatin1Char('\n');
        }
        out += QLatin1String("--\n");
    }
    return out;
}

// A trigger on table that refuses the change with message when condition
// holds, written in the running engine's own dialect.
inline bool refusingTrigger(const QString& name, const QString& timing, const QString& table,
                            const QString& condition, const QString& message)
{
    if (TestInstall::onServer()) {
        const QString row = timing.contains(QLatin1String("DELETE")) ? QStringLiteral("OLD") : QStringLiteral("NEW");
        bool made = false;
        TestInstall::asOwner([&] { made = execSql("t", QStringLiteral("CREATE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                           "IF %2 THEN RAISE EXCEPTION '%3'; END IF; RETURN %4; END $$")
                                .arg(name, condition, message, row)) &&
               execSql("t", QStringLiteral("CREATE TRIGGER %1 %2 ON %3 FOR EACH ROW EXECUTE FUNCTION %1()")
                                .arg(name, timing, table)); });
        return made;
    }
    return execSql("t", QStringLiteral("CREATE TRIGGER %1 %2 ON %3 WHEN %4 BEGIN SELECT RAISE(ABORT, '%5'); END")
                            .arg(name, timing, table, condition, message));
}

} // namespace edittest
