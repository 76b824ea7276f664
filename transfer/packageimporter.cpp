// The import: a package unpacked, its five recordsets loaded and checked, the missing rows merged.
#include "transfer/package.h"
#include "transfer/package_p.h"

#include "transfer/exportfingerprint.h"

#include "data/batchinsert.h"
#include "data/common.h"
#include "data/transaction.h"
#include "data/dataset.h"
#include "data/dataglobals.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "arkelle/arkelle.hpp"

#include <QFileInfo>
#include <QSet>

namespace transfer {

namespace {

const QString kImportContext = QStringLiteral("frmMain.actImportExecute");

// The import's inserts report a refusal through their result, as the rest
// of the merge does; the inserter has logged the row the engine refused.
bool insertRow(BatchInsert& ins, const QVariantList& row, QString* error)
{
    try {
        ins.add(row);
        return true;
    } catch (const DbError& e) {
        *error = e.message();
        return false;
    }
}

bool flushRows(BatchInsert& ins, QString* error)
{
    try {
        ins.flush();
        return true;
    } catch (const DbError& e) {
        *error = e.message();
        return false;
    }
}

struct EntryColumns {
    const char* entry;
    QStringList columns;
};

// The columns an import reads from each entry; everything else is ignored.
const QList<EntryColumns>& importedColumns()
{
    static const QList<EntryColumns> list{
        {"taxer.dat",
         {"tCode", "tName", "tTrade", "tSex", "tID", "taxType", "taxStatus", "tRegistDate", "tRegistAddress",
          "tContacter", "tContactTel", "tOpenDate", "aCode", "taxStatusChangeDate"}},
        {"area.dat", {"aCode", "aName", "mCode"}},
        {"audit.dat", {"tCode", "aCount", "aRatio", "aTax", "aStartDate", "aEndDate"}},
        {"tax.dat", {"tCode", "tDate", "tTax"}},
        {"yingye.dat", {"tCode", "tStartDate", "tEndDate", "tRemark"}},
    };
    return list;
}

} // namespace

PackageImporter::PackageImporter(QString userCode, QString folder)
    : m_userCode(std::move(userCode)), m_folder(std::move(folder))
{
}

PackageImporter::~PackageImporter() = default;

bool PackageImporter::fail(const QString& message)
{
    m_error = message;
    return false;
}

bool PackageImporter::unpack(const QString& packagePath, const QString& password)
{
    m_package = packagePath;
    // A fresh folder: files of an earlier import must never pass for this
    // package's.
    QString problem;
    if (!prepareFolder(m_folder, &problem))
        return fail(QStringLiteral("无法建立导入用的临时文件夹：%1。\n没有导入任何数据，数据库没有改变。").arg(problem));
    m_made = true;
    const bool ok = arkelle::unZip(packagePath, m_folder, password);
    for (const QString& entry : packageEntries()) {
        if (!ok || !QFileInfo::exists(m_folder + QLatin1Char('/') + entry)) {
            // A folder that takes no files says so; only then is the package
            // itself to blame.
            problem = folderProblem(m_folder);
            if (!problem.isEmpty())
                return fail(QStringLiteral("无法解开导入文件%1：%2。\n没有导入任何数据，数据库没有改变。")
                                .arg(packagePath, problem));
            return fail(QStringLiteral("无法读取导入文件%1：密码错误或文件已损坏。没有导入任何数据。")
                            .arg(packagePath));
        }
    }
    step("unpacked");
    return true;
}

bool PackageImporter::load()
{
    m_sets.clear();
    for (const EntryColumns& ec : importedColumns()) {
        const QString entry = QLatin1String(ec.entry);
        auto ds = std::make_shared<Dataset>();
        try {
            ds->loadFromFile(m_folder + QLatin1Char('/') + entry);
        } catch (const DbError& e) {
            logExceptionQuietly(kImportContext, e.message());
            return fail(QStringLiteral("导入文件%1中的%2无法读取，没有导入任何数据。").arg(m_package, entry));
        }
        for (const QString& col : ec.columns) {
            if (ds->fieldIndex(col) < 0)
                return fail(QStringLiteral("导入文件%1中的%2缺少字段%3，没有导入任何数据。")
                                .arg(m_package, entry, col));
        }
        m_sets.insert(entry, ds);
    }
    return true;
}

bool PackageImporter::merge()
{
    m_taxersAdded = m_taxersSkipped = m_areasAdded = 0;
    if (m_sets.size() != 5 && !load())
        return false;
    const QString failed = QStringLiteral("导入失败，没有导入任何数据：%1");
    QString engine;

    // Where the server keeps each officer to his own rows, the officer
    // reads only his own codes; those of the package that other officers'
    // rows hold are asked of the server's own check, all in one statement.
    // Such a server also refuses an officer a row of another, so a new area
    // becomes the importing officer's, as the new taxpayers do.
    const bool ownRowsOnly = frmDm && frmDm->officerSignIn();
    // Codes already present, of every user.
    const auto existing = [&](const QString& sql, const char* table, const Dataset& package, int column,
                              QSet<QString>& codes) {
        Dataset q;
        if (!runSql(kImportContext, q, sql, true, {}, &engine))
            return false;
        for (int r = 0; r < q.recordCount(); ++r)
            codes.insert(codeKey(q.valueAt(r, 0).toString()));
        if (!ownRowsOnly || package.recordCount() == 0)
            return true;
        QStringList asked; // codes hold no control character: char(31) parts them
        for (int r = 0; r < package.recordCount(); ++r)
            asked << package.valueAt(r, column).toString();
        Dataset taken;
        if (!runSql(kImportContext, taken,
                    QStringLiteral("SELECT c FROM unnest(string_to_array(?, chr(31))) AS c WHERE corvane_code_taken(?, c)"),
                    true, {asked.join(QChar(31)), QString::fromLatin1(table)}, &engine))
            return false;
        for (int r = 0; r < taken.recordCount(); ++r)
            codes.insert(codeKey(taken.valueAt(r, 0).toString()));
        return true;
    };

    Transaction tx(kImportContext);
    if (!tx.begin(&engine))
        return fail(failed.arg(engine));

    // Areas keep the owner recorded in the package (see ownRowsOnly).
    QSet<QString> areaCodes;
    {
        const Dataset& area = *m_sets.value(QStringLiteral("area.dat"));
        const int cCode = area.fieldIndex(QStringLiteral("aCode"));
        const int cName = area.fieldIndex(QStringLiteral("aName"));
        const int cOwner = area.fieldIndex(QStringLiteral("mCode"));
        if (!existing(QStringLiteral("SELECT aCode FROM area"), "area", area, cCode, areaCodes))
            return fail(failed.arg(engine));
        BatchInsert ins(QStringLiteral("area"), {"aCode", "aName", "mCode"}, kImportContext);
        for (int r = 0; r < area.recordCount(); ++r) {
            const QVariant code = area.valueAt(r, cCode);
            const QString key = codeKey(code.toString());
            if (key.isEmpty() || areaCodes.contains(key))
                continue;
            areaCodes.insert(key);
            const QVariant owner = ownRowsOnly ? QVariant(m_userCode) : area.valueAt(r, cOwner);
            if (!insertRow(ins, {code, area.valueAt(r, cName), owner}, &engine))
                return fail(failed.arg(engine));
            ++m_areasAdded;
        }
        if (!flushRows(ins, &engine))
            return fail(failed.arg(engine));
    }
    step("merging");

    // Detail rows by their taxpayer's code, in package order.
    const auto groupByCode = [](const Dataset& ds) {
        QHash<QString, QList<int>> groups;
        const int c = ds.fieldIndex(QStringLiteral("tCode"));
        for (int r = 0; r < ds.recordCount(); ++r)
            groups[codeKey(ds.valueAt(r, c).toString())].append(r);
        return groups;
    };
    struct Detail {
        const char* entry;
        const char* table;
        QStringList columns; // tCode first
    };
    const Detail details[] = {
        {"yingye.dat", "yingye", {"tCode", "tStartDate", "tEndDate", "tRemark"}},
        {"audit.dat", "audit", {"tCode", "aCount", "aRatio", "aTax", "aStartDate", "aEndDate"}},
        {"tax.dat", "tax", {"tCode", "tDate", "tTax"}},
    };
    struct DetailWork {
        const Dataset* ds;
        QHash<QString, QList<int>> groups;
        QList<int> columns;
        std::unique_ptr<BatchInsert> ins;
    };
    std::vector<DetailWork> work;
    for (const Detail& d : details) {
        DetailWork w;
        w.ds = m_sets.value(QLatin1String(d.entry)).get();
        w.groups = groupByCode(*w.ds);
        for (const QString& col : d.columns)
            w.columns << w.ds->fieldIndex(col);
        w.ins = std::make_unique<BatchInsert>(QLatin1String(d.table), d.columns, kImportContext);
        work.push_back(std::move(w));
    }

    QSet<QString> taxerCodes;
    const QStringList taxerColumns = importedColumns().at(0).columns;
    const Dataset& taxer = *m_sets.value(QStringLiteral("taxer.dat"));
    QList<int> taxerIdx;
    for (const QString& col : taxerColumns)
        taxerIdx << taxer.fieldIndex(col);
    if (!existing(QStringLiteral("SELECT tCode FROM taxer"), "taxer", taxer, taxerIdx.at(0), taxerCodes))
        return fail(failed.arg(engine));
    BatchInsert taxerIns(QStringLiteral("taxer"), QStringList(taxerColumns) << QStringLiteral("mCode"),
                         kImportContext);
    // A detail batch writes the taxpayers still pending first.
    for (DetailWork& w : work)
        w.ins->after(&taxerIns);
    for (int r = 0; r < taxer.recordCount(); ++r) {
        const QString code = taxer.valueAt(r, taxerIdx.at(0)).toString();
        const QString key = codeKey(code);
        if (key.isEmpty() || taxerCodes.contains(key)) {
            ++m_taxersSkipped;
            continue;
        }
        taxerCodes.insert(key);
        // The taxpayer belongs to the importing user; the selection mark is
        // the table's default for a new row.
        QVariantList row;
        row << code;
        for (int i = 1; i < taxerIdx.size(); ++i)
            row << taxer.valueAt(r, taxerIdx.at(i));
        row << m_userCode;
        if (!insertRow(taxerIns, row, &engine))
            return fail(failed.arg(engine));
        ++m_taxersAdded;
        for (DetailWork& w : work) {
            for (int dr : w.groups.take(key)) {
                QVariantList values;
                values << code;
                for (int i = 1; i < w.columns.size(); ++i)
                    values << w.ds->valueAt(dr, w.columns.at(i));
                if (!insertRow(*w.ins, values, &engine))
                    return fail(failed.arg(engine));
            }
        }
    }
    if (!flushRows(taxerIns, &engine))
        return fail(failed.arg(engine));
    for (DetailWork& w : work) {
        if (!flushRows(*w.ins, &engine))
            return fail(failed.arg(engine));
    }
    if (!tx.commit(&engine))
        return fail(failed.arg(engine));
    step("merged");
    return true;
}

bool PackageImporter::cleanUp()
{
    if (m_made && removeFolder(m_folder))
        m_made = false;
    return !m_made;
}

} // namespace transfer
