// Dataset::scan: a statement's rows one at a time, on either engine.
#include "data/dataset.h"

#include "data/readconnection.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <exception>
#include <thread>
#include <vector>

namespace {

class FileRow final : public Dataset::ScanRow {
public:
    explicit FileRow(sqlite3_stmt* st) : m_st(st) {}
    bool isNull(int c) const override { return sqlite3_column_type(m_st, c) == SQLITE_NULL; }
    QByteArrayView text(int c) const override
    {
        // The engine gives a null pointer for NULL, and an empty text otherwise.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_st, c));
        return p ? QByteArrayView(p, sqlite3_column_bytes(m_st, c)) : QByteArrayView();
    }
    double number(int c) const override { return sqlite3_column_double(m_st, c); }

private:
    sqlite3_stmt* m_st;
};

class ServerRow final : public Dataset::ScanRow {
public:
    explicit ServerRow(const pgengine::Result& r) : m_r(r) {}
    int row = 0;
    bool isNull(int c) const override { return PQgetisnull(m_r.get(), row, c) != 0; }
    QByteArrayView text(int c) const override
    {
        if (PQgetisnull(m_r.get(), row, c))
            return QByteArrayView();
        return QByteArrayView(PQgetvalue(m_r.get(), row, c), PQgetlength(m_r.get(), row, c));
    }
    double number(int c) const override { return m_r.value(row, c).toDouble(); }

private:
    const pgengine::Result& m_r;
};

} // namespace

void Dataset::scan(const std::function<void(const ScanRow&)>& row)
{
    if (server()) {
        const pgengine::Result r = server()->exec(m_sql, m_params, m_named);
        ServerRow current(r);
        for (; current.row < r.rows(); ++current.row)
            row(current);
        return;
    }
    sqlite3* db = handle();
    if (!db)
        throw DbError(QStringLiteral("数据库未连接"));
    const QByteArray utf8 = m_sql.toUtf8();
    const char* tail = nullptr;
    sqlvalue::Statement statement(db, utf8.constData(), int(utf8.size()), &tail);
    if (!statement.get())
        throw DbError(QStringLiteral("语句为空"));
    refuseSecondStatement(db, tail, utf8.constData() + utf8.size());
    bindAll(statement.get(), true);
    const FileRow current(statement.get());
    while (statement.step())
        row(current);
}

void Dataset::scanAtOnce(const QList<std::pair<QString, QVariantList>>& parts,
                         const std::function<void(int part, const ScanRow&)>& row)
{
    if (parts.isEmpty())
        return;
    auto runPart = [&](Dataset& on, int part) {
        on.close();
        on.setSql(parts[part].first);
        on.setParams(parts[part].second);
        on.scan([&](const ScanRow& r) { row(part, r); });
    };
    sqlite3* db = server() ? nullptr : handle();
    std::vector<std::thread> workers;
    std::vector<std::exception_ptr> failed(size_t(parts.size()));
    std::vector<int> here{0}; // parts this thread scans itself
    for (int part = 1; part < parts.size(); ++part) {
        auto own = db ? std::make_unique<ReadConnection>(db) : nullptr;
        if (!own || !own->get()) {
            here.push_back(part);
            continue;
        }
        workers.emplace_back([&, part, conn = std::shared_ptr<ReadConnection>(std::move(own))] {
            try {
                Dataset worker;
                worker.setHandle(conn->get());
                runPart(worker, part);
            } catch (...) {
                failed[size_t(part)] = std::current_exception();
            }
        });
    }
    for (int part : here) {
        try {
            runPart(*this, part);
        } catch (...) {
            failed[size_t(part)] = std::current_exception();
        }
    }
    for (std::thread& w : workers)
        w.join();
    for (int part = 0; part < parts.size(); ++part)
        if (failed[size_t(part)]) {
            // The statement that failed is the one the error log names.
            setSql(parts[part].first);
            setParams(parts[part].second);
            std::rethrow_exception(failed[size_t(part)]);
        }
}
