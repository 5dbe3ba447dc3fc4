// MP3 through the converter control (created by ProgID, called by dispatch identifier), each
// beside the reference tool doing the same work in the same run:
// - a 60-second 44.1 kHz stereo WAV to 128 kbit/s CBR MP3, beside the lame program with the same
//   settings (LAME's default quality, joint stereo, bit reservoir off, ReplayGain off);
// - that MP3 back to WAV, beside mpg123 -w.
// The speed ratios (reference time ÷ control time) are printed at the end.

#include "bench/support/bench_support.h"
#include "bench/wavomat/bench_control.h"
#include "wavomat/wavomat.h"


#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using automation::Variant;
using namespace wavomat;

QString gWav, gMp3, gFolder;

using benchsupport::RunTool;
using benchsupport::Timed;

// A control set up for one conversion of `source` into `target`.
std::unique_ptr<automation::DispatchObject> Control(const QString& source, const QString& target, qint16 to) {
    QString error;
    return benchcontrol::NewConversion(source, target, to,
                                       {{dispid::MP3_Bitrate, Variant::FromLong(128)},
                                        {dispid::WAV_SampleRate, Variant::FromLong(44100)},
                                        {dispid::WAV_Cahnnels, Variant::FromInteger(2)},
                                        {dispid::WAV_BitsPerSample, Variant::FromInteger(16)}},
                                       &error);
}

void BM_ControlWavToMp3(benchmark::State& state) {
    auto control = Control(gWav, gFolder + QStringLiteral("/control.mp3"), CONVERT_TO_MP3);
    if (!control) return state.SkipWithError("no control");
    benchcontrol::TimedConvertX(state, *control);
}

void BM_LameWavToMp3(benchmark::State& state) {
    Timed(state, [] {
        return RunTool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"),
                                                QStringLiteral("--cbr"), QStringLiteral("-m"), QStringLiteral("j"),
                                                QStringLiteral("--nores"), QStringLiteral("--noreplaygain"), gWav,
                                                gFolder + QStringLiteral("/lame.mp3")});
    });
}

void BM_ControlMp3ToWav(benchmark::State& state) {
    auto control = Control(gMp3, gFolder + QStringLiteral("/control.wav"), CONVERT_TO_WAV);
    if (!control) return state.SkipWithError("no control");
    benchcontrol::TimedConvertX(state, *control);
}

void BM_Mpg123Mp3ToWav(benchmark::State& state) {
    Timed(state, [] {
        return RunTool(QStringLiteral("mpg123"),
                       {QStringLiteral("-q"), QStringLiteral("-w"), gFolder + QStringLiteral("/mpg123.wav"), gMp3});
    });
}

BENCHMARK(BM_ControlWavToMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LameWavToMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ControlMp3ToWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Mpg123Mp3ToWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok()) return 1;
    automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
    gFolder = start.Folder();
    gWav = gFolder + QStringLiteral("/minute.wav");
    gMp3 = gFolder + QStringLiteral("/minute.mp3");
    if (!benchsupport::MakeToneAndNoiseWav(gWav, 60) ||
        !RunTool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), gWav, gMp3})) {
        std::fprintf(stderr, "could not make the source files with sox and lame\n");
        return 1;
    }
    benchsupport::MeanTimeReporter reporter;
    benchsupport::RunBenchmarks(argc, argv, &reporter);
    reporter.PrintRatio("WAV to MP3", "BM_ControlWavToMp3", "BM_LameWavToMp3");
    reporter.PrintRatio("MP3 to WAV", "BM_ControlMp3ToWav", "BM_Mpg123Mp3ToWav");
    return 0;
}
