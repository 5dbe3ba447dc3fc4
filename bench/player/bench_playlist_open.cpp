// PlayList > Open of a 10,000-entry list in the program's marked format on a shown (offscreen)
// main window, beside the floor measured in the same run: a plain loop that checks the same
// files exist and start with an MPEG-1 Layer 3 frame, which every accepted line needs. The
// counter "ratio" is open time / floor time. Open also yields to the message loop before every
// line and starts playing the first entry (a graph that prerolls); both are measured apart.
//
// The tracks (hard links of one small MP3 file) and the list are generated once per run in a
// temporary folder, which also holds the run's HOME and XDG folders.

#include "app/window/base.h"
#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/player/player.h"
#include "app/player/playlist_format.h"
#include "app/tags/mpeg.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/media/media.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kEntries = 10000;
QString gList;
QStringList gPaths;
Base* gWindow = nullptr;

// Forty MPEG-1 Layer 3 frames (128 kbit/s, 44.1 kHz, stereo) of silence.
QByteArray SilentMp3() {
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x64);
    QByteArray data;
    for (int i = 0; i < 40; ++i) data += frame;
    return data;
}

bool MakeList(const QString& folder) {
    QDir().mkpath(folder + QStringLiteral("/tracks"));
    const QString first = folder + QStringLiteral("/tracks/00001 - A song.mp3");
    QFile f(first);
    if (!f.open(QIODevice::WriteOnly) || f.write(SilentMp3()) < 0) return false;
    f.close();
    QByteArray list = "#ORVOM3U\r\n";
    for (int i = 1; i <= kEntries; ++i) {
        const QString path = folder + QStringLiteral("/tracks/%1 - A song.mp3").arg(i, 5, 10, QLatin1Char('0'));
        if (i > 1 && ::link(QFile::encodeName(first).constData(), QFile::encodeName(path).constData()) != 0) return false;
        gPaths << path;
        list += QStringLiteral("#ORVOINF:Artist %1 | Album %2 | A song with the title %3 | 03:%4\r\n")
                    .arg(i / 40)
                    .arg(i / 12)
                    .arg(i)
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .toUtf8() +
                path.toUtf8() + "\r\n";
    }
    gList = folder + QStringLiteral("/Big.m3u");
    QFile out(gList);
    return out.open(QIODevice::WriteOnly) && out.write(list) == list.size();
}

double FloorSeconds() {
    QElapsedTimer t;
    t.start();
    int ok = 0;
    for (const QString& p : gPaths)
        if (FileExists(p) && IsMpeg1Layer3(p)) ++ok;
    benchmark::DoNotOptimize(ok);
    return t.nsecsElapsed() / 1e9;
}

double OpenSeconds() {
    ui::script::QueueFile(gList);
    QElapsedTimer t;
    t.start();
    gWindow->mnu_PlayList_Open_Click();
    return t.nsecsElapsed() / 1e9;
}

void BM_FloorCheckFiles(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(FloorSeconds());
}

void BM_OpenPlayList(benchmark::State& state) {
    double open = 0, floor = 1e9;
    int n = 0;
    for (auto _ : state) {
        const double s = OpenSeconds();
        state.SetIterationTime(s);
        open += s;
        ++n;
        state.PauseTiming();
        if (PlayListCount != kEntries || gWindow->Play_List->Count() != kEntries) state.SkipWithError("entries lost");
        gWindow->Stop_Track_Click();
        floor = std::min(floor, FloorSeconds());
        state.ResumeTiming();
    }
    state.counters["entries"] = PlayListCount;
    state.counters["ratio"] = n > 0 && floor > 0 ? (open / n) / floor : 0;
}

// The list file's reader alone: lines, texts and the same file checks, no window.
void BM_ReadListOnly(benchmark::State& state) {
    for (auto _ : state) {
        playlistfile::Reader reader(gList, QString());
        playlistfile::Item item;
        int n = 0;
        while (reader.Next(&item)) ++n;
        if (n != kEntries) state.SkipWithError("entries lost");
    }
}

// Starting playback of the first entry alone (a part of every Open).
void BM_StartFirstEntry(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        PlayListIndex = 1;
        gWindow->Play_Track_Click();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        state.PauseTiming();
        if (!IsPlaying) state.SkipWithError("the first entry did not play");
        gWindow->Stop_Track_Click();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FloorCheckFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenPlayList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadListOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartFirstEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    const QString home = start.Folder();
    if (!MakeList(home + QStringLiteral("/lists"))) {
        std::fprintf(stderr, "could not make the play list\n");
        return 1;
    }
    // The play copies go to a work folder of the run; playback reaches no sound device.
    DataFolder = home + QStringLiteral("/data/");
    QDir().mkpath(DataFolder);
    media::SetAudioSink(QStringLiteral("fakesink sync=false"));
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();
    benchsupport::RunBenchmarks(argc, argv);
    gWindow->Stop_Track_Click();
    gWindow = nullptr;
    return 0;
}
