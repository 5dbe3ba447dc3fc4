// Opening a library of 100,000 tracks into the library list on a shown (offscreen) main
// window, beside the time to merely read its track-record file from disk: the physical floor
// of the load. The read is measured after every load, so both see the machine in the same
// state; the counter "ratio" is the median load time over the median read time (load_ms and
// floor_ms), which a stray slow run of either does not move; "peak_MB" is the largest resident
// size of the process by then.
// Also: reading a library file key whose value is 8 MB long (cut to the 999 characters the
// load reads), and opening an empty library whose library file holds a line of 8 MB.
//
// The library file set is generated once per run in a temporary folder, which also holds the
// run's HOME and XDG folders, so the user's own settings are never touched.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/records.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int kTracks = 100000;
QString gLibrary;
QString gRecords;
QString gLongLineLibrary;  // an empty library whose library file holds a line of 8 MB
Base* gWindow = nullptr;

constexpr qsizetype kLongLineBytes = 8 << 20;

// An empty library whose library file has an 8 MB key ahead of the ones the load reads.
bool MakeLongLineLibrary(const QString& folder) {
    QDir().mkpath(folder);
    gLongLineLibrary = folder + QStringLiteral("/Long.otl");
    const QString records = folder + QStringLiteral("/Trackfile001.tri");
    const QString freeIds = folder + QStringLiteral("/IDfile001.tri");
    for (const QString& path : {records, freeIds}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return false;
    }
    QFile otl(gLongLineLibrary);
    if (!otl.open(QIODevice::WriteOnly)) return false;
    otl.write("[GENERAL]\r\nNOTES=" + QByteArray(kLongLineBytes, 'x') + "\r\n");
    otl.write(QStringLiteral("ALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3/Music/\r\nBAK_FOLDER=\r\n"
                             "ALBUM_COUNT=0\r\nID_COUNT=0\r\n")
                  .arg(records, freeIds, folder)
                  .toUtf8());
    return true;
}

bool MakeLibrary(const QString& folder) {
    gRecords = folder + QStringLiteral("/Trackfile001.tri");
    const QString freeIds = folder + QStringLiteral("/IDfile001.tri");
    QByteArray data;
    data.reserve(kTracks * 240);
    // As after a sort: records in folder order, twelve tracks to an album, four albums to an
    // artist (about 8,300 albums and 2,100 artists); every title differs.
    for (int i = 1; i <= kTracks; ++i) {
        const int album = (i - 1) / 12, artist = album / 4;
        const QString albumFolder = QStringLiteral("/home/user/Music/%1/Artist %2/Album number %3")
                                        .arg(QChar(QLatin1Char('A' + artist % 26)))
                                        .arg(artist)
                                        .arg(album);
        const QStringList fields = {
            QStringLiteral("Artist %1").arg(artist), QStringLiteral("Album number %1").arg(album),
            QString::number((i - 1) % 12 + 1), QStringLiteral("A song with the title %1").arg(i),
            QStringLiteral("0%1:%2").arg(i % 6 + 2).arg(i % 60, 2, 10, QLatin1Char('0')),
            QString::number(1960 + i % 60), QStringLiteral("Rock"), QStringLiteral("No"), albumFolder,
            QStringLiteral("%1 - A song with the title %2.mp3").arg((i - 1) % 12 + 1, 2, 10, QLatin1Char('0')).arg(i),
            TrackIdText(i), QStringLiteral("2023-05-17 12:34:56"), QString::number(3000000 + i * 7)};
        QByteArray record;
        if (!BuildTrackRecordBytes(i, JoinTrackRecord(fields), &record)) return false;
        data += record;
    }
    QFile f(gRecords);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return false;
    f.close();
    QFile ids(freeIds);
    if (!ids.open(QIODevice::WriteOnly)) return false;
    ids.close();
    gLibrary = folder + QStringLiteral("/Big.otl");
    QFile otl(gLibrary);
    if (!otl.open(QIODevice::WriteOnly)) return false;
    otl.write(QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3/Music/\r\nBAK_FOLDER=\r\n"
                             "ALBUM_COUNT=%4\r\nID_COUNT=%4\r\n")
                  .arg(gRecords, freeIds, folder)
                  .arg(kTracks)
                  .toUtf8());
    return true;
}

double ReadSeconds() {
    QElapsedTimer t;
    t.start();
    QFile f(gRecords);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray data = f.readAll();
    benchmark::DoNotOptimize(data.constData());
    return t.nsecsElapsed() / 1e9;
}

double LoadSeconds() {
    QElapsedTimer t;
    t.start();
    gWindow->LoadLibraryFile(gLibrary);
    // Let the shown list take in the rows and paint.
    QCoreApplication::processEvents();
    return t.nsecsElapsed() / 1e9;
}

// The largest resident size of the process so far, in MB.
double PeakMegabytes() {
    struct rusage usage {};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss / 1024.0 : 0;
}

void BM_ReadRecordFile(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(ReadSeconds());
    state.counters["MB"] = QFile(gRecords).size() / 1e6;
    state.counters["peak_MB"] = PeakMegabytes();
}

void BM_LoadLibrary(benchmark::State& state) {
    std::vector<double> loads, floors;
    for (auto _ : state) {
        const double s = LoadSeconds();
        state.SetIterationTime(s);
        loads.push_back(s);
        state.PauseTiming();
        floors.push_back(ReadSeconds());
        state.ResumeTiming();
    }
    if (gWindow->MP3_List->Count() != kTracks) state.SkipWithError("not every track was listed");
    state.counters["rows"] = gWindow->MP3_List->Count();
    const double load = benchsupport::Median(loads), floor = benchsupport::Median(floors);
    state.counters["load_ms"] = load * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["ratio"] = floor > 0 ? load / floor : 0;
    // The largest the process has been so far, the loads included.
    state.counters["peak_MB"] = PeakMegabytes();
}

void BM_ReadMegabyteValue(benchmark::State& state) {
    for (auto _ : state) {
        const QString v = ini::Read(gLongLineLibrary, QStringLiteral("GENERAL"), QStringLiteral("NOTES"), QString(), 1000);
        if (v.size() != 999) state.SkipWithError("the value was not cut to 999 characters");
        benchmark::DoNotOptimize(v.constData());
    }
    state.counters["MB"] = kLongLineBytes / 1e6;
}

void BM_LoadLibraryWithAMegabyteLine(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        gWindow->LoadLibraryFile(gLongLineLibrary);
        QCoreApplication::processEvents();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    if (LibraryFile != gLongLineLibrary) state.SkipWithError("the library did not open");
    if (QFile(gLongLineLibrary).size() < kLongLineBytes) state.SkipWithError("the long line was lost");
}

BENCHMARK(BM_ReadMegabyteValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLibraryWithAMegabyteLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadRecordFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    const QString home = start.Folder();
    QDir().mkpath(home + QStringLiteral("/lib"));
    if (!MakeLibrary(home + "/lib") || !MakeLongLineLibrary(home + "/long")) {
        std::fprintf(stderr, "could not make the library\n");
        return 1;
    }
    // The generated records name files that are not on disk: the list's first-row display
    // would wait on a "File not found" box, so boxes are answered by the script.
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    return 0;
}
