// The per-row commands on libraries of 1,000, 10,000 and 100,000 rows, each beside its floor
// measured in the same run, so that a cost that grows with the library shows as a per-track time
// that grows with the rows:
//   BM_RecordChange/rows      the record change every per-row command makes (one track's record
//                             given new texts, through the command's record batch) for the touched
//                             tracks, in one command;
//                             floor: each changed record written once at its place in a copy of
//                             the record file, and one flush;
//   BM_SingleRecordChange/rows  the record change of a single-track command, one per touched
//                             track, each flushed at once; floor: each record written at its
//                             place in a copy of the record file and flushed, one by one;
//   BM_QuickRetagTrack/rows   Tracks > Quick Retag > Track of one row, each touched track in turn
//                             (one command per track); floor: the file rebuilt (copied and renamed
//                             over itself, freeing the old blocks) and one flush;
//   BM_QuickRetagAlbum/rows   Tracks > Quick Retag > Album of the first touched row of each album
//                             (one command per album: its rows are found among all rows, each
//                             rewritten); floor: each album's files rebuilt and one flush;
//   BM_QuickRetagSelection/rows  Tracks > Quick Retag > Selection of the touched tracks; floor:
//                             every file rebuilt once and one flush of the filesystem;
//   BM_QuickRetagTree/rows    Tracks > Quick Retag > Tree of the folder that holds the touched
//                             tracks (each file finds its library row); the same floor;
//   BM_TagSelectionVA/rows    Tag Selection > Various Artists on of the touched tracks; the same
//                             floor;
//   BM_QuickRetagSelectionUnchanged/rows, BM_QuickRetagTreeUnchanged/rows  Quick Retag > Selection
//                             and > Tree of tracks that are its own output already: the path that
//                             writes nothing; floor: every track's tag read once;
// The writing commands among these (Quick Retag, Tag Selection, the panel, the album and the
// filename windows) find the touched tracks as they were made and the library as generated at
// every pass: both are put back before each pass, not timed.
//   BM_RemoveSelection/rows   Library > Remove > Selection of the touched rows (the files stay);
//                             floor: each freed record written at its place, and one flush;
//   BM_RemoveApart/rows       the same of as many rows spread evenly through the library (each
//                             its own run of rows); the same floor; both with the list in either
//                             mode (sorted:0 as a load leaves it, sorted:1 kept in folder and file
//                             name order, as Sort, Relocate and Library > New leave it);
//   BM_AddIntoFreedSlots/rows  Add MP3 of the touched tracks (one batch) into a library whose
//                             slots are all free: each takes the lowest free ID; floor: every
//                             track read once;
//   BM_ImportFolder/rows      Tracks > Import > Folder of a folder outside the library holding as
//                             many new tracks into a library with no free slot: each is copied in,
//                             its record appended, then named by the folder scheme; floor: every
//                             track copied once and one flush;
//   BM_CopySelection/rows     Tracks > Copy > Selection of the touched tracks into an empty
//                             folder; floor: every track copied once and one flush;
//   BM_DeleteLastRecords/rows  the records of the last touched-count slots removed one by one
//                             from the highest ID down in one batch (as Refresh frees the last
//                             rows of a library whose IDs follow its rows); floor: the record file
//                             cut once, and one flush;
//   BM_RefreshGone/rows       Library > Refresh of the library, whose other rows name files that
//                             are not on disk: it takes them out (ms per removed row); floor: the
//                             record file that is left written once, flushed, put in place;
//   BM_PanelWrite/rows        the ID3v2.3 panel's Write of one row, each touched track in turn
//                             (its year changed in the panel); floor: the file rebuilt and one
//                             flush;
//   BM_AlbumWindow/rows       "Tag selection as Album..." on each album of the touched tracks
//                             (its rows selected, a new album name, OK); floor: the album's
//                             files rebuilt and one flush;
//   BM_FilenameWindow/rows    the filename tagging window's Write of one row (both tags), each
//                             touched track in turn; floor: the file rebuilt and one flush;
//   BM_RenameSelection/rows   Library > Rename > Selection of the touched tracks; floor: each
//                             file renamed, each changed record written at its place, and one
//                             flush of the filesystem.
// (Relocate, which numbers the rows anew in a sorted library, is measured by bench_relocate.)
// The touched tracks are real-sized (4 minutes, 128 kbit/s with LAME's Info header, an ID3v2.4
// tag written by mutagen), the first rows of the library; every other row's record is real-sized
// too and names a file that is not on disk. Counters: ms_per_track and floor_ms_per_track (the
// medians divided by the touched tracks) and "ratio" (median command / median floor).
// TUNARIUM_BENCH_FILES sets the number of touched tracks (default 50).
//
// Everything is generated once per run (outside every timed region) in a temporary folder that
// also holds the run's HOME and XDG folders.

#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/tagedit/filename_tag.h"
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
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using benchsupport::Median;

int gTouched = 50;  // set from TUNARIUM_BENCH_FILES in main
QString gHome, gMusic;
QStringList gPaths;  // the touched tracks, rows (and IDs) 1..gTouched
Base* gWindow = nullptr;
int gLoadedRows = 0;

struct Library {
    QString file, records, freeIds;
    QByteArray recordBytes;  // the record file as generated
    QByteArray freeIdBytes;  // the free-ID file as generated
    int tracks = 0;          // the rows it loads into (ALBUM_COUNT)
};
std::map<int, Library> gLibraries;  // by rows

// `lib`'s library file over its record and free-ID files (`idCount` IDs, `lib.tracks` of them
// tracks).
bool WriteLibraryFile(const Library& lib, int idCount) {
    QFile otl(lib.file);
    return otl.open(QIODevice::WriteOnly) &&
           otl.write(QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3\r\nBAK_FOLDER=\r\n"
                                    "ALBUM_COUNT=%4\r\nID_COUNT=%5\r\n")
                         .arg(lib.records, lib.freeIds, gMusic)
                         .arg(lib.tracks)
                         .arg(idCount)
                         .toUtf8()) > 0;
}

// The 13 fields of row `id`: the touched rows name their tracks, the others a file of an album
// folder that is not on disk.
QStringList FieldsOf(int id) {
    const int album = (id - 1) / 12, artist = album / 4;
    QString folder, file;
    if (id <= gPaths.size()) {
        const QFileInfo info(gPaths.at(id - 1));
        folder = info.path();
        file = info.fileName();
    } else {
        folder = gMusic + QStringLiteral("%1/Artist %2/Album number %3").arg(QChar(QLatin1Char('A' + artist % 26))).arg(artist).arg(album);
        file = QStringLiteral("%1 - A song with the title %2.mp3").arg((id - 1) % 12 + 1, 2, 10, QLatin1Char('0')).arg(id);
    }
    return {QStringLiteral("Artist %1").arg(artist), QStringLiteral("Album number %1").arg(album),
            QString::number((id - 1) % 12 + 1), QStringLiteral("A song with the title %1").arg(id),
            QStringLiteral("0%1:%2").arg(id % 6 + 2).arg(id % 60, 2, 10, QLatin1Char('0')),
            QString::number(1960 + id % 60), QStringLiteral("Rock"), QStringLiteral("No"), folder, file,
            TrackIdText(id), QStringLiteral("2023-05-17 12:34:56"), QString::number(3000000 + id * 7)};
}

bool MakeLibrary(int rows) {
    Library lib;
    const QString folder = gHome + QStringLiteral("/lib-%1").arg(rows);
    QDir().mkpath(folder);
    lib.records = folder + QStringLiteral("/Trackfile001.tri");
    lib.freeIds = folder + QStringLiteral("/IDfile001.tri");
    lib.file = folder + QStringLiteral("/Rows.otl");
    ReserveRecordBuffer(&lib.recordBytes, qsizetype(rows) * 260);
    for (int id = 1; id <= rows; ++id) {
        QByteArray record;
        if (!BuildTrackRecordBytes(id, JoinTrackRecord(FieldsOf(id)), &record)) return false;
        lib.recordBytes += record;
    }
    lib.tracks = rows;
    if (!WriteLibraryFile(lib, rows)) return false;
    gLibraries[rows] = lib;
    return true;
}

// `lib` as generated, loaded: its record and free-ID files and its library file, whose counts
// the benchmark before may have changed (a refresh lowers them, an import raises them).
bool Load(const Library& lib, int rows) {
    if (!fs::ReplaceFileWithData(lib.records, lib.recordBytes) || !fs::ReplaceFileWithData(lib.freeIds, lib.freeIdBytes) ||
        !WriteLibraryFile(lib, rows))
        return false;
    gWindow->LoadLibraryFile(lib.file);
    QCoreApplication::processEvents();
    gLoadedRows = rows;
    return gWindow->MP3_List->Count() == lib.tracks;
}
bool Load(int rows) { return Load(gLibraries[rows], rows); }

// The list rows of the touched tracks (IDs 1..gTouched), in list order.
QVector<int> TouchedRows() {
    QVector<int> rows;
    for (int r = 1; r <= gWindow->MP3_List->Count(); ++r)
        if (TrackIdFromText(gWindow->MP3_List->SubItem(r, FieldId)) <= gTouched) rows.append(r);
    return rows;
}

void SelectTouched(const QVector<int>& rows) {
    gWindow->MP3_List->SetSelectedItem(rows.first());
    for (const int r : rows) gWindow->MP3_List->SetSelected(r, true);
}

using benchlibrary::InPlaceSeconds;

void Report(benchmark::State& state, const std::vector<double>& command, const std::vector<double>& floor, int tracks) {
    const double c = Median(command), f = Median(floor);
    state.counters["rows"] = gLoadedRows;
    state.counters["tracks"] = tracks;
    state.counters["ms_per_track"] = c * 1e3 / tracks;
    state.counters["floor_ms_per_track"] = f * 1e3 / tracks;
    state.counters["ratio"] = f > 0 ? c / f : 0;
    if (c <= 0 || f <= 0) state.SkipWithError("a time could not be taken");
}

// New texts for every touched record, of the length they had (so that the floor can write them
// in place), different in each pass.
void ChangedRecords(int pass, QHash<qint32, QString>* texts, std::vector<std::pair<qint64, QByteArray>>* inPlace) {
    qint64 offset = 0;
    for (int id = 1; id <= gTouched; ++id) {
        QStringList fields = FieldsOf(id);
        fields[FieldYear] = QString::number(1900 + (id + pass) % 100);
        texts->insert(id, JoinTrackRecord(fields));
        QByteArray record;
        BuildTrackRecordBytes(id, texts->value(id), &record);
        inPlace->emplace_back(offset, record);
        offset += record.size();
    }
}

// Times the record change of the touched tracks: in one command, through its record batch
// (floor: each record written at its place in a copy of the record file, and one flush), or
// `oneByOne`, as single-track commands make it (Quick Retag > Track, the panel's Write, Add MP3
// of one file, Relocate or Rename of one track): each record changed on its own, outside any
// batch, flushed at once (floor: each record written at its place and flushed, one by one).
void RecordChange(benchmark::State& state, bool oneByOne) {
    const int rows = int(state.range(0));
    if (!Load(rows)) state.SkipWithError("the library did not load");
    const Library& lib = gLibraries[rows];
    const QString copy = lib.records + QStringLiteral(".floor");
    std::vector<double> times, floors;
    int pass = oneByOne ? 100 : 0;
    for (auto _ : state) {
        ++pass;
        QHash<qint32, QString> texts;
        std::vector<std::pair<qint64, QByteArray>> inPlace;
        ChangedRecords(pass, &texts, &inPlace);
        QElapsedTimer t;
        t.start();
        if (oneByOne) {
            for (int id = 1; id <= gTouched; ++id) ReplaceTrackRecord(id, texts.value(id));
        } else {
            fs::DurabilityBatch batch;
            TrackRecordBatch records;
            for (int id = 1; id <= gTouched; ++id) QueueTrackRecord(id, texts.value(id));
        }
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        QFile::remove(copy);
        QFile::copy(lib.records, copy);
        double floor = oneByOne ? 0 : InPlaceSeconds(copy, inPlace);
        if (oneByOne)
            for (const auto& one : inPlace) floor += InPlaceSeconds(copy, {one});
        floors.push_back(floor);
        QFile::remove(copy);
        state.ResumeTiming();
    }
    QFile f(lib.records);
    if (!f.open(QIODevice::ReadOnly) || f.size() != lib.recordBytes.size()) state.SkipWithError("the record file changed size");
    Report(state, times, floors, gTouched);
}

void BM_RecordChange(benchmark::State& state) { RecordChange(state, false); }
void BM_SingleRecordChange(benchmark::State& state) { RecordChange(state, true); }

// Shows row `r` in the tag panels, as a click on it does (not timed).
void ClickRow(int r) {
    gWindow->MP3_List->SetSelectedItem(r);
    gWindow->MP3_List->setFocus();
    gWindow->MP3_List_GotFocus();
    gWindow->MP3_List_Click();
}

// Before a pass of a writing command (not timed): the touched tracks put back as they were made
// and the library loaded anew, so that the pass writes every track and changes every row, as
// the first pass did (a later pass would otherwise find the program's own output, which needs no
// write).
bool Restart() { return benchrows::PutTouchedTracksBack() && Load(gLoadedRows); }

// Each touched track rebuilt (copied, renamed over the old one) with its own flush: the floor of
// a command per track.
double CopyEachSeconds() {
    double floor = 0;
    for (const QString& path : std::as_const(gPaths)) floor += benchlibrary::RebuildSeconds({path});
    return floor;
}

// Times `write` once for each of `rows` (touched rows; all of them when empty), made the selected
// row by `pick` first (not timed), beside `floor` (a copy of each track with its flush when
// empty). With `restart` the tracks and the library are put back before each pass (Restart).
void OneRowAtATime(benchmark::State& state, const std::function<void(int row)>& pick, const std::function<void(int pass)>& write,
                   bool restart, const std::function<QVector<int>()>& rows = {}, const std::function<double()>& floor = {}) {
    std::vector<double> times, floors;
    int pass = 0, tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (restart && !Restart()) state.SkipWithError("the tracks could not be put back");
        const QVector<int> touched = rows ? rows() : TouchedRows();
        tracks = int(TouchedRows().size());
        state.ResumeTiming();
        ++pass;
        double s = 0;
        for (const int r : touched) {
            state.PauseTiming();
            pick(r);
            state.ResumeTiming();
            QElapsedTimer t;
            t.start();
            write(pass);
            s += t.nsecsElapsed() / 1e9;
        }
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        floors.push_back(floor ? floor() : CopyEachSeconds());
        state.ResumeTiming();
    }
    if (!ui::script::History().isEmpty()) state.SkipWithError("a write showed a message");
    Report(state, times, floors, tracks);
}

// The first touched row of each album (folder), in list order.
QVector<int> FirstRowOfEachAlbum() {
    QVector<int> firsts;
    QSet<QString> seen;
    for (const int r : TouchedRows())
        if (!seen.contains(gWindow->MP3_List->SubItem(r, FieldFolder))) {
            seen.insert(gWindow->MP3_List->SubItem(r, FieldFolder));
            firsts.append(r);
        }
    return firsts;
}

void BM_QuickRetagTrack(benchmark::State& state) {
    if (!Load(int(state.range(0)))) state.SkipWithError("the library did not load");
    ui::script::Clear();
    OneRowAtATime(
        state, [](int r) { gWindow->MP3_List->SetSelectedItem(r); }, [](int) { gWindow->mnu_Retag_Track_Click(); }, true);
}

void BM_QuickRetagAlbum(benchmark::State& state) {
    if (!Load(int(state.range(0)))) state.SkipWithError("the library did not load");
    ui::script::Clear();
    OneRowAtATime(
        state, [](int r) { gWindow->MP3_List->SetSelectedItem(r); }, [](int) { gWindow->mnu_Retag_Album_Click(); }, true,
        FirstRowOfEachAlbum, [] {
            // Each album's files copied and one flush per album.
            QMap<QString, QStringList> albums;
            for (const QString& path : std::as_const(gPaths)) albums[QFileInfo(path).path()].append(path);
            double floor = 0;
            for (const QStringList& paths : std::as_const(albums)) floor += benchlibrary::RebuildSeconds(paths);
            return floor;
        });
}

void BM_PanelWrite(benchmark::State& state) {
    if (!Load(int(state.range(0)))) state.SkipWithError("the library did not load");
    ui::script::Clear();
    OneRowAtATime(
        state, ClickRow,
        [](int pass) {
            gWindow->Tag2_Text_Year->setText(QString::number(1950 + pass));
            gWindow->Command_Write_Tag2_Click();
        },
        true);
}

void BM_FilenameWindow(benchmark::State& state) {
    if (!Load(int(state.range(0)))) state.SkipWithError("the library did not load");
    ui::script::Clear();
    gWindow->mnu_Extra_Filename_Tag->trigger();
    auto* ft = qobject_cast<FilenameTag*>(gWindow->FilenameTag.data());
    if (!ft) {
        state.SkipWithError("the filename window did not open");
        return;
    }
    ft->FT_Check_Autoselect->setChecked(false);
    ft->FT_Option1[2]->setChecked(true);  // both tags
    OneRowAtATime(state, ClickRow, [ft](int) { ft->FT_Command_Write_Tag->click(); }, true);
    ft->Command2_Click();
}

// "Tag selection as Album..." on each album of the touched tracks in turn: its rows selected, a
// new album name typed into the window, OK. The window's pause to settle after it opens is set
// to none (it is a wait for the user's eye, the same for any library).
void BM_AlbumWindow(benchmark::State& state) {
    if (!Load(int(state.range(0)))) state.SkipWithError("the library did not load");
    ui::script::Clear();
    QMap<QString, QVector<int>> albums;  // list rows by folder
    QMap<QString, QStringList> files;
    for (const int r : TouchedRows()) {
        const QString folder = gWindow->MP3_List->SubItem(r, FieldFolder);
        albums[folder].append(r);
        files[folder].append(folder + QLatin1Char('/') + gWindow->MP3_List->SubItem(r, FieldFilename));
    }
    SuperTagging* album = gWindow->AlbumTagWindow();
    album->SettleMilliseconds = 0;
    std::vector<double> times, floors;
    int pass = 0, tracks = 0;
    for (auto _ : state) {
        // The tracks as they were made: every pass rewrites them whole, as its floor does (a
        // second album name as long as the first would go in place).
        state.PauseTiming();
        if (!Restart()) state.SkipWithError("the tracks could not be put back");
        state.ResumeTiming();
        ++pass;
        double s = 0;
        tracks = 0;
        int k = 0;
        for (auto it = albums.cbegin(); it != albums.cend(); ++it, ++k) {
            state.PauseTiming();
            gWindow->MP3_List->SetSelectedItem(0);  // the album's rows alone
            SelectTouched(it.value());
            bool written = false;
            QTimer::singleShot(0, album, [&] {
                if (!album->isVisible()) return;
                album->TextAlbum->setText(QStringLiteral("Album %1 of pass %2").arg(k).arg(pass));
                album->CommandOK_Click();
                written = true;
            });
            state.ResumeTiming();
            QElapsedTimer t;
            t.start();
            gWindow->CommandSuperTag_Click();
            s += t.nsecsElapsed() / 1e9;
            if (!written) state.SkipWithError("the album window did not write");
            tracks += int(it.value().size());
        }
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        double floor = 0;
        for (const QStringList& paths : std::as_const(files)) floor += benchlibrary::RebuildSeconds(paths);
        floors.push_back(floor);
        state.ResumeTiming();
    }
    if (!ui::script::History().isEmpty()) state.SkipWithError("the album window showed a message");
    Report(state, times, floors, tracks);
}

// Resumes the timing, times `command` as this iteration's time and returns its seconds; the
// timing is left running.
double TimedRun(benchmark::State& state, const std::function<void()>& command) {
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    command();
    const double s = t.nsecsElapsed() / 1e9;
    state.SetIterationTime(s);
    return s;
}

// Selects `rows` (not timed) and times `command` on them.
double TimeOnSelection(benchmark::State& state, void (Base::*command)(), const QVector<int>& rows) {
    state.PauseTiming();
    SelectTouched(rows);
    ui::script::Clear();
    return TimedRun(state, [command] { (gWindow->*command)(); });
}

// Loads the library of `rows` rows anew (not timed), then times `command` on the touched rows,
// selected; `touched` receives how many rows were selected.
double TimeOnFreshLibrary(benchmark::State& state, int rows, void (Base::*command)(), int* touched) {
    state.PauseTiming();
    if (!Load(rows)) state.SkipWithError("the library did not load");
    const QVector<int> list = TouchedRows();
    *touched = int(list.size());
    state.ResumeTiming();
    return TimeOnSelection(state, command, list);
}

// Runs `command` over the touched rows, selected, beside the rebuild floor (every track copied,
// renamed over the old one, one flush); the tracks and the library are put back before each
// pass (Restart).
void SelectionCommand(benchmark::State& state, void (Base::*command)()) {
    const int rows = int(state.range(0));
    if (!Load(rows)) state.SkipWithError("the library did not load");
    std::vector<double> times, floors;
    int touched = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Restart()) state.SkipWithError("the tracks could not be put back");
        const QVector<int> list = TouchedRows();
        touched = int(list.size());
        state.ResumeTiming();
        times.push_back(TimeOnSelection(state, command, list));
        state.PauseTiming();
        floors.push_back(benchlibrary::RebuildSeconds(gPaths));
        state.ResumeTiming();
    }
    if (!ui::script::History().isEmpty()) state.SkipWithError("the command showed a message");
    Report(state, times, floors, touched);
}

// Quick Retag > Selection of tracks that are the program's own output already (one pass before,
// not timed): the path that writes nothing, beside reading every track's tag once.
void BM_QuickRetagSelectionUnchanged(benchmark::State& state) {
    const int rows = int(state.range(0));
    if (!benchrows::PutTouchedTracksBack() || !Load(rows)) state.SkipWithError("the library did not load");
    SelectTouched(TouchedRows());
    gWindow->mnu_Retag_Selection_Click();
    std::vector<double> times, floors;
    int touched = 0;
    for (auto _ : state) {
        const QVector<int> list = TouchedRows();
        touched = int(list.size());
        times.push_back(TimeOnSelection(state, &Base::mnu_Retag_Selection_Click, list));
        state.PauseTiming();
        floors.push_back(benchsupport::ReadTagsOnceSeconds(gPaths));
        state.ResumeTiming();
    }
    if (!ui::script::History().isEmpty()) state.SkipWithError("the command showed a message");
    Report(state, times, floors, touched);
}

// Quick Retag > Tree of the folder of the touched tracks (they alone are in it), beside the
// rebuild floor; the tracks and the library are put back before each pass (Restart). With `unchanged`,
// over tracks that are its own output already (one run before, not timed): the path that writes
// nothing, beside reading every track's tag once.
void QuickRetagTree(benchmark::State& state, bool unchanged) {
    const int rows = int(state.range(0));
    if (!benchrows::PutTouchedTracksBack() || !Load(rows)) state.SkipWithError("the library did not load");
    // The folder the command's dialog is answered with.
    const auto answer = [] {
        gWindow->MP3_List->SetSelectedItem(1);
        ui::script::Clear();
        ui::script::QueueFolder(gMusic + QStringLiteral("Real"));
    };
    if (unchanged) {
        answer();
        gWindow->mnu_Retag_Tree_Click();
    }
    std::vector<double> times, floors;
    for (auto _ : state) {
        state.PauseTiming();
        if (!unchanged && !Restart()) state.SkipWithError("the tracks could not be put back");
        answer();
        times.push_back(TimedRun(state, [] { gWindow->mnu_Retag_Tree_Click(); }));
        state.PauseTiming();
        floors.push_back(unchanged ? benchsupport::ReadTagsOnceSeconds(gPaths) : benchlibrary::RebuildSeconds(gPaths));
        state.ResumeTiming();
    }
    for (const auto& shown : ui::script::History())
        if (shown.kind == QStringLiteral("msgbox")) state.SkipWithError("the command showed a message");
    if (gWindow->MP3_List->SubItem(1, FieldTitle) != QStringLiteral("Song 1")) state.SkipWithError("the row did not follow");
    Report(state, times, floors, gTouched);
}
void BM_QuickRetagTree(benchmark::State& state) { QuickRetagTree(state, false); }
void BM_QuickRetagTreeUnchanged(benchmark::State& state) { QuickRetagTree(state, true); }

// Remove > Selection (the files stay) of the touched rows, or `apart`, of as many rows spread
// evenly through the library (every rows / touched-th: each its own run of the list); the library
// is loaded anew before each pass (not timed), its list sorted by folder and file name when the
// second argument is 1. Floor: each freed record written once at its
// place and one flush.
void RemoveRows(benchmark::State& state, bool apart) {
    const int rows = int(state.range(0));
    const bool sorted = state.range(1) != 0;
    const Library& lib = gLibraries[rows];
    const QString copy = lib.records + QStringLiteral(".floor");
    const int step = apart ? std::max(1, rows / gTouched) : 1;
    QSet<qint32> ids;
    for (int k = 0; k < gTouched; ++k) ids.insert(1 + k * step);
    // Where each freed record lies in the record file.
    std::vector<std::pair<qint64, QByteArray>> inPlace;
    qint64 offset = 0;
    for (qint32 id = 1; id <= 1 + (gTouched - 1) * step; ++id) {
        QByteArray record;
        BuildTrackRecordBytes(id, JoinTrackRecord(FieldsOf(id)), &record);
        if (ids.contains(id)) {
            QByteArray freed;
            BuildTrackRecordBytes(id, QString(), &freed);
            inPlace.emplace_back(offset, freed);
        }
        offset += record.size();
    }
    std::vector<double> times, floors;
    int removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // (A load keeps the list's mode: the list is loaded unsorted, then sorted.)
        gWindow->MP3_List->SetSorted(false);
        if (!Load(rows)) state.SkipWithError("the library did not load");
        if (sorted) gWindow->MP3_List->SortBy({FieldFolder, FieldFilename}, listview::SortAscending);
        QCoreApplication::processEvents();
        QVector<int> selected;
        for (int r = 1; r <= gWindow->MP3_List->Count(); ++r)
            if (ids.contains(TrackIdFromText(gWindow->MP3_List->SubItem(r, FieldId)))) selected.append(r);
        removed = int(selected.size());
        state.ResumeTiming();
        times.push_back(TimeOnSelection(state, &Base::mnu_Library_Remove_Selection_Click, selected));
        state.PauseTiming();
        if (gWindow->MP3_List->Count() != rows - removed) state.SkipWithError("the rows were not removed");
        if (gWindow->MP3_List->Sorted() != sorted) state.SkipWithError("the list changed its mode");
        QFile::remove(copy);
        QFile::copy(lib.records, copy);
        floors.push_back(InPlaceSeconds(copy, inPlace));
        QFile::remove(copy);
        state.ResumeTiming();
    }
    // The row shown after the removal names a file that is not on disk: only its box is expected.
    for (const auto& shown : ui::script::History())
        if (shown.title != QStringLiteral("File not found")) state.SkipWithError("the command showed a message");
    gWindow->MP3_List->SetSorted(false);  // the benchmarks after this one load unsorted lists
    Report(state, times, floors, removed);
}

// The records of the last 50 slots taken off one by one from the highest ID down, in one
// command's batch, as Refresh frees the rows of gone tracks from the last row up in a library
// whose IDs follow its rows (each is the highest ID then: its record is removed, not cleared).
// Floor: the record file cut once where the first of them begins, and one flush.
void BM_DeleteLastRecords(benchmark::State& state) {
    const int rows = int(state.range(0));
    const Library& lib = gLibraries[rows];
    const QString copy = lib.records + QStringLiteral(".floor");
    qint64 cutAt = 0;
    for (qint32 id = 1; id <= rows - gTouched; ++id) {
        QByteArray record;
        BuildTrackRecordBytes(id, JoinTrackRecord(FieldsOf(id)), &record);
        cutAt += record.size();
    }
    std::vector<double> times, floors;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Load(rows)) state.SkipWithError("the library did not load");
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        bool ok = true;
        {
            fs::DurabilityBatch batch;
            TrackRecordBatch records;
            for (qint32 id = rows; id > rows - gTouched; --id) ok = DeleteTrackRecord(id) && ok;
        }
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        if (!ok || QFileInfo(lib.records).size() != cutAt) state.SkipWithError("the records were not removed");
        QFile::remove(copy);
        QFile::copy(lib.records, copy);
        QElapsedTimer f;
        f.start();
        const int fd = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CLOEXEC);
        const bool cut = fd >= 0 && ::ftruncate(fd, cutAt - 1) == 0 && ::fdatasync(fd) == 0;
        if (fd >= 0) ::close(fd);
        floors.push_back(cut ? f.nsecsElapsed() / 1e9 : 0);
        QFile::remove(copy);
        state.ResumeTiming();
    }
    Report(state, times, floors, gTouched);
}

// Tracks > Import's Add MP3 of each touched track into a library of `rows` slots that are all
// free (every record cleared, every ID listed in the free-ID file, lowest first): each new track
// takes the lowest free slot, as an import into a library that lost many tracks does. The
// library is written anew before each pass (not timed). Floor: every track read once.
void BM_AddIntoFreedSlots(benchmark::State& state) {
    const int rows = int(state.range(0));
    Library freed;
    const QString folder = QFileInfo(gLibraries[rows].file).path();
    freed.records = folder + QStringLiteral("/Freed.tri");
    freed.freeIds = folder + QStringLiteral("/FreedIDs.tri");
    freed.file = folder + QStringLiteral("/Freed.otl");
    QVector<qint32> ids(1, 0);
    for (qint32 id = 1; id <= rows; ++id) {
        QByteArray record;
        BuildTrackRecordBytes(id, QString(), &record);
        freed.recordBytes += record;
        ids.append(id);
    }
    freed.freeIdBytes = FreeIdBytes(ids, rows);
    std::vector<double> times, floors;
    bool added = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Load(freed, rows)) state.SkipWithError("the library did not load");
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        {
            fs::DurabilityBatch batch;
            for (const QString& path : std::as_const(gPaths)) added = gWindow->Add_MP3(path) && added;
        }
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        times.push_back(s);
        state.PauseTiming();
        floors.push_back(benchsupport::ReadEachOnceSeconds(gPaths));
        state.ResumeTiming();
    }
    if (!added || gWindow->MP3_List->Count() != gTouched || FreeIdCount != rows - gTouched)
        state.SkipWithError("the tracks did not take the lowest free slots");
    Report(state, times, floors, gTouched);
}

// Tracks > Import > Folder of the touched tracks' copies in a folder outside the library, into
// the library of `rows` rows as generated (no free slot: every record is appended, then changed
// as its track takes its place by the folder scheme). The library is loaded anew before each
// pass and the imported copies taken away after it (not timed). Floor: every track copied once
// and one flush.
void BM_ImportFolder(benchmark::State& state) {
    const int rows = int(state.range(0));
    const QString incoming = gHome + QStringLiteral("/incoming");
    QStringList sources;
    QDir().mkpath(incoming);
    for (const QString& path : std::as_const(gPaths)) {
        const QString to = incoming + QLatin1Char('/') + QFileInfo(path).fileName();
        if (!QFileInfo::exists(to) && !QFile::copy(path, to)) {
            state.SkipWithError("the tracks could not be copied");
            return;
        }
        sources << to;
    }
    std::vector<double> times, floors;
    bool imported = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Load(rows)) {
            state.SkipWithError("the library did not load");
            break;
        }
        ui::script::Clear();
        ui::script::QueueFolder(incoming);
        times.push_back(TimedRun(state, [] { gWindow->mnu_Library_Scan_Folder_Click(); }));
        state.PauseTiming();
        const int count = gWindow->MP3_List->Count();
        imported = imported && count == rows + gTouched;
        for (int r = 1; r <= count; ++r)
            if (TrackIdFromText(gWindow->MP3_List->SubItem(r, FieldId)) > rows)
                QFile::remove(gWindow->MP3_List->SubItem(r, FieldFolder) + QLatin1Char('/') + gWindow->MP3_List->SubItem(r, FieldFilename));
        floors.push_back(benchlibrary::CopySeconds(sources));
        state.ResumeTiming();
    }
    for (const auto& shown : ui::script::History())
        if (shown.kind == QStringLiteral("msgbox")) imported = false;
    if (!imported) state.SkipWithError("the tracks were not all imported");
    Report(state, times, floors, gTouched);
}

void BM_RemoveSelection(benchmark::State& state) { RemoveRows(state, false); }
void BM_RemoveApart(benchmark::State& state) { RemoveRows(state, true); }

// Runs `command` (Rename of the selection), which gives the touched tracks new names, on the
// library loaded anew before each pass; each file goes back to its first name
// afterwards (the floor's renames). Floor: each file renamed, each changed record written at its
// place, and one flush of the filesystem.
void NamingCommand(benchmark::State& state, void (Base::*command)()) {
    const int rows = int(state.range(0));
    const Library& lib = gLibraries[rows];
    const QString copy = lib.records + QStringLiteral(".floor");
    std::vector<double> times, floors;
    int touched = 0;
    bool allMoved = true;
    for (auto _ : state) {
        times.push_back(TimeOnFreshLibrary(state, rows, command, &touched));
        state.PauseTiming();
        std::vector<std::pair<qint64, QByteArray>> inPlace;
        std::vector<std::pair<QString, QString>> moves;
        qint64 offset = 0;
        // The renamed tracks keep their IDs.
        for (int r = 1; r <= gWindow->MP3_List->Count(); ++r) {
            const QString now = AddTrailingBackslash(gWindow->MP3_List->SubItem(r, FieldFolder)) +
                                gWindow->MP3_List->SubItem(r, FieldFilename);
            const qint32 id = TrackIdFromText(gWindow->MP3_List->SubItem(r, FieldId));
            const QString first = id <= gTouched ? gPaths.at(id - 1) : QString();
            if (first.isEmpty() || now == first) continue;
            moves.emplace_back(now, first);
        }
        for (int id = 1; id <= gTouched; ++id) {
            QByteArray record;
            BuildTrackRecordBytes(id, JoinTrackRecord(FieldsOf(id)), &record);
            inPlace.emplace_back(offset, record);
            offset += record.size();
        }
        QFile::remove(copy);
        QFile::copy(lib.records, copy);
        const double floor = benchlibrary::RenameSeconds(moves, copy, inPlace);
        floors.push_back(floor);
        allMoved = allMoved && floor > 0 && int(moves.size()) == touched;
        QFile::remove(copy);
        state.ResumeTiming();
    }
    if (!ui::script::History().isEmpty()) state.SkipWithError("the command showed a message");
    if (!allMoved) state.SkipWithError("a track did not get its new name");
    Report(state, times, floors, touched);
}

void BM_RenameSelection(benchmark::State& state) { NamingCommand(state, &Base::mnu_Library_Rename_Selection_Click); }

// Library > Refresh of the library, whose rows but the touched ones name files that are not on
// disk: it takes every other row out (their records freed, the highest ID's record cut off the
// file) and reads the touched tracks again (their dates differ). The library is loaded anew before
// each pass (not timed); the report's question to sort is answered No. Floor: every row's file
// looked up once (no refresh can tell a gone file otherwise), and the record file that is left
// written once beside the old one, flushed, and put in its place, its folder flushed.
void BM_RefreshGone(benchmark::State& state) {
    const int rows = int(state.range(0));
    const Library& lib = gLibraries[rows];
    const QString copy = lib.records + QStringLiteral(".floor");
    std::vector<QByteArray> paths;
    paths.reserve(size_t(rows));
    for (int id = 1; id <= rows; ++id) {
        const QStringList fields = FieldsOf(id);
        paths.push_back(QFile::encodeName(fields.at(FieldFolder) + QLatin1Char('/') + fields.at(FieldFilename)));
    }
    QByteArray left;
    for (int id = 1; id <= gTouched; ++id) {
        QByteArray record;
        BuildTrackRecordBytes(id, JoinTrackRecord(FieldsOf(id)), &record);
        left += record;
    }
    std::vector<double> times, floors;
    int removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Load(rows)) state.SkipWithError("the library did not load");
        ui::script::Clear();
        ui::script::QueueAnswer(ui::No);
        times.push_back(TimedRun(state, [] { gWindow->mnu_Library_Refresh_Click(); }));
        state.PauseTiming();
        removed = rows - gWindow->MP3_List->Count();
        if (gWindow->MP3_List->Count() != gTouched) state.SkipWithError("the gone tracks were not all removed");
        QElapsedTimer f;
        f.start();
        int there = 0;
        for (const QByteArray& path : paths) {
            struct stat st {};
            if (::stat(path.constData(), &st) == 0) ++there;
        }
        benchmark::DoNotOptimize(there);
        const QByteArray name = QFile::encodeName(copy);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && ::write(fd, left.constData(), size_t(left.size())) == left.size() && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        const bool placed = ok && ::rename(name.constData(), QFile::encodeName(lib.records + QStringLiteral(".floor2")).constData()) == 0;
        // The new name on the disk too: its folder flushed.
        const int folder = ::open(QFile::encodeName(QFileInfo(lib.records).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool named = folder >= 0 && ::fsync(folder) == 0;
        if (folder >= 0) ::close(folder);
        floors.push_back(placed && named ? f.nsecsElapsed() / 1e9 : 0);
        QFile::remove(lib.records + QStringLiteral(".floor2"));
        state.ResumeTiming();
    }
    Report(state, times, floors, removed);
}

// Tracks > Copy > Selection of the touched tracks into an empty folder beside the music (emptied
// again after each pass, not timed), beside the copy floor.
void BM_CopySelection(benchmark::State& state) {
    const int rows = int(state.range(0));
    if (!Load(rows)) state.SkipWithError("the library did not load");
    const QVector<int> touched = TouchedRows();
    const QString copies = gHome + QStringLiteral("/copies");
    std::vector<double> times, floors;
    bool copied = true;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(copies).removeRecursively();
        QDir().mkpath(copies);
        SelectTouched(touched);
        ui::script::Clear();
        ui::script::QueueFolder(copies);
        times.push_back(TimedRun(state, [] { gWindow->mnu_Tracks_Copy_Selection_Click(); }));
        state.PauseTiming();
        copied = copied && QDir(copies).entryList(QDir::Files).size() == touched.size();
        floors.push_back(benchlibrary::CopySeconds(gPaths));
        state.ResumeTiming();
    }
    for (const auto& shown : ui::script::History())
        if (shown.kind == QStringLiteral("msgbox")) copied = false;
    if (!copied) state.SkipWithError("the tracks were not all copied");
    QDir(copies).removeRecursively();
    Report(state, times, floors, int(touched.size()));
}

void BM_QuickRetagSelection(benchmark::State& state) { SelectionCommand(state, &Base::mnu_Retag_Selection_Click); }
void BM_TagSelectionVA(benchmark::State& state) { SelectionCommand(state, &Base::mnu_Tag_sel_VA_On_Click); }

const auto Sizes = &benchlibrary::RowSizes;
BENCHMARK(BM_RecordChange)->Apply(Sizes);
BENCHMARK(BM_SingleRecordChange)->Apply(Sizes);
BENCHMARK(BM_QuickRetagTrack)->Apply(Sizes);
BENCHMARK(BM_QuickRetagAlbum)->Apply(Sizes);
BENCHMARK(BM_QuickRetagSelection)->Apply(Sizes);
BENCHMARK(BM_QuickRetagTree)->Apply(Sizes);
BENCHMARK(BM_QuickRetagSelectionUnchanged)->Apply(Sizes);
BENCHMARK(BM_QuickRetagTreeUnchanged)->Apply(Sizes);
BENCHMARK(BM_TagSelectionVA)->Apply(Sizes);
// The sizes, each with the list in both modes.
void SizesBothModes(benchmark::internal::Benchmark* b) {
    benchsupport::RowSizesInBothModes(b, 3);
}
BENCHMARK(BM_RemoveSelection)->Apply(SizesBothModes);
BENCHMARK(BM_RemoveApart)->Apply(SizesBothModes);
BENCHMARK(BM_RefreshGone)->Apply(Sizes);
BENCHMARK(BM_DeleteLastRecords)->Apply(Sizes);
BENCHMARK(BM_AddIntoFreedSlots)->Apply(Sizes);
BENCHMARK(BM_ImportFolder)->Apply(Sizes);
BENCHMARK(BM_CopySelection)->Apply(Sizes);
BENCHMARK(BM_PanelWrite)->Apply(Sizes);
BENCHMARK(BM_AlbumWindow)->Apply(Sizes);
BENCHMARK(BM_FilenameWindow)->Apply(Sizes);
BENCHMARK(BM_RenameSelection)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    gTouched = benchsupport::RealTrackCount(gTouched);
    return benchrows::RunRowCommandBenchmarks(
        argc, argv, gTouched,
        [](const QString& music, int i) {
            return music + QStringLiteral("Real/Album %1/%2 - Song %3.mp3").arg(i / 10).arg(i % 10 + 1, 2, 10, QLatin1Char('0')).arg(i + 1);
        },
        MakeLibrary, &gHome, &gMusic, &gPaths, &gWindow);
}
