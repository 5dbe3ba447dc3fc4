// Library > Move of libraries of 1,000, 10,000 and 100,000 tracks (albums of 10 tracks, 10 albums
// to an artist's folder) to another folder of the same filesystem, beside its floor measured in
// the same run:
//   BM_LibraryMove/rows  the whole command: the new names, the records, the old names and the
//                        emptied old folders, the check scan, the library file, the final sort;
//   floor                the same result with the least work any program must do: renaming the
//                        same number of files into a new tree (folders made as they are met),
//                        removing the emptied old folders, writing the record file once (beside
//                        its target, flushed, renamed over it), and one flush of the filesystem;
//   safe floor           the same in the order that loses nothing at a power cut: every file
//                        gets its new name beside the old one (a hard link), the record file is
//                        written, the filesystem flushed, and only then do the old names and
//                        folders go, with a second flush;
//   noted floor          the safe floor that can also be taken back after a kill or a power cut
//                        while the new names are made, as the move can: the note of every
//                        file's old and new name written first in one write and flushed, then
//                        the safe floor's steps, and the note emptied at the end (not flushed).
// On one filesystem a move gives the files new names and never reads their audio, so every track
// is the same short MP3; the records are real-sized and generated (not read from the tags).
// Each run moves the files on from where the last one left them; the floors run (with plain
// system calls, on a tree of their own) beside every timed move, so that all meet the disk in
// the same state, and the disk is synced, untimed, before each of them. Counters: ms_per_track,
// floor_ms_per_track, safe_floor_ms_per_track and noted_floor_ms_per_track (the medians divided
// by the rows), "ratio" (median move / median floor), "safe_ratio" (median move / median safe
// floor) and "noted_ratio" (median move / median noted floor).

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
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

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

constexpr int kAlbumTracks = 10;
QString gHome, gPlain;
Base* gWindow = nullptr;
int gRun = 0;

// The relative path of track `i` (0-based) of a library.
QString TrackPath(int i) {
    const int album = i / kAlbumTracks;
    return QStringLiteral("Artist %1/Album %2/%3 - Song %4.mp3")
        .arg(album / 10, 4, 10, QLatin1Char('0'))
        .arg(album % 10)
        .arg(i % kAlbumTracks + 1, 2, 10, QLatin1Char('0'))
        .arg(i + 1);
}

// Makes the folder `path` and any missing folders above it.
void MakeFolders(const QByteArray& path) {
    if (::mkdir(path.constData(), 0777) == 0 || errno != ENOENT) return;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0) return;
    MakeFolders(path.left(slash));
    ::mkdir(path.constData(), 0777);
}

// `rows` copies of the plain track at their paths below `top` (ending in "/").
bool MakeTree(const QString& top, int rows) {
    const QByteArray plain = QFile::encodeName(gPlain), to = QFile::encodeName(top);
    QByteArray lastFolder;
    for (int i = 0; i < rows; ++i) {
        const QByteArray target = to + QFile::encodeName(TrackPath(i));
        const QByteArray folder = target.left(target.lastIndexOf('/'));
        if (folder != lastFolder) {
            MakeFolders(folder);
            lastFolder = folder;
        }
        if (!benchsupport::PlainCopy(plain, target)) return false;
    }
    return true;
}

// The 13 fields of track `i` of a library in `music` (ending in "/").
QStringList FieldsOf(const QString& music, int i) {
    const QString path = music + TrackPath(i);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const int album = i / kAlbumTracks;
    return {QStringLiteral("Artist %1").arg(album / 10), QStringLiteral("Album number %1").arg(album),
            QString::number(i % kAlbumTracks + 1), QStringLiteral("A song with the title %1").arg(i + 1),
            QStringLiteral("0%1:%2").arg(i % 6 + 2).arg(i % 60, 2, 10, QLatin1Char('0')),
            QString::number(1960 + i % 60), QStringLiteral("Rock"), QStringLiteral("No"), path.left(slash),
            path.mid(slash + 1), TrackIdText(i + 1), QStringLiteral("2023-05-17 12:34:56"),
            QString::number(3000000 + i * 7)};
}

// A library file set in `root` whose `rows` records name the tracks below `music`; returns the
// library file, empty on failure. `recordBytes` receives the record file.
QString MakeLibrary(const QString& root, const QString& music, int rows, QByteArray* recordBytes) {
    const QString records = root + QStringLiteral("/Trackfile001.tri");
    const QString freeIds = root + QStringLiteral("/IDfile001.tri");
    const QString library = root + QStringLiteral("/Move.otl");
    recordBytes->clear();
    ReserveRecordBuffer(recordBytes, qsizetype(rows) * 260);
    for (int i = 0; i < rows; ++i)
        if (!AppendTrackRecordBytes(i + 1, JoinTrackRecord(FieldsOf(music, i)), recordBytes)) return {};
    const QByteArray otl = QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3\r\n"
                                          "BAK_FOLDER=\r\nALBUM_COUNT=%4\r\nID_COUNT=%4\r\n")
                               .arg(records, freeIds, music)
                               .arg(rows)
                               .toUtf8();
    if (!fs::ReplaceFileWithData(records, *recordBytes) || !fs::ReplaceFileWithData(freeIds, QByteArray()) ||
        !fs::ReplaceFileWithData(library, otl))
        return {};
    return library;
}

// Writes `records` beside `recordFile`, flushes it and renames it over `recordFile`.
void WriteRecordsOnce(const QByteArray& recordFile, const QByteArray& records) {
    const QByteArray staged = recordFile + ".new";
    const int out = ::open(staged.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return;
    for (qsizetype done = 0; done < records.size();) {
        const ssize_t n = ::write(out, records.constData() + done, size_t(records.size() - done));
        if (n <= 0) break;
        done += n;
    }
    ::fsync(out);
    ::close(out);
    ::rename(staged.constData(), recordFile.constData());
}

void SyncFilesystemOf(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
}

// How a floor moves the files (see the top of this file).
enum class FloorKind { Renamed, Safe, Noted };

// A floor: the tracks of `rows` rows moved from the tree at `from` to a new tree, the emptied old
// folders removed, `records` written once, the filesystem flushed. Renamed, or Safe: linked, the
// records written and the filesystem flushed, and only then the old names removed and flushed
// again; or Noted: as Safe, after the note of every old and new name is written and flushed.
// Returns the seconds, and in `from` where the tree is now.
double Floor(QString* from, int rows, const QByteArray& records, FloorKind kind) {
    const bool safe = kind != FloorKind::Renamed;
    const QByteArray old = QFile::encodeName(*from);
    const QString now = gHome + QStringLiteral("/floor%1/").arg(++gRun);
    const QByteArray to = QFile::encodeName(now);
    std::vector<QByteArray> relatives;
    relatives.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) relatives.push_back(QFile::encodeName(TrackPath(i)));
    const QByteArray notePath = QFile::encodeName(gHome) + "/floor.moves";
    int note = -1;
    if (kind == FloorKind::Noted) {
        note = ::open(notePath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        SyncFilesystemOf(QFile::encodeName(gHome));  // the note's own name, as the move's is there already
    }
    ::sync();
    QElapsedTimer t;
    t.start();
    if (note >= 0) {
        QByteArray entries;
        entries.reserve(qsizetype(rows) * 2 * (old.size() + 48));
        for (const QByteArray& relative : relatives) {
            entries.append(old).append(relative).append('\0').append(to).append(relative).append('\0');
        }
        for (qsizetype done = 0; done < entries.size();) {
            const ssize_t n = ::pwrite(note, entries.constData() + done, size_t(entries.size() - done), off_t(done));
            if (n <= 0) break;
            done += n;
        }
        ::fdatasync(note);
    }
    QByteArray lastFolder;
    for (const QByteArray& relative : relatives) {
        const QByteArray target = to + relative;
        const QByteArray folder = target.left(target.lastIndexOf('/'));
        if (folder != lastFolder) {
            MakeFolders(folder);
            lastFolder = folder;
        }
        if (safe) ::link((old + relative).constData(), target.constData());
        else ::rename((old + relative).constData(), target.constData());
    }
    if (safe) {
        WriteRecordsOnce(to + "records.tri", records);
        SyncFilesystemOf(to);
        for (const QByteArray& relative : relatives) ::unlink((old + relative).constData());
    }
    // The emptied old folders, each album's and then its artist's, and the old top.
    QByteArray lastRemoved;
    for (const QByteArray& relative : relatives) {
        QByteArray folder = old + relative.left(relative.lastIndexOf('/'));
        if (folder == lastRemoved) continue;
        lastRemoved = folder;
        while (folder.size() > old.size() && ::rmdir(folder.constData()) == 0) folder.truncate(folder.lastIndexOf('/'));
    }
    ::rmdir(old.constData());
    if (!safe) WriteRecordsOnce(to + "records.tri", records);
    SyncFilesystemOf(to);
    if (note >= 0) ::ftruncate(note, 0);  // every noted old name is gone, on the disk
    const double s = t.nsecsElapsed() / 1e9;
    if (note >= 0) ::close(note);
    *from = now;
    return s;
}

void BM_LibraryMove(benchmark::State& state) {
    const int rows = int(state.range(0));
    const QString root = gHome + QStringLiteral("/lib-%1").arg(rows);
    const QString music = root + QStringLiteral("/music/");
    QString floorAt = gHome + QStringLiteral("/floor-%1/").arg(rows);
    QByteArray recordBytes;
    QDir().mkpath(music);
    const QString library = MakeLibrary(root, music, rows, &recordBytes);
    if (library.isEmpty() || !MakeTree(music, rows) || !MakeTree(floorAt, rows)) {
        state.SkipWithError("could not make the library");
        return;
    }
    gWindow->LoadLibraryFile(library);
    QCoreApplication::processEvents();
    if (gWindow->MP3_List->Count() != rows) {
        state.SkipWithError("the library did not load");
        return;
    }
    std::vector<double> moves, floors, safeFloors, notedFloors;
    QString last;
    for (auto _ : state) {
        state.PauseTiming();
        floors.push_back(Floor(&floorAt, rows, recordBytes, FloorKind::Renamed));
        safeFloors.push_back(Floor(&floorAt, rows, recordBytes, FloorKind::Safe));
        notedFloors.push_back(Floor(&floorAt, rows, recordBytes, FloorKind::Noted));
        const QString to = gHome + QStringLiteral("/moved%1").arg(++gRun);
        QDir().mkpath(to);
        ui::script::Clear();
        ui::script::QueueFolder(to);
        ::sync();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->mnu_Library_Move_Click();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        moves.push_back(s);
        if (LibraryFolder != to + QLatin1Char('/')) state.SkipWithError("the library did not move");
        last = to;
    }
    if (!QFile::exists(LibraryFolder + TrackPath(rows - 1)) || QDir(music).exists())
        state.SkipWithError("the move is not complete");
    const double move = benchsupport::Median(moves), floor = benchsupport::Median(floors),
                 safeFloor = benchsupport::Median(safeFloors), notedFloor = benchsupport::Median(notedFloors);
    state.counters["rows"] = rows;
    state.counters["ms_per_track"] = move * 1e3 / rows;
    state.counters["floor_ms_per_track"] = floor * 1e3 / rows;
    state.counters["safe_floor_ms_per_track"] = safeFloor * 1e3 / rows;
    state.counters["ratio"] = floor > 0 ? move / floor : 0;
    state.counters["safe_ratio"] = safeFloor > 0 ? move / safeFloor : 0;
    state.counters["noted_floor_ms_per_track"] = notedFloor * 1e3 / rows;
    state.counters["noted_ratio"] = notedFloor > 0 ? move / notedFloor : 0;
    if (move <= 0 || floor <= 0 || safeFloor <= 0 || notedFloor <= 0) state.SkipWithError("a time could not be taken");
    // The trees go before the next size (not timed).
    gWindow->CloseLibrary();
    QDir(last).removeRecursively();
    QDir(floorAt).removeRecursively();
    QDir(root).removeRecursively();
}

BENCHMARK(BM_LibraryMove)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    gHome = start.Folder();
    benchlibrary::UseDataFolder(gHome);
    gPlain = gHome + QStringLiteral("/plain.mp3");
    if (!benchlibrary::MakeToneMp3(gPlain)) {
        std::fprintf(stderr, "could not encode the track\n");
        return 1;
    }
    return benchsupport::RunInMainWindow(argc, argv, &gWindow, [](Base& window) { window.InitiateCombosAndArrays(); });
}
