// Library > Print > All Albums of a 5,000-track library (450 artist albums by 45 artists and 50
// compilations, 10 tracks each, every track with a front cover; the rows in shuffled order)
// into a PDF file, beside the floor: the same sheets printed from tables that are already
// sorted and grouped (cover extraction, pictures and text output alone).
//   BM_PrintSortedTables  the floor;
//   BM_PrintAllAlbums     the report (dialog answered by script, select, sort, group, print).
// The counter "ratio" = report time / floor time, both measured in the same run.

#include "app/core/folders.h"
#include "app/print/print_table.h"
#include "app/tags/id3.h"
#include "app/window/base.h"
#include "bench/support/bench_library_files.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/print/print.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// With 45 artists of 10 albums plus 50 compilations, 10 tracks each, kTracks is (450 + 50) × 10 =
// 5,000; MakeLibrary's last check compares the list's row count with it.
constexpr int kArtists = 45, kAlbumsPerArtist = 10, kCompilations = 50, kTracksPerAlbum = 10;
constexpr int kTracks = (kArtists * kAlbumsPerArtist + kCompilations) * kTracksPerAlbum;

// One library row's texts in the order MakeLibrary writes them; va is "Yes" for compilation tracks
// and "No" otherwise, and SortedAlbums treats anything other than "No" as a compilation.
struct Track {
    QString artist, album, track, title, time, va, folder, file;
};
// Shuffled once in MakeLibrary; the list rows and every SortedAlbums call copy from it, so the
// floor and the report work on the same rows.
std::vector<Track> gTracks;  // in library-list order (shuffled)
QString gRoot;
Base* gWindow = nullptr;
// Shared by both benchmarks; zero means no floor has run yet, and every floor run keeps the
// smaller time.
double gFloorSeconds = 0;  // the fastest floor run so far

// A few silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz): audio the tag writer accepts.
QByteArray SilentFrames() {
    // Only the four header bytes are set and the rest of each frame stays zero; the frame is
    // repeated eight times.
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x64);
    return frame.repeated(8);
}

// The silent audio goes into plain.mp3 once, and every track is a tagged copy of it. The rows go
// into MP3_List, so this must run after gWindow is set. It returns false at the first failure.
bool MakeLibrary() {
    const QString plain = gRoot + QStringLiteral("/plain.mp3");
    QDir().mkpath(gRoot);
    QFile out(plain);
    if (!out.open(QIODevice::WriteOnly) || out.write(SilentFrames()) < 0) return false;
    out.close();
    // The folder takes the counter before it is incremented and the hue after it, so the first
    // album's folder is music/0 and its hue is (1 × 37) % 360 = 37.
    int album = 0;
    const auto addAlbum = [&](const QString& artistBase, const QString& title, bool compilation) {
        const QString folder = gRoot + QStringLiteral("/music/%1").arg(album++);
        if (!QDir().mkpath(folder)) return false;
        // Each album its own cover colour.
        QImage cover(300, 300, QImage::Format_RGB32);
        cover.fill(QColor::fromHsv((album * 37) % 360, 200, 220));
        const QString coverFile = folder + QStringLiteral("/cover.jpg");
        if (!cover.save(coverFile, "JPG")) return false;
        for (int t = 1; t <= kTracksPerAlbum; ++t) {
            // Each compilation track gets its own artist, from "Guest 1" to "Guest 10", while an
            // artist album repeats one artist on all ten tracks.
            const QString artist = compilation ? QStringLiteral("%1 %2").arg(artistBase).arg(t) : artistBase;
            const QString file = QStringLiteral("%1.mp3").arg(t, 2, 10, QLatin1Char('0'));
            // The shared tag set is reset for each track, so no field from the previous track
            // reaches this file's tag.
            EditorTagSet = EditorTagSetType{};
            EditorTagSet.Artist = artist;
            EditorTagSet.Album = title;
            EditorTagSet.Track = QString::number(t);
            EditorTagSet.Title = QStringLiteral("Song %1").arg(t);
            EditorTagSet.CoverFile = coverFile;
            NewCoverFlag = true;
            if (!WriteId3v2Tag(plain, folder + QLatin1Char('/') + file)) return false;
            // The time column runs from 03:11 for track 1 to 03:20 for track 10.
            gTracks.push_back({artist, title, QString::number(t), EditorTagSet.Title, QStringLiteral("03:%1").arg(t + 10),
                               compilation ? QStringLiteral("Yes") : QStringLiteral("No"), folder, file});
        }
        return true;
    };
    for (int a = 0; a < kArtists; ++a)
        for (int b = 0; b < kAlbumsPerArtist; ++b)
            if (!addAlbum(QStringLiteral("Artist %1").arg(a), QStringLiteral("Album %1").arg(b), false)) return false;
    for (int c = 0; c < kCompilations; ++c)
        if (!addAlbum(QStringLiteral("Guest"), QStringLiteral("Compilation %1").arg(c), true)) return false;
    // The row order changes from run to run, so the report has to do its own sorting and grouping.
    std::shuffle(gTracks.begin(), gTracks.end(), *QRandomGenerator::global());
    // The year "2001" and genre "Rock" are the same on every row, and the last three columns stay
    // empty.
    for (const Track& t : gTracks)
        gWindow->MP3_List->AddRow({t.artist, t.album, t.track, t.title, t.time, QStringLiteral("2001"),
                                   QStringLiteral("Rock"), t.va, t.folder, t.file, QString(), QString(), QString()});
    return gWindow->MP3_List->Count() == kTracks;
}

// The albums in print order, each a table whose entries fall by track key (printed from the
// last entry up): what the report's sorts and grouping produce.
struct Album {
    PrintTrackTable table;
    // Picks the VariousArtists sheet form in PrintFloor instead of the Artist form.
    bool compilation = false;
};
// Artist albums sort before compilations, by upper-cased artist and then album, and compilations
// by album alone. Within an album the track keys fall, so tracks 1 to 10 are stored as 10, 9, …,
// 1, and the last entry is track 1.
std::vector<Album> SortedAlbums() {
    std::vector<Track> tracks = gTracks;
    std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) {
        const bool aVa = a.va != QLatin1String("No"), bVa = b.va != QLatin1String("No");
        if (aVa != bVa) return !aVa;
        if (!aVa && a.artist.toUpper() != b.artist.toUpper()) return a.artist.toUpper() < b.artist.toUpper();
        if (a.album.toUpper() != b.album.toUpper()) return a.album.toUpper() < b.album.toUpper();
        return TrackKey(a.track) > TrackKey(b.track);
    });
    std::vector<Album> albums;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks[i];
        // A new album starts at the first row or when the album name changes, and for artist
        // albums also when the artist changes; compilation rows ignore the artist because every
        // track has its own.
        if (i == 0 || t.album != tracks[i - 1].album || (t.va == QLatin1String("No") && t.artist != tracks[i - 1].artist))
            albums.push_back({PrintTrackTable(), t.va != QLatin1String("No")});
        albums.back().table.Append(t.artist, t.album, t.track, t.title, t.time, QStringLiteral("2001"),
                                   QStringLiteral("Rock"), t.folder, t.file);
    }
    return albums;
}

// The timed span covers choosing the PDF printer, page setup, every sheet and EndDoc, which closes
// the file.
double PrintFloor(std::vector<Album>& albums, const QString& pdf) {
    QElapsedTimer clock;
    clock.start();
    printing::Printer& printer = printing::ThePrinter();
    printer.SelectPrinterByName(printing::kPdfPrinterName);
    printer.SetOutputFile(pdf);
    gWindow->SetUpSheetPage();
    for (Album& a : albums) {
        const qint32 n = a.table.Count();
        gWindow->ProgressBar1->setMaximum(n);
        gWindow->ProgressBar1->setValue(0);
        // Entry n is the one printed first, and its artist and album go to PrintAlbumSheet.
        const PrintTrackEntry& first = a.table(n);
        gWindow->PrintAlbumSheet(a.table, n, 1, a.compilation ? SheetForm::VariousArtists : SheetForm::Artist,
                                 first.field[PrintTrackEntry::Artist], first.field[PrintTrackEntry::Album]);
    }
    printer.EndDoc();
    return clock.nsecsElapsed() / 1e9;
}

void BM_PrintSortedTables(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting and grouping are left out of the timed span, so the floor is printing alone.
        std::vector<Album> albums = SortedAlbums();
        state.ResumeTiming();
        const double s = PrintFloor(albums, gRoot + QStringLiteral("/floor.pdf"));
        state.SetIterationTime(s);
        if (gFloorSeconds == 0 || s < gFloorSeconds) gFloorSeconds = s;
    }
    // Uses the fastest floor so far; for example, 2 s gives 5,000 / 2 = 2,500 tracks per second.
    state.counters["tracks_per_s"] = kTracks / gFloorSeconds;
}

void BM_PrintAllAlbums(benchmark::State& state) {
    double best = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString pdf = gRoot + QStringLiteral("/report.pdf");
        // Queued before the click, so the report's printer dialog is answered with the PDF printer
        // and this file.
        ui::script::QueuePrinter(printing::kPdfPrinterName, pdf);
        // The floor measured next to this run, so that both see the same machine load.
        std::vector<Album> albums = SortedAlbums();
        // The floor runs with timing paused, in the same pass as the report, so both see the same
        // machine load.
        const double floor = PrintFloor(albums, gRoot + QStringLiteral("/floor.pdf"));
        if (gFloorSeconds == 0 || floor < gFloorSeconds) gFloorSeconds = floor;
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        gWindow->mnu_Library_Print_All_Click();
        const double s = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        if (best == 0 || s < best) best = s;
        // A report PDF under half the size of the floor's is taken as sheets left out; for
        // example, a 10 MB floor fails any report under 5 MB.
        if (QFile(pdf).size() < QFile(gRoot + QStringLiteral("/floor.pdf")).size() / 2)
            state.SkipWithError("the report printed less than the floor");
    }
    state.counters["tracks_per_s"] = kTracks / best;
    // The fastest report over the fastest floor; for example, 3 s over 2 s gives 1.5.
    state.counters["ratio"] = gFloorSeconds > 0 ? best / gFloorSeconds : 0;
}

BENCHMARK(BM_PrintSortedTables)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrintAllAlbums)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    const QString home = start.Folder();
    gRoot = home + QStringLiteral("/lib");
    // The data folder is set before the window is made, inside the run's temporary home.
    benchlibrary::UseDataFolder(home);
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();
    // The library is built only after the window exists, because its rows go into the window's
    // list.
    if (!MakeLibrary()) {
        std::fprintf(stderr, "could not make the library\n");
        return 1;
    }
    benchsupport::RunBenchmarks(argc, argv);
    return 0;
}
