// A 10-minute 44.1 kHz stereo 16-bit WAV converted to 22.05 kHz mono 8-bit: through the
// converter control (created by ProgID, called by dispatch identifier, as the program does) and
// by ffmpeg, whose resampler is the one the control's conversion streams use. The ratio of the
// two times is printed at the end.

#include "bench/support/bench_support.h"
#include "bench/wavomat/bench_control.h"
#include "wavomat/wavomat.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Path of the ten-minute source WAV; main sets it before any benchmark runs, and both benchmarks
// read it.
QString gSource;
QString gFolder;

using benchsupport::RunTool;
using benchsupport::Timed;

using automation::Variant;
using namespace wavomat;

// The control is made and configured once, outside the timed loop, so only ConvertX is timed;
// every iteration converts the same source to the same target.
void BM_ControlTo22kMono8(benchmark::State& state) {
    QString error;
    // The settings ask for 22050 Hz, one channel and 8 bits, the same output that the ffmpeg
    // benchmark requests.
    auto control = benchcontrol::NewConversion(gSource, gFolder + QStringLiteral("/control.wav"), CONVERT_TO_WAV,
                                               {{dispid::WAV_SampleRate, Variant::FromLong(22050)},
                                                {dispid::WAV_Cahnnels, Variant::FromInteger(1)},
                                                {dispid::WAV_BitsPerSample, Variant::FromInteger(8)}},
                                               &error);
    if (!control) {
        // The error text comes from NewConversion, so the skip message says why the control could
        // not be made.
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    benchcontrol::TimedConvertX(state, *control, "conversion failed");
    // DeInit runs after the timed loop, so its cost is not counted in the timing.
    automation::CallMethod(*control, dispid::DeInit);
}

void BM_FfmpegTo22kMono8(benchmark::State& state) {
    // The target path is built once, before timing starts; the lambda captures it by reference.
    const QString target = gFolder + QStringLiteral("/ffmpeg.wav");
    Timed(state, [&] {
        // The -ar, -ac and pcm_u8 options match the control's settings (8-bit WAV samples are
        // unsigned), and -y lets each iteration overwrite the last one's output.
        return RunTool(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), gSource,
                        QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-ac"), QStringLiteral("1"),
                        QStringLiteral("-c:a"), QStringLiteral("pcm_u8"), target});
    }, "ffmpeg failed");
}

BENCHMARK(BM_ControlTo22kMono8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegTo22kMono8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok()) return 1;
    // The library folder must be set before either benchmark creates a control.
    automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
    gFolder = start.Folder();
    gSource = gFolder + QStringLiteral("/ten-minutes.wav");
    if (!benchsupport::MakeSoxWav(gSource, {QStringLiteral("synth"), QStringLiteral("600"), QStringLiteral("sine"),
                                            QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")})) {
        std::fprintf(stderr, "could not make the source file with sox\n");
        return 1;
    }
    benchsupport::MeanTimeReporter reporter;
    benchsupport::RunBenchmarks(argc, argv, &reporter);
    // A skipped benchmark may have no entry here, so the ratio is printed only when both entries
    // exist and ffmpeg's time is positive; for example, 1.2 s ÷ 0.4 s prints 3.00.
    const auto control = reporter.seconds.find("BM_ControlTo22kMono8");
    const auto ffmpeg = reporter.seconds.find("BM_FfmpegTo22kMono8");
    if (control != reporter.seconds.end() && ffmpeg != reporter.seconds.end() && ffmpeg->second > 0)
        std::printf("control / ffmpeg time ratio: %.2f\n", control->second / ffmpeg->second);
    return 0;
}
