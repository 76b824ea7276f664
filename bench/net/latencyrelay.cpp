/*
 * Runs a relay on its own thread that accepts TCP connections on a kernel-chosen loopback port,
 * opens a matching connection to the upstream server (a Unix socket when a path is given, else
 * host and port), and forwards bytes both ways after holding each chunk for a delay. The
 * constructor binds and starts run(); the destructor sets m_stop, wakes poll through the pipe and
 * joins before closing descriptors. Each pass of run() polls the listener, the wake pipe and both
 * sockets of every link, queues what arrives with a due time, and sends what is due. It counts a
 * round trip each time a client sends after the server last spoke, and adds the bytes each way to
 * m_up and m_down.
 */
#include "bench/net/latencyrelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Monotonic microseconds, so due times and waits are not shifted by wall-clock changes.
qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps the existing flags and adds O_NONBLOCK, so accept, recv and send return EAGAIN instead of
// stalling the single relay thread.
void nonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// due is the nowUs time from which the chunk may go out; sent counts bytes already written, so a
// partial send resumes where it stopped.
struct Chunk {
    qint64 due;
    QByteArray data;
    qsizetype sent = 0;
};

// One direction of a connection.
struct Pipe {
    int from = -1, to = -1;
    std::deque<Chunk> queue;
    bool eof = false;     // nothing more comes from `from`
    bool shutDown = false; // `to` has been told so
};

struct Link {
    Pipe up, down; // client -> server, server -> client
    bool lastWasDown = true; // so a connection's first burst counts
    // Set when a send fails with a real error; the link is then closed at the end of the same
    // pass.
    bool dead = false;
};

} // namespace

LatencyRelay::LatencyRelay(const QByteArray& upstreamPath, const QByteArray& upstreamHost, int upstreamPort)
    : m_path(upstreamPath), m_host(upstreamHost), m_upstreamPort(upstreamPort)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back by getsockname; any failure returns
    // before m_port is set and before the thread starts.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 64) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe(m_wake) != 0)
        return;
    nonBlocking(m_listen);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
}

LatencyRelay::~LatencyRelay()
{
    // Stop flag first, then a wake byte so poll returns at once instead of waiting out its timeout
    // of up to 200 ms, then join before closing descriptors the thread still uses.
    m_stop = true;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

int LatencyRelay::connectUpstream() const
{
    if (!m_path.isEmpty()) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copies at most size-1 bytes into the zeroed struct, so the path stays terminated even
        // when cut short.
        std::strncpy(a.sun_path, m_path.constData(), sizeof a.sun_path - 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(m_host.constData(), QByteArray::number(m_upstreamPort).constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // Tries each resolved address in turn until one connects.
    for (addrinfo* p = found; p && fd < 0; p = p->ai_next) {
        fd = ::socket(p->ai_family, p->ai_socktype, p->ai_protocol);
        if (fd >= 0 && ::connect(fd, p->ai_addr, p->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        // Disables Nagle's algorithm so small writes are not held back beyond the delay the relay
        // itself adds.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

void LatencyRelay::run()
{
    std::vector<std::unique_ptr<Link>> links;
    std::vector<char> buffer(256 * 1024);
    while (!m_stop) {
        const qint64 now = nowUs();
        // Entries 0 and 1 are fixed; owners[k] describes fds[k + 2].
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        qint64 wait = -1;
        // Which link and pipe each further entry belongs to.
        struct Slot {
            Link* link;
            bool client;
        };
        std::vector<Slot> owners;
        for (const auto& l : links) {
            for (bool client : {true, false}) {
                Pipe& in = client ? l->up : l->down;   // read from this side
                Pipe& out = client ? l->down : l->up;  // written to this side
                // POLLIN only while the side still sends; POLLOUT only once the front chunk bound
                // for this socket is due, otherwise its wait shortens the poll timeout.
                short events = in.eof ? 0 : POLLIN;
                if (!out.queue.empty()) {
                    const qint64 due = out.queue.front().due;
                    if (due <= now)
                        events |= POLLOUT;
                    else if (wait < 0 || due - now < wait)
                        wait = due - now;
                }
                fds.push_back({client ? l->up.from : l->down.from, events, 0});
                owners.push_back({l.get(), client});
            }
        }
        // Rounds up to whole milliseconds, e.g. 1500 us gives 2 ms, so poll never wakes before the
        // chunk is due.
        const int timeout = wait < 0 ? 200 : int((wait + 999) / 1000);
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            char c[16];
            (void)!::read(m_wake[0], c, sizeof c);
        }
        if (fds[0].revents & POLLIN) {
            // The listener is non-blocking, so this takes every pending connection until accept
            // fails.
            for (;;) {
                const int client = ::accept(m_listen, nullptr, nullptr);
                if (client < 0)
                    break;
                const int server = connectUpstream();
                // Without an upstream the client is closed and sees its connection drop.
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                const int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                nonBlocking(client);
                nonBlocking(server);
                auto l = std::make_unique<Link>();
                l->up.from = l->down.to = client;
                l->up.to = l->down.from = server;
                links.push_back(std::move(l));
            }
        }
        // One timestamp for every read in this pass, so each chunk is due at arrival plus the
        // current delay.
        const qint64 arrived = nowUs();
        for (size_t k = 0; k < owners.size(); ++k) {
            const short rev = fds[k + 2].revents;
            Link& l = *owners[k].link;
            Pipe& in = owners[k].client ? l.up : l.down;
            Pipe& out = owners[k].client ? l.down : l.up;
            // POLLHUP and POLLERR also lead to recv, which then shows the end as 0 or a failing
            // errno.
            if (rev & (POLLIN | POLLHUP | POLLERR)) {
                for (;;) {
                    const ssize_t n = ::recv(in.from, buffer.data(), buffer.size(), 0);
                    if (n > 0) {
                        if (owners[k].client) {
                            // Counts only the first client chunk after server data: query, reply,
                            // query, reply on one link counts 2; three client chunks in a row
                            // count 1.
                            if (l.lastWasDown)
                                ++m_roundTrips;
                            l.lastWasDown = false;
                            m_up += quint64(n);
                        } else {
                            l.lastWasDown = true;
                            m_down += quint64(n);
                        }
                        in.queue.push_back({arrived + m_delayUs.load(), QByteArray(buffer.data(), n)});
                        continue;
                    }
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                        in.eof = true;
                    break;
                }
            }
            // What is due goes out toward this side.
            const qint64 t = nowUs();
            // Sends due chunks in order and stops at a partial write, so bytes never overtake each
            // other.
            while (!out.queue.empty() && out.queue.front().due <= t) {
                Chunk& c = out.queue.front();
                const ssize_t n = ::send(out.to, c.data.constData() + c.sent, size_t(c.data.size() - c.sent),
                                         MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                        l.dead = true;
                    break;
                }
                c.sent += n;
                if (c.sent < c.data.size())
                    break;
                out.queue.pop_front();
            }
        }
        // A side that has ended is passed on once its last bytes went.
        for (auto& l : links) {
            for (Pipe* p : {&l->up, &l->down})
                if (p->eof && p->queue.empty() && !p->shutDown) {
                    ::shutdown(p->to, SHUT_WR);
                    p->shutDown = true;
                }
            // up.from is the client socket and up.to the server socket, so two closes end the
            // link.
            if (l->dead || (l->up.shutDown && l->down.shutDown)) {
                ::close(l->up.from);
                ::close(l->up.to);
                l.reset();
            }
        }
        std::erase_if(links, [](const std::unique_ptr<Link>& l) { return !l; });
    }
    // On stop, remaining links are closed with whatever is still queued dropped.
    for (auto& l : links) {
        ::close(l->up.from);
        ::close(l->up.to);
    }
}
