// Library > Backup of a library of 2,000 generated tracks in 100 album folders, each beside its
// floor measured in the same run:
//   BM_CopyFloor         copying the same files into an empty tree (folders made, bytes copied);
//   BM_BackupFirst       the first backup into an empty backup folder;
//   BM_StatBothTrees     a walk that lists the library tree and reads the time of every file
//                        and of its backup copy;
//   BM_BackupUnchanged   a second backup with nothing changed.
// The floor of each backup benchmark runs again, untimed, before every timed run, so both meet
// the disk in the same state; "ratio" = backup time / floor time over those runs.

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
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kAlbums = 100, kTracks = 20, kFiles = kAlbums * kTracks;
QString gMusic, gBackup, gFloor;
QStringList gPaths;
Base* gWindow = nullptr;
double gCopySeconds = 0;

// Plain copies of every file, folders made as they are met.
double CopyFloor() {
    QDir(gFloor).removeRecursively();
    QElapsedTimer t;
    t.start();
    QString lastFolder;
    for (const QString& path : std::as_const(gPaths)) {
        const QString target = gFloor + path.mid(gMusic.size());
        const QString folder = dirlist::Parent(target);
        if (folder != lastFolder) {
            QDir().mkpath(folder);
            lastFolder = folder;
        }
        QFile::copy(path, target);
    }
    return t.nsecsElapsed() / 1e9;
}

// Lists the library tree and reads both times of every file.
qint64 StatWalk(const QString& folder) {
    QStringList subs, files;
    if (!dirlist::ListFolder(folder, QStringLiteral("*.mp3"), &subs, &files)) return 0;
    qint64 sum = 0;
    for (const QString& s : std::as_const(subs)) sum += StatWalk(dirlist::Join(folder, s));
    const QString mirror = gBackup + folder.mid(gMusic.size());
    for (const QString& f : std::as_const(files))
        sum += fs::ModifiedSeconds(dirlist::Join(folder, f)) - fs::ModifiedSeconds(dirlist::Join(mirror, f));
    return sum;
}

double BackupSeconds() {
    BackupFolder = gBackup + QLatin1Char('/');
    ui::script::Clear();
    QElapsedTimer t;
    t.start();
    gWindow->mnu_Library_Backup_Click();
    return t.nsecsElapsed() / 1e9;
}

void BM_CopyFloor(benchmark::State& state) {
    for (auto _ : state) {
        const double s = CopyFloor();
        state.SetIterationTime(s);
        if (gCopySeconds == 0 || s < gCopySeconds) gCopySeconds = s;
    }
    state.counters["files_per_s"] = kFiles / gCopySeconds;
}

void BM_BackupFirst(benchmark::State& state) {
    double total = 0, floor = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floor += CopyFloor();  // side by side, so that both meet the same disk
        QDir(gBackup).removeRecursively();
        QDir().mkpath(gBackup);
        state.ResumeTiming();
        const double s = BackupSeconds();
        state.SetIterationTime(s);
        total += s;
        ++runs;
    }
    if (QDir(gBackup + "/Artist 000/Album 0").entryList(QDir::Files).size() != kTracks)
        state.SkipWithError("the backup is not complete");
    state.counters["floor_ms"] = floor / runs * 1000;
    state.counters["ratio"] = floor > 0 ? total / floor : 0;
}

void BM_StatBothTrees(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(StatWalk(dirlist::Normalized(gMusic)));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void BM_BackupUnchanged(benchmark::State& state) {
    // The backup is complete before the first timed run (also when this benchmark runs alone).
    BackupSeconds();
    double total = 0, floor = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QElapsedTimer walk;
        walk.start();
        benchmark::DoNotOptimize(StatWalk(dirlist::Normalized(gMusic)));
        floor += walk.nsecsElapsed() / 1e9;
        state.ResumeTiming();
        const double s = BackupSeconds();
        state.SetIterationTime(s);
        total += s;
        ++runs;
    }
    state.counters["floor_ms"] = floor / runs * 1000;
    state.counters["ratio"] = floor > 0 ? total / floor : 0;
}

BENCHMARK(BM_CopyFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BackupFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatBothTrees)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BackupUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    const QString home = temp.path();
    benchsupport::UseTemporaryHome(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const QString root = home + QStringLiteral("/lib");
    gMusic = root + QStringLiteral("/music/");
    gBackup = home + QStringLiteral("/backup");
    gFloor = home + QStringLiteral("/floor/");
    DataFolder = home + QStringLiteral("/home/.local/share/OrvoTunarium/");
    QDir().mkpath(DataFolder);
    QDir().mkpath(gMusic);
    const QString plain = home + QStringLiteral("/plain.mp3");
    const QString library = benchlibrary::WriteLibraryFiles(root, gMusic);
    if (!benchlibrary::MakeToneMp3(plain) || !benchlibrary::MakeAlbumTree(plain, gMusic, kAlbums, kTracks, &gPaths) ||
        library.isEmpty()) {
        std::fprintf(stderr, "could not make the library folder\n");
        return 1;
    }
    // Message boxes get their default answers (Yes: go on, use the stored backup folder).
    ui::script::Enable();
    auto window = std::make_unique<Base>();
    window->show();
    gWindow = window.get();
    if (!benchlibrary::OpenAndFill(gWindow, library, kFiles)) {
        std::fprintf(stderr, "the library did not take in every file\n");
        return 1;
    }
    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    ui::script::Disable();
    return 0;
}
