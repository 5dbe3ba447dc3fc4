// The album-sheet reports of Library > Print and Tracks > Check Track Count, and the frame
// they share: the printer chosen for the job, the progress box, the end steps.

#include "app/print/print_table.h"

#include "app/window/base.h"
#include "app/library/txn/leftovers.h"
#include "platform/listview/listview.h"
#include "platform/print/print.h"
#include "platform/ui/ui.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QProgressBar>

#include <cmath>
#include <exception>
#include <memory>

namespace {

// This list column holds a row's compilation flag, which the reports compare against exactly "Yes"
// or "No". AppendRow copies columns 1 to 6, 8 and 9, but not this one.
constexpr int kVaColumn = 7;

// What the progress bar should show, and when it was last painted.
qint32 barMaximum = 1;
// While this timer is invalid, PrintProgress sets the bar at once.
QElapsedTimer barShown;

// The values index PrintKindReport's counting and collecting caption arrays, so their order must
// match those arrays.
enum ReportKind : int { ArtistAlbums = 0, CurrentArtistAlbums = 1, VariousArtistsAlbums = 2 };

// The row text is the artist. Subitems 1 to 6 give album, track, title, time, year and genre.
// Subitems 8 and 9 give the folder and file name, which Append joins with a slash.
void AppendRow(PrintTrackTable& table, const listview::ListView& list, int row) {
    table.Append(list.Text(row), list.SubItem(row, 1), list.SubItem(row, 2), list.SubItem(row, 3),
                 list.SubItem(row, 4), list.SubItem(row, 5), list.SubItem(row, 6), list.SubItem(row, 8),
                 list.SubItem(row, 9));
}

}  // namespace

void Base::CreatePrintControls() {
    PrintCover = new QLabel(this);
    PrintCover->hide();
}

// Runs one report body between the printer dialog and the end steps. It saves the device name,
// selects the chosen printer, runs the body and catches any std::exception. On every path past the
// guard, even a cancelled dialog, it restores the saved printer and enables the controls.
void Base::RunPrintReport(const std::function<void()>& body) {
    // A report yields to the message loop; it never starts inside another one.
    static bool running = false;
    if (running) return;
    running = true;
    // The deleter clears the flag on every way out of this method, so a later report can start
    // again.
    const std::unique_ptr<bool, void (*)(bool*)> done(&running, [](bool* flag) { *flag = false; });
    printing::Printer& printer = printing::ThePrinter();
    SavedPrinterName = printer.DeviceName();
    printing::PrinterChoice choice;
    // The chosen printer serves this job only; a cancelled dialog prints nothing.
    const bool chosen =
        printing::ShowPrinterDialog(this, SavedPrinterName, &choice) && printer.SelectPrinterByName(choice.printer);
    bool failed = false;
    QString failure;
    if (chosen) {
        if (choice.printer == printing::kPdfPrinterName) {
            printer.SetOutputFile(choice.outputFile);
            // A PDF that a killed job left half written beside the file goes (only the program's
            // own work-file names beside it).
            RemoveWorkFilesBeside({choice.outputFile});
        }
        try {
            body();
        } catch (const std::exception& e) {
            failed = true;
            failure = QString::fromUtf8(e.what());
            if (failure.isEmpty()) failure = QStringLiteral("The print job failed.");
        }
        if (failed) {
            // A failing printer must not leave the window locked: the job is dropped (the
            // album sheet has removed its work file) and the box hidden; the end steps follow.
            printer.AbortDoc();
            HideProgressBox();
            ProgressBar1->setValue(0);
        }
    }
    // The chosen printer served only this job, so the name saved before the dialog is selected
    // again. Nothing happens if that name is already the current device.
    SwitchDefaultPrinter(SavedPrinterName);
    EnableControls();
    if (failed) ui::MsgBox(failure, ui::OKOnly | ui::Critical);
}

void Base::ShowPrintProgress(const QString& phase) {
    // The bar's maximum starts at the library row count, at least 1, because the first passes run
    // over every row. barShown restarts, so a PrintProgress within the next 33 ms leaves the bar
    // alone.
    InitProgressBox();
    Label17->SetCaption(phase, true);
    Label18->SetCaption(QString(), true);
    barMaximum = std::max(MP3_List->Count(), 1);
    ProgressBar1->setMinimum(0);
    ProgressBar1->setMaximum(barMaximum);
    ProgressBar1->setValue(0);
    ProgressBar1->repaint();
    barShown.start();
    ShowProgressBox();
    ProgressBox->repaint();
}

void Base::SetPrintBar(qint32 maximum) {
    // The maximum is clamped to 1 because a bar whose minimum and maximum are both 0 becomes a
    // busy indicator. The value returns to 0 only if 33 ms have passed.
    barMaximum = std::max(maximum, 1);
    PrintProgress(0, false);
}


void Base::SortPrintTable(PrintTrackTable& table, qint32 lo, qint32 hi, PrintSortKey key) {
    // The bar runs from 0 to the number of entries; it follows the comparisons made against
    // the n log n that a sort of that many entries needs, and the window repaints by time.
    const qint32 d = hi - lo + 1;
    SetPrintBar(d);
    // This is the n log n estimate of comparisons. With d = 1000 it is about 9966, so the first
    // progress call, at 1024 comparisons, shows 102 of 1000. The value stays below d until the
    // final call after the sort, since the real count can pass the estimate.
    const double expected = std::max(1.0, d * std::log2(std::max(d, 2)));
    table.SortFalling(lo, hi, key, [&](qint64 comparisons) {
        PrintProgress(static_cast<qint32>(std::min<double>(d - 1, d * (comparisons / expected))), true);
    });
    PrintProgress(d, true);
}

void Base::PrintCaption(CaptionLabel* label, const QString& text) {
    // Each text is set in its turn; the label is painted at once unless it was painted less
    // than a frame ago (the next yield paints it then).
    static QElapsedTimer painted;
    // One timer serves every label, so after any label paints, any other label set within 33 ms
    // also waits for the next yield.
    const bool now = !painted.isValid() || painted.elapsed() >= 33;
    label->SetCaption(text, now);
    if (now) painted.start();
}

void Base::PrintProgress(qint32 value, bool yield) {
    // The bar is set about 30 times a second, not for every row, line or album: it is painted
    // with the window's next paint (the caption's, or the yield's).
    if (!barShown.isValid() || barShown.elapsed() >= 33) {
        ProgressBar1->setMaximum(barMaximum);
        // QProgressBar ignores a value outside its range, so the clamp shows a full bar instead of
        // keeping a stale one.
        ProgressBar1->setValue(std::min(value, barMaximum));
        barShown.start();
    }
    if (yield) YieldSometimes();
}

// Makes two passes over every library row. The first does not yield and counts the rows `taken`
// accepts, so the table is reserved once. The second appends those rows and yields. `taken` runs
// twice per row, and the count is used only to reserve and for the early return.
void Base::CollectPrintRows(PrintTrackTable& table, const std::function<bool(int)>& taken,
                            const QString& collectingPhase, bool collectWhenNone) {
    const int rows = MP3_List->Count();
    qint32 count = 0;
    for (int row = 1; row <= rows; ++row) {
        PrintProgress(row, false);
        if (taken(row)) ++count;
    }
    PrintProgress(rows, false);
    // When nothing matches and collectWhenNone is false, the collecting caption and the second
    // pass are skipped. The table stays empty either way.
    if (count == 0 && !collectWhenNone) return;
    table.Reserve(count);
    PrintCaption(Label17, collectingPhase);
    PrintProgress(0, false);
    for (int row = 1; row <= rows; ++row) {
        PrintProgress(row, true);
        if (taken(row)) AppendRow(table, *MP3_List, row);
    }
    PrintProgress(rows, false);
}

// The group is the table's tail, entries m + 1 to N. For example, N = 10 and m = 7 sorts entries 8
// to 10 by track key, sets the bar to 3 and prints them. CutBack(7) then drops them, so the next
// group ends at entry 7.
void Base::PrintAlbumGroup(PrintTrackTable& table, qint32 N, qint32 m, SheetForm form, const QString& artist,
                           const QString& album) {
    PrintCaption(Label18, QStringLiteral("Sorting Tracks from Album ") + album);
    if (N - m >= 2) SortPrintTable(table, m + 1, N, PrintSortKey::Track);
    PrintCaption(Label18, QStringLiteral("Printing Album ") + album);
    SetPrintBar(N - m);
    PrintAlbumSheet(table, N, m + 1, form, artist, album);
    table.CutBack(m);
    PrintCaption(Label18, QString());
}

// Consumes the table from its end. The falling sort leaves the smallest keys at entry N, so taking
// groups from the end handles artists, and after each album sort their albums, in rising key
// order. Each artist's entries must be contiguous on the exact Artist text.
void Base::PrintArtistGroups(PrintTrackTable& table) {
    qint32 N = table.Count();
    while (N >= 1) {
        const QString groupArtist = table(N).field[PrintTrackEntry::Artist];
        PrintCaption(Label17, QStringLiteral("Reading Library: Sorting Albums from ") + groupArtist);
        qint32 a = N;
        while (a >= 1 && table(a).field[PrintTrackEntry::Artist] == groupArtist) --a;
        if (N - a >= 2) SortPrintTable(table, a + 1, N, PrintSortKey::Album);
        while (N >= 1 && table(N).field[PrintTrackEntry::Artist] == groupArtist) {
            const QString groupAlbum = table(N).field[PrintTrackEntry::Album];
            qint32 m = N;
            while (m >= 1 && table(m).field[PrintTrackEntry::Artist] == groupArtist &&
                   table(m).field[PrintTrackEntry::Album] == groupAlbum)
                --m;
            PrintAlbumGroup(table, N, m, SheetForm::Artist, groupArtist, groupAlbum);
            N = m;
        }
    }
}

// Takes runs of equal Album text from the end, as above, and prints each as a compilation with no
// artist. The table must already be sorted so that each album's run is contiguous.
void Base::PrintVariousArtistsGroups(PrintTrackTable& table) {
    qint32 N = table.Count();
    while (N >= 1) {
        const QString groupAlbum = table(N).field[PrintTrackEntry::Album];
        qint32 m = N;
        while (m >= 1 && table(m).field[PrintTrackEntry::Album] == groupAlbum) --m;
        PrintAlbumGroup(table, N, m, SheetForm::VariousArtists, QString(), groupAlbum);
        N = m;
    }
}

void Base::PrintCurrentAlbumReport(bool separateCollectingPass) {
    if (MP3_List->Count() == 0) return;
    // With rows but none selected there is no current album: nothing happens.
    const int selected = MP3_List->SelectedItem();
    if (selected == 0) return;
    // This is decided before the dialog. A "Yes" row makes the album a compilation that matches on
    // album alone. Otherwise a row needs "No" and the same artist text, so rows with any other
    // flag never match.
    const bool currentIsVA = MP3_List->SubItem(selected, kVaColumn) == QLatin1String("Yes");
    // The body runs inside RunPrintReport before that call returns, so the locals captured by
    // reference are still alive.
    RunPrintReport([&] {
        printing::Printer& printer = printing::ThePrinter();
        DisableControls();
        SetUpSheetPage();
        ShowPrintProgress(QStringLiteral("Reading Library: Counting Tracks from current Album"));
        const QString currentArtist = MP3_List->Text(selected);
        const QString currentAlbum = MP3_List->SubItem(selected, 1);
        const auto matches = [&](int row) {
            if (MP3_List->SubItem(row, 1) != currentAlbum) return false;
            if (currentIsVA) return MP3_List->SubItem(row, kVaColumn) == QLatin1String("Yes");
            return MP3_List->SubItem(row, kVaColumn) == QLatin1String("No") && MP3_List->Text(row) == currentArtist;
        };
        PrintTrackTable table;
        // Library > Print passes true and gets the yielding two-pass collection; Check Track Count
        // passes false.
        if (separateCollectingPass) {
            CollectPrintRows(table, matches, QStringLiteral("Collecting Tracks from current Album"), true);
        } else {
            // One pass that appends each match at once and does not yield.
            const int rows = MP3_List->Count();
            for (int row = 1; row <= rows; ++row) {
                PrintProgress(row, false);
                if (matches(row)) AppendRow(table, *MP3_List, row);
            }
            PrintProgress(rows, false);
        }
        const qint32 d = table.Count();
        if (d > 0) {
            // With m = 0 the whole table is one group. With no match, no sheet is printed, but
            // EndDoc still closes the job.
            PrintAlbumGroup(table, d, 0, currentIsVA ? SheetForm::VariousArtists : SheetForm::Artist, currentArtist,
                            currentAlbum);
        }
        printer.EndDoc();
        HideProgressBox();
        ProgressBar1->setValue(0);
    });
}

// The current artist is checked before RunPrintReport, so a refused row shows its message box
// without the printer dialog opening.
void Base::PrintKindReport(int kind) {
    if (MP3_List->Count() == 0) return;
    QString currentArtist;
    int selected = 0;
    if (kind == CurrentArtistAlbums) {
        // With rows but none selected there is no current artist: nothing happens.
        selected = MP3_List->SelectedItem();
        if (selected == 0) return;
        if (MP3_List->Text(selected).isEmpty()) {
            ui::MsgBox(QStringLiteral("No Artist known for this Track"), ui::OKOnly, QStringLiteral("Unknown Artist"));
            return;
        }
        if (MP3_List->SubItem(selected, kVaColumn) == QLatin1String("Yes")) {
            ui::MsgBox(QStringLiteral("Compilation Albums are not allowed for this function"), ui::OKOnly,
                       QStringLiteral("Compilation Album"));
            return;
        }
    }
    static const QString counting[3] = {
        QStringLiteral("Reading Library: Counting 'Artist' Album tracks"),
        QStringLiteral("Reading Library: Counting Current Artist's Album tracks"),
        QStringLiteral("Reading Library: Counting 'Various Artists' Album tracks"),
    };
    static const QString collecting[3] = {
        QStringLiteral("Reading Library: Collecting 'Artist' Album tracks"),
        QStringLiteral("Reading Library: Collecting current Artist's Album tracks"),
        QStringLiteral("Reading Library: Collecting 'Various Artists' Album tracks"),
    };
    RunPrintReport([&] {
        printing::Printer& printer = printing::ThePrinter();
        DisableControls();
        SetUpSheetPage();
        if (kind == CurrentArtistAlbums) currentArtist = MP3_List->Text(selected);
        ShowPrintProgress(counting[kind]);
        const auto taken = [&](int row) {
            const QString va = MP3_List->SubItem(row, kVaColumn);
            switch (kind) {
                case ArtistAlbums: return va == QLatin1String("No");
                case CurrentArtistAlbums: return va == QLatin1String("No") && MP3_List->Text(row) == currentArtist;
                default: return va == QLatin1String("Yes");
            }
        };
        PrintTrackTable table;
        CollectPrintRows(table, taken, collecting[kind], false);
        const qint32 N = table.Count();
        // The current-artist report skips this sort because every entry already has the same
        // Artist text, and PrintArtistGroups sorts its albums.
        if (N >= 2 && kind == ArtistAlbums) {
            PrintCaption(Label17, QStringLiteral("Reading Library: Sorting Albums on 'Artist'"));
            SortPrintTable(table, 1, N, PrintSortKey::Artist);
        } else if (N >= 2 && kind == VariousArtistsAlbums) {
            PrintCaption(Label17, QStringLiteral("Reading Library: Sorting 'Various Artists' Albums"));
            SortPrintTable(table, 1, N, PrintSortKey::Album);
        }
        if (kind == VariousArtistsAlbums)
            PrintVariousArtistsGroups(table);
        else
            PrintArtistGroups(table);
        // EndDoc runs once after every sheet. If an exception comes before it, RunPrintReport's
        // AbortDoc drops the job instead.
        printer.EndDoc();
        HideProgressBox();
        ProgressBar1->setValue(0);
    });
}

void Base::mnu_Library_Print_CurrentAlbum_Click() { PrintCurrentAlbumReport(true); }

void Base::mnu_Check_Current_Album_Click() { PrintCurrentAlbumReport(false); }

void Base::mnu_Library_Print_ArtistAlbums_Click() { PrintKindReport(ArtistAlbums); }

void Base::mnu_Library_Print_CurrentArtistAlbums_Click() { PrintKindReport(CurrentArtistAlbums); }

void Base::mnu_Library_Print_VariousArtistsAlbums_Click() { PrintKindReport(VariousArtistsAlbums); }

void Base::mnu_Library_Print_All_Click() {
    if (MP3_List->Count() == 0) return;
    RunPrintReport([&] {
        printing::Printer& printer = printing::ThePrinter();
        DisableControls();
        SetUpSheetPage();
        const int rows = MP3_List->Count();
        qint32 artistCount = 0;
        // vaCount starts at the row count and drops for each "No", so both counts equal the table
        // sizes the split below produces. The sorts below use those counts as their last entry.
        qint32 vaCount = rows;
        ShowPrintProgress(QStringLiteral(
            "Reading Library: Counting 'Artist Album' tracks and 'Various Artists Album' tracks"));
        for (int row = 1; row <= rows; ++row) {
            PrintProgress(row, false);
            if (MP3_List->SubItem(row, kVaColumn) == QLatin1String("No")) {
                ++artistCount;
                --vaCount;
            }
        }
        PrintProgress(rows, false);
        // Rows whose VA flag is not exactly "No" (also an empty one) are compilation tracks here.
        PrintTrackTable artists, various;
        artists.Reserve(artistCount);
        various.Reserve(vaCount);
        PrintCaption(Label17, QStringLiteral("Reading Library: Separating 'Artist Albums' from 'Various Artists Albums'"));
        PrintProgress(0, false);
        for (int row = 1; row <= rows; ++row) {
            PrintProgress(row, true);
            AppendRow(MP3_List->SubItem(row, kVaColumn) == QLatin1String("No") ? artists : various, *MP3_List, row);
        }
        PrintProgress(rows, false);
        if (artistCount >= 2) {
            PrintCaption(Label17, QStringLiteral("Reading Library: Sorting 'Artist Albums' on 'Artist'"));
            SortPrintTable(artists, 1, artistCount, PrintSortKey::Artist);
        }
        PrintArtistGroups(artists);
        if (vaCount >= 2) {
            PrintCaption(Label17, QStringLiteral("Reading Library: Sorting 'Various Artists' Albums"));
            SortPrintTable(various, 1, vaCount, PrintSortKey::Album);
        }
        PrintVariousArtistsGroups(various);
        printer.EndDoc();
        HideProgressBox();
        ProgressBar1->setValue(0);
    });
}
