// Recordset files: a dataset's columns and rows as JSON, the form in which
// export packages carry query results between installations.
#include "data/dataset.h"

#include "data/dberror.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>
#include <limits>

namespace {
// Maps a column kind to the word stored in the column's "type" entry; kindFromName below reads the
// word back.
QString kindName(FieldDef::Kind k)
{
    switch (k) {
    case FieldDef::Text:
        return QStringLiteral("text");
    case FieldDef::Integer:
        return QStringLiteral("integer");
    case FieldDef::Float:
        return QStringLiteral("float");
    case FieldDef::Blob:
        return QStringLiteral("blob");
    case FieldDef::Any:
        break;
    }
    return QStringLiteral("any");
}

FieldDef::Kind kindFromName(const QString& s)
{
    if (s == QLatin1String("text"))
        return FieldDef::Text;
    if (s == QLatin1String("integer"))
        return FieldDef::Integer;
    if (s == QLatin1String("float"))
        return FieldDef::Float;
    if (s == QLatin1String("blob"))
        return FieldDef::Blob;
    // An unknown or missing type word gives Any, so that column's values are read by their JSON
    // form alone.
    return FieldDef::Any;
}

// Turns one stored value into JSON so that fromJson gives back the same kind. Null stays null,
// 64-bit integers become JSON numbers, byte arrays become an object {"blob": base64}, and any
// other type is written as its text.
QJsonValue toJson(const QVariant& v, FieldDef::Kind kind)
{
    if (!v.isValid() || v.isNull())
        return QJsonValue(QJsonValue::Null);
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double: {
        const double d = v.toDouble();
        // In a column of no declared type, a whole-number double would read
        // back as an integer: it is tagged as a float.
        if (std::isfinite(d) && (kind == FieldDef::Float || std::trunc(d) != d))
            return QJsonValue(d);
        // A whole double in a column not declared Float is written tagged. Example: 3.0 in an Any
        // column becomes {"float":"3"}. The 17 significant digits let the text parse back to the
        // identical double.
        if (std::isfinite(d))
            return QJsonObject{{QStringLiteral("float"), QString::number(d, 'g', 17)}};
        // JSON numbers cannot hold infinities or NaN, so these go as the words nan, inf and -inf
        // inside the float object.
        return QJsonObject{{QStringLiteral("float"),
                            std::isnan(d) ? QStringLiteral("nan")
                                          : (d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"))}};
    }
    case QMetaType::QByteArray:
        return QJsonObject{{QStringLiteral("blob"), QString::fromLatin1(v.toByteArray().toBase64())}};
    default:
        return QJsonValue(v.toString());
    }
}

// Reverses toJson, using the column's kind where the JSON form alone is ambiguous. An unexpected
// JSON type, such as an array, reads as null.
QVariant fromJson(const QJsonValue& j, FieldDef::Kind kind)
{
    if (j.isNull() || j.isUndefined())
        return QVariant();
    if (j.isObject()) {
        const QJsonObject o = j.toObject();
        if (o.contains(QStringLiteral("blob")))
            return QByteArray::fromBase64(o.value(QStringLiteral("blob")).toString().toLatin1());
        const QString f = o.value(QStringLiteral("float")).toString();
        if (f == QLatin1String("inf"))
            return std::numeric_limits<double>::infinity();
        if (f == QLatin1String("-inf"))
            return -std::numeric_limits<double>::infinity();
        if (f == QLatin1String("nan"))
            return std::numeric_limits<double>::quiet_NaN();
        return QVariant(f.toDouble());
    }
    // A plain string in a Blob column is taken as base64, so a blob written as bare text still
    // loads as bytes.
    if (j.isString())
        return kind == FieldDef::Blob ? QVariant(QByteArray::fromBase64(j.toString().toLatin1()))
                                      : QVariant(j.toString());
    // Booleans, which toJson never writes, are kept as the integers 1 and 0.
    if (j.isBool())
        return QVariant(qint64(j.toBool() ? 1 : 0));
    if (j.isDouble()) {
        const QVariant raw = j.toVariant(); // keeps integers as integers
        // A Float column forces a double, so 2 read into it becomes 2.0. Elsewhere an integral
        // JSON number stays a 64-bit integer and a fractional one becomes a double.
        if (kind == FieldDef::Float)
            return QVariant(j.toDouble());
        if (raw.metaType().id() == QMetaType::LongLong || raw.metaType().id() == QMetaType::Int)
            return QVariant(raw.toLongLong());
        return QVariant(j.toDouble());
    }
    return QVariant();
}
} // namespace

// Throws DbError when the dataset is not open. Only the first m_storedCount columns are written,
// so lookup fields, which sit past them, are not kept. Rows are taken as recordCount and valueAt
// number them.
void Dataset::saveToFile(const QString& path) const
{
    if (!isActive())
        throw DbError(QStringLiteral("数据集没有打开，不能保存"));
    // The whole list, never the part read so far.
    const_cast<Dataset*>(this)->fetchAll();
    QJsonArray columns;
    for (int c = 0; c < m_storedCount; ++c) {
        const FieldDef& f = m_fields[size_t(c)];
        columns.append(
            QJsonObject{{QStringLiteral("name"), f.name}, {QStringLiteral("type"), kindName(f.kind)}});
    }
    QJsonArray rows;
    for (int r = 0; r < recordCount(); ++r) {
        QJsonArray row;
        for (int c = 0; c < m_storedCount; ++c)
            row.append(toJson(valueAt(r, c), m_fields[size_t(c)].kind));
        rows.append(row);
    }
    // The "recordset" marker is what loadFromFile checks for; the version number is written but
    // never checked on load.
    const QJsonObject doc{{QStringLiteral("recordset"), QStringLiteral("Corvane")},
                          {QStringLiteral("version"), 1},
                          {QStringLiteral("columns"), columns},
                          {QStringLiteral("rows"), rows}};
    // QSaveFile writes to a temporary file and only commit replaces the target, so a failure at
    // any step leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DbError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    // A write refused by a full disk may surface only at the flush; the
    // commit alone can report success for a file left empty.
    const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // The error text is taken before cancelWriting, which could replace it.
        const QString why = file.errorString();
        file.cancelWriting();
        throw DbError(QStringLiteral("无法写入文件 %1：%2").arg(path, why));
    }
    if (!file.commit())
        throw DbError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
}

// The whole file is parsed and checked into local lists before close() runs. A missing, malformed
// or mismatched file therefore throws DbError and leaves the open dataset untouched.
void Dataset::loadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &perr);
    const QJsonObject o = doc.object();
    // A document whose top level is not an object yields an empty object here, which then fails
    // the marker test.
    if (perr.error != QJsonParseError::NoError ||
        o.value(QStringLiteral("recordset")).toString() != QLatin1String("Corvane") ||
        !o.value(QStringLiteral("columns")).isArray() || !o.value(QStringLiteral("rows")).isArray())
        throw DbError(QStringLiteral("文件 %1 不是有效的数据集文件").arg(path));

    std::vector<FieldDef> fields;
    for (const QJsonValue& cv : o.value(QStringLiteral("columns")).toArray()) {
        FieldDef f;
        f.name = cv.toObject().value(QStringLiteral("name")).toString();
        f.kind = kindFromName(cv.toObject().value(QStringLiteral("type")).toString());
        // Every loaded column is read only. With no update table and no row identity, the rows
        // cannot be written back anywhere.
        f.readOnly = true;
        if (f.name.isEmpty())
            throw DbError(QStringLiteral("文件 %1 不是有效的数据集文件").arg(path));
        fields.push_back(f);
    }
    std::vector<Row> rows;
    for (const QJsonValue& rv : o.value(QStringLiteral("rows")).toArray()) {
        const QJsonArray ra = rv.toArray();
        // A row that is not an array reads as an empty array, so it fails the length test unless
        // the file has no columns. Each row must hold exactly one value per column.
        if (!rv.isArray() || ra.size() != qsizetype(fields.size()))
            throw DbError(QStringLiteral("文件 %1 不是有效的数据集文件").arg(path));
        QVariantList values;
        for (qsizetype c = 0; c < ra.size(); ++c)
            values << fromJson(ra.at(c), fields[size_t(c)].kind);
        Row r;
        // Each row's values are packed into its own bytes, which is why the arena is dropped
        // below.
        r.packed = sqlvalue::pack(values);
        rows.push_back(std::move(r));
    }

    close();
    emit aboutToReset();
    // Lookup fields are cleared because their column positions followed the old stored columns.
    m_lookups.clear();
    m_updateTable.clear();
    m_hasRowid = false;
    m_storedCount = int(fields.size());
    m_fields = std::move(fields);
    m_rows = std::move(rows);
    m_arena.reset(); // these rows hold their own bytes
    activate();
}
