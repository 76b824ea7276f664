#pragma once
// Sums of money as a person adds them.  Amounts are stored as binary
// fractions, so adding them as they are drifts (payments of 98906.31 in all
// add up to 98906.3099999999).  The statements add whole millionths instead,
// which is exact for every amount of up to six decimals and reads back as the
// decimal sum; the engine's plain sum is kept only for amounts with more
// decimals, whose figures are not rounded.  Plain SQL, so any engine runs it.
#include <QString>
#include <QStringList>

// The exact sum of a numeric column or expression, as one SQL aggregate;
// NULL when no row has a value.
#define CORVANE_EXACT_SUM(c)                                                                                  \
    "CASE WHEN SUM(CASE WHEN ABS(" c "*1000000-ROUND(" c "*1000000))>0.001+ABS(" c ")*0.000000001 "            \
    "THEN 1 ELSE 0 END)>0 THEN SUM(" c ") ELSE SUM(CAST(ROUND(" c "*1000000) AS BIGINT))/1000000.0 END"

namespace reports {

// CORVANE_EXACT_SUM added up in the program, for sums over rows read one at
// a time: the same test for more than six decimals, the same rounding.
class ExactSum {
public:
    void add(double value);
    // Adds a sum of other values, as if each had been added here.
    void add(const ExactSum& other);
    bool isEmpty() const { return !m_any; }
    double value() const;

private:
    double m_plain = 0;
    qint64 m_millionths = 0;
    bool m_inexact = false; // more decimals, or millionths past the integer range
    bool m_any = false;
};

// The sum of number texts, added as decimals: exact for texts of up to six
// decimals; others are added as floating-point numbers.  Empty texts count
// as 0.  In general format (see generalNumber).
QString addNumberTexts(const QStringList& texts);

} // namespace reports
