// Reading the ID3v2.3 tag and the length of 2,000 MP3 files: the tag engine beside TagLib
// (tag and audio properties) on the same files in the same run.
//
// The files are made once per run in a temporary folder: two lame-made tracks (CBR and VBR)
// copied 2,000 times, each with its own tag written by the engine's writer (a third of them with
// a UTF-16 artist); then every third file's tag is saved again by mutagen as ID3v2.4 with its
// defaults (UTF-8 texts, a TDRC date, a TXXX frame and a 20 kB front cover), as collections
// hold them.

#include "app/core/folders.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_taglib.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kFiles = 2000;

// Saves the tags of the files given as ID3v2.4, as mutagen does by default.
const char* kToV24 = R"PY(
import sys
from mutagen.id3 import ID3, APIC, TDRC, TXXX
cover = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 80 + b"\xff\xd9"
for path in sys.argv[1:]:
    t = ID3(path)
    for f in t.values():
        if hasattr(f, "encoding"):
            f.encoding = 3
    t.delall("TYER")
    t.add(TDRC(encoding=3, text="2004-05-06"))
    t.add(TXXX(encoding=3, desc="CATALOG", text="ABC-123"))
    t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="Front", data=cover))
    t.save(path)
)PY";
QStringList gFiles;

using benchsupport::RunTool;

bool MakeFiles(const QString& folder) {
    DataFolder = folder + QLatin1Char('/');
    const QString wav = folder + QStringLiteral("/src.wav");
    if (!benchsupport::MakeSoxWav(wav, {"synth", "30", "sine", "440", "vol", "0.5"})) return false;
    const QString cbr = folder + QStringLiteral("/cbr.mp3"), vbr = folder + QStringLiteral("/vbr.mp3");
    if (!RunTool(QStringLiteral("lame"), {"--quiet", "-b", "192", wav, cbr})) return false;
    if (!RunTool(QStringLiteral("lame"), {"--quiet", "-V", "2", wav, vbr})) return false;
    for (int i = 0; i < kFiles; ++i) {
        QuickTagSet = QuickTagSetType();
        // Every third artist in Cyrillic, so that a third of the tags hold UTF-16 frames.
        QuickTagSet.Artist = (i % 3 ? QStringLiteral("Artist %1") : QStringLiteral("Исполнитель %1")).arg(i % 97);
        QuickTagSet.Album = QStringLiteral("Album %1").arg(i % 211);
        QuickTagSet.Title = QStringLiteral("Title number %1").arg(i);
        QuickTagSet.Track = QString::number(i % 20 + 1);
        QuickTagSet.Year = QString::number(1960 + i % 60);
        QuickTagSet.Genre = QStringLiteral("Rock");
        QuickTagSet.Comment = QStringLiteral("Comment %1").arg(i);
        const QString path = QStringLiteral("%1/f%2.mp3").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        if (!WriteQuickId3v2Tag(i % 2 ? vbr : cbr, path)) return false;
        gFiles << path;
    }
    QStringList v24{QStringLiteral("-c"), QString::fromLatin1(kToV24)};
    for (int i = 0; i < kFiles; i += 3) v24 << gFiles[i];
    return RunTool(QStringLiteral("/usr/bin/python3"), v24);
}

// The library's read of a track (as Add MP3 and Refresh read it): the record's texts and the
// length, on one open of the file, as TagLib reads each file once below.
qint64 EnginePass() {
    qint64 total = 0;
    for (const QString& path : gFiles) {
        total += ReadLibraryTrackTag(path).size() + EditorTagSet.Title.size() + EditorTagSet.Artist.size();
    }
    return total;
}

void BM_Engine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(EnginePass());
    state.counters["files_per_second"] = benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_TagLib(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(benchsupport::TagLibPass(gFiles));
    state.counters["files_per_second"] = benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}

// Both readers, alternating, in one benchmark: the ratio of their rates.
void BM_EngineVersusTagLib(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    double engine = 0, taglib = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(EnginePass());
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(benchsupport::TagLibPass(gFiles));
        auto t2 = Clock::now();
        engine += std::chrono::duration<double>(t1 - t0).count();
        taglib += std::chrono::duration<double>(t2 - t1).count();
    }
    const double files = double(kFiles) * state.iterations();
    state.counters["engine_files_per_second"] = files / engine;
    state.counters["taglib_files_per_second"] = files / taglib;
    state.counters["engine_to_taglib_ratio"] = taglib / engine;
}

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineVersusTagLib)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok() || !MakeFiles(start.Folder())) {
        std::fprintf(stderr, "could not make the MP3 files (sox and lame are needed)\n");
        return 1;
    }
    benchsupport::RunBenchmarks(argc, argv);
    return 0;
}
