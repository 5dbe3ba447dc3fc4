#pragma once
// Message boxes, the input box, file and folder dialogs and message-loop yielding.
//
// The calls mirror the classic message-box style values (buttons + icon + default button)
// and answers, so the program's texts, titles, buttons and icons stay its own. In tests the
// boxes are not shown: `ui::script` queues the answers and records what was shown.

#include <QString>
#include <QStringList>
#include <QVector>

class QWidget;

namespace ui {

// Style values (add one of each group).
enum : int {
    OKOnly = 0, OKCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5,
    Critical = 16, Question = 32, Exclamation = 48, Information = 64,
    DefaultButton1 = 0, DefaultButton2 = 256, DefaultButton3 = 512,
};

// Answers.
enum : int { OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

// Shows a modal message box and returns the button pressed. Line breaks in `text`
// (LF, CR, LF CR or CR LF) each show as one line break; the text is shown as plain text.
// An empty title shows the program's title (`ProgramTitle`). The box is at least as wide as
// its title bar needs to show the whole title (`TitleBarWidth`).
int MsgBox(const QString& text, int style = OKOnly, const QString& title = QString());

// Shows the input box; returns the typed text, or "" when it was cancelled. An empty title
// and the box's width as for MsgBox.
QString InputBox(const QString& prompt, const QString& title = QString(), const QString& defaultText = QString());

// The open (mode 1) or save (any other mode) file dialog. `filter` holds pairs of a
// description and a pattern, each followed by a NUL character; `multiSelect` allows several
// files. Returns "" when cancelled, one full path, or (several files) the folder followed by
// the file names, joined with "|".
QString FileDialog(QWidget* owner, int mode, const QString& title, const QString& initialName,
                   const QString& filter, const QString& initialFolder, const QString& defaultExtension,
                   bool multiSelect);

// The folder picker; "" when cancelled. The folder has no trailing "/" (except the root).
QString FolderDialog(QWidget* owner = nullptr, const QString& title = QString());

// The printer dialog: the user picks one of `printers` (`current` preselected) and, when the
// printer named `filePrinter` is picked, the file it writes. False when the user cancels.
bool PrinterDialog(QWidget* owner, const QStringList& printers, const QString& current,
                   const QString& filePrinter, QString* printer, QString* outputFile);

// The title of a box or input box that has none of its own: "Orvo's MP3 Tunarium".
extern const QString ProgramTitle;

// The width (pixels) a window's frame needs to show `title` whole: the title in the title-bar
// font (bold) and room for the frame's icon and buttons.
int TitleBarWidth(const QString& title);

// Lets pending window events run (the message loop's "do events").
void DoEvents();

// The text with each line break (LF CR, CR LF, lone LF, lone CR) turned into one LF.
QString NormalizeLineBreaks(const QString& text);

// The answer a message box of `style` gives when its default button is pressed.
int DefaultAnswer(int style);

// The result text of a file dialog in which `chosen` (full paths) were picked: "" for none,
// the path for one, else the folder followed by the file names, joined with "|".
QString FileDialogResult(const QStringList& chosen);

// From this call on, the windows' paints make their fills on the thread that paints.
// Qt 6.4's raster engine cuts every fill taller than about 96 lines (a scroll bar, a group
// box's frame, the list's background) into pieces that it hands to Qt's global thread pool,
// and waits for them: waking the pool's threads and waiting for them costs ten times the fill
// of a widget-sized area (0.4 ms for a scroll bar's paint, 0.04 ms made on the painting
// thread). The same pixels come out either way. The program starts nothing on that pool
// itself; the only other user, Qt's image scaling and conversion, then runs on the calling
// thread as well.
void PaintOnPaintingThread();

namespace script {

// What one box or dialog showed.
struct Shown {
    QString kind;   // "msgbox", "input", "file", "folder", "printer"
    QString title;  // as shown (an empty title shows `ProgramTitle`)
    QString text;   // the message or prompt (line breaks as given); a file dialog's initial name
    int buttons = 0;  // the style's button group (msgbox)
    int icon = 0;     // the style's icon group (msgbox)
    int defaultButton = 0;  // the style's default-button group (msgbox)
    // File and folder dialogs.
    int mode = 0;           // 1 open, other save
    QString filter;         // as passed (pairs with NUL characters)
    QString folder;         // the initial folder
    QString defaultExtension;
    bool multiSelect = false;
    // Printer dialog: the printers offered (the preselected one is `text`).
    QStringList items;
};

// From now on boxes and dialogs are answered from the queues instead of being shown.
// A box with no queued answer gets its default (the default button; "" for inputs and dialogs).
void Enable();
// Back to showing real boxes; clears the queues and the record.
void Disable();
bool Enabled();

void QueueAnswer(int button);           // the next message box's button
void QueueInput(const QString& text);   // the next input box's text ("" = cancelled)
void QueueFile(const QString& result);  // the next file dialog's result ("" = cancelled)
// The next file dialog's chosen files (full paths); the result is made from them as a real
// dialog's would be (one path, or the folder and the names joined with "|").
void QueueFiles(const QStringList& chosen);
void QueueFolder(const QString& folder);  // the next folder dialog's result ("" = cancelled)
// The next printer dialog's choice: a printer of its list and, for the file printer, the
// output file. "" (or a name the list does not hold) cancels the dialog.
void QueuePrinter(const QString& printer, const QString& outputFile = QString());

// Everything shown since Enable() or the last Clear(), oldest first.
const QVector<Shown>& History();
// The last one shown (an empty record when nothing was shown).
Shown Last();
void Clear();
// True when every queued answer has been used.
bool AllUsed();

// Scripts the boxes for as long as it lives:
//   ui::script::Session boxes;
//   boxes.Answer(ui::Yes);
//   ... code under test ...
//   EXPECT_EQ(boxes.Last().title, "Scan Result");
class Session {
public:
    Session() { Enable(); }
    ~Session() { Disable(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Session& Answer(int button) { QueueAnswer(button); return *this; }
    Session& Input(const QString& text) { QueueInput(text); return *this; }
    Session& File(const QString& result) { QueueFile(result); return *this; }
    Session& Files(const QStringList& chosen) { QueueFiles(chosen); return *this; }
    Session& Folder(const QString& folder) { QueueFolder(folder); return *this; }
    Session& Printer(const QString& printer, const QString& outputFile = QString()) {
        QueuePrinter(printer, outputFile);
        return *this;
    }

    const QVector<Shown>& History() const { return script::History(); }
    Shown Last() const { return script::Last(); }
    qsizetype Count() const { return script::History().size(); }
    bool AllUsed() const { return script::AllUsed(); }
    void Clear() { script::Clear(); }
};

}  // namespace script
}  // namespace ui
