#pragma once
// A report's lookup of taxpayers by code while it adds up payments read a
// row at a time (the statistics sheet, the chart).
#include <QByteArrayView>
#include <QtGlobal>
#include <algorithm>
#include <vector>

namespace reports {

// Taxpayers' codes with a number each (their type's), looked up by code
// with ASCII letters folded, as codes are compared everywhere.  One buffer
// of codes and an open-addressed table: a million taxpayers take a few
// tens of megabytes while the sheet is computed, not an allocation each.
class CodeTypes {
public:
    // Room for this many codes of about this length, grown no more while they come.
    void reserve(size_t codes, size_t bytesEach = 16)
    {
        size_t size = 1024;
        while (size < codes * 2 + 2)
            size *= 2;
        if (size > m_table.size()) {
            std::vector<Entry> old(size);
            old.swap(m_table);
            for (const Entry& e : old)
                if (e.length)
                    place(e);
        }
        m_codes.reserve(codes * bytesEach);
    }
    void add(QByteArrayView code, int type)
    {
        if (m_used * 2 >= m_table.size())
            grow();
        const quint32 h = hashOf(code);
        size_t i = h & (m_table.size() - 1);
        while (m_table[i].length) {
            if (m_table[i].hash == h && same(m_table[i], code))
                return; // codes are unique; the first one stays
            i = (i + 1) & (m_table.size() - 1);
        }
        m_table[i] = Entry{h, quint32(m_codes.size()), quint16(code.size() + 1), quint32(type)};
        for (char c : code)
            m_codes.push_back(fold(c));
        ++m_used;
    }
    // The number of the code, or -1.
    int find(QByteArrayView code) const
    {
        if (m_table.empty())
            return -1;
        const quint32 h = hashOf(code);
        for (size_t i = h & (m_table.size() - 1); m_table[i].length; i = (i + 1) & (m_table.size() - 1))
            if (m_table[i].hash == h && same(m_table[i], code))
                return m_table[i].type;
        return -1;
    }

private:
    struct Entry {
        quint32 hash = 0;
        quint32 offset = 0;
        quint16 length = 0; // the code's length + 1; 0: empty
        quint32 type = 0;
    };
    static char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
    static quint32 hashOf(QByteArrayView code)
    {
        quint32 h = 2166136261u;
        for (char c : code)
            h = (h ^ static_cast<unsigned char>(fold(c))) * 16777619u;
        return h;
    }
    bool same(const Entry& e, QByteArrayView code) const
    {
        if (e.length != code.size() + 1)
            return false;
        for (qsizetype k = 0; k < code.size(); ++k)
            if (m_codes[e.offset + size_t(k)] != fold(code[k]))
                return false;
        return true;
    }
    void grow()
    {
        std::vector<Entry> old(std::max<size_t>(1024, m_table.size() * 2));
        old.swap(m_table);
        for (const Entry& e : old)
            if (e.length)
                place(e);
    }
    void place(const Entry& e)
    {
        size_t i = e.hash & (m_table.size() - 1);
        while (m_table[i].length)
            i = (i + 1) & (m_table.size() - 1);
        m_table[i] = e;
    }
    std::vector<Entry> m_table;
    size_t m_used = 0;
    std::vector<char> m_codes;
};

// Taxpayers' codes with a number each, for payments that come in code
// order (letters folded, as the engine orders codes): kept sorted, and
// found by a cursor that only moves forward, so neither the building nor
// the finding jumps about in memory.  Codes may come in any order; runs
// already in order (the user's taxpayers of one type) cost a merge only.
class SortedCodes {
public:
    void add(QByteArrayView code, int type)
    {
        Entry e{quint32(m_codes.size()), quint16(code.size()), quint32(type)};
        for (char c : code)
            m_codes.push_back(fold(c));
        if (!m_entries.empty() && compare(m_entries.back(), e) > 0)
            m_runs.push_back(m_entries.size()); // a new run starts here
        m_entries.push_back(e);
    }
    // After the last add: merges the runs into one order.
    void finish()
    {
        std::vector<size_t> runs{0};
        runs.insert(runs.end(), m_runs.begin(), m_runs.end());
        runs.push_back(m_entries.size());
        auto less = [this](const Entry& a, const Entry& b) { return compare(a, b) < 0; };
        while (runs.size() > 2) {
            std::vector<size_t> merged{0};
            for (size_t r = 0; r + 2 < runs.size(); r += 2) {
                std::inplace_merge(m_entries.begin() + qsizetype(runs[r]), m_entries.begin() + qsizetype(runs[r + 1]),
                                   m_entries.begin() + qsizetype(runs[r + 2]), less);
                merged.push_back(runs[r + 2]);
            }
            if (runs.size() % 2 == 0) // an odd number of runs: the last one stays as it is
                merged.push_back(runs.back());
            runs = std::move(merged);
        }
        m_runs.clear();
    }
    size_t size() const { return m_entries.size(); }
    // The folded code in the middle of the order (empty when there are none).
    QByteArray middle() const
    {
        if (m_entries.empty())
            return {};
        const Entry& e = m_entries[m_entries.size() / 2];
        return QByteArray(m_codes.data() + e.offset, e.length);
    }
    // Finds codes given in ascending order, one cursor per reader.
    class Cursor {
    public:
        explicit Cursor(const SortedCodes& codes) : m_c(codes) {}
        // The number of the code, or -1.
        int find(QByteArrayView code)
        {
            while (m_at < m_c.m_entries.size() && m_c.compare(m_c.m_entries[m_at], code) < 0)
                ++m_at;
            if (m_at < m_c.m_entries.size() && m_c.compare(m_c.m_entries[m_at], code) == 0)
                return int(m_c.m_entries[m_at].type);
            return -1;
        }

    private:
        const SortedCodes& m_c;
        size_t m_at = 0;
    };

private:
    struct Entry {
        quint32 offset = 0;
        quint16 length = 0;
        quint32 type = 0;
    };
    static char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
    // Byte by byte with letters folded, the shorter first when one begins the other.
    template <class Other>
    int compareTo(const Entry& a, const Other& b, qsizetype bSize) const
    {
        const char* p = m_codes.data() + a.offset;
        const qsizetype n = std::min<qsizetype>(a.length, bSize);
        for (qsizetype k = 0; k < n; ++k) {
            const auto x = static_cast<unsigned char>(p[k]);
            const auto y = static_cast<unsigned char>(fold(b(k)));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.length < bSize ? -1 : a.length > bSize ? 1 : 0;
    }
    int compare(const Entry& a, const Entry& b) const
    {
        const char* q = m_codes.data() + b.offset;
        return compareTo(a, [q](qsizetype k) { return q[k]; }, b.length);
    }
    int compare(const Entry& a, QByteArrayView code) const
    {
        return compareTo(a, [code](qsizetype k) { return code[k]; }, code.size());
    }
    std::vector<char> m_codes;
    std::vector<Entry> m_entries;
    std::vector<size_t> m_runs; // where a run begins, after the first
};

} // namespace reports
