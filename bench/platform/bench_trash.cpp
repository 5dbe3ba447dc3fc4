// Files moved to the desktop trash (what Remove with erase, the backup's pruning, Relocate and
// Copy do with the files they take away or replace), all of one name, as the first track of every
// album often is, beside a floor measured in the same run:
//   BM_TrashOneName/files  that many files of one name, each in a folder of its own, moved to
//                          the trash in one durability batch (the trash emptied before each pass);
//                          floor: each file renamed into one folder under a name of its own, an
//                          info file written for it first, and one sync of the filesystem.
// Counters: us_per_file and floor_us_per_file (the medians over the passes, per file) and "ratio"
// (median command / median floor).

#include "bench/support/bench_support.h"
#include "platform/fs/fs.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

QString gRoot;

// `files` folders, each holding a file "01 - Intro.mp3"; their paths.
QStringList MakeFiles(const QString& root, int files) {
    QDir(root).removeRecursively();
    QStringList paths;
    paths.reserve(files);
    for (int k = 0; k < files; ++k) {
        const QString folder = root + QStringLiteral("/Album %1").arg(k);
        if (!QDir().mkpath(folder)) return {};
        const QString path = folder + QStringLiteral("/01 - Intro.mp3");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("not much of a track") < 0) return {};
        paths.append(path);
    }
    return paths;
}

QString TrashFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

// Every file renamed into one folder under a name of its own, its info file written first, and
// one sync.
bool FloorPass(const QStringList& paths, const QString& floor) {
    const QByteArray files = QFile::encodeName(floor + QStringLiteral("/files/"));
    const QByteArray info = QFile::encodeName(floor + QStringLiteral("/info/"));
    bool ok = true;
    for (qsizetype k = 0; k < paths.size(); ++k) {
        const QByteArray name = "01 - Intro.mp3." + QByteArray::number(k);
        const QByteArray text = "[Trash Info]\nPath=" + QFile::encodeName(paths.at(k)) + "\nDeletionDate=2026-12-14T10:00:00\n";
        const int fd = ::open((info + name + ".trashinfo").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size() && ok;
        if (fd >= 0) ::close(fd);
        ok = ::rename(QFile::encodeName(paths.at(k)).constData(), (files + name).constData()) == 0 && ok;
    }
    const int dir = ::open(files.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::syncfs(dir) == 0 && ok;
    if (dir >= 0) ::close(dir);
    return ok;
}

void BM_TrashOneName(benchmark::State& state) {
    const int files = int(state.range(0));
    const QString music = gRoot + QStringLiteral("/music");
    const QString floor = gRoot + QStringLiteral("/floor");
    std::vector<double> times, floors;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(TrashFolder()).removeRecursively();
        QStringList paths = MakeFiles(music, files);
        if (paths.size() != files) {
            state.SkipWithError("the files could not be made");
            break;
        }
        ::sync();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        bool ok = true;
        {
            fs::DurabilityBatch batch;
            for (const QString& path : std::as_const(paths)) ok = fs::MoveToTrash(path) && ok;
        }
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("a file did not go to the trash");
            break;
        }
        paths = MakeFiles(music, files);
        QDir(floor).removeRecursively();
        QDir().mkpath(floor + QStringLiteral("/files"));
        QDir().mkpath(floor + QStringLiteral("/info"));
        ::sync();
        QElapsedTimer f;
        f.start();
        if (!FloorPass(paths, floor)) {
            state.SkipWithError("the floor failed");
            break;
        }
        floors.push_back(f.nsecsElapsed() / 1e9);
        state.ResumeTiming();
    }
    const double command = benchsupport::Median(times), least = benchsupport::Median(floors);
    state.counters["us_per_file"] = command / files * 1e6;
    state.counters["floor_us_per_file"] = least / files * 1e6;
    state.counters["ratio"] = least > 0 ? command / least : 0;
}

BENCHMARK(BM_TrashOneName)->ArgName("files")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv);
    if (!start.ok()) return 1;
    gRoot = start.Folder();
    benchsupport::RunBenchmarks(argc, argv);
    return 0;
}
