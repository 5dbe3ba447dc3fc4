#include "bench/support/bench_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace benchsupport {

void UseTemporaryHome(const QString& root) {
    for (const char* sub : {"/home", "/home/.config", "/home/.local/share", "/runtime"})
        QDir().mkpath(root + QString::fromLatin1(sub));
    setenv("HOME", QFile::encodeName(root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(root + "/home/.local/share").constData(), 1);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/runtime").constData(), 1);
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

BenchStart::BenchStart(int& argc, char** argv, const QString& applicationName) {
    if (!temp_.isValid()) return;
    UseTemporaryHome(temp_.path());
    app_ = std::make_unique<QApplication>(argc, argv);
    if (!applicationName.isEmpty()) QApplication::setApplicationName(applicationName);
}

bool RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void Timed(benchmark::State& state, const std::function<bool()>& step, const char* error) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const bool ok = step();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!ok) state.SkipWithError(error);
    }
}

bool MakeSoxWav(const QString& path, const QStringList& effects) {
    return RunTool(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                                                      QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                                                      QStringLiteral("-b"), QStringLiteral("16"), path} +
                                              effects);
}

void RunBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

bool MakePlainMp3(const QString& path) {
    QByteArray pcm;
    const int samples = 22050;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const qint16 v = static_cast<qint16>(8000 * std::sin(i * 2 * M_PI * 440 / 44100.0));
        pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    QProcess lame;
    lame.start(QStringLiteral("lame"), {"--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian",
                                        "-m", "m", "-b", "64", "-", path});
    if (!lame.waitForStarted()) return false;
    lame.write(pcm);
    lame.closeWriteChannel();
    return lame.waitForFinished(60000) && lame.exitCode() == 0 && QFile::exists(path);
}

void MeanTimeReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
        if (r.error_occurred || r.iterations == 0) continue;
        const std::string& name = r.run_name.function_name;
        seconds[name] = r.real_accumulated_time / double(r.iterations);
        for (const auto& [key, counter] : r.counters) counters[name][key] = counter.value;
    }
}

void MeanTimeReporter::PrintRatio(const char* what, const std::string& control, const std::string& tool) const {
    const auto c = seconds.find(control), t = seconds.find(tool);
    if (c != seconds.end() && t != seconds.end() && c->second > 0)
        std::printf("%s speed ratio (%s time / control time): %.2f\n", what, tool.c_str(), t->second / c->second);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace benchsupport
