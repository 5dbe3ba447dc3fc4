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

// Parses the benchmark flags of the command line, runs the chosen benchmarks and shuts the
// library down.
void RunBenchmarks(int& argc, char** argv);

// The median of the values (0 for none): a figure that a stray slow run does not move.
double Median(std::vector<double> values);

// Half a second of a 440 Hz mono tone at 64 kbit/s, encoded by lame into `path`.
bool MakePlainMp3(const QString& path);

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
