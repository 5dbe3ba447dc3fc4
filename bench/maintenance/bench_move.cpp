// Library > Move of a library of 10,000 generated tracks in 500 album folders to another folder
// of the same filesystem, beside its floor measured in the same run:
//   BM_RenameFloor   the same result with the least work: renaming the same files into a new
//                    tree (folders made as they are met), removing the emptied old folders,
//                    writing a record file of the library's size once (beside its target,
//                    synced, renamed over it), and one sync of the filesystem at the end;
//   BM_LibraryMove   the whole command: moves, emptied folders, check scan, the final sort.
// Each run moves the files on from where the last one left them. The floor uses plain system
// calls; like the move, whose result is to last, it syncs what it wrote. It runs again, untimed, before
// every timed move; "ratio" = the median move time / the median floor time over those runs. The
// disk is synced, untimed, before every timed run, so that no run pays for writes that an
// earlier step left behind.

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

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

constexpr int kAlbums = 500, kTracks = 20, kFiles = kAlbums * kTracks;
QString gHome;
QString gFloorAt;       // where the floor's files are now (ending in "/")
QStringList gFloorFiles;  // their paths below gFloorAt
QByteArray gRecordBytes;  // the library's record file, as the floor writes it once
Base* gWindow = nullptr;
double gRenameSeconds = 0;
int gRun = 0;

// Makes the folder `path` and any missing folders above it.
void MakeFolders(const QByteArray& path) {
    if (::mkdir(path.constData(), 0777) == 0 || errno != ENOENT) return;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0) return;
    MakeFolders(path.left(slash));
    ::mkdir(path.constData(), 0777);
}

double RenameFloor() {
    const QByteArray from = QFile::encodeName(gFloorAt);
    const QByteArray to = QFile::encodeName(gHome + QStringLiteral("/floor%1/").arg(++gRun));
    std::vector<QByteArray> relatives;
    relatives.reserve(size_t(gFloorFiles.size()));
    for (const QString& relative : std::as_const(gFloorFiles)) relatives.push_back(QFile::encodeName(relative));
    ::sync();
    QElapsedTimer t;
    t.start();
    QByteArray lastFolder;
    for (const QByteArray& relative : relatives) {
        const QByteArray target = to + relative;
        const QByteArray folder = target.left(target.lastIndexOf('/'));
        if (folder != lastFolder) {
            MakeFolders(folder);
            lastFolder = folder;
        }
        ::rename((from + relative).constData(), target.constData());
    }
    // The emptied old folders, each album's and then its artist's, and the old top.
    QByteArray lastRemoved;
    for (const QByteArray& relative : relatives) {
        QByteArray folder = from + relative.left(relative.lastIndexOf('/'));
        if (folder == lastRemoved) continue;
        lastRemoved = folder;
        while (folder.size() > from.size() && ::rmdir(folder.constData()) == 0) folder.truncate(folder.lastIndexOf('/'));
    }
    ::rmdir(from.constData());
    // The records once, safely replaced.
    const QByteArray records = to + "records.tri", staged = records + ".new";
    const int out = ::open(staged.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out >= 0) {
        for (qsizetype done = 0; done < gRecordBytes.size();) {
            const ssize_t n = ::write(out, gRecordBytes.constData() + done, size_t(gRecordBytes.size() - done));
            if (n <= 0) break;
            done += n;
        }
        ::fsync(out);
        ::close(out);
        ::rename(staged.constData(), records.constData());
    }
    const int fd = ::open(to.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
    const double s = t.nsecsElapsed() / 1e9;
    gFloorAt = QFile::decodeName(to);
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
    std::vector<double> moves, floors;
    for (auto _ : state) {
        state.PauseTiming();
        floors.push_back(RenameFloor());  // side by side, so that both meet the disk in the same state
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
        moves.push_back(s);
        if (LibraryFolder != to + QLatin1Char('/')) state.SkipWithError("the library did not move");
    }
    if (QDir(LibraryFolder + "Artist 000/Album 0").entryList(QDir::Files).size() != kTracks)
        state.SkipWithError("the move is not complete");
    const double move = benchsupport::Median(moves), floor = benchsupport::Median(floors);
    state.counters["files_per_s"] = move > 0 ? kFiles / move : 0;
    state.counters["move_ms"] = move * 1000;
    state.counters["floor_ms"] = floor * 1000;
    state.counters["ratio"] = floor > 0 ? move / floor : 0;
}

BENCHMARK(BM_RenameFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LibraryMove)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    gHome = start.Folder();
    const QString root = gHome + QStringLiteral("/lib");
    const QString music = root + QStringLiteral("/music/");
    gFloorAt = gHome + QStringLiteral("/floor0/");
    benchlibrary::UseDataFolder(gHome);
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
    QFile records(TrackRecordFile);
    if (!records.open(QIODevice::ReadOnly) || (gRecordBytes = records.readAll()).isEmpty()) {
        std::fprintf(stderr, "the library has no records\n");
        return 1;
    }
    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    ui::script::Disable();
    return 0;
}
