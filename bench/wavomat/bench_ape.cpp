// Monkey's Audio through the converter control beside ffmpeg, on a 60-second 44.1 kHz stereo
// 16-bit music-like signal made by sox: WAV to APE at level 2000 beside WAV to FLAC at
// compression level 8 (time and file size), and APE to WAV beside ffmpeg decoding the same APE
// file. The sizes and the speed ratios are printed at the end.

#include "bench/support/bench_support.h"
#include "bench/wavomat/bench_control.h"
#include "wavomat/wavomat.h"

#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Path of the sox-made WAV source, set in main before the benchmarks run; both WAV-to-compressed
// benchmarks read it.
QString gSource;
// The run's temporary folder from BenchStart; Target places every output file inside it.
QString gFolder;

// Joins a bare file name onto gFolder, so "music.ape" becomes gFolder + "/music.ape".
QString Target(const char* name) { return gFolder + QLatin1Char('/') + QLatin1String(name); }

using benchsupport::RunTool;
using benchsupport::Timed;

using automation::Variant;
using namespace wavomat;

// One conversion through the control per iteration, set up as the conversion window does.
void ControlConversion(benchmark::State& state, const QString& source, const QString& target, qint16 convertTo) {
    QString error;
    // The WAV settings of 44.1 kHz, 2 channels and 16 bits match the source made in main; the APE
    // compression level is passed as the value 1.
    auto control = benchcontrol::NewConversion(source, target, convertTo,
                                               {{dispid::CompressionLevel_APE, Variant::FromLong(1)},  // level 2000
                                                {dispid::WAV_SampleRate, Variant::FromLong(44100)},
                                                {dispid::WAV_Cahnnels, Variant::FromInteger(2)},
                                                {dispid::WAV_BitsPerSample, Variant::FromInteger(16)}},
                                               &error);
    // When no control could be made, the benchmark is skipped with the reason NewConversion left
    // in error, and nothing is timed or measured.
    if (!control) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    // All iterations reuse the one control, so the size recorded next is that of the last
    // iteration's output file.
    benchcontrol::TimedConvertX(state, *control, "conversion failed");
    state.counters["bytes"] = double(QFileInfo(target).size());
    // DeInit is called once, after every iteration has converted through this control.
    automation::CallMethod(*control, dispid::DeInit);
}

void FfmpegConversion(benchmark::State& state, const QString& source, const QString& target, const QStringList& codec) {
    Timed(state, [&] {
        // -y lets each iteration overwrite the previous iteration's target, and -v error limits
        // ffmpeg's output to errors.
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), source};
        args << codec << target;
        return RunTool(QStringLiteral("ffmpeg"), args);
    }, "ffmpeg failed");
    state.counters["bytes"] = double(QFileInfo(target).size());
}

void BM_ControlWavToApe2000(benchmark::State& state) {
    ControlConversion(state, gSource, Target("music.ape"), CONVERT_TO_APE);
}
void BM_FfmpegWavToFlac8(benchmark::State& state) {
    FfmpegConversion(state, gSource, Target("music.flac"),
                     {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-compression_level"), QStringLiteral("8")});
}
// Reads the music.ape that BM_ControlWavToApe2000 writes, so that benchmark must have run first,
// as the registration order below arranges; run alone, it has no source file.
void BM_ControlApeToWav(benchmark::State& state) {
    ControlConversion(state, Target("music.ape"), Target("control.wav"), CONVERT_TO_WAV);
}
// Decodes to 16-bit little-endian PCM, matching the 16-bit WAV setting the control gets.
void BM_FfmpegApeToWav(benchmark::State& state) {
    FfmpegConversion(state, Target("music.ape"), Target("ffmpeg.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
}

// With manual time, the reported times are the spans that Timed and TimedConvertX measure; three
// iterations, since each one converts a whole minute of audio.
BENCHMARK(BM_ControlWavToApe2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegWavToFlac8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ControlApeToWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegApeToWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok()) return 1;
    automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
    gFolder = start.Folder();
    gSource = gFolder + QStringLiteral("/music.wav");
    // Plucked strings struck once a second for a minute, with reverberation.
    if (!benchsupport::MakeSoxWav(gSource, {QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("pluck"),
                                            QStringLiteral("C3"), QStringLiteral("pluck"), QStringLiteral("G3"),
                                            QStringLiteral("repeat"), QStringLiteral("59"), QStringLiteral("reverb"),
                                            QStringLiteral("30")})) {
        std::fprintf(stderr, "could not make the source file with sox\n");
        return 1;
    }
    // Gathers each benchmark's mean seconds and counters by name, for the summary printed below.
    benchsupport::MeanTimeReporter reporter;
    benchsupport::RunBenchmarks(argc, argv, &reporter);
    auto& s = reporter.seconds;
    // Each summary is printed only when both benchmarks of its pair ran, for example not when a
    // filter left one out; count avoids reading absent entries as zero.
    if (s.count("BM_ControlWavToApe2000") && s.count("BM_FfmpegWavToFlac8")) {
        std::printf("APE level 2000: %.0f bytes; FLAC level 8: %.0f bytes (APE / FLAC %.3f)\n",
                    reporter.counters["BM_ControlWavToApe2000"]["bytes"], reporter.counters["BM_FfmpegWavToFlac8"]["bytes"],
                    reporter.counters["BM_ControlWavToApe2000"]["bytes"] / reporter.counters["BM_FfmpegWavToFlac8"]["bytes"]);
        // A ratio above 1 means the control's APE encoding was faster: FLAC at 2.0 s and APE at
        // 1.0 s print 2.00.
        std::printf("encoding speed, APE through the control / FLAC by ffmpeg: %.2f\n",
                    s["BM_FfmpegWavToFlac8"] / s["BM_ControlWavToApe2000"]);
    }
    if (s.count("BM_ControlApeToWav") && s.count("BM_FfmpegApeToWav"))
        std::printf("decoding speed, APE to WAV through the control / ffmpeg: %.2f\n",
                    s["BM_FfmpegApeToWav"] / s["BM_ControlApeToWav"]);
    // The exit status is 0 here even if a benchmark was skipped with an error.
    return 0;
}
