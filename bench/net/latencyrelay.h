#pragma once
// A TCP relay on 127.0.0.1 that stands for an office network between the
// program and the database server: it forwards both ways and holds every
// chunk half the round-trip time in each direction, and counts the round
// trips (a burst from the client after one from the server).
#include <QByteArray>
#include <atomic>
#include <thread>

class LatencyRelay {
public:
    // Forwards to a Unix socket (upstreamPath non-empty) or to host:port.
    LatencyRelay(const QByteArray& upstreamPath, const QByteArray& upstreamHost, int upstreamPort);
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    // The port the relay listens on; 0 when it could not start.
    int port() const { return m_port; }
    // The round-trip time it makes, in milliseconds (each way half of it).
    void setRoundTripMs(int ms) { m_delayUs.store(qint64(ms) * 500); }
    // Round trips over every connection since the start.
    quint64 roundTrips() const { return m_roundTrips.load(); }
    // Bytes forwarded each way.
    quint64 bytesUp() const { return m_up.load(); }
    quint64 bytesDown() const { return m_down.load(); }

private:
    void run();
    int connectUpstream() const;

    QByteArray m_path, m_host;
    int m_upstreamPort = 0;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<qint64> m_delayUs{0};
    std::atomic<quint64> m_roundTrips{0}, m_up{0}, m_down{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
