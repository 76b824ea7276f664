#include "reports/taxchartdata.h"

#include "data/common.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "data/sqlvalue.h"
#include "reports/codetypes.h"
#include "reports/exactsum.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <vector>

namespace reports {

namespace {
const char* const kTypeKeys[4] = {"rp注册纯地税户", "rp注册共管户", "rp临时纯地税户", "rp临时共管户"};
} // namespace

// A NULL date or type reads as the empty text, so it groups with it; the
// groups come in order, which the engine does not promise otherwise.
const char* const kTaxChartSql = "SELECT " CORVANE_EXACT_SUM("myTax") " AS myCount, myDate, taxType FROM (\r\n"
                                 "SELECT COALESCE(A.taxType, '') AS taxType, B.tTax AS myTax, "
                                 "COALESCE(substr(B.tDate, 1, 4), '') AS myDate\r\n"
                                 "FROM taxer A, tax B\r\n"
                                 "WHERE A.tCode=B.tCode\r\n"
                                 "AND A.mCode=?) T\r\n"
                                 "GROUP BY myDate, taxType\r\n"
                                 "ORDER BY myDate, taxType";

// What the chart reads where rows come one at a time (the file): the user's
// taxpayers, and every payment in code order (the payment code index), so a
// taxpayer is looked up once for all its payments.
// By type, then code: the taxpayer type index gives them so, in runs of codes
// already in order.
const char* const kChartTaxersSql = "SELECT tCode, taxType FROM taxer WHERE mCode=? ORDER BY taxType, tCode";
const char* const kChartPaymentsSql = "SELECT tCode, tDate, tTax FROM tax ORDER BY tCode";
// The same in two halves at a code (bound: that code).
const char* const kChartPaymentsBelowSql = "SELECT tCode, tDate, tTax FROM tax WHERE tCode < ? ORDER BY tCode";
const char* const kChartPaymentsFromSql = "SELECT tCode, tDate, tTax FROM tax WHERE tCode >= ? ORDER BY tCode";

namespace {

// The chart's statement added up in the program: the same groups (year and
// type, a NULL as the empty text), the same exact sums, in year order.  One
// pass over the payments instead of the engine's look-up of each taxpayer's
// payments and its sort of every joined row.  False when a statement failed
// (logged) or a sum is no figure, with the reason in failure.
bool scanTaxChart(Dataset& q, const QString& userCode, const ChartTypes& keys, QList<YearEntry>& entries,
                  QString& failure)
{
    const QString context = QStringLiteral("frmTaxChart.FormShow");
    SortedCodes codes;
    QHash<QByteArray, int> typeIds; // a taxpayer type's text -> its number
    QList<QByteArray> typeTexts;
    // A year met (a few dozen at most), with a sum per type.
    struct Year {
        QByteArray text;
        quint64 key; // a short year's bytes and length in one number, 0 for a longer one
        std::vector<ExactSum> sums;
    };
    // The payments are read in two halves of the codes at once where the
    // engine allows, each half adding up into its own years.
    struct Part {
        std::vector<Year> years;
        QByteArray lastCode;
        bool any = false; // a code was looked up (the empty code is a code too)
        int type = -1;
    };
    auto keyOf = [](QByteArrayView text) -> quint64 {
        if (text.size() > 7)
            return 0;
        quint64 k = quint64(text.size()) << 56;
        std::memcpy(&k, text.data(), size_t(text.size()));
        return k;
    };
    auto yearOf = [&](std::vector<Year>& years, QByteArrayView text) -> Year& {
        const quint64 key = keyOf(text);
        for (Year& y : years)
            if (key ? y.key == key : QByteArrayView(y.text) == text)
                return y;
        years.push_back(Year{text.toByteArray(), key, {}});
        return years.back();
    };
    Part parts[2];
    try {
        q.close();
        q.setSql(QString::fromUtf8(kChartTaxersSql));
        q.setParams({userCode});
        int lastType = -1;
        q.scan([&](const Dataset::ScanRow& r) {
            // The rows come by type: a type is looked up when it changes.
            // A NULL type reads as the empty text.
            const QByteArrayView type = r.text(1).isNull() ? QByteArrayView("") : r.text(1);
            if (lastType < 0 || type != typeTexts[lastType]) {
                auto it = typeIds.constFind(type.toByteArray());
                if (it == typeIds.cend()) {
                    it = typeIds.insert(type.toByteArray(), int(typeTexts.size()));
                    typeTexts << type.toByteArray();
                }
                lastType = it.value();
            }
            codes.add(r.text(0), lastType);
        });
        codes.finish();
        QList<std::pair<QString, QVariantList>> statements;
        if (codes.size() >= 16384) {
            // Halved at the middle taxpayer: each half's payments and
            // taxpayers lie on its own side of that code.
            const QString middle = QString::fromUtf8(codes.middle());
            statements = {{QString::fromUtf8(kChartPaymentsBelowSql), {middle}},
                          {QString::fromUtf8(kChartPaymentsFromSql), {middle}}};
        } else {
            statements = {{QString::fromUtf8(kChartPaymentsSql), {}}};
        }
        SortedCodes::Cursor cursors[2] = {SortedCodes::Cursor(codes), SortedCodes::Cursor(codes)};
        q.scanAtOnce(statements, [&](int which, const Dataset::ScanRow& r) {
            Part& part = parts[which];
            const QByteArrayView code = r.text(0);
            if (code.isNull())
                return;
            if (!part.any || code != part.lastCode) {
                part.any = true;
                part.lastCode.resize(code.size()); // keeps its room: no allocation per taxpayer
                std::memcpy(part.lastCode.data(), code.data(), size_t(code.size()));
                part.type = cursors[which].find(code);
            }
            if (part.type < 0)
                return;
            // substr(tDate, 1, 4): four characters; a NULL date reads "".
            QByteArrayView year;
            if (const QByteArrayView date = r.text(1); !date.isNull()) {
                qsizetype end = 0;
                for (int chars = 0; chars < 4 && end < date.size(); ++chars)
                    do
                        ++end;
                    while (end < date.size() && (static_cast<unsigned char>(date[end]) & 0xc0) == 0x80);
                year = date.first(end);
            }
            std::vector<ExactSum>& sums = yearOf(part.years, year).sums;
            if (sums.size() < size_t(typeTexts.size()))
                sums.resize(size_t(typeTexts.size()));
            if (!r.isNull(2))
                sums[size_t(part.type)].add(r.number(2));
        });
    } catch (const DbError& e) {
        logFailedStatement(context, q, e);
        failure = e.message();
        return false;
    }
    std::vector<Year> years = std::move(parts[0].years);
    for (Year& y : parts[1].years) {
        std::vector<ExactSum>& sums = yearOf(years, y.text).sums;
        sums.resize(std::max(sums.size(), y.sums.size()));
        for (size_t t = 0; t < y.sums.size(); ++t)
            sums[t].add(y.sums[t]);
    }
    // In the engine's order of texts: byte by byte.
    std::sort(years.begin(), years.end(), [](const Year& a, const Year& b) { return a.text < b.text; });
    for (const Year& y : years) {
        YearEntry entry{QString::fromUtf8(y.text)};
        for (int n = 0; n < 4; ++n) {
            const int id = typeIds.value(keys[n].toUtf8(), -1);
            if (id >= 0 && size_t(id) < y.sums.size() && !y.sums[size_t(id)].isEmpty())
                entry.sums[n] += y.sums[size_t(id)].value();
            if (!isSummable(entry.sums[n])) {
                failure = notSummableText();
                return false;
            }
        }
        entries.append(entry);
    }
    return true;
}

} // namespace

ChartTypes taxChartTypes(const QString& iniFile)
{
    ChartTypes types;
    for (int n = 0; n < 4; ++n)
        types[size_t(n)] = readIniValue(iniFile, QStringLiteral("DataDic"), QString::fromUtf8(kTypeKeys[n]));
    return types;
}

QList<YearEntry> taxChartEntries(const QString& userCode, const ChartTypes& keys, Dataset* on, QString* failure)
{
    QList<YearEntry> entries;
    Dataset own;
    Dataset& qryTemp = on ? *on : own;
    QString why;
    // No bars are drawn from a read that failed: an empty chart would read
    // as "nothing paid".
    auto failed = [&] {
        if (failure)
            *failure = why;
        return QList<YearEntry>();
    };
    if (failure)
        failure->clear();
    if (qryTemp.scanStreams()) {
        if (!scanTaxChart(qryTemp, userCode, keys, entries, why))
            return failed();
        return entries;
    }
    if (!runSql(QStringLiteral("frmTaxChart.FormShow"), qryTemp, QString::fromUtf8(kTaxChartSql), true, {userCode},
                &why))
        return failed();
    for (int r = 0; r < qryTemp.recordCount(); ++r) {
        const QVariant count = qryTemp.valueAt(r, 0);
        const QString year = sqlvalue::text(qryTemp.valueAt(r, 1));
        const QString type = sqlvalue::text(qryTemp.valueAt(r, 2));
        if (entries.isEmpty() || entries.last().year != year)
            entries.append(YearEntry{year});
        if (count.isNull())
            continue;
        if (!isSummable(count.toDouble())) {
            why = notSummableText();
            return failed();
        }
        for (int n = 0; n < 4; ++n) {
            if (type == keys[n])
                entries.last().sums[n] += count.toDouble();
        }
    }
    return entries;
}

QList<YearEntry> computeTaxChart(const QString& userCode, const QString& iniFile, Dataset* on, QString* failure)
{
    return taxChartEntries(userCode, taxChartTypes(iniFile), on, failure);
}

} // namespace reports
