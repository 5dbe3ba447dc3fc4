// Opening a library of 1,000, 10,000 and 100,000 tracks into the library list on a shown
// (offscreen) main window, over a library of its size (BM_LoadLibrary: the closed library's
// memory is there to be reused) and with no library open (BM_FirstLoad, as the first load of a
// run), beside the floor of the load: the least any program must do to show
// those rows, measured by a plain loop that is none of the program's own code. It reads the
// track-record file once, builds the texts of every row (each record's text decoded from UTF-8
// into one string per row, with the end of each of its 13 fields) and keeps the rows, then draws
// the rows the list shows: the list's view cleared once and each shown cell's text drawn with
// the list's font, cut at its cell (the load is timed until the list has painted them).
// The floor is measured after every load, so both see the machine in the same state; the
// counter "ratio" is the median load time over the median floor time (load_ms and floor_ms),
// which a stray slow run of either does not move; "rows_floor_ms" and "ratio_to_rows" are the
// floor without its drawing and the load against it; "read_ms" is the read alone. "peak_MB" is
// the largest resident size of the process during the loads (the high-water mark is reset
// before each), "rows_MB" the resident size after them. Where the mark cannot be reset (no
// /proc/self/clear_refs to write, "peak_reset" 0), "peak_MB" is the mark after the first load
// of the size, before any floor of that size ran: the mark after a later load would hold the
// floor's rows built beside the list's (about 55 MB at 100,000 rows), which is no part of the
// load.
// Also: reading a library file key whose value is 8 MB long (cut to the 999 characters the
// load reads), and opening an empty library whose library file holds a line of 8 MB.
//
// The library file set is generated once per run in a temporary folder, which also holds the
// run's HOME and XDG folders, so the user's own settings are never touched.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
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
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <malloc.h>


namespace {

// One generated library of a given size.
struct Library {
    int tracks = 0;
    QString library, records;
};
std::map<int, Library> gLibraries;
QString gRoot;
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

bool MakeLibrary(const QString& folder, int tracks, Library* lib) {
    QDir().mkpath(folder);
    lib->tracks = tracks;
    lib->records = folder + QStringLiteral("/Trackfile001.tri");
    const QString freeIds = folder + QStringLiteral("/IDfile001.tri");
    QByteArray data;
    data.reserve(qsizetype(tracks) * 240);
    // As after a sort: records in folder order, twelve tracks to an album, four albums to an
    // artist (about 8,300 albums and 2,100 artists); every title differs.
    for (int i = 1; i <= tracks; ++i) {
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
    QFile f(lib->records);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return false;
    f.close();
    QFile ids(freeIds);
    if (!ids.open(QIODevice::WriteOnly)) return false;
    ids.close();
    lib->library = folder + QStringLiteral("/Big.otl");
    QFile otl(lib->library);
    if (!otl.open(QIODevice::WriteOnly)) return false;
    otl.write(QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3/Music/\r\nBAK_FOLDER=\r\n"
                             "ALBUM_COUNT=%4\r\nID_COUNT=%4\r\n")
                  .arg(lib->records, freeIds, folder)
                  .arg(tracks)
                  .toUtf8());
    return true;
}

// The library of `tracks` tracks, made at its first use.
const Library* LibraryOf(int tracks) { return benchsupport::MadeOnce(gLibraries, gRoot, tracks, MakeLibrary); }

// The record file read once.
double ReadSeconds(const Library& lib) {
    QElapsedTimer t;
    t.start();
    QFile f(lib.records);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray data = f.readAll();
    benchmark::DoNotOptimize(data.constData());
    return t.nsecsElapsed() / 1e9;
}

// A row as the least program would keep it: the record's text and where each field ends.
struct FloorRow {
    QString text;
    std::array<quint32, kTrackRecordFields> ends;
};

// The floor's times: the rows built, and the rows built and the shown ones drawn.
struct FloorTimes {
    double rows = 0, shown = 0;
};

// The floor: the record file read once and every row's texts built from it, then the shown rows
// drawn (`shown`, read off the list beforehand). A record is its 10-byte key, the 4-byte
// big-endian size of its text and terminator, the UTF-8 text and a zero byte; an empty text is
// a free slot and no row. Returns zeros when the rows built are not the library's tracks.
FloorTimes FloorSeconds(const Library& lib, benchsupport::ShownCells& shown) {
    std::vector<FloorRow> rows;
    QElapsedTimer t;
    t.start();
    QFile f(lib.records);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = f.readAll();
    const char* p = data.constData();
    const char* const end = p + data.size();
    rows.reserve(static_cast<size_t>(lib.tracks));
    while (end - p >= kTrackRecordHeaderSize) {
        const quint32 size = qFromBigEndian<quint32>(p + 10);
        p += kTrackRecordHeaderSize;
        if (size == 0 || size > static_cast<quint32>(end - p)) return {};
        if (size > 1) {
            FloorRow& row = rows.emplace_back();
            row.text = QString::fromUtf8(p, size - 1);
            qsizetype from = 0;
            for (quint32& fieldEnd : row.ends) {
                const qsizetype bar = row.text.indexOf(QLatin1Char('|'), from);
                fieldEnd = static_cast<quint32>(bar < 0 ? row.text.size() : bar);
                from = fieldEnd + 1;
            }
        }
        p += size;
    }
    const double built = t.nsecsElapsed() / 1e9;
    benchsupport::DrawShownCells(shown, [&rows](int r, int column) {
        if (static_cast<size_t>(r) >= rows.size()) return QString();
        const FloorRow& row = rows[static_cast<size_t>(r)];
        const qsizetype from = column == 0 ? 0 : row.ends[static_cast<size_t>(column - 1)] + 1;
        return row.text.mid(from, row.ends[static_cast<size_t>(column)] - from);
    });
    const double drawn = t.nsecsElapsed() / 1e9;
    if (rows.size() != static_cast<size_t>(lib.tracks)) return {};
    return {built, drawn};
}

double LoadSeconds(const Library& lib) {
    QElapsedTimer t;
    t.start();
    gWindow->LoadLibraryFile(lib.library);
    // Let the shown list take in the rows and paint.
    QCoreApplication::processEvents();
    return t.nsecsElapsed() / 1e9;
}

// A line of /proc/self/status ("VmHWM", "VmRSS") in MB; 0 when it cannot be read.
double StatusMegabytes(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Gives the heap's free pages back to the system: the floor's rows, freed, would otherwise stay
// resident and count in the next load's peak.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// Resets the process's resident high-water mark to its present size; false when it stays
// above it (the kernel or the sandbox does not let the mark be reset).
bool ResetPeak() {
    {
        QFile f(QStringLiteral("/proc/self/clear_refs"));
        if (!f.open(QIODevice::WriteOnly) || f.write("5") != 1) return false;
    }
    constexpr double kSlackMB = 1;
    return StatusMegabytes("VmHWM") <= StatusMegabytes("VmRSS") + kSlackMB;
}

void BM_ReadRecordFile(benchmark::State& state) {
    const Library* lib = LibraryOf(static_cast<int>(state.range(0)));
    if (!lib) {
        state.SkipWithError("could not make the library");
        return;
    }
    for (auto _ : state) state.SetIterationTime(ReadSeconds(*lib));
    state.counters["MB"] = QFile(lib->records).size() / 1e6;
}

// Closes the open library, as the program is before its first load: no library open, the
// list empty, the closed library's memory given back.
void CloseOpenLibrary() {
    gWindow->CloseLibrary();
    QCoreApplication::processEvents();
    ReturnFreedMemory();
}

// The loads of a library of state.range(0) tracks beside their floors: each over the library
// of its size the one before opened (`overItsSize`; the first over the empty library), or
// each with no library open, as the first load of a run (of the library loaded last, so that
// the settings that name it are as they were).
void LoadLibraryTimes(benchmark::State& state, bool overItsSize) {
    const Library* lib = LibraryOf(static_cast<int>(state.range(0)));
    if (!lib) {
        state.SkipWithError("could not make the library");
        return;
    }
    // Each size starts from an empty list.
    gWindow->LoadLibraryFile(LibraryOf(0)->library);
    QCoreApplication::processEvents();
    if (!overItsSize) {
        gWindow->LoadLibraryFile(lib->library);
        CloseOpenLibrary();
    }
    std::vector<double> loads, floors, rowFloors, reads;
    double peak = 0;
    bool peakReset = true;
    std::optional<benchsupport::ShownCells> shown;
    for (auto _ : state) {
        state.PauseTiming();
        if (!overItsSize) CloseOpenLibrary();
        peakReset = ResetPeak() && peakReset;
        state.ResumeTiming();
        const double s = LoadSeconds(*lib);
        state.SetIterationTime(s);
        loads.push_back(s);
        state.PauseTiming();
        // Without a reset the mark after a load that follows a floor is the floor's.
        if (peakReset || loads.size() == 1) peak = std::max(peak, StatusMegabytes("VmHWM"));
        if (!shown) shown = benchsupport::ShownCellsOf(*gWindow->MP3_List);
        const FloorTimes floor = FloorSeconds(*lib, *shown);
        floors.push_back(floor.shown);
        rowFloors.push_back(floor.rows);
        reads.push_back(ReadSeconds(*lib));
        ReturnFreedMemory();
        state.ResumeTiming();
    }
    if (gWindow->MP3_List->Count() != lib->tracks) state.SkipWithError("not every track was listed");
    if (std::find(floors.begin(), floors.end(), 0.0) != floors.end()) state.SkipWithError("the floor did not build every row");
    state.counters["rows"] = gWindow->MP3_List->Count();
    const double load = benchsupport::Median(loads), floor = benchsupport::Median(floors);
    const double rowsFloor = benchsupport::Median(rowFloors);
    state.counters["load_ms"] = load * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["rows_floor_ms"] = rowsFloor * 1e3;
    state.counters["ratio_to_rows"] = rowsFloor > 0 ? load / rowsFloor : 0;
    state.counters["read_ms"] = benchsupport::Median(reads) * 1e3;
    state.counters["per_track_us"] = load * 1e6 / lib->tracks;
    state.counters["ratio"] = floor > 0 ? load / floor : 0;
    state.counters["peak_MB"] = peak;
    state.counters["peak_reset"] = peakReset ? 1 : 0;
    state.counters["rows_MB"] = StatusMegabytes("VmRSS");
}

void BM_LoadLibrary(benchmark::State& state) { LoadLibraryTimes(state, true); }
void BM_FirstLoad(benchmark::State& state) { LoadLibraryTimes(state, false); }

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
BENCHMARK(BM_ReadRecordFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(0.5);
BENCHMARK(BM_LoadLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(9);
BENCHMARK(BM_FirstLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    gRoot = start.Folder();
    if (!MakeLongLineLibrary(gRoot + "/long")) {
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
