/*
 * Shows the program's modal dialogs (message box, input box, file, folder and printer choosers),
 * each answering with a plain value: a button code, a text or a path. A message box's style
 * integer packs the button set in its low four bits, the icon in bits 4 to 6 and the default
 * button in bits 8 and 9, and the helpers here unpack these. While the script is enabled, no
 * dialog is shown: each call is recorded in the script's history and answered from its own kind's
 * queue, or with a fallback once that queue is empty. Enable and Disable both start from a fresh
 * script.
 */
#include "platform/ui/ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPair>
#include <QQueue>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>
#include <utility>

namespace ui {
namespace {

// Each queue is consumed front first, one entry per call of its dialog kind. The history gets one
// entry for every dialog call made while the script is enabled.
struct Script {
    bool enabled = false;
    QQueue<int> answers;
    QQueue<QString> inputs;
    QQueue<QString> files;
    QQueue<QString> folders;
    QQueue<QPair<QString, QString>> printers;  // printer, output file
    QVector<script::Shown> history;
};

// Made on first use and shared by every dialog function and by the script calls.
Script& TheScript() {
    static Script s;
    return s;
}

// An empty title shows the program's title.
QString ShownTitle(const QString& title) { return title.isEmpty() ? ProgramTitle : title; }

// Makes a dialog at least as wide as its title bar needs to show the title whole. Message and
// input boxes set their own size from their layout's minimum when they are shown: an empty
// item as wide as the title needs, across the layout's full width, makes that minimum wide
// enough.
void FitTitle(QDialog& dialog) {
    int width = TitleBarWidth(dialog.windowTitle());
    // Capped at the screen's usable width, so a long title never asks for a dialog wider than the
    // screen.
    if (const QScreen* screen = dialog.screen()) width = std::min(width, screen->availableGeometry().width());
    dialog.minimumSizeHint();  // the input box makes its layout here
    QLayout* layout = dialog.layout();
    // A dialog without a layout has its minimum width set directly.
    if (!layout) {
        dialog.setMinimumWidth(width);
        return;
    }
    const QMargins margins = layout->contentsMargins();
    // The layout adds its left and right margins around the spacer, so these are taken off first:
    // a width of 600 with margins of 11 gives a 578-wide spacer.
    auto* spacer = new QSpacerItem(std::max(0, width - margins.left() - margins.right()), 0, QSizePolicy::Fixed,
                                   QSizePolicy::Minimum);
    // In a grid the spacer takes a new row under the rest and spans every column; other layouts
    // just append it.
    if (auto* grid = qobject_cast<QGridLayout*>(layout))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else
        layout->addItem(spacer);
}

// Pairs a Qt button with the answer code that clicking it returns.
struct ButtonDef {
    QMessageBox::StandardButton button;
    int answer;
};

// The low four bits choose the button set; any value not listed gives a lone OK button.
QVector<ButtonDef> ButtonsOf(int style) {
    switch (style & 15) {
        case OKCancel: return {{QMessageBox::Ok, OK}, {QMessageBox::Cancel, Cancel}};
        case AbortRetryIgnore:
            return {{QMessageBox::Abort, Abort}, {QMessageBox::Retry, Retry}, {QMessageBox::Ignore, Ignore}};
        case YesNoCancel: return {{QMessageBox::Yes, Yes}, {QMessageBox::No, No}, {QMessageBox::Cancel, Cancel}};
        case YesNo: return {{QMessageBox::Yes, Yes}, {QMessageBox::No, No}};
        case RetryCancel: return {{QMessageBox::Retry, Retry}, {QMessageBox::Cancel, Cancel}};
        default: return {{QMessageBox::Ok, OK}};
    }
}

// Bits 8 and 9 pick the default button by position; a position past the last button falls back to
// the first. For example 0x200 gives position 2, which a Yes/No box lacks, so Yes becomes the
// default.
int DefaultIndex(int style, int count) {
    const int index = (style >> 8) & 3;
    return index < count ? index : 0;
}

// The answer that closing the box (Escape) gives: Cancel where there is one, OK for an OK-only box.
int EscapeAnswer(int style) {
    switch (style & 15) {
        case OKOnly: return OK;
        case OKCancel:
        case YesNoCancel:
        case RetryCancel: return Cancel;
        // Zero: the box gets no escape button.
        default: return 0;
    }
}

QMessageBox::Icon IconOf(int style) {
    // Bits 4 to 6 choose the icon; any other value shows none.
    switch (style & 0x70) {
        case Critical: return QMessageBox::Critical;
        case Question: return QMessageBox::Question;
        case Exclamation: return QMessageBox::Warning;
        case Information: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

// A glob that matches either letter case ("*.mp3" -> "*.[mM][pP]3").
QString AnyCase(const QString& pattern) {
    QString out;
    for (const QChar c : pattern) {
        // Only letters that have two distinct cases are bracketed; digits, wildcards and caseless
        // letters are copied as they are.
        if (c.isLetter() && c.toLower() != c.toUpper()) {
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        } else {
            out += c;
        }
    }
    return out;
}

// "description NUL pattern NUL ..." -> Qt name filters "description (patterns)".
QStringList NameFilters(const QString& filter) {
    // Trailing empty parts are dropped, so a list ended by one or two NULs gives no empty last
    // entry.
    QStringList parts = filter.split(QChar(0));
    while (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
    QStringList filters;
    // Parts are taken as description and pattern pairs, and a last description without patterns is
    // dropped. "MP3 files\0*.mp3; *.MP2" becomes "MP3 files (*.[mM][pP]3 *.[mM][pP]2)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList globs;
        for (const QString& p : parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            globs << AnyCase(p.trimmed());
        }
        filters << QStringLiteral("%1 (%2)").arg(parts.at(i), globs.join(QLatin1Char(' ')));
    }
    return filters;
}

void MakeLabelsPlain(QWidget* w) {
    // Labels show the prompt as plain text, so markup in it is displayed rather than rendered.
    for (QLabel* label : w->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

}  // namespace

const QString ProgramTitle = QStringLiteral("Orvo's MP3 Tunarium");

int TitleBarWidth(const QString& title) {
    // Window managers draw titles in the title font, mostly bold. Beside the title the frame
    // holds the window's icon and up to three buttons (minimise, maximise, close), each about
    // as wide as the bar is high (twice the font's height), and half of that as a margin at
    // each end.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int bar = 2 * metrics.height();
    // With a font height of 15 the bar is 30, so the width is the text's advance plus 150.
    return metrics.horizontalAdvance(title) + 4 * bar + bar;  // icon and buttons, margins
}

// Each CR LF or LF CR pair, and each lone CR or LF, becomes one LF: "a\r\n\r\nb" gives "a\n\nb",
// while "\n\n" stays two breaks because a pair needs both characters.
QString NormalizeLineBreaks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            const QChar other = c == QLatin1Char('\n') ? QLatin1Char('\r') : QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == other) ++i;
            out += QLatin1Char('\n');
        } else {
            out += c;
        }
    }
    return out;
}

// The answer of the default button the style selects; also the fallback when the script has no
// queued answer.
int DefaultAnswer(int style) {
    const QVector<ButtonDef> buttons = ButtonsOf(style);
    return buttons.at(DefaultIndex(style, buttons.size())).answer;
}

// Several files come back as the first file's folder followed by each file's name, all joined by
// "|": "/m/a.mp3" and "/m/b.mp3" give "/m|a.mp3|b.mp3". No files give "".
QString FileDialogResult(const QStringList& chosen) {
    if (chosen.isEmpty()) return QString();
    if (chosen.size() == 1) return chosen.first();
    QStringList parts;
    parts << QFileInfo(chosen.first()).absolutePath();
    for (const QString& path : chosen) parts << QFileInfo(path).fileName();
    return parts.join(QLatin1Char('|'));
}

int MsgBox(const QString& text, int style, const QString& title) {
    Script& s = TheScript();
    if (s.enabled) {
        script::Shown shown;
        shown.kind = QStringLiteral("msgbox");
        shown.title = ShownTitle(title);
        shown.text = text;
        // The three style fields are recorded unshifted, with the same masks the real box reads.
        shown.buttons = style & 15;
        shown.icon = style & 0x70;
        shown.defaultButton = style & 0x300;
        s.history << shown;
        return s.answers.isEmpty() ? DefaultAnswer(style) : s.answers.dequeue();
    }

    // Parented to the active window, if any.
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(ShownTitle(title));
    box.setTextFormat(Qt::PlainText);
    box.setText(NormalizeLineBreaks(text));
    box.setIcon(IconOf(style));
    const QVector<ButtonDef> defs = ButtonsOf(style);
    QVector<std::pair<QPushButton*, int>> made;
    for (const ButtonDef& d : defs) made.append(std::make_pair(box.addButton(d.button), d.answer));
    box.setDefaultButton(made.at(DefaultIndex(style, defs.size())).first);
    const int escape = EscapeAnswer(style);
    // The escape button is the one whose answer matches EscapeAnswer; there is none when that is
    // zero.
    for (const auto& m : made) {
        if (m.second == escape) box.setEscapeButton(m.first);
    }
    FitTitle(box);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& m : made) {
        if (m.first == clicked) return m.second;
    }
    // Reached when no button of ours was clicked, such as a box closed without one: the escape
    // answer, else the default answer.
    return escape ? escape : DefaultAnswer(style);
}

QString InputBox(const QString& prompt, const QString& title, const QString& defaultText) {
    Script& s = TheScript();
    if (s.enabled) {
        script::Shown shown;
        shown.kind = QStringLiteral("input");
        shown.title = ShownTitle(title);
        shown.text = prompt;
        s.history << shown;
        // An empty queue answers "", the same as a cancelled dialog.
        return s.inputs.isEmpty() ? QString() : s.inputs.dequeue();
    }
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(ShownTitle(title));
    dialog.setLabelText(NormalizeLineBreaks(prompt));
    dialog.setTextValue(defaultText);
    MakeLabelsPlain(&dialog);
    FitTitle(dialog);
    // Cancelling also gives "", so a cancel and an empty entry look alike to the caller.
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.textValue();
}

namespace {

// The dialog starts in the nearest folder that exists: a folder that is not there (the user's
// music folder on a new home) would otherwise be taken as a file name to propose.
QString ExistingFolder(const QString& folder) {
    QString path = folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath();
    // Walks up through the parents until one is a folder. It stops at the root, whose parent is
    // itself, and falls back to the home folder, so a missing "~/Music/New" opens "~/Music" when
    // that exists.
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
    }
    return QFileInfo(path).isDir() ? path : QDir::homePath();
}

}  // namespace

QString FileDialog(QWidget* owner, int mode, const QString& title, const QString& initialName,
                   const QString& filter, const QString& initialFolder, const QString& defaultExtension,
                   bool multiSelect) {
    Script& s = TheScript();
    if (s.enabled) {
        script::Shown shown;
        shown.kind = QStringLiteral("file");
        // The title is recorded as given, without the program-title fallback that message and
        // input boxes use.
        shown.title = title;
        shown.text = initialName;
        shown.mode = mode;
        shown.filter = filter;
        shown.folder = initialFolder;
        shown.defaultExtension = defaultExtension;
        shown.multiSelect = multiSelect;
        s.history << shown;
        return s.files.isEmpty() ? QString() : s.files.dequeue();
    }

    QFileDialog dialog(owner, title);
    dialog.setDirectory(ExistingFolder(initialFolder));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The description alone is shown, so the bracketed any-case globs stay hidden.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.first());
    }
    // Mode 1 opens an existing file (several with multiSelect); any other mode saves to any name.
    if (mode == 1) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    if (!defaultExtension.isEmpty()) dialog.setDefaultSuffix(defaultExtension);
    // Proposed after the folder is set, so a bare name lands in that folder.
    if (!initialName.isEmpty()) dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return FileDialogResult(dialog.selectedFiles());
}

QString FolderDialog(QWidget* owner, const QString& title) {
    Script& s = TheScript();
    if (s.enabled) {
        script::Shown shown;
        shown.kind = QStringLiteral("folder");
        shown.title = title;
        s.history << shown;
        return s.folders.isEmpty() ? QString() : s.folders.dequeue();
    }
    QFileDialog dialog(owner, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    if (dialog.exec() != QDialog::Accepted) return QString();
    QString folder = dialog.selectedFiles().value(0);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

bool PrinterDialog(QWidget* owner, const QStringList& printers, const QString& current,
                   const QString& filePrinter, QString* printer, QString* outputFile) {
    Script& s = TheScript();
    if (s.enabled) {
        script::Shown shown;
        shown.kind = QStringLiteral("printer");
        shown.text = current;
        shown.items = printers;
        s.history << shown;
        if (s.printers.isEmpty()) return false;
        const auto [name, file] = s.printers.dequeue();
        // A queued choice fails like a cancel when its name is empty, is not one of the offered
        // printers, or is the file printer without a file.
        if (name.isEmpty() || !printers.contains(name)) return false;
        if (name == filePrinter && file.isEmpty()) return false;
        *printer = name;
        *outputFile = name == filePrinter ? file : QString();
        return true;
    }

    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Print"));
    auto* layout = new QFormLayout(&dialog);
    auto* names = new QComboBox(&dialog);
    names->addItems(printers);
    // A current printer that is not offered selects the first entry.
    names->setCurrentIndex(std::max<qsizetype>(0, printers.indexOf(current)));
    layout->addRow(QStringLiteral("Printer:"), names);
    auto* fileRow = new QWidget(&dialog);
    auto* fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    auto* file = new QLineEdit(&dialog);
    auto* browse = new QPushButton(QStringLiteral("..."), &dialog);
    fileLayout->addWidget(file);
    fileLayout->addWidget(browse);
    layout->addRow(QStringLiteral("File:"), fileRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    // The file row is usable only for the file printer, and OK then waits for a file name that is
    // not blank.
    const auto update = [&] {
        const bool toFile = names->currentText() == filePrinter;
        fileRow->setEnabled(toFile);
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!toFile || !file->text().trimmed().isEmpty());
    };
    QObject::connect(names, &QComboBox::currentIndexChanged, &dialog, update);
    QObject::connect(file, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
        QFileDialog save(&dialog, QStringLiteral("Print to File"));
        save.setOption(QFileDialog::DontUseNativeDialog, true);
        save.setAcceptMode(QFileDialog::AcceptSave);
        save.setNameFilters({QStringLiteral("PDF files (*.pdf)")});
        save.setDefaultSuffix(QStringLiteral("pdf"));
        if (save.exec() == QDialog::Accepted) file->setText(save.selectedFiles().value(0));
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Run once so the controls match the first choice before the dialog shows.
    update();
    // A negative index means there were no printers to choose, which fails like a cancel.
    if (dialog.exec() != QDialog::Accepted || names->currentIndex() < 0) return false;
    *printer = names->currentText();
    *outputFile = *printer == filePrinter ? file->text().trimmed() : QString();
    return true;
}

// Handles the events pending now, once, and then returns.
void DoEvents() { QCoreApplication::processEvents(); }

namespace script {

void Enable() {
    // Resetting first means queues and history from an earlier run do not carry over.
    Disable();
    TheScript().enabled = true;
}

// Replaces the whole state with a fresh one: disabled, with empty queues and history.
void Disable() { TheScript() = Script(); }

bool Enabled() { return TheScript().enabled; }

void QueueAnswer(int button) { TheScript().answers.enqueue(button); }
void QueueInput(const QString& text) { TheScript().inputs.enqueue(text); }
void QueueFile(const QString& result) { TheScript().files.enqueue(result); }
// Queued in the joined form that FileDialog itself returns.
void QueueFiles(const QStringList& chosen) { TheScript().files.enqueue(FileDialogResult(chosen)); }
void QueueFolder(const QString& folder) { TheScript().folders.enqueue(folder); }
void QueuePrinter(const QString& printer, const QString& outputFile) {
    TheScript().printers.enqueue({printer, outputFile});
}

const QVector<Shown>& History() { return TheScript().history; }

// An empty Shown when nothing has been recorded.
Shown Last() { return TheScript().history.isEmpty() ? Shown() : TheScript().history.last(); }

// Only the history is emptied; queued answers stay.
void Clear() { TheScript().history.clear(); }

// True when every queue has been consumed; the history is not considered.
bool AllUsed() {
    const Script& s = TheScript();
    return s.answers.isEmpty() && s.inputs.isEmpty() && s.files.isEmpty() && s.folders.isEmpty() &&
           s.printers.isEmpty();
}

}  // namespace script
}  // namespace ui
