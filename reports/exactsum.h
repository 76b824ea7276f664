#pragma once
// Sums of money as a person adds them.  Amounts are stored as binary
// fractions, so adding them as they are drifts (payments of 98906.31 in all
// add up to 98906.3099999999).  The statements add whole millionths instead,
// which is exact for every amount of up to six decimals and reads back as the
// decimal sum; the engine's plain sum is kept only for amounts with more
// decimals, whose figures are not rounded.  Plain SQL, so any engine runs it.
//
// An amount is split into its whole yuan and its fraction (both exact in
// binary), so an amount of any size up to 9.2e18 yuan gives its millionths
// without overflow; the server adds them as numeric and the file in the
// program (ExactSum), so the sums never wrap, however many amounts there
// are.  Amounts past 9.2e18 yuan, and infinite ones, take the plain sum; a
// sum that is not a finite number cannot be shown as a figure (see
// isSummable).
#include <QString>
#include <QStringList>

// The exact sum of a numeric column or expression, as one SQL aggregate;
// NULL when no row has a value.  Every aggregate guards its own casts: an
// engine computes all of them, whichever branch it returns.
#define CORVANE_EXACT_SUM(c)                                                                                    \
    "CASE WHEN SUM(CASE WHEN ABS(" c ")>=9.2e18 OR ABS((" c "-ROUND(" c "))*1000000-ROUND((" c "-ROUND(" c     \
    "))*1000000))>0.001+ABS(" c ")*0.000000001 THEN 1 ELSE 0 END)>0 THEN SUM(" c ") "                         \
    "ELSE (SUM(CAST(CASE WHEN ABS(" c ")<9.2e18 THEN ROUND(" c ") END AS BIGINT))*1000000"                      \
    "+SUM(CAST(CASE WHEN ABS(" c ")<9.2e18 THEN ROUND((" c "-ROUND(" c "))*1000000) END AS BIGINT)))"          \
    "/1000000.000000000000000000 END"

namespace reports {

// CORVANE_EXACT_SUM added up in the program, for sums over rows read one at
// a time: the same test for more than six decimals, the same rounding.
class ExactSum {
public:
    void add(double value);
    // Adds a sum of other values, as if each had been added here.
    void add(const ExactSum& other);
    bool isEmpty() const { return !m_any; }
    // The decimal sum, rounded once to the nearest binary number (as the
    // server reads its numeric sum); the plain sum for amounts with more
    // decimals.
    double value() const;

private:
    double m_plain = 0;
    __int128 m_millionths = 0;
    bool m_inexact = false; // more decimals, or an amount past 9.2e18
    bool m_any = false;
};

// Whether a sum read from the engine or added here is a figure: false for an
// infinite or undefined sum (an infinite amount in the column).
bool isSummable(double sum);
// What the user reads when a sum is not a figure.
QString notSummableText();

// The sum of number texts, added as decimals: exact for texts of up to six
// decimals; others are added as floating-point numbers.  Empty texts count
// as 0.  In general format (see generalNumber).
QString addNumberTexts(const QStringList& texts);

} // namespace reports
