/*
 * Helpers put rows for the report tests into the taxer, area, tax, yingye and audit tables through
 * fillSql with bound values, so texts holding quotes go in unchanged. Each helper wraps its insert
 * in QVERIFY, so a failed insert records a failure and returns from that helper only; the calling
 * test keeps running. addGoldenData composes the other helpers into the fixed data set, and
 * tst_preview calls it from init only after creating a fresh TestInstall.
 */
#pragma once
// Rows for the report tests, written with bound values.
#include "data/common.h"
#include "tests/support/testinstall.h"

#include <QVariant>
#include <QtTest>

namespace reportdb {

// Payments in cents whose floating-point sum, added in this order, drifts
// off the cents (81919.2899999999 instead of 81919.29).
inline const qint64 kDriftingCents[] = {
    147703, 65073,  264266, 252775, 296775, 97016,  242676, 157060, 308618, 39605,  256450, 212951,
    272528, 263409, 107027, 237394, 58878,  12587,  134747, 216794, 14321,  218899, 185647, 293384,
    222437, 262210, 290963, 228293, 95549,  30351,  139973, 299166, 312867, 107159, 374348, 48611,
    244401, 376804, 184268, 156054, 69306,  121054, 13568,  114930, 143034};


// Member order matches the column list of addTaxer, and the brace initialisers in addGoldenData
// fill the members by position, so reordering them shifts every value into another column.
// taxStatusChangeDate alone is a QVariant, so a caller can pass QVariant() for it, as the last
// golden taxpayer does.
struct Taxer {
    QString mCode, tCode, tName, tTrade, taxType, taxStatus, tRegistAddress, tContacter, tContactTel, aCode;
    QVariant taxStatusChangeDate;
    QString tOpenDate, tRegistDate;
};

// Binds thirteen values in the same order as the thirteen question marks.
inline void addTaxer(const Taxer& t)
{
    QVERIFY(fillSql(
        QStringLiteral("test.addTaxer"),
        QStringLiteral("INSERT INTO taxer(mCode, tCode, tName, tTrade, taxType, taxStatus, tRegistAddress, "
                       "tContacter, tContactTel, aCode, taxStatusChangeDate, tOpenDate, tRegistDate) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        {t.mCode, t.tCode, t.tName, t.tTrade, t.taxType, t.taxStatus, t.tRegistAddress, t.tContacter,
         t.tContactTel, t.aCode, t.taxStatusChangeDate, t.tOpenDate, t.tRegistDate}));
}

// A taxpayer of the given user with only the fields a statistic looks at.
inline void addSimple(const QString& mCode, const QString& tCode, const QVariant& type,
                      const QVariant& status, const QVariant& changeDate = QVariant())
{
    // Columns left out of the statement, such as tName and aCode, get whatever the table gives
    // them by default.
    QVERIFY(fillSql(QStringLiteral("test.addSimple"),
                    QStringLiteral("INSERT INTO taxer(mCode, tCode, taxType, taxStatus, taxStatusChangeDate) "
                                   "VALUES(?,?,?,?,?)"),
                    {mCode, tCode, type, status, changeDate}));
}

// Each area belongs to one user's mCode. B1 belongs to u2, and that is what puts the u1 taxpayer
// T003 in another user's area.
inline void addArea(const QString& aCode, const QString& aName, const QString& mCode)
{
    QVERIFY(fillSql(QStringLiteral("test.addArea"),
                    QStringLiteral("INSERT INTO area(aCode, aName, mCode) VALUES(?,?,?)"),
                    {aCode, aName, mCode}));
}

// The date is a QVariant, so callers may pass text such as "2004-03-05".
inline void addPayment(const QString& tCode, const QVariant& date, double tax)
{
    QVERIFY(fillSql(QStringLiteral("test.addPayment"),
                    QStringLiteral("INSERT INTO tax(tCode, tDate, tTax) VALUES(?,?,?)"), {tCode, date, tax}));
}

// The end date is a QVariant, so a period may be left open. The golden data does this with
// QVariant().
inline void addPeriod(const QString& tCode, const QVariant& start, const QVariant& end, const QString& remark)
{
    QVERIFY(
        fillSql(QStringLiteral("test.addPeriod"),
                QStringLiteral("INSERT INTO yingye(tCode, tStartDate, tEndDate, tRemark) VALUES(?,?,?,?)"),
                {tCode, start, end, remark}));
}

// count is bound as a 64-bit integer, while ratio and tax are bound as doubles.
inline void addAudit(const QString& tCode, const QVariant& start, const QString& end, qint64 count,
                     double ratio, double tax)
{
    QVERIFY(fillSql(QStringLiteral("test.addAudit"),
                    QStringLiteral("INSERT INTO audit(tCode, aStartDate, aEndDate, aCount, aRatio, aTax) "
                                   "VALUES(?,?,?,?,?,?)"),
                    {tCode, start, end, count, ratio, tax}));
}

// The fixed data set of the golden files: three taxpayers of u1 (one in
// another user's area), one of u2, areas of both users, details of T002.
inline void addGoldenData()
{
    addArea(QStringLiteral("A1"), QStringLiteral("城东片区"), QStringLiteral("u1"));
    addArea(QStringLiteral("A2"), QStringLiteral("城西片区"), QStringLiteral("u1"));
    addArea(QStringLiteral("B1"), QStringLiteral("外区"), QStringLiteral("u2"));
    // T001 is u1's ordinary taxpayer in area A1. Its one payment of 200 comes last in this
    // function.
    addTaxer({"u1", "T001", "东风五金店", "批发零售业", "注册纯地税户", "正常户", "解放路12号", "张三",
              "13800000001", "A1", "2004-03-10", "2001-05-01", "2001-04-20"});
    // T002 is the taxpayer whose rows all the detail records below belong to. tst_preview's
    // detailSheet loads T002.
    addTaxer({"u1", "T002", "老王面馆", "餐饮业", "临时共管户", "停业户",
              "人民路888号金色家园小区东门对面第三间铺面（临街）", "王五", "0571-8888888", "A2", "2004-03-01",
              "2002-01-15", "2002-01-10"});
    // The apostrophe in the name goes in unchanged because the value is bound, not spliced into
    // the SQL.
    addTaxer({"u1", "T003", "新华书店'分店", "文化体育业", "注册共管户", "正常户", "中山路1号", "李四", "",
              "B1", "2003-12-31", "2003-01-01", "2002-12-01"});
    // T009 belongs to u2, so u1's reports have its 999 payment as data they must leave out.
    addTaxer({"u2", "T009", "别人的店", "餐饮业", "注册纯地税户", "正常户", "远方", "赵六", "", "B1",
              "2004-03-15", "2000-01-01", "2000-01-01"});
    // Values wider than their columns: drawn smaller, whole.
    addTaxer({"u1", "370102000001", "济南市历下区鑫源便利店第二分店", "批发零售业", "", "", "历下区泉城路", "欧阳",
              "0531-88888888", "A1", QVariant(), "2003-01-01", "2003-01-01"});
    // Enough earlier payments that the payments run onto a second page.
    for (int m = 1; m <= 12; ++m)
        addPayment(QStringLiteral("T002"), QStringLiteral("2002-%1-15").arg(m, 2, 10, QLatin1Char('0')), 60.25);
    // Twelve periods in 2001, each from the 1st to the 28th. Together with the two added below,
    // T002 has 14 business periods.
    for (int m = 1; m <= 12; ++m)
        addPeriod(QStringLiteral("T002"), QStringLiteral("2001-%1-01").arg(m, 2, 10, QLatin1Char('0')),
                  QStringLiteral("2001-%1-28").arg(m, 2, 10, QLatin1Char('0')), QStringLiteral("临时经营"));
    // Here the end date is a later year than the start date.
    addPeriod(QStringLiteral("T002"), QStringLiteral("2002-01-15"), QStringLiteral("2003-06-30"),
              QStringLiteral("季节性停业"));
    // This period has no end date and an empty remark.
    addPeriod(QStringLiteral("T002"), QStringLiteral("2003-09-01"), QVariant(), QString());
    // The assessments are added 2004 first, then 2003. The detail sheet test looks for the 2003
    // ratio, 0.045.
    addAudit(QStringLiteral("T002"), QStringLiteral("2004-01-01"), QStringLiteral("2004-12-31"), 1500, 0.05,
             75);
    addAudit(QStringLiteral("T002"), QStringLiteral("2003-01-01"), QStringLiteral("2003-12-31"), 1200, 0.045,
             54);
    // With the twelve payments of 60.25 above (723 in all), T002's payments add up to 723 + 75 +
    // 100.5 = 898.5.
    addPayment(QStringLiteral("T002"), QStringLiteral("2004-03-05"), 75);
    addPayment(QStringLiteral("T002"), QStringLiteral("2004-02-05"), 100.5);
    addPayment(QStringLiteral("T001"), QStringLiteral("2004-03-31"), 200);
    addPayment(QStringLiteral("T009"), QStringLiteral("2004-03-20"), 999);
}

} // namespace reportdb
