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
        for (const Entry& e : old) {
            if (!e.length)
                continue;
            size_t i = e.hash & (m_table.size() - 1);
            while (m_table[i].length)
                i = (i + 1) & (m_table.size() - 1);
            m_table[i] = e;
        }
    }
    std::vector<Entry> m_table;
    size_t m_used = 0;
    std::vector<char> m_codes;
};

} // namespace reports
