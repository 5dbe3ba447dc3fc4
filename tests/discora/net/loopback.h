#pragma once
// The other end of the connections in the socket tests: plain non-blocking sockets on
// 127.0.0.1, driven step by step while the event loop runs for the code under test.

#include <QByteArray>

#include <functional>

namespace loopback {

// Runs the event loop until `done()` holds or `ms` pass; whether it holds.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);
// Runs the event loop for `ms`.
void Pump(int ms);

// A listening TCP socket on 127.0.0.1 and a free port.
class Listener {
public:
    // `receiveBuffer` > 0 makes the accepted connections' receive buffers that small.
    explicit Listener(int receiveBuffer = 0);
    ~Listener();
    quint16 Port() const { return port_; }
    // The next connection (running the event loop while waiting); -1 when none came.
    int Accept(int ms = 5000);
    // Whether a connection waits (without taking it).
    bool HasPending();

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

// One connected TCP socket.
class Peer {
public:
    explicit Peer(int fd = -1) : fd_(fd) {}
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    quint16 LocalPort() const;
    quint16 RemotePort() const;
    // Sends all of `data` (running the event loop while it waits).
    bool Send(const QByteArray& data);
    // What waits now, up to `max` bytes.
    QByteArray Read(int max = 65536);
    // Exactly `count` bytes, or what came within `ms`.
    QByteArray ReadExactly(qsizetype count, int ms = 5000);
    // True when the other side has closed its sending direction (a read gives 0 bytes).
    bool WaitForEnd(int ms = 5000);
    void Close();
    // Closes with a reset instead of an orderly close.
    void Reset();

private:
    int fd_ = -1;
};

// A port on 127.0.0.1 that refuses connections (held, bound and not listening, while the
// object lives).
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    quint16 Port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

// The local port of any socket.
quint16 LocalPortOf(int fd);

}  // namespace loopback
