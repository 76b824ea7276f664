#include "reports/exactsum.h"

#include "reports/statistics.h"

#include <cmath>

namespace reports {

namespace {

constexpr int kDecimals = 6;

// "-12.5" as -12500000 millionths; false for any other form or more decimals.
bool parseMillionths(const QString& text, qint64& out)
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
    if ((whole.isEmpty() && fraction.isEmpty()) || fraction.size() > kDecimals || whole.size() > 12)
        return false;
    for (const QString* part : {&whole, &fraction})
        for (QChar c : *part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
    fraction = fraction.leftJustified(kDecimals, QLatin1Char('0'));
    const qint64 value = whole.toLongLong() * 1000000 + fraction.toLongLong();
    out = negative ? -value : value;
    return true;
}

QString millionthsText(qint64 v)
{
    const bool negative = v < 0;
    const quint64 a = negative ? quint64(-v) : quint64(v);
    QString s = QString::number(a / 1000000);
    QString fraction = QStringLiteral("%1").arg(a % 1000000, kDecimals, 10, QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (!fraction.isEmpty())
        s += QLatin1Char('.') + fraction;
    return negative && a != 0 ? QLatin1Char('-') + s : s;
}

// The engine's ROUND(x): half away from zero, as a whole number; a value
// beyond 2^52 has no fraction and stays as it is.
double engineRound(double r)
{
    if (r < -4503599627370496.0 || r > 4503599627370496.0)
        return r;
    return double(qint64(r + (r < 0 ? -0.5 : 0.5)));
}

} // namespace

void ExactSum::add(double v)
{
    m_any = true;
    m_plain += v;
    if (m_inexact)
        return;
    const double scaled = engineRound(v * 1000000);
    if (std::abs(v * 1000000 - scaled) > 0.001 + std::abs(v) * 0.000000001 || !(std::abs(scaled) < 9.2e18) ||
        __builtin_add_overflow(m_millionths, qint64(scaled), &m_millionths))
        m_inexact = true;
}

void ExactSum::add(const ExactSum& other)
{
    if (!other.m_any)
        return;
    m_any = true;
    m_plain += other.m_plain;
    m_inexact = m_inexact || other.m_inexact ||
                __builtin_add_overflow(m_millionths, other.m_millionths, &m_millionths);
}

double ExactSum::value() const
{
    return m_inexact ? m_plain : double(m_millionths) / 1000000.0;
}

QString addNumberTexts(const QStringList& texts)
{
    qint64 exact = 0;
    bool isExact = true;
    double approx = 0;
    for (const QString& t : texts) {
        if (t.trimmed().isEmpty())
            continue;
        approx += t.toDouble();
        qint64 v = 0;
        if (!isExact || !parseMillionths(t, v) || qAddOverflow(exact, v, &exact))
            isExact = false;
    }
    return isExact ? millionthsText(exact) : generalNumber(approx);
}

} // namespace reports
