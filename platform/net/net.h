#pragma once
// Asynchronous IPv4 sockets, host-name lookup and the network's connected state, with the
// classic socket-library error numbers.
//
// Sockets are non-blocking POSIX sockets. A watched socket reports its network events (read,
// write, accept, connect, close, each with an error number) to a handler on the thread that
// watches it (the user-interface thread), from its event loop, with these rules:
// - read (1): data waits (or a datagram). Reported once, then again only after a Receive.
// - write (2): room to send again after a Send that would block or took only part of the data.
//   Reported once per such Send.
// - accept (8): a listening socket has a connection waiting. Again only after an Accept.
// - connect (16): a Connect ended; the error says whether it failed.
// - close (32): the peer closed the connection (error 0, after the data it sent before), or
//   the connection broke (the error). Reported once; nothing follows it.
// A stream Send that finds the connection broken returns the error and also reports close
// with that error, so the socket's owner learns of the broken connection from the event loop.
// Every send uses MSG_NOSIGNAL: a closed peer never raises SIGPIPE.
//
// Host lookups run getaddrinfo on a worker thread; the answer comes back to the thread that
// asked, from its event loop, with the lookup's handle. Tests give the layer a host table
// instead of the machine's resolver.
//
// Error numbers are the socket library's (10035 would block, 10061 refused, 11001 host not
// found, ...) so that callers keep their error texts. Addresses are IPv4 numbers in host byte
// order (127.0.0.1 is 0x7F000001).

#include <QString>
#include <QList>

#include <functional>
#include <optional>

#include <QtGlobal>

namespace net {

// The socket library's error numbers.
enum : int {
    WSAEINTR = 10004, WSAEACCES = 10013, WSAEFAULT = 10014, WSAEINVAL = 10022, WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036, WSAEALREADY = 10037, WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039, WSAEMSGSIZE = 10040, WSAEPROTOTYPE = 10041, WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043, WSAESOCKTNOSUPPORT = 10044, WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046, WSAEAFNOSUPPORT = 10047, WSAEADDRINUSE = 10048, WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAENETRESET = 10052, WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054, WSAENOBUFS = 10055, WSAEISCONN = 10056, WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058, WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061, WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065, WSAEPROCLIM = 10067, WSASYSNOTREADY = 10091, WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093, WSAEDISCON = 10101, WSASYSCALLFAILURE = 10107, WSATYPE_NOT_FOUND = 10109,
    WSAHOST_NOT_FOUND = 11001, WSATRY_AGAIN = 11002, WSANO_RECOVERY = 11003, WSANO_DATA = 11004,
};

// An errno value as the socket library's number (an unknown one is WSASYSCALLFAILURE).
int ErrorFromErrno(int err);
// A getaddrinfo result (EAI_*) as the socket library's number (11001 to 11004 for the lookup
// failures); EAI_SYSTEM uses `err`.
int ErrorFromLookup(int gaiResult, int err = 0);

// The largest UDP datagram of IPv4.
constexpr int MaxDatagramSize = 65507;

// Network events.
enum Event : int { EventRead = 1, EventWrite = 2, EventAccept = 8, EventConnect = 16, EventClose = 32 };

enum class SocketType { Stream, Datagram };

// Every call below returns 0 or an error number.

// A new non-blocking, close-on-exec IPv4 socket.
int Open(SocketType type, int* fd);
// Stops watching and closes.
int Close(int fd);
// Starts a connect. One under way (or one that ended at once) gives WSAEWOULDBLOCK: its end
// is reported by the connect event.
int Connect(int fd, quint32 address, quint16 port);
int Bind(int fd, quint32 address, quint16 port);
int Listen(int fd, int backlog);
// Takes a waiting connection; the new socket is non-blocking.
int Accept(int fd, int* newFd);
// Ends the sending direction (a graceful close).
int ShutdownSend(int fd);
// Sends what the socket takes now; `*sent` is the count. WSAEWOULDBLOCK when it takes nothing.
int Send(int fd, const char* data, qsizetype length, qsizetype* sent);
int SendTo(int fd, const char* data, qsizetype length, quint32 address, quint16 port, qsizetype* sent);
// Receives up to `capacity` bytes; `*received` 0 on a stream means the peer has closed.
int Receive(int fd, char* buffer, qsizetype capacity, qsizetype* received);
int ReceiveFrom(int fd, char* buffer, qsizetype capacity, qsizetype* received, quint32* address, quint16* port);
int LocalAddress(int fd, quint32* address, quint16* port);
int PeerAddress(int fd, quint32* address, quint16* port);
int BufferSizes(int fd, int* sendSize, int* receiveSize);
int SetBroadcast(int fd, bool on);
int GetType(int fd, SocketType* type);

// Dotted IPv4 text ("a.b.c.d", each part 0 to 255) both ways.
bool ParseDotted(const QString& text, quint32* address);
QString DottedText(quint32 address);

// --- Events -------------------------------------------------------------------------------

using EventHandler = std::function<void(int fd, int event, int error)>;

// Reports the socket's events to `handler` from the calling thread's event loop (replacing an
// earlier watch of the same socket). False when the socket cannot be watched.
bool Watch(int fd, EventHandler handler);
// Stops the reports; events already on their way are dropped.
void Unwatch(int fd);
bool IsWatched(int fd);
// Reports `event` to the socket's handler later, from the event loop; dropped when the socket
// is no longer watched by the same watch by then.
void PostEvent(int fd, int event, int error);

// --- Host lookup --------------------------------------------------------------------------

// The answer: the first IPv4 address and the official name, or the error number.
using LookupHandler = std::function<void(int handle, quint32 address, const QString& officialName, int error)>;

// Starts a lookup and returns its handle (never 0); 0 when it cannot be started (`*error` says
// why). `done` runs later on the calling thread, from its event loop.
int ResolveHost(const QString& name, LookupHandler done, int* error = nullptr);

// The name of an address (reverse lookup); empty when it has none.
QString HostNameOf(quint32 address);

// A host table in place of the machine's resolver (for tests): lookups find only these names
// (case-insensitively), and reverse lookups only these addresses. The official name is the
// name as given.
struct HostEntry {
    QString name;
    QString address;  // dotted
};
void UseHostTable(const QList<HostEntry>& table);
void UseSystemResolver();

// --- Connected state ----------------------------------------------------------------------

enum : quint32 { ConnectionLan = 0x02, ConnectionConfigured = 0x40 };

// True when a network interface other than loopback is up with an address; `flags` and
// `connectionName` (the interface) describe it.
bool ConnectedState(quint32* flags = nullptr, QString* connectionName = nullptr);
// Tests fix the answer (nullopt: the machine's real state again).
void SetConnectedStateForTest(std::optional<bool> connected);

}  // namespace net
