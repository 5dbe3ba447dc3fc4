// Record files written elsewhere (a library from a stick, an archive, another program): rows
// that name a place outside their folder are left out by the load, and every command that makes
// a file at a row's name makes it only inside the folder it means, also for a row that reached
// the list some other way. Nothing outside the library, its data folder and the chosen folders
// changes.

#include "tests/library/backup_support.h"

#include "app/library/store/records.h"
#include "platform/fs/inside.h"
#include "platform/ini/ini.h"
#include "tests/support/support.h"

#include <QDirIterator>
#include <QMap>

#include <unistd.h>

using namespace backuptest;

namespace {

// What a tree holds: for each entry below `top` (links not followed), its kind, and for a file
// its length, time and bytes. Entries below `allowed` (paths relative to `top`) and the
// library's own files in `top` are not looked at: the commands may change them.
QMap<QString, QByteArray> Tree(const QString& top, const QStringList& allowed) {
    QMap<QString, QByteArray> out;
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(top.size() + 1);
        const bool mayChange =
            std::any_of(allowed.begin(), allowed.end(),
                        [&](const QString& a) { return relative == a || relative.startsWith(a + QLatin1Char('/')); }) ||
            (!relative.contains(QLatin1Char('/')) &&
             (relative.startsWith(QLatin1String("Lib.otl")) || relative.startsWith(QLatin1String("Trackfile")) ||
              relative.startsWith(QLatin1String("IDfile"))));
        if (mayChange) continue;
        const QFileInfo info(path);
        QByteArray what = info.isSymLink() ? "link " + QFile::encodeName(info.symLinkTarget())
                          : info.isDir()   ? QByteArray("folder")
                                           : "file " + QByteArray::number(info.size()) + ' ' +
                                               QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' ' +
                                               Bytes(path);
        out.insert(relative, what);
    }
    return out;
}

class CraftedRows : public BackupTest {
protected:
    void SetUp() override {
        BackupTest::SetUp();
        // The library's one track, and the user's own files around the library.
        AddTrack("A/B/t.mp3", Tags("A", "B", "t"));
        ASSERT_EQ(List().Count(), 1);
        ASSERT_TRUE(WriteBytes(dir + "/outside/notes.txt", "the user's own notes"));
        QDir().mkpath(dir + "/stick");
    }
    // Gives row 1 the folder and file name a crafted record holds.
    void Craft(const QString& folder, const QString& name) {
        List().SetSubItem(1, FieldFolder, folder);
        List().SetSubItem(1, FieldFilename, name);
        List().SetMultiSelect(false);
        List().SetSelectedItem(1);
    }
    // A copy of the track at `path` (another place a crafted row reaches).
    void TrackAt(const QString& path) {
        if (QFileInfo::exists(path)) return;
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(QFile::copy(Music("A/B/t.mp3"), path)) << path.toStdString();
    }
};

struct CommandCase {
    const char* name;
    QString folder, fileName;  // the row's, relative to the library folder / as the record holds it
    QStringList tracksAt;      // where copies of the track are put (relative to the scratch folder)
};

// Tracks > Copy: the copy is made in the chosen folder or not at all (a user's file of that name
// one level up stays, and nothing goes to the trash).
TEST_F(CraftedRows, CopyMakesItsCopyOnlyInTheChosenFolder) {
    const CommandCase cases[] = {
        {"a name with ../", "A/B/C", "../t.mp3", {}},
        {"a name that climbs out of the chosen folder", "A/B/C/D", "../../../../../outside/t.mp3", {"outside/t.mp3"}},
        {"an absolute name", "A/B", dir + "/outside/t.mp3", {"outside/t.mp3"}},
        {"a name of ..", "A/B", "..", {}},
        {"a name with / below the chosen folder", "A", "B/t.mp3", {}},
    };
    ASSERT_TRUE(WriteBytes(dir + "/t.mp3", "the user's own t.mp3"));
    QDir().mkpath(Music("A/B/C/D"));
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& at : c.tracksAt) TrackAt(dir + "/" + at);
        Craft(Music(c.folder), c.fileName);
        const auto before = Tree(dir, {"music", "stick"});
        boxes.Clear();
        boxes.Folder(dir + "/stick");
        window->mnu_Tracks_Copy_Track_Click();
        EXPECT_EQ(Tree(dir, {"music", "stick"}), before);
        EXPECT_TRUE(Boxes("Files replaced").isEmpty());
        ASSERT_EQ(Boxes("Copy failure").size(), 1);
        EXPECT_TRUE(Boxes("Copy failure").at(0).text.contains(c.fileName)) << Boxes("Copy failure").at(0).text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(HomeTrashFile("t.mp3")));
    }
}

// Library > Backup: a track whose row climbs out of its folder is not copied out of the backup
// folder (here a folder below another of the user's).
TEST_F(CraftedRows, BackupCopiesNothingOutsideTheBackupFolder) {
    const QString backupFolder = dir + "/bak/deep";
    // A mirror folder an earlier backup made, and an older file of the user's beside the backup
    // folder, where the first crafted row's climb from that mirror folder leads.
    QDir().mkpath(backupFolder + "/A");
    ASSERT_TRUE(WriteBytes(dir + "/bak/src/t.mp3", "the user's older file"));
    SetModified(dir + "/bak/src/t.mp3", 1'000'000'000);
    const CommandCase cases[] = {
        {"a folder with ..", "A/../../src", "t.mp3", {"src/t.mp3"}},
        {"a name with ../", "A/B", "../../../t.mp3", {"t.mp3"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& at : c.tracksAt) TrackAt(dir + "/" + at);
        Craft(Music(c.folder), c.fileName);
        BackupFolder = backupFolder + "/";
        const auto before = Tree(dir, {"music", "bak/deep"});
        boxes.Clear();
        Backup();
        EXPECT_EQ(Tree(dir, {"music", "bak/deep"}), before);
        EXPECT_FALSE(LastReport().contains("1 tracks added")) << LastReport().toStdString();
    }
}

// Tracks > Relocate: a file name that would place the track outside the library folder is
// refused before anything is made or moved, and said.
TEST_F(CraftedRows, RelocateMovesNothingOutsideTheLibraryFolder) {
    // The row reaches a track inside the library by climbing; its album folder A/B and the same
    // climb would place it in the user's folder beside the library.
    QDir().mkpath(Music("C/D/E"));
    TrackAt(Music("outside/t.mp3"));
    Craft(Music("C/D/E"), "../../../outside/t.mp3");
    const auto before = Tree(dir, {"music"});
    boxes.Clear();
    window->mnu_Library_Relocate_Track_Click();
    EXPECT_EQ(Tree(dir, {"music"}), before);
    EXPECT_TRUE(QFileInfo::exists(Music("outside/t.mp3")));
    ASSERT_EQ(Boxes("Relocate failure").size(), 1);
    const QString text = Boxes("Relocate failure").at(0).text;
    EXPECT_TRUE(text.startsWith("The following track couldn't be relocated:" + kBreak + Music("C/D/E") +
                                "/../../../outside/t.mp3 ("))
        << text.toStdString();
    EXPECT_TRUE(text.contains("does not lie inside " + Music("A/B"))) << text.toStdString();
}

// Tracks > Rename: the new name is made in the row's own folder only, never in one it reaches by
// climbing out of the library.
TEST_F(CraftedRows, RenameMakesNoNameInAFolderTheRowClimbsTo) {
    TrackAt(dir + "/outside/t.mp3");
    Craft(Music("A/B/../../../outside"), "t.mp3");
    const auto before = Tree(dir, {"music"});
    boxes.Clear();
    window->mnu_Library_Rename_Track_Click();
    EXPECT_EQ(Tree(dir, {"music"}), before);
    ASSERT_EQ(Boxes("Rename failure").size(), 1);
    EXPECT_TRUE(Boxes("Rename failure").at(0).text.contains("does not lie inside")) << Boxes("Rename failure").at(0).text.toStdString();
}

// Library > Restore: a track is not restored through a link in the library folder that leads
// elsewhere; the report names it.
TEST_F(CraftedRows, RestoreWritesNothingThroughALinkOutOfTheLibrary) {
    QDir().mkpath(dir + "/elsewhere");
    ASSERT_EQ(::symlink(QFile::encodeName(dir + "/elsewhere").constData(), QFile::encodeName(Music("Link")).constData()), 0);
    TrackAt(Bak("Link/t.mp3"));
    BackupFolder = Bak() + "/";
    const auto before = Tree(dir, {"music", "bak"});
    boxes.Clear();
    boxes.Answer(ui::Yes);  // the backup folder confirmed
    window->mnu_Library_Restore_Click();
    EXPECT_EQ(Tree(dir, {"music", "bak"}), before);
    EXPECT_FALSE(QFileInfo::exists(dir + "/elsewhere/t.mp3"));
    ASSERT_EQ(Boxes("File error").size(), 1);
    EXPECT_TRUE(Boxes("File error").at(0).text.contains(Music("Link/t.mp3"))) << Boxes("File error").at(0).text.toStdString();
}

// The load: rows whose file name is no plain name, or whose folder climbs, are left out and said
// once with their count and places; the record file stays as it is, and a sort keeps them in it.
TEST_F(CraftedRows, TheLoadLeavesOutRowsNamingAPlaceOutsideTheirFolderAndSaysThemOnce) {
    window->CloseLibrary();
    const QString good = JoinTrackRecord({"A", "B", "1", "t", "00:01", "2001", "Pop", "No", Music("A/B"), "t.mp3",
                                          TrackIdText(1), "x", "1"});
    struct Crafted {
        const char* name;
        QString folder, fileName;
    };
    const Crafted crafted[] = {
        {"a name with ../", Music("A/B"), "../../outside/notes.txt"},
        {"an absolute name", Music("A/B"), dir + "/outside/notes.txt"},
        {"a name with /", Music("A"), "B/t.mp3"},
        {"a name of ..", Music("A/B"), ".."},
        {"a name of .", Music("A/B"), "."},
        {"a folder with ..", Music("A/../../outside"), "notes.txt"},
        {"a folder with .", Music("A/./B"), "t.mp3"},
    };
    QByteArray bytes = librarytest::RecordBytes(1, good);
    int id = 1;
    for (const Crafted& c : crafted) {
        ++id;
        bytes += librarytest::RecordBytes(id, JoinTrackRecord({"A", "B", "1", "t", "00:01", "2001", "Pop", "No", c.folder,
                                                               c.fileName, TrackIdText(id), "x", "1"}));
    }
    ASSERT_TRUE(WriteBytes(records, bytes));
    ASSERT_TRUE(WriteBytes(freeIds, QByteArray()));
    ini::Write(otl, kLibrarySection, "ALBUM_COUNT", QString::number(id));
    ini::Write(otl, kLibrarySection, "ID_COUNT", QString::number(id));
    const auto before = Tree(dir, {"music"});
    boxes.Clear();
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(List().SubItem(1, FieldFilename), "t.mp3");
    ASSERT_EQ(Boxes("Tracks left out").size(), 1);
    const QString said = Boxes("Tracks left out").at(0).text;
    EXPECT_TRUE(said.startsWith("7 tracks were left out of the list")) << said.toStdString();
    for (const Crafted& c : crafted) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(said.contains(kBreak + c.folder + "/" + c.fileName)) << said.toStdString();
    }
    EXPECT_EQ(Bytes(records), bytes);
    EXPECT_EQ(Tree(dir, {"music"}), before);

    // A sort writes the rows it has and keeps the rows it left out, whole.
    window->mnu_Library_Sort_Click();
    const QList<Record> kept = ReadRecords(records);
    ASSERT_EQ(kept.size(), 8);
    for (const Crafted& c : crafted) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const Record& r) {
            return r.text.contains("|" + c.folder + "|" + c.fileName + "|");
        }));
    }
}

// A library folder the load has no place to act in: "/" (the file system's root) or a path
// relative to wherever the program runs. The library opens; the load makes no folder there.
TEST_F(CraftedRows, TheLoadMakesNothingInALibraryFolderOfTheRootOrARelativeOne) {
    const bool quarantineAtRoot = QFileInfo::exists("/Quarantaine");
    const QString work = testsupport::NewScratchFolder("cwd");
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    for (const QString& folder : {QStringLiteral("/"), QStringLiteral("relative/")}) {
        SCOPED_TRACE(folder.toStdString());
        window->CloseLibrary();
        ini::Write(otl, kLibrarySection, "LIB_FOLDER", folder);
        boxes.Clear();
        window->OpenLibrary(otl);
        EXPECT_EQ(LibraryFile, otl);
        EXPECT_EQ(List().Count(), 1);
    }
    QDir::setCurrent(cwd);
    EXPECT_EQ(QFileInfo::exists("/Quarantaine"), quarantineAtRoot);
    EXPECT_TRUE(QDir(work).isEmpty());
}

// A path of the library file that holds a NUL character names no file: a file call would take
// the path cut at the NUL, a name the library file does not give (found by fuzz/rows: the lock
// file, the free-ID file and the library folder made at such names, a user's file taken for one).
// The library is not opened, and nothing is made, changed or removed.
TEST_F(CraftedRows, ALibraryFileWhosePathsHoldANulIsNotOpenedAndChangesNothing) {
    window->CloseLibrary();
    const QByteArray outside = QFile::encodeName(dir + "/outside/");
    const QByteArray nul(1, '\0');
    const struct {
        const char* name;
        QByteArray key, value;
    } cases[] = {
        {"the record file", "ALBUMLIB_NAME", outside + "note" + nul + "s.txt"},
        {"the record file, cut at a user's file", "ALBUMLIB_NAME", outside + "notes.txt" + nul + ".tri"},
        {"the free-ID file", "FREEID_NAME", outside + "ids" + nul + ".tri"},
        {"the library folder", "LIB_FOLDER", outside + "mu" + nul + "sic/"},
    };
    const QByteArray text = Bytes(otl);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The library file as it was, with the key's line holding the crafted value.
        const qsizetype start = text.indexOf("\n" + c.key + "=") + 1;
        ASSERT_GT(start, 0);
        const qsizetype end = text.indexOf('\r', start);
        ASSERT_TRUE(WriteBytes(otl, text.first(start) + c.key + "=" + c.value + text.sliced(end)));
        const auto before = Tree(dir, {"music"});
        boxes.Clear();
        window->OpenLibrary(otl);
        EXPECT_TRUE(LibraryFile.isEmpty());
        EXPECT_EQ(Tree(dir, {"music"}), before);
        window->CloseLibrary();
    }
}

// The one test of where a name would be made, at its edges.
TEST(InsideFolder, PlainNamesBelowTheFolderWithoutLinksOnTheWay) {
    const QString top = testsupport::NewScratchFolder("inside");
    QDir().mkpath(top + "/in/sub");
    QDir().mkpath(top + "-sibling");
    ASSERT_EQ(::symlink(QFile::encodeName(top + "-sibling").constData(), QFile::encodeName(top + "/in/link").constData()), 0);
    ASSERT_TRUE(WriteBytes(top + "/in/file", "x"));
    const struct {
        const char* name;
        QString path;
        bool inside;
    } cases[] = {
        {"a plain name", top + "/in/new.mp3", true},
        {"a name in a folder there", top + "/in/sub/new.mp3", true},
        {"folders yet to be made", top + "/in/x/y/new.mp3", true},
        {"the folder itself", top + "/in", true},
        {"..", top + "/in/../new.mp3", false},
        {".", top + "/in/./new.mp3", false},
        {"an empty level", top + "/in//new.mp3", false},
        {"a link on the way", top + "/in/link/new.mp3", false},
        {"a file on the way (nothing can be made there)", top + "/in/file/new.mp3", true},
        {"another folder of the same beginning", top + "/in-other/new.mp3", false},
        {"a climb after a missing folder", top + "/in/missing/../../new.mp3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::OutsideReason(top + "/in", c.path).isEmpty(), c.inside) << fs::OutsideReason(top + "/in", c.path).toStdString();
    }
    EXPECT_TRUE(fs::OutsideReason(top + "/in/", top + "/in/new.mp3").isEmpty());
    // A file made in a folder: one plain name there, the folder inside the top one.
    EXPECT_TRUE(fs::FileInFolderReason(top + "/in", top + "/in/sub", "new.mp3").isEmpty());
    EXPECT_FALSE(fs::FileInFolderReason(top + "/in", top + "/in/sub", "x/new.mp3").isEmpty());
    EXPECT_FALSE(fs::FileInFolderReason(top + "/in", top + "/in/sub", "..").isEmpty());
    EXPECT_FALSE(fs::FileInFolderReason(top + "/in", top + "/in/link", "new.mp3").isEmpty());
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a") + QChar(0)})
        EXPECT_FALSE(fs::IsPlainName(name)) << name.toStdString();
    EXPECT_TRUE(fs::IsPlainName(QStringLiteral("...mp3")));
}

}  // namespace
