// Library > Refresh of a library folder holding 10,000 tagged MP3 files in 500 album folders,
// beside a plain walk that only lists the same files (the floor of any scan) and TagLib
// reading the same files' tags and audio properties (the cost of reading the tags at all):
//   BM_ListFolderTree      the walk alone;
//   BM_TagLibReadAll       TagLib reads every file's ID3v2 tag and audio properties;
//   BM_RefreshFirstScan    an empty library takes in every file (tags read, records written);
//   BM_RefreshUnchanged    a second refresh with nothing changed on disk;
//   BM_ScanUnchanged       the folder scan step of that refresh alone (every folder known).
// The counters give files per second, "ratio" = refresh time / walk time and "taglib_ratio" =
// refresh time / TagLib's time, all measured in the same run. TUNARIUM_BENCH_ALBUMS sets the
// number of album folders of 20 files (default 500), for short runs under a profiler.
//
// The files are generated once per run (outside every timed region) in a temporary folder that
// also holds the run's HOME and XDG folders: one short MP3 made by lame, copied with a new
// ID3v2.3 tag written by the tag engine for every track.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/tags/id3.h"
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
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <taglib/audioproperties.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kAlbumsPerArtist = 10, kTracksPerAlbum = 20;
int gArtists = 50;  // set from TUNARIUM_BENCH_ALBUMS in main
int gFiles = gArtists * kAlbumsPerArtist * kTracksPerAlbum;
QStringList gPaths;  // every generated file

QString gRoot;      // the run's library folder set
QString gMusic;     // the library folder
QString gLibrary;   // the library file
Base* gWindow = nullptr;
double gWalkSeconds = 0;  // the fastest walk seen so far
double gTagLibSeconds = 0;  // the fastest TagLib pass seen so far

bool MakeFiles(const QString& plain) {
    for (int a = 0; a < gArtists; ++a) {
        for (int b = 0; b < kAlbumsPerArtist; ++b) {
            const QString artist = QStringLiteral("Artist %1").arg(a, 2, 10, QLatin1Char('0'));
            const QString album = QStringLiteral("Album %1").arg(b, 2, 10, QLatin1Char('0'));
            const QString folder = gMusic + artist + QLatin1Char('/') + album;
            if (!QDir().mkpath(folder)) return false;
            for (int t = 1; t <= kTracksPerAlbum; ++t) {
                EditorTagSet = EditorTagSetType{};
                EditorTagSet.Artist = artist;
                EditorTagSet.Album = album;
                EditorTagSet.Track = QString::number(t);
                EditorTagSet.Title = QStringLiteral("Song %1 of %2").arg(t).arg(album);
                EditorTagSet.LengthMs = QStringLiteral("500");
                NewCoverFlag = false;
                const QString path = folder + QStringLiteral("/%1 - Song.mp3").arg(t, 2, 10, QLatin1Char('0'));
                if (!WriteId3v2Tag(plain, path)) return false;
                gPaths << path;
            }
        }
    }
    return true;
}

bool WriteEmptyLibrary() {
    gLibrary = benchlibrary::WriteLibraryFiles(gRoot, gMusic);
    return !gLibrary.isEmpty();
}

// The walk a scan cannot beat: every folder listed, sub-folders first, the "*.mp3" names kept.
int Walk(const QString& folder) {
    QStringList subs, files;
    if (!dirlist::ListFolder(folder, QStringLiteral("*.mp3"), &subs, &files)) return 0;
    int n = 0;
    for (const QString& s : std::as_const(subs)) n += Walk(dirlist::Join(folder, s));
    for (const QString& f : std::as_const(files)) benchmark::DoNotOptimize(f.constData());
    return n + static_cast<int>(files.size());
}

double WalkSeconds() {
    QElapsedTimer t;
    t.start();
    const int n = Walk(gMusic);
    const double s = t.nsecsElapsed() / 1e9;
    if (n != gFiles) std::fprintf(stderr, "walk found %d files\n", n);
    if (gWalkSeconds == 0 || s < gWalkSeconds) gWalkSeconds = s;
    return s;
}

// TagLib reads every file's ID3v2 tag and its audio properties, as a tag reader must.
double TagLibSeconds() {
    QElapsedTimer t;
    t.start();
    qint64 total = 0;
    for (const QString& path : std::as_const(gPaths)) {
        TagLib::MPEG::File f(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
        if (TagLib::ID3v2::Tag* tag = f.ID3v2Tag())
            total += tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size() +
                     tag->year() + tag->track();
        if (const TagLib::AudioProperties* props = f.audioProperties())
            total += props->lengthInMilliseconds() + props->bitrate();
    }
    benchmark::DoNotOptimize(total);
    const double s = t.nsecsElapsed() / 1e9;
    if (gTagLibSeconds == 0 || s < gTagLibSeconds) gTagLibSeconds = s;
    return s;
}

double RefreshSeconds() {
    QElapsedTimer t;
    t.start();
    gWindow->mnu_Library_Refresh_Click();
    // The window shows the result.
    QCoreApplication::processEvents();
    return t.nsecsElapsed() / 1e9;
}

void Report(benchmark::State& state, double total, int runs) {
    const double each = runs > 0 ? total / runs : 0;
    if (gWindow->MP3_List->Count() != gFiles) state.SkipWithError("the library does not list every file");
    state.counters["files_per_s"] = each > 0 ? gFiles / each : 0;
    state.counters["walk_files_per_s"] = gWalkSeconds > 0 ? gFiles / gWalkSeconds : 0;
    state.counters["ratio"] = gWalkSeconds > 0 ? each / gWalkSeconds : 0;
    if (gTagLibSeconds > 0) {
        state.counters["taglib_files_per_s"] = gFiles / gTagLibSeconds;
        state.counters["taglib_ratio"] = each / gTagLibSeconds;
    }
}

void BM_ListFolderTree(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(WalkSeconds());
    state.counters["files_per_s"] = gFiles / gWalkSeconds;
}

void BM_TagLibReadAll(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(TagLibSeconds());
    state.counters["files_per_s"] = gFiles / gTagLibSeconds;
}

// Times one refresh per iteration; `prepare` runs untimed before each.
template <typename Prepare>
void TimeRefreshes(benchmark::State& state, Prepare prepare) {
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WalkSeconds();
        TagLibSeconds();  // side by side: the files are as warm in the cache for both
        prepare();
        ui::script::Clear();
        state.ResumeTiming();
        const double s = RefreshSeconds();
        state.SetIterationTime(s);
        total += s;
        ++runs;
    }
    Report(state, total, runs);
}

void BM_RefreshFirstScan(benchmark::State& state) {
    TimeRefreshes(state, [&state] {
        if (!WriteEmptyLibrary()) state.SkipWithError("could not write the library");
        gWindow->OpenLibrary(gLibrary);
    });
}

void BM_RefreshUnchanged(benchmark::State& state) {
    // The library lists every file before the first timed run.
    if (gWindow->MP3_List->Count() != gFiles) RefreshSeconds();
    TimeRefreshes(state, [] {});
}

void BM_ScanUnchanged(benchmark::State& state) {
    // The known-folder table of the last refresh, which listed every file.
    if (gWindow->MP3_List->Count() != gFiles) RefreshSeconds();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WalkSeconds();
        gWindow->Refresh_List->Clear();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->RefreshScan(LibraryFolder, true);
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        total += s;
        ++runs;
    }
    if (gWindow->Refresh_List->Count() != 0) state.SkipWithError("a known folder was read");
    Report(state, total, runs);
}

BENCHMARK(BM_ListFolderTree)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TagLibReadAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefreshFirstScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RefreshUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScanUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (const int albums = qEnvironmentVariableIntValue("TUNARIUM_BENCH_ALBUMS"); albums > 0) {
        gArtists = std::max(1, albums / kAlbumsPerArtist);
        gFiles = gArtists * kAlbumsPerArtist * kTracksPerAlbum;
    }
    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    const QString home = temp.path();
    benchsupport::UseTemporaryHome(home);
    QDir().mkpath(home + QStringLiteral("/lib/music"));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    gRoot = home + QStringLiteral("/lib");
    gMusic = gRoot + QStringLiteral("/music/");
    DataFolder = home + QStringLiteral("/home/.local/share/OrvoTunarium/");
    QDir().mkpath(DataFolder);
    const QString plain = home + QStringLiteral("/plain.mp3");
    if (!benchlibrary::MakeToneMp3(plain) || !MakeFiles(plain) || !WriteEmptyLibrary()) {
        std::fprintf(stderr, "could not make the library folder\n");
        return 1;
    }
    // Message boxes get their default answer (the report's sort question: Yes).
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();
    gWindow->OpenLibrary(gLibrary);

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    ui::script::Disable();
    return 0;
}
