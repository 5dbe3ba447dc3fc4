/*
 * Exercises CSocket, an event-driven TCP and UDP socket object, against loopback peers. The tests
 * cover connecting by address or by name, sending and reading data as typed values, graceful and
 * forced closing, listening and accepting, datagrams and broadcast. They also cover the
 * MSocketSupport error texts and 16-bit conversions. Events records every signal together with the
 * object's state at that moment, and RaisedBy turns a raised DiscoraError into a value. WaitFor
 * drives the event loop, so each test checks both what a call does at once and what it posts for
 * later.
 */
#include "discora/socket.h"
#include "discora/socket_support.h"
#include "platform/net/net.h"

#include "loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using automation::Variant;
using automation::VarType;
using discora::CSocket;
using loopback::WaitFor;

namespace {

// Every event of one socket object, as text, with the state the object had when it was raised.
struct Events {
    QStringList seen;
    QList<qint32> states;

    void Attach(CSocket& s) {
        // add holds this and s by reference, so the Events and the socket must both outlive the
        // connections. The state is read when the signal fires.
        auto add = [this, &s](const QString& text) {
            seen.append(text);
            states.append(s.State());
        };
        QObject::connect(&s, &CSocket::OnClose, [add] { add("OnClose"); });
        QObject::connect(&s, &CSocket::OnConnect, [add] { add("OnConnect"); });
        QObject::connect(&s, &CSocket::OnConnectionRequest, [add](qint32 id) { add(QString("OnConnectionRequest")); });
        QObject::connect(&s, &CSocket::OnDataArrival, [add](qint32 n) { add(QString("OnDataArrival(%1)").arg(n)); });
        QObject::connect(&s, &CSocket::OnSendComplete, [add] { add("OnSendComplete"); });
        QObject::connect(&s, &CSocket::OnSendProgress,
                         [add](qint32 sent, qint32 left) { add(QString("OnSendProgress(%1,%2)").arg(sent).arg(left)); });
        // The arguments are formatted in order, with cancelDisplay printing as 0 when false. Empty
        // source and help file leave nothing between their commas, giving texts such as
        // OnError(10061,Connection refused.,0,,,0,0).
        QObject::connect(&s, &CSocket::OnError,
                         [add](qint16 number, QString& description, qint32 scode, const QString& source,
                               const QString& helpFile, qint32 helpContext, bool& cancelDisplay) {
                             add(QString("OnError(%1,%2,%3,%4,%5,%6,%7)")
                                     .arg(number).arg(description).arg(scode).arg(source).arg(helpFile)
                                     .arg(helpContext).arg(cancelDisplay));
                         });
    }
    bool Has(const QString& text) const { return seen.contains(text); }
    // Counting by prefix lets OnSendProgress match every progress event, whatever its numbers.
    int Count(const QString& prefix) const {
        int n = 0;
        for (const QString& s : seen) n += s.startsWith(prefix);
        return n;
    }
};

// The socket-layer error that `call` raises.
template <typename F>
DiscoraError RaisedBy(F call) {
    // With nothing raised, a default DiscoraError comes back. The reset test's retry loop relies
    // on its number being 0.
    try {
        call();
    } catch (const DiscoraError& e) {
        return e;
    }
    return DiscoraError();
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A send to a closed peer must never end the program.
        signal(SIGPIPE, SIG_DFL);
        net::UseHostTable({{"localhost", "127.0.0.1"}, {"cddb.test", "127.0.0.1"}});
    }
    void TearDown() override { net::UseSystemResolver(); }

    // `s` connected to a peer accepted from `listener`.
    std::unique_ptr<loopback::Peer> ConnectPair(CSocket& s, loopback::Listener& listener) {
        // For a dotted address Connect starts connecting at once. Accepting and then waiting for
        // SocketConnected completes the pair.
        s.Connect("127.0.0.1", Variant::FromLong(listener.Port()));
        auto peer = std::make_unique<loopback::Peer>(listener.Accept());
        EXPECT_TRUE(peer->IsOpen());
        EXPECT_TRUE(WaitFor([&] { return s.State() == discora::SocketConnected; }));
        return peer;
    }
};

TEST_F(SocketTest, ConnectToADottedAddressGoesStraightToConnecting) {
    loopback::Listener listener;
    CSocket s;
    Events ev;
    ev.Attach(s);
    EXPECT_EQ(s.SocketHandle(), -1);
    s.Connect("127.0.0.1", Variant::FromLong(listener.Port()));
    // The handle exists as soon as Connect returns. OnConnect comes only from the loop, by which
    // time the state already reads connected.
    EXPECT_EQ(s.State(), discora::SocketConnecting);
    EXPECT_NE(s.SocketHandle(), -1);
    loopback::Peer peer(listener.Accept());
    ASSERT_TRUE(WaitFor([&] { return !ev.seen.isEmpty(); }));
    EXPECT_EQ(ev.seen, QStringList{"OnConnect"});
    EXPECT_EQ(ev.states.front(), discora::SocketConnected);
    EXPECT_EQ(s.RemoteHost(), "127.0.0.1");
    EXPECT_EQ(s.RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(s.RemotePort(), listener.Port());
    EXPECT_EQ(s.LocalIP(), "127.0.0.1");
    // The object's local port is what the peer sees as its remote port.
    EXPECT_EQ(s.LocalPort(), peer.RemotePort());
    EXPECT_EQ(s.LocalHostName(), "localhost");
}

TEST_F(SocketTest, ConnectToANameLooksItUpFirst) {
    loopback::Listener listener;
    CSocket s;
    Events ev;
    ev.Attach(s);
    s.Connect("cddb.test", Variant::FromLong(listener.Port()));
    EXPECT_EQ(s.State(), discora::SocketResolvingHost);
    QList<qint32> states{s.State()};
    // The loop records each state change it sees until the socket is connected. None of those
    // states may be the error state.
    ASSERT_TRUE(WaitFor([&] {
        if (states.back() != s.State()) states.append(s.State());
        return s.State() == discora::SocketConnected;
    }));
    EXPECT_EQ(states.front(), discora::SocketResolvingHost);
    EXPECT_EQ(states.back(), discora::SocketConnected);
    EXPECT_FALSE(states.contains(discora::SocketError));
    EXPECT_EQ(ev.seen, QStringList{"OnConnect"});
    EXPECT_EQ(s.RemoteHost(), "cddb.test");
    EXPECT_EQ(s.RemoteHostIP(), "127.0.0.1");
    loopback::Peer peer(listener.Accept());
    EXPECT_TRUE(peer.IsOpen());
}

TEST_F(SocketTest, ConnectFailuresAsRaisedErrorsAndEvents) {
    // No host given and none stored.
    {
        CSocket s;
        // No host in the call and none stored raises 10049 right away.
        const DiscoraError e = RaisedBy([&] { s.Connect(QString(), Variant::FromLong(8880)); });
        EXPECT_EQ(e.number, 10049);
        EXPECT_EQ(e.source, "CSocket.CSocket.Connect");
        EXPECT_EQ(e.description, "Cannot assign requested address.");
    }
    // A port that does not fit 16 bits, on the dotted path: raised at once.
    for (qint32 port : {-1, 65536, 70000}) {
        CSocket s;
        // -1, 65536 and 70000 all lie outside 0..65535, so Connect raises Overflow (6) itself.
        const DiscoraError e = RaisedBy([&] { s.Connect("127.0.0.1", Variant::FromLong(port)); });
        EXPECT_EQ(e.number, 6) << port;
        EXPECT_EQ(e.source, "CSocket.CSocket.Connect");
        EXPECT_EQ(e.description, "Overflow");
    }
    // A refused port.
    {
        loopback::RefusingPort refusing;
        CSocket s;
        Events ev;
        ev.Attach(s);
        // A refused connect is not raised. It arrives as OnError from the loop, with the state
        // already at error and the handle released.
        s.Connect("127.0.0.1", Variant::FromLong(refusing.Port()));
        ASSERT_TRUE(WaitFor([&] { return !ev.seen.isEmpty(); }));
        EXPECT_EQ(ev.seen, QStringList{"OnError(10061,Connection refused.,0,,,0,0)"});
        EXPECT_EQ(ev.states.front(), discora::SocketError);
        EXPECT_EQ(s.SocketHandle(), -1);
    }
    // A name that no host has.
    {
        CSocket s;
        Events ev;
        ev.Attach(s);
        // A failed lookup likewise reports host-not-found (11001) as an event and leaves the state
        // at error.
        s.Connect("nosuch.test", Variant::FromLong(8880));
        EXPECT_EQ(s.State(), discora::SocketResolvingHost);
        ASSERT_TRUE(WaitFor([&] { return !ev.seen.isEmpty(); }));
        EXPECT_EQ(ev.seen, QStringList{"OnError(11001,Host not found.,0,,,0,0)"});
        EXPECT_EQ(s.State(), discora::SocketError);
    }
    // A port that does not fit, found when the name's lookup answers.
    {
        CSocket s;
        Events ev;
        ev.Attach(s);
        // On the name path the port is checked only when the lookup answers. The overflow is
        // therefore reported as an event whose source is the lookup handler, not raised by
        // Connect.
        s.Connect("cddb.test", Variant::FromLong(65536));
        ASSERT_TRUE(WaitFor([&] { return !ev.seen.isEmpty(); }));
        EXPECT_EQ(ev.seen, QStringList{"OnError(6,Overflow,0,CSocket.PostGetHostEvent,,0,0)"});
        EXPECT_EQ(s.State(), discora::SocketError);
        EXPECT_EQ(s.SocketHandle(), -1);
    }
}

TEST_F(SocketTest, PortAndHostAreKeptFromEarlierCalls) {
    loopback::Listener listener;
    CSocket s;
    // With no host in the call, Connect falls back to the stored host and port.
    s.SetRemoteHost("127.0.0.1");
    s.SetRemotePort(listener.Port());
    // A port that is no number leaves the stored one.
    s.Connect(QString(), Variant::FromString("http"));
    loopback::Peer peer(listener.Accept());
    EXPECT_TRUE(peer.IsOpen());
    EXPECT_TRUE(WaitFor([&] { return s.State() == discora::SocketConnected; }));
}

TEST_F(SocketTest, ShortTextSendsProgressThenCompletionFromTheLoop) {
    loopback::Listener listener;
    CSocket s;
    auto peer = ConnectPair(s, listener);
    Events ev;
    ev.Attach(s);
    s.SendData(Variant::FromString("abc"));
    // OnSendProgress is raised inside SendData, with 3 bytes sent and 0 left. OnSendComplete
    // arrives only from the loop.
    EXPECT_EQ(ev.seen, QStringList{"OnSendProgress(3,0)"});
    ASSERT_TRUE(WaitFor([&] { return ev.Has("OnSendComplete"); }));
    EXPECT_EQ(ev.seen, (QStringList{"OnSendProgress(3,0)", "OnSendComplete"}));
    EXPECT_EQ(peer->ReadExactly(3), QByteArray("abc"));

    // Numbers go as their bytes, least significant first; bytes as they are.
    s.SendData(Variant::FromLong(0x44434241));
    s.SendData(Variant::FromBytes(QByteArray("\x00\xFF", 2)));
    s.SendData(Variant::FromString(QStringLiteral("\u00e9")));
    // 0x44434241 goes as 41 42 43 44, which reads ABCD. The two bytes go unchanged and é goes as
    // the single byte 0xE9, so 4 + 2 + 1 = 7 bytes arrive.
    EXPECT_EQ(peer->ReadExactly(7), QByteArray("ABCD\x00\xFF\xE9", 7));
}

TEST_F(SocketTest, SendDataRefusals) {
    CSocket s;
    DiscoraError e = RaisedBy([&] { s.SendData(Variant::FromString("abc")); });
    // Before any connection SendData raises 40006 with its own text, though GetErrorDescription
    // has no text for that number.
    EXPECT_EQ(e.number, 40006);
    EXPECT_EQ(e.source, "CSocket.SendData");
    EXPECT_EQ(e.description, "Wrong protocol or connection state for the requested transaction or request.");

    loopback::Listener listener;
    auto peer = ConnectPair(s, listener);
    // Once connected, an empty string raises 5, and a string array or an empty Variant raises 13.
    e = RaisedBy([&] { s.SendData(Variant::FromString("")); });
    EXPECT_EQ(e.number, 5);
    EXPECT_EQ(e.source, "CSocket.SendData");
    e = RaisedBy([&] { s.SendData(Variant::FromStrings({"a"})); });
    EXPECT_EQ(e.number, 13);
    e = RaisedBy([&] { s.SendData(Variant()); });
    EXPECT_EQ(e.number, 13);
}

TEST_F(SocketTest, AMebibyteIntoASlowReaderArrivesWholeAndInOrder) {
    // Small kernel buffers on both sides make the sender wait for room again and again.
    loopback::Listener listener(4096);
    CSocket s;
    // vbSocket creates the socket before Connect, so its send buffer can be shrunk to 16384 while
    // the connection does not exist yet.
    ASSERT_NE(s.vbSocket(), -1);
    const int small = 16384;
    ASSERT_EQ(::setsockopt(s.SocketHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    auto peer = ConnectPair(s, listener);
    Events ev;
    ev.Attach(s);
    QByteArray data(1 << 20, Qt::Uninitialized);
    // The pattern (i*7 + i/251) & 0xFF does not repeat every 256 bytes, so a lost, doubled or
    // reordered chunk fails the comparison.
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 7 + i / 251) & 0xFF);
    s.SendData(Variant::FromBytes(data));
    QByteArray received;
    // Reading 4096 bytes per round keeps the peer slow, so the sender meets would-block
    // repeatedly. 20 s is allowed for the whole mebibyte.
    ASSERT_TRUE(WaitFor([&] {
        received += peer->Read(4096);
        return received.size() >= data.size() && ev.Has("OnSendComplete");
    }, 20000));
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    // Two or more progress events show that the send resumed after waiting for room. The event
    // just before completion reports 0 bytes left.
    EXPECT_GE(ev.Count("OnSendProgress"), 2) << "no would-block wait happened";
    EXPECT_EQ(ev.Count("OnSendComplete"), 1);
    EXPECT_EQ(ev.seen.last(), "OnSendComplete");
    EXPECT_TRUE(ev.seen[ev.seen.size() - 2].endsWith(",0)"));
}

TEST_F(SocketTest, GetDataAndPeekDataByTypeAndLength) {
    loopback::Listener listener;
    CSocket s;
    auto peer = ConnectPair(s, listener);
    const QByteArray payload("\x01\x02\x03\x04\x05\x06\x07\x08\xE9", 9);
    struct Case {
        const char* name;
        bool peek;
        std::optional<qint32> type;
        qint32 maxLen;
        Variant expected;
        qint32 left;  // bytes waiting afterwards
    };
    // The type numbers follow the case names: 2 Integer, 3 Long, 4 Single, 5 Double, 6 Currency, 7
    // Date, 8 String, 11 Boolean, 17 Byte and 8209 bytes. A maxLen of 0 takes all that waits.
    // Numbers are read from the front, least significant byte first. Integer with maxLen 0 takes
    // all 9 bytes but holds 0x0201, and Long from only 2 bytes gives 0x0201 with 7 left.
    const Case cases[] = {
        {"peek text", true, std::nullopt, 0, Variant::FromString(QString::fromLatin1(payload)), 9},
        {"get text", false, 8, 0, Variant::FromString(QString::fromLatin1(payload)), 0},
        {"get bytes, 4", false, 8209, 4, Variant::FromBytes("\x01\x02\x03\x04"), 5},
        {"get more than waits", false, 8209, 100, Variant::FromBytes(payload), 0},
        {"get Integer, all taken", false, 2, 0, Variant::FromInteger(0x0201), 0},
        {"get Long, 4", false, 3, 4, Variant::FromLong(0x04030201), 5},
        {"get Long from 2 bytes", false, 3, 2, Variant::FromLong(0x0201), 7},
        {"get Byte, 1", false, 17, 1, Variant::FromByte(1), 8},
        {"get Boolean, 2", false, 11, 2, Variant::FromBoolean(true), 7},
        {"get Double, 8", false, 5, 8, Variant::FromMemoryBytes(VarType::Double, payload.left(8)), 1},
        {"get Currency, 8", false, 6, 8, Variant::FromCurrency({0x0807060504030201LL}), 1},
        {"get Single, 4", false, 4, 4, Variant::FromMemoryBytes(VarType::Single, payload.left(4)), 5},
        {"get Date, 8", false, 7, 8, Variant::FromMemoryBytes(VarType::Date, payload.left(8)), 1},
        {"peek bytes, 3", true, 8209, 3, Variant::FromBytes("\x01\x02\x03"), 9},
    };
    // Each case starts from the same 9 waiting bytes and ends with the rest drained as bytes, so
    // no case affects the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer->Send(payload));
        ASSERT_TRUE(WaitFor([&] { return s.BytesReceived() == payload.size(); }));
        Variant value;
        if (c.peek)
            s.PeekData(value, c.type, c.maxLen);
        else
            s.GetData(value, c.type, c.maxLen);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(s.BytesReceived(), c.left);
        if (c.peek) {
            // Peeking again gives the same.
            Variant again;
            s.PeekData(again, c.type, c.maxLen);
            EXPECT_EQ(again, value);
        }
        // The rest comes out as it was sent.
        Variant rest;
        s.GetData(rest, 8209);
        if (c.left > 0) {
            // What stays behind is the tail of the payload, so a get always takes from the front.
            EXPECT_EQ(rest.ToBytes(), payload.right(c.left));
        }
        EXPECT_EQ(s.BytesReceived(), 0);
    }

    // Nothing waiting: the value stays as it was.
    Variant untouched = Variant::FromLong(42);
    s.GetData(untouched);
    EXPECT_EQ(untouched, Variant::FromLong(42));
    // A type that holds no bytes takes nothing.
    ASSERT_TRUE(peer->Send(payload));
    ASSERT_TRUE(WaitFor([&] { return s.BytesReceived() == payload.size(); }));
    s.GetData(untouched, 9);
    EXPECT_EQ(untouched, Variant::FromLong(42));
    EXPECT_EQ(s.BytesReceived(), payload.size());
}

TEST_F(SocketTest, DataSentWithThePeersCloseComesBeforeOnClose) {
    loopback::Listener listener;
    CSocket s;
    auto peer = ConnectPair(s, listener);
    Events ev;
    ev.Attach(s);
    QByteArray got;
    // Draining in OnDataArrival shows that all the peer's data is delivered before OnClose.
    QObject::connect(&s, &CSocket::OnDataArrival, [&](qint32) {
        Variant v;
        s.GetData(v);
        got += v.ToBytes();
    });
    ASSERT_TRUE(peer->Send("last words"));
    peer->Close();
    ASSERT_TRUE(WaitFor([&] { return ev.Has("OnClose"); }));
    EXPECT_EQ(got, QByteArray("last words"));
    EXPECT_EQ(ev.seen.last(), "OnClose");
    EXPECT_GE(ev.Count("OnDataArrival"), 1);
    EXPECT_EQ(ev.Count("OnClose"), 1);
    // The state recorded when OnClose fired is already closed, and the handle has been released.
    EXPECT_EQ(ev.states.last(), discora::SocketClosed);
    EXPECT_EQ(s.State(), discora::SocketClosed);
    EXPECT_EQ(s.SocketHandle(), -1);
}

TEST_F(SocketTest, CloseSocketIsGracefulUntilThePeerCloses) {
    // The peer closes its side: OnClose.
    {
        loopback::Listener listener;
        CSocket s;
        auto peer = ConnectPair(s, listener);
        Events ev;
        ev.Attach(s);
        // CloseSocket shuts only this side's sending. The peer reads the end, while the object
        // stays in SocketClosing until the peer closes too.
        s.CloseSocket();
        EXPECT_EQ(s.State(), discora::SocketClosing);
        EXPECT_TRUE(peer->WaitForEnd());
        loopback::Pump(50);
        EXPECT_EQ(s.State(), discora::SocketClosing);
        // Sending after our own close fails, and breaks nothing.
        const DiscoraError late = RaisedBy([&] { s.SendData(Variant::FromString("late")); });
        // 10058 is the send-after-shutdown error. The state stays Closing, and no OnError follows,
        // as counted below.
        EXPECT_EQ(late.number, 10058);
        loopback::Pump(50);
        EXPECT_EQ(s.State(), discora::SocketClosing);
        peer->Close();
        ASSERT_TRUE(WaitFor([&] { return ev.Has("OnClose"); }));
        EXPECT_EQ(ev.Count("OnError"), 0);
        EXPECT_EQ(s.State(), discora::SocketClosed);
        EXPECT_EQ(s.SocketHandle(), -1);
    }
    // It does not: a second CloseSocket destroys the socket, without OnClose.
    {
        loopback::Listener listener;
        CSocket s;
        auto peer = ConnectPair(s, listener);
        Events ev;
        ev.Attach(s);
        s.CloseSocket();
        EXPECT_TRUE(peer->WaitForEnd());
        EXPECT_EQ(s.State(), discora::SocketClosing);
        // In Closing, a second CloseSocket destroys the socket at once, and the peer's later close
        // reaches nothing.
        s.CloseSocket();
        EXPECT_EQ(s.State(), discora::SocketClosed);
        EXPECT_EQ(s.SocketHandle(), -1);
        peer->Close();
        loopback::Pump(50);
        EXPECT_TRUE(ev.seen.isEmpty()) << ev.seen.join(' ').toStdString();
    }
}

TEST_F(SocketTest, EventsOfADestroyedSocketAreDropped) {
    loopback::Listener listener;
    CSocket s;
    auto peer = ConnectPair(s, listener);
    Events ev;
    ev.Attach(s);
    // The completion of this send is on its way through the event loop ...
    s.SendData(Variant::FromString("abc"));
    // ... when the socket goes.
    s.CloseSocket();
    s.CloseSocket();
    ASSERT_EQ(s.SocketHandle(), -1);
    loopback::Pump(50);
    // Only the synchronous progress event remains. The posted completion is dropped because its
    // socket is gone.
    EXPECT_EQ(ev.seen, QStringList{"OnSendProgress(3,0)"});
}

TEST_F(SocketTest, APeerResetGivesTheErrorWithoutASignal) {
    // Found by a send: the send raises the error, and OnError follows from the loop.
    {
        loopback::Listener listener;
        CSocket s;
        auto peer = ConnectPair(s, listener);
        Events ev;
        ev.Attach(s);
        peer->Reset();
        pollfd p{s.SocketHandle(), POLLIN, 0};
        // Waiting until the reset has arrived lets the next send notice it. Up to three sends are
        // still tried, because one may succeed first.
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        DiscoraError e;
        for (int i = 0; i < 3 && e.number == 0; ++i) e = RaisedBy([&] { s.SendData(Variant::FromString("more")); });
        // Whether reset (10054) or shutdown (10058) appears depends on how the socket meets the
        // reset, so both are accepted.
        EXPECT_TRUE(e.number == 10054 || e.number == 10058) << e.number;
        EXPECT_EQ(e.source, "CSocket.SendData");
        ASSERT_TRUE(WaitFor([&] { return ev.Count("OnError") == 1; }));
        EXPECT_TRUE(ev.Has("OnError(10054,Connection reset by peer.,0,,,0,0)") ||
                    ev.Has("OnError(10058,Cannot send after socket shutdown.,0,,,0,0)"))
            << ev.seen.join(' ').toStdString();
        EXPECT_EQ(s.State(), discora::SocketError);
        EXPECT_EQ(s.SocketHandle(), -1);
        // A reset ends in the error state without any OnClose.
        EXPECT_FALSE(ev.Has("OnClose"));
    }
    // During a long send that waits for room.
    {
        loopback::Listener listener(4096);
        CSocket s;
        auto peer = ConnectPair(s, listener);
        Events ev;
        ev.Attach(s);
        // 8 MiB cannot drain into a 4096-byte receive buffer within 50 ms, so the send is still
        // waiting for room when the reset comes.
        s.SendData(Variant::FromBytes(QByteArray(8 << 20, 'x')));
        loopback::Pump(50);
        ASSERT_FALSE(ev.Has("OnSendComplete"));
        peer->Reset();
        ASSERT_TRUE(WaitFor([&] { return ev.Count("OnError") == 1; }));
        EXPECT_TRUE(ev.seen.last().startsWith("OnError(10054,") || ev.seen.last().startsWith("OnError(10058,"))
            << ev.seen.last().toStdString();
        EXPECT_EQ(s.State(), discora::SocketError);
        loopback::Pump(50);
        // After more loop time there is still exactly one OnError and no completion.
        EXPECT_EQ(ev.Count("OnError"), 1);
        EXPECT_FALSE(ev.Has("OnSendComplete"));
    }
}

TEST_F(SocketTest, LateLookupAnswersTouchNothing) {
    loopback::Listener listener;
    // Marks the moment by which the earlier lookups have answered.
    auto lookupsDone = [] {
        // The helper issues a lookup of its own, waits for its answer and pumps 50 ms more. It
        // relies on earlier lookups having answered by then.
        bool done = false;
        net::ResolveHost("cddb.test", [&](int, quint32, const QString&, int) { done = true; });
        EXPECT_TRUE(WaitFor([&] { return done; }));
        loopback::Pump(50);
    };
    // The object ended before the answer.
    {
        auto* s = new CSocket;
        s->Connect("cddb.test", Variant::FromLong(listener.Port()));
        // Deleting the object during its lookup must leave no connection to be made when the
        // answer comes.
        delete s;
        lookupsDone();
        EXPECT_FALSE(listener.HasPending());
    }
    // Closed while looking up: the answer brings no connection back.
    {
        CSocket s;
        Events ev;
        ev.Attach(s);
        s.Connect("cddb.test", Variant::FromLong(listener.Port()));
        // Closing during the lookup sets Closed at once. The later answer neither connects nor
        // raises events.
        s.CloseSocket();
        EXPECT_EQ(s.State(), discora::SocketClosed);
        lookupsDone();
        EXPECT_EQ(s.State(), discora::SocketClosed);
        EXPECT_TRUE(ev.seen.isEmpty());
        EXPECT_FALSE(listener.HasPending());
    }
    // An older lookup of the same object: its failure is not this connection's.
    {
        CSocket s;
        Events ev;
        ev.Attach(s);
        s.Connect("nosuch.test", Variant::FromLong(listener.Port()));
        // The second Connect takes over from the first. The earlier failed lookup must raise no
        // OnError on the new connection.
        s.Connect("cddb.test", Variant::FromLong(listener.Port()));
        ASSERT_TRUE(WaitFor([&] { return s.State() == discora::SocketConnected; }));
        lookupsDone();
        EXPECT_EQ(ev.seen, QStringList{"OnConnect"});
        EXPECT_EQ(s.State(), discora::SocketConnected);
    }
}

TEST_F(SocketTest, ListenAndAcceptOnLoopback) {
    CSocket server;
    Events serverEvents;
    serverEvents.Attach(server);
    server.Bind(0, "127.0.0.1");
    server.Listen();
    EXPECT_EQ(server.State(), discora::SocketListening);
    // Bind with port 0 lets the system choose, so the port actually bound is read from the handle.
    const quint16 port = loopback::LocalPortOf(server.SocketHandle());
    ASSERT_NE(port, 0);

    std::unique_ptr<CSocket> accepted;
    QObject::connect(&server, &CSocket::OnConnectionRequest, [&](qint32 requestID) {
        // Each request replaces accepted with a new object that takes the connection.
        accepted = std::make_unique<CSocket>();
        accepted->Accept(requestID);
    });
    CSocket client;
    client.Connect("127.0.0.1", Variant::FromLong(port));
    ASSERT_TRUE(WaitFor([&] { return accepted && client.State() == discora::SocketConnected; }));
    EXPECT_EQ(accepted->State(), discora::SocketConnected);
    EXPECT_EQ(accepted->Protocol(), discora::ProtocolTCP);
    EXPECT_EQ(accepted->RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(accepted->RemotePort(), client.LocalPort());
    EXPECT_EQ(accepted->LocalPort(), port);
    EXPECT_EQ(server.State(), discora::SocketListening);

    QByteArray atServer, atClient;
    QObject::connect(accepted.get(), &CSocket::OnDataArrival, [&](qint32) {
        Variant v;
        accepted->GetData(v);
        atServer += v.ToBytes();
        // The server answers each arrival with pong, so the client receiving pong shows data went
        // both ways.
        accepted->SendData(Variant::FromString("pong"));
    });
    QObject::connect(&client, &CSocket::OnDataArrival, [&](qint32) {
        Variant v;
        client.GetData(v);
        atClient += v.ToBytes();
    });
    client.SendData(Variant::FromString("ping"));
    ASSERT_TRUE(WaitFor([&] { return atClient == "pong"; }));
    EXPECT_EQ(atServer, QByteArray("ping"));

    // Only a connection the server took can be accepted: never another descriptor.
    CSocket other;
    const DiscoraError e = RaisedBy([&] { other.Accept(0); });
    // 10038 is the nonsocket error. The id 0 was never taken by a server, so no descriptor is
    // adopted and the handle stays -1.
    EXPECT_EQ(e.number, 10038);
    EXPECT_EQ(e.source, "CSocket.Accept");
    EXPECT_EQ(other.SocketHandle(), -1);
    // Listening on a datagram socket fails.
    CSocket udp;
    udp.SetProtocol(discora::ProtocolUDP);
    udp.Bind(0, "127.0.0.1");
    // Listen raises with its own source and leaves the state at error.
    const DiscoraError l = RaisedBy([&] { udp.Listen(); });
    EXPECT_EQ(l.source, "CSocket.Listen");
    EXPECT_EQ(udp.State(), discora::SocketError);
}

TEST_F(SocketTest, DatagramsEachWayCarryTheSender) {
    CSocket a, b;
    a.SetProtocol(discora::ProtocolUDP);
    b.SetProtocol(discora::ProtocolUDP);
    EXPECT_EQ(a.Protocol(), discora::ProtocolUDP);
    a.Bind(0, "127.0.0.1");
    b.Bind(0, "127.0.0.1");
    const quint16 portA = loopback::LocalPortOf(a.SocketHandle());
    const quint16 portB = loopback::LocalPortOf(b.SocketHandle());
    Events evA, evB;
    evA.Attach(a);
    evB.Attach(b);

    b.SetRemoteHost("127.0.0.1");
    b.SetRemotePort(portA);
    // b sends to a using the stored remote, and progress and completion arrive as on TCP.
    b.SendData(Variant::FromString("hello"));
    ASSERT_TRUE(WaitFor([&] { return evA.Has("OnDataArrival(5)") && evB.Has("OnSendComplete"); }));
    EXPECT_EQ(evB.seen, (QStringList{"OnSendProgress(5,0)", "OnSendComplete"}));
    // Receiving sets a's remote address and port to the sender's. The name comes from the host
    // table.
    EXPECT_EQ(a.RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(a.RemotePort(), portB);
    EXPECT_EQ(a.RemoteHost(), "localhost");
    Variant got;
    a.GetData(got);
    EXPECT_EQ(got.ToString(), "hello");

    // a replies without setting a remote, so the reply goes to the last sender.
    a.SendData(Variant::FromString("back"));
    ASSERT_TRUE(WaitFor([&] { return evB.Has("OnDataArrival(4)"); }));
    EXPECT_EQ(b.RemotePort(), portA);
    b.GetData(got);
    EXPECT_EQ(got.ToString(), "back");

    // To a name: looked up first; the protocol cannot change while the socket exists.
    CSocket c;
    c.SetProtocol(discora::ProtocolUDP);
    c.Bind(0, "127.0.0.1");
    c.SetRemoteHost("cddb.test");
    // Bind has already created the socket, so this change of protocol is ignored.
    c.SetProtocol(discora::ProtocolTCP);
    EXPECT_EQ(c.Protocol(), discora::ProtocolUDP);
    c.SetRemotePort(portA);
    c.SendData(Variant::FromString("named"));
    ASSERT_TRUE(WaitFor([&] { return evA.Has("OnDataArrival(5)") && evA.Count("OnDataArrival") == 2; }));
    // The name is looked up before sending, which leaves the state at host resolved.
    EXPECT_EQ(c.State(), discora::SocketHostResolved);
    EXPECT_EQ(c.RemoteHostIP(), "127.0.0.1");
    a.GetData(got);
    EXPECT_EQ(got.ToString(), "named");
}

TEST_F(SocketTest, BroadcastFollowsTheRemoteAddress) {
    CSocket s;
    s.SetProtocol(discora::ProtocolUDP);
    auto broadcast = [&] {
        int on = 0;
        socklen_t len = sizeof on;
        ::getsockopt(s.SocketHandle(), SOL_SOCKET, SO_BROADCAST, &on, &len);
        return on != 0;
    };
    // On UDP, setting the remote host creates the socket. SO_BROADCAST is turned on for the
    // broadcast address and off again for an ordinary one.
    s.SetRemoteHost("127.255.255.255");
    ASSERT_NE(s.SocketHandle(), -1);
    EXPECT_TRUE(broadcast());
    EXPECT_EQ(s.RemoteHostIP(), "127.255.255.255");
    s.SetRemoteHost("127.0.0.1");
    EXPECT_FALSE(broadcast());
    // A name forgets the address of the host before it.
    s.SetRemoteHost("cddb.test");
    // The address stays empty until a lookup fills it.
    EXPECT_EQ(s.RemoteHostIP(), "");
}

TEST(SocketSupport, ErrorTexts) {
    const std::pair<int, const char*> cases[] = {
        {10004, "Interrupted function call."}, {10013, "Permission denied."}, {10014, "Bad address."},
        {10022, "Invalid argument."}, {10024, "Too many open files."},
        {10035, "Resource temporarily unavailable."}, {10036, "Operation now in progress."},
        {10037, "Operation already in progress."}, {10038, "Socket operation on nonsocket."},
        {10039, "Destination address required."}, {10040, "Message too long."},
        {10041, "Protocol wrong type for socket."}, {10042, "Bad protocol option."},
        {10043, "Protocol not supported."}, {10044, "Socket type not supported."},
        {10045, "Operation not supported."}, {10046, "Protocol family not supported."},
        {10047, "Address family not supported by protocol family."}, {10048, "Address already in use."},
        {10049, "Cannot assign requested address."}, {10050, "Network is down."},
        {10051, "Network is unreachable."}, {10052, "Network dropped connection on reset."},
        {10053, "Software caused connection abort."}, {10054, "Connection reset by peer."},
        {10055, "No buffer space available."}, {10056, "Socket is already connected."},
        {10057, "Socket is not connected."}, {10058, "Cannot send after socket shutdown."},
        {10060, "Connection timed out."}, {10061, "Connection refused."}, {10064, "Host is down."},
        {10065, "No route to host."}, {10067, "Too many processes."},
        {10091, "Network subsystem is unavailable."}, {10092, "Winsock.dll version out of range."},
        {10093, "Successful WSAStartup not yet performed."}, {10101, "Graceful shutdown in progress."},
        {10107, "System call failure."}, {10109, "Class type not found."}, {11001, "Host not found."},
        {11002, "Nonauthoritative host not found."}, {11003, "This is a nonrecoverable error."},
        {11004, "Valid name, no data record of requested type."},
        {0, "Unknown error."}, {10059, "Unknown error."}, {40006, "Unknown error."},
    };
    // Numbers without a text in the table, such as 0, 10059 and 40006, give "Unknown error."
    for (const auto& [number, text] : cases)
        EXPECT_EQ(discora::MSocketSupport::GetErrorDescription(number), QString::fromLatin1(text)) << number;
}

TEST(SocketSupport, ServiceAndSixteenBitConversions) {
    EXPECT_EQ(discora::MSocketSupport::InitWinsockService(), 65507);
    // A second call gives the same value.
    EXPECT_EQ(discora::MSocketSupport::InitWinsockService(), 65507);
    namespace support = discora::MSocketSupport;
    EXPECT_EQ(support::UnsignedToInteger(0), 0);
    EXPECT_EQ(support::UnsignedToInteger(8880), 8880);
    // The conversions reinterpret 16 bits. Values above 32767 lose 65536, so 32768 gives -32768
    // and 65535 gives -1, and IntegerToUnsigned adds it back.
    EXPECT_EQ(support::UnsignedToInteger(32768), -32768);
    EXPECT_EQ(support::UnsignedToInteger(65535), -1);
    EXPECT_EQ(support::IntegerToUnsigned(-1), 65535);
    EXPECT_EQ(support::IntegerToUnsigned(-32768), 32768);
    EXPECT_EQ(support::IntegerToUnsigned(1234), 1234);
    // Values outside 0..65535 raise Overflow (6) with the source text the caller passes.
    for (qint64 bad : {-1LL, 65536LL, 1LL << 40}) {
        const DiscoraError e = RaisedBy([&] { support::UnsignedToInteger(bad, "here"); });
        EXPECT_EQ(e.number, 6);
        EXPECT_EQ(e.source, "here");
    }
}

}  // namespace
