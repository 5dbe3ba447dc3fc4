// Writing the tag panels into real files: TagLib and mutagen read back what each Write button
// wrote, the audio stays byte-for-byte the same, and the row, the stored record, the search
// lists and only the first play-list row with the exact path follow.

#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/folders.h"
#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

using TagWriteTest = TagEditTest;

// Every test track starts from these old texts; the length of 61000 ms is the "01:01" the rows and
// play list show (61 s is one minute and one second), and the comment is what an emptied comment
// field replaces.
Track Sample(const QString& title) {
    Track t{QStringLiteral("Old Artist"), QStringLiteral("Old Album"), QStringLiteral("3"), title,
            QStringLiteral("1990")};
    t.lengthMs = QStringLiteral("61000");
    t.comment = QStringLiteral("old comment");
    return t;
}

TEST_F(TagWriteTest, Id3v23WriteReadsBackInTagLibAndMutagenAndKeepsEverythingInStep) {
    const int row = Add(QStringLiteral("Old Artist/Old Album/03.mp3"), Sample(QStringLiteral("Song")));
    // A second library track, so the write has to find the right row.
    Add(QStringLiteral("Other/x.mp3"), Sample(QStringLiteral("Other")));
    const QString path = RowPath(row);
    const QByteArray audio = AudioBytes(path);
    // The same path stands at play-list rows 1 and 3, with another file between, so the checks at
    // the end can tell that only the first row with the path is updated.
    FillPlayList({path, Music(QStringLiteral("Other/x.mp3")), path});
    ClickRow(row);

    // A new picture chosen, the fields edited: VA, an empty comment, track 7.
    const QString picture = testsupport::NewScratchFolder(QStringLiteral("pic")) + QStringLiteral("/c.jpg");
    WriteJpeg(picture, qRgb(0, 0, 255));
    // The queued file answers the picture dialog the cover button opens; that dialog is the one
    // box counted after the write.
    boxes.File(picture);
    window->CommandCover->click();
    // The blanks around the artist are typed on purpose: TPE1 and the row are expected to hold
    // "New Artist" without them.
    window->Tag2_Text_Artist->setText(QStringLiteral("  New Artist "));
    window->Tag2_Text_Album->setText(QStringLiteral("New Album"));
    // A one-digit track comes back as "07" in TRCK, in the panel and in the row.
    window->Tag2_Text_Track->setText(QStringLiteral("7"));
    window->Tag2_Text_Year->setText(QStringLiteral("2024"));
    window->Tag2_Text_Title->setText(QStringLiteral("New Song"));
    // Index 1 of the VA combo is "Yes": the file gets TPE2 "Various Artists" and the row shows
    // "Yes".
    window->Tag2_Combo_VA->setCurrentIndex(1);
    // The combo's choice and its click handler come before the typed genre, so the TCON written is
    // the typed "Chiptune" and not the combo's entry.
    window->Tag2_Combo_Genre->setCurrentIndex(149);
    window->Tag2_Combo_Genre_Click();
    window->Tag2_Text_Genre->setText(QStringLiteral("Chiptune"));
    // An emptied comment is written as DefaultTagComment, in COMM and back in the panel.
    window->Tag2_Text_Comment->clear();
    window->Command_Write_Tag2->click();
    EXPECT_EQ(boxes.Count(), 1);  // the picture dialog only

    // TagLibFrames reports the tag's major version through the pointer; 3 means the panel wrote
    // ID3v2.3.
    int version = 0;
    const auto frames = TagLibFrames(path, &version);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(frames.value(QStringLiteral("TPE1")), QStringLiteral("New Artist"));
    EXPECT_EQ(frames.value(QStringLiteral("TALB")), QStringLiteral("New Album"));
    EXPECT_EQ(frames.value(QStringLiteral("TRCK")), QStringLiteral("07"));
    EXPECT_EQ(frames.value(QStringLiteral("TDRC")), QStringLiteral("2024"));
    EXPECT_EQ(frames.value(QStringLiteral("TPE2")), QStringLiteral("Various Artists"));
    EXPECT_EQ(frames.value(QStringLiteral("TCON")), QStringLiteral("Chiptune"));
    // TLEN is kept from the track's length although no field edits it.
    EXPECT_EQ(frames.value(QStringLiteral("TLEN")), QStringLiteral("61000"));
    // For APIC both readers report the picture's size, which has to equal the JPEG file's size.
    EXPECT_EQ(frames.value(QStringLiteral("APIC")), QString::number(QFileInfo(picture).size()));
    const auto m = MutagenFrames(path);
    EXPECT_EQ(m.value(QStringLiteral("VERSION")), QStringLiteral("3"));
    EXPECT_EQ(m.value(QStringLiteral("TIT2")), QStringLiteral("New Song"));
    // The same year appears under TDRC in TagLib's list and under TYER in mutagen's, since TagLib
    // maps the v2.3 year frame to TDRC.
    EXPECT_EQ(m.value(QStringLiteral("TYER")), QStringLiteral("2024"));
    EXPECT_EQ(m.value(QStringLiteral("COMM")), DefaultTagComment);
    EXPECT_EQ(m.value(QStringLiteral("APIC")), QStringLiteral("3:%1").arg(QFileInfo(picture).size()));
    // Only the tag may change: the audio after it is compared byte for byte.
    EXPECT_EQ(AudioBytes(path), audio);
    EXPECT_FALSE(QFile::exists(TempTagFile()));

    // The panels show the file as written; the row and the stored record follow.
    EXPECT_EQ(window->Tag2_Text_Comment->text(), DefaultTagComment);
    EXPECT_EQ(window->Tag2_Text_Track->text(), QStringLiteral("07"));
    const QStringList rowTexts = List().RowTexts(row);
    // The first eight columns in row order, the time "01:01" derived from the 61000 ms length.
    EXPECT_EQ(rowTexts.mid(0, 8), (QStringList{"New Artist", "New Album", "07", "New Song", "01:01", "2024", "Chiptune",
                                               "Yes"}));
    // The new tag changes the file's size, and the file-length column must follow it.
    EXPECT_EQ(rowTexts.at(FieldFilelength), QString::number(QFileInfo(path).size()));
    EXPECT_EQ(StoredRecord(row), JoinTrackRecord(rowTexts));
    EXPECT_TRUE(ArtistList.Items().contains(QStringLiteral("New Artist")));
    EXPECT_TRUE(AlbumList.Items().contains(QStringLiteral("New Album")));
    EXPECT_TRUE(TitleList.Items().contains(QStringLiteral("New Song")));
    // Only the first play-list row with the same path.
    EXPECT_EQ(window->Play_List->RowTexts(1), (QStringList{"New Artist", "New Album", "New Song", "01:01"}));
    // Row 3 holds the same path as row 1 yet keeps the text FillPlayList gave it.
    EXPECT_EQ(window->Play_List->Text(2), QStringLiteral("old artist"));
    EXPECT_EQ(window->Play_List->Text(3), QStringLiteral("old artist"));
}

TEST_F(TagWriteTest, AnAlbumArtistStaysUnlessTheTrackBecomesACompilation) {
    Track t = Sample(QStringLiteral("Band"));
    t.band = QStringLiteral("The Band");
    const int row = Add(QStringLiteral("band/t.mp3"), t);
    ClickRow(row);
    // An album artist of its own does not make the track a compilation: the VA combo reads "No".
    EXPECT_EQ(window->Tag2_Combo_VA->currentIndex(), 0);
    window->Tag2_Text_Title->setText(QStringLiteral("Edited"));
    window->Command_Write_Tag2->click();
    // A write that leaves VA at "No" keeps the other program's TPE2, as both readers confirm.
    EXPECT_EQ(MutagenFrames(RowPath(row)).value("TPE2"), QStringLiteral("The Band"));
    EXPECT_EQ(TagLibFrames(RowPath(row)).value("TPE2"), QStringLiteral("The Band"));

    // "Yes" makes it a compilation; "No" afterwards takes "Various Artists" away again.
    window->Tag2_Combo_VA->setCurrentIndex(1);
    window->Command_Write_Tag2->click();
    EXPECT_EQ(MutagenFrames(RowPath(row)).value("TPE2"), QStringLiteral("Various Artists"));
    EXPECT_EQ(List().SubItem(row, FieldVA), QStringLiteral("Yes"));
    window->Tag2_Combo_VA->setCurrentIndex(0);
    window->Command_Write_Tag2->click();
    // Setting "No" again drops TPE2 altogether; "The Band" written over by "Various Artists" is
    // not brought back.
    EXPECT_FALSE(MutagenFrames(RowPath(row)).contains("TPE2"));
    EXPECT_EQ(List().SubItem(row, FieldVA), QStringLiteral("No"));
}

TEST_F(TagWriteTest, ACommentWithBlanksAroundItIsWrittenAsReadUnlessTheUserChangesIt) {
    Track t = Sample(QStringLiteral("Blanks"));
    t.comment = QStringLiteral(" 000002C8 000002A5 ");
    const int row = Add(QStringLiteral("blanks/t.mp3"), t);
    ClickRow(row);
    // The field trimmed of its blanks still counts as the comment read.
    window->Tag2_Text_Comment->setText(t.comment.trimmed());
    window->Tag2_Text_Title->setText(QStringLiteral("Edited"));
    window->Command_Write_Tag2->click();
    EXPECT_EQ(MutagenFrames(RowPath(row)).value("COMM"), t.comment);
    // A comment the user really changes is written trimmed: "  Mine  " becomes "Mine".
    window->Tag2_Text_Comment->setText(QStringLiteral("  Mine  "));
    window->Command_Write_Tag2->click();
    EXPECT_EQ(MutagenFrames(RowPath(row)).value("COMM"), QStringLiteral("Mine"));
}

TEST_F(TagWriteTest, ATrackAndTotalIsShownWholeAndWrittenWithItsTotal) {
    Track t = Sample(QStringLiteral("Song"));
    t.track = QStringLiteral("1/12");
    const int row = Add(QStringLiteral("a/t.mp3"), t);
    const QString path = RowPath(row);
    ClickRow(row);
    // A track-and-total is shown whole in the field, not cut to the track number.
    EXPECT_EQ(window->Tag2_Text_Track->text(), QStringLiteral("1/12"));
    window->Command_Write_Tag2->click();
    // Written, the track is padded to two digits and keeps its total: "1/12" becomes "01/12".
    EXPECT_EQ(TagLibFrames(path).value(QStringLiteral("TRCK")), QStringLiteral("01/12"));
    EXPECT_EQ(List().SubItem(row, FieldTrack), QStringLiteral("01/12"));
    // A short text gives the field its typing width back.
    ClickRow(Add(QStringLiteral("a/u.mp3"), Sample(QStringLiteral("Other"))));
    EXPECT_EQ(window->Tag2_Text_Track->maxLength(), 2);
}

TEST_F(TagWriteTest, Id3v11WriteFitsTheFieldsAndUpdatesDateLengthAndRecordOnly) {
    const int row = Add(QStringLiteral("a/t.mp3"), Sample(QStringLiteral("Song")));
    const QString path = RowPath(row);
    const QByteArray audio = AudioBytes(path);
    ClickRow(row);
    const QStringList before = List().RowTexts(row);
    window->Tag1_Text_Artist->setText(QStringLiteral("  Spaced  "));
    // The limit is raised so the field takes 35 characters; the block keeps only the first 30.
    window->Tag1_Text_Title->setMaxLength(40);
    window->Tag1_Text_Title->setText(QString(35, QLatin1Char('t')));
    window->Tag1_Text_Year->setText(QStringLiteral("99"));
    window->Tag1_Text_Track->setMaxLength(3);
    // 300 is above the 255 a byte can hold, so the track byte is written as 0.
    window->Tag1_Text_Track->setText(QStringLiteral("300"));  // pasted: no byte holds it
    // The genre byte at offset 127 is expected to be the combo index itself, 31.
    window->Tag1_Combo_Genre->setCurrentIndex(31);
    window->Command_Write_Tag1->click();
    EXPECT_EQ(boxes.Count(), 0);

    const QByteArray bytes = testsupport::ReadAll(path);
    const QByteArray block = bytes.right(128);
    ASSERT_TRUE(block.startsWith("TAG"));
    // ID3v1.1 block layout: "TAG", title at 3, artist at 33, album at 63 (30 bytes each), year at
    // 93 (4), comment at 97 (28), a zero byte, the track at 126 and the genre at 127.
    EXPECT_EQ(block.mid(3, 30), QByteArray(30, 't'));
    EXPECT_EQ(block.mid(33, 30), QByteArray("Spaced").leftJustified(30, ' '));
    // A two-digit year is padded with blanks to four bytes.
    EXPECT_EQ(block.mid(93, 4), QByteArray("99  "));
    EXPECT_EQ(quint8(block[126]), 0);  // track
    EXPECT_EQ(quint8(block[127]), 31);
    // A v1 write leaves the v2.3 tag as it was: TIT2 is still "Song".
    const auto m = MutagenFrames(path);  // the ID3v2.3 tag is untouched
    EXPECT_EQ(m.value(QStringLiteral("TIT2")), QStringLiteral("Song"));
    EXPECT_EQ(AudioBytes(path), audio);

    // Only the last-changed date and the file length may differ from the row as it was before the
    // write.
    QStringList expected = before;
    expected[FieldLastChanged] = List().SubItem(row, FieldLastChanged);
    expected[FieldFilelength] = QString::number(bytes.size());
    EXPECT_EQ(List().RowTexts(row), expected);
    EXPECT_EQ(StoredRecord(row), JoinTrackRecord(expected));
    // After the write the focus is back on the library list.
    EXPECT_TRUE(window->MP3_List->hasFocus());
}

// The names are written without the blanks around them, the year and the comment as typed
// (the comment fitted to 28 characters): into a file without a block, and over a block that
// holds the texts without those blanks.
TEST_F(TagWriteTest, Id3v11WriteTrimsTheNamesAndKeepsYearAndCommentAsTyped) {
    const int row = Add(QStringLiteral("b/t.mp3"), Sample(QStringLiteral("Song")));
    const QString path = RowPath(row);
    struct Round {
        const char* name;
        const char *artist, *album, *title, *year, *comment;
    };
    const Round rounds[] = {
        {"no block yet", " Artist ", " Album ", " Title ", " 99 ", " c "},
        {"over the texts without blanks", "Artist", "Album", "Title", "99", "c"},
        {"blanks typed again", " Artist ", " Album ", " Title ", " 99 ", " c "},
        {"a comment beyond 28 characters", " Artist ", " Album ", " Title ", " 99 ", "  twenty-eight characters and more  "},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        ClickRow(row);
        window->Tag1_Text_Artist->setText(QString::fromLatin1(r.artist));
        window->Tag1_Text_Album->setText(QString::fromLatin1(r.album));
        window->Tag1_Text_Title->setText(QString::fromLatin1(r.title));
        window->Tag1_Text_Year->setText(QString::fromLatin1(r.year));
        // The limit is raised so the longest comment, 36 characters, reaches the writer whole and
        // the cut to 28 is the writer's own.
        window->Tag1_Text_Comment->setMaxLength(40);
        window->Tag1_Text_Comment->setText(QString::fromLatin1(r.comment));
        window->Command_Write_Tag1->click();
        EXPECT_EQ(boxes.Count(), 0);
        const QByteArray block = testsupport::ReadAll(path).right(128);
        ASSERT_TRUE(block.startsWith("TAG"));
        // Title, artist and album lose their blanks, so " Title " is written as "Title" padded to
        // 30.
        EXPECT_EQ(block.mid(3, 30), QByteArray(r.title).trimmed().leftJustified(30, ' '));
        EXPECT_EQ(block.mid(33, 30), QByteArray(r.artist).trimmed().leftJustified(30, ' '));
        EXPECT_EQ(block.mid(63, 30), QByteArray(r.album).trimmed().leftJustified(30, ' '));
        // The year is written with its blanks, so " 99 " fills the four bytes exactly.
        EXPECT_EQ(block.mid(93, 4), QByteArray(r.year).leftJustified(4, ' '));
        // The comment is padded or cut to 28: " c " becomes " c " and 25 blanks, the fourth
        // round's text is cut after 28 characters.
        EXPECT_EQ(block.mid(97, 28), QByteArray(r.comment).leftJustified(28, ' ', true));
    }
}

TEST_F(TagWriteTest, PlayListTargetsNoLibraryTrackAndLetterCaseAndNoActiveList) {
    const int row = Add(QStringLiteral("Case/Track.mp3"), Sample(QStringLiteral("Lib")));
    const QStringList libraryRow = List().RowTexts(row);
    // The same file reached by a path differing only in letter case (a second file on a
    // case-sensitive filesystem), and a file that is no library track.
    const QString other = Music(QStringLiteral("case/Track.mp3"));
    MakeTaggedTrack(other, Sample(QStringLiteral("Lower")));
    const QString outside = testsupport::NewScratchFolder(QStringLiteral("out")) + QStringLiteral("/o.mp3");
    MakeTaggedTrack(outside, Sample(QStringLiteral("Out")));
    FillPlayList({other, outside});

    // Nothing has had the focus: neither button writes.
    window->ActiveTagList = 0;
    window->Play_List->SetSelectedItem(2);
    const QByteArray untouched = testsupport::ReadAll(outside);
    window->Command_Write_Tag1->click();
    window->Command_Write_Tag2->click();
    EXPECT_EQ(testsupport::ReadAll(outside), untouched);

    for (const int entry : {1, 2}) {
        window->Play_List->SetSelectedItem(entry);
        // Focus and then a click make the play list the active list and load the entry's tags into
        // both panels.
        window->Play_List_GotFocus();
        window->Play_List_Click();
        window->Tag2_Text_Title->setText(QStringLiteral("Edited %1").arg(entry));
        window->Tag1_Text_Title->setText(QStringLiteral("v1 %1").arg(entry));
        window->Command_Write_Tag1->click();
        window->Command_Write_Tag2->click();
        const QString file = PlayListFiles[entry];
        EXPECT_EQ(MutagenFrames(file).value(QStringLiteral("TIT2")), QStringLiteral("Edited %1").arg(entry));
        // Bytes 3 to 10 of the block are the v1 title: "v1 1" and four blanks.
        EXPECT_EQ(testsupport::ReadAll(file).right(128).mid(3, 8), QStringLiteral("v1 %1    ").arg(entry).toLatin1());
        EXPECT_EQ(window->Play_List->SubItem(entry, 2), QStringLiteral("Edited %1").arg(entry));
        EXPECT_TRUE(window->Play_List->hasFocus());
    }
    EXPECT_EQ(boxes.Count(), 0);
    // The library row of "Case/Track.mp3" is not the play list's "case/Track.mp3".
    EXPECT_EQ(List().RowTexts(row), libraryRow);
    EXPECT_EQ(StoredRecord(row), JoinTrackRecord(libraryRow));
}

TEST_F(TagWriteTest, TlenDroppedByTheTagSelectionEmptiesTheTimeAndAnEmptyTrackFieldWritesNoTrck) {
    const int row = Add(QStringLiteral("n/t.mp3"), Sample(QStringLiteral("NoLen")));
    FillPlayList({RowPath(row)});
    ClickRow(row);
    EXPECT_EQ(List().SubItem(row, FieldTime), QStringLiteral("01:01"));
    // Index 10 is switched back right after the write, so that nothing later in the test runs with
    // it off.
    TagSelection[10] = false;  // TLEN is neither written nor kept
    window->Tag2_Text_Track->clear();
    window->Command_Write_Tag2->click();
    TagSelection[10] = true;
    const auto frames = TagLibFrames(RowPath(row));
    EXPECT_FALSE(frames.contains(QStringLiteral("TLEN")));
    EXPECT_FALSE(frames.contains(QStringLiteral("TRCK")));
    // Without TLEN the time column empties, and with no TRCK so does the track column.
    EXPECT_EQ(List().SubItem(row, FieldTime), QString());
    EXPECT_EQ(List().SubItem(row, FieldTrack), QString());
    // Column 3 of the play-list row, its time, empties with the library row.
    EXPECT_EQ(window->Play_List->SubItem(1, 3), QString());
    EXPECT_EQ(StoredRecord(row), JoinTrackRecord(List().RowTexts(row)));
}

TEST_F(TagWriteTest, AFailedReplaceLeavesFileRowAndRecordAndRereadsThePanels) {
    const int row = Add(QStringLiteral("locked/t.mp3"), Sample(QStringLiteral("Kept")));
    const QString path = RowPath(row);
    FillPlayList({path});
    ClickRow(row);
    const QByteArray file = testsupport::ReadAll(path);
    const QStringList rowTexts = List().RowTexts(row);
    const QString record = StoredRecord(row);
    // The test is skipped when the folder cannot be locked here, since then the replace could not
    // fail.
    if (!SetFolderLocked(Music(QStringLiteral("locked")), true)) GTEST_SKIP() << "folders cannot be locked here";
    window->Tag2_Text_Title->setText(QStringLiteral("Lost edit"));
    window->Command_Write_Tag2->click();
    // The ID3v2.3 write counts as failed; the ID3v1.1 write patches in place and may pass.
    SetFolderLocked(Music(QStringLiteral("locked")), false);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Tag update error"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("An error occured whilst trying updating Tag3v2, changes are discarded"));
    // The file, the row and the record all stay as they were before the failed write.
    EXPECT_EQ(testsupport::ReadAll(path), file);
    EXPECT_EQ(List().RowTexts(row), rowTexts);
    EXPECT_EQ(StoredRecord(row), record);
    EXPECT_EQ(window->Play_List->Text(1), QStringLiteral("old artist"));
    // The panels are read again from the file, so the unsaved "Lost edit" is gone from the field.
    EXPECT_EQ(window->Tag2_Text_Title->text(), QStringLiteral("Kept"));
    EXPECT_FALSE(QFile::exists(TempTagFile()));
}

TEST_F(TagWriteTest, ADataFolderOnAnotherFilesystemStillWrites) {
    // /dev/shm is taken as a second filesystem; the test is skipped when no folder can be made
    // there.
    QTemporaryDir other(QStringLiteral("/dev/shm/tunarium-data-XXXXXX"));
    if (!other.isValid()) GTEST_SKIP() << "no second filesystem at /dev/shm";
    const int row = Add(QStringLiteral("fs/t.mp3"), Sample(QStringLiteral("Far")));
    const QString path = RowPath(row);
    const QByteArray audio = AudioBytes(path);
    // The data folder is moved after the track is added, so only the write sees the other
    // filesystem; it is stored with a trailing slash.
    DataFolder = other.path() + QLatin1Char('/');
    ClickRow(row);
    window->Tag2_Text_Title->setText(QStringLiteral("Across"));
    window->Command_Write_Tag2->click();
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(TagLibFrames(path).value(QStringLiteral("TIT2")), QStringLiteral("Across"));
    EXPECT_EQ(AudioBytes(path), audio);
    EXPECT_EQ(List().SubItem(row, FieldTitle), QStringLiteral("Across"));
    EXPECT_FALSE(QFile::exists(TempTagFile()));
}

}  // namespace
}  // namespace tagedittest

namespace tagedittest {
namespace {

// With the list sorted by a column a write changes, the written row moves: it stays the
// current, selected row and is scrolled into view, after the panel's Write and after a
// command that writes many rows (which sorts the list again once at its end).
TEST_F(TagWriteTest, TheWrittenRowStaysSelectedAndInViewInASortedList) {
    // Sixty rows, each with its own track number, so that a row sorted to the end can lie outside
    // the visible part of the list.
    for (int i = 1; i <= 60; ++i) {
        Track t = Sample(QStringLiteral("Song %1").arg(i));
        t.track = QString::number(i);
        Add(QStringLiteral("sorted/%1.mp3").arg(i), t);
    }
    List().SortBy({FieldTrack}, listview::SortAscending);
    ASSERT_TRUE(List().isVisible());
    // Returns the 1-based row showing the title, or 0 when no row does, which
    // expectCurrentAndShown rejects.
    const auto rowOf = [this](const QString& title) {
        for (int r = 1; r <= List().Count(); ++r)
            if (List().SubItem(r, FieldTitle) == title) return r;
        return 0;
    };
    const auto expectCurrentAndShown = [this](int row) {
        ASSERT_GT(row, 0);
        EXPECT_EQ(List().SelectedItem(), row);
        // List rows count from 1 and model indexes from 0, hence row - 1.
        const QRect rect = List().visualRect(List().model()->index(row - 1, 0));
        EXPECT_TRUE(List().viewport()->rect().intersects(rect)) << row;
    };
    int row = rowOf(QStringLiteral("Song 5"));
    ClickRow(row);
    List().EnsureVisible(row);
    // Track 5 changed to 99 sorts last among the sixty.
    window->Tag2_Text_Track->setText(QStringLiteral("99"));
    window->Command_Write_Tag2->click();
    row = rowOf(QStringLiteral("Song 5"));
    EXPECT_EQ(row, List().Count());
    expectCurrentAndShown(row);

    // Tag Selection on two rows, the list sorted by the artist it sets.
    List().SortBy({FieldArtist}, listview::SortAscending);
    // Resets the current row before the current row and the second selected row are set.
    List().SetSelectedItem(0);
    List().SetSelectedItem(rowOf(QStringLiteral("Song 7")));
    List().SetSelected(rowOf(QStringLiteral("Song 8")), true);
    List().EnsureVisible(rowOf(QStringLiteral("Song 7")));
    // Answers the prompt of Tag Selection; "Zz Last Artist" sorts after "Old Artist", so both
    // written rows move to the end.
    boxes.Input(QStringLiteral("Zz Last Artist"));
    window->mnu_Tag_sel_Artist->trigger();
    expectCurrentAndShown(rowOf(QStringLiteral("Song 7")));
    EXPECT_TRUE(List().Selected(rowOf(QStringLiteral("Song 8"))));
    // The two written rows stay selected, and no others.
    EXPECT_EQ(List().SelectedIndexes().size(), 2);
}

}  // namespace
}  // namespace tagedittest
