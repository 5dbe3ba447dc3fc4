// Every command that writes the library or a track, under every kind of fault, judged by one
// set of invariants. A row of `kCommands` says how to build a command's library and how to run
// the command headless; a fault kind says how the run is disturbed:
//   - KillAtEveryFileCall: the run is made in a child process (a fork of this one) that ends
//     with SIGKILL at the entry of its n-th file call (faultmatrix_calls.cpp), for every n up to
//     a cap (then n sampled evenly from the first to the last).
//   - CutAtEveryFlush: the power-cut model. Names reach the disk in the order they were made and
//     every flush commits all of them (a journal); a file's data reaches it only when that file
//     was flushed (fsync, fdatasync) or its filesystem was (syncfs): a file never flushed is
//     empty after a cut, as on XFS or on ext4 mounted noauto_da_alloc. A file's names stay
//     names of one file (a move's second name is a hard link). The picture after each flush is
//     what a cut right after it leaves. (A batch also flushes once a second of work has
//     passed: on a busy machine the run makes more flushes, and more cut points, than on an idle one.)
//   - DiskFull: the library lies on a small tmpfs of its own, filled so that a given number of
//     bytes is free (several amounts, from none to what the run writes); the space comes back
//     before the next run.
//   - FlushFails: from the n-th flush on every flush fails with EIO (a failing disk).
// After the disturbed run (the library loaded again, as after a restart) and after the next
// undisturbed run of the same command, the same checker looks at what is on the disk: every
// track's file whole (its bytes, or those an undisturbed run gives it), none lost or deleted for
// good (under its row's name, elsewhere in the library or in a trash), no row naming a missing
// file, no track dropped from the library, the library file and the record file whole, no
// work file of the program's (fs::KeyOfNameBeside) left after the next run, and the failure
// said whenever a disk fault reached the program. The tag writers' loads finish what the run
// began by themselves: after the load alone every row shows its track's tags, and no work file
// and no second name is left (WritesTags).
//
// A command added later joins by one row of `kCommands`.
//
// Each cell prints what it ran and what the runs left ("[faultmatrix] ..." lines): after the
// disturbed run the library and its files are as before the run, as the undisturbed run leaves
// them ("done"), or in between; after the next run, as an undisturbed run (or two) leaves them
// ("finished"), so but with the library's rows in another order, or elsewhere (the invariants
// hold all the same). FAULTMATRIX_SUMMARY=<file> also appends one tab-separated line per cell to
// that file: command, fault, points run, points there are, the outcome.

#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/faultmatrix/kill_points.h"
#include "tests/faultmatrix/library_judge.h"
#include "tests/maintenance/maintest.h"
#include "tests/tagedit/tagedit_fixture.h"

#include "app/cd/convert_window.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/naming.h"
#include "app/settings/options.h"
#include "app/settings/options_data.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "platform/settings/settings.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/super_tagging.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "app/player/player.h"
#include "platform/automation/automation.h"
#include "platform/fs/fs.h"
#include "platform/ini/ini.h"
#include "platform/print/print.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace {

// Drops every paint of every widget. A forked child has only the thread that forked: Qt's
// raster painting hands large areas to worker threads that are not there, and a paint (a
// window the command opens, a progress bar it repaints) would wait for them for ever.
using namespace maintest;
using faultcalls::Calls;

// CutEachWrite: the cuts of Cut, in runs that flush every write as it is noted instead of once a
// second, so that every state a slow run can leave at one of its seconds is a cut point (a run
// on a busy machine flushes where a quick one never does).
enum class Fault { Kill, Cut, CutEachWrite, DiskFull, FlushFails, CutOnExt4, CutOnExt4NoAutoDaAlloc, CutOnXfs, CutOnBtrfs };

const char* FaultName(Fault f) {
    switch (f) {
        case Fault::Kill: return "KillAtEveryFileCall";
        case Fault::Cut: return "CutAtEveryFlush";
        case Fault::CutEachWrite: return "CutAtEveryFlushedWrite";
        case Fault::DiskFull: return "DiskFull";
        case Fault::FlushFails: return "FlushFails";
        case Fault::CutOnExt4: return "CutOnExt4";
        case Fault::CutOnExt4NoAutoDaAlloc: return "CutOnExt4NoAutoDaAlloc";
        case Fault::CutOnXfs: return "CutOnXfs";
        case Fault::CutOnBtrfs: return "CutOnBtrfs";
    }
    return "";
}

// A real filesystem that a power-cut cell puts the library on: a loop-mounted image of it, its
// journal committed only when asked (commit=600) where the filesystem takes that.
struct RealImage {
    const char* mkfs;
    QStringList mkfsArguments;
    const char* type;
    const char* options;
    int megabytes;
};

const RealImage* RealImageOf(Fault f) {
    static const RealImage ext4{"mkfs.ext4", {"-q", "-F"}, "ext4", "commit=600", 32};
    static const RealImage ext4NoAutoDaAlloc{"mkfs.ext4", {"-q", "-F"}, "ext4", "noauto_da_alloc,commit=600", 32};
    // XFS has no commit interval (its log is written when a flush asks); its smallest size is
    // 300 MB. The copies share the image's UUID: "nouuid" mounts one all the same.
    static const RealImage xfs{"mkfs.xfs", {"-q", "-f"}, "xfs", "nouuid", 300};
    static const RealImage btrfs{"mkfs.btrfs", {"-q", "-f"}, "btrfs", "commit=600", 128};
    switch (f) {
        case Fault::CutOnExt4: return &ext4;
        case Fault::CutOnExt4NoAutoDaAlloc: return &ext4NoAutoDaAlloc;
        case Fault::CutOnXfs: return &xfs;
        case Fault::CutOnBtrfs: return &btrfs;
        default: return nullptr;
    }
}

// Mounts the image `image` of `kind` on `folder`; the system's answer when it cannot.
QString MountImage(const RealImage& kind, const QString& image, const QString& folder) {
    const auto mounted = testsupport::Run(
        "mount", {"-t", QString::fromLatin1(kind.type), "-o", QStringLiteral("loop,") + QLatin1String(kind.options), image, folder});
    return mounted.exitCode == 0 ? QString() : QStringLiteral("mount: ") + QString::fromLocal8Bit(mounted.err).trimmed();
}

// Unmounts `folder` (lazily when something still holds it).
void UnmountImage(const QString& folder) {
    if (testsupport::Run("umount", {folder}).exitCode != 0) testsupport::Run("umount", {"-l", folder});
}


void PrintTo(Fault f, std::ostream* os) { *os << FaultName(f); }

// Readable parameters in test names and failures.
void PrintTo(Fault f, std::ostream* os);

class FaultMatrix;

// One command: how its library is built (the window's library is open and empty, the folder
// schemes set), and one run of it (selection, scripted answers, the handler). A run may find
// nothing to do (the rows it works on are gone after an earlier run); it then does nothing.
struct Command {
    const char* name;
    std::function<void(FaultMatrix&)> build;
    std::function<void(FaultMatrix&)> run;
    // Files besides the tracks and the library that the command writes whole (a play list, the
    // settings): after any run each is as before the run or as an undisturbed run leaves it (a
    // settings file ("*.ini") key by key).
    std::function<QStringList(FaultMatrix&)> documents = {};
    // The command's own checks (another library it makes or deletes): what is wrong.
    std::function<QStringList(FaultMatrix&)> check = {};
    // Where the load alone finishes a cut run as a whole: right after it no track file has a
    // second name and no work file is left (elsewhere the next run may take them away).
    enum class LoadFinishes { No, Always };
    LoadFinishes loadFinishes = LoadFinishes::No;
};

extern const std::vector<Command> kCommands;

// Cells that still fail, each skipped with what it finds: an entry goes when its fault is
// mended. FAULTMATRIX_ALL=1 runs them anyway.
const std::map<std::string, const char*> kStillOpen = {
};

// How many points of one kind a cell runs at most (FAULTMATRIX_POINTS overrides; 0: all).
int PointCap(int fallback) { return killpoints::PointCap("FAULTMATRIX_POINTS", fallback); }

// The commands whose order of writes is what keeps the library whole after a power cut (names
// before the records that hold them, appends first, old names removed last): on ext4 and btrfs,
// whose journals and logs each reorder what was not flushed in their own way, their real-image
// cells cut at every point.
bool WritesInOrder(const std::string& command) {
    static const std::set<std::string> ordered = {
        "ImportFolder", "AddMp3",       "Refresh",     "RefreshFreedSlots", "RelocateAll",    "RenameAll",  "Move",
        "Erase",        "TagSelection", "QuickRetagAll", "QuickRetagAllDataElsewhere", "PanelWrite", "AlbumWindow",
        "FilenameWindow", "LibraryNew", "TagSelectionInPlace", "PanelWriteInPlace"};
    return ordered.count(command) > 0;
}

// The commands that write tracks in place under the undo journal: every real filesystem's
// cells cut them at every point (each filesystem orders the overwrites, the journal's appends
// and its truncation in its own way).
bool WritesInPlace(const std::string& command) { return command == "TagSelectionInPlace" || command == "PanelWriteInPlace"; }

// The commands that write tags into tracks and the tracks' rows after them: the load that
// follows a disturbed run finishes what the run began (the tracks it was writing are read again
// into their rows, its work files beside them go), so that every row shows its track's tags and
// no work file is left even before the next run.
bool WritesTags(const std::string& command) {
    static const std::set<std::string> writers = {"TagSelection",  "TagSelectionInPlace",        "PanelWrite",
                                                  "PanelWriteInPlace", "QuickRetagAll",          "QuickRetagAllDataElsewhere",
                                                  "AlbumWindow",   "FilenameWindow"};
    return writers.count(command) > 0;
}

// How many cut points a real-image cell copies at most: every point of the ordered commands on
// ext4 and btrfs, two of the others (FAULTMATRIX_IMAGE_POINTS sets one cap for every cell; 0:
// all). Each point costs a mount and two runs: CI takes these, scripts/real-image-cuts all.
int ImagePointCap(const std::string& command, Fault fault) {
    const bool everyPoint = ((fault == Fault::CutOnExt4 || fault == Fault::CutOnBtrfs) && WritesInOrder(command)) || WritesInPlace(command);
    return killpoints::PointCap("FAULTMATRIX_IMAGE_POINTS", everyPoint ? 1 << 30 : 2);
}

// FAULTMATRIX_SAMPLE=k (the sanitizer build's runs; tests/faultmatrix/CMakeLists.txt): of the
// points a cell would run, every k-th from the first, and the last; the build without the
// sanitizers runs them all. Each cell's line names the points it ran.
QVector<int> Thinned(const QVector<int>& points) {
    const int k = qEnvironmentVariableIntValue("FAULTMATRIX_SAMPLE");
    if (k <= 1) return points;
    static const bool said = [k] {
        std::printf("[faultmatrix] a sample of the points (FAULTMATRIX_SAMPLE=%d): every %d-th of each cell's points from the "
                    "first, and the last\n",
                    k, k);
        return true;
    }();
    (void)said;
    QVector<int> out;
    for (qsizetype i = 0; i < points.size(); ++i)
        if (i % k == 0 || i == points.size() - 1) out << points.at(i);
    return out;
}

// Up to `cap` of 1..n, the first and the last among them, spread evenly (thinned by
// FAULTMATRIX_SAMPLE).
QVector<int> Sample(int n, int cap) { return Thinned(killpoints::Spread(n, cap, n)); }

QString Join(const QVector<int>& v) {
    QStringList s;
    for (const int i : v) s << QString::number(i);
    return s.join(QLatin1Char(','));
}

// ---- Files on disk as a value

using InodeKey = QPair<quint64, quint64>;
InodeKey KeyOf(const struct stat& st) { return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)}; }

// A file as read: its bytes, its time, and which file it is (its device and inode then): the
// names of one file (a track with a second name, as a move makes it for a while) are written
// back as names of one file again.
struct FileState {
    QByteArray bytes;
    timespec modified{};
    InodeKey file;
};
struct Tree {
    QMap<QString, FileState> files;
    QStringList folders;
};

// Every folder and regular file below the roots (symbolic links are passed over). `bytesOf`
// gives a file's bytes (its bytes on disk when not given).
Tree ReadTree(const QStringList& roots, const std::function<QByteArray(const QString&, const struct stat&)>& bytesOf = {}) {
    Tree t;
    faultcalls::Quietly([&] {
        for (const QString& root : roots) {
            if (!QFileInfo(root).isDir()) continue;
            t.folders << root;
            QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                struct stat st {};
                if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
                if (S_ISDIR(st.st_mode)) {
                    t.folders << path;
                } else if (S_ISREG(st.st_mode) && QFileInfo(path).fileName() != QLatin1String("filler")) {
                    t.files.insert(path, {bytesOf ? bytesOf(path, st) : testsupport::ReadAll(path), st.st_mtim, KeyOf(st)});
                }
            }
        }
    });
    return t;
}

// Makes the roots hold exactly `t`.
void WriteTree(const QStringList& roots, const Tree& t) {
    faultcalls::Quietly([&] {
        for (const QString& root : roots) {
            if (!QDir::isAbsolutePath(root) || root.size() < 2) continue;  // never the working folder
            QDir(root).removeRecursively();  // a mount point itself stays
        }
        for (const QString& folder : t.folders) QDir().mkpath(folder);
        QHash<InodeKey, QByteArray> written;  // the first name of each file
        for (auto it = t.files.cbegin(); it != t.files.cend(); ++it) {
            const QByteArray path = QFile::encodeName(it.key());
            const auto first = written.constFind(it.value().file);
            if (first != written.constEnd()) {
                EXPECT_EQ(::link(first.value().constData(), path.constData()), 0) << it.key().toStdString();
                continue;
            }
            written.insert(it.value().file, path);
            testsupport::WriteAll(it.key(), it.value().bytes);
            const timespec times[2] = {it.value().modified, it.value().modified};
            ::utimensat(AT_FDCWD, path.constData(), times, 0);
        }
    });
}

using libraryjudge::IsTrackName;
using libraryjudge::IsWorkFile;

// A file's bytes read through its descriptor's /proc name (a write-only descriptor, an unnamed
// file).
QByteArray BytesOfDescriptor(int fd) {
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const int in = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, proc.constData(), O_RDONLY | O_CLOEXEC, 0));
    QByteArray out;
    if (in < 0) return out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, n);
    }
    ::close(in);
    return out;
}

// The PDF file that the print row finds in place.
const QByteArray kOldPdf = "%PDF-1.4\n% the sheet printed before\n%%EOF\n";

// ---- The test

class FaultMatrix : public MaintenanceTest, public ::testing::WithParamInterface<std::tuple<int, Fault>> {
public:
    // What the rows of `kCommands` use.
    using MaintenanceTest::boxes;
    using MaintenanceTest::dir;
    using MaintenanceTest::List;
    using MaintenanceTest::Music;
    using MaintenanceTest::Outside;
    using MaintenanceTest::otl;
    using MaintenanceTest::RowPath;
    using MaintenanceTest::window;
    using MaintenanceTest::ClickRow;
    using MaintenanceTest::Dated;
    using MaintenanceTest::RowOfTitle;
    using MaintenanceTest::SelectTitles;
    using MaintenanceTest::ThreeTracksAt;
    using MaintenanceTest::Track;

    QString Bak(const QString& relative = QString()) const {
        return relative.isEmpty() ? dir + QStringLiteral("/bak") : dir + QStringLiteral("/bak/") + relative;
    }
    // A new folder on another filesystem than the library's (removed when the test ends); the
    // library's own filesystem when there is none.
    QString FolderOnAnotherFilesystem() {
        struct stat own {};
        ::stat(QFile::encodeName(dir).constData(), &own);
        for (const char* base : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
            struct stat other {};
            if (::stat(base, &other) != 0 || other.st_dev == own.st_dev || !QFileInfo(QString::fromLatin1(base)).isWritable())
                continue;
            const QString folder = QStringLiteral("%1/tunarium-faultmatrix-%2-%3").arg(QString::fromLatin1(base)).arg(::getpid()).arg(elsewhere.size());
            QDir(folder).removeRecursively();
            if (!QDir().mkpath(folder)) continue;
            elsewhere << folder;
            return folder;
        }
        return dir + QStringLiteral("/elsewhere");
    }
    // Library > Backup with the stored backup folder (or, with none stored, choosing `bak`).
    void Backup() {
        boxes.Answer(ui::Yes);  // Location check!
        if (BackupFolder.isEmpty()) {
            QDir().mkpath(Bak());
            boxes.Answer(ui::OK).Folder(Bak());
        } else {
            boxes.Answer(ui::Yes);
        }
        window->mnu_Library_Backup_Click();
    }

    // Another library, when its file is there: it opens, and each of its rows names a whole file
    // of its track. The library of the test is open again afterwards.
    // The conversion rows' folder: its MP3 files are no tracks of the test's own (their bytes
    // are judged as documents).
    QString Conversions(const QString& name = QString()) const { return dir + QStringLiteral("/conv/") + name; }
    bool Converted(const QString& path) const { return path.startsWith(Conversions()); }

    // Converts `source` (conversion kind `kind`) into its own folder, over the file there.
    void Convert(int kind, const QString& source) {
        window->Command_Convert[kind]->click();
        frmConvert* w = window->ConvertWindow;
        if (!w) return;
        boxes.File(source);
        w->Option1[1]->click();  // a source file
        w->cmdSource[0]->click();
        w->Option2[1]->click();
        boxes.Answer(ui::Yes);  // Duplicate Filename: overwrite
        w->cmdConvert->click();
    }

    // Another library, when its file is there, is whole: its main folder and both of its record
    // files named, the record files there. (It is judged without being opened: a library whose
    // main folder is missing has the load ask for one.)
    // A track written in place is, after any run and the load that follows it, byte for byte as
    // it was built or as an undisturbed run leaves it: the load finishes or undoes a write cut
    // between or inside its regions (the tag and the ID3v1.1 block), which a tag reader alone
    // would pass.
    QStringList TracksNeitherAsBeforeNorDone() const {
        QStringList problems;
        faultcalls::Quietly([&] {
            for (auto it = pristine.files.cbegin(); it != pristine.files.cend(); ++it) {
                if (!IsTrackName(QFileInfo(it.key()).fileName())) continue;
                const QByteArray now = testsupport::ReadAll(it.key());
                if (now != it.value().bytes && now != afterOneRun.files.value(it.key()).bytes)
                    problems << QStringLiteral("%1 is neither as it was nor as the command writes it").arg(it.key());
            }
        });
        return problems;
    }

    QStringList OtherLibraryProblems(const QString& other) const {
        QStringList problems;
        faultcalls::Quietly([&] {
            if (!QFileInfo::exists(other)) return;
            const auto value = [&](const char* key) { return ini::Read(other, QStringLiteral("GENERAL"), QLatin1String(key)); };
            if (value("LIB_FOLDER").isEmpty()) problems << QStringLiteral("the library %1 names no main folder").arg(other);
            for (const char* key : {"ALBUMLIB_NAME", "FREEID_NAME"})
                if (value(key).isEmpty() || !QFileInfo(value(key)).isFile())
                    problems << QStringLiteral("the library %1 names no %2 file that is there (%3)").arg(other, QLatin1String(key), value(key));
        });
        return problems;
    }

protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        command = &kCommands.at(static_cast<size_t>(std::get<0>(GetParam())));
        fault = std::get<1>(GetParam());
        const std::string cell = std::string(command->name) + "/" + FaultName(fault);
        const auto skip = kStillOpen.find(cell);
        if (skip != kStillOpen.end() && !std::getenv("FAULTMATRIX_ALL")) GTEST_SKIP() << skip->second;
        if (fault == Fault::DiskFull) {
            if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs for the full disk";
            const auto mounted = testsupport::Run("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", dir});
            if (mounted.exitCode != 0)
                GTEST_SKIP() << "mounting a tmpfs was refused: " << mounted.err.toStdString();
            mountedTmpfs = true;
            QDir().mkpath(DataFolder);
        }
        if (const RealImage* kind = RealImageOf(fault)) {
            if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop-mounted " << kind->type << " image";
            if (!testsupport::HaveTool(QString::fromLatin1(kind->mkfs)) || !testsupport::HaveTool("losetup"))
                GTEST_SKIP() << kind->mkfs << " or losetup is not installed";
            images = testsupport::NewScratchFolder("images");
            image = images + QStringLiteral("/library.img");
            {
                QFile f(image);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64(kind->megabytes) << 20));
            }
            const auto made = testsupport::Run(QString::fromLatin1(kind->mkfs), kind->mkfsArguments + QStringList{image});
            ASSERT_EQ(made.exitCode, 0) << kind->mkfs << ": " << made.err.toStdString();
            const QString refused = MountImage(*kind, image, dir);
            // Loop devices and mounts may be refused (a container without them): the cell is
            // skipped with the system's answer.
            if (!refused.isEmpty()) GTEST_SKIP() << "cannot mount a loop-mounted " << kind->type << " image: " << refused.toStdString();
            mountedImage = true;
            QDir().mkpath(DataFolder);
        }
        const QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
        ASSERT_FALSE(dataHome.isEmpty());
        trash = dataHome + QStringLiteral("/Trash");
        QDir(trash).removeRecursively();
        roots = {dir, trash};
        // The settings file lies with the library (on its image), where a cut reaches it.
        configHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/config")));
        tagedittest::ResetTagEditState();
        TagSelection.fill(true);
        window->InitiateCombosAndArrays();
        PlayListFiles = QVector<QString>(1);
        PlayListCount = 0;
        FileNameTagSet = FileNameTagSetType{};
        FileNameTagSet.CoverFiles = {QString(), DataFolder + QStringLiteral("FT_Cover.jpg"), QString()};
        OpenLibrary();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(libraryjudge::UseFileNameSchemeA());
        command->build(*this);
        ASSERT_FALSE(HasFailure()) << "building the library of " << command->name;
        ::sync();
        pristine = ReadTree(roots);
        if (command->documents) documentPaths = command->documents(*this);
        documentsBefore = Documents();
        audio = tagedittest::AudioBytes(librarytest::PlainMp3());
        ASSERT_FALSE(audio.isEmpty());
        for (auto it = pristine.files.cbegin(); it != pristine.files.cend(); ++it) {
            if (!IsTrackName(QFileInfo(it.key()).fileName()) || Converted(it.key())) continue;
            const QString title = WholeTrackTitle(it.key());
            ASSERT_FALSE(title.isEmpty()) << "a track file the fixture did not make: " << it.key().toStdString();
            pristineTitles.insert(title);
            if (!it.key().startsWith(Bak() + QLatin1Char('/'))) outsideBak.insert(title);
        }
        for (int r = 1; r <= List().Count(); ++r) {
            rowsBefore.insert(List().SubItem(r, FieldTitle));
            if (!QFileInfo(RowPath(r)).isFile()) missingBefore.insert(List().SubItem(r, FieldTitle));
        }
    }

    void TearDown() override {
        faultcalls::Disarm();
        FilenameTaggingOpen = false;
        PlayListFiles = QVector<QString>(1);
        PlayListCount = 0;
        tagedittest::ResetTagEditState();
        MaintenanceTest::TearDown();
        if (configHome) qputenv("XDG_CONFIG_HOME", *configHome);
        if (!trash.isEmpty()) QDir(trash).removeRecursively();
        for (const QString& folder : std::as_const(elsewhere)) QDir(folder).removeRecursively();
        if (mountedTmpfs) testsupport::Run("umount", {dir});
        if (mountedImage) UnmountImage(dir);
        if (!images.isEmpty()) QDir(images).removeRecursively();
    }

    // The title of a whole track file: its audio is the test audio, whole, and its tag names it
    // (a command may change any other tag). "" for a cut or damaged file.
    QString WholeTrackTitle(const QString& path) const { return libraryjudge::WholeTrackTitle(path, audio); }

    // Puts the disk back as it was built and loads the library again.
    void Restore() {
        WriteTree(roots, pristine);
        Reload();
        ASSERT_EQ(LibraryFile, otl);
    }
    // A restart: the library loaded again as a new process would load it (not as the files the
    // test has written since, which a reused inode number and a restored modification time can
    // make look alike, would be to this process); the boxes the load showed are kept.
    void Reload() { loadBoxes = libraryjudge::LoadAgain(*window, boxes, otl); }
    // One run of the command in this process; the boxes it showed are kept.
    void RunHere() {
        boxes.Clear();
        command->run(*this);
        runBoxes = boxes.History();
        boxes.Clear();
    }

    // The undisturbed run: what it writes (the versions of the tracks it gives), the boxes it
    // shows, its file calls, flushes and bytes written; then the next run on it.
    void LearnTheUndisturbedRun() {
        // Loaded as every disturbed run finds it: the library file's own settings (its folder
        // scheme) hold from here on.
        Reload();
        faultcalls::Arm();
        RunHere();
        const faultcalls::State counted = Calls();
        faultcalls::Disarm();
        fileCalls = counted.fileCalls;
        flushes = counted.flushes;
        bytesWritten = counted.bytesWritten;
        healthyBoxes = runBoxes;
        documentsOnce = Documents();
        Reload();
        afterOneRun = ReadTree(roots);
        for (int r = 1; r <= List().Count(); ++r) rowsAfter.insert(List().SubItem(r, FieldTitle));
        // The checker passes what the undisturbed runs leave.
        EXPECT_EQ(Check(false), QStringList()) << "after the undisturbed run";
        doneOnce = Outcome();
        RunHere();
        for (const ui::script::Shown& s : runBoxes) healthyBoxes.append(s);
        documentsTwice = Documents();
        Reload();
        EXPECT_EQ(Check(true), QStringList()) << "after a second undisturbed run";
        doneTwice = Outcome();
        Restore();
        asBefore = Outcome();
    }

    // What is wrong on the disk and in the loaded library now.
    QStringList Check(bool afterTheNextRun) {
        QStringList problems;
        // The library file and the record file, as on the disk.
        problems << libraryjudge::TornRecords(records);
        if (ini::Read(otl, QStringLiteral("GENERAL"), QStringLiteral("LIB_FOLDER")).isEmpty())
            problems << QStringLiteral("the library file is damaged (%1 bytes)").arg(QFileInfo(otl).size());
        if (LibraryFile != otl) {
            problems << QStringLiteral("the library does not open") +
                            (loadBoxes.isEmpty() ? QStringLiteral(", and nothing says so") : QString());
            return problems;
        }
        // Rows: each names a whole file of its track; none of the library's tracks dropped.
        QSet<QString> rowTitles;
        for (int r = 1; r <= List().Count(); ++r) {
            const QString title = List().SubItem(r, FieldTitle);
            rowTitles.insert(title);
            const QString path = RowPath(r);
            if (!QFileInfo(path).isFile()) {
                if (!missingBefore.contains(title)) problems << QStringLiteral("row %1 (%2) names a missing file %3").arg(r).arg(title, path);
                continue;
            }
            const QString inFile = WholeTrackTitle(path);
            if (inFile.isEmpty())
                problems << QStringLiteral("row %1 (%2) names a cut file %3 (%4 bytes)").arg(r).arg(title, path).arg(QFileInfo(path).size());
            else if (inFile != title)
                problems << QStringLiteral("row %1 (%2) names the file of %3: %4").arg(r).arg(title, inFile, path);
        }
        for (const QString& title : std::as_const(rowsBefore)) {
            if (rowsAfter.contains(title) && !missingBefore.contains(title) && !rowTitles.contains(title))
                problems << QStringLiteral("%1 dropped from the library (%2 of %3 rows)%4")
                                .arg(title)
                                .arg(List().Count())
                                .arg(rowsBefore.size())
                                .arg(loadBoxes.isEmpty() ? QStringLiteral(", nothing said") : QString());
        }
        // The tag writers: every row shows the tags of its track's file.
        if (WritesTags(command->name)) problems << RowsNotAsTheirTracks();
        // Files: every track file whole; every track somewhere; no work file after the next run;
        // after the next run, no track file under two names (the fixtures give none a second one;
        // a cut command may leave one, which the load or the next run takes away).
        QSet<QString> found;
        const Tree now = ReadTree(roots);
        if (afterTheNextRun || WritesTags(command->name)) {
            QStringList files;
            for (auto it = now.files.cbegin(); it != now.files.cend(); ++it)
                if (!Converted(it.key())) files << it.key();
            problems << libraryjudge::SecondNames(files);
            problems << libraryjudge::WorkFilesLeft(now.files.keys());
        }
        for (auto it = now.files.cbegin(); it != now.files.cend(); ++it) {
            const QString name = QFileInfo(it.key()).fileName();
            // The data folder's scratch copy of a track being tagged is the program's own.
            if (!IsTrackName(name) || it.key().startsWith(DataFolder) || Converted(it.key())) continue;
            const QString title = WholeTrackTitle(it.key());
            if (title.isEmpty()) {
                problems << QStringLiteral("a cut track: %1 (%2 bytes)").arg(it.key()).arg(it.value().bytes.size());
                continue;
            }
            if (outsideBak.contains(title) && it.key().startsWith(Bak() + QLatin1Char('/'))) continue;
            found.insert(title);
        }
        for (const QString& title : std::as_const(pristineTitles))
            if (!found.contains(title)) problems << QStringLiteral("%1 is lost (no whole file of it, not in a trash)").arg(title);
        problems << DocumentProblems();
        if (command->check) problems << command->check(*this);
        // A PDF file is the old one or a whole new one.
        for (auto it = now.files.cbegin(); it != now.files.cend(); ++it) {
            if (!it.key().endsWith(QLatin1String(".pdf"))) continue;
            const QByteArray& pdf = it.value().bytes;
            if (pdf != kOldPdf && !(pdf.startsWith("%PDF") && pdf.trimmed().endsWith("%%EOF")))
                problems << QStringLiteral("a cut PDF file: %1 (%2 bytes)").arg(it.key()).arg(pdf.size());
        }
        return problems;
    }

    // Rows whose tag columns differ from what their track's file holds now, as the library
    // reads a track into its row (Add MP3, Refresh): artist, album, track, title, time, year,
    // genre and the various-artists mark, each compared whole but for the track, which is
    // compared by the number at its start (every writer writes it in two digits, and Tag
    // Selection, which sets another column, leaves the row's "1" for the file's "01"). A row
    // whose file is missing or cut is judged elsewhere.
    QStringList RowsNotAsTheirTracks() const {
        return libraryjudge::RowsNotAsTheirTracks(List(), [this](int r) { return RowPath(r); }, audio);
    }

    // The bytes of each document (none for a missing one).
    QMap<QString, std::optional<QByteArray>> Documents() const {
        QMap<QString, std::optional<QByteArray>> out;
        faultcalls::Quietly([&] {
            for (const QString& path : documentPaths)
                out.insert(path, QFileInfo(path).isFile() ? std::optional<QByteArray>(testsupport::ReadAll(path)) : std::nullopt);
        });
        return out;
    }
    // The keys of a settings file ("section/key" = value); none for a missing file.
    static QMap<QString, QString> SettingsOf(const std::optional<QByteArray>& bytes) {
        QMap<QString, QString> out;
        if (!bytes) return out;
        faultcalls::Quietly([&] {
            QTemporaryFile copy;
            if (!copy.open()) return;
            copy.write(*bytes);
            copy.flush();
            for (const QString& section : ini::Sections(copy.fileName()))
                for (const QString& key : ini::Keys(copy.fileName(), section))
                    out.insert(section + QLatin1Char('/') + key, ini::ReadExact(copy.fileName(), section, key));
        });
        return out;
    }
    // Each document as before the run or as an undisturbed run (or two) leaves it; a settings
    // file key by key.
    QStringList DocumentProblems() const {
        QStringList problems;
        const auto now = Documents();
        for (const QString& path : documentPaths) {
            const auto& bytes = now.value(path);
            const auto ways = {documentsBefore.value(path), documentsOnce.value(path), documentsTwice.value(path)};
            if (!path.endsWith(QLatin1String(".ini"))) {
                if (std::find(ways.begin(), ways.end(), bytes) == ways.end())
                    problems << QStringLiteral("%1 is neither as before nor as a run leaves it (%2 bytes)")
                                    .arg(path)
                                    .arg(bytes ? bytes->size() : -1);
                continue;
            }
            const QMap<QString, QString> keys = SettingsOf(bytes);
            QSet<QString> all;
            for (const auto& way : ways)
                for (const QString& k : SettingsOf(way).keys()) all.insert(k);
            for (const QString& k : std::as_const(all)) {
                bool known = false;
                for (const auto& way : ways) {
                    const QMap<QString, QString> w = SettingsOf(way);
                    known = known || (w.contains(k) == keys.contains(k) && w.value(k) == keys.value(k));
                }
                if (!known)
                    problems << QStringLiteral("%1: %2 is \"%3\", neither as before nor as a run leaves it (%4 bytes)")
                                    .arg(path, k, keys.value(k, QStringLiteral("(missing)")))
                                    .arg(bytes ? bytes->size() : -1);
            }
        }
        return problems;
    }

    // True when the run's boxes say a failure that the undisturbed run does not show.
    bool FailureSaid() const {
        static const QStringList words{"fail", "error", "could not", "couldn't", "cannot", "can't", "not be ",
                                       "not everything", "no space", "input/output"};
        for (const ui::script::Shown& s : runBoxes) {
            bool known = false;
            for (const ui::script::Shown& h : healthyBoxes) known = known || (h.title == s.title && h.text == s.text);
            if (known) continue;
            const QString all = (s.title + QLatin1Char(' ') + s.text).toLower();
            if ((s.icon & 0x70) == ui::Exclamation || (s.icon & 0x70) == ui::Critical) return true;
            for (const QString& w : words)
                if (all.contains(w)) return true;
        }
        return false;
    }

    // After the disturbed run: the checks, the next run, the checks again.
    void Judge(const QString& point, bool diskFaultHit) {
        QStringList problems;
        if (diskFaultHit && !FailureSaid()) problems << QStringLiteral("the failure is not said");
        Reload();
        const bool loadFinishes = command->loadFinishes == Command::LoadFinishes::Always;
        for (const QString& p : Check(loadFinishes)) problems << QStringLiteral("after: ") + p;
        const QString left = Outcome();
        ++outcomes[left == doneOnce ? Left::Done : left == asBefore ? Left::AsBefore : Left::InBetween];
        if (LibraryFile == otl) {
            RunHere();
            Reload();
            for (const QString& p : Check(true)) problems << QStringLiteral("after the next run: ") + p;
            const QString next = Outcome();
            const QString nextInAnyOrder = InAnyOrder(next);
            ++outcomes[next == doneOnce || next == doneTwice ? Left::Finished
                       : nextInAnyOrder == InAnyOrder(doneOnce) || nextInAnyOrder == InAnyOrder(doneTwice)
                           ? Left::FinishedInAnotherOrder
                           : Left::NotFinished];
        } else {
            ++outcomes[Left::NotFinished];
        }
        problems.removeDuplicates();
        if (!problems.isEmpty()) failures << point + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
    }

    void KillAtEveryFileCall() {
        const QVector<int> points = Sample(fileCalls, PointCap(24));
        int ranThrough = 0;  // runs that ended before their kill point (a timed flush fell elsewhere)
        for (const int k : points) {
            Restore();
            const killpoints::KilledRun run = killpoints::RunKilledAt(window.get(), k, [this] { command->run(*this); });
            ASSERT_TRUE(run.started);
            const bool killed = run.killed;
            if (!run.Ended()) {
                failures << QStringLiteral("kill at call %1: the run ended by itself with status %2").arg(k).arg(run.status);
                continue;
            }
            if (!killed) ++ranThrough;
            Judge(QStringLiteral("kill at call %1 of %2").arg(k).arg(fileCalls), false);
        }
        Summary(QStringLiteral("kill points (file calls) %1 of %2 (%3 runs ended before theirs)")
                    .arg(Join(points))
                    .arg(fileCalls)
                    .arg(ranThrough),
                static_cast<int>(points.size()), fileCalls);
    }

    void CutAtEveryFlush() {
        // The data each file has on the disk: what it held at its last flush (or when the run
        // began); a file made since and never flushed has none.
        QHash<InodeKey, QByteArray> onDisk;
        // Every file's data reaches the disk: on every filesystem (sync), or on the one `device`
        // names (syncfs; the data folder may lie on another, whose flush flushes nothing here).
        const auto flushAll = [&](std::optional<dev_t> device = std::nullopt) {
            ReadTree(roots, [&](const QString& path, const struct stat& st) {
                const QByteArray bytes = testsupport::ReadAll(path);
                if (!device || st.st_dev == *device) onDisk.insert(KeyOf(st), bytes);
                return bytes;
            });
        };
        QVector<Tree> cuts;
        flushAll();
        Calls().beforeFlushReturns = [&](int fd, bool wholeFilesystem) {
            struct stat st {};
            if (wholeFilesystem) {
                if (fd >= 0 && ::fstat(fd, &st) == 0)
                    flushAll(st.st_dev);
                else
                    flushAll();
            } else if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                onDisk.insert(KeyOf(st), BytesOfDescriptor(fd));
            }
            cuts << ReadTree(roots, [&](const QString&, const struct stat& s) { return onDisk.value(KeyOf(s)); });
        };
        // An inode whose last name went is free for a new file. Only a name the kernel took away
        // counts: a rename it refused (across filesystems, EXDEV, as a move tries first) leaves
        // the file under that name with the data it has on the disk.
        Calls().nameWent = [&](const struct stat& was) {
            if (S_ISREG(was.st_mode) && was.st_nlink == 1) onDisk.remove(KeyOf(was));
        };
        faultcalls::Arm();
        RunHere();
        faultcalls::Disarm();
        const QVector<int> points = Sample(static_cast<int>(cuts.size()), PointCap(24));
        for (const int k : points) {
            WriteTree(roots, cuts.at(k - 1));
            Judge(QStringLiteral("cut at flush %1 of %2").arg(k).arg(cuts.size()), false);
        }
        Summary(QStringLiteral("cut points (flushes) %1 of %2").arg(Join(points)).arg(cuts.size()),
                static_cast<int>(points.size()), static_cast<int>(cuts.size()));
    }

    // The power cut on a real filesystem: the library lies on a loop-mounted image, copied after
    // each flush call of the run (at most `cap` of them, spread over the run's flushes as the
    // undisturbed run counted them). Each copy is what the disk holds had the power gone then:
    // mounted in the library's place (its journal replayed), judged, run again and judged again.
    void CutOnRealImage(const RealImage& kind) {
        const QVector<int> wanted = Sample(flushes, ImagePointCap(command->name, fault));
        const QSet<int> copyAt(wanted.cbegin(), wanted.cend());
        QVector<std::pair<int, QString>> cuts;
        int made = 0;
        window->CloseLibrary();
        Reload();
        faultcalls::Quietly([] { ::sync(); });
        Calls().beforeFlushReturns = [&](int, bool) {
            ++made;
            if (!copyAt.contains(made)) return;
            faultcalls::Quietly([&] {
                const QString cut = images + QStringLiteral("/cut%1.img").arg(made, 3, 10, QLatin1Char('0'));
                if (testsupport::SparseCopy(image, cut)) cuts.append({made, cut});
            });
        };
        faultcalls::Arm();
        RunHere();
        faultcalls::Disarm();
        Calls().beforeFlushReturns = nullptr;
        window->CloseLibrary();
        UnmountImage(dir);
        mountedImage = false;
        QStringList run;
        for (const auto& [k, cut] : std::as_const(cuts)) {
            const QString refused = MountImage(kind, cut, dir);
            if (!refused.isEmpty()) {
                failures << QStringLiteral("cut at flush %1 of %2: the copy does not mount: %3").arg(k).arg(made).arg(refused);
                continue;
            }
            mountedImage = true;
            run << QString::number(k);
            Judge(QStringLiteral("cut at flush %1 of %2").arg(k).arg(made), false);
            window->CloseLibrary();
            UnmountImage(dir);
            mountedImage = false;
            QFile::remove(cut);
        }
        Summary(QStringLiteral("cut points (flushes) on %1 (%2) %3 of %4")
                    .arg(QString::fromLatin1(kind.type), QString::fromLatin1(kind.options), run.join(QLatin1Char(',')))
                    .arg(made),
                static_cast<int>(run.size()), made);
    }

    void DiskFull() {
        // Free space from none to a little more than the run writes, in pages (a tmpfs counts
        // pages; every file takes one at least): at most six amounts.
        const int pages = static_cast<int>((bytesWritten + 4095) / 4096) + 2;
        QVector<qint64> levels{0};
        for (const int p : Sample(pages, 5)) levels << qint64(p) * 4096;
        QStringList runs;
        int full = 0;
        for (const qint64 free : std::as_const(levels)) {
            Restore();
            const QString filler = dir + QStringLiteral("/filler");
            struct statvfs fs {};
            ASSERT_EQ(::statvfs(QFile::encodeName(dir).constData(), &fs), 0);
            const qint64 available = static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
            {
                const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ASSERT_GE(fd, 0);
                if (available - free > 0) ::posix_fallocate(fd, 0, available - free);
                ::close(fd);
            }
            faultcalls::Arm();
            RunHere();
            const int hit = Calls().diskErrors;
            faultcalls::Disarm();
            QFile::remove(filler);
            runs << QStringLiteral("%1 bytes free%2").arg(free).arg(hit > 0 ? QStringLiteral(" (full)") : QString());
            if (hit > 0) ++full;
            Judge(QStringLiteral("disk full with %1 bytes free").arg(free), hit > 0);
        }
        Summary(QStringLiteral("disk-full runs: %1 (the run writes %2 bytes)").arg(runs.join(QStringLiteral(", "))).arg(bytesWritten),
                static_cast<int>(levels.size()), static_cast<int>(levels.size()),
                QStringLiteral("%1 of them met the full disk").arg(full));
    }

    void FlushFails() {
        const QVector<int> points = Sample(flushes, PointCap(8));
        for (const int k : points) {
            Restore();
            Calls().failFlushesFrom = k;
            faultcalls::Arm();
            RunHere();
            const int failed = Calls().failedFlushes;
            faultcalls::Disarm();
            Judge(QStringLiteral("EIO from flush %1 of %2 on").arg(k).arg(flushes), failed > 0);
        }
        Summary(QStringLiteral("failing flushes from %1 of %2").arg(Join(points)).arg(flushes),
                static_cast<int>(points.size()), flushes);
    }

    // What the library and the tracks are: each row's title and file in the library's order, each track file's place
    // and bytes (a file in a trash by its title: a trash names files its own way). Work files,
    // the data folder's scratch copy, the library's own files and the times are left out.
    QString Outcome() const {
        QStringList rows, parts;
        for (int r = 1; r <= List().Count(); ++r)
            rows << QStringLiteral("row %1 %2").arg(List().SubItem(r, FieldTitle), RowPath(r));
        const Tree now = ReadTree(roots);
        for (auto it = now.files.cbegin(); it != now.files.cend(); ++it) {
            if (!IsTrackName(QFileInfo(it.key()).fileName()) || it.key().startsWith(DataFolder) || Converted(it.key()))
                continue;
            const QByteArray digest = QCryptographicHash::hash(it.value().bytes, QCryptographicHash::Sha1).toHex();
            if (it.key().startsWith(trash + QLatin1Char('/')))
                parts << QStringLiteral("trash %1 %2").arg(WholeTrackTitle(it.key()), QString::fromLatin1(digest));
            else
                parts << QStringLiteral("file %1 %2").arg(it.key(), QString::fromLatin1(digest));
        }
        parts.sort();
        return (rows + parts).join(QLatin1Char('\n'));
    }

    // An Outcome() with its rows in any order.
    static QString InAnyOrder(const QString& outcome) {
        QStringList lines = outcome.split(QLatin1Char('\n'));
        lines.sort();
        return lines.join(QLatin1Char('\n'));
    }

    // What the points left, in words: "all whole; 3 as before, 20 done, 1 in between; the next
    // run finished all".
    QString OutcomeText() const {
        QString text = failures.isEmpty() ? QStringLiteral("all whole") : QStringLiteral("%1 failed").arg(failures.size());
        QStringList left;
        const auto add = [&](Left kind, const char* words) {
            if (outcomes.value(kind) > 0) left << QStringLiteral("%1 %2").arg(outcomes.value(kind)).arg(QLatin1String(words));
        };
        add(Left::AsBefore, "as before");
        add(Left::Done, asBefore == doneOnce ? "as before (an undisturbed run changes no track's bytes either)" : "done");
        add(Left::InBetween, "in between");
        if (!left.isEmpty()) text += QStringLiteral("; left ") + left.join(QStringLiteral(", "));
        const int finished = outcomes.value(Left::Finished), notFinished = outcomes.value(Left::NotFinished);
        const int otherOrder = outcomes.value(Left::FinishedInAnotherOrder);
        if (finished + otherOrder + notFinished == 0) return text;
        if (otherOrder + notFinished == 0) return text + QStringLiteral("; the next run finished the work at every point");
        text += QStringLiteral("; the next run finished the work at %1").arg(finished);
        if (otherOrder > 0) text += QStringLiteral(", with the rows in another order at %1").arg(otherOrder);
        if (notFinished > 0) text += QStringLiteral(", ended elsewhere at %1").arg(notFinished);
        return text;
    }

    // Prints what the cell ran (`run` of `there` points) and what the runs left; appends it to
    // the FAULTMATRIX_SUMMARY file when one is named.
    void Summary(const QString& text, int run, int there, const QString& note = QString()) {
        const QString outcome = OutcomeText() + (note.isEmpty() ? QString() : QStringLiteral("; ") + note);
        const QString line = QStringLiteral("[faultmatrix] %1 x %2: %3; %4")
                                 .arg(QString::fromLatin1(command->name), QString::fromLatin1(FaultName(fault)), text, outcome);
        std::printf("%s\n", line.toLocal8Bit().constData());
        for (const QString& f : std::as_const(failures)) std::printf("[faultmatrix]   %s\n", f.toLocal8Bit().constData());
        std::fflush(stdout);
        const QByteArray file = qgetenv("FAULTMATRIX_SUMMARY");
        if (file.isEmpty()) return;
        const QByteArray row = QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                                   .arg(QString::fromLatin1(command->name), QString::fromLatin1(FaultName(fault)))
                                   .arg(run)
                                   .arg(there)
                                   .arg(outcome)
                                   .toUtf8();
        faultcalls::Quietly([&] {
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0) return;
            if (::write(fd, row.constData(), static_cast<size_t>(row.size())) != row.size()) std::perror(file.constData());
            ::close(fd);
        });
    }

    enum class Left { AsBefore, Done, InBetween, Finished, FinishedInAnotherOrder, NotFinished };
    QMap<Left, int> outcomes;                      // what the points left
    QString asBefore, doneOnce, doneTwice;         // Outcome() before the run, after one and two runs
    QStringList elsewhere;  // folders made on another filesystem
    QStringList documentPaths;
    std::optional<QByteArray> configHome;  // XDG_CONFIG_HOME before the test
    QMap<QString, std::optional<QByteArray>> documentsBefore, documentsOnce, documentsTwice;
    const Command* command = nullptr;
    Fault fault = Fault::Kill;
    bool mountedTmpfs = false;
    bool mountedImage = false;
    QString images, image;  // the real image's folder and the image the library lies on
    QString trash;
    QStringList roots;
    Tree pristine;
    Tree afterOneRun;             // the files as one undisturbed run leaves them
    QByteArray audio;             // the audio every test track carries
    QSet<QString> pristineTitles;  // the tracks with a file before the run
    QSet<QString> outsideBak;     // tracks with a file outside the backup folder before the run
    QSet<QString> rowsBefore, rowsAfter, missingBefore;
    QVector<ui::script::Shown> runBoxes, loadBoxes, healthyBoxes;
    int fileCalls = 0, flushes = 0;
    qint64 bytesWritten = 0;
    QStringList failures;
};

TEST_P(FaultMatrix, InvariantsHold) {
    // The batches' second, for the runs of this cell only.
    struct SyncInterval {
        const qint64 was = fs::DurabilityBatch::SyncInterval();
        explicit SyncInterval(qint64 ms) { fs::DurabilityBatch::SetSyncInterval(ms); }
        ~SyncInterval() { fs::DurabilityBatch::SetSyncInterval(was); }
    } interval(fault == Fault::CutEachWrite ? 0 : fs::DurabilityBatch::SyncInterval());
    LearnTheUndisturbedRun();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(fileCalls, 0) << "the run made no file call";
    switch (fault) {
        case Fault::Kill: KillAtEveryFileCall(); break;
        case Fault::Cut:
        case Fault::CutEachWrite: CutAtEveryFlush(); break;
        case Fault::DiskFull: DiskFull(); break;
        case Fault::FlushFails: FlushFails(); break;
        default: CutOnRealImage(*RealImageOf(fault)); break;
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " points failed:\n"
                                    << failures.mid(0, 12).join(QLatin1Char('\n')).toStdString();
}

// ---- The commands


// Quick Retag > All.
void RetagAll(FaultMatrix& t) {
    t.List().SetSelectedItem(1);
    t.window->mnu_Retag_All->trigger();
}

// The three tracks where the folder scheme puts them.
// Tracks a1 and a2 of Abba's "Gold" and c1 of Cure's "Wish" in their album folders.
void ThreeTracks(FaultMatrix& t) { t.ThreeTracksAt(); }

// The three tracks with their tags padded as other taggers pad theirs, so that Quick Retag has
// each of them to rewrite (a track it would write as it is stays untouched).
void ThreeTracksToRetag(FaultMatrix& t) {
    ThreeTracks(t);
    for (const char* relative : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Wish/c1.mp3"}) {
        const QString path = t.Music(QLatin1String(relative));
        EXPECT_TRUE(tagedittest::PadId3v2Tag(path));
        FaultMatrix::Dated(path, 1'600'000'000);
    }
}

// The three tracks with both tags, written by Tag Selection (whose new artist has the length
// of the old ones).
// Tag Selection > Artist of the three tracks.
void TagArtistOfAll(FaultMatrix& t, const char* artist) {
    if (!t.SelectTitles({"a1", "a2", "c1"})) return;
    t.boxes.Input(artist);
    t.window->mnu_Tag_sel_Artist->trigger();
}

void ThreeTracksWithBothTags(FaultMatrix& t) {
    ThreeTracks(t);
    TagArtistOfAll(t, "Zyxw");
    for (const char* relative : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Wish/c1.mp3"}) {
        const QByteArray bytes = testsupport::ReadAll(t.Music(QLatin1String(relative)));
        EXPECT_TRUE(bytes.right(128).startsWith("TAG") && bytes.contains("Zyxw")) << relative;
    }
}

// The tag panel's Write of a2's year.
void PanelWriteYear(FaultMatrix& t) {
    const int row = t.RowOfTitle("a2");
    if (row == 0) return;
    t.ClickRow(row);
    t.window->Tag2_Text_Year->setText("1999");
    t.window->Command_Write_Tag2->click();
}

// The play list of the three tracks (the rows as the player shows them).
void PlayThreeTracks(FaultMatrix& t) {
    PlayListFiles = QVector<QString>(1);
    PlayListCount = 0;
    t.window->Play_List->Clear();
    for (const char* name : {"Abba/Gold/a1.mp3", "Abba/Gold/a2.mp3", "Cure/Wish/c1.mp3"}) {
        t.window->Add_Track_To_Array(t.Music(QString::fromLatin1(name)));
        t.window->Play_List->AddRow({QStringLiteral("Artist"), QStringLiteral("Album"), QString::fromLatin1(name), QStringLiteral("00:01")});
    }
}

// The options dialog filled from the current options and closed with OK (every page saved).
void SaveOptions(qint16 startup) {
    StartupOption = startup;
    FillOptionsPages();
    OptionsWindow()->CommandOK_Click();
}

// Library > New as `dir/new.otl` with the main folder `dir/newmusic` (one track in it).
void NewLibrary(FaultMatrix& t) {
    t.boxes.File(t.dir + "/new.otl").Answer(ui::OK).Folder(t.dir + "/newmusic").Answer(ui::No).Answer(ui::OK).Answer(ui::No);
    t.window->mnu_Library_New_Click();
}

// An Import's checks: every track file in the library's folder is a row's (a copy that came into
// the quarantine folder, or was relocated from it into its album folder, and that no row names is
// a track the library lost sight of).
QStringList ImportedTracksNamed(FaultMatrix& t) {
    return libraryjudge::TrackFilesNoRowNames(ReadTree({t.Music()}).files.keys(), t.List(),
                                              [&t](int r) { return t.RowPath(r); });
}

const std::vector<Command> kCommands = {
    {"Move", ThreeTracks,
     [](FaultMatrix& t) {
         t.boxes.Answer(ui::OK).Folder(t.dir + "/moved");
         t.window->mnu_Library_Move_Click();
     },
     {},
     // Finished or taken back as a whole: the main folder the library file names is the
     // library's, every row lies in it, and the move's note holds nothing more to do.
     [](FaultMatrix& t) { return libraryjudge::MainFolderProblems(t.otl, t.List()); }},
    {"Backup",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         // A file of the user's in the backup folder that the backup prunes.
         t.Track(t.Bak("Other Music/Keep me.mp3"), "Someone", "Else", "1", "Keep me", false);
     },
     [](FaultMatrix& t) { t.Backup(); }},
    {"Restore",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         t.Backup();
         // a1 is lost from the library folder; the backup holds a later a2.
         QFile::remove(t.Music("Abba/Gold/a1.mp3"));
         t.Track(t.Bak("Abba/Gold/a2.mp3"), "Abba", "Gold (later)", "2", "a2", false);
         FaultMatrix::Dated(t.Bak("Abba/Gold/a2.mp3"), 1'700'000'000);
     },
     [](FaultMatrix& t) {
         t.boxes.Answer(ui::Yes).Answer(ui::No);  // Confirm Backup folder; Refresh Report: no sort
         t.window->mnu_Library_Restore_Click();
     }},
    {"Sort",
     [](FaultMatrix& t) {
         t.Track("Cure/Wish/c1.mp3", "Cure", "Wish", "1", "c1");
         t.Track("Abba/Gold/a2.mp3", "Abba", "Gold", "2", "a2");
         t.Track("Abba/Gold/a1.mp3", "Abba", "Gold", "1", "a1");
     },
     [](FaultMatrix& t) {
         t.List().SetSelectedItem(1);
         t.window->mnu_Library_Sort_Click();
     }},
    {"ImportFolder",
     [](FaultMatrix& t) {
         t.Track("Abba/Gold/a1.mp3", "Abba", "Gold", "1", "a1");
         t.Track(t.Outside("cd/x1.mp3"), "Band", "Disc", "1", "x1", false);
         t.Track(t.Outside("cd/x2.mp3"), "Band", "Disc", "2", "x2", false);
     },
     [](FaultMatrix& t) {
         t.boxes.Folder(t.Outside("cd"));
         t.window->mnu_Library_Scan_Folder_Click();
     },
     {}, ImportedTracksNamed, Command::LoadFinishes::Always},
    {"AddMp3",
     [](FaultMatrix& t) {
         t.Track("Abba/Gold/a1.mp3", "Abba", "Gold", "1", "a1");
         t.Track(t.Outside("new.mp3"), "Band", "Disc", "1", "new", false);
     },
     [](FaultMatrix& t) {
         if (!QFileInfo::exists(t.Outside("new.mp3"))) return;
         t.boxes.File(t.Outside("new.mp3"));
         t.window->mnu_Library_Add_MP3_Click();
     },
     {}, ImportedTracksNamed, Command::LoadFinishes::Always},
    {"RelocateAll",
     [](FaultMatrix& t) {
         t.ThreeTracksAt("misc/a1.mp3", "Abba/Gold/a2.mp3", "misc/c1.mp3");
         testsupport::WriteAll(t.Music("misc/Folder.jpg"), "picture");
     },
     [](FaultMatrix& t) {
         t.List().SetSelectedItem(1);
         t.boxes.Answer(ui::Yes);
         t.window->mnu_Library_Relocate_All_Click();
     },
     {}, {}, Command::LoadFinishes::Always},
    {"RenameAll",
     [](FaultMatrix& t) { t.ThreeTracksAt("Abba/Gold/x1.mp3", "Abba/Gold/x2.mp3", "Cure/Wish/x3.mp3"); },
     [](FaultMatrix& t) {
         t.List().SetSelectedItem(1);
         t.boxes.Answer(ui::Yes);
         t.window->mnu_Library_Rename_All_Click();
     },
     {}, {}, Command::LoadFinishes::Always},
    {"Erase", ThreeTracks,
     [](FaultMatrix& t) {
         if (!t.SelectTitles({"a2", "c1"})) return;
         t.window->mnu_Tracks_Delete_Selection_Click();
     }},
    {"Remove", ThreeTracks,
     [](FaultMatrix& t) {
         if (!t.SelectTitles({"a2", "c1"})) return;
         t.window->mnu_Library_Remove_Selection_Click();
     }},
    {"Refresh",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         // A new file on disk, and a track retagged by another program.
         t.Track("Abba/Gold/a3.mp3", "Abba", "Gold", "3", "a3", false);
         t.Track("Cure/Wish/c1.mp3", "Cure", "Wish (other)", "1", "c1", false);
         FaultMatrix::Dated(t.Music("Cure/Wish/c1.mp3"), 1'650'000'000);
     },
     [](FaultMatrix& t) {
         t.List().SetSelectedItem(1);
         t.boxes.Answer(ui::Yes);  // sort the library file
         t.window->mnu_Library_Refresh_Click();
     }},
    // Gone tracks, one of them the last row and the highest ID (its record is cut off the end of
    // the record file), and a new file that takes the freed slot of the other (the free-ID file
    // changed in place); the report's question to sort is answered No.
    {"RefreshFreedSlots",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         t.Track("Zed/Last/z1.mp3", "Zed", "Last", "1", "z1");
         EXPECT_TRUE(QFile::remove(t.Music("Zed/Last/z1.mp3")));
         EXPECT_TRUE(QFile::remove(t.Music("Abba/Gold/a2.mp3")));
         t.Track("New/One/n1.mp3", "New", "One", "1", "n1", false);
     },
     [](FaultMatrix& t) {
         t.List().SetSelectedItem(1);
         t.boxes.Answer(ui::No);
         t.window->mnu_Library_Refresh_Click();
     }},
    {"QuickRetagAll", ThreeTracksToRetag, RetagAll},
    // Library > Print > All into a PDF file that is there already.
    {"PrintPdf",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         QDir().mkpath(t.dir + "/sheets");
         EXPECT_TRUE(testsupport::WriteAll(t.dir + "/sheets/album.pdf", kOldPdf));
     },
     [](FaultMatrix& t) {
         t.List().SetSelectedItem(1);
         t.boxes.Printer(printing::kPdfPrinterName, t.dir + "/sheets/album.pdf");
         t.window->mnu_Library_Print_All_Click();
     }},
    // Tracks > Copy > Selection into a folder beside the library.
    {"CopySelection",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         QDir().mkpath(t.dir + "/copies");
     },
     [](FaultMatrix& t) {
         if (!t.SelectTitles({"a1", "a2", "c1"})) return;
         t.boxes.Folder(t.dir + "/copies");
         t.window->mnu_Tracks_Copy_Selection_Click();
     }},
    // The data folder (where a tag is written before it replaces the track's) on another
    // filesystem: the tracks are rewritten through work files beside them.
    {"QuickRetagAllDataElsewhere",
     [](FaultMatrix& t) {
         ThreeTracksToRetag(t);
         DataFolder = t.FolderOnAnotherFilesystem() + QLatin1Char('/');
     },
     RetagAll},
    {"TagSelection", ThreeTracks, [](FaultMatrix& t) { TagArtistOfAll(t, "New Artist"); }},
    // Tags of the same size as the old ones, written into the tracks in place under the undo
    // journal (the tracks hold both tags first: the ID3v1.1 block is not appended).
    {"TagSelectionInPlace", ThreeTracksWithBothTags, [](FaultMatrix& t) { TagArtistOfAll(t, "Wxyz"); }, {},
     [](FaultMatrix& t) { return t.TracksNeitherAsBeforeNorDone(); }},
    {"PanelWriteInPlace", ThreeTracksWithBothTags, PanelWriteYear, {},
     [](FaultMatrix& t) { return t.TracksNeitherAsBeforeNorDone(); }},
    {"PanelWrite", ThreeTracks, PanelWriteYear},
    {"AlbumWindow", ThreeTracks,
     [](FaultMatrix& t) {
         if (!t.SelectTitles({"a1", "a2"})) return;
         SuperTagging* album = t.window->AlbumTagWindow();
         album->SettleMilliseconds = 0;
         AlbumConvertMode = false;
         AlbumConvertSource = 0;
         album->Form_Activate();
         album->TextAlbum->setText("Gold (remaster)");
         album->CommandOK_Click();
     }},
    {"FilenameWindow", ThreeTracks,
     [](FaultMatrix& t) {
         const int row = t.RowOfTitle("a2");
         if (row == 0) return;
         t.ClickRow(row);
         t.window->mnu_Extra_Filename_Tag->trigger();
         auto* ft = qobject_cast<FilenameTag*>(t.window->FilenameTag.data());
         if (!ft) return;
         t.ClickRow(row);
         ft->FT_Tag2_Combo_Title->setEditText("a2");
         ft->FT_Tag2_Text_Year->setText("1998");
         ft->FT_Command_Write_Tag->click();
         ft->close();
     }},
    // Playlist > Save over the play-list file opened before.
    {"PlaylistSave",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         QDir().mkpath(t.dir + "/lists");
         EXPECT_TRUE(testsupport::WriteAll(t.dir + "/lists/mix.m3u", "#ORVOM3U\r\n"));
     },
     [](FaultMatrix& t) {
         PlayThreeTracks(t);
         PlayListFile = t.dir + "/lists/mix.m3u";
         t.window->mnu_PlayList_Save_Click();
     },
     [](FaultMatrix& t) { return QStringList{t.dir + "/lists/mix.m3u"}; }},
    // Options > OK: every page saved into the settings file and the library file, over the
    // settings saved once before.
    {"OptionsSave",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         SaveOptions(1);
     },
     [](FaultMatrix&) { SaveOptions(2); },
     [](FaultMatrix&) { return QStringList{settings::StoreFile(SettingsAppName)}; }},
    // Library > New beside the open library, its main folder holding one track.
    {"LibraryNew",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         t.Track(t.dir + "/newmusic/n1.mp3", "New", "Songs", "1", "n1", false);
     },
     NewLibrary, {},
     [](FaultMatrix& t) { return t.OtherLibraryProblems(t.dir + "/new.otl"); }},
    // Library > Delete of another library (made by Library > New).
    {"LibraryDelete",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         t.Track(t.dir + "/newmusic/n1.mp3", "New", "Songs", "1", "n1", false);
         NewLibrary(t);
         EXPECT_EQ(LibraryFile, t.dir + "/new.otl");
         t.window->OpenLibrary(t.otl);
         EXPECT_EQ(LibraryFile, t.otl);
     },
     [](FaultMatrix& t) {
         if (!QFileInfo::exists(t.dir + "/new.otl")) return;
         t.boxes.File(t.dir + "/new.otl").Answer(ui::Yes);
         t.window->mnu_Library_Delete_Click();
     },
     {},
     [](FaultMatrix& t) { return t.OtherLibraryProblems(t.dir + "/new.otl"); }},
    // Convert WAV to MP3 and MP3 to WAV into the source's folder, over a file of the target's
    // name (the overwrite question answered Yes).
    {"WavToMp3",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
         QDir().mkpath(t.Conversions());
         EXPECT_TRUE(testsupport::MakeWav(t.Conversions("s.wav"), 0.3));
         EXPECT_TRUE(testsupport::WriteAll(t.Conversions("s.mp3"), "an older file"));
     },
     [](FaultMatrix& t) { t.Convert(1, t.Conversions("s.wav")); },
     [](FaultMatrix& t) { return QStringList{t.Conversions("s.mp3")}; }},
    {"Mp3ToWav",
     [](FaultMatrix& t) {
         ThreeTracks(t);
         automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
         t.Track(t.Conversions("m.mp3"), "Band", "Disc", "1", "m", false);
         EXPECT_TRUE(testsupport::WriteAll(t.Conversions("m.wav"), "an older file"));
     },
     [](FaultMatrix& t) { t.Convert(0, t.Conversions("m.mp3")); },
     [](FaultMatrix& t) { return QStringList{t.Conversions("m.wav")}; }},
};

std::vector<std::tuple<int, Fault>> Cells() {
    std::vector<std::tuple<int, Fault>> cells;
    for (int c = 0; c < static_cast<int>(kCommands.size()); ++c)
        for (const Fault f : {Fault::Kill, Fault::Cut, Fault::CutEachWrite, Fault::DiskFull, Fault::FlushFails, Fault::CutOnExt4,
                              Fault::CutOnExt4NoAutoDaAlloc, Fault::CutOnXfs, Fault::CutOnBtrfs})
            cells.emplace_back(c, f);
    return cells;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FaultMatrix, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<std::tuple<int, Fault>>& info) {
                             return std::string(kCommands.at(static_cast<size_t>(std::get<0>(info.param))).name) + "_" +
                                    FaultName(std::get<1>(info.param));
                         });

}  // namespace
