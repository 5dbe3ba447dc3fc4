// Library > Backup of two generated libraries, each beside its floor measured in the same run:
// 2,000 small tracks (about 4 KB) in 100 album folders (argument 0) and 3,000 tracks of about
// 20 KB in 150 album folders (argument 1).
//   BM_CopyFloor         a plain copy of the tree into an empty folder, the result `cp -a` makes
//                        (folders made, bytes copied, times kept), and one sync of the
//                        filesystem at the end: less work than `cp -a` itself, which also
//                        looks up each file's status more than once, tries a clone, reads and
//                        writes the extended attributes and ACLs, and runs as a process of its
//                        own, and less than any order that keeps the copies at a power cut;
//   BM_BackupFirst       the first backup into an empty backup folder; beside the plain copy's
//                        floor, the floor of the order that loses nothing at a power cut
//                        (safe_floor_ms, safe_ratio): every copy written as a file without a
//                        name in its folder, one sync of the filesystem for their data, each
//                        copy given its name, one sync for the names;
//   BM_StatBothTrees     a walk that lists the library tree and reads the time of every file
//                        and of its backup copy;
//   BM_BackupUnchanged   a second backup with nothing changed.
// On a third library, 5,000 small tracks in one folder (argument 2):
//   BM_RestoreFlat       Library > Restore after 50 of the tracks were deleted: every backup copy
//                        is looked at, the 50 are copied back; floor: the walk of
//                        BM_StatBothTrees, a plain copy of the 50 and one sync;
//   BM_BackupPruneFlat   Library > Backup of the library whose backup folder holds 500 files the
//                        library does not (they go to the desktop trash); floor: the same walk,
//                        each of the 500 renamed into a folder of its own and one sync.
// Both report ms per track of the folder beside the floor's (a step repeated per file over the
// whole folder shows as a ratio that grows with the folder).
// The floor of each backup benchmark runs again, untimed, before every timed run, so both meet
// the disk in the same state; "ratio" = the median backup time / the median floor time over
// those runs (backup_ms and floor_ms), which a stray slow run of either does not move. The disk
// is synced, untimed, before every timed run, so that no run pays for writes an earlier step
// left.

#include "app/library/global.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "platform/dirlist/dirlist.h"
#include "platform/fs/fs.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <utility>
#include <vector>

namespace {

// One generated library and the folders its benchmarks write.
struct LibrarySet {
    int albums = 0, tracks = 0, copies = 1;  // copies: how many times the tone MP3 is repeated
    QString root, music, backup, floor, safeFloor, library;
    QStringList paths;
    int Files() const { return albums * tracks; }
};
LibrarySet gSets[3] = {{100, 20, 1, {}, {}, {}, {}, {}, {}, {}}, {150, 20, 5, {}, {}, {}, {}, {}, {}, {}},
                       {1, 5000, 1, {}, {}, {}, {}, {}, {}, {}}};
constexpr int kFlatSet = 2;
constexpr int kRestored = 50;   // tracks deleted before each restore
constexpr int kPruned = 500;    // files only the backup holds before each backup
QString gPlain;                 // the tone MP3 every track is a copy of
Base* gWindow = nullptr;
int gOpenSet = -1;

// The library of set `index`, open in the window (opened only when another one is open).
LibrarySet& Use(int index) {
    LibrarySet& set = gSets[index];
    if (gOpenSet != index) {
        gWindow->OpenLibrary(set.library);
        gOpenSet = index;
    }
    return set;
}

// Calls `copy` with each track of the set and its place below `root` (the folder a copy of the
// library folder), the folders made as they are met, after an empty start and a sync; returns
// the seconds from the first folder to the sync of the filesystem that ends it, once `copy` made
// every copy and `finish` ran.
template <typename Copy, typename Finish>
double TimedTreeCopy(const LibrarySet& set, const QString& root, Copy copy, Finish finish) {
    QDir(root).removeRecursively();
    ::sync();
    QElapsedTimer t;
    t.start();
    QString lastFolder;
    QByteArray folderName;
    for (const QString& path : std::as_const(set.paths)) {
        const QString target = root + path.mid(set.music.size());
        const QString folder = dirlist::Parent(target);
        if (folder != lastFolder) {
            QDir().mkpath(folder);
            lastFolder = folder;
            folderName = QFile::encodeName(folder);
        }
        copy(QFile::encodeName(path), folderName, QFile::encodeName(target));
    }
    finish();
    benchsupport::SyncFilesystemOf(root);
    return t.nsecsElapsed() / 1e9;
}

// A plain copy of the tree and one sync of the filesystem.
double CopyFloor(const LibrarySet& set) {
    return TimedTreeCopy(
        set, set.floor,
        [](const QByteArray& from, const QByteArray&, const QByteArray& to) { benchsupport::PlainCopy(from, to); },
        [] {});
}

// The same copies in the order that loses nothing at a power cut: each written as a file
// without a name in its folder (its times kept), the filesystem synced once for their data, then
// each copy given its name, and the filesystem synced once more for the names.
double SafeOrderFloor(const LibrarySet& set) {
    std::vector<std::pair<int, QByteArray>> copies;
    copies.reserve(set.paths.size());
    const auto copy = [&copies](const QByteArray& from, const QByteArray& folder, const QByteArray& to) {
        const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        struct stat st {};
        ::fstat(in, &st);
        benchsupport::CopyBytes(in, out);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        ::close(in);
        copies.emplace_back(out, to);
    };
    const auto name = [&] {
        benchsupport::SyncFilesystemOf(set.safeFloor);
        for (const auto& [fd, target] : copies) {
            const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
            ::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
            ::close(fd);
        }
    };
    return TimedTreeCopy(set, set.safeFloor, copy, name);
}

// Lists the library tree and reads both times of every file.
qint64 StatWalk(const LibrarySet& set, const QString& folder) {
    QStringList subs, files;
    if (!dirlist::ListFolder(folder, QStringLiteral("*.mp3"), &subs, &files)) return 0;
    qint64 sum = 0;
    for (const QString& s : std::as_const(subs)) sum += StatWalk(set, dirlist::Join(folder, s));
    const QString mirror = set.backup + folder.mid(set.music.size() - 1);
    for (const QString& f : std::as_const(files))
        sum += fs::ModifiedSeconds(dirlist::Join(folder, f)) - fs::ModifiedSeconds(dirlist::Join(mirror, f));
    return sum;
}

double BackupSeconds(const LibrarySet& set) {
    BackupFolder = set.backup + QLatin1Char('/');
    ui::script::Clear();
    ::sync();
    QElapsedTimer t;
    t.start();
    gWindow->mnu_Library_Backup_Click();
    return t.nsecsElapsed() / 1e9;
}

void BM_CopyFloor(benchmark::State& state) {
    const LibrarySet& set = Use(static_cast<int>(state.range(0)));
    double best = 0;
    for (auto _ : state) {
        const double s = CopyFloor(set);
        state.SetIterationTime(s);
        if (best == 0 || s < best) best = s;
    }
    state.counters["files_per_s"] = set.Files() / best;
}

void BM_BackupFirst(benchmark::State& state) {
    const LibrarySet& set = Use(static_cast<int>(state.range(0)));
    std::vector<double> backups, floors, safeFloors;
    for (auto _ : state) {
        state.PauseTiming();
        floors.push_back(CopyFloor(set));  // side by side, so that all meet the same disk
        safeFloors.push_back(SafeOrderFloor(set));
        QDir(set.backup).removeRecursively();
        QDir().mkpath(set.backup);
        state.ResumeTiming();
        const double s = BackupSeconds(set);
        state.SetIterationTime(s);
        backups.push_back(s);
    }
    if (QDir(set.backup + "/Artist 000/Album 0").entryList(QDir::Files).size() != set.tracks)
        state.SkipWithError("the backup is not complete");
    const double backup = benchsupport::Median(backups), floor = benchsupport::Median(floors);
    const double safeFloor = benchsupport::Median(safeFloors);
    state.counters["backup_ms"] = backup * 1000;
    state.counters["floor_ms"] = floor * 1000;
    state.counters["ratio"] = floor > 0 ? backup / floor : 0;
    state.counters["safe_floor_ms"] = safeFloor * 1000;
    state.counters["safe_ratio"] = safeFloor > 0 ? backup / safeFloor : 0;
}

void BM_StatBothTrees(benchmark::State& state) {
    const LibrarySet& set = Use(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(StatWalk(set, dirlist::Normalized(set.music)));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void BM_BackupUnchanged(benchmark::State& state) {
    const LibrarySet& set = Use(static_cast<int>(state.range(0)));
    // The backup is complete before the first timed run (also when this benchmark runs alone).
    BackupSeconds(set);
    std::vector<double> backups, floors;
    for (auto _ : state) {
        state.PauseTiming();
        QElapsedTimer walk;
        walk.start();
        benchmark::DoNotOptimize(StatWalk(set, dirlist::Normalized(set.music)));
        floors.push_back(walk.nsecsElapsed() / 1e9);
        state.ResumeTiming();
        const double s = BackupSeconds(set);
        state.SetIterationTime(s);
        backups.push_back(s);
    }
    const double backup = benchsupport::Median(backups), floor = benchsupport::Median(floors);
    state.counters["backup_ms"] = backup * 1000;
    state.counters["floor_ms"] = floor * 1000;
    state.counters["ratio"] = floor > 0 ? backup / floor : 0;
}

// The flat set's library, open, with its backup complete.
LibrarySet& FlatSetBackedUp() {
    LibrarySet& set = Use(kFlatSet);
    BackupSeconds(set);
    return set;
}

// The mirror folder in the backup of the flat set's one folder.
QString FlatMirror(const LibrarySet& set) { return set.backup + dirlist::Parent(set.paths.first()).mid(set.music.size() - 1); }

void ReportPerTrack(benchmark::State& state, const LibrarySet& set, const std::vector<double>& runs,
                    const std::vector<double>& floors) {
    const double run = benchsupport::Median(runs), floor = benchsupport::Median(floors);
    state.counters["ms_per_track"] = run * 1000 / set.Files();
    state.counters["floor_ms_per_track"] = floor * 1000 / set.Files();
    state.counters["ratio"] = floor > 0 ? run / floor : 0;
}

void BM_RestoreFlat(benchmark::State& state) {
    LibrarySet& set = FlatSetBackedUp();
    const QString mirror = FlatMirror(set);
    std::vector<double> restores, floors;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < kRestored; ++k) QFile::remove(set.paths.at(k));
        ::sync();
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(StatWalk(set, dirlist::Normalized(set.music)));
        for (int k = 0; k < kRestored; ++k)
            benchsupport::PlainCopy(QFile::encodeName(dirlist::Join(mirror, QFileInfo(set.paths.at(k)).fileName())),
                                    QFile::encodeName(set.paths.at(k) + QStringLiteral(".floor")));
        benchsupport::SyncFilesystemOf(set.music);
        floors.push_back(t.nsecsElapsed() / 1e9);
        for (int k = 0; k < kRestored; ++k) QFile::remove(set.paths.at(k) + QStringLiteral(".floor"));
        ui::script::Clear();
        ::sync();
        state.ResumeTiming();
        t.start();
        gWindow->mnu_Library_Restore_Click();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        restores.push_back(s);
    }
    for (int k = 0; k < kRestored; ++k)
        if (!QFileInfo::exists(set.paths.at(k))) state.SkipWithError("a deleted track was not restored");
    if (gWindow->MP3_List->Count() != set.Files()) state.SkipWithError("the library lost rows");
    ReportPerTrack(state, set, restores, floors);
}

void BM_BackupPruneFlat(benchmark::State& state) {
    LibrarySet& set = FlatSetBackedUp();
    const QString mirror = FlatMirror(set);
    const QString floorTrash = set.root + QStringLiteral("/floor-trash");
    std::vector<double> backups, floors;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(floorTrash).removeRecursively();
        QDir().mkpath(floorTrash);
        for (int k = 0; k < kPruned; ++k)
            benchsupport::PlainCopy(QFile::encodeName(gPlain), QFile::encodeName(mirror + QStringLiteral("/only in backup %1.mp3").arg(k)));
        ::sync();
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(StatWalk(set, dirlist::Normalized(set.music)));
        for (int k = 0; k < kPruned; ++k) {
            const QString folder = floorTrash + QStringLiteral("/%1").arg(k);
            QDir().mkdir(folder);
            QFile::rename(mirror + QStringLiteral("/only in backup %1.mp3").arg(k), folder + QStringLiteral("/x.mp3"));
        }
        benchsupport::SyncFilesystemOf(set.backup);
        floors.push_back(t.nsecsElapsed() / 1e9);
        for (int k = 0; k < kPruned; ++k)
            benchsupport::PlainCopy(QFile::encodeName(gPlain), QFile::encodeName(mirror + QStringLiteral("/only in backup %1.mp3").arg(k)));
        ::sync();
        state.ResumeTiming();
        const double s = BackupSeconds(set);
        state.SetIterationTime(s);
        backups.push_back(s);
    }
    if (QFileInfo::exists(mirror + QStringLiteral("/only in backup 0.mp3"))) state.SkipWithError("the backup kept a file the library does not hold");
    if (QDir(mirror).entryList(QDir::Files).size() != set.Files()) state.SkipWithError("the backup is not complete");
    ReportPerTrack(state, set, backups, floors);
}

BENCHMARK(BM_CopyFloor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BackupFirst)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_StatBothTrees)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BackupUnchanged)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RestoreFlat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BackupPruneFlat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    const QString home = start.Folder();
    benchlibrary::UseDataFolder(home);
    const QString plain = home + QStringLiteral("/plain.mp3");
    if (!benchlibrary::MakeToneMp3(plain)) {
        std::fprintf(stderr, "could not make the tone\n");
        return 1;
    }
    // Message boxes get their default answers (Yes: go on, use the stored backup folder).
    ui::script::Enable();
    auto window = std::make_unique<Base>();
    window->show();
    gWindow = window.get();
    gPlain = plain;
    for (int i = 0; i < 3; ++i) {
        LibrarySet& set = gSets[i];
        set.root = home + QStringLiteral("/lib%1").arg(i);
        set.music = set.root + QStringLiteral("/music/");
        set.backup = home + QStringLiteral("/backup%1").arg(i);
        set.floor = home + QStringLiteral("/floor%1/").arg(i);
        set.safeFloor = home + QStringLiteral("/safe-floor%1/").arg(i);
        QDir().mkpath(set.music);
        // A longer track: the tone repeated (MPEG frames follow one another).
        QString track = plain;
        if (set.copies > 1) {
            track = home + QStringLiteral("/tone%1.mp3").arg(i);
            QFile in(plain), out(track);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return 1;
            const QByteArray bytes = in.readAll();
            for (int c = 0; c < set.copies; ++c) out.write(bytes);
        }
        set.library = benchlibrary::WriteLibraryFiles(set.root, set.music);
        if (set.library.isEmpty() ||
            !benchlibrary::MakeAlbumTree(track, set.music, set.albums, set.tracks, &set.paths)) {
            std::fprintf(stderr, "could not make the library folder\n");
            return 1;
        }
        if (!benchlibrary::OpenAndFill(gWindow, set.library, set.Files())) {
            std::fprintf(stderr, "the library did not take in every file\n");
            return 1;
        }
        gOpenSet = i;
    }
    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    ui::script::Disable();
    return 0;
}
