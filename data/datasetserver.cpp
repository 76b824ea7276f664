// The dataset on the database server: reading a statement's rows through
// libpq and writing rows back by the table's key, by the same rule as the
// file: a save writes only the columns the officer changed and names the row
// by its key and those columns as read, so another officer's change of any
// other column (清选 clearing every mark, say) stands beside it; a delete
// names every column the dataset read.  Whatever fails that test is refused,
// never overwritten.
#include "data/dataset.h"

#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/dataglobals.h"
#include "data/pgengine.h"
#include "data/packedrows.h"
#include "data/sqlvalue.h"

#include <QRegularExpression>
#include <libpq-fe.h>

namespace {

// A column name as the server reads it: the tables' names are all folded.
QString ident(const QString& name)
{
    return sqlvalue::quoteIdent(name.toLower());
}

FieldDef::Kind kindOfType(Oid type, bool tableColumn)
{
    switch (type) {
    case 16:
    case 20:
    case 21:
    case 23:
        return FieldDef::Integer;
    case 700:
    case 701:
    case 1700:
        return FieldDef::Float;
    case 17:
        return FieldDef::Blob;
    case 25:
    case 1042:
    case 1043:
        return FieldDef::Text;
    default:
        // The code columns are case-insensitive text of an extension type.
        return tableColumn ? FieldDef::Text : FieldDef::Any;
    }
}

} // namespace

pgengine::Connection* Dataset::server() const
{
    if (m_db)
        return nullptr;
    if (m_server)
        return m_server;
    return frmDm ? frmDm->server() : nullptr;
}

void Dataset::openRowsServer()
{
    pgengine::Connection* pg = server();
    // The server's rows are found again by their table's key.
    const pgengine::TableInfo* info = m_updateTable.isEmpty() ? nullptr : pg->table(m_updateTable);
    const QString text = withRowIdentity(info && !info->key.isEmpty() ? ident(info->key) : QString());

    QHash<QString, QString> spelling;
    pgengine::Result r = pg->exec(text, m_params, m_named, &spelling);
    PGresult* res = r.get();

    const int nCols = r.columns();
    const int first = m_hasRowid ? 1 : 0;
    std::vector<FieldDef> fields;
    std::vector<int> keep; // result columns the dataset holds
    for (int c = first; c < nCols; ++c) {
        const Oid table = PQftable(res, c);
        const int attnum = PQftablecol(res, c);
        const pgengine::TableInfo* t = table != InvalidOid ? pg->table(unsigned(table)) : nullptr;
        FieldDef f;
        if (t && attnum > 0) {
            f.origin = t->columns.value(attnum);
            // The row identity is the engine's; the program never sees it.
            if (!t->hidden.isEmpty() && f.origin == t->hidden)
                continue;
            f.table = t->name;
            f.autoNumber = t->autoNumber.value(attnum);
        }
        // The name as the statement spells it, else as the program spells
        // the table's column.
        const QString folded = QString::fromUtf8(PQfname(res, c));
        const QString spelled = spelling.value(folded);
        if (!spelled.isEmpty() && spelled != folded)
            f.name = spelled;
        else if (!f.origin.isEmpty() && folded == f.origin.toLower())
            f.name = f.origin;
        else
            f.name = pgengine::canonicalName(folded);
        f.kind = kindOfType(PQftype(res, c), t != nullptr);
        f.readOnly = f.autoNumber || f.table.isEmpty() ||
                     (!m_updateTable.isEmpty() && f.table.compare(m_updateTable, Qt::CaseInsensitive) != 0);
        fields.push_back(f);
        keep.push_back(c);
    }

    std::vector<Row> rows;
    const int count = r.rows();
    rows.reserve(size_t(count));
    sqlvalue::RowPacker packer(int(keep.size()));
    for (int row = 0; row < count; ++row) {
        Row out;
        if (m_hasRowid)
            out.rowid = std::strtoll(PQgetvalue(res, row, 0), nullptr, 10);
        out.packed = r.packRow(row, keep, packer);
        rows.push_back(std::move(out));
    }
    takeRows(std::move(fields), std::move(rows), int(keep.size()), nullptr);
}

void Dataset::executeServer()
{
    server()->exec(m_sql, m_params, m_named);
}

void Dataset::writeRowServer(int dataRow, bool inserting, const std::vector<int>& written)
{
    pgengine::Connection* pg = server();
    const pgengine::TableInfo* info = pg->table(m_updateTable);
    if (!info || info->key.isEmpty())
        throw DbError(QStringLiteral("数据集是只读的，不能修改"));
    QStringList cols;
    std::vector<QVariant> vals;
    for (const int c : written) {
        cols << ident(m_fields[size_t(c)].origin);
        vals.push_back(m_buffer.at(c));
    }
    const QString table = ident(m_updateTable);
    if (inserting) {
        QString sql;
        if (cols.isEmpty()) {
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(table, ident(info->key));
        } else {
            QStringList marks;
            for (int i = 1; i <= cols.size(); ++i)
                marks << QStringLiteral("$%1").arg(i);
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                      .arg(table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")),
                           ident(info->key));
        }
        pgengine::Result r = pg->execNative(sql.toUtf8(), vals);
        m_rows[size_t(dataRow)].rowid = r.value(0, 0).toLongLong();
        return;
    }
    if (cols.isEmpty())
        return;
    QStringList sets;
    for (int i = 0; i < cols.size(); ++i)
        sets << QStringLiteral("%1 = $%2").arg(cols.at(i)).arg(i + 1);
    vals.push_back(m_rows[size_t(dataRow)].rowid);
    QString where = QStringLiteral("%1 = $%2").arg(ident(info->key)).arg(vals.size());
    // Still as read in the columns this save writes; the values read are the
    // server's own binary values (extra_float_digits), so they compare exactly.
    for (const int c : written) {
        vals.push_back(m_original.at(c));
        where += QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2").arg(ident(m_fields[size_t(c)].origin)).arg(vals.size());
    }
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table, sets.join(QStringLiteral(", ")), where);
    if (pg->execNative(sql.toUtf8(), vals).changed() != 1)
        refuseChangedRow(m_rows[size_t(dataRow)].rowid, true);
}

void Dataset::deleteRowServer(int dataRow)
{
    pgengine::Connection* pg = server();
    const pgengine::TableInfo* info = pg->table(m_updateTable);
    if (!info || info->key.isEmpty())
        throw DbError(QStringLiteral("数据集是只读的，不能删除"));
    // A row goes only as the officer saw it: any column changed since (a
    // mark included) refuses the delete, as in the file.
    const QVariantList read = unpackAll(m_rows[size_t(dataRow)]);
    std::vector<QVariant> vals{m_rows[size_t(dataRow)].rowid};
    QString where = QStringLiteral("%1 = $1").arg(ident(info->key));
    for (int c = 0; c < m_storedCount; ++c) {
        if (!isTableColumn(c))
            continue;
        vals.push_back(read.at(c));
        where += QStringLiteral(" AND %1 IS NOT DISTINCT FROM $%2").arg(ident(m_fields[size_t(c)].origin)).arg(vals.size());
    }
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(ident(m_updateTable), where);
    if (pg->execNative(sql.toUtf8(), vals).changed() != 1)
        refuseChangedRow(m_rows[size_t(dataRow)].rowid, false);
}

bool Dataset::rowExistsServer(qint64 rowid)
{
    pgengine::Connection* pg = server();
    const pgengine::TableInfo* info = pg->table(m_updateTable);
    const QString sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 = $1").arg(ident(m_updateTable), ident(info->key));
    return pg->execNative(sql.toUtf8(), {QVariant(rowid)}).rows() != 0;
}

QVariantList Dataset::readRowServer(int dataRow, const std::vector<int>& columns)
{
    pgengine::Connection* pg = server();
    const pgengine::TableInfo* info = pg->table(m_updateTable);
    if (!info || info->key.isEmpty())
        return {};
    QStringList cols;
    for (int c : columns)
        cols << ident(m_fields[size_t(c)].origin);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = $1")
                            .arg(cols.join(QStringLiteral(", ")), ident(m_updateTable), ident(info->key));
    pgengine::Result r = pg->execNative(sql.toUtf8(), {QVariant(m_rows[size_t(dataRow)].rowid)});
    QVariantList values;
    if (r.rows() == 1)
        for (int i = 0; i < int(columns.size()); ++i)
            values << r.value(0, i);
    return values;
}
