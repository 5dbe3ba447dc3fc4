// PlayList > Play and Add on a real library of tagged MP3 files and the fakesink player: which
// rows join the play list and in which order, the messages, where playback starts, and the
// WAV and WMA items.

#include "tests/window/fixture.h"

#include "app/core/services.h"
#include "app/library/global.h"
#include "app/player/player.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"

#include <QCheckBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

TrackSpec Spec(const char* artist, const char* album, const char* track, const char* title, const char* va = "No") {
    TrackSpec t;
    t.artist = QString::fromUtf8(artist);
    t.album = QString::fromUtf8(album);
    t.track = QString::fromUtf8(track);
    t.title = QString::fromUtf8(title);
    t.va = QString::fromUtf8(va);
    // One file name per title, so equal track numbers never share a file.
    t.fileName = t.title + QStringLiteral(".mp3");
    return t;
}

QVector<TrackSpec> CommandTracks() {
    QVector<TrackSpec> t;
    t << Spec("Ann", "Gold", "2", "Two") << Spec("Ann", "Gold", "10", "Ten") << Spec("Ann", "Gold", "1", "One")
      << Spec("Ann", "Gold", "5", "apple") << Spec("Ann", "Gold", "5", "Bee") << Spec("Ann", "Gold", "7/12", "Seven")
      << Spec("Ann", "Gold", "", "Blank") << Spec("Ann", "Gold", "40000", "Huge");
    TrackSpec gone = Spec("Ann", "Gold", "3", "Gone");
    gone.createFile = false;
    TrackSpec old = Spec("Ann", "Gold", "4", "Old");
    old.mpeg2 = true;
    t << gone << old;
    t << Spec("ann", "Gold", "6", "Case") << Spec("Ann", "Silver", "1", "Other");
    // A compilation: three various-artists rows, one row of the same album that is not.
    t << Spec("Xa", "Mix", "2", "B", "Yes") << Spec("Yb", "Mix", "2", "B", "Yes") << Spec("Zz", "Mix", "1", "A", "Yes")
      << Spec("Zc", "Mix", "3", "C", "No");
    // A various-artists album whose first row has no artist.
    t << Spec("", "Duo", "1", "Solo", "Yes") << Spec("Qq", "Duo", "2", "Pair", "Yes");
    t << Spec("", "", "9", "Nobody");
    return t;
}

TestLibrary* library = nullptr;

class PlayAddCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { library = new TestLibrary(MakeLibrary(CommandTracks())); }
    static void TearDownTestSuite() {
        delete library;
        library = nullptr;
    }
    void SetUp() override {
        ResetProgram();
        base = StartProgram(library->otl);
        ASSERT_TRUE(base);
        base->Main_Timer->stop();
        base->CheckRandom->setChecked(false);
        boxes.Clear();
    }
    void TearDown() override {
        if (base) base->Stop_Track_Click();
    }
    int Row(const QString& title) const {
        for (int r = 1; r <= base->MP3_List->Count(); ++r)
            if (base->MP3_List->SubItem(r, 3) == title) return r;
        ADD_FAILURE() << "no row " << title.toStdString();
        return 0;
    }
    void Select(const QString& title) { base->MP3_List->SetSelectedItem(Row(title)); }
    QStringList PlayListTitles() const {
        QStringList titles;
        for (int i = 1; i <= PlayListCount; ++i) titles << base->Play_List->SubItem(i, 2);
        EXPECT_EQ(base->Play_List->Count(), PlayListCount);
        return titles;
    }
    QString PathOf(const QString& title) const {
        const int r = Row(title);
        return base->MP3_List->SubItem(r, 8) + QLatin1Char('/') + base->MP3_List->SubItem(r, 9);
    }

    ui::script::Session boxes;
    std::unique_ptr<Base> base;
};

TEST_F(PlayAddCommands, RowsOrderAndMessagesOfEveryCommand) {
    using Handler = void (Base::*)();
    struct Case {
        const char* name;
        Handler command;
        QString current;            // the current row ("" = none)
        QStringList selected;       // further selected rows
        QStringList before;         // play list before the command
        QStringList expected;       // play list after it
        QString messageTitle;       // "" = no message
        QString messageText;
    };
    const QStringList ann = {"Two", "Ten", "One", "apple", "Bee", "Seven", "Blank", "Huge", "Other"};
    const QVector<Case> cases = {
        {"Track Add appends", &Base::mnu_Track_Add_Click, "Ten", {}, {"One"}, {"One", "Ten"}, "", ""},
        {"Track Add missing file", &Base::mnu_Track_Add_Click, "Gone", {}, {"One"}, {"One"}, "File not found", ""},
        {"Track Add MPEG-2", &Base::mnu_Track_Add_Click, "Old", {}, {"One"}, {"One"}, "Not Mpeg 1/Layer 3", ""},
        {"Track Add without current row", &Base::mnu_Track_Add_Click, "", {}, {"One"}, {"One"}, "", ""},
        {"Track Play replaces", &Base::mnu_Track_Play_Click, "Ten", {}, {"One", "Two"}, {"Ten"}, "", ""},
        {"Track Play missing file", &Base::mnu_Track_Play_Click, "Gone", {}, {"One"}, {}, "File not found", ""},
        // Exact artist only: "ann" is another artist; missing and MPEG-2 files are skipped.
        {"Artist Add", &Base::mnu_Artist_Add_Click, "One", {}, {"Case"}, QStringList{"Case"} + ann, "", ""},
        {"Artist Play", &Base::mnu_Artist_Play_Click, "One", {}, {"Case"}, ann, "", ""},
        {"Artist Add empty artist", &Base::mnu_Artist_Add_Click, "Nobody", {}, {"One"}, {"One"}, "Unknown Artist",
         "No Artist known for this Track"},
        // Track order: 7/12 counts as 7, no number and one beyond 16 bits as 0; equal numbers by
        // title with upper-case first.
        {"Album Add", &Base::mnu_Album_Add_Click, "Ten", {}, {}, {"Blank", "Huge", "One", "Two", "Bee", "apple", "Seven", "Ten"},
         "", ""},
        {"Album Play", &Base::mnu_Album_Play_Click, "Two", {}, {"Other"},
         {"Blank", "Huge", "One", "Two", "Bee", "apple", "Seven", "Ten"}, "", ""},
        // Album Play whose current row's file is missing: the others still come.
        {"Album Play current missing", &Base::mnu_Album_Play_Click, "Gone", {}, {"Other"},
         {"Blank", "Huge", "One", "Two", "Bee", "apple", "Seven", "Ten"}, "", ""},
        {"Album Add empty album", &Base::mnu_Album_Add_Click, "Nobody", {}, {}, {}, "Unknown Artist/Album",
         "No Artist/Album known for this Track"},
        // Various artists: every VA row of the album whatever its artist, an empty artist allowed.
        {"Album Add various artists", &Base::mnu_Album_Add_Click, "Solo", {}, {}, {"Solo", "Pair"}, "", ""},
        {"Album Add not various", &Base::mnu_Album_Add_Click, "C", {}, {}, {"C"}, "", ""},
        {"Selection Add", &Base::mnu_Selection_Add_Click, "Ten", {"Gone", "One", "Case"}, {"Two"},
         {"Two", "Ten", "One", "Case"}, "", ""},
        {"Selection Play", &Base::mnu_Selection_Play_Click, "Ten", {"Old", "One"}, {"Two"}, {"Ten", "One"}, "", ""},
        {"Selection Play without current row", &Base::mnu_Selection_Play_Click, "", {}, {"Two"}, {"Two"}, "", ""},
        {"All Play without current row", &Base::mnu_All_Play_Click, "", {}, {"Two"}, {"Two"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base->mnu_PlayList_Clear_Click();
        for (const QString& t : c.before) base->Add_To_PlayList(PathOf(t), Row(t));
        if (!c.before.isEmpty()) PlayListIndex = 1;
        base->MP3_List->SetSelectedItem(0);
        base->MP3_List->SetMultiSelect(true);
        for (int r = 1; r <= base->MP3_List->Count(); ++r) base->MP3_List->SetSelected(r, false);
        if (!c.current.isEmpty()) Select(c.current);
        for (const QString& s : c.selected) base->MP3_List->SetSelected(Row(s), true);
        if (!c.current.isEmpty()) {
            ASSERT_EQ(base->MP3_List->SelectedItem(), Row(c.current));
        }
        boxes.Clear();
        (base.get()->*c.command)();
        QStringList expected = c.expected;
        // The list view's row order decides the order of the row walks; the album order not.
        if (c.command == &Base::mnu_Selection_Add_Click || c.command == &Base::mnu_Selection_Play_Click ||
            c.command == &Base::mnu_Artist_Add_Click || c.command == &Base::mnu_Artist_Play_Click) {
            const qsizetype fixed = c.command == &Base::mnu_Selection_Add_Click || c.command == &Base::mnu_Artist_Add_Click
                                        ? c.before.size()
                                        : 0;
            QStringList walked = expected.mid(fixed);
            std::sort(walked.begin(), walked.end(), [this](const QString& a, const QString& b) { return Row(a) < Row(b); });
            expected = expected.mid(0, fixed) + walked;
        }
        EXPECT_EQ(PlayListTitles(), expected);
        if (c.messageTitle.isEmpty()) {
            EXPECT_EQ(boxes.Count(), 0);
        } else {
            ASSERT_EQ(boxes.Count(), 1);
            EXPECT_EQ(boxes.Last().title, c.messageTitle);
            EXPECT_EQ(boxes.Last().text, c.messageText.isEmpty() ? PathOf(c.current) : c.messageText);
            EXPECT_EQ(boxes.Last().buttons, ui::OKOnly);
            EXPECT_EQ(boxes.Last().icon, 0);
        }
        // Playback starts at the first entry added to an empty list; an Add to a list that had
        // entries starts nothing.
        if (c.current.isEmpty()) {
            EXPECT_FALSE(IsPlaying);  // the command did nothing
        } else if (c.before.isEmpty() || c.command == &Base::mnu_Track_Play_Click || c.command == &Base::mnu_Artist_Play_Click ||
            c.command == &Base::mnu_Album_Play_Click || c.command == &Base::mnu_Selection_Play_Click) {
            if (expected.isEmpty()) {
                EXPECT_FALSE(IsPlaying);
            } else {
                EXPECT_TRUE(IsPlaying);
                EXPECT_EQ(PlayingFile, PathOf(expected.first()));
                EXPECT_EQ(PlayListIndex, 1);
            }
        } else {
            EXPECT_FALSE(IsPlaying);
        }
    }
}

TEST_F(PlayAddCommands, AlbumEqualKeysFollowTheExchangeSort) {
    // C and D (track 2, "B") and E (track 1, "A") of one various-artists album, in this list
    // order; C is current. The exchange sort gives E, D, C: equal keys do not keep their order.
    auto rowOf = [this](const QString& artist) {
        for (int r = 1; r <= base->MP3_List->Count(); ++r)
            if (base->MP3_List->Text(r) == artist && base->MP3_List->SubItem(r, 1) == QLatin1String("Mix")) return r;
        return 0;
    };
    const int c = rowOf(QStringLiteral("Xa")), d = rowOf(QStringLiteral("Yb")), e = rowOf(QStringLiteral("Zz"));
    ASSERT_LT(c, d);
    ASSERT_LT(d, e);
    base->MP3_List->SetSelectedItem(c);
    base->mnu_Album_Add_Click();
    ASSERT_EQ(PlayListCount, 3);
    QStringList artists;
    for (int i = 1; i <= 3; ++i) artists << base->Play_List->Text(i);
    EXPECT_EQ(artists, (QStringList{"Zz", "Yb", "Xa"}));

    EXPECT_EQ(AlbumSortKey("7", "Intro"), QStringLiteral("007 Intro"));
    EXPECT_EQ(AlbumSortKey("1012", "x"), QStringLiteral("012 x"));
    EXPECT_EQ(AlbumSortKey("7/12", "x"), QStringLiteral("007 x"));
    EXPECT_EQ(AlbumSortKey("", "x"), QStringLiteral("000 x"));
    EXPECT_EQ(AlbumSortKey("40000", "x"), QStringLiteral("000 x"));
    EXPECT_LT(AlbumSortKey("5", "Bee"), AlbumSortKey("5", "apple"));
}

TEST_F(PlayAddCommands, ArtistAddStartsAtTheFirstRowAdded) {
    // The first Ann row in list order may be the missing one: playback starts at the first
    // row that was added.
    Select(QStringLiteral("One"));
    base->mnu_Artist_Add_Click();
    ASSERT_GT(PlayListCount, 0);
    EXPECT_TRUE(IsPlaying);
    EXPECT_EQ(PlayingFile, PlayListFiles[1]);
    EXPECT_TRUE(MenuRefreshPending);
}

TEST_F(PlayAddCommands, TrackPlayOnAMissingFileStopsEmptiesThenTells) {
    Select(QStringLiteral("One"));
    base->mnu_Track_Add_Click();
    ASSERT_TRUE(IsPlaying);
    Select(QStringLiteral("Gone"));
    boxes.Clear();
    base->mnu_Track_Play_Click();
    EXPECT_FALSE(IsPlaying);
    EXPECT_EQ(PlayListCount, 0);
    EXPECT_EQ(base->Play_List->Count(), 0);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("File not found"));
}

TEST_F(PlayAddCommands, WavAndWmaItemsTakeAChosenFile) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("wav"));
    const QString wav = folder + QStringLiteral("/Chime.WAV");
    ASSERT_TRUE(testsupport::MakeWav(wav, 1.0));
    // Upper-case extension is accepted; the prompts give the row's texts.
    boxes.File(wav).Input(QStringLiteral("Bell")).Input(QStringLiteral("Tower")).Input(QStringLiteral("Noon"));
    base->MP3_List->SetSelectedItem(0);
    base->mnu_Wav_Add_Click();
    ASSERT_EQ(PlayListCount, 1);
    EXPECT_EQ(PlayListFiles[1], wav);
    EXPECT_EQ(base->Play_List->RowTexts(1).mid(0, 3), (QStringList{"Bell", "Tower", "Noon"}));
    EXPECT_TRUE(IsPlaying);
    const ui::script::Shown dialog = boxes.History().first();
    EXPECT_EQ(dialog.kind, QStringLiteral("file"));
    EXPECT_EQ(dialog.title, QStringLiteral("Open WAV Audio Track"));
    EXPECT_EQ(dialog.filter, QStringLiteral("WAV Files (*.wav)") + QChar(0) + QStringLiteral("*.wav") + QChar(0));
    EXPECT_EQ(dialog.defaultExtension, QStringLiteral("wav"));
    EXPECT_EQ(dialog.folder, GetSpecialFolder(13));

    // Another extension, or a cancelled dialog, does nothing.
    boxes.Clear();
    boxes.File(folder + QStringLiteral("/Chime.mp3")).File(QString());
    base->mnu_Wma_Add_Click();
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Open WMA Audio Track"));
    base->mnu_Wav_Add_Click();
    EXPECT_EQ(PlayListCount, 1);
    EXPECT_EQ(boxes.Count(), 2);
}

// Finding the playing row among rows of the same artist: it ends selected and current, alone
// in a list of single selection, with the rows of its text before it as well where several
// rows may be selected.
TEST_F(PlayAddCommands, PlayFindSelectsThePlayingRowAmongRowsOfItsText) {
    listview::ListView* list = base->Play_List;
    for (const char* artist : {"Ann", "Bob", "Ann", "Ann Lee", "Ann", "Bob"}) list->AddRow({artist, "Album", "Title", "00:01"});
    list->SetSelectedItem(6);
    for (const int row : {5, 1, 2}) {
        SCOPED_TRACE(row);
        base->PlayFind(qint16(row));
        EXPECT_EQ(list->SelectedItem(), row);
        EXPECT_EQ(list->SelectedIndexes(), QVector<int>{row});
    }
    list->SetMultiSelect(true);
    list->SetSelectedItem(0);
    base->PlayFind(5);
    EXPECT_EQ(list->SelectedItem(), 5);
    EXPECT_EQ(list->SelectedIndexes(), (QVector<int>{1, 3, 4, 5}));  // "Ann Lee" begins with the word "Ann"
    list->SetMultiSelect(false);
}

}  // namespace
