// Renaming track files by the file-name schemes.

#include "tests/tracks/trackstest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

using namespace trackstest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

using Scheme = QList<QPair<QString, bool>>;
// Each pair is a field name and whether the scheme uses it; the cases below show used fields
// appear in list order, so this scheme gives artist, track number, then title.
const Scheme kArtistTrackTitle{{"Artist", true}, {"Tracknumber", true}, {"Title", true},
                               {"Album", false},  {"Genre", false},       {"Year", false}};
const Scheme kDefaultA{{"Artist", true}, {"Album", true}, {"Tracknumber", true},
                       {"Title", true},  {"Genre", false}, {"Year", false}};
// Separator indexes as the cases below bear out: 0 joins the fields with nothing, 2 with "-" and 5
// with " - ".
constexpr int kNoSeparator = 0;
constexpr int kSpaceDashSpace = 5;

// True only for an existing regular file, so a missing path or a directory counts as not there;
// the tests use it to see under which name a track ended up.
bool IsRenamedFile(const QString& path) { return QFileInfo(path).isFile(); }

// Genre is always "Pop"; passing another year gives a second track the same artist, album, track
// and title, and so the same new name under the schemes these tests use.
Tags Song(const QString& artist, const QString& album, const QString& track, const QString& title,
          const QString& year = QStringLiteral("2000")) {
    return Tags{artist, album, track, title, year, QStringLiteral("Pop")};
}

using RenameTest = TracksTest;

// Each case only adds a list row, with no file behind it, and compares the name MakeNewTrack
// builds; nothing on disk is renamed here.
TEST_F(RenameTest, NamesFollowTheSchemeFieldsAndSeparator) {
    OpenLibrary();
    struct Case {
        const char* what;
        const char* artist;
        const char* track;
        const char* title;
        Scheme scheme;
        int separator;
        const char* expected;
    } cases[] = {
        {"fields trimmed and made legal", " The Band ", "3", "Mr. Who?", kArtistTrackTitle, kSpaceDashSpace,
         "The Band - 03 - Mr. Who.mp3"},
        {"separator (none)", " The Band ", "3", "Mr. Who?", kArtistTrackTitle, kNoSeparator, "The Band03Mr. Who.mp3"},
        {"only the title",
         " The Band ",
         "3",
         "Mr. Who?",
         {{"Title", true}, {"Artist", false}, {"Tracknumber", false}, {"Album", false}, {"Genre", false}, {"Year", false}},
         kSpaceDashSpace,
         "Mr. Who.mp3"},
        {"order of the list", "A", "3", "T",
         {{"Title", true}, {"Artist", true}, {"Tracknumber", true}, {"Album", false}, {"Genre", false}, {"Year", false}},
         2, "T-A-03.mp3"},
        {"empty field keeps its place", "", "3", "T", kArtistTrackTitle, kSpaceDashSpace, " - 03 - T.mp3"},
        {"empty track", "A", "", "T", kArtistTrackTitle, kSpaceDashSpace, "A - 00 - T.mp3"},
        {"track and total", "A", "7/12", "T", kArtistTrackTitle, kSpaceDashSpace, "A - 07 - T.mp3"},
        {"track without a leading number", "A", "x7", "T", kArtistTrackTitle, kSpaceDashSpace, "A - 00 - T.mp3"},
        {"track above 99", "A", "112", "T", kArtistTrackTitle, kSpaceDashSpace, "A - 12 - T.mp3"},
        {"track with blanks", "A", " 7 ", "T", kArtistTrackTitle, kSpaceDashSpace, "A - 07 - T.mp3"},
        {"decimals end the number", "A", "2.5", "T", kArtistTrackTitle, kSpaceDashSpace, "A - 02 - T.mp3"},
        {"path characters", "AC/DC", "1", "a:b*c", kArtistTrackTitle, kSpaceDashSpace, "AC_DC - 01 - a_b_c.mp3"},
        {"dots only", "..", "1", "T", kArtistTrackTitle, kSpaceDashSpace, "_ - 01 - T.mp3"},
    };
    // All cases share one library: the scheme is set again for each case and every case appends a
    // new row, so earlier rows never affect the name checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Slot 0 is the scheme a row takes when its VA field is exactly "No" (see
        // OnlyTheExactTextNoTakesSchemeA); new rows here leave that field as the row starts.
        SetFileNameScheme(0, c.scheme, c.separator);
        QStringList row(kTrackRecordFields);
        // Only artist, track and title are filled in. Worked track cases: "7/12" gives 07, "x7"
        // and "" give 00, "2.5" gives 02, " 7 " gives 07, and "112" keeps its last two digits, 12.
        row[FieldArtist] = QString::fromUtf8(c.artist);
        row[FieldTrack] = QString::fromUtf8(c.track);
        row[FieldTitle] = QString::fromUtf8(c.title);
        const int index = List().AddRow(row);
        // Illegal characters: "?" is dropped ("Mr. Who?" becomes "Mr. Who"), while "/", ":" and
        // "*" become "_" and a name of only dots becomes "_".
        EXPECT_EQ(window->MakeNewTrack(index, 0), QString::fromUtf8(c.expected));
    }
}

// Renames one track on disk and checks every place that holds its name: the row, its record, the
// play list and the library file.
TEST_F(RenameTest, RenamesTheFileAndKeepsRowRecordAndPlayListInStep) {
    OpenLibrary();
    const int row = AddTrack(QStringLiteral("A/Abba/Gold/old name.mp3"), Song("Abba", "Gold", "1", "Waterloo"));
    const QString old = RowPath(row);
    const QByteArray content = ReadAll(old);
    // The library file is saved to show below that a single rename leaves it byte for byte as it
    // was.
    const QByteArray libraryFile = ReadAll(otl);

    window->Rename_Track_File(row);

    // The fixture's active scheme names tracks artist, album, two-digit track and title joined by
    // " - ", in the track's own folder.
    const QString renamed = Music(QStringLiteral("A/Abba/Gold/Abba - Gold - 01 - Waterloo.mp3"));
    EXPECT_FALSE(IsRenamedFile(old));
    EXPECT_EQ(ReadAll(renamed), content);
    EXPECT_EQ(RowPath(row), renamed);
    // The length column is refreshed from the renamed file and must equal its size in bytes.
    EXPECT_EQ(List().SubItem(row, FieldFilelength), QString::number(content.size()));
    // Record 1 must read as row 1's fields joined with "|", so the row and its record name the
    // same new path.
    EXPECT_EQ(RecordText(1), List().RowTexts(1).join(QLatin1Char('|')));
    // Exactly one play-list move is reported, from the old full path to the new one.
    EXPECT_EQ(playListMoves, (QList<QPair<QString, QString>>{{old, renamed}}));
    EXPECT_EQ(ReadAll(otl), libraryFile);  // neither ID_COUNT nor ALBUM_COUNT written
    EXPECT_EQ(boxes.Count(), 0);

    // Renaming again finds the name in place: nothing is written.
    const QByteArray recordsBefore = ReadAll(records);
    // The computed name now equals the current one, so the second call writes no record and
    // reports no further play-list move.
    window->Rename_Track_File(row);
    EXPECT_EQ(ReadAll(records), recordsBefore);
    EXPECT_EQ(playListMoves.size(), 1);
}

// The VA field picks the scheme: only the exact text "No" takes slot 0 (artist), while "Yes",
// lower-case "no" and an empty field take slot 1 (title).
TEST_F(RenameTest, OnlyTheExactTextNoTakesSchemeA) {
    OpenLibrary();
    SetFileNameScheme(0, {{"Artist", true}}, kSpaceDashSpace);
    SetFileNameScheme(1, {{"Title", true}}, kSpaceDashSpace);
    const struct {
        const char* va;
        const char* expected;
    } cases[] = {{"No", "Artist 1.mp3"}, {"Yes", "Title 2.mp3"}, {"no", "Title 3.mp3"}, {"", "Title 4.mp3"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.va);
        ++n;
        // Each case gets its own folder F<n> and distinct artist and title, so names never clash
        // and the file name shows the scheme used; n = 2 with "Yes" gives F2/"Title 2.mp3".
        const int row = AddTrack(QStringLiteral("F%1/x.mp3").arg(n),
                                 Song(QStringLiteral("Artist %1").arg(n), "B", "1", QStringLiteral("Title %1").arg(n)));
        List().SetSubItem(row, FieldVA, QString::fromUtf8(c.va));
        window->Rename_Track_File(row);
        EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("F%1/").arg(n) + QString::fromUtf8(c.expected))));
    }
}

// Names that differ in letter case only are two names here: a plain rename when the new one
// is free, the replacement question when another file bears it.
TEST_F(RenameTest, LetterCaseChangeIsAPlainRenameUnlessAnotherFileHasTheName) {
    // First part: the row's file differs from its new name in letter case only and no other file
    // has the new name, so it is renamed without a question.
    OpenLibrary();
    const int row = AddTrack(QStringLiteral("G/abba - gold - 01 - waterloo.mp3"), Song("Abba", "Gold", "1", "Waterloo"));
    window->Rename_Track_File(row);
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/Abba - Gold - 01 - Waterloo.mp3"))));
    EXPECT_FALSE(IsRenamedFile(Music(QStringLiteral("G/abba - gold - 01 - waterloo.mp3"))));
    // The rename leaves no file named orvotl behind in the folder.
    EXPECT_FALSE(QFileInfo::exists(Music(QStringLiteral("G/orvotl"))));
    EXPECT_EQ(boxes.Count(), 0);

    // Second part: folder H already holds another file, with no row, at the capitalised name, so
    // the rename must ask before replacing it.
    const int other = AddTrack(QStringLiteral("H/abba - gold - 01 - waterloo.mp3"), Song("Abba", "Gold", "1", "Waterloo"));
    MakeTrack(Music(QStringLiteral("H/Abba - Gold - 01 - Waterloo.mp3")), Song("Someone", "Else", "1", "Entirely"));
    const QByteArray theirs = ReadAll(Music(QStringLiteral("H/Abba - Gold - 01 - Waterloo.mp3")));
    // No is queued so the question is declined; the checks below show nothing moves and the other
    // file keeps its content.
    boxes.Answer(ui::No);
    window->Rename_Track_File(other);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Confirm replacement"));
    // The text is the full new path, then " exists." and a "\n\r" line break before the question.
    EXPECT_EQ(boxes.Last().text, Music(QStringLiteral("H/Abba - Gold - 01 - Waterloo.mp3")) +
                                     QStringLiteral(" exists.\n\rDo you want to replace this file?"));
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("H/abba - gold - 01 - waterloo.mp3"))));
    EXPECT_EQ(ReadAll(Music(QStringLiteral("H/Abba - Gold - 01 - Waterloo.mp3"))), theirs);
    // The declined rename leaves the row on its lower-case name as well as the file.
    EXPECT_EQ(List().SubItem(other, FieldFilename), QStringLiteral("abba - gold - 01 - waterloo.mp3"));
}

// Two rows that the scheme gives one name: the name another row holds is never taken (that
// track keeps its name, and nobody is asked); a file of no row at the new name is asked about,
// and Yes sends it to the trash, never deletes it for good. No row is dropped.
TEST_F(RenameTest, ANameAnotherRowHoldsIsNeverTakenAFileOfNoRowGoesToTheTrash) {
    OpenLibrary();
    const int named = AddTrack(QStringLiteral("G/Abba - Gold - 01 - Intro.mp3"), Song("Abba", "Gold", "1", "Intro"));
    // Same tags as the first row but year 1974, so the scheme gives this row the name the first
    // row's file already has.
    const int second = AddTrack(QStringLiteral("G/cd2.mp3"), Song("Abba", "Gold", "1", "Intro", "1974"));
    const QString target = Music(QStringLiteral("G/Abba - Gold - 01 - Intro.mp3"));
    const QByteArray theirs = ReadAll(target), mine = ReadAll(Music(QStringLiteral("G/cd2.mp3")));
    const QByteArray recordsBefore = ReadAll(records);

    window->Rename_Track_File(second);  // a question would take its default, Yes

    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(ReadAll(target), theirs);
    EXPECT_EQ(ReadAll(Music(QStringLiteral("G/cd2.mp3"))), mine);
    // Both rows are still listed, and the first row keeps its path.
    ASSERT_EQ(List().Count(), 2);
    EXPECT_EQ(RowPath(named), target);
    EXPECT_EQ(List().SubItem(second, FieldFilename), QStringLiteral("cd2.mp3"));
    // The records file is byte for byte as before: nothing was written for the refused rename.
    EXPECT_EQ(ReadAll(records), recordsBefore);
    EXPECT_TRUE(playListMoves.isEmpty());

    // A file that no row names: No keeps everything, Yes puts it in the trash.
    const int row = AddTrack(QStringLiteral("G/q.mp3"), Song("Queen", "Jazz", "2", "Mustapha"));
    const QString strayPath = Music(QStringLiteral("G/Queen - Jazz - 02 - Mustapha.mp3"));
    MakeTrack(strayPath, Song("Someone", "Else", "9", "Entirely"));
    const QByteArray stray = ReadAll(strayPath), queen = ReadAll(Music(QStringLiteral("G/q.mp3")));
    // No comes first: the file stays q.mp3, so the Yes round asks the same question again; each
    // round must show exactly one box and keep all three rows.
    for (const auto answer : {ui::No, ui::Yes}) {
        SCOPED_TRACE(answer == ui::Yes ? "Yes" : "No");
        boxes.Clear();
        boxes.Answer(answer);
        window->Rename_Track_File(row);
        ASSERT_EQ(boxes.Count(), 1);
        EXPECT_EQ(boxes.Last().title, QStringLiteral("Confirm replacement"));
        EXPECT_EQ(boxes.Last().text, strayPath + QStringLiteral(" exists.\n\rDo you want to replace this file?"));
        ASSERT_EQ(List().Count(), 3);
    }
    // Yes moves the replaced file to the trash under XDG_DATA_HOME, in Trash/files with its own
    // name, as the freedesktop trash layout puts it.
    const QString trashed = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/Queen - Jazz - 02 - Mustapha.mp3");
    ASSERT_TRUE(IsRenamedFile(trashed)) << "the replaced file is not in the trash";
    EXPECT_EQ(ReadAll(trashed), stray);
    // The Queen track now sits at the stray file's path and its old name q.mp3 is gone.
    EXPECT_EQ(ReadAll(strayPath), queen);
    EXPECT_FALSE(IsRenamedFile(Music(QStringLiteral("G/q.mp3"))));
    EXPECT_EQ(RowPath(row), strayPath);
    // The record is looked up by the row's id, not by position, and must match the row's fields
    // joined with "|".
    EXPECT_EQ(RecordText(TrackIdFromText(List().SubItem(row, FieldId))), List().RowTexts(row).join(QLatin1Char('|')));
    EXPECT_EQ(General(QStringLiteral("ALBUM_COUNT")), QStringLiteral("3"));
}

// Rows with neither artist nor title keep their names: every such track of a folder would get
// the one name " -  - 00 - .mp3".
TEST_F(RenameTest, UntaggedTracksKeepTheirNames) {
    OpenLibrary();
    // One track has no tags at all and one has every name field empty; both give the same
    // empty-field name.
    AddTrack(QStringLiteral("U/a.mp3"), std::nullopt);
    AddTrack(QStringLiteral("U/b.mp3"), Song("", "", "", ""));
    const QByteArray a = ReadAll(Music(QStringLiteral("U/a.mp3"))), b = ReadAll(Music(QStringLiteral("U/b.mp3")));
    // The records as the library holds them (a batch's changes go to the journal beside the file).
    const auto held = [this] {
        QByteArray data;
        EXPECT_TRUE(ReadTrackRecords(records, &data));
        return data;
    };
    // Records are read through ReadTrackRecords, not as raw bytes, so changes held in the journal
    // would count too.
    const QByteArray recordsBefore = held();
    // A selected row and a queued Yes let the command run as a user would start it; the box count
    // below shows no question was asked.
    List().SetSelectedItem(1);
    boxes.Answer(ui::Yes);

    window->mnu_Library_Rename_All_Click();

    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(ReadAll(Music(QStringLiteral("U/a.mp3"))), a);
    EXPECT_EQ(ReadAll(Music(QStringLiteral("U/b.mp3"))), b);
    // Only the two original files remain in the folder: no file with the shared empty-field name
    // was made.
    EXPECT_EQ(QDir(Music(QStringLiteral("U"))).entryList(QDir::Files), (QStringList{"a.mp3", "b.mp3"}));
    EXPECT_EQ(held(), recordsBefore);
}

TEST_F(RenameTest, FailedReplacementLosesNothing) {
    OpenLibrary();
    AddTrack(QStringLiteral("G/Abba - Gold - 01 - Waterloo.mp3"), Song("Abba", "Gold", "1", "Waterloo"));
    // This row's new name is the one the first row's file already has, and its own file is deleted
    // below.
    const int row = AddTrack(QStringLiteral("G/gone.mp3"), Song("Abba", "Gold", "1", "Waterloo", "1974"));
    const QByteArray theirs = ReadAll(Music(QStringLiteral("G/Abba - Gold - 01 - Waterloo.mp3")));
    // With its file gone, the rename fails with ENOENT before any replacement question could come
    // up.
    QFile::remove(Music(QStringLiteral("G/gone.mp3")));
    window->Rename_Track_File(row);
    // The other row's file, which holds the new name, keeps its content and both rows stay listed.
    EXPECT_EQ(ReadAll(Music(QStringLiteral("G/Abba - Gold - 01 - Waterloo.mp3"))), theirs);
    EXPECT_EQ(List().Count(), 2);
    EXPECT_EQ(List().SubItem(row, FieldFilename), QStringLiteral("gone.mp3"));
    // A missing file is not offered a replacement: only the failure, with its reason.
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Rename failure"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("The following track couldn't be renamed:\n\r") + Music("G/gone.mp3") +
                                     QStringLiteral("\n\r") + QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// The new name first, then the record naming it, then the old name goes: a record that cannot
// be written keeps the track under its old name, named by its row and its record.
TEST_F(RenameTest, RecordThatCannotBeWrittenKeepsTheOldName) {
    OpenLibrary();
    const int row = AddTrack(QStringLiteral("G/x.mp3"), Song("Abba", "Gold", "1", "Waterloo"));
    const QByteArray content = ReadAll(Music(QStringLiteral("G/x.mp3")));
    // The records file is overwritten with text that is not valid records, so writing the renamed
    // track's record fails.
    WriteAll(records, "broken");
    window->Rename_Track_File(row);
    EXPECT_EQ(List().SubItem(row, FieldFilename), QStringLiteral("x.mp3"));
    EXPECT_EQ(ReadAll(Music(QStringLiteral("G/x.mp3"))), content);
    // The copy made under the new name before the record write is removed again.
    EXPECT_FALSE(IsRenamedFile(Music(QStringLiteral("G/Abba - Gold - 01 - Waterloo.mp3"))));
    EXPECT_TRUE(playListMoves.isEmpty());
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Rename failure"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("The following track couldn't be renamed:\n\r") + Music("G/x.mp3") +
                                     QStringLiteral("\n\rThe library file could not be written."));
}

// Rename-all walks every row, renames those it may and keeps the rest, including one whose new
// name another row holds.
TEST_F(RenameTest, AllRenamesEveryRowItMayAndDropsNone) {
    OpenLibrary();
    AddTrack(QStringLiteral("G/Abba - Gold - 01 - Waterloo.mp3"), Song("Abba", "Gold", "1", "Waterloo"));
    AddTrack(QStringLiteral("G/dup.mp3"), Song("Abba", "Gold", "1", "Waterloo", "1974"));
    AddTrack(QStringLiteral("G/x.mp3"), Song("Queen", "Jazz", "2", "Mustapha"));
    List().SetSelectedItem(1);
    QStringList items;
    // Only non-empty captions of Label18 are collected while Label17 shows the rename-all text,
    // giving one "Renaming Track" line per row in row order, with each row's name before its
    // rename.
    QObject::connect(window->Label18, &CaptionLabel::CaptionSet, window.get(), [&](const QString& t) {
        if (window->Label17->text() == QStringLiteral("Renaming all Files...") && !t.isEmpty()) items.append(t);
    });
    boxes.Answer(ui::Yes);

    window->mnu_Library_Rename_All_Click();

    EXPECT_EQ(items, (QStringList{"Renaming Track Abba - Gold - 01 - Waterloo.mp3", "Renaming Track dup.mp3",
                                  "Renaming Track x.mp3"}));
    EXPECT_EQ(boxes.Count(), 0);
    ASSERT_EQ(List().Count(), 3);
    // Row 2 keeps dup.mp3 because its new name belongs to row 1, and no box asks about it.
    EXPECT_EQ(List().SubItem(2, FieldFilename), QStringLiteral("dup.mp3"));
    EXPECT_EQ(List().SubItem(3, FieldFilename), QStringLiteral("Queen - Jazz - 02 - Mustapha.mp3"));
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/dup.mp3"))));
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/Queen - Jazz - 02 - Mustapha.mp3"))));
    EXPECT_FALSE(IsRenamedFile(Music(QStringLiteral("G/x.mp3"))));
    // Every record, renamed or not, must match its row's fields joined with "|".
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(RecordText(r), List().RowTexts(r).join(QLatin1Char('|')));
    // The progress box is hidden again when the command ends.
    EXPECT_FALSE(window->ProgressBox->isVisible());
}

// The records of the renamed tracks are written together, not once a track; a name that an
// earlier track of the command gave up is free for the next track at once (never asked about).
TEST_F(RenameTest, AllWritesTheRecordsTogetherAndFreesAnOldNameForTheNextTrack) {
    OpenLibrary();
    // Row 1's file starts under the name row 2 will get, so row 2 can only take it after row 1 has
    // moved away.
    const QString queen = QStringLiteral("G/Queen - Jazz - 02 - Mustapha.mp3");
    AddTrack(queen, Song("Abba", "Gold", "1", "Waterloo"));
    AddTrack(QStringLiteral("G/x.mp3"), Song("Queen", "Jazz", "2", "Mustapha"));
    AddTrack(QStringLiteral("G/y.mp3"), Song("Cure", "Wish", "3", "Open"));
    const QByteArray first = ReadAll(Music(queen)), second = ReadAll(Music(QStringLiteral("G/x.mp3")));
    List().SetSelectedItem(1);
    // TrackRecordBatch counts its writes; the count is saved so that only the writes of this
    // command are compared.
    const int writes = TrackRecordBatch::Writes();
    // The box's caption is painted while the command runs (the box is hidden when it ends).
    QCoreApplication::processEvents();
    // PaintCounter counts paint events on Label17 while the command runs, to show its caption is
    // really painted.
    testsupport::PaintCounter boxPaints;
    window->Label17->installEventFilter(&boxPaints);

    window->mnu_Library_Rename_All_Click();

    window->Label17->removeEventFilter(&boxPaints);
    EXPECT_GT(boxPaints.paints, 0);
    EXPECT_EQ(boxes.Count(), 0);
    // Once before the second track takes the first one's old name, once at the end.
    EXPECT_EQ(TrackRecordBatch::Writes(), writes + 2);
    // Row 1's content now sits under its own scheme name and row 2's content under the freed name.
    EXPECT_EQ(ReadAll(Music(QStringLiteral("G/Abba - Gold - 01 - Waterloo.mp3"))), first);
    EXPECT_EQ(ReadAll(Music(queen)), second);
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/Cure - Wish - 03 - Open.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(Music(QStringLiteral("G/x.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(Music(QStringLiteral("G/y.mp3"))));
    // Exactly three files remain: no temporary or leftover copy is left in the folder.
    EXPECT_EQ(QDir(Music(QStringLiteral("G"))).entryList(QDir::Files).size(), 3);
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(RecordText(r), List().RowTexts(r).join(QLatin1Char('|')));
}

// Album rename needs the selected row's artist and album and renames only rows sharing both;
// selection rename renames whatever rows are selected.
TEST_F(RenameTest, AlbumAndSelectionRenameTheirRowsAndAlbumNeedsNames) {
    OpenLibrary();
    const int a1 = AddTrack(QStringLiteral("G/1.mp3"), Song("Abba", "Gold", "1", "One"));
    AddTrack(QStringLiteral("G/2.mp3"), Song("Queen", "Gold", "2", "Two"));
    AddTrack(QStringLiteral("G/3.mp3"), Song("Abba", "Gold", "3", "Three"));
    const int noArtist = AddTrack(QStringLiteral("G/4.mp3"), Song("", "Gold", "4", "Four"));
    // A row with no album, made with the last Tags value true.
    const int vaNoAlbum = AddTrack(QStringLiteral("G/5.mp3"), Tags{"X", "", "5", "Five", "", "", true});

    List().SetSelectedItem(noArtist);
    // With no artist, the album rename stops with a box and renames nothing.
    window->mnu_Library_Rename_Album_Click();
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Unknown Artist and/or Album"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("No Artist and/or Album known for this Track"));
    List().SetSelectedItem(vaNoAlbum);
    // For this row the box names only the album, and its file keeps the name 5.mp3 as well.
    window->mnu_Library_Rename_Album_Click();
    ASSERT_EQ(boxes.Count(), 2);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Unknown Album"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("No Album known for this Track"));
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/4.mp3"))));
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/5.mp3"))));

    List().SetSelectedItem(a1);
    // Only the Abba rows of album Gold are renamed; Queen's track on the same album keeps 2.mp3.
    window->mnu_Library_Rename_Album_Click();
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/Abba - Gold - 01 - One.mp3"))));
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/Abba - Gold - 03 - Three.mp3"))));
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/2.mp3"))));

    // Selecting row 0 and then row 2, with row 4 added, leaves rows 2 and 4 selected and row 5
    // out.
    List().SetSelectedItem(0);
    List().SetSelectedItem(2);
    List().SetSelected(4, true);
    window->mnu_Library_Rename_Selection_Click();
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/Queen - Gold - 02 - Two.mp3"))));
    // The selection rename takes a row without an artist, which gives the name a leading " - ",
    // while unselected row 5 stays 5.mp3.
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/ - Gold - 04 - Four.mp3"))));
    EXPECT_TRUE(IsRenamedFile(Music(QStringLiteral("G/5.mp3"))));
}

}  // namespace
