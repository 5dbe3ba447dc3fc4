// Library > Move on real filesystems, killed just before each of its flushes, then another
// program's flush on the same filesystem, then a power cut. The library lies on a loop-mounted
// image; the move runs in a child process (a fork of this one) that ends at the entry of its n-th
// flush (flush_kill.cpp), so that what that flush would have put on the disk is still only in the
// page cache. This process then writes and flushes a file of its own on the image (fsync: on
// ext4 it commits the journal with every name and size the move made so far, perhaps without
// their data; on XFS it writes the log up to that point) and copies the image: the copy is what
// the disk holds had the power gone then. The copy is mounted in the library's place and loaded
// once; the library is then whole in its old main folder or in the new one: no track with a
// second name, no work file, every row naming its file with its bytes, each album picture beside
// its album's rows only, LIB_FOLDER and the rows agreeing, the note emptied.
//
// Every flush point runs on ext4; XFS and btrfs run the first, the last and those just before
// each flush of the move's note (FAULTMATRIX_IMAGE_POINTS=0 runs all of them everywhere, as
// scripts/real-image-cuts does).
//
// The same library with the notes' key in the user's data folder on the image, not made yet:
// the key's making is killed before each of its calls, then another program's flush, then a
// power cut, and the program started again on the copy runs the commands that write notes
// (Tag Selection, Relocate, Rename, Library > Move): each does its work with its note. On ext4
// and btrfs (XFS too with FAULTMATRIX_IMAGE_POINTS set).
//
// Needs root and loop devices; skipped with the reason otherwise.

#include "tests/faultmatrix/flush_kill.h"
#include "tests/faultmatrix/library_judge.h"
#include "tests/faultmatrix/note_key_kills.h"
#include "tests/maintenance/maintest.h"
#include "tests/support/loop_mount.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/options.h"
#include "app/settings/options_data.h"
#include "platform/fs/notes.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace maintest;
using testsupport::ImageKind;

namespace {

// The album folders of the library and the pictures in each.
const char* const kAlbums[] = {"Abba/Gold", "Cure/Wish"};
const char* const kPictures[] = {"Folder.jpg", "AlbumArtSmall.jpg"};

class MoveImageCuts : public MaintenanceTest, public ::testing::WithParamInterface<const ImageKind*> {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        if (HasFatalFailure()) return;
        kind = GetParam();
        if (const QString refused = testsupport::ImagesRefused(*kind); !refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
        images = testsupport::NewScratchFolder(QStringLiteral("images"));
        work = images + "/work.img";
        pristine = images + "/pristine.img";
        const QString made = testsupport::MakeImage(*kind, pristine);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        window->CloseLibrary();
        if (const QString refused = testsupport::MountImage(*kind, pristine, dir); !refused.isEmpty())
            GTEST_SKIP() << "cannot mount a loop-mounted " << kind->type << " image: " << refused.toStdString();
        mounted = true;
    }
    // Builds the library on the image (mounted by SetUp) and leaves the image as it then is in
    // `pristine`, unmounted. The key that seals the notes lies outside the image and is made
    // now, or (`keyOnImage`) lies in the user's data folder on the image and is not there yet.
    void BuildLibrary(bool keyOnImage) {
        QDir().mkpath(DataFolder);
        if (keyOnImage) {
            dataHome = qgetenv("XDG_DATA_HOME");
            qputenv("XDG_DATA_HOME", QFile::encodeName(dir + "/home-data"));
            QDir().mkpath(dir + "/home-data");
        }
        OpenLibrary();
        ASSERT_FALSE(HasFatalFailure());
        // Two albums with their pictures, a track in the main folder.
        const struct {
            const char* path;
            const char* artist;
            const char* album;
        } tracks[] = {{"Abba/Gold/a1.mp3", "Abba", "Gold"},
                      {"Abba/Gold/a2.mp3", "Abba", "Gold"},
                      {"Cure/Wish/c1.mp3", "Cure", "Wish"},
                      {"Cure/Wish/c2.mp3", "Cure", "Wish"},
                      {"loose.mp3", "", ""}};
        for (const auto& t : tracks) AddTrack(t.path, Tags(t.artist, t.album, QFileInfo(t.path).baseName()));
        int shade = 0;
        for (const char* album : kAlbums)
            for (const char* picture : kPictures) {
                QImage image(48, 48, QImage::Format_RGB32);
                image.fill(QColor::fromHsv(shade += 60, 200, 200));
                const QString path = Music(QString::fromLatin1(album) + "/" + QLatin1String(picture));
                ASSERT_TRUE(image.save(path, "JPG"));
                pictures[path.mid(Main().size())] = testsupport::ReadAll(path);
            }
        for (int r = 1; r <= List().Count(); ++r) contents[List().SubItem(r, FieldFilename)] = testsupport::ReadAll(RowPath(r));
        window->CloseLibrary();
        if (keyOnImage) ASSERT_TRUE(QDir(KeyFolder()).removeRecursively());
        else ASSERT_EQ(fs::SealNote(fs::NoteBinding("library-move", records), "").size(), 32);
        Unmount();
    }
    void TearDown() override {
        if (!dataHome.isNull()) qputenv("XDG_DATA_HOME", dataHome);
        flushkill::Disarm();
        window->CloseLibrary();
        Unmount();
        if (!images.isEmpty()) QDir(images).removeRecursively();
        MaintenanceTest::TearDown();
    }

    QString Main() const { return Music() + "/"; }
    QString To() const { return dir + "/moved/"; }
    void Move() {
        boxes.Answer(ui::OK).Folder(To().chopped(1));
        window->mnu_Library_Move_Click();
    }
    QString KeyFolder() const { return dir + "/home-data/OrvoTunarium"; }
    void Mount(const QString& image) {
        const QString refused = testsupport::MountImage(*kind, image, dir);
        ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
        mounted = true;
    }
    void Unmount() {
        if (mounted) testsupport::UnmountImage(dir);
        mounted = false;
    }
    // Mounts `image` in the library's place and loads the library as a new process would; the
    // load's boxes are kept.
    void Start(const QString& image) {
        Mount(image);
        ASSERT_FALSE(HasFatalFailure());
        loadBoxes = libraryjudge::LoadAgain(*window, boxes, otl);
        ASSERT_EQ(LibraryFile, otl);
    }
    void Stop() {
        window->CloseLibrary();
        Unmount();
    }
    // What is wrong with the library as the load left it.
    QStringList Problems() const {
        QStringList problems;
        const QString main = LibraryFolder;
        if (main != Main() && main != To()) return {"the library's main folder is " + main};
        const QString other = main == Main() ? To() : Main();
        problems << libraryjudge::MainFolderProblems(otl, List());
        if (List().Count() != contents.size()) problems << QStringLiteral("%1 rows, not %2").arg(List().Count()).arg(contents.size());
        for (int r = 1; r <= List().Count(); ++r) {
            const QString path = RowPath(r);
            if (!path.startsWith(main)) problems << "a row outside the main folder: " + path;
            if (testsupport::ReadAll(path) != contents.value(List().SubItem(r, FieldFilename)))
                problems << "a row's file is missing or not its track's bytes: " + path;
        }
        QStringList files, tracks;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files << path;
            if (path.startsWith(main) || path.startsWith(other)) tracks << path;
        }
        problems << libraryjudge::SecondNames(files) << libraryjudge::WorkFilesLeft(files)
                 << libraryjudge::TrackFilesNoRowNames(tracks, List(), [this](int r) { return RowPath(r); });
        for (auto p = pictures.cbegin(); p != pictures.cend(); ++p) {
            if (testsupport::ReadAll(main + p.key()) != p.value()) problems << "the album picture is not beside its album: " + main + p.key();
            if (QFileInfo::exists(other + p.key())) problems << "an album picture is left in the other folder: " + other + p.key();
        }
        // The load says what it did with a cut move, and says it truly.
        for (const ui::script::Shown& s : loadBoxes) {
            if (s.text.startsWith("A library move that was cut off was finished") && main != To())
                problems << "the load said the move was finished, and the library is in " + main;
            if (s.text.startsWith("A library move that was cut off was taken back") && main != Main())
                problems << "the load said the move was taken back, and the library is in " + main;
        }
        if (loadBoxes.size() > 1) problems << QStringLiteral("the load showed %1 boxes").arg(loadBoxes.size());
        return problems;
    }

    // The library loaded, then the artist of every row by Tag Selection, Relocate > All into
    // folders by album alone, Rename > All by the name scheme, and Library > Move: what is wrong.
    QStringList CommandsWithTheirNotes() {
        QStringList problems;
        QVector<ui::script::Shown> shown = libraryjudge::LoadAgain(*window, boxes, otl);
        if (LibraryFile != otl) return {"the library does not open"};
        const auto run = [&](const std::function<void()>& command) {
            boxes.Clear();
            command();
            shown += boxes.History();
            boxes.Clear();
        };
        run([&] {
            List().SetSelectedItem(1);
            for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, true);
            boxes.Input("New Artist");
            window->mnu_Tag_sel_Artist->trigger();
        });
        OptionsCheckList& artistAlbums = OptionsValues.Details_List[2];
        artistAlbums.Clear();
        artistAlbums.Add(QStringLiteral("Artist"), false);
        artistAlbums.Add(QStringLiteral("Album"), true);
        run([&] {
            List().SetSelectedItem(1);
            boxes.Answer(ui::Yes);
            window->mnu_Library_Relocate_All_Click();
        });
        if (!libraryjudge::UseFileNameSchemeA()) problems << "the name scheme cannot be set";
        run([&] {
            List().SetSelectedItem(1);
            boxes.Answer(ui::Yes);
            window->mnu_Library_Rename_All_Click();
        });
        run([&] { Move(); });
        int keyBoxes = 0;
        for (const ui::script::Shown& s : shown) {
            if (s.title == QLatin1String("Library note")) ++keyBoxes;
            for (const char* refusal : {"cannot be had", "cannot be sealed", "not moved", "not trusted"})
                if (s.text.contains(QLatin1String(refusal))) problems << "a box said: " + s.title + ": " + s.text;
        }
        if (keyBoxes > 1) problems << QStringLiteral("%1 boxes spoke of the key").arg(keyBoxes);
        // What each command did: every track in its album's folder, named by the scheme, tagged,
        // and the library in the new folder.
        if (LibraryFolder != To()) problems << "the library was not moved: it is in " + LibraryFolder;
        for (int r = 1; r <= List().Count(); ++r) {
            const QString path = RowPath(r);
            if (testsupport::ReadAll(path).isEmpty()) problems << "a row names no file: " + path;
            if (List().SubItem(r, FieldArtist) != QLatin1String("New Artist")) problems << "a row's artist was not written: " + path;
            if (!QFileInfo(path).fileName().startsWith(QLatin1String("New Artist - ")))
                problems << "a track was not renamed: " + path;
            const QString album = List().SubItem(r, FieldAlbum);
            if (!album.isEmpty() && (QFileInfo(path).dir().dirName() != album || path.contains(QLatin1String("/Abba/")) ||
                                     path.contains(QLatin1String("/Cure/"))))
                problems << "a track was not relocated: " + path;
        }
        QStringList files;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        problems << libraryjudge::SecondNames(files) << libraryjudge::WorkFilesLeft(files);
        return problems;
    }

    void KillBeforeFlushes(bool everyPoint);

    const ImageKind* kind = nullptr;
    QString images, work, pristine;
    QByteArray dataHome;
    bool mounted = false;
    QHash<QString, QByteArray> contents;  // a track's file name -> its bytes
    QHash<QString, QByteArray> pictures;  // an album picture's path below the main folder -> its bytes
    QVector<ui::script::Shown> loadBoxes;
};

// The move killed before each flush of `points` (every one when `everyPoint`; see the top of
// this file otherwise), then another program's flush, then a cut, then one load: what is wrong.
void MoveImageCuts::KillBeforeFlushes(bool everyPoint) {
    BuildLibrary(false);
    ASSERT_FALSE(HasFatalFailure());
    // The undisturbed move: its flushes counted, and the library whole in the new folder.
    ASSERT_TRUE(testsupport::SparseCopy(pristine, work));
    Start(work);
    flushkill::Arm(0);
    Move();
    const int flushes = flushkill::Flushes();
    // The flushes of the move's note: a kill just before one of them leaves names on the disk
    // that the note may not hold yet, unless they were made after its flush.
    QVector<int> noteFlushes;
    const std::string notePath = QFile::encodeName(QFileInfo(records + ".library-move").canonicalFilePath()).toStdString();
    for (size_t i = 0; i < flushkill::Flushed().size(); ++i)
        if (flushkill::Flushed()[i] == notePath) noteFlushes << int(i + 1);
    flushkill::Disarm();
    ASSERT_TRUE(Boxes("Move report").isEmpty());
    loadBoxes = libraryjudge::LoadAgain(*window, boxes, otl);
    ASSERT_EQ(LibraryFolder, To());
    ASSERT_EQ(Problems(), QStringList());
    Stop();
    ASSERT_GT(flushes, 2);
    ASSERT_FALSE(noteFlushes.isEmpty()) << "the move flushed no note";

    // Every point on ext4; on XFS and btrfs (a point costs more than a second there) the first,
    // the last and those just before each flush of the note (FAULTMATRIX_IMAGE_POINTS=0: every
    // point everywhere, as scripts/real-image-cuts runs them; =n: at most n spread over the run).
    QVector<int> points = testsupport::ImageCutPoints(flushes, 0);
    if (!everyPoint && QLatin1String(kind->name) != QLatin1String("Ext4") && !qEnvironmentVariableIsSet("FAULTMATRIX_IMAGE_POINTS")) {
        points = QVector<int>{1} + noteFlushes + QVector<int>{flushes};
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
    }

    QStringList failures, ran;
    int ranThrough = 0;
    for (const int n : std::as_const(points)) {
        ASSERT_TRUE(testsupport::SparseCopy(pristine, work));
        Start(work);
        ::sync();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            testsupport::QuietForkedChild(window.get());
            flushkill::Arm(n);
            Move();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            failures << QStringLiteral("kill before flush %1: the run ended by itself with status %2").arg(n).arg(status);
            Stop();
            continue;
        }
        if (!killed) {
            // A run with fewer flushes than the one counted (the library's history was made by
            // the counting run): it ran through, as the counting run did, which was judged above.
            ++ranThrough;
            Stop();
            continue;
        }
        ASSERT_TRUE(testsupport::AnotherProgramsFlush(dir));
        const QString cut = images + QStringLiteral("/cut%1.img").arg(n);
        ASSERT_TRUE(testsupport::SparseCopy(work, cut));
        Stop();
        Start(cut);
        ran << QString::number(n);
        for (const QString& p : Problems()) failures << QStringLiteral("kill before flush %1 of %2, cut: %3").arg(n).arg(flushes).arg(p);
        Stop();
        QFile::remove(cut);
    }
    QStringList notes;
    for (const int n : std::as_const(noteFlushes)) notes << QString::number(n);
    std::printf("[move image cuts] %s: killed before flushes %s of %d (the note's: %s; %d runs ended before theirs), each "
                "cut after another program's flush\n",
                kind->type, qPrintable(ran.join(',')), flushes, qPrintable(notes.join(',')), ranThrough);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

TEST_P(MoveImageCuts, KilledBeforeAFlushThenAnotherProgramsFlushThenACutOneLoadLeavesTheLibraryWhole) {
    KillBeforeFlushes(false);
}

// On btrfs every point. A kill before one of the flushes after the album pictures were carried
// (12 to 14 of 18 here), then another program's flush, then a cut leaves each picture with both
// names: btrfs's log holds the new name the new folder's flush gave it, not the old name's
// removal. The load that finishes the move takes the pictures' old names away as it does the
// tracks' (FAULTMATRIX_IMAGE_POINTS=0 runs every btrfs point in the test above as well).
TEST_P(MoveImageCuts, KilledBeforeEveryFlushOnBtrfsOneLoadLeavesNoPictureWithASecondName) {
    if (QLatin1String(kind->name) != QLatin1String("Btrfs")) GTEST_SKIP() << "the case of btrfs";
    KillBeforeFlushes(true);
}

// The notes' key, in the user's data folder on the image, made by the user's first note and
// killed before each of its calls, then another program's flush, then a power cut. The program
// started again on the copy (a process of its own, which knows no key) runs Tag Selection,
// Relocate, Rename and Library > Move, each writing its note: each does its work, no box says that a
// note cannot be sealed or the key had, and at most one box speaks of the key (one set aside and
// made anew).
TEST_P(MoveImageCuts, TheKeyCutWhileMadeThenTheCommandsWriteTheirNotes) {
    if (QLatin1String(kind->name) == QLatin1String("Xfs") && !qEnvironmentVariableIsSet("FAULTMATRIX_IMAGE_POINTS"))
        GTEST_SKIP() << "the key's making is cut on ext4 and btrfs; on XFS with FAULTMATRIX_IMAGE_POINTS set (scripts/real-image-cuts)";
    BuildLibrary(true);
    ASSERT_FALSE(HasFatalFailure());
    QString said;
    const QStringList failures = notekeykills::CutAtEveryPoint(*kind, pristine, images, dir, records, [&] {
        // The start, in a process of its own; what is wrong goes to the test's output.
        const int result = testsupport::RunInChild(
            [&] {
                testsupport::QuietForkedChild(window.get());
                const QStringList problems = CommandsWithTheirNotes();
                for (const QString& problem : problems) std::fprintf(stderr, "%s\n", qPrintable(problem));
                return problems.isEmpty() ? 0 : 1;
            },
            0, 120);
        return result == 0 ? QStringList() : QStringList{QStringLiteral("the start ended with %1 (what was wrong is above)").arg(result)};
    }, &said);
    std::printf("[move image cuts] %s: the key's making: %s; then Tag Selection, Relocate, Rename and Move\n", kind->type,
                qPrintable(said));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(RealImages, MoveImageCuts,
                         ::testing::Values(&testsupport::Ext4Image(), &testsupport::XfsImage(), &testsupport::BtrfsImage()),
                         [](const ::testing::TestParamInfo<const ImageKind*>& info) { return std::string(info.param->name); });

}  // namespace
