// Library > Refresh of libraries of real-sized tracks: one library for each kind of track as
// taggers leave them (VBR with a Xing header, CBR with LAME's Info header, CBR with neither;
// 4 minutes each, an ID3v2.4 tag without TLEN), beside floors measured in the same run:
//   BM_RefreshFirstScan/kind  an empty library takes in every file (tags read, lengths got,
//                             records written); after each refresh TagLib reads every file's tag
//                             and audio properties (the cost of a tag reader), every file is
//                             read once whole (the least work of any frame count: a floor for
//                             the CBR files without a header, whose frames are counted; the
//                             others take their length from the Xing/Info header) and the
//                             folders are walked (the floor of any scan); then the refresh runs
//                             again with nothing to take in (command_ms: the window's steps, the
//                             report, the rows' analysis);
//   BM_TrackSeconds/kind      the tag and the length of every file as the engine reads them on
//                             one open, beside the same floors (the engine's share of the first
//                             refresh);
//   BM_RefreshUnchanged/kind  a second refresh with nothing changed on disk, beside the walk;
//   BM_ScanUnchanged          the folder scan step of that refresh alone (every folder known).
// Counters: the medians refresh_ms, taglib_ms, read_ms and walk_ms, and the ratios of the
// median refresh to each median floor (taglib_ratio, read_ratio, walk_ratio); for the first
// refresh also its processor time, refresh_cpu_ms, and its ratio to TagLib's time,
// taglib_cpu_ratio (the refresh without its waits for the disk's flushes). The caches are
// warm: every file has been read before the first timed refresh (with TUNARIUM_BENCH_COLD set,
// the files leave the page cache before every timed pass and every floor instead, for
// BM_TrackSeconds and BM_RefreshFirstScan). TUNARIUM_BENCH_FILES sets the
// number of files of each kind (default 200, in albums of 10).
//
// The files are generated once per run (outside every timed region) in a temporary folder that
// also holds the run's HOME and XDG folders: three tracks encoded by lame, each copied to every
// file of its kind with a tag of its own written by mutagen.

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_taglib.h"
#include "bench/support/bench_window.h"
#include "platform/dirlist/dirlist.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using benchsupport::kTrackKinds;
using benchsupport::Median;

int gFiles = 200;  // of each kind; set from TUNARIUM_BENCH_FILES in main

// One library of one kind of track.
using Library = benchlibrary::KindLibrary;
Library gLibraries[kTrackKinds];
Base* gWindow = nullptr;

// The walk a scan cannot beat: every folder listed, sub-folders first, the "*.mp3" names kept.
int Walk(const QString& folder) {
    QStringList subs, files;
    if (!dirlist::ListFolder(folder, QStringLiteral("*.mp3"), &subs, &files)) return 0;
    int n = 0;
    for (const QString& s : std::as_const(subs)) n += Walk(dirlist::Join(folder, s));
    for (const QString& f : std::as_const(files)) benchmark::DoNotOptimize(f.constData());
    return n + static_cast<int>(files.size());
}

double WalkSeconds(const Library& lib) {
    QElapsedTimer t;
    t.start();
    const int n = Walk(lib.music);
    const double s = t.nsecsElapsed() / 1e9;
    if (n != gFiles) std::fprintf(stderr, "walk found %d files\n", n);
    return s;
}

using benchsupport::ProcessorSeconds;

// The last refresh's processor seconds.
double gRefreshProcessor = 0;

double RefreshSeconds() {
    QElapsedTimer t;
    const double processor = ProcessorSeconds();
    t.start();
    gWindow->mnu_Library_Refresh_Click();
    // The window shows the result.
    QCoreApplication::processEvents();
    gRefreshProcessor = ProcessorSeconds() - processor;
    return t.nsecsElapsed() / 1e9;
}

bool OpenEmptyLibrary(Library& lib) {
    lib.library = benchlibrary::WriteLibraryFiles(lib.root, lib.music);
    if (lib.library.isEmpty()) return false;
    gWindow->OpenLibrary(lib.library);
    return true;
}

// With TUNARIUM_BENCH_COLD, the files leave the page cache before each pass.
void Cool(const Library& lib) {
    if (benchsupport::ColdCache()) benchsupport::EvictFromCache(lib.paths);
}

// The floors of one pass, each a list of its times.
struct Floors {
    std::vector<double> taglib, read, walk;
    void Measure(const Library& lib) {
        Cool(lib);
        taglib.push_back(benchsupport::TagLibSeconds(lib.paths));
        Cool(lib);
        read.push_back(benchsupport::ReadEachOnceSeconds(lib.paths));
        walk.push_back(WalkSeconds(lib));
    }
};

void Report(benchmark::State& state, const std::vector<double>& refreshes, const Floors& floors) {
    if (gWindow->MP3_List->Count() != gFiles) state.SkipWithError("the library does not list every file");
    const double refresh = Median(refreshes);
    state.counters["files"] = gFiles;
    state.counters["refresh_ms"] = refresh * 1e3;
    const std::pair<const char*, const std::vector<double>*> kinds[] = {
        {"taglib", &floors.taglib}, {"read", &floors.read}, {"walk", &floors.walk}};
    for (const auto& [name, times] : kinds) {
        if (times->empty()) continue;
        const double floor = Median(*times);
        state.counters[std::string(name) + "_ms"] = floor * 1e3;
        if (floor <= 0 || refresh <= 0) state.SkipWithError("a time could not be taken");
        state.counters[std::string(name) + "_ratio"] = floor > 0 ? refresh / floor : 0;
    }
}

void BM_RefreshFirstScan(benchmark::State& state) {
    Library& lib = gLibraries[state.range(0)];
    std::vector<double> refreshes, again, processor;
    Floors floors;
    floors.Measure(lib);  // every file in the cache before the first refresh
    for (auto _ : state) {
        state.PauseTiming();
        if (!OpenEmptyLibrary(lib)) state.SkipWithError("could not write the library");
        ui::script::Clear();
        // The window shows the opened library before the timed refresh starts.
        QCoreApplication::processEvents();
        Cool(lib);
        state.ResumeTiming();
        const double s = RefreshSeconds();
        state.SetIterationTime(s);
        refreshes.push_back(s);
        processor.push_back(gRefreshProcessor);
        state.PauseTiming();
        floors.Measure(lib);
        // The same refresh again, with nothing left to take in: what the command costs
        // whatever it finds (its window steps, the report, the analysis of the rows).
        again.push_back(RefreshSeconds());
        state.ResumeTiming();
    }
    Report(state, refreshes, floors);
    // The same command with nothing to take in, for comparison (the first refresh's ratios are
    // its whole time against each floor: no difference of two medians, which noise can make 0).
    state.counters["command_ms"] = Median(again) * 1e3;
    // The refresh's processor time against TagLib's time (TagLib waits for nothing): the ratio
    // without the waits for the flushes.
    const double taglib = Median(floors.taglib);
    state.counters["refresh_cpu_ms"] = Median(processor) * 1e3;
    state.counters["taglib_cpu_ratio"] = taglib > 0 ? Median(processor) / taglib : 0;
}

void BM_RefreshUnchanged(benchmark::State& state) {
    Library& lib = gLibraries[state.range(0)];
    // The library lists every file before the first timed run.
    if (!OpenEmptyLibrary(lib)) state.SkipWithError("could not write the library");
    RefreshSeconds();
    std::vector<double> refreshes;
    Floors floors;
    for (auto _ : state) {
        const double s = RefreshSeconds();
        state.SetIterationTime(s);
        refreshes.push_back(s);
        state.PauseTiming();
        floors.walk.push_back(WalkSeconds(lib));
        state.ResumeTiming();
    }
    Report(state, refreshes, floors);
}

void BM_ScanUnchanged(benchmark::State& state) {
    Library& lib = gLibraries[0];
    // The known-folder table of a refresh of the library that lists every file (the first
    // refresh takes the files in, the second builds the table from its rows).
    if (!OpenEmptyLibrary(lib)) state.SkipWithError("could not write the library");
    RefreshSeconds();
    RefreshSeconds();
    std::vector<double> scans;
    Floors floors;
    for (auto _ : state) {
        state.PauseTiming();
        gWindow->Refresh_List->Clear();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->RefreshScan(LibraryFolder, true);
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        scans.push_back(s);
        state.PauseTiming();
        floors.walk.push_back(WalkSeconds(lib));
        state.ResumeTiming();
    }
    if (gWindow->Refresh_List->Count() != 0) state.SkipWithError("a known folder was read");
    Report(state, scans, floors);
}

// The tag and the length of every file as the engine reads them on one open (the length from
// the Xing/Info count, or the frames counted), beside the floors measured after each pass: the
// engine's share of the first refresh, the same work as TagLib's tag-and-properties read.
void BM_TrackSeconds(benchmark::State& state) {
    const Library& lib = gLibraries[state.range(0)];
    std::vector<double> passes;
    Floors floors;
    floors.Measure(lib);
    for (auto _ : state) {
        state.PauseTiming();
        Cool(lib);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        // Every file has its tag and its length (the tracks last 4 minutes).
        int whole = 0;
        for (const QString& path : lib.paths) {
            Id3v2Frames tag;
            const qint32 seconds = ReadTagAndTrackSeconds(path, tag, [](const Id3v2Frames&) { return true; });
            if (!tag.Frames().empty() && seconds >= 239 && seconds <= 240) ++whole;
        }
        const double s = t.nsecsElapsed() / 1e9;
        if (whole != gFiles) state.SkipWithError("a tag or a length is missing");
        state.SetIterationTime(s);
        passes.push_back(s);
        state.PauseTiming();
        floors.Measure(lib);
        state.ResumeTiming();
    }
    const double each = Median(passes);
    state.counters["files"] = gFiles;
    state.counters["lengths_ms"] = each * 1e3;
    for (const auto& [name, times] : {std::pair{"taglib", &floors.taglib}, std::pair{"read", &floors.read}}) {
        const double floor = Median(*times);
        state.counters[std::string(name) + "_ms"] = floor * 1e3;
        state.counters[std::string(name) + "_ratio"] = floor > 0 ? each / floor : 0;
    }
}

void Kinds(benchmark::internal::Benchmark* b) {
    b->ArgName("kind");
    for (int kind = 0; kind < kTrackKinds; ++kind) b->Arg(kind);
}

BENCHMARK(BM_TrackSeconds)->Apply(Kinds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_RefreshFirstScan)->Apply(Kinds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RefreshUnchanged)->Apply(Kinds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScanUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    gFiles = benchsupport::RealTrackCount(gFiles);
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    benchlibrary::UseDataFolder(start.Folder());
    if (!benchlibrary::MakeKindLibraries(gLibraries, start.Folder(), gFiles)) return 1;
    // Message boxes get their default answer (the report's sort question: Yes).
    return benchsupport::RunInMainWindow(argc, argv, &gWindow);
}
