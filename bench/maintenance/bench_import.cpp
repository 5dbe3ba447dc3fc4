// Tracks > Import of real-sized tracks from a folder outside the library into an empty library,
// beside its floor measured in the same run:
//   BM_ImportFolder   Import > Folder of one folder of n tracks: each is copied into the
//                     quarantine folder, its record appended, and (its tag names its album) it
//                     takes its place in its album folder;
//   BM_ImportTree     Import > Tree of the same tracks in album folders of 10;
//   floor             every track copied once (its bytes read and written, as `cp -a` does)
//                     and one flush of the filesystem: the least work of any program that leaves
//                     a new copy of every file on the disk.
// The tracks are 4-minute VBR files with a Xing header and an ID3v2.4 tag written by mutagen
// (artist, album, title), TUNARIUM_BENCH_FILES of them (200 by default). Before every pass the
// library is made anew and empty (not timed); the floor runs after every pass. Counters:
// ms_per_track, floor_ms_per_track (the medians divided by the tracks), "ratio" (median import /
// median floor) and "flushes" (the durability batch's flushes of the last pass).

#include "app/library/global.h"
#include "app/settings/store.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

using benchsupport::Median;

int gTracks = 200;  // TUNARIUM_BENCH_FILES
QString gHome;
QString gFlat;       // the folder of every track
QString gTree;       // the same tracks (hard links) in album folders of 10
QStringList gSources;  // the tracks in gFlat
Base* gWindow = nullptr;

// A new empty library whose folder is "<home>/music/", loaded. False when it could not be made.
bool NewLibrary() {
    const QString root = gHome + QStringLiteral("/lib");
    QDir(root).removeRecursively();
    const QString music = root + QStringLiteral("/music/");
    if (!QDir().mkpath(music + QStringLiteral("Quarantaine"))) return false;
    const QString library = benchlibrary::WriteLibraryFiles(root, music);
    if (library.isEmpty()) return false;
    gWindow->LoadLibraryFile(library);
    QCoreApplication::processEvents();
    benchsupport::SyncFilesystemOf(root);
    return gWindow->MP3_List->Count() == 0 && LibraryFolder == music;
}

void Import(benchmark::State& state, bool tree) {
    std::vector<double> times, floors;
    int flushes = 0;
    bool imported = true;
    ImportMode = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!NewLibrary()) {
            state.SkipWithError("the library could not be made");
            break;
        }
        ui::script::Clear();
        ui::script::QueueFolder(tree ? gTree : gFlat);
        const int syncsBefore = fs::DurabilityBatch::SyncCount();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        if (tree)
            gWindow->mnu_Library_Scan_Tree_Click();
        else
            gWindow->mnu_Library_Scan_Folder_Click();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        state.PauseTiming();
        times.push_back(s);
        flushes = fs::DurabilityBatch::SyncCount() - syncsBefore;
        imported = imported && gWindow->MP3_List->Count() == gTracks &&
                   QDir(QuarantineFolder).entryList(QDir::Files).isEmpty();
        for (const auto& shown : ui::script::History())
            if (shown.kind == QStringLiteral("msgbox")) imported = false;
        benchsupport::SyncFilesystemOf(gHome);
        floors.push_back(benchlibrary::CopySeconds(gSources));
        state.ResumeTiming();
    }
    if (!imported) state.SkipWithError("the tracks were not all imported into their album folders");
    const double c = Median(times), f = Median(floors);
    state.counters["tracks"] = gTracks;
    state.counters["ms_per_track"] = c * 1e3 / gTracks;
    state.counters["floor_ms_per_track"] = f * 1e3 / gTracks;
    state.counters["ratio"] = f > 0 ? c / f : 0;
    state.counters["flushes"] = flushes;
}

void BM_ImportFolder(benchmark::State& state) { Import(state, false); }
void BM_ImportTree(benchmark::State& state) { Import(state, true); }

BENCHMARK(BM_ImportFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The tracks in gFlat (tagged copies of one VBR track) and their hard links in gTree.
bool MakeSources() {
    QString bases[benchsupport::kTrackKinds];
    if (!benchsupport::MakeRealTracks(gHome, bases)) return false;
    gFlat = gHome + QStringLiteral("/incoming");
    gTree = gHome + QStringLiteral("/incoming-tree");
    QStringList links;
    for (int i = 0; i < gTracks; ++i) {
        const QString name = QStringLiteral("%1 - Song %2.mp3").arg(i % 10 + 1, 2, 10, QLatin1Char('0')).arg(i + 1);
        gSources << gFlat + QLatin1Char('/') + name;
        links << gTree + QStringLiteral("/Album %1/").arg(i / 10, 4, 10, QLatin1Char('0')) + name;
    }
    if (!QDir().mkpath(gFlat) || !benchsupport::MakeTaggedCopies(bases[benchsupport::kVbrXing], gSources)) return false;
    for (int i = 0; i < gTracks; ++i) {
        if (!QDir().mkpath(QFileInfo(links[i]).path())) return false;
        if (::link(QFile::encodeName(gSources[i]).constData(), QFile::encodeName(links[i]).constData()) != 0) return false;
    }
    std::printf("vbr_xing: %d files of %lld bytes\n", gTracks, static_cast<long long>(QFile(gSources.first()).size()));
    std::fflush(stdout);
    benchsupport::SyncFilesystemOf(gHome);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    gTracks = benchsupport::RealTrackCount(gTracks);
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    gHome = start.Folder();
    benchlibrary::UseDataFolder(gHome);
    if (!MakeSources()) {
        std::fprintf(stderr, "could not make the tracks\n");
        return 1;
    }
    return benchsupport::RunInMainWindow(argc, argv, &gWindow);
}
