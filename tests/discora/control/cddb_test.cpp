// The CDDB client against the loopback server and the scripted image drive: the command lines
// the server receives, the conversation states, the results, replies cut anywhere, failures
// and hostile servers.

#include "discora/cddb.h"
#include "platform/net/net.h"
#include "tests/discora/control/cddb_fixture.h"
#include "tests/discora/net/loopback.h"

#include <QElapsedTimer>

using namespace cddbtest;
using discora::clsDiscora;
using testdoubles::CddbReply;

namespace {

class CddbClient : public CddbFixture {
protected:
    void SetUp() override {
        CddbFixture::SetUp();
        client = std::make_unique<clsDiscora>();
        client->SetDriveID(id);
        // These fields make up the hello command the fixture expects: "cddb hello user host
        // clsCDDB v0.5".
        client->CDDB_SERVER = QStringLiteral("127.0.0.1");
        client->CDDB_PORT = qint16(server->Port());
        client->CDDB_USER = QStringLiteral("user");
        client->CDDB_HOST = QStringLiteral("host");
        client->CDDB_CLIENT = QStringLiteral("clsCDDB");
        client->CDDB_VERSION = QStringLiteral("v0.5");
        // Every Status signal is recorded in order; tests compare the list exactly or through
        // StateRuns.
        QObject::connect(client.get(), &clsDiscora::Status, [this](qint32& s) { statuses << s; });
    }
    void TearDown() override {
        client.reset();
        // Restores the normal resolver after NoConnectionFails has installed its host table.
        net::UseSystemResolver();
        CddbFixture::TearDown();
    }

    // A fresh server for the next lookup.
    void NewServer() {
        // Replacing the pointer destroys the previous server; the client is then moved to the new
        // port.
        server = std::make_unique<testdoubles::CddbServer>();
        client->CDDB_PORT = qint16(server->Port());
    }

    // The states in order, each run of one state counted once.
    QList<qint32> StateRuns() const {
        QList<qint32> runs;
        for (qint32 s : statuses) {
            if (runs.isEmpty() || runs.last() != s) runs << s;
        }
        return runs;
    }

    std::unique_ptr<clsDiscora> client;
    QList<qint32> statuses;
};

TEST_F(CddbClient, ExactMatchLookup) {
    ScriptExactMatch();
    ASSERT_TRUE(client->Query());
    EXPECT_EQ(server->commands, ExpectedCommands());
    // One status per step of the conversation, ending in 4 after the close.
    EXPECT_EQ(statuses, (QList<qint32>{0, 1, 2, 3, 4}));
    EXPECT_EQ(client->Artist(), QStringLiteral("The Artist"));
    EXPECT_EQ(client->Album(), QStringLiteral("The Album"));
    EXPECT_EQ(client->Tracks(), 3);
    EXPECT_EQ(client->Track(1), QStringLiteral("Opening"));
    EXPECT_EQ(client->Track(2), QStringLiteral("Middle."));
    EXPECT_EQ(client->Track(3), QStringLiteral("Closing"));
    EXPECT_EQ(client->AllData(), QString::fromLatin1(kEntry));
    // The server closed its side after the client's close.
    EXPECT_EQ(server->clientEnds, 1);
}

TEST_F(CddbClient, CloseMatchesReadTheFirstMatch) {
    struct Case {
        const char* name;
        CddbReply reply;
    } cases[] = {
        {"whole list", {"211 close matches found\r\nblues 0a0b0c0d First / Match\r\nrock 0a0b0c0e Second / Match\r\n.\r\n"}},
        // The rest of the list comes after the read command: it is not taken for the entry.
        {"list in three chunks",
         {"211 close matches found\r\nblues 0a0b0c0d First / Match\r\nrock 0a0b0c0e Second / Match\r\n.\r\n", {48, 80}, 0, 20}},
        {"list end cut in its line break",
         {"211 close matches found\r\nblues 0a0b0c0d First / Match\r\nrock 0a0b0c0e Second / Match\r\n.\r\n", {79, 82}, 0, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewServer();
        // The entry waits until the whole list has gone.
        Script(kGreeting, kHelloOk, c.reply, CddbReply{kEntry, {}, 60});
        EXPECT_TRUE(client->Query());
        // Of the close matches, the first one in the list ("blues") is the one read.
        EXPECT_EQ(server->commands, ExpectedCommands("cddb read blues 0a0b0c0d"));
        EXPECT_EQ(client->Artist(), QStringLiteral("The Artist"));
    }
}

TEST_F(CddbClient, CloseMatchListCutAtAnyByteReadsTheFirstMatch) {
    // The list sent in two chunks, cut at every byte; the entry comes once the list has gone.
    const QByteArray list = "211 close matches found\r\nblues 0a0b0c0d First / Match\r\nrock 0a0b0c0e Second / Match\r\n.\r\n";
    // With a 2 s time-out, the 1500 ms bound below shows that each cut is handled as soon as its
    // second chunk arrives, not by the time-out.
    client->SetTimeOut(2);
    // Cuts run from 1 to size − 1, so both chunks are always non-empty.
    for (int at = 1; at < list.size(); ++at) {
        SCOPED_TRACE(QStringLiteral("list cut at %1 of %2").arg(at).arg(list.size()).toStdString());
        NewServer();
        Script(kGreeting, kHelloOk, CddbReply{list, {at}, 0, 15}, CddbReply{kEntry, {}, 40});
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(client->Query());
        // The lookup has to finish well under the time-out for every cut point.
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_EQ(server->commands, ExpectedCommands("cddb read blues 0a0b0c0d"));
        EXPECT_EQ(client->AllData(), QString::fromLatin1(kEntry));
    }
}

TEST_F(CddbClient, NegativeRepliesEndWithoutARead) {
    struct Case {
        QByteArray greeting, hello, query;
        int commands;
    } cases[] = {
        {kGreeting, kHelloOk, "202 No match for disc ID 0a0b0c0d.\r\n", 2},
        {kGreeting, kHelloOk, "403 Database entry is corrupt.\r\n", 2},
        {kGreeting, kHelloOk, "409 No handshake.\r\n", 2},
        {kGreeting, kHelloOk, "500 Command syntax error.\r\n", 2},
        {"432 No connections allowed: permission denied.\r\n", kHelloOk, kExactMatch, 0},
        {"hello there\r\n", kHelloOk, kExactMatch, 0},
        {kGreeting, "431 Handshake not successful, closing connection.\r\n", kExactMatch, 1},
        {kGreeting, "402 Already shook hands.\r\n", kExactMatch, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greeting.toStdString() + c.hello.toStdString() + c.query.toStdString());
        NewServer();
        Script(c.greeting, c.hello, c.query, kEntry);
        EXPECT_FALSE(client->Query());
        // commands gives how far the client got: 0 after a bad or code-less greeting, 1 after a
        // failed hello, 2 after a negative query.
        EXPECT_EQ(server->commands, ExpectedCommands(QByteArray()).mid(0, c.commands));
        // Even a failed conversation ends with status 4.
        EXPECT_EQ(statuses.last(), 4);
        EXPECT_TRUE(client->Artist().isEmpty());
    }
}

TEST_F(CddbClient, RepliesCutAnywhereGiveTheSameLookup) {
    // Cuts at every byte of each status line, and of the entry's terminating line.
    struct Cut {
        int reply;  // 0 greeting, 1 hello, 2 query, 3 read
        int at;
    };
    QList<Cut> cuts;
    const QByteArray replies[] = {kGreeting, kHelloOk, kExactMatch, kEntry};
    for (int r = 0; r < 4; ++r) {
        // For kExactMatch the first CRLF is at 40, so statusEnd is 42 and the cuts run from 1 to
        // 41.
        const int statusEnd = int(replies[r].indexOf("\r\n")) + 2;
        for (int at = 1; at < statusEnd; ++at) cuts.append({r, at});
    }
    // Also cuts the entry within its last five bytes, around the terminating "." line.
    for (int at = int(kEntry.size()) - 5; at < kEntry.size(); ++at) cuts.append({3, at});
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(QStringLiteral("reply %1 cut at %2").arg(cut.reply).arg(cut.at).toStdString());
        NewServer();
        CddbReply r[4];
        for (int i = 0; i < 4; ++i) r[i].text = replies[i];
        r[cut.reply].cuts = {cut.at};
        // The second chunk follows 3 ms later, so the client really does see two separate reads.
        r[cut.reply].gapMs = 3;
        Script(r[0], r[1], r[2], r[3]);
        // Cleared for each case so that StateRuns looks at this lookup only.
        statuses.clear();
        ASSERT_TRUE(client->Query());
        EXPECT_EQ(server->commands, ExpectedCommands());
        EXPECT_EQ(StateRuns(), (QList<qint32>{0, 1, 2, 3, 4}));
        EXPECT_EQ(client->AllData(), QString::fromLatin1(kEntry));
        EXPECT_EQ(client->Track(3), QStringLiteral("Closing"));
    }
}

TEST_F(CddbClient, SilenceEndsByTheTimeOut) {
    client->SetTimeOut(1);
    // The setting reads back in the same unit it was set in.
    EXPECT_EQ(client->TimeOut(), 1);
    server->Greet(QByteArray());  // connects, then says nothing
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client->Query());
    // The first firing starts the close, the second ends it.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_TRUE(server->commands.isEmpty());
    // The connection was made, even though no command was sent.
    EXPECT_EQ(server->connections, 1);

    // A server that answers, then falls silent in the middle of the entry.
    NewServer();
    // The entry is cut to 120 bytes, with no terminating line, so the lookup fails after all three
    // commands have gone out.
    ScriptExactMatch(kEntry.left(120));
    EXPECT_FALSE(client->Query());
    EXPECT_EQ(server->commands, ExpectedCommands());
}

TEST_F(CddbClient, TimeOutSettingInSeconds) {
    // The default time-out is 8.
    EXPECT_EQ(client->TimeOut(), 8);
    client->SetTimeOut(3);
    EXPECT_EQ(client->TimeOut(), 3);
    // Each out-of-range value has to throw DiscoraError with ErrOverflow.
    for (qint32 bad : {2147484, -2147484}) {
        try {
            client->SetTimeOut(bad);
            ADD_FAILURE() << bad;
        } catch (const DiscoraError& e) {
            EXPECT_EQ(e.number, ErrOverflow);
        }
    }
    // A rejected value leaves the earlier setting, 3, in place.
    EXPECT_EQ(client->TimeOut(), 3);
}

TEST_F(CddbClient, NoConnectionFails) {
    loopback::RefusingPort refusing;
    client->CDDB_PORT = qint16(refusing.Port());
    EXPECT_FALSE(client->Query());
    // When the connection is refused, no Status is ever reported.
    EXPECT_TRUE(statuses.isEmpty());

    net::UseHostTable({{QStringLiteral("cddb.example"), QStringLiteral("127.0.0.1")}});
    // This name is not in the host table, so it does not resolve and the server sees no
    // connection.
    client->CDDB_SERVER = QStringLiteral("nowhere.example");
    EXPECT_FALSE(client->Query());
    EXPECT_EQ(server->connections, 0);

    // A name from the table reaches the server.
    ScriptExactMatch();
    client->CDDB_SERVER = QStringLiteral("cddb.example");
    client->CDDB_PORT = qint16(server->Port());
    EXPECT_TRUE(client->Query());
}

TEST_F(CddbClient, NoDiscSendsNothing) {
    // With no medium present, Query fails before it opens any connection.
    drive->State().mediumPresent = false;
    ScriptExactMatch();
    EXPECT_FALSE(client->Query());
    // Gives any late connection time to arrive before the count is checked.
    loopback::Pump(50);
    EXPECT_EQ(server->connections, 0);
    EXPECT_TRUE(statuses.isEmpty());
}

TEST_F(CddbClient, HostileServersFailCleanly) {
    struct Case {
        const char* name;
        QByteArray query;
        QByteArray read;
    } cases[] = {
        {"category with blanks", "200 ro ck 0a0b0c0d Artist / Album\r\n", kEntry},
        {"two blanks", "200 rock  0a0b0c0d Artist / Album\r\n", kEntry},
        {"category in capitals", "200 Rock 0a0b0c0d Artist / Album\r\n", kEntry},
        {"category over a line break", "211 close\r\nrock\r\n0a0b0c0d Artist / Album\r\n.\r\n", kEntry},
        {"category with a command", "200 rock;quit 0a0b0c0d Artist / Album\r\n", kEntry},
        {"disc ID not hex", "200 rock 0a0b0c0z Artist / Album\r\n", kEntry},
        {"disc ID too long", "200 rock 0a0b0c0d0 Artist / Album\r\n", kEntry},
        {"disc ID too short", "211 close\r\nrock 0a0b0c Artist / Album\r\n.\r\n", kEntry},
        {"no disc ID", "200 rock\r\n", kEntry},
        {"read reply 211 ending in a dot", kExactMatch, "211 close matches\r\nDTITLE=Evil / Entry\r\n.\r\n"},
        {"read reply 401", kExactMatch, "401 rock 0a0b0c0d No such CD entry in database.\r\n"},
        {"read reply without code", kExactMatch, "DTITLE=Evil / Entry\r\n.\r\n"},
    };
    // The 4000 ms bound below is then shorter than this 5 s time-out.
    client->SetTimeOut(5);
    // An earlier lookup's results stay when a later one fails.
    ScriptExactMatch();
    // A good lookup first, so each failing case can check that its results survive.
    ASSERT_TRUE(client->Query());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewServer();
        Script(kGreeting, kHelloOk, c.query, c.read);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(client->Query());
        // Ended by the client, not by the time-out.
        EXPECT_LT(clock.elapsed(), 4000);
        // Only cases with a valid query reply carry a read reply other than kEntry, so only they
        // reach the read command.
        const bool readSent = c.read != kEntry;
        EXPECT_EQ(server->commands, ExpectedCommands(readSent ? QByteArray("cddb read rock 0a0b0c0d") : QByteArray()));
        EXPECT_EQ(client->Artist(), QStringLiteral("The Artist"));
        EXPECT_EQ(client->Track(1), QStringLiteral("Opening"));
    }
}

TEST_F(CddbClient, EndlessOutputIsCutOff) {
    for (const QByteArray& after : {QByteArray(), QByteArray("cddb hello"), QByteArray("cddb read")}) {
        SCOPED_TRACE(after.toStdString());
        NewServer();
        ScriptExactMatch(QByteArray("210 rock 0a0b0c0d entry follows\r\nDTITLE=Endless / Entry\r\n"));
        server->EndlessAfter(after);
        EXPECT_FALSE(client->Query());
        // The reply before the flood is answered; nothing further goes out.
        const int expected = after.isEmpty() ? 1 : after == "cddb hello" ? 2 : 3;
        EXPECT_EQ(server->commands.size(), expected);
        loopback::Pump(50);
        // The client stops reading long before 64 MiB.
        EXPECT_LT(server->bytesSent, 64 * 1024 * 1024);
        EXPECT_TRUE(client->Artist().isEmpty());
    }
}

TEST_F(CddbClient, HelloFieldsCannotSplitTheCommand) {
    client->CDDB_USER = QStringLiteral("us er");
    client->CDDB_HOST = QStringLiteral("host\r\ncddb read rock 0a0b0c0d");
    client->CDDB_CLIENT = QStringLiteral("cls\nCDDB");
    client->CDDB_VERSION = QStringLiteral("v\u00e90.5");
    ScriptExactMatch();
    EXPECT_TRUE(client->Query());
    ASSERT_FALSE(server->commands.isEmpty());
    // Blanks and control characters each turn into "_", so "\r\n" gives two of them, and the
    // non-ASCII "é" becomes "?". The fields stay four words on one line.
    EXPECT_EQ(server->commands.first(), QByteArray("cddb hello us_er host__cddb_read_rock_0a0b0c0d cls_CDDB v?0.5"));
    // The text injected through the host field adds no command of its own.
    EXPECT_EQ(server->commands.size(), 3);
}

TEST_F(CddbClient, EntryTextIsUtf8OrWindows1252) {
    const QByteArray utf8 = QString::fromUtf8("DTITLE=Bj\u00f6rk / D\u00e9but \u2013 \u65e5\u672c\r\n").toUtf8();
    // In Windows-1252, 0x96 is an en dash and 0x80 is the euro sign; both have to come out as
    // those characters.
    const QByteArray cp1252 = "DTITLE=Bj\xf6rk / D\xe9" "but \x96 \x80\r\n";
    for (const QByteArray& line : {utf8, cp1252}) {
        NewServer();
        ScriptExactMatch("210 rock 0a0b0c0d follows\r\n" + line + "TTITLE0=Eins\r\n.\r\n");
        ASSERT_TRUE(client->Query());
        EXPECT_EQ(client->Artist(), QString::fromUtf8("Bj\u00f6rk"));
    }
    // Checked after the second, Windows-1252 lookup, so the album ends in the euro sign, not in
    // the UTF-8 case's "日本".
    EXPECT_EQ(client->Album(), QString::fromUtf8("D\u00e9but \u2013 \u20ac"));
}

TEST_F(CddbClient, QueryDuringALookupStartsNoSecondConversation) {
    ScriptExactMatch();
    QList<bool> nested;
    QObject::connect(client.get(), &clsDiscora::Status, [&](qint32& s) {
        // A Query made from inside the Status handler while state 1 is running returns false.
        if (s == 1) nested << client->Query();
    });
    // Running() is false before any lookup has started.
    EXPECT_TRUE(client->Running() == false);
    EXPECT_TRUE(client->Query());
    EXPECT_EQ(nested, QList<bool>{false});
    EXPECT_EQ(server->connections, 1);
    EXPECT_EQ(server->commands, ExpectedCommands());
}

TEST_F(CddbClient, ServerThatNeverClosesIsClosedByTheTimeOut) {
    client->SetTimeOut(1);
    // The server keeps the connection open after the entry, so only the client's time-out ends it.
    server->NeverClose();
    ScriptExactMatch();
    // The lookup still succeeds, because the entry was complete.
    EXPECT_TRUE(client->Query());
    // No close from the server: no Status(4).
    EXPECT_EQ(statuses, (QList<qint32>{0, 1, 2, 3}));
}

}  // namespace
