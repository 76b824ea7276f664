#pragma once
// The statistics sheet "个体户跟踪管理统计表": for two periods ending today,
// the user's taxpayers that changed to each tax status and the tax paid by
// the taxpayers of each type.
#include "reports/reportpage.h"

#include <QDate>
#include <QString>
#include <QStringList>

class Dataset;

namespace reports {

// Today minus a number of calendar months, the day clamped to the target
// month's last day, as "YYYY-MM-DD".
QString monthsBefore(const QDate& today, int months);

// The 24 value cells of the sheet: the month column of rows 1 to 12, then
// the year column of rows 1 to 12.  Rows 1-6 count statuses, row 7 is
// rows 1+2+3, rows 8-11 sum tax by type, row 12 is rows 8-11.  A failed
// statement is logged and gives no cells at all (an empty list), the reason
// as the user reads it in failure; so does a sum that is no figure.  No UI.
// The statements run on query (a worker's own connection) or, without one,
// on the data module's.
QStringList computeStatistics(const QString& userCode, const QString& iniFile, const QDate& today,
                              Dataset* query = nullptr, QString* failure = nullptr);

// The households of a status whose status changed within a period (bound:
// user code, status, first day, last day).
extern const char* const kStatusCountSql;
// What the sheet reads where rows come one at a time: the user's taxpayers of
// the four types, the user's status changes of a period, and the payments of
// a period (the last day in it, or the first day after it).
extern const char* const kTypedTaxersSql;
extern const char* const kStatusChangesSql;
extern const char* const kPeriodPaymentsSql;
extern const char* const kPeriodPaymentsBeforeSql;
// The sheet's four type sums of a period in one statement (bound: user code,
// four types, first day, last day), one row per type with payments: walked
// by payment date (the month) or by taxpayer (the year).
extern const char* const kTypeTaxesByDateSql;
extern const char* const kTypeTaxesByTaxerSql;

// The one-page sheet with the given cells and date.
report::Report layoutStatistics(const QStringList& cells, const QDate& today);

// A number in general format: at most 15 significant digits, no separators,
// no trailing zeros.
QString generalNumber(double value);

} // namespace reports
