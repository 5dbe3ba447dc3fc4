// PlayList > Open of 10,000-entry lists on the main window as the program starts it (its
// start-up run, its timer going), beside the floor measured in the same run: a plain loop that
// opens each named file, stats it and reads its first 4 bytes, the least any reader of the
// list must do to know the files are there and what they start with. The floor is measured
// after every open, so both see the machine in the same state; the counter "ratio" is the
// median open time over the median floor time (open_ms and floor_ms), which a stray slow run
// of either does not move. Four lists: distinct files or one file named 10,000 times, each in
// the program's marked format and as a plain M3U list (whose rows come from the tags). Open
// also starts playing the first entry (a graph that prerolls); that start is measured apart.
// The media framework is set up once before the timing starts, as a running program has it
// after its first play.
//
// The tracks (hard links of one small MP3 file) and the lists are generated once per run in a
// temporary folder, which also holds the run's HOME and XDG folders.

#include "app/window/base.h"
#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/player/player.h"
#include "app/player/playlist_format.h"
#include "app/tags/mpeg.h"
#include "bench/support/bench_support.h"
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
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kEntries = 10000;
Base* gWindow = nullptr;

// The paths a list names: 10,000 distinct files, or one file 10,000 times.
QStringList gPaths[2];
// The list files by [one file][marked].
QString gLists[2][2];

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

bool WriteList(const QString& path, const QStringList& paths, bool marked) {
    QByteArray list = marked ? "#ORVOM3U\r\n" : "";
    for (int i = 1; i <= paths.size(); ++i) {
        if (marked)
            list += QStringLiteral("#ORVOINF:Artist %1 | Album %2 | A song with the title %3 | 03:%4\r\n")
                        .arg(i / 40)
                        .arg(i / 12)
                        .arg(i)
                        .arg(i % 60, 2, 10, QLatin1Char('0'))
                        .toUtf8();
        list += paths[i - 1].toUtf8() + "\r\n";
    }
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(list) == list.size();
}

bool MakeLists(const QString& folder) {
    QDir().mkpath(folder + QStringLiteral("/tracks"));
    const QString first = folder + QStringLiteral("/tracks/00001 - A song.mp3");
    QFile f(first);
    if (!f.open(QIODevice::WriteOnly) || f.write(SilentMp3()) < 0) return false;
    f.close();
    for (int i = 1; i <= kEntries; ++i) {
        const QString path = folder + QStringLiteral("/tracks/%1 - A song.mp3").arg(i, 5, 10, QLatin1Char('0'));
        if (i > 1 && ::link(QFile::encodeName(first).constData(), QFile::encodeName(path).constData()) != 0) return false;
        gPaths[0] << path;
        gPaths[1] << first;
    }
    for (int one = 0; one < 2; ++one)
        for (int marked = 0; marked < 2; ++marked) {
            gLists[one][marked] = folder + QStringLiteral("/%1-%2.m3u").arg(one ? "OneFile" : "Distinct",
                                                                             marked ? "marked" : "plain");
            if (!WriteList(gLists[one][marked], gPaths[one], marked)) return false;
        }
    return true;
}

// The floor: each named file opened, stat-ed and its first 4 bytes read, in a plain loop.
double FloorSeconds(const QStringList& paths) {
    QElapsedTimer t;
    t.start();
    int ok = 0;
    for (const QString& p : paths) {
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        char head[4];
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, head, 4) == 4 && quint8(head[0]) == 0xFF) ++ok;
        ::close(fd);
    }
    benchmark::DoNotOptimize(ok);
    return t.nsecsElapsed() / 1e9;
}

double OpenSeconds(const QString& list) {
    ui::script::QueueFile(list);
    QElapsedTimer t;
    t.start();
    gWindow->mnu_PlayList_Open_Click();
    return t.nsecsElapsed() / 1e9;
}

// Arguments: 0 distinct files / 1 one file; 0 plain / 1 marked list.
void BM_Floor(benchmark::State& state) {
    const QStringList& paths = gPaths[state.range(0)];
    for (auto _ : state) state.SetIterationTime(FloorSeconds(paths));
}

void BM_OpenPlayList(benchmark::State& state) {
    const int one = int(state.range(0)), marked = int(state.range(1));
    std::vector<double> opens, floors;
    int n = 0, graphs = 0;
    for (auto _ : state) {
        const int rendered = media::Graph::RenderCount();
        const double s = OpenSeconds(gLists[one][marked]);
        state.SetIterationTime(s);
        opens.push_back(s);
        ++n;
        state.PauseTiming();
        graphs += media::Graph::RenderCount() - rendered;
        if (PlayListCount != kEntries || gWindow->Play_List->Count() != kEntries) state.SkipWithError("entries lost");
        if (!IsPlaying) state.SkipWithError("the first entry did not play");
        gWindow->Stop_Track_Click();
        floors.push_back(FloorSeconds(gPaths[one]));
        state.ResumeTiming();
    }
    state.counters["entries"] = PlayListCount;
    state.counters["graphs"] = n > 0 ? double(graphs) / n : 0;
    const double open = benchsupport::Median(opens), floor = benchsupport::Median(floors);
    state.counters["open_ms"] = open * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["ratio"] = floor > 0 ? open / floor : 0;
}

// The list file's reader alone: lines, texts and the file checks, no window.
void BM_ReadListOnly(benchmark::State& state) {
    const QString& list = gLists[state.range(0)][state.range(1)];
    for (auto _ : state) {
        playlistfile::Reader reader(list, QString());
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

void ListKinds(benchmark::internal::Benchmark* b) {
    b->ArgNames({"one_file", "marked"});
    for (int one = 0; one < 2; ++one)
        for (int marked = 1; marked >= 0; --marked) b->Args({one, marked});
}

BENCHMARK(BM_Floor)->ArgName("one_file")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenPlayList)->Apply(ListKinds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_ReadListOnly)->Apply(ListKinds)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartFirstEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    const QString home = start.Folder();
    if (!MakeLists(home + QStringLiteral("/lists"))) {
        std::fprintf(stderr, "could not make the play lists\n");
        return 1;
    }
    // Playback reaches no sound device, but keeps time as one does.
    media::SetAudioSink(QStringLiteral("fakesink sync=true"));
    ui::script::Enable();
    // The program's own start: the window shown, its data folder (in the run's home) and its
    // timer going.
    auto window = std::make_unique<Base>();
    if (!window->Form_Load(QString())) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    window->resize(1280, 900);
    gWindow = window.get();
    // The media framework's first use in a process (and, in the run's fresh home, its plugin
    // registry) is set up once, before any timing: one graph of a track is built and dropped.
    {
        media::Graph warmUp;
        warmUp.RenderFile(gPaths[0].first());
    }
    benchsupport::RunBenchmarks(argc, argv);
    gWindow->Stop_Track_Click();
    gWindow = nullptr;
    return 0;
}
