// OK of the album tagging window: tag mode on real library tracks (read back with TagLib and
// mutagen), and convert mode through the converter double and once through the real control.

#include "tests/tagedit/super_tagging_fixture.h"

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/library/tracks_guard.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "app/settings/naming.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "app/tags/tables.h"
#include "platform/automation/automation.h"
#include "platform/ui/ui.h"
#include "tests/doubles/wavomat_double.h"
#include "tests/support/support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

// The ID3v1.1 block at the end of a file.
QByteArray Id3v1Block(const QString& path) { return testsupport::ReadAll(path).right(128); }

// Fixture for OK in tag mode. It adds three library tracks, selects them all, and fills the play
// list with two of their paths, one of them twice. SetUp numbers the tracks against their row
// order: the first-added row is track 3 and the last is track 1.
class AlbumApply : public AlbumTest {
protected:
    // Worked through the loop: i=1 gives artist "Old 1", track "3", title "Song 3"; i=3 gives "Old
    // 3", track "1", "Song 1". So rows[2] holds track 1, and the window lists it as entry 1.
    void SetUp() override {
        AlbumTest::SetUp();
        for (int i = 1; i <= 3; ++i) {
            Track t{QStringLiteral("Old %1").arg(i), QStringLiteral("Old Album"), QString::number(4 - i),
                    QStringLiteral("Song %1").arg(4 - i), QStringLiteral("1980")};
            rows << Add(QStringLiteral("old/%1/t.mp3").arg(i), t);
        }
        // Every added row is selected, so the window takes all three tracks as its entries when a
        // test activates it.
        for (const int r : rows) List().SetSelected(r, true);
        // The first-listed track is twice in the play list.
        FillPlayList({RowPath(rows[2]), RowPath(rows[2]), RowPath(rows[0])});
    }
    // Library row numbers of the three tracks, in the order they were added. Index 0 is track 3
    // and index 2 is track 1.
    QVector<int> rows;
};

TEST_F(AlbumApply, TagModeWritesBothTagsRowsRecordsAndThePlayList) {
    album->Form_Activate();
    // Entry 1 is track "1": the third row.
    ASSERT_EQ(album->Entry(1).EntryRow, rows[2]);
    album->TextArtist->setText(QStringLiteral("  New Artist "));
    album->TextAlbum->setText(QStringLiteral(" New Album "));
    album->TextYear->setText(QStringLiteral("1999"));
    // The genre combo is picked and clicked before TextGenre is typed. The typed text therefore
    // decides the genre, and it ends up in the rows and in TCON untrimmed, while artist, album and
    // title are trimmed.
    album->Combo_Genre->setCurrentIndex(149);
    album->Combo_Genre_Click();
    album->TextGenre->setText(QStringLiteral(" Chip "));
    album->TextSong[0]->setText(QStringLiteral("  First  "));
    // A placeholder entry at the end is skipped.
    album->CommandTrackPlus_Click();
    album->CommandOK_Click();
    EXPECT_FALSE(album->isVisible());
    // The placeholder entry added by CommandTrackPlus is what leaves this skip text in LabelName.
    EXPECT_EQ(album->LabelName->text(), QStringLiteral("Skipping empty track entree"));
    EXPECT_EQ(List().Count(), 3);

    const QStringList titles{QStringLiteral("First"), QStringLiteral("Song 2"), QStringLiteral("Song 3")};
    for (int i = 0; i < 3; ++i) {
        // Entry i+1 is track i+1, which sits in rows[2-i]. For example, i=0 gives rows[2], track
        // "01" and the typed title "First". The other entries keep their old titles, and track
        // numbers are zero-padded to two digits.
        const int row = rows[2 - i];
        SCOPED_TRACE(row);
        const QStringList f = List().RowTexts(row);
        EXPECT_EQ(f[FieldArtist], QStringLiteral("New Artist"));
        EXPECT_EQ(f[FieldAlbum], QStringLiteral("New Album"));
        EXPECT_EQ(f[FieldTrack], QStringLiteral("0%1").arg(i + 1));
        EXPECT_EQ(f[FieldTitle], titles[i]);
        EXPECT_EQ(f[FieldYear], QStringLiteral("1999"));
        EXPECT_EQ(f[FieldGenre], QStringLiteral(" Chip "));  // kept as typed
        EXPECT_EQ(f[FieldVA], QStringLiteral("No"));
        // The length column must equal the size of the rewritten file, so the row was refreshed
        // after the write rather than before it.
        EXPECT_EQ(f[FieldFilelength], QString::number(QFileInfo(RowPath(row)).size()));
        // The stored record is the row's texts joined, so the store and the list hold the same
        // values after OK.
        EXPECT_EQ(StoredRecord(row), JoinTrackRecord(f));
        const auto m = MutagenFrames(RowPath(row));
        EXPECT_EQ(m.value("VERSION"), QStringLiteral("3"));
        EXPECT_EQ(m.value("TPE1"), QStringLiteral("New Artist"));
        EXPECT_EQ(m.value("TALB"), QStringLiteral("New Album"));
        EXPECT_EQ(m.value("TIT2"), titles[i]);
        EXPECT_EQ(m.value("TRCK"), QStringLiteral("0%1").arg(i + 1));
        // VA is off, so no album-artist frame is written.
        EXPECT_FALSE(m.contains("TPE2"));
        EXPECT_EQ(m.value("COMM"), DefaultTagComment);
        EXPECT_FALSE(m.value("TLEN").isEmpty());
        const auto t = TagLibFrames(RowPath(row));
        EXPECT_EQ(t.value("TPE1"), QStringLiteral("New Artist"));
        EXPECT_EQ(t.value("TCON"), QStringLiteral(" Chip "));
        const QByteArray v1 = Id3v1Block(RowPath(row));
        // ID3v1.1 layout: title at bytes 3 to 32, artist at 33 to 62, comment at 97 to 124, the
        // track at byte 126 and the genre at 127. Fields are space-padded here.
        EXPECT_EQ(v1.mid(3, 30), QByteArray(titles[i].toLatin1()).leftJustified(30, ' '));
        EXPECT_EQ(v1.mid(33, 30), QByteArray("New Artist").leftJustified(30, ' '));
        // The window has no comment field: each track keeps the ID3v1.1 comment its file holds.
        EXPECT_EQ(v1.mid(97, 28), QByteArray("v1 comment").leftJustified(28, ' '));
        // The ID3v1.1 track byte equals the entry number: 1, 2 and 3 for rows[2], rows[1] and
        // rows[0].
        EXPECT_EQ(quint8(v1[126]), i + 1);
        EXPECT_EQ(quint8(v1[127]), 255);  // a user-defined genre has no ID3v1 byte
    }
    // Only the first play-list row of a path follows.
    EXPECT_EQ(window->Play_List->Text(1), QStringLiteral("New Artist"));
    // Play-list rows 1 and 2 both name rows[2]'s path, but only row 1 takes the new artist and
    // title. Row 3 names rows[0], whose title "Song 3" was not edited.
    EXPECT_EQ(window->Play_List->SubItem(1, 2), QStringLiteral("First"));
    EXPECT_EQ(window->Play_List->Text(2), QStringLiteral("old artist"));
    EXPECT_EQ(window->Play_List->SubItem(3, 2), QStringLiteral("Song 3"));
    // The new artist, album and title are added to the lookup lists.
    EXPECT_TRUE(ArtistList.Items().contains(QStringLiteral("New Artist")));
    EXPECT_TRUE(AlbumList.Items().contains(QStringLiteral("New Album")));
    EXPECT_TRUE(TitleList.Items().contains(QStringLiteral("First")));
    // The tag set's saved fields came back; no work file is left.
    EXPECT_FALSE(QFile::exists(TempTagFile()));
}

// A library has more rows than a 16-bit number counts: the window writes the tracks of the rows
// it was opened on, wherever they lie, and no other track (row 65,537 counted in 16 bits is row 1).
TEST_F(AlbumApply, RowsBeyondWhatSixteenBitsCountAreWrittenAndNoOthers) {
    // The fillers are plain rows with empty fields except artist, a folder that holds no files,
    // and a distinct file name each. Only the rows added after them are real tracks.
    List().SetSelectedItem(0);
    QStringList filler(kTrackRecordFields);
    filler[FieldArtist] = QStringLiteral("Filler");
    filler[FieldFolder] = QStringLiteral("/nowhere");
    // The loop stops at 65,536 rows, so the next Add returns 65537, as asserted below.
    while (List().Count() < 65536) {
        filler[FieldFilename] = QStringLiteral("f%1.mp3").arg(List().Count() + 1);
        List().AddRow(filler);
    }
    const QVector<int> far{Add(QStringLiteral("far/1/t.mp3"), Track{QStringLiteral("Far"), QStringLiteral("Far Album"), QStringLiteral("1")}),
                           Add(QStringLiteral("far/2/t.mp3"), Track{QStringLiteral("Far"), QStringLiteral("Far Album"), QStringLiteral("2")})};
    ASSERT_EQ(far, (QVector<int>{65537, 65538}));
    ASSERT_EQ(rows.size(), 3);
    // Row 1's file is kept byte for byte because 65,537 counted in 16 bits wraps to 1, and 65,538
    // wraps to 2.
    const QByteArray nearBytes = testsupport::ReadAll(RowPath(1));
    List().SetSelectedItem(far[0]);
    List().SetSelected(far[1], true);

    album->Form_Activate();
    // Only the two far rows are selected, so the window opens with exactly two entries.
    ASSERT_EQ(album->EntryCount, 2);
    EXPECT_EQ(album->Entry(1).EntryRow, far[0]);
    EXPECT_EQ(album->Entry(2).EntryRow, far[1]);
    album->TextAlbum->setText(QStringLiteral("Moved Far"));
    album->CommandOK_Click();

    for (const int r : far) {
        SCOPED_TRACE(r);
        EXPECT_EQ(List().SubItem(r, FieldAlbum), QStringLiteral("Moved Far"));
        EXPECT_EQ(MutagenFrames(RowPath(r)).value("TALB"), QStringLiteral("Moved Far"));
    }
    // The wrap targets, rows 1 and 2, keep both their files and their album texts.
    EXPECT_EQ(testsupport::ReadAll(RowPath(1)), nearBytes);
    EXPECT_EQ(List().SubItem(1, FieldAlbum), QStringLiteral("Old Album"));
    EXPECT_EQ(List().SubItem(2, FieldAlbum), QStringLiteral("Old Album"));
    // No message box was scripted during the run.
    EXPECT_TRUE(ui::script::History().isEmpty());
}

TEST_F(AlbumApply, VariousArtistsOnAndOff) {
    album->Form_Activate();
    // The box is checked and then its click handler is called, as a user click would do, so the
    // window switches to per-track artists.
    album->CheckVA->setChecked(true);
    album->CheckVA_Click();
    album->TextVA[0]->setText(QStringLiteral(" Guest "));
    album->CommandOK_Click();
    for (int i = 0; i < 3; ++i) {
        const int row = rows[2 - i];
        EXPECT_EQ(List().SubItem(row, FieldVA), QStringLiteral("Yes"));
        EXPECT_EQ(MutagenFrames(RowPath(row)).value("TPE2"), QStringLiteral("Various Artists"));
    }
    // The typed per-track artist is trimmed to "Guest" for entry 1 (rows[2]). The second entry's
    // row still reads "Old 2".
    EXPECT_EQ(List().Text(rows[2]), QStringLiteral("Guest"));
    EXPECT_EQ(List().Text(rows[1]), QStringLiteral("Old 2"));
    EXPECT_EQ(MutagenFrames(RowPath(rows[2])).value("TPE1"), QStringLiteral("Guest"));

    // Off again: every row gets the album artist.
    for (const int r : rows) List().SetSelected(r, true);
    album->Form_Activate();
    EXPECT_TRUE(album->CheckVA->isChecked());
    album->CheckVA->setChecked(false);
    album->CheckVA_Click();
    album->TextArtist->setText(QStringLiteral("One"));
    album->CommandOK_Click();
    for (const int r : rows) {
        EXPECT_EQ(List().Text(r), QStringLiteral("One"));
        EXPECT_EQ(List().SubItem(r, FieldVA), QStringLiteral("No"));
        // Turning VA off removes the album-artist frame from every file.
        EXPECT_FALSE(MutagenFrames(RowPath(r)).contains("TPE2"));
    }
}

// ClickRow shows rows[0] in the tag panels. After the album window's OK, both panels show the
// written album, year and comment. The ID3v1 panel's album is trimmed because that field is
// space-padded.
TEST_F(AlbumApply, TheTagPanelsShowTheirTrackAsWrittenSoThatAPanelWriteKeepsTheAlbumEdit) {
    ClickRow(rows[0]);
    EXPECT_EQ(window->Tag2_Text_Year->text(), QStringLiteral("1980"));
    window->ActiveTagList = 1;
    album->Form_Activate();
    album->TextAlbum->setText(QStringLiteral("New Album"));
    album->TextYear->setText(QStringLiteral("1999"));
    album->CommandOK_Click();
    EXPECT_EQ(window->Tag2_Text_Album->text(), QStringLiteral("New Album"));
    EXPECT_EQ(window->Tag2_Text_Year->text(), QStringLiteral("1999"));
    EXPECT_EQ(window->Tag2_Text_Comment->text(), DefaultTagComment);
    EXPECT_EQ(window->Tag1_Text_Album->text().trimmed(), QStringLiteral("New Album"));

    // A Write in the ID3v2.3 panel now starts from the file as the album window left it.
    List().SetSelectedItem(rows[0]);
    window->Tag2_Text_Title->setText(QStringLiteral("Panel title"));
    // The Write starts from what the panel holds. Album, year and comment surviving in the file
    // shows the panel had been refreshed with the album window's result.
    window->Command_Write_Tag2->click();
    const auto frames = MutagenFrames(RowPath(rows[0]));
    EXPECT_EQ(frames.value("TIT2"), QStringLiteral("Panel title"));
    EXPECT_EQ(frames.value("TALB"), QStringLiteral("New Album"));
    EXPECT_EQ(frames.value("TYER"), QStringLiteral("1999"));
    EXPECT_EQ(frames.value("COMM"), DefaultTagComment);
}

// The middle track is rewritten without an ID3v1.1 block. UpdateLibraryEntry then reloads its row
// and record from that file, so the three "before" snapshots agree with each other.
TEST_F(AlbumApply, AFailedId3v2WriteLeavesFileRecordAndRowAsBefore) {
    // The locked track has no ID3v1.1 block: the one appended by the write is cut off again.
    const int locked = rows[1];
    const QString path = RowPath(locked);
    Track plain{QStringLiteral("Old 2"), QStringLiteral("Old Album"), QStringLiteral("2"), QStringLiteral("Song 2"),
                QStringLiteral("1980")};
    plain.id3v1 = false;
    MakeTaggedTrack(path, plain);
    window->UpdateLibraryEntry(path, locked);
    ASSERT_NE(testsupport::ReadAll(path).right(128).left(3), QByteArray("TAG"));
    const QByteArray fileBefore = testsupport::ReadAll(path);
    const QStringList rowBefore = List().RowTexts(locked);
    const QString recordBefore = StoredRecord(locked);
    // On platforms where a folder cannot be made immutable the test is skipped, since nothing
    // could make the write fail.
    if (!SetFolderLocked(QFileInfo(path).path(), true)) GTEST_SKIP() << "no immutable folders here";
    album->Form_Activate();
    album->TextArtist->setText(QStringLiteral("Changed"));
    // The script history is cleared so that only messages shown by OK are collected below.
    ui::script::Clear();
    album->CommandOK_Click();
    SetFolderLocked(QFileInfo(path).path(), false);

    QStringList titles;
    // Each shown box becomes "title:text", for the contains check and for the failure output.
    for (const auto& s : ui::script::History()) titles << s.title + QLatin1Char(':') + s.text;
    EXPECT_TRUE(titles.contains(QStringLiteral("Tag update error:An error occured whilst trying updating t.mp3, "
                                               "changes are discarded")))
        << titles.join(QLatin1Char('\n')).toStdString();
    // The ID3v1.1 block, patched in place (the folder lock does not stop that), is given back
    // too: file, row and record are as before.
    EXPECT_EQ(testsupport::ReadAll(path), fileBefore);
    EXPECT_EQ(List().RowTexts(locked), rowBefore);
    EXPECT_EQ(StoredRecord(locked), recordBefore);
    // The others were written.
    EXPECT_EQ(List().Text(rows[0]), QStringLiteral("Changed"));
    EXPECT_EQ(MutagenFrames(RowPath(rows[2])).value("TPE1"), QStringLiteral("Changed"));
    // The work file is removed on the failure path too.
    EXPECT_FALSE(QFile::exists(TempTagFile()));
}

// ---- Convert mode -------------------------------------------------------------------------

class AlbumConvert : public AlbumTest {
protected:
    // Convert mode runs against the converter double, found through the library folder. Each test
    // gets a fresh folder of source WAVs.
    void SetUp() override {
        AlbumTest::SetUp();
        automation::SetLibraryFolder(QStringLiteral(WAVOMAT_DOUBLE_DIR));
        source = testsupport::NewScratchFolder(QStringLiteral("src"));
        AlbumConvertMode = true;
        AlbumConvertSource = 1;
    }
    // The library folder is reset so a later test does not create the double by accident.
    void TearDown() override {
        automation::SetLibraryFolder(QString());
        AlbumTest::TearDown();
    }
    // Opens the window in convert mode with `names` added (WAV files made by sox).
    void Prepare(const QStringList& names) {
        // An ASSERT inside this helper only returns from Prepare, so the calling test goes on
        // after a failed WAV.
        album->Form_Activate();
        for (const QString& n : names) {
            ASSERT_TRUE(testsupport::MakeWav(source + QLatin1Char('/') + n, 0.3));
            album->AddTrackEntry(source + QLatin1Char('/') + n, source, n);
        }
        album->TextArtist->setText(QStringLiteral("Conv Artist"));
        album->TextAlbum->setText(QStringLiteral("Conv Album"));
        album->TextYear->setText(QStringLiteral("2002"));
        // Entry i+1 gets the title "Piece i+1", matching Target(i+1).
        for (int i = 0; i < names.size(); ++i) album->TextSong[i]->setText(QStringLiteral("Piece %1").arg(i + 1));
    }
    // Expected path of the target for track i, built with the same naming helpers the window uses.
    // The genre is "Unknown" because none is typed; e.g. Target(1) carries title "Piece 1" and
    // track 1.
    QString Target(int i) const {
        return BuildTargetFolder(2, QStringLiteral("Conv Artist"), QStringLiteral("Conv Album"), QStringLiteral("Unknown"),
                                 QStringLiteral("2002")) +
               QLatin1Char('/') +
               BuildTargetFileName(0, static_cast<qint16>(i), QStringLiteral("Conv Artist"), QStringLiteral("Conv Album"),
                                   QStringLiteral("Piece %1").arg(i), QStringLiteral("Unknown"), QStringLiteral("2002"));
    }
    // Returns 0 when no row has the path; callers assert a positive row.
    int RowOf(const QString& path) const {
        for (int r = 1; r <= List().Count(); ++r)
            if (RowPath(r) == path) return r;
        return 0;
    }
    // Recursive and including hidden files, so a leftover temporary file beside a target would
    // show up in the list.
    QStringList FilesUnder(const QString& folder) const {
        QStringList out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        out.sort();
        return out;
    }
    QString source;
};

// The double reports an error for fail.wav. Entries keep their numbers, so only the targets of
// tracks 1 and 3 should exist, and the list gains two rows.
TEST_F(AlbumConvert, ConvertsTagsAndAddsEachFileAndSkipsAFailedOne) {
    Prepare({QStringLiteral("a.wav"), QStringLiteral("fail.wav"), QStringLiteral("c.wav")});
    ui::script::Clear();
    album->CommandOK_Click();

    EXPECT_EQ(FilesUnder(Music()), (QStringList{Target(1), Target(3)}));
    ASSERT_EQ(List().Count(), 2);
    for (const int i : {1, 3}) {
        SCOPED_TRACE(i);
        const QString target = Target(i);
        EXPECT_TRUE(IsMpegAudioFile(target));
        const auto m = MutagenFrames(target);
        EXPECT_EQ(m.value("VERSION"), QStringLiteral("3"));
        EXPECT_EQ(m.value("TPE1"), QStringLiteral("Conv Artist"));
        EXPECT_EQ(m.value("TALB"), QStringLiteral("Conv Album"));
        EXPECT_EQ(m.value("TIT2"), QStringLiteral("Piece %1").arg(i));
        EXPECT_EQ(m.value("TRCK"), QStringLiteral("0%1").arg(i));
        EXPECT_EQ(m.value("TYER"), QStringLiteral("2002"));
        EXPECT_EQ(m.value("TCON"), QStringLiteral("Unknown"));
        EXPECT_FALSE(m.value("TLEN").isEmpty());
        const int row = RowOf(target);
        ASSERT_GT(row, 0);
        EXPECT_EQ(List().SubItem(row, FieldTitle), QStringLiteral("Piece %1").arg(i));
        EXPECT_EQ(StoredRecord(row), JoinTrackRecord(List().RowTexts(row)));
        EXPECT_EQ(quint8(Id3v1Block(target)[126]), i);
    }
    // The converter's error was shown once; nothing was deleted that the converter had not written.
    ASSERT_EQ(ui::script::History().size(), 1);
    EXPECT_EQ(ui::script::Last().title, QStringLiteral("Error"));
    EXPECT_EQ(ui::script::Last().text, QStringLiteral("Error Number: 4711\n\r Encoder failed"));
    EXPECT_TRUE(QFile::exists(source + QStringLiteral("/fail.wav")));

    // What the control was given, in order, for the first file.
    ASSERT_TRUE(album->cWavomat1);
    const QStringList log = automation::GetProperty(*album->cWavomat1, wavomatdouble::kLog).ToStrings();
    // The log up to and including the first DeInit covers the first file. Its layout is Init,
    // seven tag settings in name order (track "01" zero-padded), SourceFile, ConvertTo, bitrate
    // and VBR settings at 10 and 12, Destination at 14, then Convert and DeInit.
    const QStringList first = log.mid(0, log.indexOf(QStringLiteral("DeInit")) + 1);
    EXPECT_EQ(first.value(0), QStringLiteral("Init"));
    EXPECT_EQ(first.mid(1, 7), (QStringList{"Tag_Album=Conv Album", "Tag_Artist=Conv Artist",
                                            "Tag_Comment=" + DefaultTagComment, "Tag_Genre=Unknown",
                                            "Tag_SongYear=2002", "Tag_Title=Piece 1", "Tag_TrackNumber=01"}));
    EXPECT_EQ(first.value(8), QStringLiteral("SourceFile=") + source + QStringLiteral("/a.wav"));
    EXPECT_EQ(first.value(9), QStringLiteral("ConvertTo=2"));
    EXPECT_TRUE(first.value(10).startsWith(QStringLiteral("MP3_Bitrate=")));
    EXPECT_TRUE(first.value(12).startsWith(QStringLiteral("MP3_VBR=")));
    // The control writes beside the target, never onto it.
    EXPECT_TRUE(first.value(14).startsWith(QStringLiteral("Destination=") + QFileInfo(Target(1)).path() + "/"));
    EXPECT_NE(first.value(14), QStringLiteral("Destination=") + Target(1));
    EXPECT_EQ(first.mid(15), (QStringList{"Convert", "DeInit"}));
    // Init and DeInit each appear three times, once per entry, including the failed one.
    EXPECT_EQ(log.count(QStringLiteral("Init")), 3);
    EXPECT_EQ(log.count(QStringLiteral("DeInit")), 3);
}

// The first run creates the target's row; its title is then made stale. The second run converts to
// the same target, so the existing row is re-read in place (same ID, title back to "Piece 1"), and
// no second row or file appears.
TEST_F(AlbumConvert, AnExistingLibraryTargetIsReadAgainNotAddedTwice) {
    Prepare({QStringLiteral("a.wav")});
    album->CommandOK_Click();
    ASSERT_EQ(List().Count(), 1);
    const int row = RowOf(Target(1));
    ASSERT_GT(row, 0);
    const QString id = List().SubItem(row, FieldId);
    List().SetSubItem(row, FieldTitle, QStringLiteral("stale"));

    Prepare({QStringLiteral("a.wav")});
    album->CommandOK_Click();
    EXPECT_EQ(List().Count(), 1);
    EXPECT_EQ(List().SubItem(row, FieldId), id);
    EXPECT_EQ(List().SubItem(row, FieldTitle), QStringLiteral("Piece 1"));
    EXPECT_EQ(StoredRecord(row), JoinTrackRecord(List().RowTexts(row)));
    EXPECT_EQ(FilesUnder(Music()), QStringList{Target(1)});
}

// With the library closed, OK shows one "No library" box and converts nothing; the list is empty.
TEST_F(AlbumConvert, WithoutALibraryOkRefuses) {
    Prepare({QStringLiteral("a.wav")});
    window->CloseLibrary();
    ui::script::Clear();
    album->CommandOK_Click();
    ASSERT_EQ(ui::script::History().size(), 1);
    EXPECT_EQ(ui::script::Last().title, QStringLiteral("No library"));
    EXPECT_TRUE(FilesUnder(Music()).isEmpty());
    EXPECT_EQ(List().Count(), 0);
}

// An empty scratch folder as the library folder means the control cannot be created. Both entries
// fail, yet only one error box is shown.
TEST_F(AlbumConvert, AConverterThatCannotBeCreatedFailsEveryEntryWithOneMessage) {
    automation::SetLibraryFolder(testsupport::NewScratchFolder(QStringLiteral("nolib")));
    Prepare({QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    ui::script::Clear();
    album->CommandOK_Click();
    ASSERT_EQ(ui::script::History().size(), 1);
    EXPECT_EQ(ui::script::Last().title, QStringLiteral("Error"));
    EXPECT_EQ(List().Count(), 0);
    EXPECT_TRUE(FilesUnder(Music()).isEmpty());
}

TEST_F(AlbumConvert, LeavingTheProgramEndsTheWait) {
    Prepare({QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    // Library > Exit asks the running command to stop while the first conversion runs.
    QTimer::singleShot(0, album, [] { LibraryCommandStopRequested = true; });
    album->CommandOK_Click();
    EXPECT_EQ(List().Count(), 0);
    EXPECT_TRUE(FilesUnder(Music()).isEmpty());
    const QStringList log = automation::GetProperty(*album->cWavomat1, wavomatdouble::kLog).ToStrings();
    EXPECT_EQ(log.count(QStringLiteral("Convert")), 1);
    EXPECT_EQ(log.last(), QStringLiteral("DeInit"));
    // The stop flag is global and is cleared so it does not stop commands in later tests. EXPECT
    // failures above do not return early, so this line always runs.
    LibraryCommandStopRequested = false;
}

TEST_F(AlbumConvert, TheRealConverterMakesATaggedLibraryTrack) {
    // The real control's folder replaces the double's, so this case depends on the real converter
    // being present.
    automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
    Prepare({QStringLiteral("real.wav")});
    ui::script::Clear();
    album->CommandOK_Click();
    // The streamed text is evaluated only when the expectation fails, so Last() is read only when
    // the history holds a message.
    EXPECT_TRUE(ui::script::History().isEmpty()) << ui::script::Last().text.toStdString();
    ASSERT_EQ(FilesUnder(Music()), QStringList{Target(1)});
    EXPECT_TRUE(IsMpegAudioFile(Target(1)));
    const auto m = MutagenFrames(Target(1));
    EXPECT_EQ(m.value("VERSION"), QStringLiteral("3"));
    EXPECT_EQ(m.value("TIT2"), QStringLiteral("Piece 1"));
    EXPECT_EQ(m.value("TPE1"), QStringLiteral("Conv Artist"));
    // ffprobe reports the codec of the target's stream, confirming real MP3 audio and not just an
    // MPEG header.
    const auto probe = testsupport::Run(QStringLiteral("ffprobe"),
                                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                         QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                         QStringLiteral("csv=p=0"), Target(1)});
    EXPECT_EQ(QString::fromUtf8(probe.out).trimmed(), QStringLiteral("mp3"));
    EXPECT_GT(RowOf(Target(1)), 0);
}

}  // namespace
}  // namespace tagedittest
