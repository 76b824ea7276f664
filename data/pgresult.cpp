// The server's answers: values as the program's QVariants, and rows packed
// into the program's own row storage.
#include "data/pgengine.h"

#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <limits>
#include <utility>

namespace pgengine {

namespace {

// Type codes of the built-in types the tables use.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

double parseDouble(const char* s)
{
    if (std::strcmp(s, "NaN") == 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (std::strcmp(s, "Infinity") == 0)
        return std::numeric_limits<double>::infinity();
    if (std::strcmp(s, "-Infinity") == 0)
        return -std::numeric_limits<double>::infinity();
    // Whatever the process's locale: the server writes a point, and the
    // shortest digits it writes (extra_float_digits) read back to the very
    // value it holds, so a value read compares equal to it when sent back.
    double d = 0;
    std::from_chars(s, s + std::strlen(s), d);
    return d;
}

} // namespace

// ---------------------------------------------------------------- Result

Result::~Result()
{
    if (m_r)
        PQclear(m_r);
}

Result& Result::operator=(Result&& o) noexcept
{
    if (this != &o) {
        if (m_r)
            PQclear(m_r);
        m_r = o.m_r;
        o.m_r = nullptr;
    }
    return *this;
}

int Result::rows() const
{
    return m_r ? PQntuples(m_r) : 0;
}

int Result::columns() const
{
    return m_r ? PQnfields(m_r) : 0;
}

int Result::changed() const
{
    const char* n = m_r ? PQcmdTuples(m_r) : nullptr;
    return n && *n ? std::atoi(n) : 0;
}

QVariant Result::value(int row, int column) const
{
    if (PQgetisnull(m_r, row, column))
        return QVariant();
    const char* s = PQgetvalue(m_r, row, column);
    switch (PQftype(m_r, column)) {
    case kBool:
        return QVariant(qint64(s[0] == 't' ? 1 : 0));
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid:
        return QVariant(qint64(std::strtoll(s, nullptr, 10)));
    case kFloat4:
    case kFloat8:
        return QVariant(parseDouble(s));
    case kNumeric: {
        // A sum of whole numbers stays a whole number, as in the file.
        if (!std::strpbrk(s, ".eEN")) {
            errno = 0;
            const long long v = std::strtoll(s, nullptr, 10);
            if (errno == 0)
                return QVariant(qint64(v));
        }
        return QVariant(parseDouble(s));
    }
    case kBytea: {
        size_t n = 0;
        unsigned char* b = PQunescapeBytea(reinterpret_cast<const unsigned char*>(s), &n);
        QByteArray out(reinterpret_cast<const char*>(b), qsizetype(n));
        PQfreemem(b);
        return QVariant(out);
    }
    default:
        return QVariant(QString::fromUtf8(s, PQgetlength(m_r, row, column)));
    }
}

QByteArray Result::packRow(int row, const std::vector<int>& columns, sqlvalue::RowPacker& packer) const
{
    packColumns(row, columns, packer);
    return packer.take();
}

void Result::packColumns(int row, const std::vector<int>& columns, sqlvalue::RowPacker& packer) const
{
    // Unescaped bytes are kept until the packer takes them.
    thread_local std::vector<QByteArray> blobs;
    blobs.clear();
    for (int column : columns) {
        // Only an empty value can be null: most values ask libpq once less.
        const int length = PQgetlength(m_r, row, column);
        if (length == 0 && PQgetisnull(m_r, row, column)) {
            packer.addNull();
            continue;
        }
        const char* s = PQgetvalue(m_r, row, column);
        switch (PQftype(m_r, column)) {
        case kBool:
            packer.addInteger(s[0] == 't' ? 1 : 0);
            break;
        case kInt8:
        case kInt2:
        case kInt4:
        case kOid:
            packer.addInteger(std::strtoll(s, nullptr, 10));
            break;
        case kFloat4:
        case kFloat8:
            packer.addFloat(parseDouble(s));
            break;
        case kNumeric:
        case kBytea: {
            const QVariant v = value(row, column);
            if (v.metaType().id() == QMetaType::LongLong)
                packer.addInteger(v.toLongLong());
            else if (v.metaType().id() == QMetaType::Double)
                packer.addFloat(v.toDouble());
            else {
                blobs.push_back(v.toByteArray());
                packer.addBlob(blobs.back().constData(), quint32(blobs.back().size()));
            }
            break;
        }
        default:
            packer.addText(s, quint32(length));
            break;
        }
    }
}

} // namespace pgengine
