// Library > Refresh taking in CBR files without a Xing/Info header (lame -b 128 -t), whose
// lengths only a count of their frames gives, at 200, 1,000 and 10,000 files, beside floors
// measured in the same run:
//   BM_RefreshHeaderlessCbr/files  an empty library takes in every file (tags read, frames
//                                  counted, records written); after each refresh every file is
//                                  read once whole in 256 KB reads (read_ms: the least work of
//                                  any frame count) and TagLib reads every file's tag and audio
//                                  properties (taglib_ms: TagLib estimates such a file's length
//                                  from its size and first frame, reading little of it);
//                                  and the engine's share: every file's tag and length read as
//                                  the refresh reads them, on one open (lengths_ms).
//                                  The durable floor (durable_ms) is the least any program must
//                                  do for the refresh's whole result: every file read once as
//                                  above (read_ms), and then the records the refresh wrote (the
//                                  record file's bytes after it) appended to a file of the
//                                  library's folder in one write with one flush (fdatasync;
//                                  records_ms, the median of those appends).
// Counters: the medians refresh_ms, read_ms, records_ms, durable_ms and taglib_ms, the ratios of the median
// refresh to each floor (read_ratio, durable_ratio, taglib_ratio), and the refresh's processor
// time (refresh_cpu_ms) and its ratio to the read floor (read_cpu_ratio: without the waits for
// the disk's flushes), and lengths_ratio, the median engine pass against the read floor. The
// caches are warm for the refresh and the floors alike: every file has been read before the
// first timed refresh.
// TUNARIUM_BENCH_SECONDS sets the tracks' length (default 30 s: 10,000 tracks of 470 KB fit the
// page cache beside other work).
//
// The files are generated once per size (outside every timed region) in a temporary folder
// that also holds the run's HOME and XDG folders: one track encoded by lame, copied to every
// file with a tag of its own written by mutagen; a size's files go when its benchmark ends.

#include "app/library/global.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_taglib.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using benchsupport::Median;

QString gHome;
QString gBase;  // the untagged track every file is a copy of
Base* gWindow = nullptr;

using benchsupport::ProcessorSeconds;

// `records` appended to the empty file `path` in one write with one flush; the seconds taken, or
// a negative value when the file cannot be written.
double AppendOnceSeconds(const QString& path, const QByteArray& records) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // The file and its name are on disk before the timed region: an append to an existing file.
    ::fsync(fd);
    QElapsedTimer t;
    t.start();
    bool ok = ::write(fd, records.constData(), size_t(records.size())) == records.size();
    ok = ::fdatasync(fd) == 0 && ok;
    const double s = t.nsecsElapsed() / 1e9;
    ::close(fd);
    QFile::remove(path);
    return ok ? s : -1;
}

bool MakeBase() {
    const int seconds = qEnvironmentVariableIntValue("TUNARIUM_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("TUNARIUM_BENCH_SECONDS")
                            : 30;
    const QString wav = gHome + QStringLiteral("/source.wav");
    if (!benchsupport::MakeToneAndNoiseWav(wav, seconds)) return false;
    gBase = gHome + QStringLiteral("/base-cbr_plain.mp3");
    const bool ok = benchsupport::RunTool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"),
                                                                   QStringLiteral("128"), QStringLiteral("-t"), wav, gBase});
    QFile::remove(wav);
    return ok;
}

void BM_RefreshHeaderlessCbr(benchmark::State& state) {
    const int files = int(state.range(0));
    benchlibrary::KindLibrary lib;
    if (!benchlibrary::MakeKindLibrary(&lib, benchsupport::kCbrPlain, gHome + QStringLiteral("/n%1").arg(files), gBase,
                                       files)) {
        state.SkipWithError("could not make the files");
        return;
    }
    std::vector<double> refreshes, processor, reads, appends, taglib;
    // Every file in the page cache before the first refresh.
    reads.push_back(benchsupport::ReadEachOnceSeconds(lib.paths));
    for (auto _ : state) {
        state.PauseTiming();
        lib.library = benchlibrary::WriteLibraryFiles(lib.root, lib.music);
        if (lib.library.isEmpty()) state.SkipWithError("could not write the library");
        gWindow->OpenLibrary(lib.library);
        ui::script::Clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer t;
        const double cpu = ProcessorSeconds();
        t.start();
        gWindow->mnu_Library_Refresh_Click();
        QCoreApplication::processEvents();
        const double s = t.nsecsElapsed() / 1e9;
        processor.push_back(ProcessorSeconds() - cpu);
        state.SetIterationTime(s);
        refreshes.push_back(s);
        state.PauseTiming();
        QFile recordFile(TrackRecordFile);
        const QByteArray records = recordFile.open(QIODevice::ReadOnly) ? recordFile.readAll() : QByteArray();
        if (records.isEmpty()) state.SkipWithError("the refresh wrote no records");
        reads.push_back(benchsupport::ReadEachOnceSeconds(lib.paths));
        const double append = AppendOnceSeconds(lib.root + QStringLiteral("/floor-records"), records);
        if (append < 0) state.SkipWithError("could not write the floor's records");
        appends.push_back(append);
        taglib.push_back(benchsupport::TagLibSeconds(lib.paths));
        state.ResumeTiming();
    }
    if (gWindow->MP3_List->Count() != files) state.SkipWithError("the library does not list every file");
    // The engine's share, beside the read floor again.
    std::vector<double> lengths, lengthReads;
    for (int pass = 0; pass < 3; ++pass) {
        QElapsedTimer t;
        t.start();
        int measured = 0;
        for (const QString& path : std::as_const(lib.paths)) {
            Id3v2Frames tag;
            if (ReadTagAndTrackSeconds(path, tag, [](const Id3v2Frames&) { return true; }) > 0) ++measured;
        }
        lengths.push_back(t.nsecsElapsed() / 1e9);
        if (measured != files) state.SkipWithError("a length is missing");
        lengthReads.push_back(benchsupport::ReadEachOnceSeconds(lib.paths));
    }
    const double refresh = Median(refreshes), read = Median(reads), tl = Median(taglib), cpu = Median(processor);
    const double floor = read + Median(appends);
    state.counters["files"] = files;
    state.counters["refresh_ms"] = refresh * 1e3;
    state.counters["refresh_cpu_ms"] = cpu * 1e3;
    state.counters["read_ms"] = read * 1e3;
    state.counters["taglib_ms"] = tl * 1e3;
    state.counters["records_ms"] = Median(appends) * 1e3;
    state.counters["durable_ms"] = floor * 1e3;
    state.counters["read_ratio"] = read > 0 ? refresh / read : 0;
    state.counters["durable_ratio"] = floor > 0 ? refresh / floor : 0;
    state.counters["read_cpu_ratio"] = read > 0 ? cpu / read : 0;
    state.counters["taglib_ratio"] = tl > 0 ? refresh / tl : 0;
    state.counters["lengths_ms"] = Median(lengths) * 1e3;
    state.counters["lengths_ratio"] = Median(lengthReads) > 0 ? Median(lengths) / Median(lengthReads) : 0;
    // The files go: the next size's take their room in the page cache.
    gWindow->CloseLibrary();
    QDir(lib.root).removeRecursively();
}

BENCHMARK(BM_RefreshHeaderlessCbr)
    ->ArgName("files")
    ->Arg(200)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    gHome = start.Folder();
    benchlibrary::UseDataFolder(gHome);
    if (!MakeBase()) {
        std::fprintf(stderr, "could not encode the track\n");
        return 1;
    }
    std::printf("cbr_plain: %lld bytes a file\n", static_cast<long long>(QFile(gBase).size()));
    std::fflush(stdout);
    return benchsupport::RunInMainWindow(argc, argv, &gWindow);
}
