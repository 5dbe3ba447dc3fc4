// Library > Move of a library of 10,000 generated tracks in 500 album folders to another folder
// of the same filesystem, beside its floor measured in the same run:
//   BM_RenameFloor   renaming the same files into a new tree (folders made as they are met);
//   BM_LibraryMove   the whole command: moves, emptied folders, check scan, the final sort.
// Each run moves the files on from where the last one left them. The floor runs again, untimed,
// before every timed move; "ratio" = move time / floor time over those runs. The move syncs what
// it wrote (once a second of work and at its end); the disk is synced, untimed, before every
// timed run, so that no run pays for writes that an earlier step left behind.

#include "app/library/global.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "platform/dirlist/dirlist.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <memory>

namespace {

constexpr int kAlbums = 500, kTracks = 20, kFiles = kAlbums * kTracks;
QString gHome;
QString gFloorAt;       // where the floor's files are now (ending in "/")
QStringList gFloorFiles;  // their paths below gFloorAt
Base* gWindow = nullptr;
double gRenameSeconds = 0;
int gRun = 0;

double RenameFloor() {
    const QString to = gHome + QStringLiteral("/floor%1/").arg(++gRun);
    ::sync();
    QElapsedTimer t;
    t.start();
    QString lastFolder;
    for (const QString& relative : std::as_const(gFloorFiles)) {
        const QString target = to + relative;
        const QString folder = dirlist::Parent(target);
        if (folder != lastFolder) {
            QDir().mkpath(folder);
            lastFolder = folder;
        }
        QFile::rename(gFloorAt + relative, target);
    }
    const double s = t.nsecsElapsed() / 1e9;
    gFloorAt = to;
    return s;
}

void BM_RenameFloor(benchmark::State& state) {
    for (auto _ : state) {
        const double s = RenameFloor();
        state.SetIterationTime(s);
        if (gRenameSeconds == 0 || s < gRenameSeconds) gRenameSeconds = s;
    }
    state.counters["files_per_s"] = kFiles / gRenameSeconds;
}

void BM_LibraryMove(benchmark::State& state) {
    double total = 0, floor = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floor += RenameFloor();  // side by side, so that both meet the disk in the same state
        const QString to = gHome + QStringLiteral("/moved%1").arg(++gRun);
        QDir().mkpath(to);
        ui::script::Clear();
        ui::script::QueueFolder(to);
        ::sync();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->mnu_Library_Move_Click();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        total += s;
        ++runs;
        if (LibraryFolder != to + QLatin1Char('/')) state.SkipWithError("the library did not move");
    }
    if (QDir(LibraryFolder + "Artist 000/Album 0").entryList(QDir::Files).size() != kTracks)
        state.SkipWithError("the move is not complete");
    state.counters["files_per_s"] = runs > 0 ? kFiles / (total / runs) : 0;
    state.counters["floor_ms"] = runs > 0 ? floor / runs * 1000 : 0;
    state.counters["ratio"] = floor > 0 ? total / floor : 0;
}

BENCHMARK(BM_RenameFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LibraryMove)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    gHome = temp.path();
    benchsupport::UseTemporaryHome(gHome);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const QString root = gHome + QStringLiteral("/lib");
    const QString music = root + QStringLiteral("/music/");
    gFloorAt = gHome + QStringLiteral("/floor0/");
    DataFolder = gHome + QStringLiteral("/home/.local/share/OrvoTunarium/");
    QDir().mkpath(DataFolder);
    QDir().mkpath(music);
    const QString plain = gHome + QStringLiteral("/plain.mp3");
    const QString library = benchlibrary::WriteLibraryFiles(root, music);
    QStringList paths, floorPaths;
    if (!benchlibrary::MakeToneMp3(plain) || !benchlibrary::MakeAlbumTree(plain, music, kAlbums, kTracks, &paths) ||
        !benchlibrary::MakeAlbumTree(plain, gFloorAt, kAlbums, kTracks, &floorPaths) || library.isEmpty()) {
        std::fprintf(stderr, "could not make the library folder\n");
        return 1;
    }
    for (const QString& p : std::as_const(floorPaths)) gFloorFiles << p.mid(gFloorAt.size());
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
