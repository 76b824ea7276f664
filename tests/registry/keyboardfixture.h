#pragma once
// What the keyboard suites share: three taxpayers of the signed-in user, one
// with a period (and, for the detail cases, a name and two payments), and the
// main window active with the keyboard in it.
#include "tests/registry/registryfixture.h"

#include <QApplication>

namespace keytest {

using regtest::Window;

inline void fill()
{
    for (const char* c : {"T1", "T2", "T3"})
        regtest::addTaxer("U1", QString::fromLatin1(c));
    QVERIFY(execSql("t", "INSERT INTO yingye(tCode, tStartDate) VALUES('T1', '2003-01-01')"));
}

inline void fillDetails()
{
    fill();
    QVERIFY(execSql("t", "UPDATE taxer SET tName = ? WHERE tCode = 'T1'", {QStringLiteral("东风五金店")}));
    QVERIFY(execSql("t", "INSERT INTO tax(tCode, tDate, tTax) VALUES('T1', '2004-02-03', 120.5)"));
    QVERIFY(execSql("t", "INSERT INTO tax(tCode, tDate, tTax) VALUES('T1', '2004-03-03', 80)"));
}

// The window active with the focus in it, as a user at the keyboard has it.
inline void activate(Window& w)
{
    QApplication::setActiveWindow(w.main.get());
    QVERIFY(QTest::qWaitForWindowActive(w.main.get()));
}

} // namespace keytest
