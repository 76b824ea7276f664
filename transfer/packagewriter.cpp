// The export: the five recordsets saved, the package written and proven, the taxpayers deleted.
#include "transfer/package.h"
#include "transfer/package_p.h"

#include "transfer/exportfingerprint.h"

#include "data/common.h"
#include "data/transaction.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "arkelle/arkelle.hpp"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace transfer {

namespace {

const QString kExportContext = QStringLiteral("frmMain.btnExportClick");

QString placeholders(qsizetype n)
{
    QStringList marks;
    marks.fill(QStringLiteral("?"), n);
    return marks.join(QStringLiteral(", "));
}

QVariantList toValues(const QStringList& list)
{
    QVariantList v;
    v.reserve(list.size());
    for (const QString& s : list)
        v << s;
    return v;
}

bool sameFileContent(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

// The export's five reads, in the package's entry order.
struct ExportQuery {
    QString sql;
    QVariantList values;
};

std::vector<ExportQuery> exportQueries(const QStringList& codeList, const QString& userCode)
{
    const QString in = placeholders(codeList.size());
    const QVariantList codes = toValues(codeList);
    return {
        {QStringLiteral("SELECT * FROM taxer WHERE tCode IN (%1)").arg(in), codes},
        {QStringLiteral("SELECT * FROM area WHERE mCode=?"), {userCode}},
        {QStringLiteral("SELECT * FROM tax WHERE tCode IN (%1)").arg(in), codes},
        {QStringLiteral("SELECT * FROM audit WHERE tCode IN (%1)").arg(in), codes},
        {QStringLiteral("SELECT * FROM yingye WHERE tCode IN (%1)").arg(in), codes},
    };
}

// The entries whose rows the export deletes again (all but area.dat).
constexpr int kDeletedEntries[] = {0, 2, 3, 4};

} // namespace

PackageWriter::PackageWriter(QStringList codes, QString userCode, QString folder)
    : m_codes(std::move(codes)), m_userCode(std::move(userCode)), m_folder(std::move(folder))
{
}

bool PackageWriter::fail(const QString& message)
{
    m_error = message;
    return false;
}

bool PackageWriter::prepare()
{
    QString problem;
    if (!prepareFolder(m_folder, &problem))
        return fail(QStringLiteral("无法建立导出用的临时文件夹：%1。\n没有导出任何税户，数据库和导出文件都没有改变。")
                        .arg(problem));
    m_made = true;
    return true;
}

bool PackageWriter::checkTarget(const QString& packagePath, const QString& password)
{
    const QFileInfo target(packagePath);
    if (!target.exists())
        return true;
    const QString pick = QStringLiteral("请另选一个文件名。");
    if (!target.isFile())
        return fail(QStringLiteral("%1不是文件，不能作为导出文件。").arg(packagePath) + pick);
    const std::optional<QStringList> names = arkelle::getZipList(packagePath);
    if (!names)
        return fail(QStringLiteral("文件%1不是导出文件，导出不会覆盖它。").arg(packagePath) + pick);
    const QString taxer = packageEntries().first();
    bool holdsTaxers = false;
    for (const QString& n : *names)
        holdsTaxers = holdsTaxers || n.compare(taxer, Qt::CaseInsensitive) == 0;
    if (!holdsTaxers)
        return true;
    if (!m_made && !prepare())
        return false;
    const QString scratch = m_folder + QStringLiteral("/old");
    removeFolder(scratch);
    arkelle::unZip(packagePath, scratch, password);
    const QString file = scratch + QLatin1Char('/') + taxer;
    const bool readable = QFileInfo::exists(file);
    int rows = 0;
    if (readable) {
        try {
            Dataset old;
            old.loadFromFile(file);
            rows = old.recordCount();
        } catch (const DbError&) {
            // Not a recordset: no taxpayers of an export in it.
        }
    }
    removeFolder(scratch);
    // Replacing the entries would leave the taxpayers of the earlier export,
    // already deleted here, in no file at all.
    if (!readable)
        return fail(QStringLiteral("文件%1中已有导出的数据，用这次的密码无法读出；导出不会替换它们。")
                        .arg(packagePath) +
                    pick);
    if (rows > 0)
        return fail(QStringLiteral("文件%1中已有导出的%2个税户，再次导出到这个文件会替换它们，"
                                   "它们就不在任何文件中了。")
                        .arg(packagePath)
                        .arg(rows) +
                    pick);
    return true;
}

bool PackageWriter::saveRecordsets()
{
    if (m_codes.isEmpty())
        return fail(QStringLiteral("请选择要导出的税户到列表框中！"));
    if (!m_made && !prepare())
        return false;
    const std::vector<ExportQuery> queries = exportQueries(m_codes, m_userCode);
    m_files.clear();
    m_written.clear();

    // The five entries come from one state of the data, so the package's
    // payments and periods always belong to the taxpayers it holds; the
    // files are written after the read has ended.
    Dataset sets[5];
    {
        QString engine;
        Transaction snapshot(kExportContext, Transaction::Mode::Snapshot);
        bool read = snapshot.begin(&engine);
        for (int i = 0; read && i < 5; ++i) {
            try {
                read = runSql(kExportContext, sets[i], queries[size_t(i)].sql, true, queries[size_t(i)].values,
                              &engine);
            } catch (const DbError&) {
                // only the log entry of the failure failed
                read = false;
            }
            if (!read)
                return fail(QStringLiteral("读取导出数据失败（%1）：%2").arg(packageEntries().at(i), engine));
            if (i == 0)
                step("reading");
        }
        if (!read || !snapshot.commit(&engine))
            return fail(QStringLiteral("读取导出数据失败：%1").arg(engine));
    }

    // What each taxpayer looked like in the package, to delete only what
    // is still so.
    QHash<QString, TaxerRows> read;
    for (int i : kDeletedEntries)
        addRows(read, sets[i], i);
    for (auto it = read.begin(); it != read.end(); ++it)
        m_written.insert(it.key(), {digestOf(it.value()), it.value().code, it.value().hasTaxer});

    for (int i = 0; i < 5; ++i) {
        const QString& entry = packageEntries().at(i);
        const QString path = m_folder + QLatin1Char('/') + entry;
        QFile::remove(path);
        try {
            sets[i].saveToFile(path);
        } catch (const DbError& e) {
            logExceptionQuietly(kExportContext, e.message());
            const QString reason = folderProblem(m_folder);
            return fail(QStringLiteral("无法写入导出用的临时文件：%1。\n没有导出任何税户，数据库和导出文件都没有改变。")
                            .arg(reason.isEmpty() ? e.message() : reason));
        }
        if (i == 0)
            m_taxerCount = sets[i].recordCount();
        m_files << path;
        sets[i].close();
    }
    step("saved");
    return true;
}

bool PackageWriter::writePackage(const QString& packagePath, const QString& password)
{
    m_package = packagePath;
    removeLeftovers(packagePath);
    const QString dir = QFileInfo(packagePath).absolutePath();
    const QString unchanged = QFileInfo::exists(packagePath)
                                  ? QStringLiteral("没有删除任何税户，文件%1没有改变。").arg(packagePath)
                                  : QStringLiteral("没有删除任何税户。");

    // The package is built beside the target under a name of its own and
    // put in its place only when proven, so a refused or interrupted export
    // never changes the file the user chose.
    const QString staged = packagePath + QStringLiteral(".arkelle-") + randomHex(6);
    const auto discard = [&] {
        QFile::remove(staged);
        removeLeftovers(packagePath);
    };
    const auto cannotWrite = [&](const QString& engine) {
        discard();
        const QString reason = folderProblem(dir);
        return fail(QStringLiteral("无法写入导出文件%1（%2）。%3\n请检查文件夹是否可写、磁盘是否已满，"
                                   "或选择另一个文件。")
                        .arg(packagePath, reason.isEmpty() ? engine : reason, unchanged));
    };
    if (QFileInfo::exists(packagePath)) {
        QFile::remove(staged);
        QFile original(packagePath);
        if (!original.copy(staged)) {
            m_engineError = original.errorString();
            return cannotWrite(m_engineError);
        }
    }
    const arkelle::WriteResult r = arkelle::zipList(m_files, staged, password);
    m_engineError = r.error;
    if (r.failed())
        return cannotWrite(r.error);
    if (!r.written) {
        discard();
        return fail(QStringLiteral("导出文件%1没有写入数据（文件中已有同名且不更旧的数据）。%2"
                                   "请选择另一个文件。")
                        .arg(packagePath, unchanged));
    }
    step("written");

    // Nothing is deleted until the package is proven: its entries are listed
    // in order and unpack, with the same password, to exactly what was saved.
    const QString broken = QStringLiteral("导出文件%1校验失败。%2请重新导出。").arg(packagePath, unchanged);
    const std::optional<QStringList> names = arkelle::getZipList(staged);
    QStringList ours;
    for (const QString& n : names.value_or(QStringList())) {
        for (const QString& e : packageEntries())
            if (n.compare(e, Qt::CaseInsensitive) == 0 && !ours.contains(e))
                ours << e;
    }
    bool same = ours == packageEntries();
    if (same) {
        const QString scratch = m_folder + QStringLiteral("/check");
        removeFolder(scratch);
        same = arkelle::unZip(staged, scratch, password);
        for (int i = 0; same && i < m_files.size(); ++i)
            same = sameFileContent(m_files.at(i), scratch + QLatin1Char('/') + packageEntries().at(i));
        removeFolder(scratch);
    }
    if (!same) {
        discard();
        return fail(broken);
    }

    // The proven package takes the target's place in one step and reaches
    // the disk before any taxpayer is deleted.
    const QByteArray from = QFile::encodeName(staged), to = QFile::encodeName(packagePath);
    {
        const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            return cannotWrite(QString::fromLocal8Bit(std::strerror(error)));
        }
        ::close(fd);
    }
    if (::rename(from.constData(), to.constData()) != 0)
        return cannotWrite(QString::fromLocal8Bit(std::strerror(errno)));
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    step("checked");
    return true;
}

bool PackageWriter::deleteExported()
{
    m_kept.clear();
    m_deletedCount = 0;
    // Locked in the order every writer locks them.
    static const QStringList tables{QStringLiteral("taxer"), QStringLiteral("yingye"), QStringLiteral("audit"),
                                    QStringLiteral("tax")};
    // The detail rows go before their taxpayers: where the server shows an
    // officer detail rows only through their taxpayer, they would be out of
    // the officer's reach, and left behind, once the taxpayer is gone.
    static const QStringList deletedInTurn{QStringLiteral("yingye"), QStringLiteral("audit"),
                                           QStringLiteral("tax"), QStringLiteral("taxer")};
    QString engine;
    const auto failed = [&] {
        return fail(QStringLiteral("税户已写入导出文件%1，但从数据库删除时出错，数据库没有改变：%2")
                        .arg(m_package, engine));
    };
    // Nobody writes between the check below and the deletion.
    Transaction tx(kExportContext);
    if (!tx.begin(&engine) || !tx.lockTables(tables, &engine))
        return failed();

    // Another officer may have saved a taxpayer, or one of its detail rows,
    // since the package was read: such a taxpayer stays here, whole, as it
    // is now; the package keeps the copy it was written with.
    const std::vector<ExportQuery> queries = exportQueries(m_codes, m_userCode);
    QHash<QString, TaxerRows> now;
    for (int i : kDeletedEntries) {
        Dataset ds;
        if (!runSql(kExportContext, ds, queries[size_t(i)].sql, true, queries[size_t(i)].values, &engine))
            return failed();
        addRows(now, ds, i);
    }
    QSet<QString> unchanged;
    for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
        auto current = now.find(it.key());
        if (current == now.end())
            continue; // deleted meanwhile: nothing of it is left to keep
        if (digestOf(current.value()) == it.value().digest) {
            unchanged.insert(it.key());
            if (it.value().hasTaxer)
                ++m_deletedCount;
        } else {
            m_kept << current.value().code;
        }
    }
    std::sort(m_kept.begin(), m_kept.end());
    QStringList gone;
    for (const QString& code : m_codes)
        if (unchanged.contains(codeKey(code)))
            gone << code;

    const QString in = placeholders(gone.size());
    const QVariantList values = toValues(gone);
    for (int i = 0; i < deletedInTurn.size(); ++i) {
        if (!gone.isEmpty() &&
            !execSql(kExportContext, QStringLiteral("DELETE FROM %1 WHERE tCode IN (%2)").arg(deletedInTurn.at(i), in),
                     values, &engine))
            return failed();
        if (i == 0)
            step("deleting");
    }
    if (!tx.commit(&engine))
        return failed();
    step("deleted");
    return true;
}

QString PackageWriter::keptNotice() const
{
    if (m_kept.isEmpty())
        return {};
    constexpr int kNamed = 20;
    QString list = m_kept.mid(0, kNamed).join(QStringLiteral("、"));
    if (m_kept.size() > kNamed)
        list += QStringLiteral("等");
    return QStringLiteral("以下%1户在导出期间被其他用户修改，没有从本库删除：%2。导出文件中是它们修改前的数据。")
        .arg(m_kept.size())
        .arg(list);
}

bool PackageWriter::cleanUp()
{
    if (m_made && removeFolder(m_folder))
        m_made = false;
    return !m_made;
}

} // namespace transfer
