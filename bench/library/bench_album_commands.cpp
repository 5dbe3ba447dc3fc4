// The commands that act on an album's rows, on libraries of 1,000, 10,000 and 100,000 rows, each
// with the list in both modes: unsorted (as a load leaves it) and sorted (kept in Folder order,
// as Library > Sort, Relocate and Library > New leave it). A cost that grows with the library
// shows as a per-track time that grows with the rows:
//   BM_RetagAlbum/rows/sorted      Tracks > Quick Retag > Album of each touched album in turn (its
//                                  first row selected); the tracks are put back as they were made
//                                  and the library loaded anew before each pass (not timed), so
//                                  that every pass writes every track;
//   BM_RetagAlbumUnchanged/rows/sorted  the same over tracks that are its own output already (one
//                                  run before, not timed): the path that writes nothing; floor:
//                                  every track's tag read once;
//   BM_TagSelectionVA/rows/sorted  Tag Selection > Various Artists on (off in the next pass) of each
//                                  touched album's rows, selected;
//   BM_AlbumWindow/rows/sorted     "Tag selection as Album..." of each touched album's rows (a new
//                                  album name per pass, OK); these two, as Quick Retag > Album,
//                                  find the tracks as they were made at every pass;
//   BM_RenameAlbum/rows/sorted     Library > Rename > Album of each touched album in turn; the
//                                  library is loaded anew and the files get their first names back
//                                  before each pass (not timed), and the list's Album index, which
//                                  the first album command after a load makes, is made then too
//                                  (index_ms: its median time, once per load); floor: each
//                                  renamed file given its name back, the touched records written
//                                  at their places in a copy of the record file, and one flush.
// The touched tracks are real-sized (4 minutes, 128 kbit/s, an ID3v2.4 tag written by mutagen:
// "Artist 0", albums "Album 0" to "Album 5", each in a folder of its own; an album of one track is
// passed over), the first rows of the library; every other row's record names a file that is not
// on disk, in albums of twelve rows. Counters:
// ms_per_track and floor_ms_per_track (the medians divided by the touched tracks; floor, unless
// said otherwise: each album's files rebuilt, each copied and renamed over the old one, and one
// flush) and "ratio".
// TUNARIUM_BENCH_FILES sets the number of touched tracks (default 50).

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/tagedit/super_tagging.h"
#include "app/tags/id3.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_row_window.h"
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
#include <QHash>
#include <QLineEdit>
#include <QMap>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

using benchsupport::Median;

int gTouched = 50;
QString gHome, gMusic;
QStringList gPaths;  // the touched tracks: rows and IDs 1..gTouched
Base* gWindow = nullptr;

struct Library {
    QString file, records, freeIds;
    QByteArray recordBytes;
};
std::map<int, Library> gLibraries;  // by rows

// The fields of record `id`: a touched track's as its tag gives them, else a generated row.
QStringList FieldsOf(int id) {
    if (id <= gPaths.size()) {
        const QFileInfo info(gPaths.at(id - 1));
        const int n = id;  // the tag's number
        return {QStringLiteral("Artist %1").arg(n / 100), QStringLiteral("Album %1").arg(n / 10), QString::number(n % 10 + 1),
                QStringLiteral("Song %1").arg(n), QStringLiteral("04:00"), QStringLiteral("2004"), QStringLiteral("Rock"),
                QStringLiteral("No"), info.path(), info.fileName(), TrackIdText(id), QStringLiteral("2023-05-17 12:34:56"),
                QString::number(info.size())};
    }
    const int album = (id - 1) / 12, artist = album / 3;
    return {QStringLiteral("Band %1").arg(artist), QStringLiteral("Record %1").arg(album), QString::number((id - 1) % 12 + 1),
            QStringLiteral("Piece %1").arg(id), QStringLiteral("03:30"), QString::number(1970 + id % 50), QStringLiteral("Pop"),
            QStringLiteral("No"), gMusic + QStringLiteral("Gone/Band %1/Record %2").arg(artist).arg(album),
            QStringLiteral("%1 - Piece %2.mp3").arg((id - 1) % 12 + 1, 2, 10, QLatin1Char('0')).arg(id), TrackIdText(id),
            QStringLiteral("2023-05-17 12:34:56"), QString::number(4000000 + id)};
}

bool MakeLibrary(int rows) {
    Library lib;
    const QString folder = gHome + QStringLiteral("/albums-%1").arg(rows);
    QDir().mkpath(folder);
    lib.records = folder + QStringLiteral("/Trackfile001.tri");
    lib.freeIds = folder + QStringLiteral("/IDfile001.tri");
    lib.file = folder + QStringLiteral("/Albums.otl");
    for (int id = 1; id <= rows; ++id) {
        QByteArray record;
        if (!BuildTrackRecordBytes(id, JoinTrackRecord(FieldsOf(id)), &record)) return false;
        lib.recordBytes += record;
    }
    QFile otl(lib.file);
    if (!otl.open(QIODevice::WriteOnly) ||
        otl.write(QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3\r\nBAK_FOLDER=\r\n"
                                 "ALBUM_COUNT=%4\r\nID_COUNT=%4\r\n")
                      .arg(lib.records, lib.freeIds, gMusic)
                      .arg(rows)
                      .toUtf8()) <= 0)
        return false;
    gLibraries[rows] = lib;
    return true;
}

// The library of `rows` rows as generated, loaded, its list in the mode asked for.
bool Load(int rows, bool sorted) {
    const Library& lib = gLibraries[rows];
    if (!fs::ReplaceFileWithData(lib.records, lib.recordBytes) || !fs::ReplaceFileWithData(lib.freeIds, QByteArray()))
        return false;
    gWindow->LoadLibraryFile(lib.file);
    QCoreApplication::processEvents();
    if (sorted)
        gWindow->MP3_List->SortBy({FieldFolder, FieldFilename}, listview::SortAscending);
    else
        gWindow->MP3_List->SetSorted(false);
    QCoreApplication::processEvents();
    return gWindow->MP3_List->Count() == rows;
}

// The list rows of each touched album (by the folder of its tracks), in list order.
QMap<QString, QVector<int>> TouchedAlbums() {
    QMap<QString, QVector<int>> albums;
    listview::ListView* list = gWindow->MP3_List;
    for (int r = 1; r <= list->Count(); ++r)
        if (TrackIdFromText(list->SubItem(r, FieldId)) <= gTouched) albums[list->SubItem(r, FieldFolder)].append(r);
    return albums;
}

void Select(const QVector<int>& rows) {
    gWindow->MP3_List->SetSelectedItem(0);
    gWindow->MP3_List->SetSelectedItem(rows.first());
    gWindow->MP3_List->SelectRows(rows);
}

// Each album's files rebuilt (copied, renamed over the old ones) and one flush: the least a writer
// of every track does (benchlibrary::RebuildSeconds).
double Floor() {
    double floor = 0;
    QMap<QString, QStringList> byFolder;
    for (const QString& path : std::as_const(gPaths)) byFolder[QFileInfo(path).path()].append(path);
    for (const QStringList& paths : std::as_const(byFolder)) floor += benchlibrary::RebuildSeconds(paths);
    return floor;
}

void Report(benchmark::State& state, const std::vector<double>& command, const std::vector<double>& floor, int tracks) {
    const double c = Median(command), f = Median(floor);
    state.counters["tracks"] = tracks;
    state.counters["ms_per_track"] = tracks > 0 ? c * 1e3 / tracks : 0;
    state.counters["floor_ms_per_track"] = tracks > 0 ? f * 1e3 / tracks : 0;
    state.counters["ratio"] = f > 0 ? c / f : 0;
    if (c <= 0 || f <= 0 || tracks == 0) state.SkipWithError("a time could not be taken");
    if (!ui::script::History().isEmpty()) state.SkipWithError("a command showed a message");
}

// The list's index of the Album column, made once after a load by the first album command and
// kept with the list from then on: made here, untimed, so that a benchmark that loads the library
// anew before each pass times each command as it runs in a session (the one-time cost per load is
// reported apart, as index_ms). Returns the seconds it took.
double MakeAlbumIndex() {
    QElapsedTimer t;
    t.start();
    gWindow->MP3_List->Model()->RowsWithText(FieldAlbum, gWindow->MP3_List->SubItem(1, FieldAlbum));
    return t.nsecsElapsed() / 1e9;
}

// Runs `command(album rows, pass)` once per touched album in each pass, timing the command alone,
// beside `floor` (Floor when empty); `beforePass` runs before each pass, not timed, and the
// library is loaded anew after it.
void PerAlbum(benchmark::State& state, const std::function<void(const QVector<int>&, int)>& command,
              const std::function<void()>& beforePass = {}, const std::function<double()>& floor = {}) {
    const int rows = int(state.range(0));
    const bool sorted = state.range(1) != 0;
    if (!Load(rows, sorted)) state.SkipWithError("the library did not load");
    ui::script::Clear();
    std::vector<double> times, floors, indexes{MakeAlbumIndex()};
    int pass = 0, tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++pass;
        if (beforePass) {
            beforePass();
            if (!Load(rows, sorted)) state.SkipWithError("the library did not load");
            indexes.push_back(MakeAlbumIndex());
        }
        const QMap<QString, QVector<int>> albums = TouchedAlbums();
        state.ResumeTiming();
        double s = 0;
        tracks = 0;
        for (const QVector<int>& album : albums) {
            state.PauseTiming();
            // The rows as they are now: an earlier command may have moved them.
            QVector<int> now = TouchedAlbums().value(gWindow->MP3_List->SubItem(album.first(), FieldFolder), album);
            state.ResumeTiming();
            // (An album of one track is no selection of many for the album window.)
            if (now.size() < 2) continue;
            QElapsedTimer t;
            t.start();
            command(now, pass);
            s += t.nsecsElapsed() / 1e9;
            tracks += int(now.size());
        }
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        floors.push_back(floor ? floor() : Floor());
        if (gWindow->MP3_List->Sorted() != sorted) state.SkipWithError("the list changed its mode");
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["index_ms"] = Median(indexes) * 1e3;
    Report(state, times, floors, tracks);
}

void RetagAlbum(const QVector<int>& rows, int) {
    gWindow->MP3_List->SetSelectedItem(rows.first());
    gWindow->mnu_Retag_Album_Click();
}

// The touched tracks as they were made (their tags mutagen's), not timed: each pass writes every
// track.
void TracksBack() {
    if (!benchrows::PutTouchedTracksBack()) std::fprintf(stderr, "the tracks could not be put back\n");
}

void BM_RetagAlbum(benchmark::State& state) { PerAlbum(state, RetagAlbum, TracksBack); }

// Quick Retag > Album of tracks that are its own output already (written once before, not timed):
// the path that writes nothing, beside reading every track's tag once.
void BM_RetagAlbumUnchanged(benchmark::State& state) {
    TracksBack();
    if (Load(int(state.range(0)), state.range(1) != 0))
        for (const QVector<int>& album : TouchedAlbums()) RetagAlbum(album, 0);
    PerAlbum(state, RetagAlbum, {}, [] { return benchsupport::ReadTagsOnceSeconds(gPaths); });
}

// Tag Selection and the album window over the tracks as they were made (put back before every
// pass, not timed): each pass rewrites every track whole, as their floor does (a second pass over
// their own output would write the tags in place).
void BM_TagSelectionVA(benchmark::State& state) {
    PerAlbum(
        state,
        [](const QVector<int>& rows, int pass) {
            Select(rows);
            if (pass % 2) gWindow->mnu_Tag_sel_VA_On_Click();
            else gWindow->mnu_Tag_sel_VA_Off_Click();
        },
        TracksBack);
}

void BM_AlbumWindow(benchmark::State& state) {
    SuperTagging* window = gWindow->AlbumTagWindow();
    window->SettleMilliseconds = 0;
    int k = 0;
    PerAlbum(state, [window, &k](const QVector<int>& rows, int pass) {
        Select(rows);
        ++k;
        QTimer::singleShot(0, window, [window, k, pass] {
            if (!window->isVisible()) return;
            window->TextAlbum->setText(QStringLiteral("Album %1 of pass %2").arg(k).arg(pass));
            window->CommandOK_Click();
        });
        gWindow->CommandSuperTag_Click();
    }, TracksBack);
}

// The touched tracks under their first names again: a Rename gave them the scheme's names.
void FirstNamesBack() {
    listview::ListView* list = gWindow->MP3_List;
    for (int r = 1; r <= list->Count(); ++r) {
        const qint32 id = TrackIdFromText(list->SubItem(r, FieldId));
        if (id < 1 || id > gTouched) continue;
        const QString now = list->SubItem(r, FieldFolder) + QLatin1Char('/') + list->SubItem(r, FieldFilename);
        if (now != gPaths.at(id - 1)) QFile::rename(now, gPaths.at(id - 1));
    }
}

// The floor of a rename: each renamed track given its first name back (the renames the command
// made, once), the touched records written at their places in a copy of the record file, and one
// flush (benchlibrary::RenameSeconds). A rename reads and writes no track's bytes.
double RenameFloor(int rows) {
    const Library& lib = gLibraries[rows];
    std::vector<std::pair<QString, QString>> moves;
    listview::ListView* list = gWindow->MP3_List;
    for (int r = 1; r <= list->Count(); ++r) {
        const qint32 id = TrackIdFromText(list->SubItem(r, FieldId));
        if (id < 1 || id > gTouched) continue;
        const QString now = list->SubItem(r, FieldFolder) + QLatin1Char('/') + list->SubItem(r, FieldFilename);
        if (now != gPaths.at(id - 1)) moves.emplace_back(now, gPaths.at(id - 1));
    }
    std::vector<std::pair<qint64, QByteArray>> records;
    qint64 offset = 0;
    for (int id = 1; id <= gTouched; ++id) {
        QByteArray record;
        BuildTrackRecordBytes(id, JoinTrackRecord(FieldsOf(id)), &record);
        records.emplace_back(offset, record);
        offset += record.size();
    }
    const QString copy = lib.records + QStringLiteral(".floor");
    QFile::remove(copy);
    if (!fs::ReplaceFileWithData(copy, lib.recordBytes)) return 0;
    const double s = benchlibrary::RenameSeconds(moves, copy, records);
    QFile::remove(copy);
    return moves.empty() ? 0 : s;
}

void BM_RenameAlbum(benchmark::State& state) {
    const int rows = int(state.range(0));
    PerAlbum(
        state,
        [](const QVector<int>& rows, int) {
            gWindow->MP3_List->SetSelectedItem(rows.first());
            gWindow->mnu_Library_Rename_Album_Click();
        },
        FirstNamesBack, [rows] { return RenameFloor(rows); });
    FirstNamesBack();
}

void Sizes(benchmark::internal::Benchmark* b) {
    benchsupport::RowSizesInBothModes(b, 3);
}
BENCHMARK(BM_RetagAlbum)->Apply(Sizes);
BENCHMARK(BM_RetagAlbumUnchanged)->Apply(Sizes);
BENCHMARK(BM_TagSelectionVA)->Apply(Sizes);
BENCHMARK(BM_AlbumWindow)->Apply(Sizes);
BENCHMARK(BM_RenameAlbum)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    gTouched = benchsupport::RealTrackCount(gTouched);
    return benchrows::RunRowCommandBenchmarks(
        argc, argv, gTouched,
        // In the folder of the album its tag names (the tag of the n-th track names album n / 10).
        [](const QString& music, int i) {
            return music + QStringLiteral("Real/Album %1/%2 - Song %3.mp3")
                               .arg((i + 1) / 10)
                               .arg((i + 1) % 10 + 1, 2, 10, QLatin1Char('0'))
                               .arg(i + 1);
        },
        MakeLibrary, &gHome, &gMusic, &gPaths, &gWindow);
}
