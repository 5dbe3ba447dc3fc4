#pragma once
// A disc of three tracks in the scripted image drive and a CDDB server on loopback, with the
// replies of an ordinary exact-match lookup ready to script.

#include "discora/toc.h"
#include "tests/discora/drive/drive_fixture.h"
#include "tests/doubles/cddb_server.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace cddbtest {

inline const QByteArray kGreeting = "201 loopback CDDBP server v1.5PL2 ready at Sat Dec 12 21:00:00 2026\r\n";
inline const QByteArray kHelloOk = "200 Hello and welcome user@host running clsCDDB v0.5.\r\n";
inline const QByteArray kExactMatch = "200 rock 0a0b0c0d The Artist / The Album\r\n";
inline const QByteArray kEntry =
    "210 rock 0a0b0c0d CD database entry follows (until terminating `.')\r\n"
    "# xmcd CD database file\r\n"
    "#\r\n"
    "DISCID=0a0b0c0d\r\n"
    "DTITLE=The Artist / The Album\r\n"
    "DYEAR=1999\r\n"
    "TTITLE0=Opening\r\n"
    "TTITLE1=Middle.\r\n"
    "TTITLE2=Closing\r\n"
    "EXTD=\r\n"
    "PLAYORDER=\r\n"
    ".\r\n";

// Tracks at LBA 0, 10000 and 20000, lead-out at 30000: offsets 150, 10150, 20150 and 402 s.
class CddbFixture : public DriveTest {
protected:
    void SetUp() override {
        UseImage({{0, false}}, 30000);
        drive->SetToc({0, 10000, 20000}, 30000);
        server = std::make_unique<testdoubles::CddbServer>();
        ASSERT_NE(server->Port(), 0);
    }
    void TearDown() override {
        server.reset();
        DriveTest::TearDown();
    }

    // The query command this disc gives.
    QByteArray QueryLine() const { return "cddb query " + GetCDDBDiscID(id).toLatin1() + " 3 150 10150 20150 402"; }

    // Scripts the server's greeting and its answers to the three commands.
    void Script(const testdoubles::CddbReply& greeting, const testdoubles::CddbReply& hello,
                const testdoubles::CddbReply& query, const testdoubles::CddbReply& read) {
        server->Greet(greeting);
        server->Answer("cddb hello", hello);
        server->Answer("cddb query", query);
        server->Answer("cddb read", read);
    }
    // Scripts an exact-match lookup with this entry.
    void ScriptExactMatch(const QByteArray& entry = kEntry) { Script(kGreeting, kHelloOk, kExactMatch, entry); }

    QList<QByteArray> ExpectedCommands(const QByteArray& read = "cddb read rock 0a0b0c0d") const {
        QList<QByteArray> lines{"cddb hello user host clsCDDB v0.5", QueryLine()};
        if (!read.isEmpty()) lines << read;
        return lines;
    }

    std::unique_ptr<testdoubles::CddbServer> server;
};

}  // namespace cddbtest
