// Tracks > Quick Retag > All on libraries of real-sized tracks, one library for each kind of
// track as taggers leave them (VBR with a Xing header, CBR with LAME's Info header, CBR with
// neither; 4 minutes each, an ID3v2.4 tag without TLEN, so that the retag gets each length
// from the audio), beside the floor of each:
//   BM_QuickRetagAll/kind        the first retag of the files as the tagger left them (tag
//                                read, length, rewrite, replace, row and record; the files get
//                                their tagger's tags again before every pass, untimed); after
//                                every pass the floor of any rewrite of them: each rebuilt, a
//                                copy renamed over it (the old file's blocks freed), and one
//                                flush to disk (rebuild_ms);
//   BM_QuickRetagAllRepeat/kind  the retag again of the program's own output, which changes no
//                                byte of any file: its floor is reading every file's tag once
//                                (open, the tag's header and the tag in two reads, close:
//                                tags_ms);
//   BM_TagSelectionSameSize/inplace  Tag Selection of an artist as long as the old one over the
//                                program's own output: the tags written in place (1), floor the
//                                changed bytes written in place and flushed once (floor_ms), or
//                                each track rewritten whole (0), floor the rebuild (floor_ms).
//   BM_QuickRetagAllUnchangedSmall  the retag again of the program's own output over a library
//                                of small tracks (half a second of lame's CBR with its Info
//                                header, a tag by mutagen, in albums of 10, taken in by one
//                                Library > Refresh): what a track costs beyond its disk work, at
//                                the size of a large library; its floor is reading every file's
//                                tag once (tags_ms).
// Counters: the medians retag_ms and rebuild_ms or tags_ms, "ratio" = median retag / median floor,
// "files_per_s" the retag rate. TUNARIUM_BENCH_FILES sets the number of files of each kind
// (default 100, in albums of 10); TUNARIUM_BENCH_SMALL_FILES the number of small tracks (default
// 1,000; 100,000 for the figure of a large library, whose files and first retag take minutes).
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
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using benchsupport::kTrackKinds;
using benchsupport::Median;

int gFiles = 100;  // of each kind; set from TUNARIUM_BENCH_FILES in main

using Library = benchlibrary::KindLibrary;
Library gLibraries[kTrackKinds];
Base* gWindow = nullptr;
QString gHome;  // where the run's tracks were encoded

// The kind's track as lame encoded it (benchsupport::MakeRealTracks).
QString BaseTrack(int kind) {
    return gHome + QStringLiteral("/base-%1.mp3").arg(QString::fromLatin1(benchsupport::TrackKindName(kind)));
}

// The modification times of the files, in nanoseconds.
std::vector<qint64> ModificationTimes(const QStringList& paths) {
    std::vector<qint64> times;
    for (const QString& p : paths) {
        struct stat st {};
        ::stat(QFile::encodeName(p).constData(), &st);
        times.push_back(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    }
    return times;
}

// Opens the kind's library, made anew over its files (every file added as a track).
bool OpenLibrary(Library& lib) {
    lib.library = benchlibrary::WriteLibraryFiles(lib.root, lib.music);
    if (lib.library.isEmpty()) return false;
    gWindow->OpenLibrary(lib.library);
    for (const QString& path : std::as_const(lib.paths))
        if (!gWindow->Add_MP3(path)) return false;
    return gWindow->MP3_List->Count() == lib.paths.size();
}

using benchlibrary::RebuildSeconds;

// Times Quick Retag > All once per iteration over the library that lists `lib`; before each
// pass `prepare` runs and after it `floor` is measured (both untimed). Counters: retag_ms, the
// floor's median as `floorName`, files_per_s and ratio.
void RetagPasses(benchmark::State& state, Library& lib, const std::function<bool()>& prepare,
                 const std::function<double()>& floor, const char* floorName) {
    std::vector<double> retags, floors;
    for (auto _ : state) {
        state.PauseTiming();
        if (!prepare()) state.SkipWithError("could not prepare the files");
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
        floors.push_back(floor());
        state.ResumeTiming();
    }
    if (!ui::script::History().isEmpty()) state.SkipWithError("a retag failed");
    const qsizetype files = lib.paths.size();
    if (gWindow->MP3_List->Count() != files) state.SkipWithError("the library does not list every file");
    const double retag = Median(retags), least = Median(floors);
    state.counters["files"] = double(files);
    state.counters["retag_ms"] = retag * 1e3;
    state.counters[floorName] = least * 1e3;
    state.counters["files_per_s"] = retag > 0 ? files / retag : 0;
    state.counters["ratio"] = least > 0 ? retag / least : 0;
}

void BM_QuickRetagAll(benchmark::State& state) {
    Library& lib = gLibraries[state.range(0)];
    if (!OpenLibrary(lib)) state.SkipWithError("could not make the library");
    // The files as their tagger left them before every pass: each retag writes every one.
    const QString base = BaseTrack(int(state.range(0)));
    RetagPasses(
        state, lib, [&] { return benchsupport::MakeTaggedCopies(base, lib.paths); },
        [&] { return RebuildSeconds(lib.paths); }, "rebuild_ms");
}

BENCHMARK(BM_QuickRetagAll)
    ->ArgName("kind")
    ->DenseRange(0, kTrackKinds - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Quick Retag > All again over the library's files once they are its own output (one retag
// first): the passes write nothing; the floor reads every file's tag once.
void RepeatPasses(benchmark::State& state, Library& lib, const std::function<bool(Library&)>& open = OpenLibrary) {
    if (!open(lib)) state.SkipWithError("could not make the library");
    gWindow->MP3_List->SetSelectedItem(1);
    gWindow->mnu_Retag_All_Click();
    const std::vector<qint64> written = ModificationTimes(lib.paths);
    RetagPasses(
        state, lib, [] { return true; }, [&] { return benchsupport::ReadTagsOnceSeconds(lib.paths); }, "tags_ms");
    if (ModificationTimes(lib.paths) != written) state.SkipWithError("a repeat retag wrote a file");
}

void BM_QuickRetagAllRepeat(benchmark::State& state) { RepeatPasses(state, gLibraries[state.range(0)]); }

BENCHMARK(BM_QuickRetagAllRepeat)
    ->ArgName("kind")
    ->DenseRange(0, kTrackKinds - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The small tracks' library (BM_QuickRetagAllUnchangedSmall), made at its first use.
Library gSmall;
int gSmallFiles = 1000;  // set from TUNARIUM_BENCH_SMALL_FILES in main

void BM_QuickRetagAllUnchangedSmall(benchmark::State& state) {
    if (gSmall.paths.isEmpty()) {
        const QString base = gHome + QStringLiteral("/base-small.mp3");
        if (!benchsupport::MakePlainMp3(base) ||
            !benchlibrary::MakeKindLibrary(&gSmall, 0, gHome + QStringLiteral("/small"), base, gSmallFiles)) {
            state.SkipWithError("could not make the small tracks");
            return;
        }
    }
    // Taken in by Library > Refresh, in one batch (a track added at a time rewrites the library
    // file every time).
    RepeatPasses(state, gSmall, [](Library& lib) {
        lib.library = benchlibrary::WriteLibraryFiles(lib.root, lib.music);
        return !lib.library.isEmpty() && benchlibrary::OpenAndFill(gWindow, lib.library, int(lib.paths.size()));
    });
}

BENCHMARK(BM_QuickRetagAllUnchangedSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The first rewrite of every track as its tagger left it by each of the commands that rebuild
// tracks whole, over the kind's library (VBR, albums of 10 in folders of their own; for Folder
// the same number of tracks in one folder, the command's unit), beside the fair floor of a
// rebuild measured after every pass: each file copied, renamed over the old one (whose blocks
// are freed) and one flush (benchlibrary::RebuildSeconds).
//   BM_FirstRebuild/command  0 Quick Retag > All, 1 Quick Retag > Tree of the library folder,
//                            2 Quick Retag > Folder of the one folder, 3 Tag Selection > Artist of
//                            every row.
// Counters: cmd_ms, floor_ms, ratio and flushes (the durability flushes of a pass, median).
Library gFlat;  // kind 0's tracks in one folder, for Folder

void BM_FirstRebuild(benchmark::State& state) {
    const int command = int(state.range(0));
    Library& lib = command == 2 ? gFlat : gLibraries[0];
    const QString base = BaseTrack(0);
    std::vector<double> passes, floors, flushes;
    for (auto _ : state) {
        state.PauseTiming();
        // A pass writes every track anew: the files as their tagger left them, and a library
        // made anew over them.
        if (!benchsupport::MakeTaggedCopies(base, lib.paths)) state.SkipWithError("could not prepare the files");
        if (!OpenLibrary(lib)) state.SkipWithError("could not make the library");
        gWindow->MP3_List->SetSelectedItem(1);
        ui::script::Clear();
        if (command == 1) ui::script::QueueFolder(lib.music);
        if (command == 2) ui::script::QueueFolder(QFileInfo(lib.paths.first()).path());
        if (command == 3) {
            for (int r = 1; r <= gWindow->MP3_List->Count(); ++r) gWindow->MP3_List->SetSelected(r, true);
            ui::script::QueueInput(QStringLiteral("Stuvwxyz"));
        }
        const int syncsBefore = fs::DurabilityBatch::SyncCount();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        switch (command) {
        case 0: gWindow->mnu_Retag_All_Click(); break;
        case 1: gWindow->mnu_Retag_Tree_Click(); break;
        case 2: gWindow->mnu_Retag_Folder_Click(); break;
        default: gWindow->mnu_Tag_sel_Artist_Click(); break;
        }
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        passes.push_back(s);
        state.PauseTiming();
        flushes.push_back(fs::DurabilityBatch::SyncCount() - syncsBefore);
        for (const ui::script::Shown& shown : ui::script::History())
            if (shown.kind == QLatin1String("msgbox")) state.SkipWithError("the command showed a message");
        floors.push_back(benchlibrary::RebuildSeconds(lib.paths));
        state.ResumeTiming();
    }
    const double cmd = Median(passes), least = Median(floors);
    state.counters["files"] = gFiles;
    state.counters["cmd_ms"] = cmd * 1e3;
    state.counters["floor_ms"] = least * 1e3;
    state.counters["flushes"] = Median(flushes);
    state.counters["ratio"] = least > 0 ? cmd / least : 0;
}

BENCHMARK(BM_FirstRebuild)
    ->ArgName("command")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Tags > Tag Selection > Artist over every row of the program's own output, the new artist as
// long as the old one (the tags keep their size), beside the same command with every track
// rewritten whole as before the writes in place (`inplace` 0: no undo journal). Kind 0 only.
//   BM_TagSelectionSameSize/inplace  tag_ms per pass; its floor (floor_ms): for the writes in
//   place the bytes that change (the artist in each tag) written where they lie and the
//   filesystem flushed once, for the rebuild the rebuild as above.
// The artist's bytes where they lie in each file's ID3v2 tag and ID3v1.1 block, written again in
// place, then the filesystem flushed once: the least work of any program that changes them on
// disk. The seconds (0 when a file could not be written).
double ChangedBytesSeconds(const QStringList& paths, const QByteArray& artist) {
    std::vector<std::vector<qint64>> offsets;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return 0;
        const QByteArray head = file.read(8192);
        file.seek(file.size() - 128);
        const QByteArray tail = file.read(128);
        std::vector<qint64> at;
        for (qsizetype i = head.indexOf(artist); i >= 0; i = head.indexOf(artist, i + 1)) at.push_back(i);
        if (const qsizetype i = tail.indexOf(artist); i >= 0) at.push_back(file.size() - 128 + i);
        offsets.push_back(at);
    }
    QElapsedTimer t;
    t.start();
    bool ok = true;
    for (qsizetype k = 0; k < paths.size(); ++k) {
        const int fd = ::open(QFile::encodeName(paths[k]).constData(), O_WRONLY | O_CLOEXEC);
        ok = fd >= 0 && ok;
        if (fd < 0) continue;
        for (const qint64 offset : offsets[size_t(k)])
            ok = ::pwrite(fd, artist.constData(), size_t(artist.size()), offset) == artist.size() && ok;
        ::close(fd);
    }
    if (!paths.isEmpty()) benchsupport::SyncFilesystemOf(QFileInfo(paths.first()).path());
    return ok ? t.nsecsElapsed() / 1e9 : 0;
}

void BM_TagSelectionSameSize(benchmark::State& state) {
    Library& lib = gLibraries[0];
    if (!OpenLibrary(lib)) state.SkipWithError("could not make the library");
    const QString journal = fs::UndoJournalPath();
    if (state.range(0) == 0) fs::UseUndoJournal(QString());
    const auto tagAll = [](const QString& artist) {
        for (int r = 1; r <= gWindow->MP3_List->Count(); ++r) gWindow->MP3_List->SetSelected(r, true);
        ui::script::QueueInput(artist);
        gWindow->mnu_Tag_sel_Artist_Click();
    };
    // Both tags written once (the ID3v1.1 block added, the tagger's padding gone).
    tagAll(QStringLiteral("Zyxwvuts"));
    std::vector<double> passes, floors;
    int pass = 0;
    bool written = true;  // every pass wrote its artist, and showed no message
    for (auto _ : state) {
        state.PauseTiming();
        ui::script::Clear();
        const QString artist = ++pass % 2 ? QStringLiteral("Stuvwxyz") : QStringLiteral("Zyxwvuts");
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        tagAll(artist);
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        passes.push_back(s);
        state.PauseTiming();
        for (const ui::script::Shown& shown : ui::script::History()) written = written && shown.kind != QLatin1String("msgbox");
        for (const QString& path : std::as_const(lib.paths)) {
            QFile file(path);
            written = written && file.open(QIODevice::ReadOnly) && file.read(4096).contains(artist.toLatin1());
        }
        floors.push_back(state.range(0) == 1 ? ChangedBytesSeconds(lib.paths, artist.toLatin1()) : RebuildSeconds(lib.paths));
        state.ResumeTiming();
    }
    fs::UseUndoJournal(journal);
    if (!written) state.SkipWithError("a write failed");
    const double tag = Median(passes), least = Median(floors);
    state.counters["files"] = gFiles;
    state.counters["tag_ms"] = tag * 1e3;
    state.counters["floor_ms"] = least * 1e3;
    state.counters["ratio"] = least > 0 ? tag / least : 0;
}

BENCHMARK(BM_TagSelectionSameSize)
    ->ArgName("inplace")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    gFiles = benchsupport::RealTrackCount(gFiles);
    if (const int small = qEnvironmentVariableIntValue("TUNARIUM_BENCH_SMALL_FILES"); small > 0) gSmallFiles = small;
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    benchlibrary::UseDataFolder(start.Folder());
    gHome = start.Folder();
    TagSelection.fill(true);
    if (!benchlibrary::MakeKindLibraries(gLibraries, start.Folder(), gFiles)) return 1;
    gFlat.root = start.Folder() + QStringLiteral("/lib-flat");
    gFlat.music = gFlat.root + QStringLiteral("/music/");
    for (int i = 1; i <= gFiles; ++i) gFlat.paths << gFlat.music + QStringLiteral("Album/%1 - Song.mp3").arg(i, 4, 10, QLatin1Char('0'));
    if (!QDir().mkpath(gFlat.music + QStringLiteral("Album")) || !benchsupport::MakeTaggedCopies(BaseTrack(0), gFlat.paths))
        return 1;
    return benchsupport::RunInMainWindow(argc, argv, &gWindow, [](Base& window) { window.InitiateCombosAndArrays(); });
}
