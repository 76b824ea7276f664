#pragma once
// What the tax chart "税收统计图" shows, apart from its window: the user's
// payments added up per calendar year and taxpayer type.
#include <QList>
#include <QString>
#include <array>

class Dataset;

namespace reports {

struct YearEntry {
    QString year; // the first four characters of the payments' dates; "" for undated payments
    double sums[4] = {0, 0, 0, 0};
};

// The taxpayer types of the four series, in series order: the values of the
// report keys "rp注册纯地税户", "rp注册共管户", "rp临时纯地税户", "rp临时共管户".
using ChartTypes = std::array<QString, 4>;
// The four types as iniFile's [DataDic] section names them.
ChartTypes taxChartTypes(const QString& iniFile);

// The year entries of userCode's payments in year order, with the sums of
// the four types.  A year with payments of any type gets an entry; payments
// without a date share the entry with the empty label.  A failed query is
// logged and gives no entry, the reason as the user reads it in failure
// (empty when the read worked); so does a sum that is no figure.
// on: the connection to read through (the data module's when null).
QList<YearEntry> taxChartEntries(const QString& userCode, const ChartTypes& types, Dataset* on = nullptr,
                                 QString* failure = nullptr);
// The same with the types of the report keys in iniFile.
QList<YearEntry> computeTaxChart(const QString& userCode, const QString& iniFile, Dataset* on = nullptr,
                                 QString* failure = nullptr);

// The chart's statement: the user's payments summed by year and type
// (bound: user code).
extern const char* const kTaxChartSql;
// What the chart reads where rows come one at a time (the file): the user's
// taxpayers with their type (bound: user code), every payment in code order.
extern const char* const kChartTaxersSql;
extern const char* const kChartPaymentsSql;

} // namespace reports
