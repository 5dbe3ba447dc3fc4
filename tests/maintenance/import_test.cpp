// Tracks > Import > Track, Folder and Tree on real MP3 files: where each file ends up, its row
// and record, the questions and the progress texts.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/core/services.h"
#include "app/settings/store.h"
#include "platform/listview/listview.h"
#include "platform/ui/text_list.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace maintest;

namespace {

const QString kFileExists = QStringLiteral("File exists");
const QString kFileError = QStringLiteral("File error");

QString FileErrorText(const QString& source) {
    return "The following track couldn't be added to the library:" + kBreak + source + kBreak +
           "The most common cause is that the path/filename is to long.";
}

class ImportTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
    }
    void ImportTrack(const QString& source) {
        boxes.File(source);
        window->mnu_Library_Add_MP3_Click();
    }
    QStringList RowNames() const {
        QStringList out;
        for (int r = 1; r <= List().Count(); ++r) out << List().SubItem(r, FieldFilename);
        return out;
    }
};

TEST_F(ImportTest, TrackLandsInItsAlbumFolderOrStaysInQuarantine) {
    struct Case {
        const char* name;
        std::optional<Tags> tags;
        QString endsIn;  // relative to the library folder
    } cases[] = {
        {"tagged.mp3", Tags("The Artist", "The Album"), "The Artist/The Album"},
        {"untagged.mp3", std::nullopt, "Quarantaine"},
        {"va.mp3", Tags("", "Mixed Bag", "", true), "Various Artists/Mixed Bag"},
        {"noalbum.mp3", Tags("Lonely Artist", ""), "Quarantaine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Outside(QLatin1String(c.name));
        MakeTrack(source, c.tags);
        const QByteArray bytes = testsupport::ReadAll(source);
        boxes.Clear();

        ImportTrack(source);

        const int row = List().Count();
        ASSERT_GT(row, 0);
        EXPECT_EQ(RowPath(row), Music(c.endsIn + "/" + c.name));
        EXPECT_EQ(testsupport::ReadAll(RowPath(row)), bytes);
        EXPECT_TRUE(QFileInfo::exists(source)) << "a first import copies";
        EXPECT_FALSE(QFileInfo::exists(Music(QStringLiteral("Quarantaine/") + c.name)) && c.endsIn != "Quarantaine");
        EXPECT_EQ(List().Text(row), c.tags ? c.tags->artist : QString());
        EXPECT_EQ(List().SelectedItem(), row) << "the END key selects the new last row";
        // Only the file dialog was shown.
        ASSERT_EQ(boxes.Count(), 1);
        const ui::script::Shown dialog = boxes.History().first();
        EXPECT_EQ(dialog.kind, "file");
        EXPECT_EQ(dialog.mode, 1);
        EXPECT_EQ(dialog.title, "Open");
        EXPECT_EQ(dialog.filter, QStringLiteral("MP3 File (*.mp3)") + QChar(0) + "*.mp3" + QChar(0));
        EXPECT_EQ(dialog.defaultExtension, "mp3");
        EXPECT_EQ(dialog.folder, GetSpecialFolder(13));
        EXPECT_FALSE(dialog.multiSelect);
    }
    ExpectRecordsMatchRows();
    EXPECT_EQ(General("ALBUM_COUNT"), "4");
}

TEST_F(ImportTest, ExistingNameInQuarantine) {
    const QString source = Outside("dup.mp3");
    const QString quarantined = Music("Quarantaine/dup.mp3");
    MakeTrack(source, Tags("X", "Y"));
    MakeTrack(quarantined, std::nullopt);
    const QByteArray waiting = testsupport::ReadAll(quarantined);
    const QString question = "Following track allready exists in the library:" + kBreak + quarantined + kBreak +
                             "Overwrite this file?";

    // No: the waiting file is used as it is; it has no row yet, so it is added (and, untagged,
    // stays in quarantine).
    boxes.Answer(ui::No);
    ImportTrack(source);
    ASSERT_EQ(Boxes(kFileExists).size(), 1);
    EXPECT_EQ(Boxes(kFileExists)[0].text, question);
    EXPECT_EQ(Boxes(kFileExists)[0].buttons, ui::YesNo);
    EXPECT_EQ(Boxes(kFileExists)[0].icon, ui::Question);
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(RowPath(1), quarantined);
    EXPECT_EQ(testsupport::ReadAll(quarantined), waiting);

    // No again: the row is there already, no second one.
    boxes.Clear();
    boxes.Answer(ui::No);
    ImportTrack(source);
    EXPECT_EQ(Boxes(kFileExists).size(), 1);
    EXPECT_EQ(List().Count(), 1);

    // Yes in move mode: the waiting file is replaced and the source goes; the file's own tag
    // (now "X"/"Y") takes it to its album folder.
    ImportMode = 1;
    boxes.Clear();
    boxes.Answer(ui::Yes);
    const QByteArray replacement = testsupport::ReadAll(source);
    ImportTrack(source);
    EXPECT_FALSE(QFileInfo::exists(source));
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(RowPath(1), Music("X/Y/dup.mp3"));
    EXPECT_EQ(testsupport::ReadAll(Music("X/Y/dup.mp3")), replacement);
    ExpectRecordsMatchRows();

    // A first import in move mode keeps its source.
    const QString another = Outside("first.mp3");
    MakeTrack(another, std::nullopt);
    boxes.Clear();
    ImportTrack(another);
    EXPECT_TRUE(QFileInfo::exists(another));
    EXPECT_EQ(RowPath(List().Count()), Music("Quarantaine/first.mp3"));
}

// A row names the quarantined name whose file is gone (the user removed it): a file imported at
// that name is that row's track, read into it, and no second row names the same file.
TEST_F(ImportTest, ARowWhoseFileIsGoneTakesTheFileImportedAtItsName) {
    const QString quarantined = Music("Quarantaine/lost.mp3");
    MakeTrack(Outside("lost.mp3"), std::nullopt);
    ImportTrack(Outside("lost.mp3"));
    ASSERT_EQ(List().Count(), 1);
    ASSERT_EQ(RowPath(1), quarantined);
    ASSERT_TRUE(QFile::remove(quarantined));

    // The same name again, now tagged: its row takes the new tag and follows it to the album folder.
    MakeTrack(Outside("lost.mp3"), Tags("Found", "Again"));
    boxes.Clear();
    ImportTrack(Outside("lost.mp3"));
    EXPECT_TRUE(Boxes(kFileExists).isEmpty());
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(RowPath(1), Music("Found/Again/lost.mp3"));
    EXPECT_EQ(List().Text(1), QStringLiteral("Found"));
    ExpectRecordsMatchRows();
}

TEST_F(ImportTest, AFileChosenInQuarantineIsNeitherAskedForNorDeleted) {
    ImportMode = 1;
    const QString waiting = Music("Quarantaine/here.mp3");
    MakeTrack(waiting, std::nullopt);
    ImportTrack(waiting);
    EXPECT_TRUE(Boxes(kFileExists).isEmpty());
    ASSERT_TRUE(QFileInfo::exists(waiting));
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(RowPath(1), waiting);
}

TEST_F(ImportTest, AFailedOverwriteKeepsBothFiles) {
    ImportMode = 1;
    const QString source = Outside("big.mp3");
    const QString quarantined = Music("Quarantaine/big.mp3");
    MakeTrack(source, Tags("A", "B"));
    MakeTrack(quarantined, std::nullopt);
    const QByteArray waiting = testsupport::ReadAll(quarantined);
    ASSERT_GT(testsupport::ReadAll(source).size(), 4096);
    boxes.Answer(ui::Yes);
    {
        // No file written from here on may grow past 4 KB: the copy cannot be completed.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        boxes.File(source);
        window->mnu_Library_Add_MP3_Click();
        ::setrlimit(RLIMIT_FSIZE, &old);
    }
    ASSERT_EQ(Boxes(kFileError).size(), 1);
    // The message gives the system's reason for the failed copy.
    EXPECT_EQ(Boxes(kFileError)[0].text, FileErrorText(source) + kBreak + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(Boxes(kFileError)[0].icon, ui::Exclamation);
    EXPECT_EQ(testsupport::ReadAll(quarantined), waiting);
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_EQ(List().Count(), 0);
    EXPECT_EQ(QDir(QuarantineFolder).entryList(QDir::Files | QDir::Hidden), QStringList{"big.mp3"});
}

TEST_F(ImportTest, InvalidOrCancelledChoicesImportNothing) {
    const QString text = Outside("text.mp3");
    QDir().mkpath(Outside(QString()));
    ASSERT_TRUE(testsupport::WriteAll(text, "not audio"));
    for (const QString& choice : {text, Outside("missing.mp3"), QString()}) {
        boxes.Clear();
        ImportTrack(choice);
        EXPECT_EQ(boxes.Count(), 1) << "only the dialog";
    }
    EXPECT_EQ(List().Count(), 0);
    EXPECT_TRUE(QDir(QuarantineFolder).isEmpty());
}

TEST_F(ImportTest, FolderImportsItsOwnFilesWithProgressTexts) {
    const QString folder = Outside("cd");
    MakeTrack(folder + "/b.mp3", Tags("Band", "Disc"));
    MakeTrack(folder + "/a.mp3", Tags("Band", "Disc"));
    MakeTrack(folder + "/C.MP3", std::nullopt);
    ASSERT_TRUE(testsupport::WriteAll(folder + "/junk.mp3", "not audio"));
    MakeTrack(folder + "/sub/deeper.mp3", Tags("Band", "Disc"));
    CapturePhaseTexts();
    CaptureItemTexts("Reading Folder: ");
    boxes.Folder(folder);
    int searchFills = 0;
    QObject::connect(window->ListSearchResult->model(), &QAbstractItemModel::modelReset, window.get(),
                     [&] { ++searchFills; });

    window->mnu_Library_Scan_Folder_Click();

    EXPECT_EQ(searchFills, 1) << "the search panel's first level is filled once";
    EXPECT_EQ(phaseTexts, QStringList{"Reading Folder: " + folder});
    // The item text is set when the window yields (at the screen's rate), and at the last file:
    // the texts shown are the files' own, in their order, ending with the last.
    const QStringList all = {"Importing Track 1 from 4: a.mp3", "Importing Track 2 from 4: b.mp3",
                             "Importing Track 3 from 4: C.MP3", "Importing Track 4 from 4: junk.mp3"};
    ASSERT_FALSE(itemTexts.isEmpty());
    EXPECT_EQ(itemTexts.last(), all.last());
    for (int k = 0; k < itemTexts.size(); ++k) {
        EXPECT_TRUE(all.contains(itemTexts[k])) << itemTexts[k].toStdString();
        if (k > 0) {
            EXPECT_LT(all.indexOf(itemTexts[k - 1]), all.indexOf(itemTexts[k]));
        }
    }
    EXPECT_EQ(RowNames(), (QStringList{"a.mp3", "b.mp3", "C.MP3"}));
    EXPECT_EQ(RowPath(1), Music("Band/Disc/a.mp3"));
    EXPECT_EQ(RowPath(2), Music("Band/Disc/b.mp3"));
    EXPECT_EQ(RowPath(3), Music("Quarantaine/C.MP3"));
    EXPECT_EQ(List().SelectedItem(), 3);
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_TRUE(List().isVisible());
    EXPECT_TRUE(List().isEnabled());
    ExpectRecordsMatchRows();
}

// An import ends with the END key to the list, which selects the new last row also when the
// list has no current row: one that kept the focus while its rows came in (rows added by a
// command that never let the message loop run, so the list was never hidden and focused again)
// has none, and Qt's view takes the END key of such a list to its first row.
TEST_F(ImportTest, TheNewLastRowIsSelectedWhateverRowWasCurrent) {
    struct Case {
        const char* name;
        bool folder;  // Import > Folder of two files, else Add MP3 of one
        int current;  // the list's current row before the import (0: none)
    } cases[] = {
        {"Add MP3, no current row", false, 0},
        {"Add MP3, the first row current", false, 1},
        {"Import > Folder, no current row", true, 0},
        {"Import > Folder, the second row current", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenNewLibrary();
        Track("Old/Old/one.mp3", "Old", "Old", "1", "one");
        Track("Old/Old/two.mp3", "Old", "Old", "2", "two");
        window->MP3_List->Model()->FlushPending();
        List().setFocus();
        if (c.current > 0) List().SetSelectedItem(c.current);
        ASSERT_EQ(List().currentIndex().isValid(), c.current > 0);
        MakeTrack(Outside("new/x.mp3"), Tags("New", "Disc"));
        MakeTrack(Outside("new/y.mp3"), std::nullopt);
        boxes.Clear();
        if (!c.folder) {
            ImportTrack(Outside("new/y.mp3"));
        } else {
            boxes.Folder(Outside("new"));
            window->mnu_Library_Scan_Folder_Click();
        }
        ASSERT_EQ(List().Count(), c.folder ? 4 : 3);
        EXPECT_EQ(List().SelectedIndexes(), QVector<int>{List().Count()});
        EXPECT_EQ(List().SelectedItem(), List().Count());
        EXPECT_EQ(RowPath(List().Count()), Music("Quarantaine/y.mp3"));
    }
}

// Library > Exit during an Import > Tree, handed out by the import's first yield (the second
// folder takes a blink, as on a slow disk, so that the yield comes due at its first file at the
// latest): no file is copied after it, the program ends once, and the tracks copied before it
// are whole with their rows and records; the quarantine folder holds nothing else.
TEST_F(ImportTest, ExitDuringAnImportEndsItAtItsNextYield) {
    for (const char* name : {"a/1.mp3", "a/2.mp3", "b/3.mp3", "b/4.mp3"}) MakeTrack(Outside(QStringLiteral("tree/") + name), std::nullopt);
    int ends = 0;
    const auto endProcess = Base::EndProcess;
    Base::EndProcess = [&ends](int) { ++ends; };
    const QMetaObject::Connection slow =
        QObject::connect(window->Label17, &CaptionLabel::CaptionSet, [](const QString& t) {
            if (!t.endsWith(QStringLiteral("/b"))) return;
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() <= Base::kBlinkMs) {
            }
        });
    bool exited = false;
    QTimer::singleShot(0, window.get(), [&] {
        exited = true;
        window->mnu_Library_Exit_Click();
    });
    boxes.Folder(Outside("tree"));
    window->mnu_Library_Scan_Tree_Click();
    QObject::disconnect(slow);
    Base::EndProcess = endProcess;

    EXPECT_TRUE(exited) << "Exit was handed out during the import";
    EXPECT_EQ(ends, 1);
    // The first folder's files, or the first of them, and nothing of the second folder.
    QStringList names;
    for (int r = 1; r <= List().Count(); ++r) {
        names << List().SubItem(r, FieldFilename);
        EXPECT_EQ(testsupport::ReadAll(RowPath(r)), testsupport::ReadAll(Outside("tree/a/") + names.last()));
    }
    EXPECT_TRUE(names == QStringList({"1.mp3", "2.mp3"}).mid(0, names.size())) << names.join(' ').toStdString();
    EXPECT_EQ(QDir(QuarantineFolder).entryList(QDir::Files | QDir::Hidden), names);
    ExpectRecordsMatchRows();
    EXPECT_FALSE(LibraryCommandBusy);
}

TEST_F(ImportTest, TreeImportsSubFoldersFirstAndSkipsTheLibraryInside) {
    // The scratch folder holds the library folder ("music") besides the folders to import.
    MakeTrack(Outside("b/deep.mp3"), Tags("Band", "Disc"));
    MakeTrack(Outside("a.mp3"), Tags("Band", "Disc"));
    MakeTrack(dir + "/top.mp3", Tags("Band", "Disc"));
    AddTrack("Old/old.mp3", Tags("Old", "Old"));
    boxes.Folder(dir);

    window->mnu_Library_Scan_Tree_Click();

    const auto skipped = Boxes("No need to re-import current library");
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].text, "Current library is part of the tree you selected and will be skipped!");
    EXPECT_EQ(skipped[0].buttons, ui::OKOnly);
    EXPECT_EQ(skipped[0].icon, 0);
    EXPECT_EQ(RowNames(), (QStringList{"old.mp3", "deep.mp3", "a.mp3", "top.mp3"}));
    EXPECT_EQ(RowPath(2), Music("Band/Disc/deep.mp3"));
    EXPECT_TRUE(Boxes(kFileExists).isEmpty());
}

// Files of one name in several folders of a tree each pass through the quarantine folder: an
// imported track leaves it for its album folder before the next file of its name comes in, so
// nothing is asked.
TEST_F(ImportTest, FilesOfOneNameInATreeEachReachTheirAlbumFolder) {
    MakeTrack(Outside("tree/a/01.mp3"), Tags("Abba", "Gold", "one"));
    MakeTrack(Outside("tree/b/01.mp3"), Tags("Cure", "Wish", "two"));
    MakeTrack(Outside("tree/c/01.MP3"), Tags("Dido", "Life", "three"));
    boxes.Folder(Outside("tree"));

    window->mnu_Library_Scan_Tree_Click();

    EXPECT_TRUE(Boxes(kFileExists).isEmpty());
    ASSERT_EQ(List().Count(), 3);
    QStringList paths;
    for (int r = 1; r <= List().Count(); ++r) paths << RowPath(r);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{Music("Abba/Gold/01.mp3"), Music("Cure/Wish/01.mp3"), Music("Dido/Life/01.MP3")}));
    EXPECT_EQ(QDir(QuarantineFolder).entryList(QDir::Files), QStringList());
}

TEST_F(ImportTest, LibraryFoldersAreRefusedWithAnOfferToRefresh) {
    AddTrack("Artist/Album/one.mp3", Tags("Artist", "Album"));
    AddTrack("Artist/Album/two.mp3", Tags("Artist", "Album"));
    struct Case {
        bool tree;
        QString folder;
        int answer;
    } cases[] = {
        {false, Music(), ui::No},
        {true, Music("QUARANTAINE"), ui::No},
        {false, Music("artist/album"), ui::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        List().SetSelectedItem(1);
        boxes.Clear();
        boxes.Folder(c.folder).Answer(c.answer);
        if (c.tree)
            window->mnu_Library_Scan_Tree_Click();
        else
            window->mnu_Library_Scan_Folder_Click();
        const QString title = c.tree ? "You cannot 'Import' Library trees!" : "You cannot 'Import' Library folders!";
        const auto refusal = Boxes(title);
        ASSERT_EQ(refusal.size(), 1);
        EXPECT_EQ(refusal[0].text, (c.tree ? "The tree you selected is part of the current library,"
                                           : "The folder you selected is part of the current library,") +
                                       kBreak + "you should use the 'Refresh' function instead!" + kBreak +
                                       "Run 'Refresh' now?");
        EXPECT_EQ(refusal[0].buttons, ui::YesNo);
        EXPECT_EQ(refusal[0].icon, 0);
        EXPECT_EQ(Boxes("Refresh Report").size(), c.answer == ui::Yes ? 1 : 0);
        EXPECT_EQ(List().Count(), 2);
        EXPECT_EQ(List().SelectedItem(), 2) << "the END key is sent in every case";
    }
}

TEST_F(ImportTest, LibraryReachedThroughALinkIsRefusedToo) {
    const QString alias = Outside("library-link");
    QDir().mkpath(Outside(QString()));
    ASSERT_TRUE(QFile::link(Music(), alias));
    MakeTrack(Music("Quarantaine/waiting.mp3"), std::nullopt);
    boxes.Folder(alias + "/Quarantaine").Answer(ui::No);
    window->mnu_Library_Scan_Folder_Click();
    EXPECT_EQ(Boxes("You cannot 'Import' Library folders!").size(), 1);
    EXPECT_EQ(List().Count(), 0);
    EXPECT_TRUE(Boxes(kFileExists).isEmpty());
}

TEST_F(ImportTest, CancelledBrowserStillSelectsTheLastRow) {
    AddTrack("A/one.mp3", Tags("A", "A"));
    AddTrack("A/two.mp3", Tags("A", "A"));
    List().SetSelectedItem(1);
    boxes.Folder(QString());
    window->mnu_Library_Scan_Tree_Click();
    EXPECT_EQ(List().SelectedItem(), 2);
    EXPECT_EQ(boxes.Count(), 1);
}

TEST_F(ImportTest, AFolderLinkedIntoAnAlbumFolderIsRefused) {
    AddTrack("Artist/Album/one.mp3", Tags("Artist", "Album"));
    const QString alias = Outside("album-link");
    QDir().mkpath(Outside(QString()));
    ASSERT_TRUE(QFile::link(Music("Artist/Album"), alias));
    for (const bool tree : {false, true}) {
        boxes.Clear();
        boxes.Folder(alias).Answer(ui::No);
        if (tree)
            window->mnu_Library_Scan_Tree_Click();
        else
            window->mnu_Library_Scan_Folder_Click();
        EXPECT_EQ(Boxes(tree ? "You cannot 'Import' Library trees!" : "You cannot 'Import' Library folders!").size(), 1);
        EXPECT_TRUE(Boxes(kFileExists).isEmpty());
        EXPECT_EQ(List().Count(), 1);
    }
    EXPECT_TRUE(QDir(QuarantineFolder).entryList(QDir::Files).isEmpty());
}

TEST_F(ImportTest, NamesThatAreNotUtf8AreCountedInTheReport) {
    const QString folder = Outside("latin1");
    MakeTrack(folder + "/a.mp3", Tags("Band", "Disc"));
    MakeTrack(folder + "/sub/b.mp3", Tags("Band", "Disc"));
    // "café.mp3" with its name in Latin-1: a real MP3 that cannot be named in UTF-8.
    const QByteArray raw = QFile::encodeName(folder) + "/caf\xe9.mp3";
    ASSERT_TRUE(QFile::copy(folder + "/a.mp3", folder + "/tmp.mp3"));
    ASSERT_EQ(::rename(QFile::encodeName(folder + "/tmp.mp3").constData(), raw.constData()), 0);

    boxes.Folder(folder);
    window->mnu_Library_Scan_Tree_Click();

    EXPECT_EQ(RowNames(), (QStringList{"b.mp3", "a.mp3"}));
    const auto report = Boxes("Import Report");
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].text, "1 files with unreadable names were passed over in:" + kBreak + folder);
    EXPECT_EQ(report[0].buttons, ui::OKOnly);

    // A folder without such names gives no report.
    boxes.Clear();
    boxes.Folder(folder + "/sub").Answer(ui::No);
    window->mnu_Library_Scan_Folder_Click();
    EXPECT_TRUE(Boxes("Import Report").isEmpty());
}

TEST_F(ImportTest, APipeChosenAsATrackIsNotOpened) {
    QDir().mkpath(Outside(QString()));
    const QString pipe = Outside("pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ::alarm(60);  // a blocked open ends the test program instead of hanging it
    ImportTrack(pipe);
    ::alarm(0);
    EXPECT_EQ(List().Count(), 0);
    EXPECT_TRUE(QDir(QuarantineFolder).entryList(QDir::Files).isEmpty());
}

}  // namespace
