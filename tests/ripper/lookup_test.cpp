// The CD lookup of the ripper window through the real CD information control and the loopback
// CDDB server: the messages without a disc id and without a connection, the caption during the
// exchange, the names filled in, the various-artists split, the focus step after Done, the
// error message, and a data-first disc's names on their rows. Also the window's picture.

#include "tests/ripper/window_fixture.h"

#include "tests/doubles/cddb_server.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

using namespace riptest;

namespace {

const QByteArray kGreeting = "201 loopback CDDBP server v1.5PL2 ready\r\n";
const QByteArray kHelloOk = "200 Hello and welcome clsCDDB running clsCDDB v0.5.\r\n";

QByteArray Entry(const QByteArray& title, const QList<QByteArray>& tracks) {
    QByteArray e = "210 rock 0a0b0c0d CD database entry follows (until terminating `.')\r\n# xmcd\r\nDISCID=0a0b0c0d\r\n";
    e += "DTITLE=" + title + "\r\nDYEAR=1999\r\n";
    for (int i = 0; i < tracks.size(); ++i) e += "TTITLE" + QByteArray::number(i) + "=" + tracks[i] + "\r\n";
    e += "EXTD=\r\nPLAYORDER=\r\n.\r\n";
    return e;
}

class RipperLookup : public RipperWindow {
protected:
    void SetUp() override {
        RipperWindow::SetUp();
        server = std::make_unique<testdoubles::CddbServer>();
        ASSERT_NE(server->Port(), 0);
        Jack::SetLookupServer(QStringLiteral("127.0.0.1"), server->Port());
    }
    void TearDown() override {
        RipperWindow::TearDown();
        server.reset();
        Jack::SetLookupServer(QStringLiteral("gnudb.gnudb.org"), 8880);
    }

    void Script(const QByteArray& entry) {
        server->Greet(kGreeting);
        server->Answer("cddb hello", kHelloOk);
        server->Answer("cddb query", "200 rock 0a0b0c0d Some / Disc\r\n");
        server->Answer("cddb read", entry);
    }

    // Opens the window, reads a disc and runs the lookup until Done (and the timer) or an error.
    Jack* LookUp(const testdoubles::AudioDiscImage& disc) {
        Jack* j = Open();
        if (!j) return nullptr;
        j->activateWindow();
        (void)QTest::qWaitForWindowActive(j);
        Pick(j, IndexOf(disc));
        QObject::connect(j, &QWidget::windowTitleChanged, [this](const QString& t) { captions << t; });
        j->CommandInfo_Click();
        WaitFor([&] { return j->Timer1.isActive() || !boxes->History().isEmpty(); });
        return j;
    }

    // The title a box without a title of its own shows: the program's.
    QString ProgramTitle() {
        ui::MsgBox(QStringLiteral("probe"));
        const QString title = boxes->Last().title;
        boxes->Clear();
        return title;
    }

    std::unique_ptr<testdoubles::CddbServer> server;
    QStringList captions;
};

TEST_F(RipperLookup, MessagesWithoutADiscIdAndWithoutAConnection) {
    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    j->CommandInfo_Click();
    const auto noId = boxes->Last();
    EXPECT_EQ(noId.text, QStringLiteral("Please selecte a legal audio CD drive."));
    EXPECT_EQ(noId.icon, ui::Information);
    EXPECT_EQ(noId.title, ProgramTitle());
    EXPECT_FALSE(j->RipBusy);

    Pick(j, IndexOf(good));
    net::SetConnectedStateForTest(false);
    boxes->Clear();
    j->CommandInfo_Click();
    EXPECT_EQ(boxes->Last().text, QStringLiteral("There is not an internet connection..."));
    EXPECT_EQ(boxes->Last().icon, ui::Information);
    EXPECT_FALSE(j->RipBusy);
    EXPECT_TRUE(server->commands.isEmpty());
}

TEST_F(RipperLookup, NamesFilledAndTheFocusStepAfterDone) {
    Script(Entry("The Artist / The Album", {"Opening", "<b>Middle</b>", "Closing"}));
    Jack* j = LookUp(good);
    ASSERT_NE(j, nullptr);
    ASSERT_TRUE(boxes->History().isEmpty()) << boxes->Last().text.toStdString();
    ASSERT_TRUE(j->Timer1.isActive());
    // The caption showed the exchange and is back to the plain caption.
    ASSERT_GE(captions.size(), 2);
    EXPECT_TRUE(captions.first().startsWith(QStringLiteral("Yarl The Ripper!!! - ")));
    EXPECT_EQ(captions.last(), QStringLiteral("Yarl The Ripper!!!"));
    EXPECT_EQ(j->windowTitle(), QStringLiteral("Yarl The Ripper!!!"));
    // The hello carried the window's user, client and version.
    ASSERT_FALSE(server->commands.isEmpty());
    EXPECT_TRUE(server->commands.first().startsWith("cddb hello clsCDDB "));
    EXPECT_TRUE(server->commands.first().endsWith(" clsCDDB v0.5"));

    EXPECT_EQ(j->LabelAlbum->text(), QStringLiteral("The Album"));
    EXPECT_EQ(j->LabelArtist->text(), QStringLiteral("The Artist"));
    EXPECT_FALSE(j->CheckVA->isChecked());
    // Names from the server are plain text.
    EXPECT_EQ(Rows(j), (QStringList{"1|The Artist|Opening|00:03|x", "2|The Artist|<b>Middle</b>|00:02|x",
                                    "3|The Artist|Closing|00:02|x"}));
    EXPECT_EQ(j->TextTrackTitle->text(), QStringLiteral("Opening"));

    // One second after Done: the first row, its names in the boxes, the title box focused.
    j->List_CD_Tracks->setCurrentItem(j->List_CD_Tracks->topLevelItem(2));
    j->TextTrackTitle->setText(QStringLiteral("elsewhere"));
    j->LabelAlbum->setFocus();
    ASSERT_TRUE(WaitFor([&] { return !j->Timer1.isActive(); }, 3000));
    EXPECT_EQ(j->List_CD_Tracks->currentItem(), j->List_CD_Tracks->topLevelItem(0));
    EXPECT_EQ(j->TextTrackTitle->text(), QStringLiteral("Opening"));
    EXPECT_EQ(QApplication::focusWidget(), j->TextTrackTitle);
    EXPECT_EQ(j->TextTrackTitle->selectedText(), QStringLiteral("Opening"));

    // The window's picture with a disc read and its names from the server.
    const QString shot = qEnvironmentVariable("TUNARIUM_RIPPER_SCREENSHOT");
    if (!shot.isEmpty()) { EXPECT_TRUE(j->grab().save(shot)); }
}

TEST_F(RipperLookup, VariousArtistsSplitTrackNames) {
    Script(Entry("Various / Mixed Bag", {"Singer One / Song One", "Band-Two - Song - Two", "NoSeparatorHere"}));
    Jack* j = LookUp(good);
    ASSERT_NE(j, nullptr);
    ASSERT_TRUE(j->Timer1.isActive());
    EXPECT_EQ(j->LabelArtist->text(), QStringLiteral("Various Artists"));
    EXPECT_TRUE(j->CheckVA->isChecked());
    EXPECT_TRUE(j->LabelArtist->isHidden());
    EXPECT_FALSE(j->LabelVA->isHidden());
    EXPECT_TRUE(j->TextTrackArtist->isEnabled());
    EXPECT_EQ(Rows(j), (QStringList{"1|Singer One|Song One|00:03|x", "2|Band-Two - Song|Two|00:02|x",
                                    "3|Artist 3|NoSeparatorHere|00:02|x"}));
    ASSERT_TRUE(WaitFor([&] { return !j->Timer1.isActive(); }, 3000));
    EXPECT_EQ(QApplication::focusWidget(), j->TextTrackArtist);
}

TEST_F(RipperLookup, TheSplitRules) {
    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    Pick(j, IndexOf(good));
    struct Case {
        const char* name;
        const char* artist;
        const char* title;
    };
    const Case cases[] = {
        {"A / B", "A", "B"},            {"A/B-C", "A", "B-C"},         {"A - B_C", "A", "B_C"},
        {"A_B", "A", "B"},              {"A \\ B", "A", "B"},          {"  Whole  ", "Artist 1", "Whole"},
        {"/Leading", "", "Leading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        j->List_CD_Tracks->topLevelItem(0)->setText(1, QStringLiteral("Artist 1"));
        j->cDiscora1_Track(QStringLiteral("Various"), 1, QString::fromLatin1(c.name));
        EXPECT_EQ(j->List_CD_Tracks->topLevelItem(0)->text(1), QString::fromLatin1(c.artist));
        EXPECT_EQ(j->List_CD_Tracks->topLevelItem(0)->text(2), QString::fromLatin1(c.title));
        EXPECT_EQ(j->TextTrackTitle->text(), QString::fromLatin1(c.title));
    }
    // Positions outside the rows change nothing.
    const QStringList before = Rows(j);
    j->cDiscora1_Track(QStringLiteral("X"), 4, QStringLiteral("Beyond"));
    j->cDiscora1_Track(QStringLiteral("X"), 0, QStringLiteral("Before"));
    j->cDiscora1_Track(QStringLiteral("X"), -3, QStringLiteral("Negative"));
    EXPECT_EQ(Rows(j), before);
}

TEST_F(RipperLookup, LookupFailureShowsTheControlsMessage) {
    server->Greet(kGreeting);
    server->Answer("cddb hello", kHelloOk);
    server->Answer("cddb query", "202 No match for disc ID 0a0b0c0d.\r\n");
    Jack* j = LookUp(good);
    ASSERT_NE(j, nullptr);
    ASSERT_FALSE(boxes->History().isEmpty());
    const auto failed = boxes->Last();
    EXPECT_EQ(failed.text, QStringLiteral("Query failed(2)"));
    EXPECT_EQ(failed.icon, ui::Critical);
    EXPECT_EQ(failed.title, ProgramTitle());
    EXPECT_EQ(j->LabelAlbum->text(), QStringLiteral("Album"));
    EXPECT_EQ(Rows(j).first(), QStringLiteral("1|Artist 1|Title 1|00:03|x"));
}

TEST_F(RipperLookup, DataFirstDiscNamesLandOnRowPositions) {
    // The server names three tracks; the window has two rows (disc tracks 2 and 3).
    Script(Entry("The Artist / The Album", {"First", "Second", "Third"}));
    Jack* j = LookUp(dataFirst);
    ASSERT_NE(j, nullptr);
    ASSERT_TRUE(j->Timer1.isActive());
    EXPECT_EQ(Rows(j), (QStringList{"2|The Artist|First|00:03|x", "3|The Artist|Second|01:02|x"}));
}

}  // namespace
