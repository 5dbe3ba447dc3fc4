// The CD lookup of the panel with the real CD information control and the CDDB server on
// loopback: the disc id and picture at the first step, the names after the answer.

#include "tests/cd/panel_fixture.h"

#include "app/core/folders.h"
#include "tests/discora/net/loopback.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>

namespace {

using cdpanel::Entry;
using cdpanel::PanelTest;

// A JPEG of one colour.
void WritePicture(const QString& path, QColor colour) {
    // The cover folder may not exist yet, so the parent path is created before saving.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // JPEG compression shifts a flat colour slightly, which is why Near allows a tolerance rather
    // than exact equality.
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "JPG"));
}

// Takes one sample at the middle of the label's pixmap. With a one-colour picture, any inner pixel
// carries that colour.
QColor Centre(const QLabel* label) {
    const QImage image = label->pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Each channel must differ by less than 20. For example, pure red read back as (250, 3, 0) matches
// red, while blue differs from red by 255 in two channels.
bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 20 && std::abs(a.green() - b.green()) < 20 && std::abs(a.blue() - b.blue()) < 20;
}

TEST_F(PanelTest, TheDiscIdChoosesThePictureBeforeAnyAnswer) {
    // With no connection the lookup must never reach the loopback server, which the last check
    // confirms.
    net::SetConnectedStateForTest(false);
    const QString cdJpg = DataFolder + QStringLiteral("cd.jpg");
    struct Case {
        const char* name;
        bool stored, cd;
        QColor expected;  // invalid: the default cover
    } cases[] = {{"stored cover", true, true, Qt::red}, {"cd.jpg", false, true, Qt::blue}, {"default", false, false, QColor()}};
    // Each case opens the panel twice. The first opening learns the id and the cover path. The
    // second sees the disc anew once the pictures are in place.
    for (const Case& c : cases) {
        Open();
        Step();
        const QString id = base->CdDiscId;
        ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(id).hasMatch()) << id.toStdString();
        EXPECT_NE(id, QStringLiteral("00000000"));
        EXPECT_TRUE(base->CdLookupPending);
        EXPECT_EQ(base->CdCoverFile, DataFolder + QStringLiteral("Cover/") + id + QStringLiteral(".jpg"));
        // The pictures are put in place, and the disc seen anew.
        QFile::remove(base->CdCoverFile);
        // Both files are removed first so nothing carries over between cases. Without this, the
        // red stored cover from the first case would still win in the second.
        QFile::remove(cdJpg);
        if (c.stored) WritePicture(base->CdCoverFile, Qt::red);
        if (c.cd) WritePicture(cdJpg, Qt::blue);
        // Closing and reopening makes the first step choose the picture again, now with the files
        // present.
        base->cmdCloseCD_Click();
        Open();
        Step();
        // An invalid colour marks the default case, which is compared pixel for pixel with
        // DefaultCover instead of by colour.
        if (c.expected.isValid()) {
            EXPECT_TRUE(Near(Centre(base->Cover_Pict), c.expected)) << c.name;
            EXPECT_TRUE(Near(Centre(base->Cover_Play), c.expected)) << c.name;
        } else {
            EXPECT_EQ(base->Cover_Pict->pixmap().toImage(), base->DefaultCover->pixmap().toImage()) << c.name;
        }
        // No connection: no lookup and no retry for this disc.
        Step(3);
        EXPECT_FALSE(base->CdLookupPending);
        base->cmdCloseCD_Click();
    }
    // The pump gives any stray command 100 ms to reach the server before the list is checked.
    loopback::Pump(100);
    EXPECT_TRUE(server->commands.isEmpty());
}

// The CDDB ID callback is fed directly. Only exactly eight uppercase hex digits produce a cover
// path. Lowercase, a path, nine digits and empty all produce none. The cover stays the default in
// every case.
TEST_F(PanelTest, IdsThatAreNoEightHexDigitsNameNoPicture) {
    Open();
    const struct {
        const char* id;
        bool path;
    } cases[] = {{"0A0B0C0D", true}, {"../../x", false}, {"0a0b0c0d", false}, {"0A0B0C0D0", false}, {"", false}};
    for (const auto& c : cases) {
        base->cDiscora1_CDDBID(QString::fromLatin1(c.id));
        // The id itself is stored as given, even when it names no picture.
        EXPECT_EQ(base->CdDiscId, QString::fromLatin1(c.id));
        EXPECT_EQ(!base->CdCoverFile.isEmpty(), c.path) << c.id;
        EXPECT_EQ(base->Cover_Pict->pixmap().toImage(), base->DefaultCover->pixmap().toImage()) << c.id;
    }
}

TEST_F(PanelTest, TheAnswerNamesTheDiscAndItsTracks) {
    ScriptLookup(Entry("Various", "Summer Hits", {"One / A", "Two / B", "Three / C"}));
    Open();
    Step();
    // The first step contacts the server not at all.
    EXPECT_TRUE(server->commands.isEmpty());
    Step();  // the second stage starts the lookup
    // The answer arrives asynchronously, so the test waits for the third title.
    ASSERT_TRUE(loopback::WaitFor([&] { return Entries().value(2) == QLatin1String("Three / C"); }));
    // DTITLE "Various / Summer Hits" is shown as "Various Artists - Summer Hits". The later
    // "Various Artists" entry shows unchanged.
    EXPECT_EQ(base->lbl_CD_Album->text(), QStringLiteral("Various Artists - Summer Hits"));
    EXPECT_EQ(Entries(), (QStringList{"One / A", "Two / B", "Three / C"}));
    EXPECT_EQ(base->CdLookupTrackCount, 3);
    // Three commands are exchanged: hello, query and read.
    ASSERT_EQ(server->commands.size(), 3);
    EXPECT_EQ(server->commands[0], QByteArray("cddb hello clsCDDB localhost clsCDDB v0.5"));
    // The query carries the disc id, the track count 3 and the first track's frame offset 150.
    EXPECT_TRUE(server->commands[1].startsWith("cddb query " + base->CdDiscId.toLatin1() + " 3 150 "))
        << server->commands[1].toStdString() << " " << base->CdDiscId.toStdString();
    // The selection stays where the disc is.
    EXPECT_EQ(base->Combo_Tracklist->currentIndex(), 0);

    // After Exit CD Player and a new opening the disc is asked again from the first stage.
    ScriptLookup(Entry("Various Artists", "Winter", {"X", "Y", "Z"}));
    base->cmdCloseCD_Click();
    EXPECT_EQ(base->cDiscora1->DeInitCount(), 1);
    Open();
    // Two steps are needed because the lookup starts at the second stage.
    Step(2);
    ASSERT_TRUE(loopback::WaitFor([&] { return Entries().value(2) == QLatin1String("Z"); }));
    EXPECT_EQ(base->lbl_CD_Album->text(), QStringLiteral("Various Artists - Winter"));
    // Three more commands (6 in all) show that the reopened disc is looked up again rather than
    // reusing the first answer.
    EXPECT_EQ(server->commands.size(), 6);
}

TEST_F(PanelTest, AFailedLookupChangesNothing) {
    server->Greet(cdpanel::kGreeting);
    server->Answer("cddb hello", cdpanel::kHelloOk);
    // A 202 answer means no match, so no read follows.
    server->Answer("cddb query", "202 No match found\r\n");
    Open();
    Step(2);
    ASSERT_TRUE(loopback::WaitFor([&] { return server->commands.size() >= 2; }));
    // Waiting past the second command and pumping lets any late handling finish before the names
    // are checked.
    loopback::Pump(300);
    EXPECT_EQ(Entries(), (QStringList{"Track 1", "Track 2", "Track 3"}));
    EXPECT_TRUE(base->lbl_CD_Album->text().isEmpty());
    Step();
    // The status still reads as for an unnamed disc.
    EXPECT_EQ(Status(), QStringLiteral("Selected track 1 from 3"));
}

TEST_F(PanelTest, TitlesForTracksThatAreGoneAreDropped) {
    Open();
    Step();
    // The track count is set by hand here, since no lookup answer arrives in this test.
    base->CdLookupTrackCount = 3;
    // Track numbers count from 1: title 2 lands at list index 1. Track 4 exceeds the count of 3
    // and is dropped.
    base->cDiscora1_Track(QStringLiteral("A"), 2, QStringLiteral("Second"));
    base->cDiscora1_Track(QStringLiteral("A"), 4, QStringLiteral("Fourth"));
    EXPECT_EQ(Entries(), (QStringList{"Track 1", "Second", "Track 3"}));
    // The disc went: the list is empty and late titles fall away.
    base->cmd_Player_Click(5);
    Step();
    ASSERT_TRUE(Entries().isEmpty());
    // A title arriving after the list emptied adds nothing.
    base->cDiscora1_Track(QStringLiteral("A"), 1, QStringLiteral("Late"));
    EXPECT_TRUE(Entries().isEmpty());
}

// Gives the disc twelve tracks of 2 seconds each instead of the default three.
class TwelveTracks : public PanelTest {
protected:
    QVector<double> Tracks() const override { return QVector<double>(12, 2.0); }
};

// Thirteen titles arrive for twelve tracks. The waiting stops at the twelfth, and the 200 ms pump
// gives a thirteenth the chance to appear if it were going to.
TEST_F(TwelveTracks, AThirteenthTitleIsDropped) {
    QList<QByteArray> titles;
    for (int i = 1; i <= 13; ++i) titles << "Song " + QByteArray::number(i);
    ScriptLookup(Entry("Band", "Dozen", titles));
    Open();
    Step(2);
    ASSERT_TRUE(loopback::WaitFor([&] { return Entries().value(11) == QLatin1String("Song 12"); }))
        << Entries().join(QLatin1Char(',')).toStdString() << " " << server->commands.size() << " " << Status().toStdString();
    loopback::Pump(200);
    ASSERT_EQ(Entries().size(), 12);
    EXPECT_EQ(Entries().first(), QStringLiteral("Song 1"));
    EXPECT_EQ(base->lbl_CD_Album->text(), QStringLiteral("Band - Dozen"));
    EXPECT_EQ(Status(), QStringLiteral("Selected track 1 from 12"));
}

}  // namespace
