#pragma once
// `CSocket`: one asynchronous TCP or UDP socket with events, client and server side.
//
// Nothing blocks: network events (data arrived, room to send, connection made, connection
// request, closed) arrive from the event loop of the user-interface thread and become the
// object's events, raised as Qt signals (handlers connect directly). Methods raise their
// failures as `DiscoraError`; failed network events come as `OnError` with the state
// `SocketError`. Text converts to bytes and back as ISO-8859-1, one byte a character.

#include "discora/socket_support.h"
#include "platform/automation/variant.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace discora {

enum ProtocolConstants : qint32 { ProtocolTCP = 0, ProtocolUDP = 1 };

enum StateConstants : qint32 {
    SocketClosed = 0,
    SocketListening = 2,
    SocketResolvingHost = 4,
    SocketHostResolved = 5,
    SocketConnecting = 6,
    SocketConnected = 7,
    SocketClosing = 8,
    SocketError = 9,
};

class CSocket : public QObject {
    Q_OBJECT
public:
    explicit CSocket(QObject* parent = nullptr);
    ~CSocket() override;

    // "Send data to remote computer".
    void SendData(const automation::Variant& varData);
    // "Look at incoming data without removing it from the buffer". `varType` is an automation
    // type number (8 text, 8209 byte array, 2 Integer, ...); missing means text. `maxLen` 0
    // means everything waiting.
    void PeekData(automation::Variant& varData, std::optional<qint32> varType = std::nullopt, qint32 maxLen = 0);
    // "Listen for incoming connection requests".
    void Listen();
    // "Retrieve data sent by the remote computer".
    void GetData(automation::Variant& varData, std::optional<qint32> varType = std::nullopt, qint32 maxLen = 0);
    // "Connect to the remote computer". An empty host keeps the stored one; an empty or
    // non-numeric port keeps the stored one.
    void Connect(const QString& strRemoteHost = QString(), const automation::Variant& lngRemotePort = {});
    // "Close current connection".
    void CloseSocket();
    // "Binds socket to specific port and adapter".
    void Bind(qint32 lngLocalPort, const QString& strLocalIP);
    // "Accept an incoming connection request".
    void Accept(qint32 requestID);

    qint32 State() const { return state_; }
    qint32 SocketHandle() const { return socket_; }
    qint32 RemotePort() const { return remotePort_; }
    void SetRemotePort(qint32 NewValue) { remotePort_ = NewValue; }
    QString RemoteHostIP() const { return remoteHostIP_; }
    QString RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const QString& NewValue);
    qint32 Protocol() const { return protocol_; }
    void SetProtocol(qint32 NewValue);
    qint32 LocalPort() const { return localPort_; }
    void SetLocalPort(qint32 NewValue) { localPort_ = NewValue; }
    QString LocalIP() const { return localIP_; }
    QString LocalHostName() const { return localHostName_; }
    qint32 BytesReceived() const { return bytesReceived_; }

    // Creates the socket when there is none; its handle, -1 on failure.
    qint32 vbSocket();

    // Called by the socket support: a network event of the socket, and a lookup's answer.
    void PostSocketEvent(qint32 event, qint32 error);
    void PostGetHostEvent(qint32 lookupHandle, quint32 address, const QString& hostName, qint32 error);

signals:
    void OnClose();
    void OnConnect();
    void OnConnectionRequest(qint32 requestID);
    void OnDataArrival(qint32 bytesTotal);
    void OnError(qint16 Number, QString& Description, qint32 Scode, const QString& Source, const QString& HelpFile,
                 qint32 HelpContext, bool& CancelDisplay);
    void OnSendComplete();
    void OnSendProgress(qint32 bytesSent, qint32 bytesRemaining);

private:
    enum PendingOperation { PendingConnect = 0, PendingSend = 1 };

    bool SocketExists();
    void ReadBufferSizes();
    void DestroySocket();
    void TakeData(automation::Variant& varData, std::optional<qint32> varType, qint32 maxLen, bool remove);
    void SendBufferedData();
    qint64 RecvToBuffer();
    // Starts the connect to the remote host IP; the socket-library error number, 10035 when
    // it is under way. Raises the overflow error for a port outside 0 to 65535.
    qint32 StartConnect(const QString& source);
    void RaiseError(qint32 number, const QString& source);
    // The error and its text as `OnError`; false when the object ended inside a handler.
    bool ReportError(qint32 number, const QString& source = QString());
    void ReadLocalAddress(bool reverseLookup);

    qint32 protocol_ = ProtocolTCP;
    qint32 state_ = SocketClosed;
    qint32 bytesReceived_ = 0;
    QString localHostName_;
    QString localIP_;
    qint32 localPort_ = 0;
    QString remoteHost_;
    QString remoteHostIP_;
    qint32 remotePort_ = 0;
    qint32 socket_ = -1;
    qint32 pending_ = PendingConnect;
    qint32 lookup_ = 0;
    QByteArray sendBuffer_;
    QByteArray receiveBuffer_;
    qint32 sendSize_ = 0;
    qint32 receiveSize_ = 0;
    qint32 maxDatagram_ = 0;
    bool bound_ = false;
    bool sending_ = false;
    bool broadcast_ = false;
    // A graceful close waits until the send buffer is empty.
    bool shutdownPending_ = false;
};

}  // namespace discora
