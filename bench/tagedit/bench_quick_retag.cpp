// Tracks > Quick Retag > All on libraries of real-sized tracks, one library for each kind of
// track as taggers leave them (VBR with a Xing header, CBR with LAME's Info header, CBR with
// neither; 4 minutes each, an ID3v2.4 tag without TLEN, so that the retag gets each length
// from the audio), beside the floor that any rewrite of those files has to pay: copying each
// of them once with a flush to disk.
//   BM_QuickRetagAll/kind  the whole retag command (tag read, length, rewrite, replace, row and
//                          record); after every pass the copy floor is measured.
// Counters: the medians retag_ms and copy_ms, "ratio" = median retag / median copy,
// "files_per_s" the retag rate. TUNARIUM_BENCH_FILES sets the number of files of each kind
// (default 100, in albums of 10).
//
// The files are generated once per run (outside every timed region) in a temporary folder that
// also holds the run's HOME and XDG folders: three tracks encoded by lame, each copied to every
// file of its kind with a tag of its own written by mutagen, then added to a new library.

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/tags/id3.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/dirlist/dirlist.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using benchsupport::kTrackKinds;
using benchsupport::Median;

int gFiles = 100;  // of each kind; set from TUNARIUM_BENCH_FILES in main

using Library = benchlibrary::KindLibrary;
Library gLibraries[kTrackKinds];
Base* gWindow = nullptr;

// Opens the kind's library, made anew over its files (every file added as a track).
bool OpenLibrary(Library& lib) {
    lib.library = benchlibrary::WriteLibraryFiles(lib.root, lib.music);
    if (lib.library.isEmpty()) return false;
    gWindow->OpenLibrary(lib.library);
    for (const QString& path : std::as_const(lib.paths))
        if (!gWindow->Add_MP3(path)) return false;
    return gWindow->MP3_List->Count() == gFiles;
}

using benchlibrary::CopySeconds;

void BM_QuickRetagAll(benchmark::State& state) {
    Library& lib = gLibraries[state.range(0)];
    if (!OpenLibrary(lib)) state.SkipWithError("could not make the library");
    std::vector<double> retags, copies;
    for (auto _ : state) {
        state.PauseTiming();
        gWindow->MP3_List->SetSelectedItem(1);
        ui::script::Clear();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->mnu_Retag_All_Click();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        retags.push_back(s);
        state.PauseTiming();
        copies.push_back(CopySeconds(lib.paths));
        state.ResumeTiming();
    }
    if (!ui::script::History().isEmpty()) state.SkipWithError("a retag failed");
    if (gWindow->MP3_List->Count() != gFiles) state.SkipWithError("the library does not list every file");
    const double retag = Median(retags), copy = Median(copies);
    state.counters["files"] = gFiles;
    state.counters["retag_ms"] = retag * 1e3;
    state.counters["copy_ms"] = copy * 1e3;
    state.counters["files_per_s"] = retag > 0 ? gFiles / retag : 0;
    state.counters["ratio"] = copy > 0 ? retag / copy : 0;
}

BENCHMARK(BM_QuickRetagAll)
    ->ArgName("kind")
    ->DenseRange(0, kTrackKinds - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    gFiles = benchsupport::RealTrackCount(gFiles);
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    benchlibrary::UseDataFolder(start.Folder());
    TagSelection.fill(true);
    if (!benchlibrary::MakeKindLibraries(gLibraries, start.Folder(), gFiles)) return 1;
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();
    gWindow->InitiateCombosAndArrays();

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    ui::script::Disable();
    return 0;
}
