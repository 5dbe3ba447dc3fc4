// Library > Sort of 1,000, 10,000 and 100,000 tracks on a shown (offscreen) main window,
// beside the least work any program must do for the same result: read the record file once,
// order its records by one key each (folder, then file name, compared byte by byte), write
// them in that order with their new IDs in their keys into a new file beside the target,
// sync it, rename it over the target and sync the folder, then draw the rows the list shows in
// their new order (the list's view cleared once, each shown cell's text drawn with the list's
// font and cut at its cell; the sort is timed until the list has painted them). The floor is
// measured after every sort, so both see the machine in the same state; the counter "ratio" is
// the median sort time over the median floor time (the counters sort_ms and floor_ms), which a
// stray slow run of either does not move; "file_floor_ms" and "ratio_to_file" are the floor
// without its drawing and the sort against it; "per_track_us" is the sort's time per track.
//
// The records are generated in a scattered album order, so that the sort moves every row.
// Before each timed sort the scattered record file is put back and the library loaded again
// (not timed). Everything lives in a temporary folder that also holds the run's HOME and XDG
// folders, so the user's own settings are never touched.

#include "app/window/base.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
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
#include <cstring>
#include <map>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

// One generated library of a given size.
struct Library {
    int tracks = 0;
    QString library, records, freeIds, floorSource, floorTarget;
    QByteArray scattered;  // the record file as generated
};
std::map<int, Library> gLibraries;
QString gRoot;
Base* gWindow = nullptr;

bool MakeLibrary(const QString& folder, int tracks, Library* lib) {
    QDir().mkpath(folder);
    const int albums = tracks / 12 + 1;
    lib->tracks = tracks;
    lib->records = folder + QStringLiteral("/Trackfile001.tri");
    lib->freeIds = folder + QStringLiteral("/IDfile001.tri");
    lib->floorSource = folder + QStringLiteral("/FloorSource.tri");
    lib->floorTarget = folder + QStringLiteral("/Floor.tri");
    lib->scattered.reserve(qsizetype(tracks) * 240);
    for (int i = 1; i <= tracks; ++i) {
        // Twelve tracks to an album, the albums visited in a scattered order.
        const int album = static_cast<int>((static_cast<qint64>(i - 1) * 7919) % albums), artist = album / 4;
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
        lib->scattered += record;
    }
    if (!fs::ReplaceFileWithData(lib->floorSource, lib->scattered)) return false;
    lib->library = folder + QStringLiteral("/Big.otl");
    QFile otl(lib->library);
    if (!otl.open(QIODevice::WriteOnly)) return false;
    otl.write(QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3/Music/\r\nBAK_FOLDER=\r\n"
                             "ALBUM_COUNT=%4\r\nID_COUNT=%4\r\n")
                  .arg(lib->records, lib->freeIds, folder)
                  .arg(tracks)
                  .toUtf8());
    return true;
}

// The library of `tracks` tracks, made at its first use.
const Library* LibraryOf(int tracks) { return benchsupport::MadeOnce(gLibraries, gRoot, tracks, MakeLibrary); }

// The scattered library, freshly loaded.
bool Reload(const Library& lib) {
    if (!fs::ReplaceFileWithData(lib.records, lib.scattered) || !fs::ReplaceFileWithData(lib.freeIds, QByteArray())) return false;
    gWindow->LoadLibraryFile(lib.library);
    QCoreApplication::processEvents();
    return gWindow->MP3_List->Count() == lib.tracks;
}

// Writes `data` as any safe replace must: whole into a new file beside `target`, synced,
// renamed over the target, and the folder synced. Plain system calls, so that the floor holds
// none of the program's own steps.
bool WriteSynced(const QString& targetPath, const char* data, size_t size) {
    const QByteArray target = QFile::encodeName(targetPath);
    const QByteArray temp = target + ".new";
    const QByteArray folder = QFile::encodeName(QFileInfo(targetPath).path());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::fsync(dir) == 0 && ok;
    if (dir >= 0) ::close(dir);
    return ok;
}

// Where field `field` (0-based) of the record text from `text` to `end` begins; null when the
// text has fewer fields.
const char* FieldStart(const char* text, const char* end, int field) {
    for (int bar = 0; bar < field; ++bar) {
        const char* sep = static_cast<const char*>(std::memchr(text, '|', static_cast<size_t>(end - text)));
        if (!sep) return nullptr;
        text = sep + 1;
    }
    return text;
}

// The floor of the sort: the scattered record file read once, its records ordered by one key
// each (the bytes of the folder and file name fields), written in that order with their new
// IDs in their keys, and synced; then, when `shown` is given (read off the list beforehand),
// the rows the list shows drawn in their new order. The times up to the sync (`file`) and up
// to the end (`shown`); zeros on failure.
struct FloorTimes {
    double file = 0, shown = 0;
};
FloorTimes FloorSeconds(const Library& lib, benchsupport::ShownCells* shown = nullptr) {
    QElapsedTimer t;
    t.start();
    const int fd = ::open(QFile::encodeName(lib.floorSource).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // Buffers that are not cleared first: the read and the copy fill them.
    const size_t size = static_cast<size_t>(lib.scattered.size());
    const std::unique_ptr<char[]> in(new char[size]);
    size_t got = 0;
    for (ssize_t n = 1; n > 0 && got < size; got += static_cast<size_t>(std::max<ssize_t>(n, 0)))
        n = ::read(fd, in.get() + got, size - got);
    ::close(fd);
    if (got != size) return {};
    // Each record: where it starts, how long it is, and its key.
    struct Entry {
        size_t offset, length;
        std::string_view key;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(lib.tracks));
    const char* const base = in.get();
    for (size_t at = 0; at + kTrackRecordHeaderSize < size;) {
        const char* text = base + at + kTrackRecordHeaderSize;
        const char* end = static_cast<const char*>(std::memchr(text, 0, size - at - kTrackRecordHeaderSize));
        if (!end) return {};
        // The folder (field 8) and the file name (field 9) after it.
        const char* from = FieldStart(text, end, FieldFolder);
        if (!from) return {};
        const char* to = static_cast<const char*>(std::memchr(from, '|', end - from));
        to = to ? static_cast<const char*>(std::memchr(to + 1, '|', end - to - 1)) : nullptr;
        if (!to) to = end;
        const size_t length = static_cast<size_t>(end + 1 - (base + at));
        entries.push_back(Entry{at, length, std::string_view(from, static_cast<size_t>(to - from))});
        at += length;
    }
    // Every folder and file name pair is different: no order among equals to keep.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    const std::unique_ptr<char[]> out(new char[size]);
    size_t put = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        char* const record = out.get() + put;
        std::memcpy(record, base + entries[i].offset, entries[i].length);
        // The key's six digits: the record's new ID.
        for (size_t id = i + 1, k = 10; k > 4; id /= 10) record[--k] = static_cast<char>('0' + id % 10);
        put += entries[i].length;
    }
    if (!WriteSynced(lib.floorTarget, out.get(), put)) return {};
    const double written = t.nsecsElapsed() / 1e9;
    if (shown) {
        // A shown cell's text: its field of the record at that row, decoded from UTF-8.
        benchsupport::DrawShownCells(*shown, [&](int row, int column) {
            if (static_cast<size_t>(row) >= entries.size()) return QString();
            const Entry& entry = entries[static_cast<size_t>(row)];
            const char* const end = base + entry.offset + entry.length - 1;
            const char* const from = FieldStart(base + entry.offset + kTrackRecordHeaderSize, end, column);
            if (!from) return QString();
            const char* to = static_cast<const char*>(std::memchr(from, '|', static_cast<size_t>(end - from)));
            return QString::fromUtf8(from, (to ? to : end) - from);
        });
    }
    return {written, t.nsecsElapsed() / 1e9};
}

void BM_SortFloor(benchmark::State& state) {
    const Library* lib = LibraryOf(static_cast<int>(state.range(0)));
    if (!lib) {
        state.SkipWithError("could not make the library");
        return;
    }
    for (auto _ : state) {
        const double s = FloorSeconds(*lib).file;
        if (s <= 0) {
            state.SkipWithError("the floor failed");
            break;
        }
        state.SetIterationTime(s);
    }
    state.counters["MB"] = lib->scattered.size() / 1e6;
}

void BM_LibrarySort(benchmark::State& state) {
    const Library* lib = LibraryOf(static_cast<int>(state.range(0)));
    if (!lib) {
        state.SkipWithError("could not make the library");
        return;
    }
    std::vector<double> sorts, floors, fileFloors;
    std::optional<benchsupport::ShownCells> shown;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Reload(*lib)) {
            state.SkipWithError("the library did not load");
            break;
        }
        if (!shown) shown = benchsupport::ShownCellsOf(*gWindow->MP3_List);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->mnu_Library_Sort_Click();
        QCoreApplication::processEvents();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        sorts.push_back(s);
        state.PauseTiming();
        if (QFileInfo(lib->records).size() != lib->scattered.size()) state.SkipWithError("the record file lost bytes");
        const FloorTimes floor = FloorSeconds(*lib, &*shown);
        floors.push_back(floor.shown);
        fileFloors.push_back(floor.file);
        state.ResumeTiming();
    }
    if (gWindow->MP3_List->SubItem(lib->tracks, FieldId) != TrackIdText(lib->tracks)) state.SkipWithError("IDs not renumbered");
    if (std::find(floors.begin(), floors.end(), 0.0) != floors.end()) state.SkipWithError("the floor failed");
    state.counters["rows"] = gWindow->MP3_List->Count();
    const double sort = benchsupport::Median(sorts), floor = benchsupport::Median(floors);
    const double fileFloor = benchsupport::Median(fileFloors);
    state.counters["sort_ms"] = sort * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["file_floor_ms"] = fileFloor * 1e3;
    state.counters["ratio_to_file"] = fileFloor > 0 ? sort / fileFloor : 0;
    state.counters["per_track_us"] = sort * 1e6 / lib->tracks;
    state.counters["ratio"] = floor > 0 ? sort / floor : 0;
}

BENCHMARK(BM_SortFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(15);
BENCHMARK(BM_LibrarySort)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    gRoot = start.Folder();
    // The generated records name files that are not on disk: the boxes of the list's first-row
    // display are answered by the script.
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    return 0;
}
