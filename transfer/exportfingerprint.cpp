#include "transfer/exportfingerprint.h"

#include "data/dataset.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <algorithm>

namespace transfer {

QString codeKey(const QString& code)
{
    return code.toCaseFolded();
}

// Adds the rows of one of the deleted entries to their taxpayers.  Every
// value goes in exactly as read, so a payment changed by a cent or a remark
// by a blank differs.  The selection mark alone stays out: it is the grid's
// working mark, which "清除选择" clears on every row at once, and an import
// gives it the default anyway, so no work is lost with it.
void addRows(QHash<QString, TaxerRows>& out, const Dataset& ds, int entry)
{
    const int codeColumn = ds.fieldIndex(QStringLiteral("tCode"));
    const int skip = entry == 0 ? ds.fieldIndex(QStringLiteral("tSelected")) : -1;
    for (int r = 0; r < ds.recordCount(); ++r) {
        const QString code = ds.valueAt(r, codeColumn).toString();
        TaxerRows& t = out[codeKey(code)];
        if (entry == 0 || t.code.isEmpty())
            t.code = code;
        t.hasTaxer = t.hasTaxer || entry == 0;
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_0);
        s << qint32(entry);
        for (int c = 0; c < ds.fieldCount(); ++c)
            if (c != skip)
                s << ds.valueAt(r, c);
        t.rows << bytes;
    }
}

// A taxpayer's rows as one digest, whatever order the engine gave them in.
QByteArray digestOf(TaxerRows& t)
{
    std::sort(t.rows.begin(), t.rows.end());
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QByteArray& row : std::as_const(t.rows)) {
        const qint64 n = row.size();
        h.addData(QByteArrayView(reinterpret_cast<const char*>(&n), sizeof n));
        h.addData(row);
    }
    return h.result();
}

} // namespace transfer
