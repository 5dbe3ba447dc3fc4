/*
 * Wraps one socket descriptor, created on first use by vbSocket and registered with the support
 * layer, which calls back into PostSocketEvent for network events and PostGetHostEvent for name
 * lookups. Outgoing bytes queue in sendBuffer_ and drain through SendBufferedData on each write
 * event. Incoming bytes gather in receiveBuffer_ through RecvToBuffer and leave through GetData or
 * PeekData. state_ moves from resolving or connecting to connected on the connect event, then to
 * closing and closed. Listen and Accept cover the server side. Errors are thrown as DiscoraError
 * tagged with the public procedure's source, while errors that arrive by event are emitted through
 * OnError.
 */
#include "discora/socket.h"

#include "platform/net/net.h"

#include <QPointer>

namespace discora {

using automation::Variant;
using automation::VarType;
namespace support = MSocketSupport;

namespace {

// SendData raises this number when a stream socket is used before it exists.
constexpr qint32 ErrWrongState = 40006;

QString WrongStateText() {
    return QStringLiteral("Wrong protocol or connection state for the requested transaction or request.");
}

DiscoraError Raised(qint32 number, const QString& source) {
    return DiscoraError(number, source, support::GetErrorDescription(number));
}

// The same error with the source of the procedure that raises it again.
DiscoraError WithSource(const DiscoraError& e, const QString& source) {
    return DiscoraError(e.number, source, e.description);
}

// Only these types can be sent, and only these can be read back. Any other type makes SendData
// raise a type mismatch and leaves GetData and PeekData without effect.
bool TypeCarriesBytes(VarType type) {
    switch (type) {
    case VarType::Byte: case VarType::Integer: case VarType::Boolean: case VarType::Long: case VarType::Single:
    case VarType::Double: case VarType::Currency: case VarType::Date: case VarType::String:
    case VarType::ByteArray:
        return true;
    default:
        return false;
    }
}

// The remote host IP that a remote host text gives: itself when dotted, else none yet (a name
// is looked up when needed).
QString AddressOfHost(const QString& host) {
    quint32 address = 0;
    return net::ParseDotted(host, &address) ? net::DottedText(address) : QString();
}

}  // namespace

// The value returned here becomes the buffer size of every UDP socket (see ReadBufferSizes); the
// destructor pairs it with CleanupWinsockService.
CSocket::CSocket(QObject* parent) : QObject(parent) { maxDatagram_ = support::InitWinsockService(); }

CSocket::~CSocket() {
    // Errors from closing are dropped so that the destructor always finishes unregistering this
    // object.
    try {
        DestroySocket();
    } catch (...) {
    }
    support::ForgetObject(this);
    support::CleanupWinsockService();
}

// --- Socket -------------------------------------------------------------------------------

qint32 CSocket::vbSocket() {
    // The descriptor is made once. Its type follows protocol_ at that moment, which is why
    // SetProtocol has no effect afterwards.
    if (socket_ != -1) return socket_;
    int fd = -1;
    const int rc = net::Open(protocol_ == ProtocolUDP ? net::SocketType::Datagram : net::SocketType::Stream, &fd);
    if (rc != 0) return -1;
    // A descriptor that cannot be registered is closed again, so it never stays open without an
    // owner.
    if (!support::RegisterSocket(fd, this)) {
        net::Close(fd);
        return -1;
    }
    socket_ = fd;
    ReadBufferSizes();
    return socket_;
}

// Has the side effect of creating the socket when none exists.
bool CSocket::SocketExists() { return socket_ != -1 || vbSocket() != -1; }

void CSocket::ReadBufferSizes() {
    if (protocol_ == ProtocolUDP) {
        sendSize_ = receiveSize_ = maxDatagram_;
        return;
    }
    int send = 0, receive = 0;
    // When the sizes cannot be read, the earlier values stay.
    if (net::BufferSizes(socket_, &send, &receive) == 0) {
        sendSize_ = send;
        receiveSize_ = receive;
    }
}

void CSocket::DestroySocket() {
    // The buffers, flags and lookup are reset even when there is no descriptor, so the method can
    // be called on a socket that never opened.
    receiveBuffer_.clear();
    bytesReceived_ = 0;
    // Nothing of the old connection goes to a later one.
    sendBuffer_.clear();
    sending_ = false;
    shutdownPending_ = false;
    // A lookup still running would otherwise bring the socket back when it answers.
    if (lookup_) {
        support::CancelLookup(lookup_);
        lookup_ = 0;
    }
    if (socket_ == -1) return;
    const int fd = socket_;
    // The descriptor is unregistered and forgotten before Close, so a failing Close still leaves
    // the object without a socket.
    support::UnregisterSocket(fd);
    socket_ = -1;
    bound_ = false;
    broadcast_ = false;
    const int rc = net::Close(fd);
    if (rc != 0) throw Raised(rc, QStringLiteral("CSocket.DestroySocket"));
}

void CSocket::RaiseError(qint32 number, const QString& source) { throw Raised(number, source); }

bool CSocket::ReportError(qint32 number, const QString& source) {
    // A slot connected to OnError may delete this object. A false result tells the caller not to
    // touch members.
    QPointer<CSocket> self(this);
    QString description = number == ErrOverflow ? QStringLiteral("Overflow") : support::GetErrorDescription(number);
    bool cancelDisplay = false;
    emit OnError(qint16(number), description, 0, source, QString(), 0, cancelDisplay);
    return !self.isNull();
}

// --- Properties ---------------------------------------------------------------------------

void CSocket::SetRemoteHost(const QString& NewValue) {
    try {
        remoteHost_ = NewValue;
        // A name forgets the address of an earlier host.
        remoteHostIP_ = AddressOfHost(NewValue);
        if (protocol_ != ProtocolUDP || !SocketExists()) return;
        const bool broadcast = NewValue.endsWith(QLatin1String(".255"));
        if (broadcast != broadcast_) {
            const int rc = net::SetBroadcast(socket_, broadcast);
            if (rc != 0) RaiseError(rc, QString());
            broadcast_ = broadcast;
        }
    } catch (const DiscoraError& e) {
        throw WithSource(e, QStringLiteral("CSocket.RemoteHost"));
    }
}

void CSocket::SetProtocol(qint32 NewValue) {
    if (socket_ == -1) protocol_ = NewValue;
}

void CSocket::ReadLocalAddress(bool reverseLookup) {
    quint32 address = 0;
    quint16 port = 0;
    // When the address cannot be read, the earlier local values stay.
    if (net::LocalAddress(socket_, &address, &port) != 0) return;
    localPort_ = port;
    localIP_ = net::DottedText(address);
    const QString name = reverseLookup ? net::HostNameOf(address) : QString();
    // Without a reverse lookup, or when it finds no name, the host name is the dotted address.
    localHostName_ = name.isEmpty() ? localIP_ : name;
}

// --- Client side --------------------------------------------------------------------------

qint32 CSocket::StartConnect(const QString& source) {
    quint32 address = 0;
    // Only the resolved remoteHostIP_ is used; a host not yet looked up gives WSAEADDRNOTAVAIL.
    // WSAEWOULDBLOCK from Connect means the connect is under way.
    if (!net::ParseDotted(remoteHostIP_, &address)) return net::WSAEADDRNOTAVAIL;
    const qint16 port = support::UnsignedToInteger(remotePort_, source);
    return net::Connect(socket_, address, quint16(support::IntegerToUnsigned(port)));
}

void CSocket::Connect(const QString& strRemoteHost, const Variant& lngRemotePort) {
    const QString source = QStringLiteral("CSocket.CSocket.Connect");
    if (!SocketExists()) return;
    // An empty host or an empty port keeps the value from before.
    if (!strRemoteHost.isEmpty()) {
        remoteHost_ = strRemoteHost;
        remoteHostIP_ = AddressOfHost(strRemoteHost);
    }
    if (!lngRemotePort.IsEmpty()) {
        bool numeric = false;
        const double port = lngRemotePort.ToDouble(&numeric);
        // A port that is not numeric is ignored; a numeric one that does not fit a Long raises
        // Overflow.
        if (numeric) {
            bool fits = false;
            const qint32 value = Variant::FromDouble(port).ToLong(&fits);
            if (!fits) throw DiscoraError(ErrOverflow, source, QStringLiteral("Overflow"));
            remotePort_ = value;
        }
    }
    if (remoteHost_.isEmpty()) RaiseError(net::WSAEADDRNOTAVAIL, source);
    pending_ = PendingConnect;
    quint32 address = 0;
    // A name is looked up first, and PostGetHostEvent continues the connect when the answer
    // arrives. A lookup still running is cancelled so that only the newest answer counts.
    if (!net::ParseDotted(remoteHost_, &address)) {
        state_ = SocketResolvingHost;
        if (lookup_) support::CancelLookup(lookup_);
        lookup_ = support::ResolveHost(remoteHost_, this);
        if (lookup_ == 0) {
            // The support layer's error is saved before DestroySocket, whose own errors are
            // dropped, so the lookup failure is what the caller sees.
            const DiscoraError failure = support::LastError();
            try {
                DestroySocket();
            } catch (...) {
            }
            state_ = SocketError;
            throw WithSource(failure, source);
        }
        return;
    }
    const qint32 rc = StartConnect(source);
    if (rc == net::WSAEWOULDBLOCK) {
        state_ = SocketConnecting;
        return;
    }
    RaiseError(rc, source);
}

void CSocket::PostGetHostEvent(qint32 lookupHandle, quint32 address, const QString& hostName, qint32 error) {
    // Only the answer to this object's current lookup counts.
    if (lookupHandle == 0 || lookupHandle != lookup_) return;
    lookup_ = 0;
    const QString source = QStringLiteral("CSocket.PostGetHostEvent");
    // A failed lookup keeps the socket and only reports the error.
    if (error >= 1) {
        state_ = SocketError;
        ReportError(error);
        return;
    }
    try {
        state_ = SocketHostResolved;
        // The host becomes the resolved name, and the address becomes its dotted form.
        remoteHost_ = hostName;
        remoteHostIP_ = net::DottedText(address);
        if (pending_ == PendingConnect) {
            if (!SocketExists()) return;
            qint32 rc;
            // Errors from StartConnect become a return code, so a failed connect is reported
            // through OnError instead of being thrown out of the event.
            try {
                rc = StartConnect(source);
            } catch (const DiscoraError& e) {
                rc = e.number;
            }
            if (rc == net::WSAEWOULDBLOCK) {
                state_ = SocketConnecting;
                return;
            }
            // The connect failed at once: like a failed connect event.
            state_ = SocketError;
            DestroySocket();
            ReportError(rc, source);
        } else {
            // The pending UDP send waited for this address.
            SendBufferedData();
        }
    } catch (const DiscoraError& e) {
        throw WithSource(e, source);
    }
}

// --- Data ---------------------------------------------------------------------------------

void CSocket::SendData(const Variant& varData) {
    const QString source = QStringLiteral("CSocket.SendData");
    try {
        // A stream socket must already exist, whereas UDP creates its socket here. A WSAENOTSOCK
        // from the send is reported as the same wrong-state error.
        if (protocol_ != ProtocolUDP && socket_ == -1) throw DiscoraError(ErrWrongState, source, WrongStateText());
        if (protocol_ == ProtocolUDP && !SocketExists()) return;
        if (!TypeCarriesBytes(varData.Type()))
            throw DiscoraError(ErrTypeMismatch, source, QStringLiteral("Type mismatch"));
        const QByteArray bytes = varData.MemoryBytes();
        if (bytes.isEmpty()) throw DiscoraError(ErrInvalidArgument, source, QStringLiteral("Invalid procedure call or argument"));
        // Data still waiting from an earlier call goes first.
        sendBuffer_.append(bytes);
        // Marks that OnSendComplete is owed once the buffer has drained.
        sending_ = true;
        SendBufferedData();
    } catch (const DiscoraError& e) {
        if (e.number == net::WSAENOTSOCK) throw DiscoraError(ErrWrongState, source, WrongStateText());
        throw WithSource(e, source);
    }
}

void CSocket::SendBufferedData() {
    const QString source = QStringLiteral("CSocket.SendData");
    if (socket_ == -1 || sendBuffer_.isEmpty()) return;
    qsizetype sent = 0;
    int rc;
    // On UDP the whole queued buffer goes out as one datagram to the resolved address and port.
    if (protocol_ == ProtocolUDP) {
        quint32 address = 0;
        if (!net::ParseDotted(remoteHostIP_, &address)) {
            // The datagram goes when the lookup answers.
            pending_ = PendingSend;
            // Any earlier lookup is replaced by this one.
            if (lookup_) support::CancelLookup(lookup_);
            lookup_ = support::ResolveHost(remoteHost_, this);
            if (lookup_ == 0) throw WithSource(support::LastError(), source);
            return;
        }
        const quint16 port = quint16(support::IntegerToUnsigned(support::UnsignedToInteger(remotePort_, source)));
        rc = net::SendTo(socket_, sendBuffer_.constData(), sendBuffer_.size(), address, port, &sent);
    } else {
        rc = net::Send(socket_, sendBuffer_.constData(), sendBuffer_.size(), &sent);
    }
    if (rc == net::WSAEWOULDBLOCK) return;  // the next write event sends more
    if (rc != 0) RaiseError(rc, source);
    // A partial send keeps the rest. With 10000 bytes queued and 4096 sent, 5904 remain,
    // OnSendProgress receives 4096 and 5904, and the next write event continues.
    sendBuffer_.remove(0, sent);
    if (sendBuffer_.isEmpty()) {
        // A CloseSocket that had to wait for data completes here, once the data is out.
        if (shutdownPending_) {
            shutdownPending_ = false;
            net::ShutdownSend(socket_);
        }
        // OnSendComplete follows from the event loop.
        net::PostEvent(socket_, net::EventWrite, 0);
    }
    emit OnSendProgress(qint32(sent), qint32(sendBuffer_.size()));
}

qint64 CSocket::RecvToBuffer() {
    if (socket_ == -1) return 0;
    // When the receive size is unknown or 0, 8192 bytes are read at a time.
    QByteArray chunk(receiveSize_ > 0 ? receiveSize_ : 8192, Qt::Uninitialized);
    qsizetype received = 0;
    int rc;
    if (protocol_ == ProtocolUDP) {
        quint32 address = 0;
        quint16 port = 0;
        rc = net::ReceiveFrom(socket_, chunk.data(), chunk.size(), &received, &address, &port);
        // Each datagram makes its sender the remote host, with a reverse lookup per datagram and
        // the dotted address used when no name is found.
        if (rc == 0) {
            remotePort_ = port;
            remoteHostIP_ = net::DottedText(address);
            const QString name = net::HostNameOf(address);
            remoteHost_ = name.isEmpty() ? remoteHostIP_ : name;
        }
    } else {
        rc = net::Receive(socket_, chunk.data(), chunk.size(), &received);
    }
    // Nothing to read yet gives 0, the same as an empty read.
    if (rc == net::WSAEWOULDBLOCK) return 0;
    if (rc != 0) RaiseError(rc, QStringLiteral("CSocket.RecvToBuffer"));
    receiveBuffer_.append(chunk.constData(), received);
    return received;
}

void CSocket::TakeData(Variant& varData, std::optional<qint32> varType, qint32 maxLen, bool remove) {
    if (receiveBuffer_.isEmpty()) return;
    // A type that holds no bytes leaves the data waiting.
    const qint32 typeNumber = varType.value_or(qint32(VarType::String));
    // Numbers outside 0 to FFFFh and types that hold no bytes leave the buffer and varData
    // untouched.
    if (typeNumber < 0 || typeNumber > 0xFFFF || !TypeCarriesBytes(VarType(typeNumber))) return;
    const VarType type = VarType(typeNumber);
    // A maxLen of 0 or less, or one beyond the buffer, takes everything. With 10 bytes buffered
    // and maxLen 4, GetData takes 4 and leaves 6, while PeekData leaves all 10.
    const qsizetype count = (maxLen > 0 && maxLen <= receiveBuffer_.size()) ? maxLen : receiveBuffer_.size();
    const QByteArray taken = receiveBuffer_.left(count);
    if (remove) receiveBuffer_.remove(0, count);
    varData = Variant::FromMemoryBytes(type, taken);
    bytesReceived_ = qint32(receiveBuffer_.size());
}

void CSocket::GetData(Variant& varData, std::optional<qint32> varType, qint32 maxLen) {
    TakeData(varData, varType, maxLen, true);
}

void CSocket::PeekData(Variant& varData, std::optional<qint32> varType, qint32 maxLen) {
    TakeData(varData, varType, maxLen, false);
}

void CSocket::CloseSocket() {
    if (socket_ == -1) return;
    try {
        // A connected socket is only half-closed here; the close event later destroys it. Any
        // other state destroys it at once. Errors are dropped.
        if (state_ == SocketConnected) {
            state_ = SocketClosing;
            // Data still waiting goes out before the sending direction ends.
            if (sendBuffer_.isEmpty())
                net::ShutdownSend(socket_);
            else
                shutdownPending_ = true;
        } else {
            state_ = SocketClosed;
            DestroySocket();
        }
    } catch (...) {
    }
}

// --- Network events -----------------------------------------------------------------------

void CSocket::PostSocketEvent(qint32 event, qint32 error) {
    QPointer<CSocket> self(this);
    try {
        // An error event tears the socket down before OnError is emitted.
        if (error >= 1) {
            state_ = SocketError;
            DestroySocket();
            ReportError(error);
            return;
        }
        switch (event) {
        case net::EventRead: {
            const qint64 n = RecvToBuffer();
            if (n > 0) {
                bytesReceived_ = qint32(receiveBuffer_.size());
                // The count passed is all bytes buffered, not only the new ones.
                emit OnDataArrival(bytesReceived_);
            }
            break;
        }
        case net::EventWrite:
            if (!sendBuffer_.isEmpty()) {
                SendBufferedData();
            } else if (sending_) {
                sending_ = false;
                emit OnSendComplete();
            }
            break;
        case net::EventAccept: {
            int fd = -1;
            const int rc = net::Accept(socket_, &fd);
            if (rc != 0) RaiseError(rc, QString());
            // The accepted descriptor is recorded so that Accept can take it. The host receives it
            // as the request id.
            support::AddConnectionRequest(fd);
            emit OnConnectionRequest(fd);
            break;
        }
        case net::EventConnect:
            ReadLocalAddress(true);
            state_ = SocketConnected;
            emit OnConnect();
            break;
        case net::EventClose: {
            // What the peer sent before it closed comes first.
            for (;;) {
                qint64 n = 0;
                try {
                    n = RecvToBuffer();
                } catch (const DiscoraError&) {
                    n = 0;
                }
                if (n <= 0) break;
                bytesReceived_ = qint32(receiveBuffer_.size());
                emit OnDataArrival(bytesReceived_);
                if (!self) return;
            }
            // Unless CloseSocket started the close, one last attempt is made to send what is
            // queued.
            if (state_ != SocketClosing) {
                state_ = SocketClosing;
                try {
                    SendBufferedData();
                } catch (const DiscoraError&) {
                    // The peer is gone; the close goes on.
                }
                if (!self) return;
            }
            state_ = SocketClosed;
            DestroySocket();
            emit OnClose();
            break;
        }
        default:
            break;
        }
    } catch (const DiscoraError& e) {
        // The error is dropped when a slot has deleted this object.
        if (!self) return;
        throw WithSource(e, QStringLiteral("CSocket.PostSocketEvent"));
    }
}

// --- Server side --------------------------------------------------------------------------

void CSocket::Bind(qint32 lngLocalPort, const QString& strLocalIP) {
    const QString source = QStringLiteral("CSocket.Bind");
    try {
        if (!SocketExists()) return;
        // An empty IP or a port of 0 or less keeps the earlier value. An empty localIP_ binds to
        // any address.
        if (!strLocalIP.isEmpty()) localIP_ = strLocalIP;
        if (lngLocalPort > 0) localPort_ = lngLocalPort;
        quint32 address = 0;  // any address
        if (!localIP_.isEmpty() && !net::ParseDotted(localIP_, &address)) RaiseError(net::WSAEADDRNOTAVAIL, source);
        const qint16 port = support::UnsignedToInteger(localPort_, source);
        const int rc = net::Bind(socket_, address, quint16(support::IntegerToUnsigned(port)));
        if (rc != 0) RaiseError(rc, source);
        // bound_ stops Listen from binding a second time.
        bound_ = true;
    } catch (const DiscoraError& e) {
        throw WithSource(e, source);
    }
}

void CSocket::Listen() {
    const QString source = QStringLiteral("CSocket.Listen");
    if (!SocketExists()) return;
    try {
        if (!bound_) {
            // An unbound socket is bound to any address, with port 0 leaving the choice of port to
            // the system. The backlog is 5.
            const int rc = net::Bind(socket_, 0, 0);
            if (rc != 0) RaiseError(rc, source);
            bound_ = true;
        }
        const int rc = net::Listen(socket_, 5);
        if (rc != 0) RaiseError(rc, source);
        state_ = SocketListening;
    } catch (const DiscoraError& e) {
        state_ = SocketError;
        throw WithSource(e, source);
    }
}

void CSocket::Accept(qint32 requestID) {
    const QString source = QStringLiteral("CSocket.Accept");
    // Only a connection that a listening socket took is handed over: never some other
    // descriptor of the program.
    if (!support::TakeConnectionRequest(requestID)) RaiseError(net::WSAENOTSOCK, source);
    try {
        // Any socket this object held is closed before the request takes its place. Address, port
        // and protocol are then read from the accepted descriptor.
        if (socket_ != -1) DestroySocket();
        socket_ = requestID;
        quint32 address = 0;
        quint16 port = 0;
        int rc = net::LocalAddress(socket_, &address, &port);
        if (rc != 0) RaiseError(rc, source);
        localPort_ = port;
        localIP_ = net::DottedText(address);
        // Unlike the connect event, no reverse lookup is made here.
        localHostName_ = localIP_;
        rc = net::PeerAddress(socket_, &address, &port);
        if (rc != 0) RaiseError(rc, source);
        remotePort_ = port;
        remoteHostIP_ = net::DottedText(address);
        remoteHost_ = remoteHostIP_;
        net::SocketType type;
        rc = net::GetType(socket_, &type);
        if (rc != 0) RaiseError(rc, source);
        protocol_ = type == net::SocketType::Stream ? ProtocolTCP : ProtocolUDP;
        ReadBufferSizes();
        // The state becomes connected only when registration succeeds, so that events reach this
        // object.
        if (support::RegisterSocket(socket_, this)) state_ = SocketConnected;
    } catch (const DiscoraError& e) {
        throw WithSource(e, source);
    }
}

}  // namespace discora
