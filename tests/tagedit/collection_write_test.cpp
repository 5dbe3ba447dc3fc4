// The tag-editing commands on tracks tagged as collections carry them (ID3v2.4 and v2.3 by
// mutagen, v2.2, unsynchronised v2.3 and v2.4): each writes an ID3v2.3 tag that TagLib and
// mutagen read with every text, the total of the track text, the cover, the comment (where the
// command does not set it) and the TXXX frames of before, plus the change; the audio stays.

#include "tests/tagedit/collection_fixture.h"
#include "tests/tagedit/super_tagging_fixture.h"

#include "app/library/store/records.h"
#include "app/settings/store.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

class CollectionWriteTest : public AlbumTest {
protected:
    void SetUp() override {
        AlbumTest::SetUp();
        // The tag selection a user has by default: other frames and pictures are kept.
        LoadTagSelection();
    }
    void TearDown() override {
        FilenameTaggingOpen = false;
        AlbumTest::TearDown();
    }
    // One album (two tracks) of `style` in the library, its rows the only selected ones; each
    // style gets another of the three albums.
    void AddAlbum(TagStyle style) {
        const int index = int(AllTagStyles().indexOf(style));
        tracks = CollectionTracks(Music(QStringLiteral("coll")), style, 1, index);
        ASSERT_NO_FATAL_FAILURE(MakeCollection(tracks));
        rows.clear();
        audio.clear();
        for (const CollectionTrack& t : tracks) {
            ASSERT_TRUE(window->Add_MP3(t.path));
            rows << List().Count();
            audio << AudioBytes(t.path);
        }
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, false);
        for (const int r : rows) List().SetSelected(r, true);
        boxes.Clear();
    }
    // Track k (0 or 1) of the album: both readers find `expected`, its audio is unchanged and
    // no message was shown (the input boxes of a command aside).
    void ExpectWritten(int k, const TagDump& expected) {
        const QString path = tracks[k].path;
        SCOPED_TRACE(StyleName(tracks[k].style).toStdString() + " " + path.toStdString());
        ExpectFrames(MutagenDumps({path}).value(0), expected, QStringLiteral("mutagen"));
        ExpectTagLibFrames(path, expected);
        EXPECT_EQ(AudioBytes(path), audio[k]);
        for (const auto& b : boxes.History())
            EXPECT_EQ(b.kind, QStringLiteral("input")) << b.title.toStdString() << ": " << b.text.toStdString();
    }
    // The row's texts of the track as the library shows them, and its record.
    void ExpectRow(int k, const CollectionTrack& t, const QString& trackText) {
        const QStringList f = List().RowTexts(rows[k]);
        EXPECT_EQ(f.mid(FieldArtist, 4).join(QLatin1Char('|')).toStdString(),
                  QStringList({t.artist, t.album, trackText, t.title}).join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(f[FieldYear].toStdString(), kCollectionYear.toStdString());
        EXPECT_EQ(f[FieldGenre].toStdString(), kCollectionGenre.toStdString());
        EXPECT_EQ(StoredRecord(rows[k]), JoinTrackRecord(f));
    }
    static QString Two(int number) { return QStringLiteral("0%1/").arg(number) + kCollectionTotal; }

    QList<CollectionTrack> tracks;
    QVector<int> rows;
    QList<QByteArray> audio;
};

const QString kNewText = QStringLiteral("Новое · 新しい · Νέο");

TEST_F(CollectionWriteTest, TagPanelWrite) {
    for (const TagStyle style : AllTagStyles()) {
        ASSERT_NO_FATAL_FAILURE(AddAlbum(style));
        ClickRow(rows[0]);
        EXPECT_EQ(window->Tag2_Text_Artist->text(), tracks[0].artist);
        EXPECT_EQ(window->Tag2_Text_Comment->text(), tracks[0].comment);
        window->Tag2_Text_Title->setText(kNewText);
        window->Command_Write_Tag2->click();
        CollectionTrack t = tracks[0];
        t.title = kNewText;
        ExpectWritten(0, ExpectedAfterWrite(t, Two(1), true));
        ExpectRow(0, t, Two(1));
    }
}

TEST_F(CollectionWriteTest, QuickRetagOfAnAlbum) {
    for (const TagStyle style : AllTagStyles()) {
        ASSERT_NO_FATAL_FAILURE(AddAlbum(style));
        List().SetSelectedItem(rows[1]);
        window->mnu_Retag_Album->trigger();
        for (int k = 0; k < 2; ++k) {
            // The track text as it was read; the comment's text (written as an English one).
            TagDump expected = ExpectedAfterWrite(tracks[k], tracks[k].TrackText(), false);
            expected[QStringLiteral("COMM")] = tracks[k].comment;
            ExpectWritten(k, expected);
            ExpectRow(k, tracks[k], tracks[k].TrackText());
        }
    }
}

TEST_F(CollectionWriteTest, TagSelectionOfTheArtist) {
    for (const TagStyle style : AllTagStyles()) {
        ASSERT_NO_FATAL_FAILURE(AddAlbum(style));
        List().SetSelectedItem(rows[0]);
        List().SetSelected(rows[1], true);
        boxes.Input(kNewText);
        window->mnu_Tag_sel_Artist->trigger();
        for (int k = 0; k < 2; ++k) {
            CollectionTrack t = tracks[k];
            t.artist = kNewText;
            ExpectWritten(k, ExpectedAfterWrite(t, Two(k + 1), true));
            // Tag selection changes the artist column only.
            ExpectRow(k, t, tracks[k].TrackText());
        }
    }
}

TEST_F(CollectionWriteTest, AlbumWindowWrite) {
    for (const TagStyle style : AllTagStyles()) {
        ASSERT_NO_FATAL_FAILURE(AddAlbum(style));
        album->Form_Activate();
        ASSERT_EQ(album->EntryCount, 2);
        EXPECT_EQ(album->TextArtist->text(), tracks[0].artist);
        EXPECT_EQ(album->TextYear->text(), kCollectionYear);
        EXPECT_EQ(album->Combo_Genre->currentText(), kCollectionGenre);
        album->TextAlbum->setText(kNewText);
        album->CommandOK_Click();
        for (int k = 0; k < 2; ++k) {
            CollectionTrack t = tracks[k];
            t.album = kNewText;
            // The album window has no comment field: the track keeps its own comment.
            ExpectWritten(k, ExpectedAfterWrite(t, Two(k + 1), true));
            ExpectRow(k, t, Two(k + 1));
        }
    }
}

TEST_F(CollectionWriteTest, FilenameWindowWrite) {
    window->mnu_Extra_Filename_Tag->trigger();
    auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
    ASSERT_TRUE(ft);
    ft->FT_Check_Autoselect->setChecked(false);
    ft->FT_Option1[2]->setChecked(true);
    for (const TagStyle style : AllTagStyles()) {
        ASSERT_NO_FATAL_FAILURE(AddAlbum(style));
        ClickRow(rows[0]);
        ASSERT_EQ(ft->LoadedTrack(), tracks[0].path);
        EXPECT_EQ(ft->FT_Tag2_Combo_Artist->currentText(), tracks[0].artist);
        EXPECT_EQ(ft->FT_Tag2_Text_Track->text(), Two(1));
        EXPECT_EQ(ft->FT_Tag2_Text_Year->text(), kCollectionYear);
        EXPECT_EQ(ft->FT_Tag2_Text_Comment->text(), tracks[0].comment);
        ft->FT_Tag2_Combo_Title->setEditText(kNewText);
        ft->FT_Command_Write_Tag->click();
        CollectionTrack t = tracks[0];
        t.title = kNewText;
        ExpectWritten(0, ExpectedAfterWrite(t, Two(1), true));
        ExpectRow(0, t, Two(1));
        // The ID3v1.1 track byte is the number at the start.
        EXPECT_EQ(quint8(testsupport::ReadAll(t.path).right(128).at(126)), 1);
    }
}

TEST_F(CollectionWriteTest, RetagAllOverAVersion24LibraryLosesNothing) {
    tracks = CollectionTracks(Music(QStringLiteral("coll")), TagStyle::Mutagen24, 3);
    ASSERT_NO_FATAL_FAILURE(MakeCollection(tracks));
    for (const CollectionTrack& t : tracks) {
        ASSERT_TRUE(window->Add_MP3(t.path));
        rows << List().Count();
        audio << AudioBytes(t.path);
    }
    List().SetSelectedItem(rows[0]);
    window->mnu_Retag_All->trigger();
    QStringList paths;
    for (const CollectionTrack& t : tracks) paths << t.path;
    const QList<TagDump> dumps = MutagenDumps(paths);
    for (int k = 0; k < tracks.size(); ++k) {
        SCOPED_TRACE(tracks[k].path.toStdString());
        TagDump expected = ExpectedAfterWrite(tracks[k], tracks[k].TrackText(), false);
        expected[QStringLiteral("COMM")] = tracks[k].comment;
        ExpectFrames(dumps.value(k), expected, QStringLiteral("mutagen"));
        ExpectTagLibFrames(tracks[k].path, expected);
        EXPECT_EQ(AudioBytes(tracks[k].path), audio[k]);
        ExpectRow(k, tracks[k], tracks[k].TrackText());
    }
    EXPECT_EQ(boxes.Count(), 0);
}

}  // namespace
}  // namespace tagedittest
