/*
 * Checks the platform socket layer. It covers how errno and lookup failures map onto Winsock-style
 * numbers, strict dotted-address parsing, and host-table lookups whose answers come from the event
 * loop. It also covers the test override of the connected state and the event reporting of watched
 * sockets. The event tests pair a watched descriptor with a loopback peer and record each (event,
 * error) pair its handler receives.
 */
#include "platform/net/net.h"

#include "loopback.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <csignal>
#include <netdb.h>
#include <sys/socket.h>

namespace {

TEST(NetErrors, ErrnoValuesBecomeTheSocketLibraryNumbers) {
    const std::pair<int, int> cases[] = {
        {0, 0},
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ECONNRESET, 10054}, {EPIPE, 10058},
        {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051}, {EADDRINUSE, 10048}, {EAGAIN, 10035},
        {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036}, {EALREADY, 10037}, {ENOTSOCK, 10038},
        {EBADF, 10038}, {EMSGSIZE, 10040}, {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
        {ECONNABORTED, 10053}, {ENOBUFS, 10055}, {EISCONN, 10056}, {ENOTCONN, 10057},
        {EHOSTDOWN, 10064}, {EACCES, 10013}, {EINVAL, 10022}, {EMFILE, 10024}, {EINTR, 10004},
        {EAFNOSUPPORT, 10047}, {EOPNOTSUPP, 10045}, {EIO, 10107},
    };
    // Some errno values share a number: EBADF maps like ENOTSOCK to 10038, and EAGAIN like
    // EWOULDBLOCK to 10035.
    for (const auto& [err, wsa] : cases) EXPECT_EQ(net::ErrorFromErrno(err), wsa) << "errno " << err;
}

TEST(NetErrors, LookupFailuresBecomeHostErrors) {
    const std::pair<int, int> cases[] = {
        {0, 0}, {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_NODATA, 11004},
        {EAI_ADDRFAMILY, 11004}, {EAI_MEMORY, 10055}, {EAI_SERVICE, 11003},
    };
    for (const auto& [gai, wsa] : cases) EXPECT_EQ(net::ErrorFromLookup(gai), wsa) << "EAI " << gai;
    // For EAI_SYSTEM the number comes from the errno passed second, so a refused connection gives
    // 10061.
    EXPECT_EQ(net::ErrorFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(NetAddresses, DottedTextBothWays) {
    const struct {
        const char* text;
        bool ok;
        quint32 address;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001}, {"0.0.0.0", true, 0}, {"255.255.255.255", true, 0xFFFFFFFF},
        {"10.1.2.3", true, 0x0A010203}, {"1.2.3", false, 0}, {"256.1.1.1", false, 0},
        {"cddb.test", false, 0}, {"", false, 0}, {" 1.2.3.4", false, 0}, {"1.2.3.4.5", false, 0},
    };
    for (const auto& c : cases) {
        quint32 address = 0;
        EXPECT_EQ(net::ParseDotted(QString::fromLatin1(c.text), &address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(net::DottedText(address), QString::fromLatin1(c.text));
        }
    }
}

class NetLookup : public ::testing::Test {
protected:
    // The table replaces the system resolver for each test, and TearDown restores it, so no lookup
    // leaves the machine.
    void SetUp() override { net::UseHostTable({{"CDDB.test", "127.0.0.1"}, {"other.test", "10.0.0.7"}}); }
    void TearDown() override { net::UseSystemResolver(); }
};

TEST_F(NetLookup, AnswersComeFromTheEventLoopWithTheirHandle) {
    struct Answer {
        int handle = -1;
        quint32 address = 0;
        QString name;
        int error = -1;
    };
    Answer found, missing;
    const int h1 = net::ResolveHost("cddb.TEST", [&](int h, quint32 a, const QString& n, int e) { found = {h, a, n, e}; });
    const int h2 = net::ResolveHost("nosuch.test", [&](int h, quint32 a, const QString& n, int e) { missing = {h, a, n, e}; });
    // Each lookup gets its own nonzero handle, which its callback receives back so answers can be
    // told apart.
    EXPECT_NE(h1, 0);
    EXPECT_NE(h2, 0);
    EXPECT_NE(h1, h2);
    // Never inside the call itself.
    EXPECT_EQ(found.handle, -1);
    ASSERT_TRUE(loopback::WaitFor([&] { return found.handle != -1 && missing.handle != -1; }));
    EXPECT_EQ(found.handle, h1);
    // Matching ignores case, so "cddb.TEST" finds the "CDDB.test" entry, and the answer carries
    // the table's spelling.
    EXPECT_EQ(found.address, 0x7F000001u);
    EXPECT_EQ(found.name, "CDDB.test");
    EXPECT_EQ(found.error, 0);
    EXPECT_EQ(missing.handle, h2);
    // A name missing from the table fails through the callback with host-not-found, not by a
    // raised error.
    EXPECT_EQ(missing.error, net::WSAHOST_NOT_FOUND);
}

TEST_F(NetLookup, ReverseLookupsUseTheTable) {
    EXPECT_EQ(net::HostNameOf(0x0A000007), "other.test");
    EXPECT_EQ(net::HostNameOf(0x0A000008), "");
}

// true reports a configured LAN with some name, and false reports flags 0. nullopt returns to the
// real state, whose result must agree with its flags.
TEST(NetConnectedState, TestsFixTheAnswer) {
    quint32 flags = 99;
    QString name;
    net::SetConnectedStateForTest(true);
    EXPECT_TRUE(net::ConnectedState(&flags, &name));
    EXPECT_EQ(flags, quint32(net::ConnectionLan | net::ConnectionConfigured));
    EXPECT_FALSE(name.isEmpty());
    net::SetConnectedStateForTest(false);
    EXPECT_FALSE(net::ConnectedState(&flags, &name));
    EXPECT_EQ(flags, 0u);
    net::SetConnectedStateForTest(std::nullopt);
    const bool real = net::ConnectedState(&flags);
    EXPECT_EQ(flags != 0, real);
}

// The events of one watched socket.
struct Recorder {
    QList<std::pair<int, int>> events;
    // The handler captures this, so the Recorder must outlive the watch.
    net::EventHandler Handler() {
        return [this](int, int event, int error) { events.append({event, error}); };
    }
    int Count(int event) const {
        int n = 0;
        for (const auto& e : events) n += e.first == event;
        return n;
    }
};

// A watched stream socket connected to a peer accepted from `listener`; the connect event
// has been reported to `rec`.
int ConnectedWatch(loopback::Listener& listener, Recorder& rec, std::unique_ptr<loopback::Peer>* peer) {
    int fd = -1;
    EXPECT_EQ(net::Open(net::SocketType::Stream, &fd), 0);
    EXPECT_TRUE(net::Watch(fd, rec.Handler()));
    // A non-blocking connect reports would-block at once. The connect event then comes from the
    // loop after the listener accepts.
    EXPECT_EQ(net::Connect(fd, 0x7F000001, listener.Port()), net::WSAEWOULDBLOCK);
    *peer = std::make_unique<loopback::Peer>(listener.Accept());
    EXPECT_TRUE(loopback::WaitFor([&] { return rec.Count(net::EventConnect) == 1; }));
    return fd;
}

TEST(NetEvents, ReadIsReportedOnceUntilReceived) {
    loopback::Listener listener;
    Recorder rec;
    std::unique_ptr<loopback::Peer> peer;
    const int fd = ConnectedWatch(listener, rec, &peer);
    EXPECT_EQ(rec.events.front(), std::make_pair(int(net::EventConnect), 0));

    ASSERT_TRUE(peer->Send("0123456789"));
    ASSERT_TRUE(loopback::WaitFor([&] { return rec.Count(net::EventRead) == 1; }));
    // Not taken: no further report, however long the loop runs.
    loopback::Pump(100);
    EXPECT_EQ(rec.Count(net::EventRead), 1);
    char buf[4];
    qsizetype got = 0;
    // Taking only 4 of the 10 bytes leaves 6 waiting, which re-arms the read event and gives the
    // second report.
    EXPECT_EQ(net::Receive(fd, buf, 4, &got), 0);
    EXPECT_EQ(got, 4);
    ASSERT_TRUE(loopback::WaitFor([&] { return rec.Count(net::EventRead) == 2; }));

    // The peer's close comes once, after the data it sent.
    peer->Close();
    char rest[16];
    // The remaining 6 bytes still come out after the peer closed, and the close event follows only
    // once.
    EXPECT_EQ(net::Receive(fd, rest, 16, &got), 0);
    EXPECT_EQ(got, 6);
    ASSERT_TRUE(loopback::WaitFor([&] { return rec.Count(net::EventClose) == 1; }));
    loopback::Pump(50);
    EXPECT_EQ(rec.Count(net::EventClose), 1);
    EXPECT_EQ(rec.events.back(), std::make_pair(int(net::EventClose), 0));
    net::Close(fd);
}

TEST(NetEvents, PostedEventsOfAnEndedWatchAreDropped) {
    int fd = -1;
    ASSERT_EQ(net::Open(net::SocketType::Datagram, &fd), 0);
    Recorder first, second;
    ASSERT_TRUE(net::Watch(fd, first.Handler()));
    net::PostEvent(fd, net::EventWrite, 0);
    // Unwatching before the loop runs drops the posted event, so the handler never sees it.
    net::Unwatch(fd);
    EXPECT_FALSE(net::IsWatched(fd));
    loopback::Pump(30);
    EXPECT_TRUE(first.events.isEmpty());

    // The same socket watched again does not get the older watch's event either.
    ASSERT_TRUE(net::Watch(fd, first.Handler()));
    net::PostEvent(fd, net::EventWrite, 0);
    // Watching again drops what was posted under the earlier watch of the same descriptor. Only an
    // event posted after this watch reaches second.
    ASSERT_TRUE(net::Watch(fd, second.Handler()));
    loopback::Pump(30);
    EXPECT_TRUE(first.events.isEmpty());
    EXPECT_TRUE(second.events.isEmpty());
    net::PostEvent(fd, net::EventWrite, 0);
    ASSERT_TRUE(loopback::WaitFor([&] { return !second.events.isEmpty(); }));
    net::Close(fd);
    EXPECT_FALSE(net::IsWatched(fd));
}

TEST(NetEvents, SendToABrokenConnectionReportsCloseWithTheError) {
    loopback::Listener listener;
    Recorder rec;
    std::unique_ptr<loopback::Peer> peer;
    const int fd = ConnectedWatch(listener, rec, &peer);
    peer->Reset();
    // Without SIGPIPE handling a send here would end the program.
    signal(SIGPIPE, SIG_DFL);
    qsizetype sent = 0;
    int rc = 0;
    // A send right after the reset may still succeed, so up to three sends are tried until one
    // returns an error.
    for (int i = 0; i < 3 && rc == 0; ++i) rc = net::Send(fd, "abc", 3, &sent);
    EXPECT_TRUE(rc == net::WSAECONNRESET || rc == net::WSAESHUTDOWN) << rc;
    ASSERT_TRUE(loopback::WaitFor([&] { return rec.Count(net::EventClose) == 1; }));
    const int error = rec.events.back().second;
    EXPECT_TRUE(error == net::WSAECONNRESET || error == net::WSAESHUTDOWN) << error;
    net::Close(fd);
}

}  // namespace
