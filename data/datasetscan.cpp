// Dataset::scan: a statement's rows one at a time, and several statements at
// once over one state of the data.
#include "data/dataset.h"

#include "data/dberror.h"

#include <QScopeGuard>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

void Dataset::scan(const std::function<void(const ScanRow&)>& row)
{
    connected().scan(SqlStatement{m_sql, m_params, m_named}, row);
}

void Dataset::scanAtOnce(const QList<std::pair<QString, QVariantList>>& parts,
                         const std::function<void(int part, const ScanRow&)>& row)
{
    if (parts.isEmpty())
        return;
    Engine& engine = connected();
    auto runPart = [&](Dataset& on, int part) {
        on.close();
        on.setSql(parts[part].first);
        on.setParams(parts[part].second);
        on.scan([&](const ScanRow& r) { row(part, r); });
    };

    // Workers pay only where rows stream: a part's sums are then added up
    // while the others read.  Where a whole result comes over first, the
    // parts go one after the other on this engine.
    std::vector<std::unique_ptr<Engine>> sessions(size_t(parts.size()));
    if (engine.streamsRows())
        for (int part = 1; part < parts.size(); ++part)
            sessions[size_t(part)] = engine.openReadSession();

    // One state of the data for every part: each session takes its snapshot
    // before any part reads (on the file the first read lock keeps every
    // writer out until the last part has ended).
    std::vector<Engine*> began;
    const auto endSnapshots = qScopeGuard([&] {
        for (Engine* e : began)
            e->rollback(); // read only: nothing to keep
    });
    if (!engine.inTransaction()) {
        engine.begin(Engine::Mode::Snapshot);
        began.push_back(&engine);
    }
    for (auto& session : sessions) {
        if (!session)
            continue;
        try {
            session->begin(Engine::Mode::Snapshot);
            began.push_back(session.get());
        } catch (const DbError&) {
            session.reset(); // read on this thread instead
        }
    }

    std::vector<std::exception_ptr> failed(size_t(parts.size()));
    auto runOn = [&](Engine* session, int part) {
        try {
            if (!session) {
                runPart(*this, part);
                return;
            }
            Dataset worker;
            worker.setEngine(session);
            runPart(worker, part);
        } catch (...) {
            failed[size_t(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    // Every worker that started is joined on every way out.
    const auto joinAll = qScopeGuard([&] {
        for (std::thread& w : workers)
            w.join();
    });
    std::vector<int> here{0}; // parts this thread scans itself
    for (int part = 1; part < parts.size(); ++part) {
        Engine* session = sessions[size_t(part)].get();
        if (!session) {
            here.push_back(part);
            continue;
        }
        try {
            workers.emplace_back(runOn, session, part);
        } catch (const std::system_error&) {
            here.push_back(part); // no thread to be had: this thread reads it over its session
        }
    }
    for (int part : here)
        runOn(part == 0 ? nullptr : sessions[size_t(part)].get(), part);
    for (std::thread& w : workers)
        w.join();
    workers.clear();
    for (int part = 0; part < parts.size(); ++part)
        if (failed[size_t(part)]) {
            // The statement that failed is the one the error log names.
            setSql(parts[part].first);
            setParams(parts[part].second);
            std::rethrow_exception(failed[size_t(part)]);
        }
}
