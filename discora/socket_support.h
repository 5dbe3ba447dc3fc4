#pragma once
// What all socket objects share: the start of the sockets service, the table that routes each
// socket's network events to its object, asynchronous host-name lookups, and the error texts.
//
// Network events and lookup answers reach the objects on the user-interface thread from its
// event loop (platform/net's watches and queued answers). An event for a socket that is no
// longer registered, and an answer for a lookup whose object has ended or forgotten it, are
// dropped without touching any object.

#include "discora/discora_error.h"

#include <QString>

namespace discora {

class CSocket;

namespace MSocketSupport {

// Starts the sockets service once; returns the largest datagram size.
qint32 InitWinsockService();
// Nothing to release: the service needs no shutting down.
void CleanupWinsockService();

// Routes the socket's network events to `object` (PostSocketEvent). False, with the error
// state set, when the socket cannot be watched.
bool RegisterSocket(qint32 socketHandle, CSocket* object);
// Stops the routing; False when the socket was not registered.
bool UnregisterSocket(qint32 socketHandle);

// Starts an asynchronous lookup of `hostName` whose answer goes to `object`
// (PostGetHostEvent); returns its handle, 0 (with the error state set) when it cannot start.
qint32 ResolveHost(const QString& hostName, CSocket* object);
// Forgets one lookup: its answer will be dropped.
void CancelLookup(qint32 lookupHandle);
// Forgets every registration and lookup of an object that ends.
void ForgetObject(CSocket* object);

// A connection that a listening socket took, waiting for `CSocket::Accept`; Take is True (and
// forgets it) only for such a handle.
void AddConnectionRequest(qint32 socketHandle);
bool TakeConnectionRequest(qint32 socketHandle);

// The error state set without raising (by RegisterSocket and ResolveHost).
const DiscoraError& LastError();

// The text of a socket-library error number; "Unknown error." for any other number.
QString GetErrorDescription(qint32 number);

// 0 to 65535 as the signed 16-bit number with the same bits; a value outside raises the
// overflow error (6) with `source`.
qint16 UnsignedToInteger(qint64 value, const QString& source = QString());
// A signed 16-bit number as 0 to 65535.
qint32 IntegerToUnsigned(qint16 value);

}  // namespace MSocketSupport

}  // namespace discora
