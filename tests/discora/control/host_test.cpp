// The main window's `cDiscora1` host object: the real control created by ProgID, its events as
// signals in the control's order; without the control library the host goes on without it.

#include "app/cd/cd.h"
#include "discora/discora.h"
#include "platform/net/net.h"
#include "tests/discora/control/cddb_fixture.h"
#include "tests/discora/net/loopback.h"

#include <QRegularExpression>
#include <QWidget>

using namespace cddbtest;

namespace {

// The fixture points the automation layer at the real library and forces the connected state on.
// TearDown restores both before the base fixture's teardown.
class HostedControl : public CddbFixture {
protected:
    void SetUp() override {
        CddbFixture::SetUp();
        automation::SetLibraryFolder(QStringLiteral(DISCORA_LIBRARY_DIR));
        net::SetConnectedStateForTest(true);
    }
    void TearDown() override {
        net::SetConnectedStateForTest(std::nullopt);
        automation::SetLibraryFolder(QString());
        CddbFixture::TearDown();
    }

    // Records every signal of the host object as text.
    void Record(cDiscora& c) {
        QObject::connect(&c, &cDiscora::Done, [this] { events << QStringLiteral("Done"); });
        QObject::connect(&c, &cDiscora::Error, [this](qint32 n, const QString& t) { events << QStringLiteral("Error %1 %2").arg(n).arg(t); });
        QObject::connect(&c, &cDiscora::State, [this](const QString& s) { events << "State " + s; });
        QObject::connect(&c, &cDiscora::CDDBID, [this](const QString& s) { events << "CDDBID " + s; });
        QObject::connect(&c, &cDiscora::Artist, [this](const QString& s) { events << "Artist " + s; });
        QObject::connect(&c, &cDiscora::Album, [this](const QString& s) { events << "Album " + s; });
        QObject::connect(&c, &cDiscora::Track, [this](const QString& a, qint16 n, const QString& t) {
            events << QStringLiteral("Track %1 %2 %3").arg(a).arg(n).arg(t);
        });
        // AllData passes a mutable string reference. The recorder keeps only its length, which is
        // compared below with `kEntry.size()`, and then clears the string.
        QObject::connect(&c, &cDiscora::AllData, [this](QString& s) {
            events << QStringLiteral("AllData %1").arg(s.size());
            s.clear();
        });
    }

    QStringList events;
};

TEST_F(HostedControl, LookupThroughTheHostObject) {
    ScriptExactMatch();
    cDiscora cDiscora1;
    ASSERT_TRUE(cDiscora1.IsCreated()) << cDiscora1.CreateError().toStdString();
    Record(cDiscora1);
    EXPECT_EQ(cDiscora1.Init(), 0);
    EXPECT_TRUE(cDiscora1.SetDrive(QStringLiteral("%1:\\").arg(drive->Letter())));
    // SetDrive emits CDDBID before it returns, so the signal is already recorded at this point.
    EXPECT_EQ(events, QStringList{"CDDBID " + GetCDDBDiscID(id)});
    // A letter that is no drive returns false and adds no signal; `events` is not cleared before
    // the Query setup.
    EXPECT_FALSE(cDiscora1.SetDrive(QStringLiteral("A")));
    ASSERT_TRUE(cDiscora1.IsConnected());
    cDiscora1.SetDataBaseServer(QStringLiteral("127.0.0.1"));
    cDiscora1.SetDataBasePort(qint16(server->Port()));
    cDiscora1.SetDataBaseUser(QStringLiteral("user"));
    cDiscora1.SetDataBaseHost(QStringLiteral("host"));
    cDiscora1.SetDataBaseClient(QStringLiteral("clsCDDB"));
    cDiscora1.SetDataBaseVersion(QStringLiteral("v0.5"));
    events.clear();
    EXPECT_TRUE(cDiscora1.Query());
    // Query returns before any signal; every lookup signal arrives while WaitFor runs the event
    // loop.
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(loopback::WaitFor([&] { return events.contains(QStringLiteral("Track The Artist 3 Closing")); }));
    // The negative lookahead keeps each line that does not start with "State ".
    EXPECT_EQ(events.filter(QRegularExpression(QStringLiteral("^(?!State )"))),
              (QStringList{"Done", "Album The Album", "Artist The Artist", QStringLiteral("AllData %1").arg(kEntry.size()),
                           "Track The Artist 1 Opening", "Track The Artist 2 Middle.", "Track The Artist 3 Closing"}));
    EXPECT_EQ(server->commands, ExpectedCommands());
    // DeInit closes the drive handles; the next command opens them again.
    EXPECT_TRUE(cDiscora1.DeInit().IsEmpty());
    EXPECT_EQ(cDiscora1.DeInitCount(), 1);
    events.clear();
    // After DeInit a bare letter, without ":\", still selects the drive and raises the same
    // CDDBID.
    EXPECT_TRUE(cDiscora1.SetDrive(QString(drive->Letter())));
    EXPECT_EQ(events, QStringList{"CDDBID " + GetCDDBDiscID(id)});
    ASSERT_TRUE(cDiscora1.Widget());
}

TEST_F(HostedControl, WithoutTheLibraryTheHostGoesOn) {
    // A new scratch folder holds no control library, so creating the control fails and the host
    // object falls back to its no-control behaviour.
    automation::SetLibraryFolder(testsupport::NewScratchFolder(QStringLiteral("nolib")));
    cDiscora cDiscora1;
    EXPECT_FALSE(cDiscora1.IsCreated());
    EXPECT_FALSE(cDiscora1.CreateError().isEmpty());
    Record(cDiscora1);
    // Without a control, Init still returns 0, SetDrive and Query return false, DeInit is still
    // counted, and no signal is emitted.
    EXPECT_EQ(cDiscora1.Init(), 0);
    EXPECT_FALSE(cDiscora1.SetDrive(QString(drive->Letter())));
    EXPECT_FALSE(cDiscora1.Query());
    EXPECT_TRUE(cDiscora1.DeInit().IsEmpty());
    EXPECT_EQ(cDiscora1.DeInitCount(), 1);
    EXPECT_FALSE(cDiscora1.Widget());
    EXPECT_TRUE(events.isEmpty());
}

}  // namespace
