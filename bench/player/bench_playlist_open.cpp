// PlayList > Open of lists of distinct real-sized tracks, one list of each kind of track as
// taggers leave them (VBR with a Xing header, CBR with LAME's Info header, CBR with neither;
// 4 minutes each, an ID3v2.4 tag without TLEN), on the main window as the program starts it
// (its start-up run, its timer going). Each list is read in the program's marked format (rows
// from the list: a file check per entry) and as a plain M3U list (rows from each file's tag,
// and its length from the audio, as the tag holds no TLEN).
//
// Open also starts playing the first entry (a graph that prerolls); that start is timed after
// every open and taken off, so that "entry_us" is the per-entry work: (median open - median
// start) / entries. Beside it, in the same run and after every open, the floors:
//   floor_us  each named file opened, stat-ed and its first 4 bytes read (the least any reader
//             of the list must do to know the files are there and what they start with: the
//             floor of the marked lists, whose rows come from the list);
//   tags_us   each named file's ID3v2 tag read once (its header, then the tag it announces):
//             the least any reader of the rows from the tags must do, the floor of the plain
//             lists of files whose length a header in the first frame gives;
//   read_us   each named file read once whole (the least work of any frame count: the floor of
//             the plain list of CBR files without a header);
//   taglib_us TagLib reads each file's tag and audio properties;
// all per entry, with the ratios of entry_us to each (floor_ratio, tags_ratio, read_ratio,
// taglib_ratio), median over median. The caches are warm. TUNARIUM_BENCH_FILES sets the entries of each list
// (default 200). The media framework is set up once before the timing starts, as a running
// program has it after its first play.
//
// The tracks and the lists are generated once per run in a temporary folder, which also holds
// the run's HOME and XDG folders: three tracks encoded by lame, each copied to every entry of
// its kind with a tag of its own written by mutagen. Lists of more than 1,000 entries name
// tracks of 10 seconds (about 160 KB) instead of 4 minutes, so that 10,000 entries of each kind
// fit on a disk: the file check reads the same start of every track either way (the tag and the
// first frame), the plain lists' rows read the same tag and, for the CBR files without a header,
// count fewer frames; the whole-file floor reads less in step.

#include "app/window/base.h"
#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/player/player.h"
#include "app/player/playlist_format.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_taglib.h"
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
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using benchsupport::kTrackKinds;
using benchsupport::Median;

int gEntries = 200;  // set from TUNARIUM_BENCH_FILES in main
Base* gWindow = nullptr;

// The paths each list names, by kind.
QStringList gPaths[kTrackKinds];
// The list files by [kind][marked].
QString gLists[kTrackKinds][2];

bool WriteList(const QString& path, const QStringList& paths, bool marked) {
    QByteArray list = marked ? "#ORVOM3U\r\n" : "";
    for (int i = 1; i <= paths.size(); ++i) {
        if (marked)
            list += QStringLiteral("#ORVOINF:Artist %1 | Album %2 | A song with the title %3 | 04:%4\r\n")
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
    QString bases[kTrackKinds];
    const int seconds = gEntries > 1000 ? 10 : 240;
    if (!QDir().mkpath(folder) || !benchsupport::MakeRealTracks(folder, bases, seconds)) return false;
    for (int kind = 0; kind < kTrackKinds; ++kind) {
        const QString name = QString::fromLatin1(benchsupport::TrackKindName(kind));
        for (int i = 1; i <= gEntries; ++i)
            gPaths[kind] << folder + QStringLiteral("/%1/%2 - A song.mp3").arg(name).arg(i, 5, 10, QLatin1Char('0'));
        if (!benchsupport::MakeTaggedCopies(bases[kind], gPaths[kind])) return false;
        for (int marked = 0; marked < 2; ++marked) {
            gLists[kind][marked] = folder + QStringLiteral("/%1-%2.m3u").arg(name, marked ? "marked" : "plain");
            if (!WriteList(gLists[kind][marked], gPaths[kind], marked)) return false;
        }
        std::printf("%s: %d files of %lld bytes\n", benchsupport::TrackKindName(kind), gEntries,
                    static_cast<long long>(QFile(bases[kind]).size()));
    }
    std::fflush(stdout);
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
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, head, 4) == 4) ++ok;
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

double StartSeconds() {
    QElapsedTimer t;
    t.start();
    PlayListIndex = 1;
    gWindow->Play_Track_Click();
    return t.nsecsElapsed() / 1e9;
}

// Arguments: the kind of track; 0 plain / 1 marked list.
void BM_OpenPlayList(benchmark::State& state) {
    const int kind = int(state.range(0)), marked = int(state.range(1));
    const QStringList& paths = gPaths[kind];
    std::vector<double> opens, starts, floors, tags, reads, taglibs;
    benchsupport::ReadEachOnceSeconds(paths);  // every file in the cache before the first open
    for (auto _ : state) {
        const double s = OpenSeconds(gLists[kind][marked]);
        state.SetIterationTime(s);
        opens.push_back(s);
        state.PauseTiming();
        if (PlayListCount != gEntries || gWindow->Play_List->Count() != gEntries) state.SkipWithError("entries lost");
        if (!IsPlaying) state.SkipWithError("the first entry did not play");
        gWindow->Stop_Track_Click();
        starts.push_back(StartSeconds());
        if (!IsPlaying) state.SkipWithError("the first entry did not play");
        gWindow->Stop_Track_Click();
        floors.push_back(FloorSeconds(paths));
        tags.push_back(benchsupport::ReadTagsOnceSeconds(paths));
        reads.push_back(benchsupport::ReadEachOnceSeconds(paths));
        taglibs.push_back(benchsupport::TagLibSeconds(paths));
        state.ResumeTiming();
    }
    const double perEntry = std::max(0.0, Median(opens) - Median(starts)) / gEntries;
    state.counters["entries"] = PlayListCount;
    state.counters["open_ms"] = Median(opens) * 1e3;
    state.counters["start_ms"] = Median(starts) * 1e3;
    state.counters["entry_us"] = perEntry * 1e6;
    const std::pair<const char*, const std::vector<double>*> kinds[] = {
        {"floor", &floors}, {"tags", &tags}, {"read", &reads}, {"taglib", &taglibs}};
    for (const auto& [name, times] : kinds) {
        const double each = Median(*times) / gEntries;
        state.counters[std::string(name) + "_us"] = each * 1e6;
        state.counters[std::string(name) + "_ratio"] = each > 0 ? perEntry / each : 0;
    }
}

// The list file's reader alone: lines, texts and the file checks, no window.
void BM_ReadListOnly(benchmark::State& state) {
    const QString& list = gLists[state.range(0)][state.range(1)];
    for (auto _ : state) {
        playlistfile::Reader reader(list, QString());
        playlistfile::Item item;
        int n = 0;
        while (reader.Next(&item)) ++n;
        if (n != gEntries) state.SkipWithError("entries lost");
    }
}

void ListKinds(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "marked"});
    for (int kind = 0; kind < kTrackKinds; ++kind)
        for (int marked = 1; marked >= 0; --marked) b->Args({kind, marked});
}

BENCHMARK(BM_OpenPlayList)->Apply(ListKinds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ReadListOnly)->Apply(ListKinds)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    gEntries = benchsupport::RealTrackCount(gEntries);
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
