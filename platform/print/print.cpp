/*
 * Runs print jobs through a Printer: the first Print, PaintPicture or NewPage calls Begin, which
 * picks the output and opens a QPainter on it. The output is a PDF work file beside the chosen
 * file, a printer added with its own setup, or a system printer. EndDoc closes the job and, for
 * PDF, checks the work file and moves it onto the chosen file; AbortDoc throws the job away.
 * CurrentX and CurrentY are millimetres, turned into device units by the printer's resolution.
 * Added printers live in one process-wide list and are listed with the system's printers, with the
 * PDF printer last.
 */
#include "platform/print/print.h"

#include "platform/fs/fs.h"
#include "platform/ui/ui.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QVector>

#include <algorithm>
#include <utility>

namespace printing {
namespace {

// An added printer: its name, and the setup that is run on each new job's QPrinter instead of
// choosing a system printer by that name.
struct AddedPrinter {
    QString name;
    PrinterSetup setup;
};

QVector<AddedPrinter>& AddedPrinters() {
    static QVector<AddedPrinter> printers;
    return printers;
}

const AddedPrinter* FindAdded(const QString& name) {
    for (const AddedPrinter& p : AddedPrinters())
        if (p.name == name) return &p;
    return nullptr;
}

// The PDF printer's own page: A4 portrait with 10 mm margins, so that the printable area
// (190 x 277 mm) holds the album sheets.
void SetUpPdfPage(QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
}

}  // namespace

void AddPrinter(const QString& name, PrinterSetup setup) {
    // Removing first keeps names unique, so adding a name again replaces its setup instead of
    // listing it twice.
    RemovePrinter(name);
    AddedPrinters().append({name, std::move(setup)});
}

void RemovePrinter(const QString& name) {
    auto& printers = AddedPrinters();
    printers.removeIf([&](const AddedPrinter& p) { return p.name == name; });
}

QStringList PrinterNames() {
    QStringList names = QPrinterInfo::availablePrinterNames();
    for (const AddedPrinter& p : AddedPrinters()) names << p.name;
    // The PDF name is removed wherever it came from and then appended, so it appears exactly once
    // and always last.
    names.removeAll(kPdfPrinterName);
    names << kPdfPrinterName;
    return names;
}

QString DefaultPrinterName() {
    const QString name = QPrinterInfo::defaultPrinterName();
    // With no system default the PDF printer is used, so a new Printer always has a device name.
    return name.isEmpty() ? kPdfPrinterName : name;
}

QString PrintFontFamily(const QString& name) {
    // Arial is matched case-insensitively; every other name passes through unchanged.
    if (name.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0) return QStringLiteral("Liberation Sans");
    return name;
}

Printer::Printer() : deviceName_(DefaultPrinterName()) {}

// Destroying a Printer during a job aborts the job, which also removes an unfinished PDF work
// file.
Printer::~Printer() { AbortDoc(); }

bool Printer::SelectPrinterByName(const QString& name) {
    // Begin reads deviceName_ only when a job starts, so a change during a job is refused.
    if (JobRunning()) return false;
    for (const QString& candidate : PrinterNames()) {
        if (candidate == name) {
            deviceName_ = candidate;
            return true;
        }
    }
    return false;
}

void Printer::SetFont(const QString& name, double points, bool bold) {
    fontName_ = name;
    fontPoints_ = points;
    fontBold_ = bold;
    // Outside a job the font is only stored; Begin applies it through this method once the painter
    // is open.
    if (painter_) {
        QFont font(PrintFontFamily(fontName_));
        font.setPointSizeF(fontPoints_);
        font.setBold(fontBold_);
        painter_->setFont(font);
    }
}

void Printer::Begin() {
    // Every drawing call runs Begin, and only the first one starts the job.
    if (painter_) return;
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (deviceName_ == kPdfPrinterName) {
        if (outputFile_.isEmpty()) throw PrintError("No file was chosen for the printer \"" + deviceName_.toStdString() + "\".");
        SetUpPdfPage(*printer_);
        // Written beside the chosen file, which it replaces once whole: a job that fails or is
        // killed leaves an existing file as it was.
        pdfWork_ = fs::NewWorkFileBeside(outputFile_);
        if (pdfWork_.isEmpty()) {
            printer_.reset();
            throw PrintError("The file \"" + outputFile_.toStdString() + "\" cannot be written.");
        }
        printer_->setOutputFileName(pdfWork_);
    } else if (const AddedPrinter* added = FindAdded(deviceName_)) {
        // A setup that returns false drops the QPrinter, so no half-made job remains.
        if (!added->setup(*printer_)) {
            printer_.reset();
            throw PrintError("The printer \"" + deviceName_.toStdString() + "\" is not ready.");
        }
    } else {
        printer_->setPrinterName(deviceName_);
    }
    auto painter = std::make_unique<QPainter>();
    // The painter stays local until begin succeeds, so painter_ stays null and a later call can
    // try Begin again.
    if (!painter->begin(printer_.get())) {
        printer_.reset();
        DropPdfWork();
        throw PrintError("The printer \"" + deviceName_.toStdString() + "\" cannot start the print job.");
    }
    painter_ = std::move(painter);
    SetFont(fontName_, fontPoints_, fontBold_);
}

// Example: at 1200 dpi, 10 mm is 10 * 1200 / 25.4, about 472 device units.
double Printer::MmToDevice(double mm) const { return mm * printer_->resolution() / 25.4; }

double Printer::LineHeight() {
    QFont font(PrintFontFamily(fontName_));
    font.setPointSizeF(fontPoints_);
    font.setBold(fontBold_);
    // Font height in millimetres: 100 device units at 1200 dpi is 100 * 25.4 / 1200, about 2.12
    // mm, the step that Print adds to CurrentY.
    if (printer_) return QFontMetricsF(font, printer_.get()).height() * 25.4 / printer_->resolution();
    // Outside a job: the metrics of a printer of the same resolution.
    QPrinter probe(QPrinter::HighResolution);
    probe.setOutputFormat(QPrinter::PdfFormat);
    return QFontMetricsF(font, &probe).height() * 25.4 / probe.resolution();
}

void Printer::Print(const QString& text) {
    Begin();
    if (!text.isEmpty()) {
        const QFontMetricsF metrics(painter_->font(), printer_.get());
        // drawText places the baseline, so adding the ascent puts the top of the text at CurrentY.
        painter_->drawText(QPointF(MmToDevice(CurrentX), MmToDevice(CurrentY) + metrics.ascent()), text);
    }
    // Each Print is one line, even for empty text, which leaves a blank line.
    CurrentX = 0;
    CurrentY += LineHeight();
}

void Printer::PaintPicture(const QImage& picture, double x, double y, double width, double height) {
    Begin();
    painter_->drawImage(QRectF(MmToDevice(x), MmToDevice(y), MmToDevice(width), MmToDevice(height)), picture);
}

void Printer::NewPage() {
    Begin();
    if (!printer_->newPage()) throw PrintError("The printer \"" + deviceName_.toStdString() + "\" cannot start a new page.");
    CurrentX = 0;
    CurrentY = 0;
}

void Printer::EndDoc() {
    if (!painter_) return;
    // painter_ and printer_ are released before any throw, so a failed EndDoc still leaves no job
    // open.
    bool ended = painter_->end();
    painter_.reset();
    printer_.reset();
    CurrentX = 0;
    CurrentY = 0;
    QString reason;
    if (ended && !pdfWork_.isEmpty()) {
        // The PDF writer does not report a write that failed (a full disk): a file that does not
        // end as a PDF ends is not whole, and does not replace anything.
        if (!EndsAsPdf(pdfWork_)) {
            ended = false;
            reason = QStringLiteral("The PDF file could not be written whole.");
        } else {
            // std::exchange empties pdfWork_ first, so DropPdfWork below leaves alone the file
            // that was handed to PlaceWorkFile.
            ended = fs::PlaceWorkFile(std::exchange(pdfWork_, QString()), outputFile_, &reason);
        }
    }
    DropPdfWork();
    if (!ended)
        throw PrintError("The printer \"" + deviceName_.toStdString() + "\" could not finish the print job." +
                         (reason.isEmpty() ? std::string() : " " + reason.toStdString()));
}

bool Printer::EndsAsPdf(const QString& path) {
    QFile f(path);
    // The header must start with "%PDF", and the last 64 bytes, trimmed of whitespace, must end
    // with "%%EOF".
    if (!f.open(QIODevice::ReadOnly) || f.size() < 8) return false;
    if (!f.read(5).startsWith("%PDF")) return false;
    f.seek(std::max<qint64>(0, f.size() - 64));
    return f.readAll().trimmed().endsWith("%%EOF");
}

void Printer::DropPdfWork() {
    if (!pdfWork_.isEmpty()) QFile::remove(std::exchange(pdfWork_, QString()));
}

void Printer::AbortDoc() {
    if (!painter_) return;
    // The job is aborted before the painter ends, and nothing is thrown, so the destructor can
    // call this.
    printer_->abort();
    painter_->end();
    painter_.reset();
    printer_.reset();
    DropPdfWork();
    CurrentX = 0;
    CurrentY = 0;
}

Printer& ThePrinter() {
    static Printer printer;
    return printer;
}

bool ShowPrinterDialog(QWidget* owner, const QString& current, PrinterChoice* choice) {
    // The dialog writes the chosen printer and output file straight into `choice`, which must not
    // be null.
    return ui::PrinterDialog(owner, PrinterNames(), current, kPdfPrinterName, &choice->printer, &choice->outputFile);
}

}  // namespace printing
