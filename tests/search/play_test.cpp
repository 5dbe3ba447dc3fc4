// Playing and adding the tracks that match the search's chosen texts, with the real player
// (into a fakesink) on an offscreen main window over real MP3 files.

#include "tests/search/search_support.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"

#include <QCheckBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

TestLibrary* playLibrary = nullptr;

QVector<TrackSpec> PlayTracks() {
    auto track = [](const char* artist, const char* album, const char* title, bool exists = true) {
        TrackSpec s;
        s.artist = QString::fromUtf8(artist), s.album = QString::fromUtf8(album), s.title = QString::fromUtf8(title);
        s.track = QStringLiteral("1");
        s.createFile = exists;
        return s;
    };
    return {track("Alpha", "Gold", "One"),    track("ALPHA", "Gold", "Two"),   track("alpha", "Silver", "Three"),
            track("Alpha", "Gold", "Four"),  track("Alpha", "Gold", "Five", false),
            track("Beta", "Gold", "One"),     track("Beta", "Bronze", "Six"),
            track("Gamma", "Tin", "Seven", false), track("Gamma", "Tin", "Eight")};
}

class SearchPlay : public searchtest::SearchWindowTest {
protected:
    static void SetUpTestSuite() { playLibrary = new TestLibrary(MakeLibrary(PlayTracks())); }
    static void TearDownTestSuite() {
        delete playLibrary;
        playLibrary = nullptr;
    }
    void SetUp() override {
        Start(*playLibrary, 9);
        base->CheckRandom->setChecked(false);
        GiveArtistATrailingBlank(QStringLiteral("Four"));
    }

    // The track paths of the rows whose titles are listed, in row order (a title "Title@Artist"
    // names the row by both).
    QStringList PathsOf(const QStringList& keys) const {
        QStringList paths;
        for (int row = 1; row <= base->MP3_List->Count(); ++row) {
            const QString title = base->MP3_List->SubItem(row, FieldTitle);
            const QString artist = base->MP3_List->Text(row);
            if (keys.contains(title) || keys.contains(title + QLatin1Char('@') + artist))
                paths << base->MP3_List->SubItem(row, FieldFolder) + QLatin1Char('/') + base->MP3_List->SubItem(row, FieldFilename);
        }
        return paths;
    }
    static QStringList Entries() {
        QStringList out;
        for (int i = 1; i <= PlayListCount; ++i) out << PlayListFiles.value(i);
        return out;
    }
    // Starts the play list with one track that no search here matches.
    void PlayOther() {
        const QString other = PathsOf({QStringLiteral("Six")}).value(0);
        base->Add_Entree_To_PlayList(other);
        PlayListIndex = 1;
        base->Play_Track_Click();
        ASSERT_TRUE(IsPlaying);
        ASSERT_EQ(PlayingFile, other);
    }
};

struct Case {
    const char* name;
    int option1, option2, level;
    const char *text1, *text2, *text3;
    QStringList existing;  // the matching rows whose files exist, by title (or title@artist)
};

// Whole fields compared ignoring letter case, field by field in the order of the options;
// rows whose files are missing are skipped.
const Case kCases[] = {
    {"level 1 on Artist", 0, 0, 1, "Alpha", "", "", {"One@Alpha", "Two", "Three"}},
    {"level 1 on Title", 2, 0, 1, "ONE", "", "", {"One@Alpha", "One@Beta"}},
    {"level 2: Album, then Artist", 1, 0, 2, "gold", "alpha", "", {"One@Alpha", "Two"}},
    {"level 2: Artist, then Title", 0, 1, 2, "beta", "six", "", {"Six"}},
    {"level 3: Title, Album, then Artist", 2, 1, 3, "one", "GOLD", "Alpha", {"One@Alpha"}},
    {"level 3: Artist, Album, then Title", 0, 0, 3, "alpha", "gold", "TWO", {"Two"}},
    {"first match missing", 0, 0, 1, "gamma", "", "", {"Eight"}},
    {"no match", 0, 0, 1, "Delta", "", "", {}},
    {"blank not trimmed", 0, 0, 1, "Alpha ", "", "", {"Four"}},
    {"level-1 option outside the fields", 3, 0, 1, "Alpha", "", "", {}},
    {"level-2 option outside the fields", 0, 2, 2, "Alpha", "Gold", "", {}},
};

void Choose(const Case& c) {
    SearchOption1 = static_cast<qint16>(c.option1);
    SearchOption2 = static_cast<qint16>(c.option2);
    SearchText1 = QString::fromUtf8(c.text1);
    SearchText2 = QString::fromUtf8(c.text2);
    SearchText3 = QString::fromUtf8(c.text3);
    CurrentSearchLevel = static_cast<qint16>(c.level);
}

TEST_F(SearchPlay, AddOnAnEmptyListPlaysTheFirstMatch) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        base->mnu_PlayList_Clear_Click();
        MenuRefreshPending = false;
        Choose(c);
        base->CommandAdd_Click();
        const QStringList expected = PathsOf(c.existing);
        EXPECT_EQ(Entries(), expected);
        EXPECT_EQ(base->Play_List->Count(), expected.size());
        EXPECT_EQ(IsPlaying, !expected.isEmpty());
        if (!expected.isEmpty()) {
            EXPECT_EQ(PlayingFile, expected.first());
            EXPECT_EQ(PlayListIndex, 1);
        }
        EXPECT_TRUE(MenuRefreshPending);
    }
}

TEST_F(SearchPlay, PlayStopsEmptiesAndPlaysTheMatches) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        base->mnu_PlayList_Clear_Click();
        PlayOther();
        Choose(c);
        base->CommandPlay_Click();
        const QStringList expected = PathsOf(c.existing);
        EXPECT_EQ(Entries(), expected);
        EXPECT_EQ(base->Play_List->Count(), expected.size());
        if (expected.isEmpty()) {
            // No match: the player stopped and the play list is empty.
            EXPECT_FALSE(IsPlaying);
            EXPECT_EQ(PlayListIndex, 0);
        } else {
            EXPECT_TRUE(IsPlaying);
            EXPECT_EQ(PlayingFile, expected.first());
        }
    }
}

TEST_F(SearchPlay, AddToAListThatPlaysNeverRestarts) {
    PlayOther();
    const auto graph = MediaControl;
    const QString playing = PlayingFile;
    Choose(kCases[0]);
    base->CommandAdd_Click();
    EXPECT_EQ(Entries(), QStringList{playing} + PathsOf(kCases[0].existing));
    EXPECT_EQ(MediaControl, graph);
    EXPECT_EQ(PlayingFile, playing);
    EXPECT_EQ(PlayListIndex, 1);
    EXPECT_TRUE(IsPlaying);
    // The rows of the entries are the matching library rows.
    EXPECT_EQ(base->Play_List->Text(2), QStringLiteral("Alpha"));
    EXPECT_EQ(base->Play_List->SubItem(3, 2), QStringLiteral("Two"));
}

// Level 0 (no choice in force) plays and adds nothing.
TEST_F(SearchPlay, NoChoiceDoesNothing) {
    PlayOther();
    Choose(kCases[0]);
    CurrentSearchLevel = 0;
    MenuRefreshPending = false;
    base->CommandAdd_Click();
    base->CommandPlay_Click();
    EXPECT_EQ(PlayListCount, 1);
    EXPECT_TRUE(IsPlaying);
    EXPECT_FALSE(MenuRefreshPending);
}

// With an empty library neither Add nor Play changes anything, not even the player.
TEST(SearchPlayEmpty, AnEmptyLibraryChangesNothing) {
    ResetProgram();
    ui::script::Session boxes;
    const TestLibrary empty = MakeLibrary({});
    auto base = StartProgram(empty.otl);
    ASSERT_TRUE(base);
    ASSERT_EQ(base->MP3_List->Count(), 0);
    base->Main_Timer->stop();
    const QString outside = testsupport::NewScratchFolder(QStringLiteral("outside")) + QStringLiteral("/Outside.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(outside, 2.0));
    base->Add_Entree_To_PlayList(outside);
    PlayListIndex = 1;
    base->Play_Track_Click();
    ASSERT_TRUE(IsPlaying);
    const auto graph = MediaControl;
    SearchOption1 = 0;
    SearchText1 = QStringLiteral("Outside");
    for (int level = 1; level <= 3; ++level) {
        CurrentSearchLevel = static_cast<qint16>(level);
        MenuRefreshPending = false;
        base->CommandPlay_Click();
        base->CommandAdd_Click();
        EXPECT_EQ(PlayListCount, 1);
        EXPECT_EQ(MediaControl, graph);
        EXPECT_TRUE(IsPlaying);
        EXPECT_FALSE(MenuRefreshPending);
    }
    base->Stop_Track_Click();
}

}  // namespace
