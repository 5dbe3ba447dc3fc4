#include "loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

namespace {

sockaddr_in Loopback(quint16 port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Port 0 lets the kernel pick a free port. The receive buffer is set before listen, so connections
// accepted later inherit it. A failed bind closes the socket and returns -1.
int BoundSocket(int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in sa = Loopback(0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// done runs before the clock is checked, so it runs at least once even for ms 0. Each round
// processes events for up to 10 ms, then sleeps 200 microseconds.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

void Pump(int ms) {
    WaitFor([] { return false; }, ms);
}

quint16 LocalPortOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

Listener::Listener(int receiveBuffer) {
    fd_ = BoundSocket(receiveBuffer);
    if (fd_ >= 0 && ::listen(fd_, 8) == 0) port_ = LocalPortOf(fd_);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

int Listener::Accept(int ms) {
    int fd = -1;
    WaitFor([&] {
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return fd >= 0;
    }, ms);
    return fd;
}

// The waiting connection is accepted and closed at once, so a true answer also ends that
// connection for its client.
bool Listener::HasPending() {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

Peer::~Peer() { Close(); }

quint16 Peer::LocalPort() const { return LocalPortOf(fd_); }

quint16 Peer::RemotePort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. Partial sends advance done, and
// EAGAIN waits for room. Any other error ends the wait early, and the result says whether every
// byte went.
bool Peer::Send(const QByteArray& data) {
    qsizetype done = 0;
    WaitFor([&] {
        const ssize_t n = ::send(fd_, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n > 0) done += n;
        return done == data.size() || (n < 0 && errno != EAGAIN);
    });
    return done == data.size();
}

QByteArray Peer::Read(int max) {
    QByteArray out(max, Qt::Uninitialized);
    const ssize_t n = ::recv(fd_, out.data(), size_t(max), 0);
    out.resize(n > 0 ? n : 0);
    return out;
}

QByteArray Peer::ReadExactly(qsizetype count, int ms) {
    QByteArray out;
    WaitFor([&] {
        out += Read(int(std::min<qsizetype>(count - out.size(), 65536)));
        return out.size() >= count;
    }, ms);
    return out;
}

// A data byte arriving meanwhile is read and dropped. Only recv returning 0 ends the wait.
bool Peer::WaitForEnd(int ms) {
    return WaitFor([&] {
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }, ms);
}

void Peer::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// SO_LINGER on with zero time makes close discard unsent data and send a reset instead of FIN.
void Peer::Reset() {
    if (fd_ < 0) return;
    const linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

RefusingPort::RefusingPort() {
    fd_ = BoundSocket();
    if (fd_ >= 0) port_ = LocalPortOf(fd_);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace loopback
