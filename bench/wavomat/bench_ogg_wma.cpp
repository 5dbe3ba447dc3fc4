// Ogg Vorbis and WMA through the converter control (created by ProgID, called by dispatch
// identifier), each beside the reference tool doing the same work in the same run, on the same
// 60-second 44.1 kHz stereo WAV:
// - WAV to OGG in quality mode at 4 (the control's default), beside oggenc -q 4;
// - WAV to WMA with wmav2 at 128 kbit/s, 44.1 kHz stereo, beside ffmpeg's wmav2 at the same rate.
// The speed ratios (reference time ÷ control time) are printed at the end.

#include "bench/support/bench_support.h"
#include "bench/wavomat/bench_control.h"
#include "platform/wmf/wmf.h"
#include "wavomat/wavomat.h"


#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using automation::Variant;
using namespace wavomat;

QString gWav, gFolder;

using benchsupport::RunTool;
using benchsupport::Timed;

// The format index of 128 kbit/s, 44.1 kHz stereo in the shared WMA table.
int Wma128Format() {
    const auto& formats = wmf::Codecs()[0].formats;
    for (int i = 0; i < formats.size(); ++i)
        if (formats[i].bitrate == 128000 && formats[i].sampleRate == 44100 && formats[i].channels == 2) return i;
    return -1;
}

// A control set up for one conversion of `source` into `target`, with its default OGG settings.
std::unique_ptr<automation::DispatchObject> Control(const QString& source, const QString& target, qint16 to) {
    QString error;
    return benchcontrol::NewConversion(
        source, target, to,
        {{dispid::WMA_Codec, Variant::FromLong(0)}, {dispid::WMA_Format, Variant::FromLong(Wma128Format())}}, &error);
}

void BM_ControlWavToOgg(benchmark::State& state) {
    auto control = Control(gWav, gFolder + QStringLiteral("/control.ogg"), CONVERT_TO_OGG);
    if (!control) return state.SkipWithError("no control");
    benchcontrol::TimedConvertX(state, *control);
}

void BM_OggencWavToOgg(benchmark::State& state) {
    Timed(state, [] {
        return RunTool(QStringLiteral("oggenc"), {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("4"),
                                                  QStringLiteral("-o"), gFolder + QStringLiteral("/oggenc.ogg"), gWav});
    });
}

void BM_ControlWavToWma(benchmark::State& state) {
    auto control = Control(gWav, gFolder + QStringLiteral("/control.wma"), CONVERT_TO_WMA);
    if (!control) return state.SkipWithError("no control");
    benchcontrol::TimedConvertX(state, *control);
}

void BM_FfmpegWavToWma(benchmark::State& state) {
    Timed(state, [] {
        return RunTool(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-i"), gWav, QStringLiteral("-c:a"), QStringLiteral("wmav2"),
                        QStringLiteral("-b:a"), QStringLiteral("128k"), gFolder + QStringLiteral("/ffmpeg.wma")});
    });
}

BENCHMARK(BM_ControlWavToOgg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OggencWavToOgg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ControlWavToWma)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegWavToWma)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok()) return 1;
    automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
    gFolder = start.Folder();
    gWav = gFolder + QStringLiteral("/minute.wav");
    if (!benchsupport::MakeToneAndNoiseWav(gWav, 60)) {
        std::fprintf(stderr, "could not make the source file with sox\n");
        return 1;
    }
    benchsupport::MeanTimeReporter reporter;
    benchsupport::RunBenchmarks(argc, argv, &reporter);
    reporter.PrintRatio("WAV to OGG", "BM_ControlWavToOgg", "BM_OggencWavToOgg");
    reporter.PrintRatio("WAV to WMA", "BM_ControlWavToWma", "BM_FfmpegWavToWma");
    return 0;
}
