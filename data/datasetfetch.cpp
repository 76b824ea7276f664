// Dataset::openInParts: a long list's first rows at once, the rest read on a
// worker over a read session of its own, in the one state of the data the
// first rows came from, and appended from the event loop a part at a time.
#include "data/dataset.h"

#include "data/common.h"
#include "data/dberror.h"
#include "data/packedrows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The first screen of a maximised window, and the parts after it: large
// enough that the rows' hand-over costs little, small enough that each
// turn of the event loop that appends one stays short.
std::atomic<int> g_firstRows{256};
std::atomic<int> g_partRows{16384};

// Held by the tests: the workers read nothing past the first rows until
// released, or until their list waits for the rest (fetchAll).
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
bool g_hold = false;

// The lists being read behind their first rows (the window's thread only).
std::vector<Dataset*> g_fetching;

// At most this many parts are appended in one turn of the event loop, and
// while rows still come a turn appends them at most every kTurnGapMs: each
// growth of the grid costs a repaint, which many small turns would add up.
constexpr int kPartsPerTurn = 4;
constexpr int kTurnGapMs = 100;

} // namespace

struct Dataset::Fetch {
    quint64 serial = 0;
    Engine* session = nullptr;
    std::unique_ptr<RowReader> reader;
    std::thread worker;
    std::mutex lock;
    std::deque<std::vector<StoredRow>> ready; // parts read, not appended yet
    bool posted = false;                      // a takeFetched is on its way
    bool done = false;                        // the worker has read its last row, failed or stopped
    bool waiting = false;                     // fetchAll is waiting: takeFetched leaves the rows to it
    std::exception_ptr error;
    bool stop = false;    // under g_holdLock
    bool release = false; // under g_holdLock: a held worker reads on, since fetchAll waits for it
};

void Dataset::FetchDelete::operator()(Fetch* f) const
{
    delete f;
}

// The list's first rows as its read session brought them.
struct Dataset::FirstPart {
    std::unique_ptr<sqlvalue::RowArena> arena;
    std::unique_ptr<RowReader> reader;
    std::vector<StoredRow> rows;
    bool more = false;
};

struct Dataset::Started {
    Engine* session = nullptr;
    // What it reads (another statement since is read anew), and the text
    // with the row identity the thread reads with.
    QString sql, text;
    QVariantList params;
    QHash<QString, QVariant> named;
    std::future<FirstPart> part; // last: its end waits for the thread, which reads the above
};

void Dataset::StartedDelete::operator()(Started* s) const
{
    delete s;
}

Dataset::FirstPart Dataset::readFirstPart(Engine* session, const SqlStatement& st, bool hasRowid)
{
    FirstPart p;
    p.arena = std::make_unique<sqlvalue::RowArena>();
    p.reader = session->openRows(st, hasRowid, *p.arena);
    p.more = p.reader->read(p.rows, g_firstRows);
    return p;
}

Dataset::~Dataset()
{
    stopFetch();
}

void Dataset::dropStarted() noexcept
{
    if (!m_started)
        return;
    const std::unique_ptr<Started, StartedDelete> started = std::move(m_started);
    try {
        started->part.get(); // its reader goes before the snapshot ends
    } catch (...) {
        // not wanted any more, whatever it found
    }
    try {
        started->session->rollback();
    } catch (...) {
        m_readSession.reset(); // a session in doubt is not kept
    }
}

void Dataset::setFetchParts(int first, int part)
{
    g_firstRows = std::max(1, first);
    g_partRows = std::max(1, part);
}

void Dataset::holdFetches(bool hold)
{
    {
        const std::lock_guard<std::mutex> lk(g_holdLock);
        g_hold = hold;
    }
    g_holdChanged.notify_all();
}

void Dataset::openInParts()
{
    try {
        openInPartsRows();
    } catch (...) {
        close();
        throw;
    }
}

Engine* Dataset::beginReadSession(Engine& e)
{
    // A sorted list shows only whole; inside a transaction the list reads
    // what the transaction wrote, which a session of its own would not see.
    if (!m_sort.isEmpty() || e.inTransaction())
        return nullptr;
    if (!m_readSession)
        m_readSession = e.openReadSession();
    if (!m_readSession)
        return nullptr;
    try {
        m_readSession->begin(Engine::Mode::Snapshot);
    } catch (const DbError&) {
        // A session kept from the last list may have gone stale (a server
        // that restarted): one fresh session, else the failure stands.
        m_readSession = e.openReadSession();
        if (!m_readSession)
            return nullptr;
        m_readSession->begin(Engine::Mode::Snapshot);
    }
    return m_readSession.get();
}

void Dataset::startOpenInParts()
{
    Engine& e = connected();
    stopFetch(); // the rest of an earlier list, or a read started for it, is no longer wanted
    Engine* session = beginReadSession(e);
    if (!session)
        return;
    auto started = std::unique_ptr<Started, StartedDelete>(new Started);
    started->session = session;
    started->text = withRowIdentity(e);
    started->sql = m_sql;
    started->params = m_params;
    started->named = m_named;
    try {
        started->part = std::async(std::launch::async, [s = started.get(), hasRowid = m_hasRowid] {
            return readFirstPart(s->session, SqlStatement{s->text, s->params, s->named}, hasRowid);
        });
    } catch (const std::system_error&) {
        session->rollback(); // no thread to be had: openInParts reads it itself
        return;
    }
    m_started = std::move(started);
}

void Dataset::openInPartsRows()
{
    Engine& e = connected();
    if (m_started && (m_started->sql != m_sql || m_started->params != m_params || m_started->named != m_named))
        dropStarted();
    const std::unique_ptr<Started, StartedDelete> started = std::move(m_started);
    stopFetch(); // the rest of an earlier list is no longer wanted
    Engine* session = nullptr;
    FirstPart part;
    if (started) {
        session = started->session;
        try {
            part = started->part.get();
        } catch (...) {
            session->rollback();
            throw;
        }
    } else {
        session = beginReadSession(e);
        if (!session) {
            openRows();
            return;
        }
    }
    auto endSnapshot = qScopeGuard([session] { session->rollback(); });
    if (!started) {
        const QString text = withRowIdentity(e);
        part = readFirstPart(session, SqlStatement{text, m_params, m_named}, m_hasRowid);
    }
    auto& arena = part.arena;
    std::unique_ptr<RowReader>& reader = part.reader;
    std::vector<Row>& rows = part.rows;
    const bool more = part.more;
    std::vector<FieldDef> fields = reader->fields();
    for (FieldDef& f : fields)
        f.readOnly = f.autoNumber || f.table.isEmpty() ||
                     (!m_updateTable.isEmpty() && f.table.compare(m_updateTable, Qt::CaseInsensitive) != 0);
    if (!more) {
        // All of it at once: the snapshot ends before anyone sees the rows.
        reader.reset();
        endSnapshot.dismiss();
        session->rollback();
        arena->finish();
    }
    const int stored = int(fields.size());
    if (more) {
        // Under way before the rows are shown, so whoever hears of them
        // learns that more are coming.  The reader packs into the arena the
        // dataset is about to hold, which stays where it is until the worker
        // has stopped; what it reads is appended from the event loop.
        startFetch(std::move(reader), session);
        endSnapshot.dismiss(); // the worker ends it after the last row
    }
    try {
        takeRows(std::move(fields), std::move(rows), stored, std::move(arena));
    } catch (...) {
        stopFetch(); // before the arena it packs into can go
        throw;
    }
    if (m_fetch && !m_fetch->worker.joinable())
        takeFetched(m_fetch->serial); // no worker: the rest was read already
}

void Dataset::startFetch(std::unique_ptr<RowReader> reader, Engine* session)
{
    static quint64 serials = 0;
    std::unique_ptr<Fetch, FetchDelete> fetch(new Fetch);
    Fetch& f = *fetch;
    f.serial = ++serials;
    f.session = session;
    f.reader = std::move(reader);
    const quint64 serial = f.serial;
    auto post = [this, serial] {
        QMetaObject::invokeMethod(this, [this, serial] { takeFetched(serial); }, Qt::QueuedConnection);
    };
    auto work = [&f, post] {
        std::exception_ptr error;
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lk(g_holdLock);
                    g_holdChanged.wait(lk, [&f] { return !g_hold || f.stop || f.release; });
                    if (f.stop)
                        break;
                }
                const int n = g_partRows;
                std::vector<StoredRow> part;
                part.reserve(size_t(n));
                const bool more = f.reader->read(part, n);
                bool wake = false;
                {
                    const std::lock_guard<std::mutex> lk(f.lock);
                    if (!part.empty())
                        f.ready.push_back(std::move(part));
                    wake = !f.posted && !f.ready.empty();
                    f.posted = f.posted || wake;
                }
                if (wake)
                    post();
                if (!more)
                    break;
            }
        } catch (...) {
            error = std::current_exception();
        }
        // The snapshot ends with the last row: writers go on at once.
        f.reader.reset();
        f.session->rollback();
#ifdef __GLIBC__
        // The parts as the server sent them are gone: their memory goes back
        // to the system instead of staying with the program for good.
        malloc_trim(0);
#endif
        {
            const std::lock_guard<std::mutex> lk(f.lock);
            f.error = error;
            f.done = true;
            f.posted = true;
        }
        post(); // the end is taken at once, not at the next paced turn
    };
    try {
        f.worker = std::thread(work);
    } catch (const std::system_error&) {
        // No thread to be had: the rest is read here and now.
        work();
    }
    m_fetch = std::move(fetch);
    g_fetching.push_back(this);
}

void Dataset::appendRows(std::vector<Row>&& rows)
{
    if (rows.empty())
        return;
    const bool filtering = m_filtered && !m_filterTerms.isEmpty();
    const int firstData = int(m_rows.size());
    std::vector<int> visible;
    visible.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        if (!filtering || rowMatchesFilter(rows[i]))
            visible.push_back(firstData + int(i));
    const int first = recordCount();
    const int last = first + int(visible.size()) - 1;
    if (!visible.empty())
        emit rowsAboutToBeAppended(first, last);
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    m_view.insert(m_view.end(), visible.begin(), visible.end());
    if (m_cur < 0 && !m_view.empty()) {
        // The first rows held none that passed the filter.
        m_cur = 0;
        m_bof = true;
    }
    m_eof = m_view.empty();
    if (!visible.empty())
        emit rowsAppended(first, last);
}

void Dataset::takeFetched(quint64 serial)
{
    if (!m_fetch || m_fetch->serial != serial)
        return; // a list read before this one
    Fetch& f = *m_fetch;
    if (f.waiting)
        return; // fetchAll takes them all at once
    std::deque<std::vector<Row>> parts;
    bool done = false, readAll = false, more = false;
    {
        const std::lock_guard<std::mutex> lk(f.lock);
        const size_t n = std::min(f.ready.size(), size_t(kPartsPerTurn));
        for (size_t i = 0; i < n; ++i) {
            parts.push_back(std::move(f.ready.front()));
            f.ready.pop_front();
        }
        readAll = f.done;
        more = !f.ready.empty();
        done = readAll && !more;
        // Nothing taken and nothing there: the worker's next part wakes this.
        f.posted = !parts.empty() || more || readAll;
    }
    const auto again = [this, serial] { takeFetched(serial); };
    if (readAll && more)
        QMetaObject::invokeMethod(this, again, Qt::QueuedConnection); // the rest at once
    else if (!readAll && !parts.empty())
        QTimer::singleShot(kTurnGapMs, this, again); // the next turn, paced
    for (std::vector<Row>& part : parts)
        appendRows(std::move(part));
    if (!done)
        return;
    if (f.worker.joinable())
        f.worker.join(); // it has ended: only its last steps are left
    const std::exception_ptr error = f.error;
    stopFetch();
    if (!error) {
        emit fetchFinished();
        return;
    }
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const DbError& e) {
        writeErrorLog(QStringLiteral("Dataset.openInParts"), describeStatement());
        writeExceptionLog(QStringLiteral("Dataset.openInParts"), e.logText());
        message = e.message();
    } catch (...) {
        message = QStringLiteral("读取失败");
    }
    m_readSession.reset(); // a session that failed is not kept for the next list
    close();               // never a part of the list taken for the whole
    emit fetchFailed(message);
}

void Dataset::fetchAll()
{
    if (!m_fetch)
        return;
    Fetch& f = *m_fetch;
    f.waiting = true;
    {
        const std::lock_guard<std::mutex> lk(g_holdLock);
        f.release = true;
    }
    g_holdChanged.notify_all();
    bool running = false;
    {
        const std::lock_guard<std::mutex> lk(f.lock);
        running = !f.done;
    }
    auto wait = [&f] {
        if (f.worker.joinable())
            f.worker.join();
    };
    if (running && fetchWait)
        fetchWait(wait);
    wait();
    std::deque<std::vector<Row>> parts;
    {
        const std::lock_guard<std::mutex> lk(f.lock);
        parts.swap(f.ready);
        f.posted = false;
    }
    for (std::vector<Row>& part : parts)
        appendRows(std::move(part));
    const std::exception_ptr error = f.error;
    stopFetch();
    if (!error) {
        emit fetchFinished();
        return;
    }
    m_readSession.reset();
    try {
        std::rethrow_exception(error);
    } catch (const DbError& e) {
        writeErrorLog(QStringLiteral("Dataset.openInParts"), describeStatement());
        writeExceptionLog(QStringLiteral("Dataset.openInParts"), e.logText());
        close();
        throw;
    }
}

void Dataset::stopFetch()
{
    dropStarted();
    if (!m_fetch)
        return;
    {
        const std::lock_guard<std::mutex> lk(g_holdLock);
        m_fetch->stop = true;
    }
    g_holdChanged.notify_all();
    if (m_fetch->worker.joinable())
        m_fetch->worker.join(); // it ends its reader and snapshot itself
    m_fetch.reset();
    g_fetching.erase(std::remove(g_fetching.begin(), g_fetching.end(), this), g_fetching.end());
    // No more rows come: the arena's tables of the packing go, and the rows
    // keep no room they will not use.
    if (m_arena)
        m_arena->finish();
    m_rows.shrink_to_fit();
    m_view.shrink_to_fit();
}

void Dataset::fetchAllBeforeWrite()
{
    if (g_fetching.empty() || !QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    const std::vector<Dataset*> lists = g_fetching;
    for (Dataset* ds : lists) {
        if (std::find(g_fetching.begin(), g_fetching.end(), ds) == g_fetching.end())
            continue; // ended meanwhile
        try {
            ds->fetchAll();
        } catch (const DbError& e) {
            // The list is closed and the log has it; the write goes on.
            emit ds->fetchFailed(e.message());
        }
    }
}
