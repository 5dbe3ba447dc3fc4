// Library > Sort of 100,000 tracks on a shown (offscreen) main window, beside the time to
// write the same track-record file once, safely replaced and synced as the sort writes it:
// the physical floor of the sort. The floor is measured after every sort, so both see the
// machine in the same state; the counter "ratio" is the median sort time over the median
// write time (the counters sort_ms and floor_ms), which a stray slow run of either does not
// move.
//
// The records are generated in a scattered album order, so that the sort moves every row.
// Before each timed sort the scattered record file is put back and the library loaded again
// (not timed). Everything lives in a temporary folder that also holds the run's HOME and XDG
// folders, so the user's own settings are never touched.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/records.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

constexpr int kTracks = 100000;
constexpr int kAlbums = kTracks / 12 + 1;
QString gLibrary, gRecords, gFreeIds, gFloorTarget;
QByteArray gScattered;  // the record file as generated
Base* gWindow = nullptr;

bool MakeLibrary(const QString& folder) {
    gRecords = folder + QStringLiteral("/Trackfile001.tri");
    gFreeIds = folder + QStringLiteral("/IDfile001.tri");
    gFloorTarget = folder + QStringLiteral("/Floor.tri");
    gScattered.reserve(kTracks * 240);
    for (int i = 1; i <= kTracks; ++i) {
        // Twelve tracks to an album, the albums visited in a scattered order.
        const int album = static_cast<int>((static_cast<qint64>(i - 1) * 7919) % kAlbums), artist = album / 4;
        const QString albumFolder = QStringLiteral("/home/user/Music/%1/Artist %2/Album number %3")
                                        .arg(QChar(QLatin1Char('A' + artist % 26)))
                                        .arg(artist)
                                        .arg(album);
        const QStringList fields = {
            QStringLiteral("Artist %1").arg(artist), QStringLiteral("Album number %1").arg(album),
            QString::number(i % 12 + 1), QStringLiteral("A song with the title %1").arg(i),
            QStringLiteral("0%1:%2").arg(i % 6 + 2).arg(i % 60, 2, 10, QLatin1Char('0')),
            QString::number(1960 + i % 60), QStringLiteral("Rock"), QStringLiteral("No"), albumFolder,
            QStringLiteral("%1 - A song with the title %2.mp3").arg(i % 12 + 1, 2, 10, QLatin1Char('0')).arg(i),
            TrackIdText(i), QStringLiteral("2023-05-17 12:34:56"), QString::number(3000000 + i * 7)};
        QByteArray record;
        if (!BuildTrackRecordBytes(i, JoinTrackRecord(fields), &record)) return false;
        gScattered += record;
    }
    gLibrary = folder + QStringLiteral("/Big.otl");
    QFile otl(gLibrary);
    if (!otl.open(QIODevice::WriteOnly)) return false;
    otl.write(QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3/Music/\r\nBAK_FOLDER=\r\n"
                             "ALBUM_COUNT=%4\r\nID_COUNT=%4\r\n")
                  .arg(gRecords, gFreeIds, folder)
                  .arg(kTracks)
                  .toUtf8());
    return true;
}

// The scattered library, freshly loaded.
bool Reload() {
    if (!fs::ReplaceFileWithData(gRecords, gScattered) || !fs::ReplaceFileWithData(gFreeIds, QByteArray())) return false;
    gWindow->LoadLibraryFile(gLibrary);
    QCoreApplication::processEvents();
    return gWindow->MP3_List->Count() == kTracks;
}

// Writing the sorted record file once, as any safe replace must: whole into a new file beside
// the target, synced, renamed over the target, and the folder synced. Plain system calls, so
// that the floor holds none of the program's own steps.
double WriteSeconds(const QByteArray& data) {
    const QByteArray target = QFile::encodeName(gFloorTarget);
    const QByteArray temp = target + ".new";
    const QByteArray folder = QFile::encodeName(QFileInfo(gFloorTarget).path());
    QElapsedTimer t;
    t.start();
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    bool ok = true;
    for (qsizetype done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        ok = n > 0;
        done += n;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::fsync(dir) == 0 && ok;
    if (dir >= 0) ::close(dir);
    return ok ? t.nsecsElapsed() / 1e9 : 0;
}

void BM_WriteRecordFile(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(WriteSeconds(gScattered));
    state.counters["MB"] = gScattered.size() / 1e6;
}

void BM_LibrarySort(benchmark::State& state) {
    std::vector<double> sorts, floors;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Reload()) {
            state.SkipWithError("the library did not load");
            break;
        }
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->mnu_Library_Sort_Click();
        QCoreApplication::processEvents();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        sorts.push_back(s);
        state.PauseTiming();
        QFile f(gRecords);
        const QByteArray sorted = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (sorted.size() != gScattered.size()) state.SkipWithError("the record file lost bytes");
        floors.push_back(WriteSeconds(sorted));
        state.ResumeTiming();
    }
    if (gWindow->MP3_List->SubItem(kTracks, FieldId) != TrackIdText(kTracks)) state.SkipWithError("IDs not renumbered");
    state.counters["rows"] = gWindow->MP3_List->Count();
    const double sort = benchsupport::Median(sorts), floor = benchsupport::Median(floors);
    state.counters["sort_ms"] = sort * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["ratio"] = floor > 0 ? sort / floor : 0;
}

BENCHMARK(BM_WriteRecordFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_LibrarySort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    const QString home = start.Folder();
    QDir().mkpath(home + QStringLiteral("/lib"));
    if (!MakeLibrary(home + "/lib")) {
        std::fprintf(stderr, "could not make the library\n");
        return 1;
    }
    // The generated records name files that are not on disk: the boxes of the list's first-row
    // display are answered by the script.
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    return 0;
}
