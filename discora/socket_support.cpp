/*
 * Ties socket handles and host lookups to `CSocket` objects in process-wide tables, and turns
 * platform net callbacks into calls on those objects. `RegisterSocket` enters a socket in
 * `g_sockets` and has net watch it, so that each event passes through `DispatchSocketEvent` to the
 * object's `PostSocketEvent`. `ResolveHost` starts a net lookup and records its handle in
 * `g_lookups`; the answer takes that entry out and goes to `PostGetHostEvent`. The tables hold raw
 * pointers, so an ending object's entries must be removed with `ForgetObject`, or a later event
 * would still reach it. Failures that do not raise leave their error in `g_lastError`.
 */
#include "discora/socket_support.h"

#include "discora/socket.h"
#include "platform/net/net.h"

#include <QHash>
#include <QSet>

namespace discora::MSocketSupport {

namespace {

// Set by the first `InitWinsockService` call only; later calls return the cached `g_maxDatagram`
// without asking net again.
bool g_started = false;
qint32 g_maxDatagram = 0;
// Holds only the latest failure: each `SetLastError` overwrites it, and nothing here clears it
// after a success.
DiscoraError g_lastError;

// Socket handle → object, lookup handle → object. Neither owns the objects.
QHash<qint32, CSocket*> g_sockets;
QHash<qint32, CSocket*> g_lookups;
// Handles of connections that a listening socket took and that are not yet accepted. Being a set,
// a handle added twice is one entry, and one `TakeConnectionRequest` consumes it.
QSet<qint32> g_requests;

// The text comes from `GetErrorDescription`, so a number it does not list gets "Unknown error.".
void SetLastError(qint32 number, const QString& source) {
    g_lastError = DiscoraError(number, source, GetErrorDescription(number));
}

// A network event of a registered socket. Errors of the object's event handling stay here.
void DispatchSocketEvent(int fd, int event, int error) {
    // `value()` gives nullptr for a handle not in the table, so an event after `UnregisterSocket`
    // or `ForgetObject` ends here.
    CSocket* object = g_sockets.value(fd);
    if (!object) return;
    try {
        object->PostSocketEvent(event, error);
    } catch (...) {
    }
}

void DispatchLookupAnswer(int handle, quint32 address, const QString& officialName, int error) {
    // `take()` removes the entry before the object is called, so each lookup handle is answered at
    // most once; a repeated answer finds nothing.
    CSocket* object = g_lookups.take(handle);
    if (!object) return;  // the object ended or started another lookup
    try {
        // On error the address becomes 0 and the name empty, so the object never sees a partial
        // result; the error number passes through unchanged.
        object->PostGetHostEvent(handle, error ? 0 : address, error ? QString() : officialName, error);
    } catch (...) {
    }
}

}  // namespace

qint32 InitWinsockService() {
    if (!g_started) {
        g_started = true;
        g_maxDatagram = net::MaxDatagramSize;
    }
    return g_maxDatagram;
}

void CleanupWinsockService() {}

bool RegisterSocket(qint32 socketHandle, CSocket* object) {
    // The entry goes in before `net::Watch` and comes out again if watching fails, so the table
    // never keeps a handle that is not watched.
    g_sockets.insert(socketHandle, object);
    if (!net::Watch(socketHandle, DispatchSocketEvent)) {
        g_sockets.remove(socketHandle);
        SetLastError(net::WSAENOTSOCK, QStringLiteral("MSocketSupport.RegisterSocket"));
        return false;
    }
    return true;
}

bool UnregisterSocket(qint32 socketHandle) {
    // An unknown handle returns false without calling `net::Unwatch`.
    if (!g_sockets.contains(socketHandle)) return false;
    net::Unwatch(socketHandle);
    g_sockets.remove(socketHandle);
    return true;
}

qint32 ResolveHost(const QString& hostName, CSocket* object) {
    int error = 0;
    const int handle = net::ResolveHost(hostName, DispatchLookupAnswer, &error);
    // Handle 0 means the lookup did not start: net's error number goes to the last-error state and
    // nothing is recorded, so 0 never becomes a key.
    if (handle == 0) {
        SetLastError(error, QStringLiteral("MSocketSupport.ResolveHost"));
        return 0;
    }
    // One object may have several lookups in the table; `CancelLookup` removes just the one
    // handle.
    g_lookups.insert(handle, object);
    return handle;
}

// Removing an unknown handle does nothing; a later answer for a removed handle is dropped by
// `DispatchLookupAnswer`.
void CancelLookup(qint32 lookupHandle) { g_lookups.remove(lookupHandle); }

void ForgetObject(CSocket* object) {
    // Both tables are walked with erase-while-iterating, because one object can own several
    // sockets and lookups; only socket entries also need `net::Unwatch`.
    for (auto* table : {&g_sockets, &g_lookups}) {
        for (auto it = table->begin(); it != table->end();) {
            if (it.value() == object) {
                if (table == &g_sockets) net::Unwatch(it.key());
                it = table->erase(it);
            } else {
                ++it;
            }
        }
    }
}

void AddConnectionRequest(qint32 socketHandle) { g_requests.insert(socketHandle); }

// `QSet::remove` reports whether the handle was there, so this is true once per added handle.
bool TakeConnectionRequest(qint32 socketHandle) { return g_requests.remove(socketHandle); }

const DiscoraError& LastError() { return g_lastError; }

// Numbers not listed, 0 among them, fall to "Unknown error.".
QString GetErrorDescription(qint32 number) {
    switch (number) {
    case 10004: return QStringLiteral("Interrupted function call.");
    case 10013: return QStringLiteral("Permission denied.");
    case 10014: return QStringLiteral("Bad address.");
    case 10022: return QStringLiteral("Invalid argument.");
    case 10024: return QStringLiteral("Too many open files.");
    case 10035: return QStringLiteral("Resource temporarily unavailable.");
    case 10036: return QStringLiteral("Operation now in progress.");
    case 10037: return QStringLiteral("Operation already in progress.");
    case 10038: return QStringLiteral("Socket operation on nonsocket.");
    case 10039: return QStringLiteral("Destination address required.");
    case 10040: return QStringLiteral("Message too long.");
    case 10041: return QStringLiteral("Protocol wrong type for socket.");
    case 10042: return QStringLiteral("Bad protocol option.");
    case 10043: return QStringLiteral("Protocol not supported.");
    case 10044: return QStringLiteral("Socket type not supported.");
    case 10045: return QStringLiteral("Operation not supported.");
    case 10046: return QStringLiteral("Protocol family not supported.");
    case 10047: return QStringLiteral("Address family not supported by protocol family.");
    case 10048: return QStringLiteral("Address already in use.");
    case 10049: return QStringLiteral("Cannot assign requested address.");
    case 10050: return QStringLiteral("Network is down.");
    case 10051: return QStringLiteral("Network is unreachable.");
    case 10052: return QStringLiteral("Network dropped connection on reset.");
    case 10053: return QStringLiteral("Software caused connection abort.");
    case 10054: return QStringLiteral("Connection reset by peer.");
    case 10055: return QStringLiteral("No buffer space available.");
    case 10056: return QStringLiteral("Socket is already connected.");
    case 10057: return QStringLiteral("Socket is not connected.");
    case 10058: return QStringLiteral("Cannot send after socket shutdown.");
    case 10060: return QStringLiteral("Connection timed out.");
    case 10061: return QStringLiteral("Connection refused.");
    case 10064: return QStringLiteral("Host is down.");
    case 10065: return QStringLiteral("No route to host.");
    case 10067: return QStringLiteral("Too many processes.");
    case 10091: return QStringLiteral("Network subsystem is unavailable.");
    case 10092: return QStringLiteral("Winsock.dll version out of range.");
    case 10093: return QStringLiteral("Successful WSAStartup not yet performed.");
    case 10101: return QStringLiteral("Graceful shutdown in progress.");
    case 10107: return QStringLiteral("System call failure.");
    case 10109: return QStringLiteral("Class type not found.");
    case 11001: return QStringLiteral("Host not found.");
    case 11002: return QStringLiteral("Nonauthoritative host not found.");
    case 11003: return QStringLiteral("This is a nonrecoverable error.");
    case 11004: return QStringLiteral("Valid name, no data record of requested type.");
    default: return QStringLiteral("Unknown error.");
    }
}

qint16 UnsignedToInteger(qint64 value, const QString& source) {
    // Range is checked before the cast: 65535 becomes -1, 32768 becomes -32768, and 65536 or -1
    // raises `ErrOverflow`.
    if (value < 0 || value > 65535) throw DiscoraError(ErrOverflow, source, QStringLiteral("Overflow"));
    return qint16(quint16(value));
}

// The inverse of `UnsignedToInteger`: -1 becomes 65535 and -32768 becomes 32768.
qint32 IntegerToUnsigned(qint16 value) { return qint32(quint16(value)); }

}  // namespace discora::MSocketSupport
