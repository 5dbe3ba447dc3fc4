#pragma once
// Libraries of generated tracks for the benchmarks of whole-library commands: the program's data
// folder in the run's home, one short MP3 made by lame and copied into album folders, or
// real-sized tracks of each kind with tags of their own, an empty library file set over them,
// and a main window that takes the files in with Library > Refresh. Header only; used by the
// backup, move, print, refresh and quick-retag benchmarks.

#include "app/core/folders.h"
#include "app/library/global.h"
#include "bench/support/bench_support.h"
#include "app/window/base.h"
#include "platform/listview/listview.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace benchlibrary {

// Points the program's data folder (its work files) into the run's home made by
// benchsupport::BenchStart in `folder`, and makes it.
inline void UseDataFolder(const QString& folder) {
    DataFolder = folder + QStringLiteral("/home/.local/share/OrvoTunarium/");
    QDir().mkpath(DataFolder);
}

// Half a second of a tone, encoded by lame (the benchmarks' one plain MP3).
inline bool MakeToneMp3(const QString& path) { return benchsupport::MakePlainMp3(path); }

// `albums` folders "Artist nn/Album nn" of `tracks` copies of `plain` below `music` (ending in
// "/"); the paths made are appended to `paths`.
inline bool MakeAlbumTree(const QString& plain, const QString& music, int albums, int tracks, QStringList* paths) {
    for (int a = 0; a < albums; ++a) {
        const QString folder = music + QStringLiteral("Artist %1/Album %2").arg(a / 10, 3, 10, QLatin1Char('0')).arg(a % 10);
        if (!QDir().mkpath(folder)) return false;
        for (int t = 1; t <= tracks; ++t) {
            const QString path = folder + QStringLiteral("/%1 - Song.mp3").arg(t, 2, 10, QLatin1Char('0'));
            if (!QFile::copy(plain, path)) return false;
            paths->append(path);
        }
    }
    return true;
}

// A library of one kind of real-sized track (benchsupport::TrackKind): its file set's folder, the
// library folder below it and its files, in albums of 10 tracks.
struct KindLibrary {
    QString root;     // the library file set's folder
    QString music;    // the library folder (ending in "/")
    QString library;  // the library file, once written
    QStringList paths;
};

// Makes `lib` of `files` tracks of the kind in `home`/lib-<kind>: each a copy of `base` with a
// tag of its own (benchsupport::MakeTaggedCopies).
inline bool MakeKindLibrary(KindLibrary* lib, int kind, const QString& home, const QString& base, int files) {
    lib->root = home + QStringLiteral("/lib-") + QString::fromLatin1(benchsupport::TrackKindName(kind));
    lib->music = lib->root + QStringLiteral("/music/");
    lib->paths.clear();
    for (int i = 0; i < files; ++i) {
        const int album = i / 10;
        lib->paths << lib->music + QStringLiteral("Artist %1/Album %2/%3 - Song.mp3")
                                       .arg(album / 10, 3, 10, QLatin1Char('0'))
                                       .arg(album % 10, 2, 10, QLatin1Char('0'))
                                       .arg(i % 10 + 1, 2, 10, QLatin1Char('0'));
    }
    return QDir().mkpath(lib->music) && benchsupport::MakeTaggedCopies(base, lib->paths);
}

// One library of `files` tracks for each kind of track (benchsupport::TrackKind) in `home`: the
// three tracks encoded once, then each copied with a tag of its own (MakeKindLibrary); the size
// of each kind's track is printed. False (with the reason on stderr) when a step failed.
inline bool MakeKindLibraries(KindLibrary libs[benchsupport::kTrackKinds], const QString& home, int files) {
    QString bases[benchsupport::kTrackKinds];
    if (!benchsupport::MakeRealTracks(home, bases)) {
        std::fprintf(stderr, "could not encode the tracks\n");
        return false;
    }
    for (int kind = 0; kind < benchsupport::kTrackKinds; ++kind) {
        if (!MakeKindLibrary(&libs[kind], kind, home, bases[kind], files)) {
            std::fprintf(stderr, "could not make the library folders\n");
            return false;
        }
        std::printf("%s: %d files of %lld bytes\n", benchsupport::TrackKindName(kind), files,
                    static_cast<long long>(QFile(bases[kind]).size()));
    }
    std::fflush(stdout);
    return true;
}

// An empty library file set in `root` over the library folder `music`; returns the library file.
inline QString WriteLibraryFiles(const QString& root, const QString& music) {
    const QString records = root + QStringLiteral("/Trackfile001.tri");
    const QString freeIds = root + QStringLiteral("/IDfile001.tri");
    const QString library = root + QStringLiteral("/Bench.otl");
    QFile otl(library);
    if (!otl.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    otl.write(QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3\r\nBAK_FOLDER=\r\n"
                             "ALBUM_COUNT=0\r\nID_COUNT=0\r\n")
                  .arg(records, freeIds, music)
                  .toUtf8());
    otl.close();
    for (const QString& f : {records, freeIds}) {
        QFile file(f);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    }
    return library;
}

// Copies every file beside itself (its bytes read and written) and flushes the filesystem once:
// the least work of any program that leaves a new copy of every file on the disk. Returns the
// seconds; the copies are removed again (not timed).
inline double CopySeconds(const QStringList& paths) {
    QElapsedTimer t;
    t.start();
    for (const QString& path : paths)
        benchsupport::PlainCopy(QFile::encodeName(path), QFile::encodeName(path + QStringLiteral(".copy")));
    if (!paths.isEmpty()) benchsupport::SyncFilesystemOf(QFileInfo(paths.first()).path());
    const double s = t.nsecsElapsed() / 1e9;
    for (const QString& path : paths) QFile::remove(path + QStringLiteral(".copy"));
    return s;
}

// Rebuilds every file as a program that rewrites it whole must: a new copy beside it (its bytes
// read and written), renamed over it, so that the old file's blocks are freed, and one flush of
// the filesystem at the end. This is the fair floor of a command that rewrites every track
// anew: on a disk with online discard freeing the old blocks costs a third of the copy or more,
// which a copy alone leaves out. The files keep their bytes (each is replaced by its own copy).
// Returns the seconds; 0 when a step failed.
inline double RebuildSeconds(const QStringList& paths) {
    QElapsedTimer t;
    t.start();
    bool ok = true;
    for (const QString& path : paths) {
        const QByteArray target = QFile::encodeName(path);
        const QByteArray copy = target + ".rebuild";
        ok = benchsupport::PlainCopy(target, copy) && ::rename(copy.constData(), target.constData()) == 0 && ok;
    }
    if (!paths.isEmpty()) benchsupport::SyncFilesystemOf(QFileInfo(paths.first()).path());
    return ok ? t.nsecsElapsed() / 1e9 : 0;
}

// The start of a benchmark program of the library commands over real-sized tracks: the data
// folder in the run's home (`start`'s folder), the library folder "<home>/music/" and the
// tracks of each kind encoded once. False, said on stderr, when the tracks could not be made.
inline bool StartWithRealTracks(const benchsupport::BenchStart& start, QString* home, QString* music,
                                QString bases[benchsupport::kTrackKinds]) {
    *home = start.Folder();
    UseDataFolder(*home);
    *music = *home + QStringLiteral("/music/");
    if (benchsupport::MakeRealTracks(*home, bases)) return true;
    std::fprintf(stderr, "could not encode the tracks\n");
    return false;
}

// The library sizes of the per-row commands: 1,000, 10,000 and 100,000 rows, three passes each,
// timed by the benchmark itself.
inline void RowSizes(benchmark::internal::Benchmark* b) {
    b->ArgName("rows")->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

// Writes each of `pieces` (bytes at an offset) at its offset in `path` (a copy of a record file)
// and flushes once: the least work of any program that changes those records on disk. Returns
// the seconds (0 when a write failed).
inline double InPlaceSeconds(const QString& path, const std::vector<std::pair<qint64, QByteArray>>& pieces) {
    QElapsedTimer t;
    t.start();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    bool ok = true;
    for (const auto& [offset, bytes] : pieces)
        ok = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset) == bytes.size() && ok;
    ok = ::fdatasync(fd) == 0 && ok;
    ::close(fd);
    return ok ? t.nsecsElapsed() / 1e9 : 0;
}

// Gives each file of `moves` (from, to) its new name, makes a folder a new name goes into where it
// is missing, removes each folder a file left when it is empty then, writes each of `pieces` at
// its offset in `records` (a copy of a record file; nothing when empty), and flushes what changed
// once: the records' data and each folder whose names changed, each by itself while they are few
// (a flush of the whole filesystem would also wait for whatever else the machine is writing),
// else the filesystem once (a flush of each of many folders costs a journal commit or a flush of
// the device's cache each), as the program's own flushes choose. The least work of any program
// that gives files new names, records them and leaves both on the disk. Returns the seconds; 0
// when a step failed.
inline double RenameSeconds(const std::vector<std::pair<QString, QString>>& moves, const QString& records = QString(),
                            const std::vector<std::pair<qint64, QByteArray>>& pieces = {}) {
    std::vector<std::pair<QByteArray, QByteArray>> names;
    for (const auto& [from, to] : moves) names.emplace_back(QFile::encodeName(from), QFile::encodeName(to));
    const auto folderOf = [](const QByteArray& path) { return path.left(path.lastIndexOf('/')); };
    QElapsedTimer t;
    t.start();
    bool ok = true;
    std::vector<QByteArray> left, changed;
    const auto note = [](std::vector<QByteArray>* folders, const QByteArray& folder) {
        if (std::find(folders->begin(), folders->end(), folder) == folders->end()) folders->push_back(folder);
    };
    for (const auto& [from, to] : names) {
        bool renamed = ::rename(from.constData(), to.constData()) == 0;
        if (!renamed && errno == ENOENT && QDir().mkpath(QFile::decodeName(folderOf(to))))
            renamed = ::rename(from.constData(), to.constData()) == 0;
        ok = renamed && ok;
        note(&changed, folderOf(to));
        if (folderOf(from) != folderOf(to)) note(&left, folderOf(from));
    }
    for (const QByteArray& folder : left) {
        // A folder removed changes the one that held it; one still holding files stays as it was.
        if (::rmdir(folder.constData()) == 0) note(&changed, folderOf(folder));
        else note(&changed, folder);
    }
    // The program's durability batch flushes up to this many files and folders one by one.
    constexpr size_t kFewToFlushOneByOne = 16;
    const bool few = changed.size() + (records.isEmpty() ? 0 : 1) <= kFewToFlushOneByOne;
    if (!records.isEmpty()) {
        const int fd = ::open(QFile::encodeName(records).constData(), O_WRONLY | O_CLOEXEC);
        ok = fd >= 0 && ok;
        for (const auto& [offset, bytes] : pieces)
            ok = fd >= 0 && ::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset) == bytes.size() && ok;
        ok = fd >= 0 && (!few || ::fdatasync(fd) == 0) && ok;
        if (fd >= 0) ::close(fd);
    }
    if (!few && !changed.empty()) {
        benchsupport::SyncFilesystemOf(QFile::decodeName(changed.front()));
        return ok ? t.nsecsElapsed() / 1e9 : 0;
    }
    for (const QByteArray& folder : changed) {
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0 && ok;
        if (fd >= 0) ::close(fd);
    }
    return ok ? t.nsecsElapsed() / 1e9 : 0;
}

// Opens the library and takes every file of its folder in (message boxes answered by default).
inline bool OpenAndFill(Base* window, const QString& library, int expected) {
    window->OpenLibrary(library);
    window->mnu_Library_Refresh_Click();
    return window->MP3_List->Count() == expected;
}

}  // namespace benchlibrary
