// What a dataset shows of its rows: lookup fields, locate, the row filter,
// sorting, and following a master dataset.
#include "data/dataset.h"

#include "data/common.h"
#include "data/dberror.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace {

// Text cut to a number of bytes as the local code page counts them: one per
// ASCII character, two per Chinese character; never half a character.
QString cutToBytes(const QString& text, int maxBytes)
{
    // A limit of zero or less returns the text whole. Example: "AB中文" with a limit of 5 counts A
    // as 1 and B as 2, then 中 as 4; 文 would make 6, so "AB中" is returned.
    if (maxBytes <= 0)
        return text;
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar ch = text.at(i);
        const int w = ch.unicode() < 0x80 ? 1 : 2;
        // A surrogate pair counts as 4 bytes and is stepped over as two units. A high surrogate at
        // the very end counts as a single character of 2 bytes.
        const int units = (ch.isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const int need = units == 2 ? 4 : w;
        if (bytes + need > maxBytes)
            break;
        bytes += need;
        i += units;
    }
    return text.left(i);
}

// Orders two values for sorting. Nulls come before everything and numbers before text. Two 64-bit
// integers compare exactly, any other pair of numbers as doubles, and text by the locale collator.
// Example: 10 against "9" gives -1 because numbers come first.
int compareValues(const QVariant& a, const QVariant& b, const QCollator& coll)
{
    const bool an = a.isNull(), bn = b.isNull();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const int ta = a.metaType().id(), tb = b.metaType().id();
    const bool anum = ta == QMetaType::LongLong || ta == QMetaType::Double;
    const bool bnum = tb == QMetaType::LongLong || tb == QMetaType::Double;
    if (anum && bnum) {
        if (ta == QMetaType::LongLong && tb == QMetaType::LongLong) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (anum != bnum)
        return anum ? -1 : 1;
    return coll.compare(a.toString(), b.toString());
}

// Equality for locate. Two nulls match, and a null never matches a value. A numeric a matches b
// only if b converts to a double of the same value, so 5 matches "5.0" but not "five". Anything
// else compares as text.
bool sameValue(const QVariant& a, const QVariant& b, bool caseInsensitive)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    const int ta = a.metaType().id();
    if (ta == QMetaType::LongLong || ta == QMetaType::Double) {
        bool ok = false;
        const double y = b.toDouble(&ok);
        return ok && a.toDouble() == y;
    }
    return a.toString().compare(b.toString(), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

} // namespace

// Lookup columns follow the stored columns, so column minus m_storedCount picks the lookup. The
// cache maps each lowercased key text of the source to the result text of the first source row
// holding it, and it is rebuilt only after an invalidation. A null key, an inactive or absent
// source, or an unknown key gives null.
QVariant Dataset::lookupValue(const QVariant& keyValue, int column) const
{
    const Lookup& l = m_lookups[size_t(column - m_storedCount)];
    if (!l.source || !l.source->isActive())
        return QVariant();
    if (!l.cacheValid) {
        l.cache.clear();
        const int key = l.source->fieldIndex(l.sourceKey);
        const int res = l.source->fieldIndex(l.resultField);
        if (key >= 0 && res >= 0) {
            for (int r = 0; r < l.source->recordCount(); ++r) {
                const QString k = l.source->valueAt(r, key).toString().toLower();
                if (!l.cache.contains(k))
                    l.cache.insert(k, l.source->valueAt(r, res).toString());
            }
        }
        l.cacheValid = true;
    }
    if (keyValue.isNull())
        return QVariant();
    const auto it = l.cache.constFind(keyValue.toString().toLower());
    if (it == l.cache.cend())
        return QVariant();
    // The result is cut to the field's byte limit by cutToBytes.
    return cutToBytes(it.value(), m_fields[size_t(column)].lookupBytes);
}

void Dataset::addLookupField(const QString& name, const QString& keyField, Dataset* source,
                             const QString& sourceKey, const QString& resultField, int maxBytes)
{
    Lookup l;
    l.name = name;
    l.keyField = keyField;
    l.maxBytes = maxBytes;
    l.source = source;
    l.sourceKey = sourceKey;
    l.resultField = resultField;
    m_lookups.push_back(std::move(l));
    // Any row change or reset in the source drops the caches of every lookup of this dataset, not
    // only this one. valuesChanged then tells views to read the values again.
    if (source) {
        auto invalidate = [this] {
            for (Lookup& x : m_lookups)
                x.cacheValid = false;
            emit valuesChanged();
        };
        connect(source, &Dataset::rowsReset, this, invalidate);
        connect(source, &Dataset::rowChanged, this, invalidate);
        connect(source, &Dataset::rowInserted, this, invalidate);
        connect(source, &Dataset::rowRemoved, this, invalidate);
    }
}

// Throws DbError for an unknown field. Returns true only when the cursor ends on the matching row.
bool Dataset::locate(const QString& fieldName, const QVariant& value, bool caseInsensitive)
{
    const int c = fieldIndex(fieldName);
    if (c < 0)
        throw DbError(QStringLiteral("找不到字段：%1").arg(fieldName));
    fetchAll(); // a code not among the rows read so far may still come
    int from = 0;
    // The index serves only text sought in its own column under the same case rule. It is also
    // used only while no row is in the edit buffer, whose values the packed bytes would not show.
    if (value.metaType().id() == QMetaType::QString && m_locateIndex && m_locateIndex->usable &&
        m_locateIndex->column == c && m_locateIndex->caseInsensitive == caseInsensitive && m_editData < 0) {
        // The rows indexed so far come first: a row found there is the first
        // match of all; otherwise only the rows not indexed yet are compared.
        const QByteArray want = locateKey(value.toString().toUtf8().constData(),
                                          value.toString().toUtf8().size(), caseInsensitive);
        // The sought key is hashed case-sensitively, which gives the same hash the index stored
        // for rows of the same text under either case rule.
        const auto it = m_locateIndex->firstRow.constFind(locateHash(want.constData(), want.size(), false));
        if (it != m_locateIndex->firstRow.cend()) {
            const char* p = nullptr;
            quint32 n = 0;
            const int r = it.value();
            // The hash hit is checked against the row's own bytes, because two texts can share a
            // hash.
            if (sqlvalue::packedText(m_rows[size_t(m_view[size_t(r)])].packed, c, &p, &n, m_arena.get()) &&
                locateKey(p, n, caseInsensitive) == want) {
                moveTo(r);
                return m_cur == r;
            }
            // Two texts of one hash: the rows are compared one by one.
        } else {
            // No indexed row holds this text, so only the rows from the end of the index on are
            // scanned.
            from = m_locateIndex->built;
        }
    }
    const int r = scanLocate(from, c, value, caseInsensitive);
    if (r < 0)
        return false;
    moveTo(r);
    return m_cur == r;
}

// Returns the view position of the first row, from position from on, whose column c equals value,
// or -1 if none does.
int Dataset::scanLocate(int from, int c, const QVariant& value, bool caseInsensitive) const
{
    // Text sought in a stored column: the packed bytes are compared as they
    // are (ASCII letters folded), without building a value per row; rows
    // holding other text than ASCII, numbers or the edit buffer take the
    // general comparison.
    const bool text = value.metaType().id() == QMetaType::QString && c < m_storedCount;
    const QByteArray want = text ? value.toString().toUtf8() : QByteArray();
    auto asciiOnly = [](const char* p, qsizetype n) {
        for (qsizetype i = 0; i < n; ++i)
            if (static_cast<unsigned char>(p[i]) >= 0x80)
                return false;
        return true;
    };
    const bool wantAscii = asciiOnly(want.constData(), want.size());
    auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; };
    for (int r = from; r < recordCount(); ++r) {
        const int dataRow = m_view[size_t(r)];
        if (text && dataRow != m_editData) {
            const char* p = nullptr;
            quint32 n = 0;
            if (sqlvalue::packedText(m_rows[size_t(dataRow)].packed, c, &p, &n, m_arena.get()) && wantAscii) {
                // Two ASCII texts of different byte lengths can never be equal, even ignoring
                // case. A row holding non-ASCII text is left to sameValue, whose case folding can
                // differ from byte folding.
                if (qsizetype(n) != want.size()) {
                    if (asciiOnly(p, n))
                        continue; // ASCII texts of another length never match
                } else {
                    bool same = true;
                    // Only ASCII letters are folded here, so "abc" matches "ABC" byte by byte.
                    for (quint32 i = 0; same && i < n; ++i)
                        same = caseInsensitive ? fold(p[i]) == fold(want[i]) : p[i] == want[i];
                    if (same)
                        return r;
                    if (asciiOnly(p, n))
                        continue;
                }
            }
        }
        // Values that are not text, the row in the edit buffer, and non-ASCII cases are compared
        // as values. Example: a number 5 in the column matches a sought "5".
        if (sameValue(valueAt(r, c), value, caseInsensitive))
            return r;
    }
    return -1;
}

// Case-sensitive keys are the bytes unchanged. Case-insensitive keys fold ASCII letters in place,
// but at the first byte of 0x80 or above the whole original text is re-folded with Unicode case
// folding. Example: "ABC" gives "abc".
QByteArray Dataset::locateKey(const char* data, qsizetype size, bool caseInsensitive)
{
    if (!caseInsensitive)
        return QByteArray(data, size);
    QByteArray key(data, size);
    for (char& ch : key) {
        if (static_cast<unsigned char>(ch) >= 0x80) // other than ASCII: the full folding
            return QString::fromUtf8(data, size).toCaseFolded().toUtf8();
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch + 32);
    }
    return key;
}

// Gives the same hash as locateKey followed by a case-sensitive hash, so the index and locate
// agree. Under the case-insensitive rule, text with non-ASCII bytes builds the full key and hashes
// that instead.
quint64 Dataset::locateHash(const char* data, qsizetype size, bool caseInsensitive)
{
    // FNV-1a over the bytes of locateKey(); ASCII is folded on the way,
    // without a copy.
    quint64 h = 14695981039346656037ull;
    for (qsizetype i = 0; i < size; ++i) {
        auto ch = static_cast<unsigned char>(data[i]);
        if (ch >= 0x80 && caseInsensitive) {
            const QByteArray key = locateKey(data, size, true);
            return locateHash(key.constData(), key.size(), false);
        }
        if (caseInsensitive && ch >= 'A' && ch <= 'Z')
            ch = static_cast<unsigned char>(ch + 32);
        h = (h ^ ch) * 1099511628211ull;
    }
    return h;
}

// Only a stored column of an open dataset whose rows are all read gets an index. The serial makes
// any slice still queued for an earlier index stop.
void Dataset::prepareLocate(const QString& fieldName, bool caseInsensitive)
{
    const int c = fieldIndex(fieldName);
    if (c < 0 || c >= m_storedCount || !isActive() || isFetching())
        return; // locate waits for the whole list and compares row by row
    if (m_locateIndex && m_locateIndex->column == c && m_locateIndex->caseInsensitive == caseInsensitive)
        return; // built or being built
    LocateIndex index;
    index.column = c;
    index.caseInsensitive = caseInsensitive;
    index.serial = ++m_locateSerial;
    index.firstRow.reserve(qsizetype(m_view.size()));
    m_locateIndex = std::move(index);
    buildLocateSlice(m_locateSerial);
}

// Builds the index in steps of 4096 rows. It stops once a step ends after 10 ms or more and queues
// the rest on the event loop, so a long list does not freeze the window.
void Dataset::buildLocateSlice(quint64 serial)
{
    if (!m_locateIndex || m_locateIndex->serial != serial || !m_locateIndex->usable)
        return; // the rows changed meanwhile: that index is gone
    LocateIndex& index = *m_locateIndex;
    QElapsedTimer slice;
    slice.start();
    const int count = recordCount();
    while (index.built < count) {
        const int end = std::min(count, index.built + 4096);
        for (int r = index.built; r < end; ++r) {
            const char* p = nullptr;
            quint32 n = 0;
            // Positions in firstRow are view positions, so the index holds only while the view is
            // unchanged.
            const QByteArray& packed = m_rows[size_t(m_view[size_t(r)])].packed;
            // Null values are skipped. Any other non-text value makes the index unusable, and
            // locate then scans every row.
            if (sqlvalue::packedText(packed, index.column, &p, &n, m_arena.get())) {
                const quint64 h = locateHash(p, n, index.caseInsensitive);
                if (index.firstRow.constFind(h) == index.firstRow.cend())
                    index.firstRow.insert(h, r); // the first row wins
            } else if (!sqlvalue::unpack(packed, index.column, m_arena.get()).isNull()) {
                // Numbers compare as numbers: locate keeps to the row by row comparison.
                index.usable = false;
                index.firstRow.clear();
                return;
            }
        }
        index.built = end;
        if (slice.elapsed() >= 10)
            break;
    }
    if (index.built < count)
        QTimer::singleShot(0, this, [this, serial] { buildLocateSlice(serial); });
}

// Accepts terms of the form name = 'text' joined by AND, with a quote inside the text written
// twice. Example: Code = 'O''Neil' AND Kind='A' gives the terms Code with O'Neil and Kind with A.
// The whole text is parsed before anything changes, so a bad filter throws DbError and keeps the
// old one.
void Dataset::setFilterText(const QString& filter)
{
    QList<FilterTerm> terms;
    const QString f = filter.trimmed();
    qsizetype i = 0;
    auto skip = [&] {
        while (i < f.size() && f.at(i).isSpace())
            ++i;
    };
    auto bad = [&] { throw DbError(QStringLiteral("无法识别的过滤条件：%1").arg(filter)); };
    while (i < f.size()) {
        skip();
        const qsizetype start = i;
        // A field name is made of letters, digits and underscores.
        while (i < f.size() && (f.at(i).isLetterOrNumber() || f.at(i) == QLatin1Char('_')))
            ++i;
        const QString name = f.mid(start, i - start);
        skip();
        if (name.isEmpty() || i >= f.size() || f.at(i) != QLatin1Char('='))
            bad();
        ++i;
        skip();
        if (i >= f.size() || f.at(i) != QLatin1Char('\''))
            bad();
        ++i;
        QString text;
        for (;;) {
            if (i >= f.size())
                bad();
            if (f.at(i) == QLatin1Char('\'')) {
                if (i + 1 < f.size() && f.at(i + 1) == QLatin1Char('\'')) {
                    text += QLatin1Char('\'');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            text += f.at(i++);
        }
        terms.append(FilterTerm{name, text});
        skip();
        if (i < f.size()) {
            // AND must end the text or be followed by white space, so ANDx is refused.
            if (f.mid(i, 3).compare(QStringLiteral("AND"), Qt::CaseInsensitive) != 0)
                bad();
            i += 3;
            if (i < f.size() && !f.at(i).isSpace())
                bad();
        }
    }
    checkBrowseMode();
    // If the check kept an edited row, the new filter is not stored either.
    if (isEditing())
        return; // a check kept the row being edited: the rows stay as they are
    fetchAll(); // the filter picks from the whole list
    m_filterText = filter;
    m_filterTerms = terms;
    // With filtering off, the text is kept and takes effect once setFiltered(true) is called.
    if (m_filtered && isActive())
        refreshView(true);
}

void Dataset::setFiltered(bool on)
{
    if (on == m_filtered)
        return;
    checkBrowseMode();
    if (isEditing())
        return;
    fetchAll();
    m_filtered = on;
    if (isActive())
        refreshView(true);
}

// Every term must hold. An unknown field excludes every row, and a null never matches. Values
// compare as text ignoring case, so a term '5' matches an integer 5.
bool Dataset::rowMatchesFilter(const Row& row) const
{
    for (const FilterTerm& t : m_filterTerms) {
        const int c = fieldIndex(t.field);
        if (c < 0)
            return false;
        const QVariant v = storedValue(row, c);
        if (v.isNull() || v.toString().compare(t.text, Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

void Dataset::setSort(const QList<SortKey>& keys)
{
    checkBrowseMode();
    if (isEditing())
        return;
    fetchAll(); // the order of the whole list, never of a part
    m_sort = keys;
    // Unlike a filter change, a new order does not call scrolled.
    if (isActive())
        refreshView(false);
}

// Signals go in the order aboutToReset, rowsReset, then currentChanged with the new position.
void Dataset::refreshView(bool scroll)
{
    emit aboutToReset();
    rebuildView(true);
    emit rowsReset();
    emit currentChanged(m_cur);
    if (scroll)
        scrolled(false);
}

void Dataset::rebuildView(bool keepCurrent)
{
    // The current row is remembered by its index in m_rows, because its view position changes.
    const int curData = (keepCurrent && m_cur >= 0 && m_cur < recordCount()) ? m_view[size_t(m_cur)] : -1;
    m_view.clear();
    m_view.reserve(m_rows.size());
    const bool filtering = m_filtered && !m_filterTerms.isEmpty();
    for (int r = 0; r < int(m_rows.size()); ++r)
        if (!filtering || rowMatchesFilter(m_rows[size_t(r)]))
            m_view.push_back(r);
    if (!m_sort.isEmpty()) {
        QCollator coll{QLocale()};
        // Decode the sort columns once rather than on every comparison.
        std::vector<std::vector<QVariant>> keys(size_t(m_sort.size()));
        // keys is indexed by data row and sized to all rows, but only rows in the view are filled.
        // A sort column out of range leaves its keys null, so that key never decides.
        for (int k = 0; k < m_sort.size(); ++k) {
            const int col = m_sort.at(k).column;
            keys[size_t(k)].resize(m_rows.size());
            if (col < 0 || col >= fieldCount())
                continue;
            for (int r : m_view)
                keys[size_t(k)][size_t(r)] = storedValue(m_rows[size_t(r)], col);
        }
        // stable_sort keeps rows that tie on every key in their order in m_rows. A descending key
        // reverses the comparison, which also puts nulls last.
        std::stable_sort(m_view.begin(), m_view.end(), [&](int a, int b) {
            for (int k = 0; k < m_sort.size(); ++k) {
                const int c = compareValues(keys[size_t(k)][size_t(a)], keys[size_t(k)][size_t(b)], coll);
                if (c != 0)
                    return m_sort.at(k).descending ? c > 0 : c < 0;
            }
            return false;
        });
    }
    // The cursor returns to the remembered row when it is still shown, else goes to the first row,
    // and is -1 on an empty view. Example: if the current row is filtered out, m_cur becomes 0.
    m_cur = -1;
    if (curData >= 0) {
        const auto it = std::find(m_view.begin(), m_view.end(), curData);
        if (it != m_view.end())
            m_cur = int(it - m_view.begin());
    }
    if (m_cur < 0 && !m_view.empty())
        m_cur = 0;
    // bof is set when the cursor is on the first row or on none; eof is set only when nothing is
    // shown.
    m_bof = m_cur <= 0;
    m_eof = m_view.empty();
}

// ---------------------------------------------------------------- master

void Dataset::setMaster(Dataset* master, const QString& masterField, const QString& paramName)
{
    // The connections to any previous master are dropped first, so only the new master drives this
    // dataset; a null master leaves it with none.
    disconnect(m_masterConn);
    disconnect(m_masterResetConn);
    m_master = master;
    m_masterField = masterField;
    m_masterParam = paramName;
    if (!master)
        return;
    // A cursor move and a reset of the master's rows both reopen the detail.
    m_masterConn = connect(master, &Dataset::currentChanged, this, [this] { masterMoved(); });
    m_masterResetConn = connect(master, &Dataset::rowsReset, this, [this] { masterMoved(); });
}

void Dataset::masterMoved()
{
    if (!m_master)
        return;
    // A closed master closes the detail.
    if (!m_master->isActive()) {
        close();
        return;
    }
    const int c = m_master->fieldIndex(m_masterField);
    // The parameter takes null when the master field is unknown or the master has no rows.
    bindValue(m_masterParam, (c >= 0 && !m_master->isEmpty()) ? m_master->value(c) : QVariant());
    try {
        // A detail row being edited is saved, never dropped, before the
        // detail follows its master; a refused save keeps it on screen.
        checkBrowseMode();
        if (isEditing())
            return;
        open();
    } catch (const DbError& e) {
        // Errors are logged, not thrown, since this runs from the master's signals.
        writeErrorLog(QStringLiteral("Dataset.masterMoved"), describeStatement());
        writeExceptionLog(QStringLiteral("Dataset.masterMoved"), e.message());
    }
}
