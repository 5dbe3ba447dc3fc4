// The CD information control as the hosts use it: created by ProgID from the real shared
// library, called by dispatch identifier only, its events received through an event sink; a
// disc in the scripted image drive and the CDDB server on loopback.

#include "discora/discora.h"
#include "platform/cdrom/cdrom.h"
#include "platform/net/net.h"
#include "tests/discora/control/cddb_fixture.h"
#include "tests/discora/net/loopback.h"

#include <QApplication>
#include <QWidget>

#include <functional>

using automation::CallStatus;
using automation::DispId;
using automation::Variant;
using namespace cddbtest;
using namespace discora;

namespace {

// Event sink that records each event as one text line, "Name|arg|arg", in arrival order, and then
// passes the event to an optional handler. Tests use that handler to call back into the control
// from inside an event.
class Host : public automation::EventSink {
public:
    // The line is appended before the handler runs, so a handler always finds its own event as
    // `events.last()` and in any snapshot it takes of `events`.
    void Event(DispId id, QList<Variant>& args) override {
        QStringList parts{Name(id)};
        for (const Variant& a : args) parts << a.ToString();
        events << parts.join(QLatin1Char('|'));
        if (handler) handler(id, args);
    }
    // Index 0 of the table is an empty placeholder, so an id can index it directly. Ids 1 to 8
    // give their names; any other id comes out as its number, for example 12 gives "12".
    static QString Name(DispId id) {
        static const char* const names[] = {"", "Done", "Error", "State", "CDDBID", "Artist", "Album", "Track", "AllData"};
        return id >= 1 && id <= 8 ? QLatin1String(names[id]) : QString::number(id);
    }
    // The events other than State.
    QStringList Results() const {
        // The State lines are progress messages, so assertions that use this list compare only the
        // outcome events.
        QStringList out;
        for (const QString& e : events) {
            if (!e.startsWith(QLatin1String("State|"))) out << e;
        }
        return out;
    }
    QStringList events;
    std::function<void(DispId, QList<Variant>&)> handler;
};

// The fixture runs CddbFixture's set-up first, which provides `server`, `drive` and `id`. Then it
// creates the control by ProgID from the library folder, attaches `host` and forces the connected
// state on, so that IsConnected answers True.
class ControlTest : public CddbFixture {
protected:
    void SetUp() override {
        CddbFixture::SetUp();
        automation::SetLibraryFolder(QStringLiteral(DISCORA_LIBRARY_DIR));
        QString error;
        control = automation::CreateObject(QLatin1String(kProgId), &error);
        // An ASSERT failure inside SetUp ends the test, which can leave `control` null; TearDown
        // checks for that before calling Unadvise.
        ASSERT_TRUE(control) << error.toStdString();
        control->Advise(&host);
        net::SetConnectedStateForTest(true);
    }
    void TearDown() override {
        // Detach the sink before releasing the control, so the control holds no pointer to `host`
        // once the fixture is torn down.
        if (control) control->Unadvise(&host);
        control.reset();
        // Restore the real connected state and resolver, because several tests replace them with a
        // host table or a fixed state.
        net::SetConnectedStateForTest(std::nullopt);
        net::UseSystemResolver();
        CddbFixture::TearDown();
    }

    // Invokes a method by dispatch id and expects a successful call status. The status is copied
    // out only for callers that pass a pointer.
    Variant Call(DispId id, QList<Variant> args = {}, CallStatus* status = nullptr) {
        CallStatus s;
        const Variant v = automation::CallMethod(*control, id, std::move(args), &s);
        EXPECT_TRUE(s.ok()) << s.description.toStdString();
        if (status) *status = s;
        return v;
    }
    void Put(DispId id, const Variant& v) {
        const CallStatus s = automation::PutProperty(*control, id, v);
        EXPECT_TRUE(s.ok()) << s.description.toStdString();
    }
    QString Letter() const { return QString(drive->Letter()); }

    // What the main window does before a lookup: Init, SetDrive, IsConnected, the six
    // properties in its order, Query.
    void PrepareLookup(quint16 port) {
        // Init must come first: properties put before it are lost (see
        // PropertiesSetBeforeInitAreLost).
        Call(dispid::Init);
        Call(dispid::SetDrive, {Variant::FromString(QStringLiteral("%1:\\").arg(Letter()))});
        // -1 is the automation True value; every boolean answer of the control in these tests uses
        // -1 for True and 0 for False.
        ASSERT_EQ(Call(dispid::IsConnected).ToLong(), -1);
        Put(dispid::DataBaseServer, Variant::FromString(QStringLiteral("127.0.0.1")));
        // The port travels as a 16-bit Integer. A port above 32767 is passed as a negative number,
        // for example 40000 becomes -25536.
        Put(dispid::DataBasePort, Variant::FromInteger(qint16(port)));
        Put(dispid::DataBaseUser, Variant::FromString(QStringLiteral("user")));
        Put(dispid::DataBaseHost, Variant::FromString(QStringLiteral("host")));
        Put(dispid::DataBaseClient, Variant::FromString(QStringLiteral("clsCDDB")));
        Put(dispid::DataBaseVersion, Variant::FromString(QStringLiteral("v0.5")));
        // Clearing here drops SetDrive's CDDBID event, so the assertions see only what Query
        // raises.
        host.events.clear();
    }

    // Query, then run the event loop until Done's results or Error have come.
    void QueryAndWait(int ms = 15000) {
        // Query answers True as soon as it accepts the request; the lookup then proceeds while the
        // event loop runs, and its results arrive as events.
        EXPECT_EQ(Call(dispid::Query).ToLong(), -1);
        EXPECT_TRUE(loopback::WaitFor(
            [&] {
                for (const QString& e : host.events) {
                    // Field 2 of a Track line is the track number. The scripted disc has three
                    // tracks, so "Track|The Artist|3|Closing" is the last event of a successful
                    // lookup.
                    const bool lastTrack = e.startsWith(QLatin1String("Track|")) && e.section(QLatin1Char('|'), 2, 2) == "3";
                    if (e.startsWith(QLatin1String("Error|")) || lastTrack) return true;
                }
                return false;
            },
            ms));
        // A short pump after the end condition lets any late or duplicate events be recorded, so
        // the exact-list assertions would catch them.
        loopback::Pump(30);
    }

    // The disc ID computed straight from the drive, for comparison with the CDDBID event that the
    // control raises.
    QString DiscId() const { return GetCDDBDiscID(id); }

    std::unique_ptr<automation::DispatchObject> control;
    Host host;
};

// The expected order puts Done before the data events, Album before Artist, then AllData with the
// whole entry text, then one Track per track.
TEST_F(ControlTest, WholeLookupRaisesItsEventsInOrder) {
    ScriptExactMatch();
    PrepareLookup(server->Port());
    QueryAndWait();
    EXPECT_EQ(server->commands, ExpectedCommands());
    const QString allData = QString::fromLatin1(kEntry);
    EXPECT_EQ(host.events, (QStringList{
                               "State|Handshake", "State|Querying...", "State|Parsing", "State|Recieving...",
                               "State|Closing", "Done", "Album|The Album", "Artist|The Artist", "AllData|" + allData,
                               "Track|The Artist|1|Opening", "Track|The Artist|2|Middle.", "Track|The Artist|3|Closing"}));
}

// The TTITLE keys are zero-based, so TTITLE1 names track 2, and TTITLE7 lies beyond the three
// tracks and is dropped. A DTITLE without a slash serves as both artist and album.
TEST_F(ControlTest, TrackEventsFollowTheTableOfContents) {
    // Fewer and more titles than tracks: one Track event per track of the disc.
    ScriptExactMatch("210 rock 0a0b0c0d follows\r\nDTITLE=Solo\r\nTTITLE1=Second\r\nTTITLE7=Far\r\n.\r\n");
    PrepareLookup(server->Port());
    QueryAndWait();
    EXPECT_EQ(host.Results().mid(0, 3), (QStringList{"Done", "Album|Solo", "Artist|Solo"}));
    // `mid(4)` skips index 3, the AllData line.
    EXPECT_EQ(host.Results().mid(4), (QStringList{"Track|Solo|1|", "Track|Solo|2|Second", "Track|Solo|3|"}));
}

// Each case starts from a new server and puts the disc back, because an earlier case may have
// scripted the server or removed the medium.
TEST_F(ControlTest, FailedLookupsEndWithQueryFailed) {
    struct Case {
        const char* name;
        std::function<quint16()> setUp;
    };
    loopback::RefusingPort refusing;
    const Case cases[] = {
        {"no match", [&] {
             Script(kGreeting, kHelloOk, QByteArray("202 No match\r\n"), kEntry);
             return server->Port();
         }},
        {"refused port", [&] { return refusing.Port(); }},
        {"unknown name", [&] {
             net::UseHostTable({});
             return server->Port();
         }},
        {"no disc", [&] {
             // Without a medium the control has no disc to look up, and Query still ends in the
             // same Error event.
             drive->State().mediumPresent = false;
             return server->Port();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server = std::make_unique<testdoubles::CddbServer>();
        drive->State().mediumPresent = true;
        const quint16 port = c.setUp();
        PrepareLookup(port);
        if (QLatin1String(c.name) == QLatin1String("unknown name"))
            Put(dispid::DataBaseServer, Variant::FromString(QStringLiteral("cddb.nowhere.example")));
        QueryAndWait();
        EXPECT_EQ(host.Results(), QStringList{"Error|2|Query failed"});
        // Reset the resolver after every case, because the "unknown name" case replaced it.
        net::UseSystemResolver();
    }
}

TEST_F(ControlTest, SilentServerEndsByTheTimeOut) {
    // An empty greeting means the server never greets. The control therefore never sends a
    // command, and only the TimeOut set below ends the lookup.
    server->Greet(QByteArray());
    PrepareLookup(server->Port());
    // TimeOut is put after PrepareLookup, so Init cannot discard it. The wait below allows 10000
    // ms for the Error event.
    Put(dispid::TimeOut, Variant::FromLong(1));
    QueryAndWait(10000);
    EXPECT_EQ(host.Results(), QStringList{"Error|2|Query failed"});
    EXPECT_TRUE(server->commands.isEmpty());
}

TEST_F(ControlTest, SetDrive) {
    Call(dispid::Init);
    host.events.clear();
    // A letter that is no CD drive: False, no event, no failure.
    for (const QString& letter : {QStringLiteral("A"), QStringLiteral("C:\\"), QString()}) {
        CallStatus s;
        // A letter that is not a CD drive, a drive root or an empty string all get False with a
        // successful call status.
        EXPECT_EQ(Call(dispid::SetDrive, {Variant::FromString(letter)}, &s).ToLong(), 0);
        EXPECT_TRUE(s.ok());
    }
    EXPECT_TRUE(host.events.isEmpty());
    // The image drive: CDDBID arrives before SetDrive returns.
    QStringList seenInside;
    host.handler = [&](DispId id, QList<Variant>&) {
        // `events` already holds the CDDBID line when the handler runs. A snapshot equal to that
        // one line therefore shows that the event was raised synchronously, inside SetDrive.
        if (id == eventid::CDDBID) seenInside = host.events;
    };
    EXPECT_EQ(Call(dispid::SetDrive, {Variant::FromString(Letter())}).ToLong(), -1);
    EXPECT_EQ(seenInside, QStringList{"CDDBID|" + DiscId()});
    EXPECT_EQ(DiscId().size(), 8);
    // Without a disc: "00000000".
    drive->State().mediumPresent = false;
    host.events.clear();
    EXPECT_EQ(Call(dispid::SetDrive, {Variant::FromString(Letter())}).ToLong(), -1);
    // With no medium the ID is the all-zero text, not an error.
    EXPECT_EQ(host.events, QStringList{"CDDBID|00000000"});
}

TEST_F(ControlTest, InitWithoutADrive) {
    // Removes the image drive and the image list. If the machine still reports a drive, the
    // no-drive path cannot be reached, and the test is skipped.
    drive.reset();
    cdrom::SetImageDrives({});
    if (!cdrom::Drives().isEmpty()) GTEST_SKIP() << "this machine has a CD drive";
    // Init fails with ErrInvalidArgument and raises two Error events, code 5 and then code 1.
    EXPECT_EQ(Call(dispid::Init).ToLong(), ErrInvalidArgument);
    EXPECT_EQ(host.events, (QStringList{"Error|5|FunInit:Invalid procedure call or argument",
                                        "Error|1|No interfaces found."}));
    // DeInit and Cancel still work (the client exists).
    host.events.clear();
    EXPECT_TRUE(Call(dispid::DeInit).IsEmpty());
    EXPECT_EQ(Call(dispid::Cancel).ToLong(), 0);
    EXPECT_TRUE(host.events.isEmpty());
}

TEST_F(ControlTest, BeforeTheFirstInit) {
    // No client: IsConnected is False, properties are lost, Cancel reports, Query fails.
    EXPECT_EQ(Call(dispid::IsConnected).ToLong(), 0);
    Put(dispid::DataBaseServer, Variant::FromString(QStringLiteral("127.0.0.1")));
    Put(dispid::TimeOut, Variant::FromLong(1));
    // Cancel before any Init returns 91 and raises an Error event with the same code.
    EXPECT_EQ(Call(dispid::Cancel).ToLong(), 91);
    EXPECT_EQ(host.events, QStringList{"Error|91|FunCloseSocet:Object variable or With block variable not set"});
    host.events.clear();
    // Query still answers True; the failure comes later, as an event, which is why the event loop
    // is pumped for 100 ms.
    EXPECT_EQ(Call(dispid::Query).ToLong(), -1);
    loopback::Pump(100);
    EXPECT_EQ(host.events, QStringList{"Error|2|Query failed"});
}

TEST_F(ControlTest, PropertiesSetBeforeInitAreLost) {
    ScriptExactMatch();
    Put(dispid::DataBaseServer, Variant::FromString(QStringLiteral("127.0.0.1")));
    Put(dispid::DataBasePort, Variant::FromInteger(qint16(server->Port())));
    Call(dispid::Init);
    Call(dispid::SetDrive, {Variant::FromString(Letter())});
    // Init's fresh client has no server: the lookup goes to the public default, which this
    // test's host table does not know, so the loopback server hears nothing.
    net::UseHostTable({});
    host.events.clear();
    QueryAndWait();
    EXPECT_EQ(host.Results(), QStringList{"Error|2|Query failed"});
    EXPECT_EQ(server->connections, 0);
}

TEST_F(ControlTest, IsConnectedFollowsTheSystem) {
    Call(dispid::Init);
    // True is checked before False, so the second answer cannot be left over from the fixture's
    // forced True.
    for (bool connected : {true, false}) {
        net::SetConnectedStateForTest(connected);
        EXPECT_EQ(Call(dispid::IsConnected).ToLong(), connected ? -1 : 0);
    }
}

TEST_F(ControlTest, InitAndQueryDuringALookup) {
    ScriptExactMatch();
    PrepareLookup(server->Port());
    // A host handler calls Init and Query again from inside the lookup's wait.
    bool once = false;
    // `once` guards against a second run. The Pump inside the handler can deliver further events,
    // and the handler would otherwise run again for them.
    host.handler = [&](DispId id, QList<Variant>& args) {
        if (id == eventid::State && args[0].ToString() == QLatin1String("Querying...") && !once) {
            once = true;
            // The return values are ignored here; the assertions below check only that the first
            // conversation completed once and raised no error.
            automation::CallMethod(*control, dispid::Init);
            automation::CallMethod(*control, dispid::Query);
            loopback::Pump(50);
        }
    };
    QueryAndWait();
    loopback::Pump(100);
    // One conversation, its events once.
    EXPECT_EQ(server->connections, 1);
    EXPECT_EQ(server->commands, ExpectedCommands());
    EXPECT_EQ(host.Results().count(QStringLiteral("Done")), 1);
    EXPECT_EQ(host.Results().filter(QStringLiteral("Error|")), QStringList());
    EXPECT_TRUE(host.Results().contains(QStringLiteral("Track|The Artist|3|Closing")));
}

TEST_F(ControlTest, QueryFromAHandlerOfTheRunningLookupIsIgnored) {
    // The host asks again from one handler of a fast lookup, without waiting in it.
    const char* const handlers[] = {"State|Handshake", "State|Parsing", "State|Recieving...", "State|Closing",
                                    "Done", "Album|The Album", "Track|The Artist|3|Closing"};
    for (const char* handler : handlers) {
        SCOPED_TRACE(handler);
        server = std::make_unique<testdoubles::CddbServer>();
        ScriptExactMatch();
        PrepareLookup(server->Port());
        QList<qint32> answers;
        // Query is called exactly once, and only when the event just recorded matches this row.
        // The `answers.isEmpty()` check keeps later matching events from calling it again.
        host.handler = [&](DispId, QList<Variant>&) {
            if (host.events.last() == QLatin1String(handler) && answers.isEmpty())
                answers << automation::CallMethod(*control, dispid::Query).ToLong();
        };
        QueryAndWait();
        loopback::Pump(200);
        // The handler captures `handler` and `answers`, which are local to this iteration, by
        // reference. It must be cleared before they go out of scope.
        host.handler = nullptr;
        // The nested Query answers True, yet the checks below show that no second conversation was
        // started.
        EXPECT_EQ(answers, QList<qint32>{-1});
        // One conversation, its events once.
        EXPECT_EQ(server->connections, 1);
        EXPECT_EQ(server->commands, ExpectedCommands());
        EXPECT_EQ(host.Results().count(QStringLiteral("Done")), 1);
        EXPECT_EQ(host.Results().filter(QStringLiteral("Error|")), QStringList());
        EXPECT_EQ(host.Results().count(QStringLiteral("Track|The Artist|3|Closing")), 1);
    }
    // Once the lookup is over, Query starts the next one.
    server = std::make_unique<testdoubles::CddbServer>();
    ScriptExactMatch();
    PrepareLookup(server->Port());
    QueryAndWait();
    EXPECT_EQ(server->connections, 1);
    EXPECT_EQ(host.Results().count(QStringLiteral("Done")), 1);
}

TEST_F(ControlTest, CancelEndsALookup) {
    // The entry reply is scripted with 3000 as its last argument, so the lookup is still running
    // when the Parsing state arrives.
    Script(kGreeting, kHelloOk, kExactMatch, testdoubles::CddbReply(kEntry, {}, 3000));
    PrepareLookup(server->Port());
    host.handler = [&](DispId id, QList<Variant>& args) {
        if (id == eventid::State && args[0].ToString() == QLatin1String("Parsing")) {
            // Cancel from inside the Parsing handler returns 0. The lookup then ends with Query
            // failed instead of Done.
            EXPECT_EQ(automation::CallMethod(*control, dispid::Cancel).ToLong(), 0);
        }
    };
    QueryAndWait();
    EXPECT_EQ(host.Results(), QStringList{"Error|2|Query failed"});
}

TEST_F(ControlTest, FaceStaysAtItsSize) {
    QWidget* face = control->Widget();
    ASSERT_TRUE(face);
    // The expected side is 512 twips converted to pixels at 1440 twips per inch. At 96 dpi that is
    // 512 × 96 / 1440 = 34.13, which rounds to 34.
    const int side = int(std::lround(512 * face->logicalDpiX() / 1440.0));
    QWidget window;
    face->setParent(&window);
    // The resize to 300×40 and the window's own size must both be overridden by the face.
    face->resize(300, 40);
    window.resize(600, 600);
    window.show();
    EXPECT_EQ(face->size(), QSize(side, side));
    // Detach the face before `window` is destroyed, so that the window does not delete a widget
    // the control returned.
    face->setParent(nullptr);
}

TEST_F(ControlTest, UnknownMembersAndArguments) {
    QList<Variant> none;
    // Calls go straight through Invoke so the raw status code can be checked. They cover an
    // unknown dispatch id, a property get, and SetDrive with no argument.
    EXPECT_EQ(control->Invoke(0x1234, automation::CallKind::Method, none, nullptr).code, CallStatus::UnknownMember);
    // The properties are write-only.
    EXPECT_EQ(control->Invoke(dispid::DataBaseServer, automation::CallKind::PropertyGet, none, nullptr).code,
              CallStatus::WrongKind);
    EXPECT_EQ(control->Invoke(dispid::SetDrive, automation::CallKind::Method, none, nullptr).code,
              CallStatus::BadArgumentCount);
}

}  // namespace
