// The album sheet: one album's block of cover, four header lines and track lines, stacked
// down the page and continued on new pages.

#include "app/print/print_table.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/window/base.h"
#include "platform/print/print.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QProgressBar>

#include <cmath>

namespace {

// Geometry of a block, in millimetres from the top left of the printable area.
constexpr qint32 kCoverX = 15, kCoverTop = 15, kCoverSize = 25;
constexpr qint32 kHeaderX = 45;
constexpr qint32 kHeaderTops[4] = {15, 20, 25, 30};
constexpr qint32 kFirstLineTop = 45, kLineStep = 4, kLastLineTop = 265;

void PrintAt(printing::Printer& printer, double x, double y, const QString& text) {
    printer.CurrentX = x;
    printer.CurrentY = y;
    printer.Print(text);
}

// Removes the cover work file when the block ends, also when printing failed.
struct CoverFileGuard {
    ~CoverFileGuard() {
        if (!PrintCoverFile.isEmpty() && FileExists(PrintCoverFile)) txn::RemoveWorkFile(PrintCoverFile);
    }
};

}  // namespace

void Base::SetUpSheetPage() {
    printing::ThePrinter().SetFont(QStringLiteral("Arial"), 9, false);
    SheetY = 0;
    // Without a data folder there is no place for the cover work file: default covers print.
    PrintCoverFile = DataFolder.isEmpty() ? QString() : DataFolder + QStringLiteral("PrintCover.jpg");
}

void Base::PrintAlbumSheet(PrintTrackTable& table, qint32 H, qint32 L, SheetForm form, const QString& headerArtist,
                           const QString& headerAlbum) {
    printing::Printer& printer = printing::ThePrinter();
    const qint32 n = H - L + 1;
    const QString genre = table(H).field[PrintTrackEntry::Genre];
    const QString year = table(H).field[PrintTrackEntry::Year];

    // The cover of the album's first printed track, else the default cover. A work file left
    // by an earlier run must not stand in for a track that has no cover.
    CoverFileGuard removeCover;
    if (!PrintCoverFile.isEmpty()) {
        if (FileExists(PrintCoverFile)) txn::RemoveWorkFile(PrintCoverFile);
        Extract_Print_Cover(table(H).field[PrintTrackEntry::File]);
    }
    QImage cover;
    if (!PrintCoverFile.isEmpty() && FileExists(PrintCoverFile)) {
        QImageReader reader(PrintCoverFile);
        reader.setScaledSize(QSize(200, 200));
        cover = reader.read();
    }
    Cover_Pict->setPixmap(cover.isNull() ? DefaultCover->pixmap() : QPixmap::fromImage(cover));
    PrintCover->setPixmap(Cover_Pict->pixmap());
    const QImage printed = PrintCover->pixmap().toImage();

    const QString headers[4] = {
        form == SheetForm::Artist ? headerArtist : headerAlbum,
        form == SheetForm::Artist ? headerAlbum : QStringLiteral("Various Artists"),
        genre,
        year,
    };
    const auto printHead = [&](qint32 top) {
        printer.PaintPicture(printed, kCoverX, top + kCoverTop, kCoverSize, kCoverSize);
        for (int k = 0; k < 4; ++k) PrintAt(printer, kHeaderX, top + kHeaderTops[k], headers[k]);
    };

    // The whole block moves to a new page when its last line would lie below the limit. On a
    // page that holds nothing yet (SheetY 0) a new page would only leave a blank sheet: a block
    // of more than 56 tracks starts here and runs on over the following pages.
    if (SheetY > 0 && SheetY + kFirstLineTop + kLineStep * (n - 1) > kLastLineTop) {
        printer.NewPage();
        SheetY = 0;
    }
    printHead(SheetY);

    PageLineStart = 0;
    for (qint32 i = H; i >= L; --i) {
        YieldSometimes();
        qint32 y = SheetY + kFirstLineTop + kLineStep * (H - i - PageLineStart);
        if (y > kLastLineTop) {
            printer.NewPage();
            PageLineStart = H - i;
            SheetY = 0;
            printHead(0);
            y = kFirstLineTop;
        }
        PrintProgress(H - i + 1, false);
        const PrintTrackEntry& e = table(i);
        PrintAt(printer, 15, y, e.field[PrintTrackEntry::Track]);
        if (form == SheetForm::Artist) {
            PrintAt(printer, 25, y, e.field[PrintTrackEntry::Title]);
        } else {
            PrintAt(printer, 25, y, e.field[PrintTrackEntry::Artist]);
            PrintAt(printer, 85, y, e.field[PrintTrackEntry::Title]);
        }
        PrintAt(printer, 175, y, e.field[PrintTrackEntry::Time]);
    }
    PrintProgress(n, false);
    // The next block starts 2 mm below the line after the last track line.
    SheetY = static_cast<qint32>(std::nearbyint(printer.CurrentY + 2));
}
