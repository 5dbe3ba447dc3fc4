#pragma once
// Helpers shared by the benchmark programs: the run's own HOME and XDG folders (so that the
// user's own settings and data are never touched), running a reference tool, timing one step
// per iteration, a tone MP3 made by lame, and a console report that keeps each benchmark's mean
// time for the ratios printed at the end.

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace benchsupport {

// The library sizes of the row benchmarks (1,000, 10,000 and 100,000 rows), each with the list
// unsorted and in its sorted mode: arguments "rows" and "sorted", manual time in ms.
void RowSizesInBothModes(benchmark::internal::Benchmark* b, int iterations);

// The library of `tracks` tracks kept in `made`, made by `make(folder, tracks, &library)` below
// `root` at its first use; null when it could not be made.
template <typename Library, typename Make>
const Library* MadeOnce(std::map<int, Library>& made, const QString& root, int tracks, Make make) {
    auto it = made.find(tracks);
    if (it == made.end()) {
        Library lib;
        if (!make(root + QStringLiteral("/lib%1").arg(tracks), tracks, &lib)) return nullptr;
        it = made.emplace(tracks, std::move(lib)).first;
    }
    return &it->second;
}

// Makes `root`/home (with .config and .local/share) and `root`/runtime, points HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR at them and, unless a platform is already
// chosen, picks Qt's offscreen platform. Call before the application object is made.
void UseTemporaryHome(const QString& root);

// The start of a benchmark program: a temporary folder holding the run's own HOME and XDG
// folders (UseTemporaryHome) and the application object, named `applicationName` when given.
// Declared first in main, so that it outlives everything the run makes.
class BenchStart {
public:
    BenchStart(int& argc, char** argv, const QString& applicationName = QString());
    // False when the temporary folder could not be made (then there is no application).
    bool ok() const { return app_ != nullptr; }
    QString Folder() const { return temp_.path(); }

private:
    QTemporaryDir temp_;
    std::unique_ptr<QApplication> app_;
};

// Runs `program` with `args` to the end, its errors shown on ours; true when it exited with 0.
bool RunTool(const QString& program, const QStringList& args);

// Times `step` once per iteration as the benchmark's manual time; a false result skips the
// benchmark with `error`.
void Timed(benchmark::State& state, const std::function<bool()>& step, const char* error = "the conversion failed");

// A 44.1 kHz stereo 16-bit WAV at `path` made by sox from `effects` (the synth and effect part
// of its command line); true when sox succeeded.
bool MakeSoxWav(const QString& path, const QStringList& effects);

// `seconds` of a 440 Hz tone with pink noise (a 44.1 kHz stereo 16-bit WAV made by sox), so that
// an encoder has real work; true when sox succeeded.
bool MakeToneAndNoiseWav(const QString& path, int seconds);

class MeanTimeReporter;
// Parses the benchmark flags of the command line, runs the chosen benchmarks (reported through
// `reporter` when given) and shuts the library down.
void RunBenchmarks(int& argc, char** argv, MeanTimeReporter* reporter = nullptr);

// The median of the values (0 for none): a figure that a stray slow run does not move.
double Median(std::vector<double> values);
// The process's processor time in seconds: a command's time less its waits (for the disk's
// flushes above all, whose time a shared machine's other writers make vary).
double ProcessorSeconds();

// Half a second of a 440 Hz mono tone at 64 kbit/s, encoded by lame into `path`.
bool MakePlainMp3(const QString& path);

// ---------------------------------------------------------------------------------------------
// Tracks as collections hold them: 4 minutes of 44.1 kHz stereo (a tone and noise) encoded by
// lame in the three kinds that taggers leave, each with an ID3v2.4 tag as mutagen writes it
// (no TLEN, so that a length must come from the audio).

enum TrackKind { kVbrXing = 0, kCbrInfo = 1, kCbrPlain = 2, kTrackKinds = 3 };
// "vbr_xing" (lame -V 4, a Xing header), "cbr_info" (lame -b 128, LAME's Info header),
// "cbr_plain" (lame -b 128 -t, no header: the length is got by counting frames).
const char* TrackKindName(int kind);

// The number of files of each kind a benchmark makes: TUNARIUM_BENCH_FILES, else `fallback`.
int RealTrackCount(int fallback);

// Encodes one untagged track of each kind into `folder` (once per run): `bases`[kind], each
// `seconds` long (4 minutes, a real-sized track, unless asked otherwise).
bool MakeRealTracks(const QString& folder, QString bases[kTrackKinds], int seconds = 240);

// Copies `base` to every path of `targets` (their folders made), each copy a file of its own
// (not a link) with a tag of its own: an ID3v2.4 tag written by mutagen with its defaults
// (title, artist, album, track, year, genre, no TLEN). The copies are made with copy_file_range,
// so that on a filesystem that shares data between files (XFS, btrfs) their audio takes the room
// of one file.
bool MakeTaggedCopies(const QString& base, const QStringList& targets);

// Reads every file whole once, front to back, in 256 KB reads (open, read, close): the least
// work that any count of a file's frames must do. Returns the seconds.
double ReadEachOnceSeconds(const QStringList& paths);
// Reads every file's ID3v2 tag once (open, the 10-byte header, the tag it announces in one more
// read, close): the least work of any command that looks at every file's tag. The seconds.
double ReadTagsOnceSeconds(const QStringList& paths);

// Copies `from` to the new file `to` with its bytes and times, as `cp -a` does, the bytes read
// and written (CopyBytes). False when either file cannot be opened or a step fails.
bool PlainCopy(const QByteArray& from, const QByteArray& to);
// Copies what is left of the open file `in` to `out` by reads and writes (the bytes written on
// every filesystem); false on a failed read or write.
bool CopyBytes(int in, int out);
// Flushes the filesystem that holds `folder` to the disk (one syncfs).
void SyncFilesystemOf(const QString& folder);

// True when TUNARIUM_BENCH_COLD is set: the benchmarks that honour it drop their files from the
// page cache before every pass, to show what a cold cache adds.
bool ColdCache();
// Drops the files' pages from the page cache (their data written back first); only these
// files, so that other work on the machine keeps its cache.
void EvictFromCache(const QStringList& paths);

// The console report, and for each benchmark (by its function name) the mean time per
// iteration and the value of every counter, for the summary lines printed after the run.
class MeanTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints "<what> speed ratio (<tool> time / control time): <ratio>" when both ran.
    void PrintRatio(const char* what, const std::string& control, const std::string& tool) const;

    std::map<std::string, double> seconds;
    std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace benchsupport
