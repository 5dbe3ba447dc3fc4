#pragma once
// A CDDB server on 127.0.0.1 for the tests, on plain non-blocking sockets watched by the event
// loop of the thread that made it (the code under test runs that loop while it waits).
// It can also close a connection that has been idle for a while (no chunk sent, no command
// answered), so that a scripted conversation ends without the client's time-out.
//
// It greets each connection with a scripted greeting and answers each command line it receives
// with the reply scripted for that command (by the command's start, in order); a command
// without a reply gets silence. A reply can be cut into chunks at given offsets, sent a given
// time apart, after a given delay. When the client ends its side the server closes its own,
// unless told never to close. After a chosen command (or at once on connecting) it can send
// without end for as long as the client takes it. It records every command line it receives,
// without its CR LF.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testdoubles {

struct CddbReply {
    CddbReply(const QByteArray& text = {}, const QList<int>& cuts = {}, int delayMs = 0, int gapMs = 5)
        : text(text), cuts(cuts), delayMs(delayMs), gapMs(gapMs) {}
    QByteArray text;
    // Offsets into `text` where it is cut into separate chunks.
    QList<int> cuts;
    // Before the first chunk, and between two chunks.
    int delayMs;
    int gapMs;
};

class CddbServer : public QObject {
public:
    CddbServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = 0;
        socklen_t len = sizeof sa;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        acceptNotifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
        QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, this, [this] { AcceptAll(); });
    }
    ~CddbServer() override {
        connections_.clear();
        acceptNotifier_.reset();
        if (listener_ >= 0) ::close(listener_);
    }

    quint16 Port() const { return port_; }

    // The greeting; an empty text greets with silence.
    void Greet(const CddbReply& reply) { greeting_ = reply; }
    void Greet(const QByteArray& text) { greeting_ = CddbReply{text}; }
    // The next reply to a command line that starts with `command`.
    void Answer(const QByteArray& command, const CddbReply& reply) { answers_.push_back({command, reply}); }
    void Answer(const QByteArray& command, const QByteArray& text) { Answer(command, CddbReply{text}); }
    // The server keeps its side open when the client ends its own.
    void NeverClose() { neverClose_ = true; }
    // Closes a connection once nothing was sent to it for `ms`.
    void CloseWhenIdle(int ms) { idleMs_ = ms; }
    // Sends without end after the command that starts with `command` (empty: on connecting).
    void EndlessAfter(const QByteArray& command) {
        endless_ = true;
        endlessAfter_ = command;
    }

    // Command lines received, in order, over all connections.
    QList<QByteArray> commands;
    int connections = 0;
    // Connections whose client ended its side (read end of stream or a reset).
    int clientEnds = 0;
    qint64 bytesSent = 0;

private:
    struct Connection {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> readNotifier;
        std::unique_ptr<QSocketNotifier> writeNotifier;
        QByteArray input;
        QByteArray output;
        bool endless = false;
        bool ended = false;
        // Chunks still to be sent on their timers.
        int scheduled = 0;
        std::unique_ptr<QTimer> idle;
        ~Connection() {
            idle.reset();
            readNotifier.reset();
            writeNotifier.reset();
            if (fd >= 0) ::close(fd);
        }
    };

    void AcceptAll() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            ++connections;
            auto c = std::make_shared<Connection>();
            c->fd = fd;
            c->readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            c->writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
            c->writeNotifier->setEnabled(false);
            std::weak_ptr<Connection> weak = c;
            QObject::connect(c->readNotifier.get(), &QSocketNotifier::activated, this, [this, weak] {
                if (auto conn = weak.lock()) Read(*conn);
            });
            QObject::connect(c->writeNotifier.get(), &QSocketNotifier::activated, this, [this, weak] {
                if (auto conn = weak.lock()) Flush(*conn);
            });
            connections_.push_back(c);
            if (idleMs_ > 0) {
                c->idle = std::make_unique<QTimer>();
                c->idle->setSingleShot(true);
                c->idle->setInterval(idleMs_);
                QObject::connect(c->idle.get(), &QTimer::timeout, this, [this, weak] {
                    auto conn = weak.lock();
                    if (conn && conn->scheduled == 0 && !conn->endless) Close(*conn);
                });
                c->idle->start();
            }
            Send(c, greeting_);
            if (endless_ && endlessAfter_.isEmpty()) StartEndless(*c);
        }
    }

    void Read(Connection& c) {
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            if (c.readNotifier) c.readNotifier->setEnabled(false);
            if (!c.ended) ++clientEnds;
            c.ended = true;
            if (!neverClose_ || n < 0) Close(c);
            return;
        }
        c.input.append(buffer, n);
        if (c.idle) c.idle->start();
        for (qsizetype end; (end = c.input.indexOf("\r\n")) >= 0;) {
            const QByteArray line = c.input.left(end);
            c.input.remove(0, end + 2);
            commands.push_back(line);
            for (auto it = answers_.begin(); it != answers_.end(); ++it) {
                if (line.startsWith(it->first)) {
                    const CddbReply reply = it->second;
                    answers_.erase(it);
                    Send(Find(c), reply);
                    break;
                }
            }
            if (endless_ && !endlessAfter_.isEmpty() && line.startsWith(endlessAfter_)) StartEndless(c);
        }
    }

    std::shared_ptr<Connection> Find(const Connection& c) {
        for (const auto& p : connections_) {
            if (p.get() == &c) return p;
        }
        return nullptr;
    }

    // Sends the reply's chunks, each on its own timer.
    void Send(const std::shared_ptr<Connection>& c, const CddbReply& reply) {
        if (!c || reply.text.isEmpty()) return;
        QList<int> cuts = reply.cuts;
        std::sort(cuts.begin(), cuts.end());
        int from = 0, delay = reply.delayMs;
        std::weak_ptr<Connection> weak = c;
        cuts.append(int(reply.text.size()));
        for (int cut : cuts) {
            if (cut <= from || cut > reply.text.size()) continue;
            const QByteArray chunk = reply.text.mid(from, cut - from);
            from = cut;
            ++c->scheduled;
            auto send = [this, weak, chunk] {
                auto conn = weak.lock();
                if (!conn) return;
                --conn->scheduled;
                Write(*conn, chunk);
            };
            if (delay == 0) send();
            else QTimer::singleShot(delay, this, send);
            delay += reply.gapMs;
        }
    }

    void Write(Connection& c, const QByteArray& bytes) {
        if (c.idle) c.idle->start();
        if (c.fd < 0) return;
        c.output.append(bytes);
        Flush(c);
    }

    void Flush(Connection& c) {
        if (c.fd < 0) return;
        for (;;) {
            if (c.output.isEmpty() && c.endless) c.output = QByteArray(65536, 'x');
            if (c.output.isEmpty()) break;
            const ssize_t n = ::send(c.fd, c.output.constData(), size_t(c.output.size()), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (c.writeNotifier) c.writeNotifier->setEnabled(true);
                    return;
                }
                // The client is gone.
                c.endless = false;
                c.output.clear();
                break;
            }
            bytesSent += n;
            c.output.remove(0, n);
        }
        if (c.writeNotifier) c.writeNotifier->setEnabled(false);
    }

    void StartEndless(Connection& c) {
        c.endless = true;
        Flush(c);
    }

    // The notifiers go later: this may run inside one of their own signals.
    static void Retire(std::unique_ptr<QSocketNotifier>& notifier) {
        if (!notifier) return;
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
    }

    void Close(Connection& c) {
        c.endless = false;
        Retire(c.readNotifier);
        Retire(c.writeNotifier);
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    std::vector<std::shared_ptr<Connection>> connections_;
    CddbReply greeting_;
    std::vector<std::pair<QByteArray, CddbReply>> answers_;
    bool neverClose_ = false;
    int idleMs_ = 0;
    bool endless_ = false;
    QByteArray endlessAfter_;
};

}  // namespace testdoubles
