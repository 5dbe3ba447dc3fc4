#pragma once
// The program's printer object: text and pictures placed in millimetres from the top left
// corner of the printable area, over QPrinter and QPainter.
//
// The list of printers holds the system's printers (QPrinterInfo) and, always last, the
// printer "Print to PDF file", which writes the job into a PDF file and is there also on a
// machine without printers. Further printers can be added to the list (the test doubles do).
// Choosing a printer for a job never changes the system's default printer: only the program's
// own printer object is switched, and the reports switch it back by exact name.

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

class QPrinter;
class QWidget;

namespace printing {

// The name of the PDF printer that is always in the list.
inline const QString kPdfPrinterName = QStringLiteral("Print to PDF file");

// A failure of the printer during a job (the job cannot start, a page cannot be added).
class PrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a printer that is not a system printer prepares a job: it sets up the QPrinter (output
// format, file, page) and returns true, or returns false when it cannot print.
using PrinterSetup = std::function<bool(QPrinter& printer)>;

// Adds a printer to the list (after the system printers, before the PDF printer); a printer
// of the same name is replaced.
void AddPrinter(const QString& name, PrinterSetup setup);
void RemovePrinter(const QString& name);

// The device names of the printers, in list order; the PDF printer is always the last.
QStringList PrinterNames();
// The system's default printer, or the PDF printer when the system has none.
QString DefaultPrinterName();

// The font a named font prints with ("Arial" prints as the metric-compatible Liberation Sans).
QString PrintFontFamily(const QString& name);

// The printer object. Positions are millimetres from the top left corner of the printable
// area (x to the right, y downwards). The first output of a job starts the document; EndDoc
// ends it (with nothing printed no page comes out and no file is written).
class Printer {
public:
    Printer();  // the default printer
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    QString DeviceName() const { return deviceName_; }
    // Makes the first printer of the list whose device name equals `name` (exactly, letter case
    // included) this object's printer; false, and nothing changes, when none does or a job is
    // running.
    bool SelectPrinterByName(const QString& name);
    // The PDF printer's output file.
    QString OutputFile() const { return outputFile_; }
    void SetOutputFile(const QString& path) { outputFile_ = path; }

    // Font for the following texts.
    void SetFont(const QString& name, double points, bool bold);
    QString FontName() const { return fontName_; }
    double FontSize() const { return fontPoints_; }
    bool FontBold() const { return fontBold_; }

    double CurrentX = 0;
    double CurrentY = 0;
    // Prints `text` at the current position (its line's top at CurrentY) and moves to the start
    // of the next line: CurrentX = 0 and CurrentY grows by the font's line height on the printer.
    void Print(const QString& text);
    // The line height of the current font on this printer, in millimetres (also outside a job).
    double LineHeight();
    // Draws the picture stretched into the rectangle.
    void PaintPicture(const QImage& picture, double x, double y, double width, double height);
    // Ends the current page; the next output goes on a new page.
    void NewPage();
    // Ends the job (sends the last page); harmless when nothing was printed.
    void EndDoc();
    // Ends a job without finishing its pages (after a failure); the output is not completed.
    void AbortDoc();

    bool JobRunning() const { return painter_ != nullptr; }

private:
    void Begin();  // starts the job when it is not running (throws PrintError)
    void DropPdfWork();  // removes the PDF being written, when there is one
    static bool EndsAsPdf(const QString& path);  // the file starts and ends as a whole PDF does
    double MmToDevice(double mm) const;

    QString deviceName_;
    QString outputFile_;
    QString pdfWork_;  // the PDF being written beside outputFile_, which it replaces once whole
    QString fontName_ = QStringLiteral("Arial");
    double fontPoints_ = 9;
    bool fontBold_ = false;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<class QPainter> painter_;
};

// The program's printer object (created on first use).
Printer& ThePrinter();

// What the user chose in the printer dialog.
struct PrinterChoice {
    QString printer;     // a device name of the list
    QString outputFile;  // the PDF printer's output file
};

// Shows the printer dialog with the list of printers, `current` preselected; returns false
// when the user cancels. The chosen printer is for the job only: nothing is written to the
// system's printer settings. In tests the dialog is answered by ui::script (QueuePrinter).
bool ShowPrinterDialog(QWidget* owner, const QString& current, PrinterChoice* choice);

}  // namespace printing
