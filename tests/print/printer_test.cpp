// The printer choice: the list with the PDF printer, selection by exact name, a printer picked
// for one job only, cancelling, and failing printers that leave the window usable.

#include "tests/print/printfixture.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "platform/print/print.h"
#include "tests/doubles/print_doubles.h"
#include "tests/support/support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QMenu>
#include <QStandardPaths>

using namespace printtest;

// Fixture with two rows of one album and list item 1 selected. It records the program's printer in
// `before`, so each test can check that the printer chosen for a job does not stay the program's
// printer.
class PrinterChoice : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        Row("Ann", "First", "1", "Opening", "No", QColor(200, 30, 30));
        Row("Ann", "First", "2", "Closing", "No");
        base->MP3_List->SetSelectedItem(1);
        before = printing::ThePrinter().DeviceName();
    }
    // True only when the library menu, the list and the tag frame are enabled and neither the
    // progress box nor the library shield is showing, i.e. the window is not left in its busy
    // state after a print.
    bool Unlocked() const {
        return base->mnu_Library->menuAction()->isEnabled() && base->MP3_List->isEnabled() &&
               base->FrameTag1->isEnabled() && !base->ProgressBox->isVisible() && !base->LibShield->isVisible();
    }
    // Device name of the program's printer as SetUp found it; the tests compare against it after
    // each print.
    QString before;
};

TEST_F(PrinterChoice, ThePdfPrinterIsAlwaysListedAndPrintersAreSelectedByExactName) {
    EXPECT_EQ(printing::PrinterNames().last(), printing::kPdfPrinterName);
    EXPECT_FALSE(before.isEmpty());
    // Once this double exists its name is listed, while the PDF printer still comes last and
    // appears exactly once.
    testdoubles::PrinterDouble laser(QStringLiteral("Office Laser"), folder);
    const QStringList names = printing::PrinterNames();
    EXPECT_TRUE(names.contains(QStringLiteral("Office Laser")));
    EXPECT_EQ(names.last(), printing::kPdfPrinterName);
    EXPECT_EQ(names.count(printing::kPdfPrinterName), 1);

    printing::Printer printer;
    ASSERT_TRUE(printer.SelectPrinterByName(printing::kPdfPrinterName));
    // A name that differs only in letter case is refused, and the earlier selection stays, as the
    // next line checks.
    EXPECT_FALSE(printer.SelectPrinterByName(QStringLiteral("office laser")));  // letter case counts
    EXPECT_EQ(printer.DeviceName(), printing::kPdfPrinterName);
    EXPECT_TRUE(printer.SelectPrinterByName(QStringLiteral("Office Laser")));
    EXPECT_EQ(printer.DeviceName(), QStringLiteral("Office Laser"));
}

TEST_F(PrinterChoice, APrinterPickedForTheJobPrintsItAndTheProgramsPrinterIsGivenBack) {
    testdoubles::PrinterDouble laser(QStringLiteral("Office Laser"), folder);
    // Scripts the printer dialog to answer with the laser's name, so the print command opens
    // exactly one box: the dialog, which starts on the program's printer.
    boxes.Printer(QStringLiteral("Office Laser"));
    base->mnu_Library_Print_CurrentAlbum_Click();
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().kind, QStringLiteral("printer"));
    EXPECT_EQ(boxes.Last().text, before);  // the dialog opens on the program's printer
    EXPECT_TRUE(boxes.Last().items.contains(QStringLiteral("Office Laser")));
    ASSERT_EQ(laser.Jobs().size(), 1);
    // Both tracks of Ann/First reach the laser in one job, in track order.
    EXPECT_EQ(Summaries(BlocksOf(laser.Jobs()[0])), QStringList{"Ann/First: 01 Opening; 02 Closing"});
    // After the job the program's printer is back on its earlier device, idle, and with the Arial
    // 9 non-bold font these checks expect, so nothing of the job's choice lingers.
    EXPECT_EQ(printing::ThePrinter().DeviceName(), before);
    EXPECT_FALSE(printing::ThePrinter().JobRunning());
    EXPECT_EQ(printing::ThePrinter().FontName(), QStringLiteral("Arial"));
    EXPECT_EQ(printing::ThePrinter().FontSize(), 9);
    EXPECT_FALSE(printing::ThePrinter().FontBold());
    EXPECT_TRUE(Unlocked());
    // Nothing was written to the system's or the user's printer settings.
    EXPECT_FALSE(QDir(testsupport::TempHome() + QStringLiteral("/.cups")).exists());
    const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/OrvoTunarium/settings.ini");
    // Searching for "rinter" matches both "Printer" and "printer", whatever the case of the first
    // letter.
    EXPECT_FALSE(QString::fromUtf8(testsupport::ReadAll(store)).contains(QLatin1String("rinter")));
}

TEST_F(PrinterChoice, CancelOrAFailingPrinterPrintsNothingAndLeavesTheWindowUsable) {
    testdoubles::PrinterDouble broken(QStringLiteral("Broken Jet"), QString());
    struct Case {
        const char* name;
        QString printer, file;
        bool message;
    };
    // `message` says whether a critical message box follows the dialog. Cancelling and an unknown
    // name end quietly with only the dialog; a printer that cannot start and an unwritable file
    // show an error.
    const Case cases[] = {
        {"cancelled", QString(), QString(), false},
        {"a name the list does not hold", QStringLiteral("Gone Printer"), QString(), false},
        {"a printer that cannot start", QStringLiteral("Broken Jet"), QString(), true},
        {"a file that cannot be written", printing::kPdfPrinterName, folder + QStringLiteral("/no/such/out.pdf"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes and phases are cleared on every round, so the counts below refer to this case
        // alone.
        boxes.Clear();
        phases.clear();
        boxes.Printer(c.printer, c.file);
        base->mnu_Library_Print_All_Click();
        EXPECT_EQ(printing::ThePrinter().DeviceName(), before);
        EXPECT_FALSE(printing::ThePrinter().JobRunning());
        EXPECT_TRUE(Unlocked());
        EXPECT_EQ(base->ProgressBar1->value(), 0);
        // No print cover image may be left in the data folder by a job that never ran.
        EXPECT_FALSE(FileExists(DataFolder + QStringLiteral("PrintCover.jpg")));
        if (!c.message) {
            EXPECT_EQ(boxes.Count(), 1);  // the dialog only
            EXPECT_TRUE(phases.isEmpty());
            continue;
        }
        ASSERT_EQ(boxes.Count(), 2);
        EXPECT_EQ(boxes.Last().kind, QStringLiteral("msgbox"));
        EXPECT_EQ(boxes.Last().icon, ui::Critical);
        EXPECT_FALSE(boxes.Last().text.isEmpty());
        EXPECT_FALSE(QFile::exists(c.file.isEmpty() ? QStringLiteral("/nonexistent") : c.file));
    }
    // Only the case naming Broken Jet reaches it, so across the four rounds the printer counts
    // exactly one attempt.
    EXPECT_EQ(broken.Attempts(), 1);

    // The window works on: the next report prints.
    const QString pdf = PrintPdf(&Base::mnu_Library_Print_CurrentAlbum_Click);
    EXPECT_EQ(PageCount(pdf), 1);
}

// The printer dialog itself (not scripted): the PDF printer needs a file before OK is
// possible; a system or added printer does not; cancel gives no choice.
TEST(PrinterDialog, ChoosesAPrinterAndThePdfFileOrCancels) {
    const QStringList printers = {QStringLiteral("Office Laser"), printing::kPdfPrinterName};
    struct Case {
        const char* name;
        int index;
        QString file;
        bool accept;
        bool chosen;
        QString printer, output;
    };
    const QString pdf = testsupport::NewScratchFolder(QStringLiteral("dialog")) + QStringLiteral("/job.pdf");
    const Case cases[] = {
        {"pdf with a file", 1, pdf, true, true, printing::kPdfPrinterName, pdf},
        {"pdf without a file", 1, QString(), true, false, {}, {}},
        {"named printer", 0, QString(), true, true, QStringLiteral("Office Laser"), QString()},
        {"cancelled", 0, QString(), false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool okEnabled = false;
        // The dialog is modal inside ui::PrinterDialog, so the script is queued on a zero timer
        // and runs once the event loop shows the dialog. It picks the combo entry, fills the file
        // field, reads whether OK is enabled, and then clicks OK or Cancel.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            dialog->findChild<QComboBox*>()->setCurrentIndex(c.index);
            dialog->findChild<QLineEdit*>()->setText(c.file);
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
            okEnabled = ok->isEnabled();
            // When OK is disabled (the PDF printer without a file), Cancel is clicked instead,
            // which is why that case expects no choice.
            if (c.accept && okEnabled)
                ok->click();
            else
                buttons->button(QDialogButtonBox::Cancel)->click();
        });
        QString printer, output;
        const bool chosen =
            ui::PrinterDialog(nullptr, printers, printing::kPdfPrinterName, printing::kPdfPrinterName, &printer, &output);
        EXPECT_EQ(chosen, c.chosen);
        // OK is enabled for the named printer at index 0, and for the PDF printer only once a file
        // is typed.
        EXPECT_EQ(okEnabled, c.index == 0 || !c.file.isEmpty());
        // The printer and output are compared only after a choice was made.
        if (!chosen) continue;
        EXPECT_EQ(printer, c.printer);
        EXPECT_EQ(output, c.output);
    }
}

// Printing into an existing PDF file replaces it only once the new one is whole: while the job
// runs (a kill then) and after a job that is aborted, the old file is there as it was; the new
// one takes its name and its permissions, and no work file is left beside it.
TEST(PdfPrinter, AnExistingFileIsReplacedOnlyByTheWholeNewOne) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("pdf"));
    const QString target = folder + QStringLiteral("/sheet.pdf");
    const QByteArray old = "%PDF-1.4 the old sheet";
    ASSERT_TRUE(testsupport::WriteAll(target, old));
    // The target gets rw-r----- permissions, so the test can check that the replacement carries
    // these same bits.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // Lists every other file in the folder, hidden ones included, to catch a work file left beside
    // the target.
    const auto others = [&] {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("sheet.pdf"));
        return names;
    };
    printing::Printer printer;
    ASSERT_TRUE(printer.SelectPrinterByName(printing::kPdfPrinterName));
    printer.SetOutputFile(target);
    // The same printer runs an aborted job first and then a finished one; the output file set
    // above stays in place for both rounds.
    for (const bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "finished" : "aborted");
        printer.Print(QStringLiteral("Ann/First"));
        printer.NewPage();
        printer.Print(QStringLiteral("01 Opening"));
        // Mid-job the target still holds the old bytes, so the job is writing elsewhere until it
        // ends.
        EXPECT_EQ(testsupport::ReadAll(target), old);  // the job runs: a kill leaves the old file
        if (!finish) {
            printer.AbortDoc();
            EXPECT_EQ(testsupport::ReadAll(target), old);
            EXPECT_EQ(others(), QStringList());
            continue;
        }
        printer.EndDoc();
        const QByteArray written = testsupport::ReadAll(target);
        EXPECT_TRUE(written.startsWith("%PDF")) << written.left(16).toStdString();
        EXPECT_GT(written.size(), old.size());
        // Only the nine owner, group and other bits are compared; the mask drops the flags QFile
        // reports for the current user.
        const QFile::Permissions bits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther;
        EXPECT_EQ(QFile::permissions(target) & bits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        EXPECT_EQ(others(), QStringList());
    }
}
