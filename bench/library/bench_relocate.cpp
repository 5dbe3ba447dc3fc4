// Library > Relocate > Selection on libraries of 1,000, 10,000 and 100,000 rows, each beside its
// floor measured in the same run, so that a cost that grows with the library shows as a per-track
// time that grows with the rows. The library is sorted before every pass (record i = row i, IDs
// 1..n, as Library > Sort and every Relocate leave it), and the touched tracks (real-sized,
// 4 minutes at 128 kbit/s with LAME's Info header, an ID3v2.4 tag written by mutagen) are its
// rows that move:
//   BM_RelocateSorted/rows   the common case: each touched track moves into the album folder
//                            its row names, from the folder beside the album folder before it,
//                            so that the touched rows change places among themselves (each
//                            changes its ID) and no other row does;
//   BM_RelocateFirstToLast/rows  the worst case: the touched tracks lie in the folder that sorts
//                            first and move into one that sorts last, so that every row between
//                            (all of them) changes its ID;
//   BM_RelocateSortedMode/rows   the common case with the list in its sorted mode (as Library >
//                            Sort leaves it in the session), where the load leaves it in file order.
//   BM_RelocateAll/rows, BM_RenameAll/rows  Library > Relocate > All and Library > Rename > All
//                            of a library of 1,000 or 10,000 rows whose every file is on disk (a
//                            short MP3: neither command reads the audio) and moves: each lies in a
//                            folder of its album's own, not the one the folder scheme gives, under
//                            a name the file name scheme does not give.
// Floor: each file renamed once (a folder made where one is missing, the folders left empty
// removed), the records that differ between the library before and after (by ID: the moved
// tracks' and the renumbered rows') written once at their places in a copy of the record file (a
// run of adjacent ones in one write), and one flush of the filesystem. Every other row's record is real-sized too and names a
// file that is not on disk. Counters: ms_per_track and floor_ms_per_track (the medians divided by
// the touched tracks), "ratio" (median command / median floor) and "changed" (the records that
// differ). TUNARIUM_BENCH_FILES sets the number of touched tracks (default 50).
//
// Everything is generated once per run (outside every timed region) in a temporary folder that
// also holds the run's HOME and XDG folders, each library when the first benchmark that needs it
// starts (a run filtered to the libraries of 1,000 rows makes no larger one); the files go back to
// their first places, and the library's files to their sorted content, before each pass (not
// timed).

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/naming.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace {

using benchsupport::Median;

int gTouched = 50;  // set from TUNARIUM_BENCH_FILES in main
QString gHome, gMusic;
QStringList gFiles;  // the touched tracks' file names (Relocate keeps them)
QSet<QString> gNames;  // the same
Base* gWindow = nullptr;

enum class Case { Sorted, FirstToLast };

// The album folder the folder scheme gives a touched track's row.
QString TargetFolder(const QString& artist, const QString& album) {
    return BuildTargetFolder(2, artist, album, QStringLiteral("Rock"), QStringLiteral("2001"));
}

// The touched track `t`'s row: its artist and album (which give its album folder) and the folder
// it lies in before the pass.
struct Touched {
    QString artist, album, folder;
};

Touched TouchedTrack(Case c, int t) {
    const int albums = (gTouched + 9) / 10;
    const QString album = QStringLiteral("Album %1").arg(t / 10);
    if (c == Case::Sorted) {
        // Each album's tracks lie in the folder beside that of the album before it (its name and
        // a word more) and move on into their own: the touched rows change places among
        // themselves, and no other row does.
        const QString before = QStringLiteral("Album %1").arg((t / 10 + albums - 1) % albums);
        return {QStringLiteral("Real"), album, TargetFolder(QStringLiteral("Real"), before) + QStringLiteral(" old")};
    }
    // From the first folder of the library to its last.
    return {QStringLiteral("ZZZZ Last"), album, gMusic + QStringLiteral("0000 First/") + album};
}

// The 13 fields of the row of ID `id` in the library as generated (unsorted): the touched rows
// first, then rows naming a file of an album folder that is not on disk.
QStringList FieldsOf(Case c, int id) {
    const int album = (id - 1) / 12, artist = album / 4;
    QString folder, file, artistName = QStringLiteral("Artist %1").arg(artist), albumName = QStringLiteral("Album number %1").arg(album);
    if (id <= gTouched) {
        const Touched t = TouchedTrack(c, id - 1);
        folder = t.folder;
        file = gFiles.at(id - 1);
        artistName = t.artist;
        albumName = t.album;
    } else {
        folder = gMusic + QStringLiteral("%1/Artist %2/Album number %3").arg(QChar(QLatin1Char('A' + artist % 26))).arg(artist).arg(album);
        file = QStringLiteral("%1 - A song with the title %2.mp3").arg((id - 1) % 12 + 1, 2, 10, QLatin1Char('0')).arg(id);
    }
    return {artistName, albumName, QString::number((id - 1) % 12 + 1), QStringLiteral("A song with the title %1").arg(id),
            QStringLiteral("0%1:%2").arg(id % 6 + 2).arg(id % 60, 2, 10, QLatin1Char('0')),
            id <= gTouched ? QStringLiteral("2001") : QString::number(1960 + id % 60),
            QStringLiteral("Rock"), QStringLiteral("No"), folder, file, TrackIdText(id),
            QStringLiteral("2023-05-17 12:34:56"), QString::number(3000000 + id * 7)};
}

// A library of one case and size, sorted: its files and their content after Library > Sort.
struct Library {
    QString file, records, freeIds;
    QByteArray recordBytes;  // the record file, sorted
    QByteArray libraryBytes; // the library file, after the sort
};
std::map<std::pair<int, int>, Library> gLibraries;  // by case and rows

bool WriteLibraryFile(const Library& lib, int rows) {
    return fs::ReplaceFileWithData(
        lib.file, QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3\r\nBAK_FOLDER=\r\n"
                                 "ALBUM_COUNT=%4\r\nID_COUNT=%4\r\n")
                      .arg(lib.records, lib.freeIds, gMusic)
                      .arg(rows)
                      .toUtf8());
}

// Puts the touched files where the rows of case `c` name them (not timed).
bool PlaceTouchedFiles(Case c) {
    for (int t = 0; t < gTouched; ++t) {
        const QString to = TouchedTrack(c, t).folder + QLatin1Char('/') + gFiles.at(t);
        QDir().mkpath(QFileInfo(to).path());
        if (QFileInfo::exists(to)) continue;
        bool placed = false;
        for (const Case other : {Case::Sorted, Case::FirstToLast}) {
            for (const bool target : {false, true}) {
                const Touched was = TouchedTrack(other, t);
                const QString folder = target ? TargetFolder(was.artist, was.album) : was.folder;
                const QString from = folder + QLatin1Char('/') + gFiles.at(t);
                if (!placed && QFileInfo::exists(from)) placed = ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
            }
        }
        if (!placed) return false;
    }
    return true;
}

// The renames that put the touched files of case `c` back from the album folders a relocation
// gave them (those that are there).
std::vector<std::pair<QString, QString>> MovesBack(Case c) {
    std::vector<std::pair<QString, QString>> moves;
    for (int t = 0; t < gTouched; ++t) {
        const Touched was = TouchedTrack(c, t);
        const QString from = TargetFolder(was.artist, was.album) + QLatin1Char('/') + gFiles.at(t);
        if (QFileInfo::exists(from)) moves.emplace_back(from, was.folder + QLatin1Char('/') + gFiles.at(t));
    }
    return moves;
}

// `lib`'s files as sorted, loaded (the change journal a pass left is taken away first).
bool Load(const Library& lib, int rows) {
    QFile::remove(TrackRecordJournalPath(lib.records));
    if (!fs::ReplaceFileWithData(lib.records, lib.recordBytes) || !fs::ReplaceFileWithData(lib.freeIds, QByteArray()) ||
        !fs::ReplaceFileWithData(lib.file, lib.libraryBytes))
        return false;
    gWindow->LoadLibraryFile(lib.file);
    QCoreApplication::processEvents();
    return gWindow->MP3_List->Count() == rows;
}

// The files of a library in `folder` (made), its library file named `name`.
Library LibraryIn(const QString& folder, const QString& name) {
    Library lib;
    QDir().mkpath(folder);
    lib.records = folder + QStringLiteral("/Trackfile001.tri");
    lib.freeIds = folder + QStringLiteral("/IDfile001.tri");
    lib.file = folder + QLatin1Char('/') + name;
    return lib;
}

// Writes `lib`'s files over `records` (of `rows` rows), loads it and sorts it once, and keeps its
// sorted files.
bool WriteAndSort(Library* lib, const QByteArray& records, int rows) {
    if (!fs::ReplaceFileWithData(lib->records, records) || !fs::ReplaceFileWithData(lib->freeIds, QByteArray()) ||
        !WriteLibraryFile(*lib, rows))
        return false;
    gWindow->LoadLibraryFile(lib->file);
    QCoreApplication::processEvents();
    if (gWindow->MP3_List->Count() != rows) return false;
    gWindow->MP3_List->SetSelectedItem(1);
    gWindow->mnu_Library_Sort_Click();
    QFile f(lib->records), l(lib->file);
    if (!f.open(QIODevice::ReadOnly) || !l.open(QIODevice::ReadOnly)) return false;
    lib->recordBytes = f.readAll();
    lib->libraryBytes = l.readAll();
    return true;
}

// Generates the library of case `c` and `rows` rows, loads it and sorts it once, and keeps its
// sorted files.
bool MakeLibrary(Case c, int rows) {
    Library lib = LibraryIn(gHome + QStringLiteral("/lib-%1-%2").arg(int(c)).arg(rows), QStringLiteral("Rows.otl"));
    QByteArray records;
    ReserveRecordBuffer(&records, qsizetype(rows) * 260);
    for (int id = 1; id <= rows; ++id) {
        QByteArray record;
        if (!BuildTrackRecordBytes(id, JoinTrackRecord(FieldsOf(c, id)), &record)) return false;
        records += record;
    }
    if (!WriteAndSort(&lib, records, rows)) return false;
    gLibraries[{int(c), rows}] = lib;
    return true;
}

// The records of `after` (the record file with its journal) that differ from `before`'s, by ID,
// at their places in `after`: each run of adjacent ones as one piece. `count` receives how many
// records differ.
std::vector<std::pair<qint64, QByteArray>> ChangedRecords(const QByteArray& before, const QByteArray& after, size_t* count) {
    QHash<QByteArray, QByteArray> old;
    TrackRecordReader reader(before);
    TrackRecordReader::Record r;
    while (reader.Next(&r)) old.insert(r.key.toByteArray(), before.mid(r.offset, r.length));
    std::vector<std::pair<qint64, QByteArray>> changed;
    *count = 0;
    TrackRecordReader now(after);
    while (now.Next(&r)) {
        const QByteArray bytes = after.mid(r.offset, r.length);
        if (old.value(r.key.toByteArray()) == bytes) continue;
        ++*count;
        if (!changed.empty() && changed.back().first + changed.back().second.size() == r.offset)
            changed.back().second += bytes;
        else
            changed.emplace_back(r.offset, bytes);
    }
    return changed;
}

// The floor of a command that gave files new names in `lib` after it ran: the files renamed back
// by `moves` (the renames the command made, once, the folders they left removed), the records
// that changed (`changed` of them) written once at their places in a copy of the record file,
// and one flush (benchlibrary::RenameSeconds). The seconds.
double FloorSeconds(const Library& lib, const std::vector<std::pair<QString, QString>>& moves, size_t* changed) {
    QByteArray after;
    ReadTrackRecords(lib.records, &after);
    const auto records = ChangedRecords(lib.recordBytes, after, changed);
    const QString copy = lib.records + QStringLiteral(".floor");
    QFile::remove(copy);
    fs::ReplaceFileWithData(copy, after);
    const double s = benchlibrary::RenameSeconds(moves, copy, records);
    QFile::remove(copy);
    return s;
}

// The counters of `tracks` moved tracks: ms_per_track, floor_ms_per_track and "ratio" of the
// medians.
void Report(benchmark::State& state, const std::vector<double>& times, const std::vector<double>& floors, int tracks, bool moved) {
    if (!ui::script::History().isEmpty()) state.SkipWithError("the command showed a message");
    if (!moved) state.SkipWithError("a track did not move");
    const double cm = Median(times), f = Median(floors);
    state.counters["rows"] = double(state.range(0));
    state.counters["tracks"] = tracks;
    state.counters["ms_per_track"] = cm * 1e3 / tracks;
    state.counters["floor_ms_per_track"] = f * 1e3 / tracks;
    state.counters["ratio"] = f > 0 ? cm / f : 0;
    if (cm <= 0 || f <= 0) state.SkipWithError("a time could not be taken");
}

void Relocate(benchmark::State& state, Case c, bool sortedMode = false) {
    const int rows = int(state.range(0));
    if (!gLibraries.count({int(c), rows}) && !(PlaceTouchedFiles(c) && MakeLibrary(c, rows))) {
        state.SkipWithError("the library could not be made");
        return;
    }
    const Library& lib = gLibraries[{int(c), rows}];
    std::vector<double> times, floors;
    bool moved = true;
    size_t changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!PlaceTouchedFiles(c) || !Load(lib, rows)) {
            state.SkipWithError("the library did not load");
            break;
        }
        if (sortedMode) gWindow->MP3_List->SortBy({FieldFolder, FieldFilename}, listview::SortAscending);
        QVector<int> touched;
        for (int r = 1; r <= rows; ++r)
            if (gNames.contains(gWindow->MP3_List->SubItem(r, FieldFilename))) touched.append(r);
        if (touched.size() != gTouched) {
            state.SkipWithError("the touched rows were not found");
            break;
        }
        gWindow->MP3_List->SetSelectedItem(0);
        gWindow->MP3_List->SetSelectedItem(touched.first());
        for (const int r : touched) gWindow->MP3_List->SetSelected(r, true);
        ui::script::Clear();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        gWindow->mnu_Library_Relocate_Selection_Click();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        floors.push_back(FloorSeconds(lib, MovesBack(c), &changed));
        moved = moved && PlaceTouchedFiles(c);
        state.ResumeTiming();
    }
    state.counters["changed"] = double(changed);
    Report(state, times, floors, gTouched, moved);
}

// ---------------------------------------------------------------------------------------------
// The commands over the whole library: every row's file is on disk (a short MP3: a rename or a
// move never reads a track's audio), in a folder of its own album but not the one the folder
// scheme gives it, under a name the file name scheme does not give it.

QString gPlain;  // the short MP3 every file of the whole libraries is a copy of

// A whole library: its files (as Library > Sort leaves them) and each row's file where the
// library names it, by the number in its title.
struct WholeLibrary {
    Library lib;
    QStringList first;  // the file of title "Piece i" at i - 1
};
std::map<int, WholeLibrary> gWhole;  // by rows

// The row of ID `id` in the whole library of `rows` rows, as generated.
QStringList WholeFieldsOf(int rows, int id) {
    const int album = (id - 1) / 10, artist = album / 10;
    return {QStringLiteral("Band %1").arg(artist), QStringLiteral("Record %1").arg(album), QString::number((id - 1) % 10 + 1),
            QStringLiteral("Piece %1").arg(id), QStringLiteral("00:01"), QStringLiteral("1999"), QStringLiteral("Rock"),
            QStringLiteral("No"), gMusic + QStringLiteral("Scattered %1/Box %2").arg(rows).arg(album, 5, 10, QLatin1Char('0')),
            QStringLiteral("x%1.mp3").arg(id, 6, 10, QLatin1Char('0')), TrackIdText(id), QStringLiteral("2023-05-17 12:34:56"),
            QString::number(QFileInfo(gPlain).size())};
}

bool MakeWholeLibrary(int rows) {
    WholeLibrary whole;
    whole.lib = LibraryIn(gHome + QStringLiteral("/whole-%1").arg(rows), QStringLiteral("Whole.otl"));
    QByteArray records;
    for (int id = 1; id <= rows; ++id) {
        const QStringList fields = WholeFieldsOf(rows, id);
        const QString path = fields.at(FieldFolder) + QLatin1Char('/') + fields.at(FieldFilename);
        QByteArray record;
        if (!QDir().mkpath(fields.at(FieldFolder)) || !benchsupport::PlainCopy(QFile::encodeName(gPlain), QFile::encodeName(path)) ||
            !BuildTrackRecordBytes(id, JoinTrackRecord(fields), &record))
            return false;
        whole.first << path;
        records += record;
    }
    if (!WriteAndSort(&whole.lib, records, rows)) return false;
    gWhole[rows] = whole;
    return true;
}

// Each row's file from where the list names it now back to its first place, where it moved.
std::vector<std::pair<QString, QString>> WholeMovesBack(const WholeLibrary& whole) {
    std::vector<std::pair<QString, QString>> moves;
    listview::ListView* list = gWindow->MP3_List;
    for (int r = 1; r <= list->Count(); ++r) {
        const int i = list->SubItem(r, FieldTitle).mid(6).toInt();
        const QString now = list->SubItem(r, FieldFolder) + QLatin1Char('/') + list->SubItem(r, FieldFilename);
        if (i >= 1 && i <= whole.first.size() && now != whole.first.at(i - 1)) moves.emplace_back(now, whole.first.at(i - 1));
    }
    return moves;
}

// Times `command` over the whole library of `rows` rows, loaded as sorted before every pass, beside
// its floor after every pass: each file given its first name back (the renames the command made,
// once; a folder made where one is missing, the folders left empty removed), the records that
// differ written at their places in a copy of the record file, and one flush. Every row's file
// must move.
void WholeCommand(benchmark::State& state, void (Base::*command)()) {
    const int rows = int(state.range(0));
    if (!gWhole.count(rows) && !MakeWholeLibrary(rows)) {
        state.SkipWithError("the library could not be made");
        return;
    }
    const WholeLibrary& whole = gWhole[rows];
    std::vector<double> times, floors;
    bool moved = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Load(whole.lib, rows)) {
            state.SkipWithError("the library did not load");
            break;
        }
        gWindow->MP3_List->SetSelectedItem(1);
        ui::script::Clear();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        (gWindow->*command)();
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        const auto moves = WholeMovesBack(whole);
        moved = moved && int(moves.size()) == rows;
        size_t changed = 0;
        floors.push_back(FloorSeconds(whole.lib, moves, &changed));
        state.ResumeTiming();
    }
    Report(state, times, floors, rows, moved);
}

// Library > Relocate > All and Library > Rename > All of the whole library.
void BM_RelocateAll(benchmark::State& state) { WholeCommand(state, &Base::mnu_Library_Relocate_All_Click); }
void BM_RenameAll(benchmark::State& state) { WholeCommand(state, &Base::mnu_Library_Rename_All_Click); }

void BM_RelocateSorted(benchmark::State& state) { Relocate(state, Case::Sorted); }
void BM_RelocateFirstToLast(benchmark::State& state) { Relocate(state, Case::FirstToLast); }
void BM_RelocateSortedMode(benchmark::State& state) { Relocate(state, Case::Sorted, true); }

const auto Sizes = &benchlibrary::RowSizes;
BENCHMARK(BM_RelocateSorted)->Apply(Sizes);
BENCHMARK(BM_RelocateFirstToLast)->Apply(Sizes);
BENCHMARK(BM_RelocateSortedMode)->Apply(Sizes);
void WholeSizes(benchmark::internal::Benchmark* b) {
    b->ArgName("rows")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_RelocateAll)->Apply(WholeSizes);
BENCHMARK(BM_RenameAll)->Apply(WholeSizes);

}  // namespace

int main(int argc, char** argv) {
    gTouched = benchsupport::RealTrackCount(gTouched);
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    QString bases[benchsupport::kTrackKinds];
    if (!benchlibrary::StartWithRealTracks(start, &gHome, &gMusic, bases)) return 1;
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();
    gWindow->InitiateCombosAndArrays();
    gWindow->MP3_List->SetMultiSelect(true);
    // The album folders are those of the folder scheme every load sets (an empty library loaded
    // first).
    {
        Library empty;
        empty.file = gHome + QStringLiteral("/Empty.otl");
        empty.records = gHome + QStringLiteral("/Empty.tri");
        empty.freeIds = gHome + QStringLiteral("/EmptyID.tri");
        if (!fs::ReplaceFileWithData(empty.records, QByteArray()) || !fs::ReplaceFileWithData(empty.freeIds, QByteArray()) ||
            !WriteLibraryFile(empty, 0))
            return 1;
        gWindow->LoadLibraryFile(empty.file);
        QCoreApplication::processEvents();
    }
    QStringList made;
    for (int i = 0; i < gTouched; ++i) {
        gFiles << QStringLiteral("%1 - Song %2.mp3").arg(i % 10 + 1, 2, 10, QLatin1Char('0')).arg(i + 1);
        gNames.insert(gFiles.last());
        made << TouchedTrack(Case::Sorted, i).folder + QLatin1Char('/') + gFiles.last();
        QDir().mkpath(TouchedTrack(Case::Sorted, i).folder);
    }
    if (!benchsupport::MakeTaggedCopies(bases[benchsupport::kCbrInfo], made)) {
        std::fprintf(stderr, "could not tag the tracks\n");
        return 1;
    }
    gPlain = gHome + QStringLiteral("/plain.mp3");
    if (!benchsupport::MakePlainMp3(gPlain)) {
        std::fprintf(stderr, "could not encode the short track\n");
        return 1;
    }
    ui::script::Clear();

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    ui::script::Disable();
    return 0;
}
