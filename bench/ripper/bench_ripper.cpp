// The ripping control on a disc image: a 5-minute track (tones and noise made by sox) ripped to
// 128 kbit/s CBR MP3, beside the lame program encoding the same PCM from a WAV file with the
// same settings (128 kbit/s CBR, joint stereo, LAME's default quality). The speed ratio
// (lame time / control time) is printed at the end.

#include "bench/support/bench_support.h"
#include "platform/cdrom/cdrom.h"
#include "platform/ripper/ripper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using benchsupport::RunTool;

// Both are set before the benchmarks run: gFolder in main and gWav in MakeDisc.
QString gFolder;
QString gWav;

// Makes disc.bin/disc.cue (one audio track) and the same PCM as a WAV file.
bool MakeDisc(double seconds) {
    const QString raw = gFolder + QStringLiteral("/disc.bin");
    // sox writes raw signed 16-bit little-endian stereo at 44.1 kHz, a 440 Hz sine with pink noise
    // at 0.4 volume, without dither (-D).
    if (!RunTool(QStringLiteral("sox"),
                 {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                  QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed"),
                  QStringLiteral("-L"), QStringLiteral("-t"), QStringLiteral("raw"), raw, QStringLiteral("synth"),
                  QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("pinknoise"),
                  QStringLiteral("vol"), QStringLiteral("0.4")}))
        return false;
    QFile bin(raw);
    if (!bin.open(QIODevice::ReadWrite)) return false;
    // Pads the image to whole CD sectors of 2352 bytes. At 300 s the data is 300 × 44,100 × 4 =
    // 52,920,000 bytes, exactly 22,500 sectors, so nothing is added.
    if (bin.size() % 2352) bin.resize(bin.size() + 2352 - bin.size() % 2352);
    bin.close();
    QFile cue(gFolder + QStringLiteral("/disc.cue"));
    if (!cue.open(QIODevice::WriteOnly) || cue.write("FILE \"disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n") < 0)
        return false;
    cue.close();
    gWav = gFolder + QStringLiteral("/track.wav");
    // Registers the cue sheet as an image drive, which BM_RipTrackToMp3 later picks as the last
    // drive.
    cdrom::SetImageDrives({cue.fileName()});
    // The WAV is made from the padded raw file, so lame encodes the same PCM the rip reads.
    return RunTool(QStringLiteral("sox"), {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("44100"),
                                           QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                           QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-L"), raw, gWav});
}

void BM_RipTrackToMp3(benchmark::State& state) {
    // The ripper is set up once, outside the loop; only StartRip and the wait are timed.
    ripper::cTrackmill c;
    c.InitRipper(QStringLiteral("bench"));
    const int drive = cdrom::Drives().size() - 1;
    c.SetRipDrive(drive);
    c.SetRipTrack(1);
    c.SetRipFormat(2);
    c.SetRipMp3Bitrate(128);
    bool vbr = false;
    c.SetRipMp3Vbr(vbr);
    c.SetRipTarget(gFolder + QStringLiteral("/rip.mp3"));
    bool done = false, failed = false;
    // The rip reports through signals, so the loop below keeps processing events in waits of up to
    // 5 ms until one of the two flags is set.
    QObject::connect(&c, &ripper::cTrackmill::RipDone, [&] { done = true; });
    QObject::connect(&c, &ripper::cTrackmill::RipError, [&](qint32, const QString& t) {
        failed = true;
        std::fprintf(stderr, "rip failed: %s\n", qPrintable(t));
    });
    for (auto _ : state) {
        done = failed = false;
        QElapsedTimer t;
        t.start();
        c.StartRip();
        while (!done && !failed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        // Returning ends the benchmark at the first failed rip, with no further passes.
        if (failed) return state.SkipWithError("rip failed");
    }
}

void BM_LameWavToMp3(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Same settings as the rip: 128 kbit/s CBR, joint stereo, no ReplayGain analysis. The time
        // includes starting the lame process.
        const bool ok = RunTool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"),
                                                         QStringLiteral("--cbr"), QStringLiteral("-m"), QStringLiteral("j"),
                                                         QStringLiteral("--noreplaygain"), gWav,
                                                         gFolder + QStringLiteral("/lame.mp3")});
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!ok) return state.SkipWithError("lame failed");
    }
}

BENCHMARK(BM_RipTrackToMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LameWavToMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok()) return 1;
    gFolder = start.Folder();
    // 300 seconds, the 5-minute track.
    if (!MakeDisc(300)) {
        std::fprintf(stderr, "could not make the disc image with sox\n");
        return 1;
    }
    // Collects each benchmark's mean time while RunBenchmarks runs; PrintRatio then divides the
    // lame time by the rip time.
    benchsupport::MeanTimeReporter reporter;
    benchsupport::RunBenchmarks(argc, argv, &reporter);
    reporter.PrintRatio("Rip to MP3", "BM_RipTrackToMp3", "BM_LameWavToMp3");
    return 0;
}
