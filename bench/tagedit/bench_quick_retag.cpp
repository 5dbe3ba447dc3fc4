// Tracks > Quick Retag > All on a library of 2,000 tagged MP3 files, beside the floor that any
// rewrite of those files has to pay: copying each of them once with a flush to disk.
//   BM_CopyWithFlush   every file copied beside itself and synced to disk;
//   BM_QuickRetagAll   the whole retag command (tag read, rewrite, replace, row and record).
// Every retag pass follows a copy pass made just before it (untimed), so that both meet the
// same load of the machine: "ratio" = the retag passes' time / the copy passes' time,
// "best_ratio" the lowest of the pairs; "files_per_s" the retag rate.
//
// The files are generated once per run (outside every timed region) in a temporary folder that
// also holds the run's HOME and XDG folders: one short MP3 made by lame, copied with a new
// ID3v2.3 tag written by the tag engine for every track, then added to a new library.

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/tags/id3.h"
#include "app/window/base.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kArtists = 20, kAlbumsPerArtist = 10, kTracksPerAlbum = 10;
constexpr int kFiles = kArtists * kAlbumsPerArtist * kTracksPerAlbum;

QString gRoot, gMusic, gLibrary;
QStringList gPaths;
Base* gWindow = nullptr;
double gCopySeconds = 0;  // the fastest copy pass seen so far

using benchsupport::MakePlainMp3;

bool MakeLibrary(const QString& plain) {
    const QString records = gRoot + QStringLiteral("/Trackfile001.tri");
    const QString freeIds = gRoot + QStringLiteral("/IDfile001.tri");
    gLibrary = gRoot + QStringLiteral("/Bench.otl");
    QFile otl(gLibrary);
    if (!otl.open(QIODevice::WriteOnly)) return false;
    otl.write(QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3\r\nBAK_FOLDER=\r\n"
                             "ALBUM_COUNT=0\r\nID_COUNT=0\r\n")
                  .arg(records, freeIds, gMusic)
                  .toUtf8());
    otl.close();
    for (const QString& f : {records, freeIds}) {
        QFile file(f);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    }
    for (int a = 0; a < kArtists; ++a) {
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
                EditorTagSet.Genre = QStringLiteral("Rock");
                EditorTagSet.LengthMs = QStringLiteral("1500");
                NewCoverFlag = false;
                const QString path = folder + QStringLiteral("/%1 - Song.mp3").arg(t, 2, 10, QLatin1Char('0'));
                if (!WriteId3v2Tag(plain, path)) return false;
                gPaths << path;
            }
        }
    }
    return true;
}

// Copies every file beside itself and flushes each copy to disk.
double CopySeconds() {
    QElapsedTimer t;
    t.start();
    for (const QString& path : std::as_const(gPaths)) {
        QFile in(path);
        QFile out(path + QStringLiteral(".copy"));
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) continue;
        out.write(in.readAll());
        out.flush();
        ::fsync(out.handle());
    }
    const double s = t.nsecsElapsed() / 1e9;
    for (const QString& path : std::as_const(gPaths)) QFile::remove(path + QStringLiteral(".copy"));
    if (gCopySeconds == 0 || s < gCopySeconds) gCopySeconds = s;
    return s;
}

void BM_CopyWithFlush(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(CopySeconds());
    state.counters["files_per_s"] = kFiles / gCopySeconds;
}

void BM_QuickRetagAll(benchmark::State& state) {
    double total = 0, copies = 0, best = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double copy = CopySeconds();
        copies += copy;
        gWindow->MP3_List->SetSelectedItem(1);
        ui::script::Clear();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->mnu_Retag_All_Click();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        total += s;
        ++runs;
        if (best == 0 || s / copy < best) best = s / copy;
    }
    if (!ui::script::History().isEmpty()) state.SkipWithError("a retag failed");
    if (gWindow->MP3_List->Count() != kFiles) state.SkipWithError("the library does not list every file");
    const double each = runs > 0 ? total / runs : 0;
    state.counters["files_per_s"] = each > 0 ? kFiles / each : 0;
    state.counters["copy_files_per_s"] = gCopySeconds > 0 ? kFiles / gCopySeconds : 0;
    state.counters["ratio"] = copies > 0 ? total / copies : 0;
    state.counters["best_ratio"] = best;
}

BENCHMARK(BM_CopyWithFlush)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QuickRetagAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    const QString home = start.Folder();
    QDir().mkpath(home + QStringLiteral("/lib/music"));
    gRoot = home + QStringLiteral("/lib");
    gMusic = gRoot + QStringLiteral("/music/");
    DataFolder = home + QStringLiteral("/home/.local/share/OrvoTunarium/");
    QDir().mkpath(DataFolder);
    TagSelection.fill(true);
    const QString plain = home + QStringLiteral("/plain.mp3");
    if (!MakePlainMp3(plain) || !MakeLibrary(plain)) {
        std::fprintf(stderr, "could not make the library folder\n");
        return 1;
    }
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();
    gWindow->InitiateCombosAndArrays();
    gWindow->OpenLibrary(gLibrary);
    for (const QString& path : std::as_const(gPaths))
        if (!gWindow->Add_MP3(path)) return 1;

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    ui::script::Disable();
    return 0;
}
