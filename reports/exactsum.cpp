#include "reports/exactsum.h"

#include "reports/statistics.h"

#include <cmath>

namespace reports {

namespace {

constexpr int kDecimals = 6;

using Millionths = __int128;

// "-12.5" as -12500000 millionths; false for any other form or more decimals.
bool parseMillionths(const QString& text, Millionths& out)
{
    QString s = text.trimmed();
    bool negative = false;
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
        negative = s.startsWith(QLatin1Char('-'));
        s.remove(0, 1);
    }
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? s : s.left(dot);
    QString fraction = dot < 0 ? QString() : s.mid(dot + 1);
    // Thirty digits of yuan leave room for adding up any number of cells.
    if ((whole.isEmpty() && fraction.isEmpty()) || fraction.size() > kDecimals || whole.size() > 30)
        return false;
    Millionths value = 0;
    for (const QString* part : {&whole, &fraction})
        for (QChar c : *part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
        }
    for (qsizetype n = fraction.size(); n < kDecimals; ++n)
        value *= 10;
    out = negative ? -value : value;
    return true;
}

// The millionths as a decimal text, "-12.5" (no trailing zeros).
QString millionthsText(Millionths v)
{
    const bool negative = v < 0;
    unsigned __int128 a = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    char digits[48];
    int n = 0;
    do {
        digits[n++] = char('0' + int(a % 10));
        a /= 10;
    } while (a != 0 || n <= kDecimals);
    QString s;
    if (negative)
        s += QLatin1Char('-');
    for (int i = n - 1; i >= kDecimals; --i)
        s += QLatin1Char(digits[i]);
    int last = 0; // the fraction without its trailing zeros
    while (last < kDecimals && digits[last] == '0')
        ++last;
    if (last < kDecimals) {
        s += QLatin1Char('.');
        for (int i = kDecimals - 1; i >= last; --i)
            s += QLatin1Char(digits[i]);
    }
    return s == QStringLiteral("-0") ? QStringLiteral("0") : s;
}

// The engine's ROUND(x): half away from zero, as a whole number; a value
// beyond 2^52 has no fraction and stays as it is.
double engineRound(double r)
{
    if (r < -4503599627370496.0 || r > 4503599627370496.0)
        return r;
    return double(qint64(r + (r < 0 ? -0.5 : 0.5)));
}

// Amounts from here on take the plain sum (a whole number of yuan past the
// 64-bit range, or no number at all).
constexpr double kLargest = 9.2e18;

} // namespace

void ExactSum::add(double v)
{
    m_any = true;
    m_plain += v;
    if (m_inexact)
        return;
    if (!(std::abs(v) < kLargest)) {
        m_inexact = true;
        return;
    }
    // Whole yuan and fraction, both exact: the millionths of any amount of
    // the range, where v * 1000000 would lose the fraction of a large one.
    const double whole = engineRound(v);
    const double fraction = (v - whole) * 1000000;
    const double scaled = engineRound(fraction);
    if (std::abs(fraction - scaled) > 0.001 + std::abs(v) * 0.000000001) {
        m_inexact = true;
        return;
    }
    m_millionths += Millionths(qint64(whole)) * 1000000 + qint64(scaled);
}

void ExactSum::add(const ExactSum& other)
{
    if (!other.m_any)
        return;
    m_any = true;
    m_plain += other.m_plain;
    m_inexact = m_inexact || other.m_inexact;
    m_millionths += other.m_millionths;
}

double ExactSum::value() const
{
    if (m_inexact)
        return m_plain;
    // Both exact below 2^53, so the quotient is rounded once; past that the
    // decimal text is read (in the C locale), which rounds it once as well.
    constexpr Millionths exactInDouble = Millionths(1) << 53;
    if (m_millionths < exactInDouble && m_millionths > -exactInDouble)
        return double(qint64(m_millionths)) / 1000000.0;
    return millionthsText(m_millionths).toDouble();
}

bool isSummable(double sum)
{
    return std::isfinite(sum);
}

QString notSummableText()
{
    return QStringLiteral("税款中有无法计算的数值（无穷大或非数字），不能相加");
}

QString addNumberTexts(const QStringList& texts)
{
    Millionths exact = 0;
    bool isExact = true;
    double approx = 0;
    for (const QString& t : texts) {
        if (t.trimmed().isEmpty())
            continue;
        approx += t.toDouble();
        Millionths v = 0;
        if (!isExact || !parseMillionths(t, v))
            isExact = false;
        else
            exact += v;
    }
    return isExact ? millionthsText(exact) : generalNumber(approx);
}

} // namespace reports
