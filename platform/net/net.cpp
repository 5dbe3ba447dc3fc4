/*
 * Gives the program Winsock-style sockets on POSIX. Errors are mapped from errno and getaddrinfo
 * results to WSA codes, sockets are nonblocking IPv4, and readiness becomes accept, read, write,
 * connect and close events for a handler. Watch creates an entry with a disabled read notifier and
 * a disabled write notifier. Connect, Listen, Receive, Accept and short sends enable them, and
 * each firing disables its notifier again, so a handler hears of readiness once per request.
 * Entries carry a serial, so events queued for an entry that has since been unwatched or replaced
 * on the same descriptor are dropped. Host lookups run on detached threads against the system
 * resolver or a fixed table, and answers come back queued to the asking thread.
 */
#include "platform/net/net.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace net {

// --- Error numbers ------------------------------------------------------------------------

int ErrorFromErrno(int err) {
    // Several errno values fold into one code (EACCES and EPERM both give WSAEACCES), and any
    // errno not listed becomes WSASYSCALLFAILURE.
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;  // EWOULDBLOCK is the same number on Linux
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: case EBADF: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE: case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
    }
}

// `err` is the errno taken right after the lookup. It is used only for EAI_SYSTEM, where 0 gives
// WSANO_RECOVERY instead of success.
int ErrorFromLookup(int gaiResult, int err) {
    switch (gaiResult) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA: case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_SYSTEM: return err ? ErrorFromErrno(err) : WSANO_RECOVERY;
    default: return WSANO_RECOVERY;
    }
}

// --- Sockets ------------------------------------------------------------------------------

namespace {

int LastErrno() { return ErrorFromErrno(errno); }

sockaddr_in MakeAddress(quint32 address, quint16 port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

// Connection-level failures of a stream send: the connection is gone.
bool BreaksConnection(int err) {
    switch (err) {
    case EPIPE: case ECONNRESET: case ECONNABORTED: case ETIMEDOUT: case ENETRESET:
    case EHOSTUNREACH: case ENETUNREACH: case ESHUTDOWN:
        return true;
    default:
        return false;
    }
}

// One watched socket. Everything here runs on the watching thread.
struct WatchEntry {
    // Tells this entry apart from a later one on the same descriptor number; each Watch call takes
    // a fresh one.
    quint64 serial = 0;
    EventHandler handler;
    // Both notifiers are created disabled, have no parent and are deleted through deleteLater in
    // Unwatch.
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    bool datagram = false;
    bool listening = false;
    bool connecting = false;
    bool connected = false;
    bool closed = false;  // close was reported (or a send found the connection broken)
    bool sendShutDown = false;  // our own graceful close: a send failing now breaks nothing
};

// Holds one entry per descriptor, because Watch unwatches first. The entries are owned here and
// deleted in Unwatch.
QHash<int, WatchEntry*>& Watches() {
    static QHash<int, WatchEntry*> watches;
    return watches;
}

// Starts at 1 because a serial of 0 means "any entry" in Find.
quint64 g_nextSerial = 1;

// The object that queued events run on (lives on the first watching thread).
QObject* EventContext() {
    // Created on the first call and never deleted. Queued events run on the thread it belongs to,
    // so that thread must run an event loop.
    static QObject* context = new QObject;
    return context;
}

// With serial 0, any entry for the descriptor matches; with a serial, a replaced entry gives null.
WatchEntry* Find(int fd, quint64 serial = 0) {
    const auto it = Watches().constFind(fd);
    if (it == Watches().constEnd()) return nullptr;
    if (serial && (*it)->serial != serial) return nullptr;
    return *it;
}

// Hands one event to the socket's handler. The handler may unwatch or close the socket, so
// nothing of the entry is used after the call.
void Deliver(int fd, quint64 serial, int event, int error) {
    // The handler is copied before the call: if it unwatches the socket, the entry and its
    // std::function are deleted while the copy keeps running.
    WatchEntry* e = Find(fd, serial);
    if (!e) return;
    const EventHandler handler = e->handler;
    handler(fd, event, error);
}

void SetRead(WatchEntry* e, bool on) {
    if (e->readNotifier) e->readNotifier->setEnabled(on);
}

void SetWrite(WatchEntry* e, bool on) {
    if (e->writeNotifier) e->writeNotifier->setEnabled(on);
}

// The read notifier is disabled before anything else, so it does not fire again and again while
// the data waits for the handler's Receive.
void OnReadable(int fd, quint64 serial) {
    WatchEntry* e = Find(fd, serial);
    if (!e) return;
    SetRead(e, false);  // re-enabled by Receive / Accept, as the event asks for them
    if (e->closed) return;
    if (e->listening) {
        Deliver(fd, serial, EventAccept, 0);
        return;
    }
    if (e->datagram) {
        Deliver(fd, serial, EventRead, 0);
        return;
    }
    // A stream: data waits, or the peer has closed (a read of 0 bytes), or the connection broke.
    char probe;
    // Peeks at one byte without consuming it, to tell waiting data from end of stream or an error.
    const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        Deliver(fd, serial, EventRead, 0);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Nothing is readable after all (a spurious or interrupted wake-up), so the notifier is
        // re-enabled to wait again.
        SetRead(e, true);
    } else {
        // A read of 0 bytes is an orderly close with error 0; otherwise errno is mapped before any
        // other call can overwrite it. Write events are disabled so no write or second close
        // follows.
        const int error = n == 0 ? 0 : LastErrno();
        e->closed = true;
        SetWrite(e, false);
        Deliver(fd, serial, EventClose, error);
    }
}

void OnWritable(int fd, quint64 serial) {
    WatchEntry* e = Find(fd, serial);
    if (!e) return;
    SetWrite(e, false);
    if (e->closed) return;
    int soError = 0;
    socklen_t len = sizeof soError;
    // Reading SO_ERROR also clears it. If the read itself fails, its errno stands in as the error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (e->connecting) {
        e->connecting = false;
        // Only a successful connect enables reads. A failed one reports its mapped error and
        // leaves both notifiers off.
        if (soError == 0) {
            e->connected = true;
            SetRead(e, true);
        }
        Deliver(fd, serial, EventConnect, ErrorFromErrno(soError));
    } else if (soError != 0 && !e->datagram) {
        e->closed = true;
        SetRead(e, false);
        Deliver(fd, serial, EventClose, ErrorFromErrno(soError));
    } else {
        Deliver(fd, serial, EventWrite, 0);
    }
}

// After a receive or an accept the socket may report read / accept again.
void Rearm(int fd) {
    // Looked up by descriptor alone, because Receive and Accept do not know the serial. Closed
    // entries and unconnected streams are never re-armed.
    WatchEntry* e = Find(fd);
    if (e && !e->closed && (e->listening || e->datagram || e->connected)) SetRead(e, true);
}

}  // namespace

int Open(SocketType type, int* fd) {
    // Nonblocking and close-on-exec are set at creation, so no call on this socket blocks the
    // event loop.
    const int kind = (type == SocketType::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    const int s = ::socket(AF_INET, kind, type == SocketType::Stream ? IPPROTO_TCP : IPPROTO_UDP);
    if (s < 0) return LastErrno();
    *fd = s;
    return 0;
}

int Close(int fd) {
    // Unwatching comes first, so the notifiers are disabled and the entry is gone before the
    // descriptor number can be reused by another socket.
    Unwatch(fd);
    return ::close(fd) == 0 ? 0 : LastErrno();
}

int Connect(int fd, quint32 address, quint16 port) {
    const sockaddr_in sa = MakeAddress(address, port);
    // A nonblocking connect normally fails with EINPROGRESS; only other errors return at once.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS)
        return LastErrno();
    // Under way (or already made): the connect event reports the end either way.
    if (WatchEntry* e = Find(fd)) {
        e->connecting = true;
        SetWrite(e, true);
    }
    // Always WSAEWOULDBLOCK on success, even when the connection was made at once; the write
    // notifier then fires and OnWritable sends the connect event.
    return WSAEWOULDBLOCK;
}

int Bind(int fd, quint32 address, quint16 port) {
    const sockaddr_in sa = MakeAddress(address, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : LastErrno();
}

int Listen(int fd, int backlog) {
    if (::listen(fd, backlog) != 0) return LastErrno();
    // Marking the entry as listening makes later read readiness arrive as accept events, and Rearm
    // re-enables reads after each Accept.
    if (WatchEntry* e = Find(fd)) {
        e->listening = true;
        SetRead(e, true);
    }
    return 0;
}

int Accept(int fd, int* newFd) {
    const int s = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The error is taken before Rearm runs, so later calls cannot overwrite errno. Rearm runs on
    // failure too, so a WSAEWOULDBLOCK still leaves the next accept event armed.
    const int error = s < 0 ? LastErrno() : 0;
    Rearm(fd);
    if (s < 0) return error;
    *newFd = s;
    return 0;
}

int ShutdownSend(int fd) {
    if (::shutdown(fd, SHUT_WR) != 0) return LastErrno();
    // After this, an EPIPE from Send is the expected result of the socket's own shutdown, and
    // FinishSend does not treat it as a broken connection.
    if (WatchEntry* e = Find(fd)) e->sendShutDown = true;
    return 0;
}

namespace {

// Example: length 1000 and n 600 give *sent 600 and result 0, with the write notifier armed so a
// write event reports room for the remaining 400.
int FinishSend(int fd, qsizetype length, ssize_t n, qsizetype* sent) {
    WatchEntry* e = Find(fd);
    if (n >= 0) {
        *sent = n;
        if (n < length && e) SetWrite(e, true);  // the rest waits for room
        return 0;
    }
    *sent = 0;
    const int err = errno;
    if (err == EAGAIN) {
        if (e) SetWrite(e, true);
        return WSAEWOULDBLOCK;
    }
    // Only the first breaking failure on a watched stream posts a close, because `closed` is set
    // before the event is queued. Later failures only return their error.
    if (e && !e->datagram && !e->closed && !(e->sendShutDown && err == EPIPE) && BreaksConnection(err)) {
        // The owner hears of the broken connection from the event loop as well.
        e->closed = true;
        SetRead(e, false);
        SetWrite(e, false);
        // Queued rather than delivered directly, so the handler does not run inside the caller's
        // Send.
        PostEvent(fd, EventClose, ErrorFromErrno(err));
    }
    return ErrorFromErrno(err);
}

}  // namespace

// Interrupted sends are retried. MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE
// instead of raising SIGPIPE.
int Send(int fd, const char* data, qsizetype length, qsizetype* sent) {
    ssize_t n;
    do {
        n = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return FinishSend(fd, length, n, sent);
}

int SendTo(int fd, const char* data, qsizetype length, quint32 address, quint16 port, qsizetype* sent) {
    const sockaddr_in sa = MakeAddress(address, port);
    ssize_t n;
    do {
        n = ::sendto(fd, data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    return FinishSend(fd, length, n, sent);
}

// A return of 0 with *received 0 means the peer closed. Reads are re-armed after every call,
// successful or not.
int Receive(int fd, char* buffer, qsizetype capacity, qsizetype* received) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size_t(capacity), 0);
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? LastErrno() : 0;
    *received = n < 0 ? 0 : n;
    Rearm(fd);
    return error;
}

int ReceiveFrom(int fd, char* buffer, qsizetype capacity, qsizetype* received, quint32* address, quint16* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n;
    do {
        n = ::recvfrom(fd, buffer, size_t(capacity), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? LastErrno() : 0;
    *received = n < 0 ? 0 : n;
    // The sender's address and port are written only on success; on failure they keep whatever the
    // caller had in them.
    if (n >= 0) {
        *address = ntohl(sa.sin_addr.s_addr);
        *port = ntohs(sa.sin_port);
    }
    Rearm(fd);
    return error;
}

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

// Shared by LocalAddress and PeerAddress. An address that is not IPv4 gives WSAEAFNOSUPPORT and
// leaves the outputs untouched.
int AddressOf(NameCall call, int fd, quint32* address, quint16* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (call(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return LastErrno();
    if (sa.sin_family != AF_INET) return WSAEAFNOSUPPORT;
    *address = ntohl(sa.sin_addr.s_addr);
    *port = ntohs(sa.sin_port);
    return 0;
}

}  // namespace

int LocalAddress(int fd, quint32* address, quint16* port) { return AddressOf(::getsockname, fd, address, port); }

int PeerAddress(int fd, quint32* address, quint16* port) { return AddressOf(::getpeername, fd, address, port); }

int BufferSizes(int fd, int* sendSize, int* receiveSize) {
    socklen_t len = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, sendSize, &len) != 0) return LastErrno();
    // The length is reset because the first getsockopt may have changed it.
    len = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, receiveSize, &len) != 0) return LastErrno();
    return 0;
}

int SetBroadcast(int fd, bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0 ? 0 : LastErrno();
}

int GetType(int fd, SocketType* type) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &len) != 0) return LastErrno();
    *type = value == SOCK_STREAM ? SocketType::Stream : SocketType::Datagram;
    return 0;
}

bool ParseDotted(const QString& text, quint32* address) {
    in_addr a{};
    if (text.isEmpty() || ::inet_pton(AF_INET, text.toLatin1().constData(), &a) != 1) return false;
    *address = ntohl(a.s_addr);
    return true;
}

QString DottedText(quint32 address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24).arg((address >> 16) & 0xFF).arg((address >> 8) & 0xFF).arg(address & 0xFF);
}

// --- Events -------------------------------------------------------------------------------

bool Watch(int fd, EventHandler handler) {
    SocketType type;
    // A negative descriptor or one that is not a socket (GetType fails) is refused. An existing
    // watch is replaced, and its queued events die with its serial.
    if (fd < 0 || GetType(fd, &type) != 0) return false;
    Unwatch(fd);
    auto* e = new WatchEntry;
    e->serial = g_nextSerial++;
    e->handler = std::move(handler);
    e->datagram = type == SocketType::Datagram;
    if (!e->datagram) {
        int accepting = 0;
        socklen_t len = sizeof accepting;
        // A socket that is already listening or already connected before it is watched is detected
        // here, so its events are enabled at once.
        e->listening = ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting;
        quint32 a;
        quint16 p;
        e->connected = !e->listening && PeerAddress(fd, &a, &p) == 0;
    }
    QObject* context = EventContext();
    const quint64 serial = e->serial;
    e->readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    e->writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write);
    e->readNotifier->setEnabled(false);
    e->writeNotifier->setEnabled(false);
    // The lambdas capture the descriptor and serial rather than the entry, so a firing after
    // Unwatch finds nothing and does nothing.
    QObject::connect(e->readNotifier, &QSocketNotifier::activated, context, [fd, serial] { OnReadable(fd, serial); });
    QObject::connect(e->writeNotifier, &QSocketNotifier::activated, context, [fd, serial] { OnWritable(fd, serial); });
    // A fresh stream socket reports nothing until it connects or listens (an unconnected
    // socket would look readable and hung up).
    SetRead(e, e->datagram || e->listening || e->connected);
    Watches().insert(fd, e);
    return true;
}

void Unwatch(int fd) {
    // The entry leaves the table first, so events already queued for it fail their lookup in Find.
    WatchEntry* e = Watches().take(fd);
    if (!e) return;
    // The notifiers may be the ones whose signal is being handled: let them go later.
    for (QSocketNotifier* n : {e->readNotifier, e->writeNotifier}) {
        n->setEnabled(false);
        QObject::disconnect(n, nullptr, nullptr, nullptr);
        n->deleteLater();
    }
    delete e;
}

bool IsWatched(int fd) { return Find(fd) != nullptr; }

// An event for an unwatched socket is dropped at once. One queued for a socket that is later
// unwatched or rewatched is dropped when it runs, because its serial no longer matches.
void PostEvent(int fd, int event, int error) {
    WatchEntry* e = Find(fd);
    if (!e) return;
    const quint64 serial = e->serial;
    QMetaObject::invokeMethod(EventContext(), [fd, serial, event, error] { Deliver(fd, serial, event, error); },
                              Qt::QueuedConnection);
}

// --- Host lookup --------------------------------------------------------------------------

namespace {

std::mutex g_tableMutex;
// No value means the system resolver is used. A table, even an empty one, replaces it completely:
// with an empty table every lookup fails with WSAHOST_NOT_FOUND.
std::optional<QList<HostEntry>> g_hostTable;  // guarded by g_tableMutex
std::atomic<int> g_nextLookup{1};

// Returns a copy taken under the lock, so a lookup thread works on a snapshot that later table
// changes cannot alter.
std::optional<QList<HostEntry>> HostTable() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    return g_hostTable;
}

struct Answer {
    quint32 address = 0;
    QString officialName;
    int error = 0;
};

// Runs on the worker thread.
Answer Lookup(const QString& name, const std::optional<QList<HostEntry>>& table) {
    Answer answer;
    if (table) {
        for (const HostEntry& entry : *table) {
            if (entry.name.compare(name, Qt::CaseInsensitive) == 0 && ParseDotted(entry.address, &answer.address)) {
                answer.officialName = entry.name;
                return answer;
            }
        }
        answer.error = WSAHOST_NOT_FOUND;
        return answer;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &list);
    if (rc != 0 || !list) {
        // A success that yields no results is reported as WSANO_DATA. errno is passed on for the
        // EAI_SYSTEM case.
        answer.error = rc != 0 ? ErrorFromLookup(rc, errno) : WSANO_DATA;
        return answer;
    }
    const auto* sa = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    answer.address = ntohl(sa->sin_addr.s_addr);
    // When the resolver gives no canonical name, the name asked for is returned as the official
    // name.
    answer.officialName = list->ai_canonname ? QString::fromUtf8(list->ai_canonname) : name;
    ::freeaddrinfo(list);
    return answer;
}

}  // namespace

int ResolveHost(const QString& name, LookupHandler done, int* error) {
    // Handles count up from 1. Once the counter wraps to a negative value, numbering restarts at
    // 1, and the stored 2 is the next handle.
    int handle = g_nextLookup.fetch_add(1);
    if (handle <= 0) {  // after wrapping round: never 0 or negative
        g_nextLookup.store(2);
        handle = 1;
    }
    // The answer is delivered through an object of the asking thread.
    auto* receiver = new QObject;
    try {
        // The table snapshot is taken here on the calling thread, so a lookup uses the table that
        // was in force when it was asked for.
        std::thread([handle, name, table = HostTable(), done = std::move(done), receiver] {
            const Answer answer = Lookup(name, table);
            QMetaObject::invokeMethod(
                receiver,
                [handle, answer, done, receiver] {
                    receiver->deleteLater();
                    done(handle, answer.address, answer.officialName, answer.error);
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& e) {
        // When no thread can be started, the result is 0 with the mapped error, and `done` is
        // never called.
        delete receiver;
        if (error) *error = ErrorFromErrno(e.code().value());
        return 0;
    }
    if (error) *error = 0;
    return handle;
}

QString HostNameOf(quint32 address) {
    // With a table in use, an address missing from it gives an empty string without asking the
    // system.
    if (const auto table = HostTable()) {
        for (const HostEntry& entry : *table) {
            quint32 a;
            if (ParseDotted(entry.address, &a) && a == address) return entry.name;
        }
        return QString();
    }
    const sockaddr_in sa = MakeAddress(address, 0);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address with no name fail, giving an empty string rather than dotted
    // text.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return QString();
    return QString::fromUtf8(host);
}

void UseHostTable(const QList<HostEntry>& table) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_hostTable = table;
}

void UseSystemResolver() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_hostTable.reset();
}

// --- Connected state ----------------------------------------------------------------------

namespace {
std::optional<bool> g_connectedForTest;
}

// Reports connected when the first interface found is up, running, not loopback and has an IPv4 or
// IPv6 address; its name is returned. If getifaddrs fails, the result is not connected.
bool ConnectedState(quint32* flags, QString* connectionName) {
    bool connected = false;
    QString name;
    if (g_connectedForTest) {
        connected = *g_connectedForTest;
        if (connected) name = QStringLiteral("test");
    } else {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (ifaddrs* i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP) ||
                    !(i->ifa_flags & IFF_RUNNING))
                    continue;
                if (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6) continue;
                connected = true;
                name = QString::fromLocal8Bit(i->ifa_name);
                break;
            }
            ::freeifaddrs(list);
        }
    }
    // A connection is always reported as LAN and configured; when disconnected, the flags are 0.
    if (flags) *flags = connected ? (ConnectionLan | ConnectionConfigured) : 0;
    if (connectionName) *connectionName = name;
    return connected;
}

// Any value overrides the interface scan, and a connected override names the connection "test".
// Passing no value restores the scan.
void SetConnectedStateForTest(std::optional<bool> connected) { g_connectedForTest = connected; }

}  // namespace net
