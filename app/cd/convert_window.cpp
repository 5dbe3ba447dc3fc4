/*
 * Converts audio files between MP3, WAV and WMA through the converter control, in one of six kinds
 * chosen when the window opens. Open records the kind as text in Tag and sets the default choices.
 * The radio buttons, the browse buttons and Form_Activate keep SourceChoice, TargetChoice and the
 * remembered folders in step, and enable Convert only when the source and the target are ready.
 * cmdConvert_Click reads the sources once and derives each target with TargetName. It refuses
 * targets outside their folder and library tracks, then calls ConvertFile, which yields until the
 * converter's Done, Error or Stoped event arrives through Event. New files in the quarantine
 * folder become library tracks.
 */
#include "app/cd/convert_window.h"

#include "app/core/services.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/global.h"
#include "app/library/txn/leftovers.h"
#include "app/maintenance/maint_texts.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/window/base.h"
#include "platform/fs/inside.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "wavomat/wavomat.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

using automation::Variant;

namespace {

// The settings section, and the keys under it, that remember the chosen source and target folders.
const QString kConvert = QStringLiteral("Convert");
const QString kSourceFolderKey = QStringLiteral("SourceFolder");
const QString kTargetFolderKey = QStringLiteral("TargetFolder");
// The label text shown whenever no conversion is running.
const QString kResting = QStringLiteral("Progress");

// A failing call on the converter; ConvertFile ends without a message.
struct ControlFailure {};

// The texts of a source type.
struct SourceTypeInfo {
    const char* type;
    const char* title;
    const char* description;
    const char* pattern;
    const char* extension;
    const char* noFiles;
};

// Looked up by a kind's source type; noFiles is the message shown when a chosen folder holds no
// files of that type.
const SourceTypeInfo kSourceTypes[] = {
    {"MP3", "Open MP3 Audio Track", "MP3 Files (*.mp3)", "*.mp3", "mp3", "There are no mp3-tracks in this folder!"},
    {"WAV", "Open WAV Audio Track", "WAV Files (*.wav)", "*.wav", "wav", "There are no wav-tracks in this folder!"},
    {"WMA", "Open WMA Audio Track", "WMA Files (*.wma)", "*.wma", "wma", "There are no wma-tracks in this folder!"},
};

const SourceTypeInfo& SourceType(const frmConvert::KindInfo& kind) {
    for (const SourceTypeInfo& t : kSourceTypes) {
        if (qstrcmp(t.type, kind.sourceType) == 0) return t;
    }
    // An unknown source type falls back to the MP3 texts.
    return kSourceTypes[0];
}

// The folder pattern of a source type: "*" and the source extension.
QString Pattern(const frmConvert::KindInfo& kind) {
    // Example: the source extension ".wav" gives "*.wav".
    return QLatin1Char('*') + QLatin1String(kind.sourceExtension);
}

// The text without its last four characters (the extension of a name like "a.mp3").
QString WithoutExtension(const QString& text) { return text.left(std::max<qsizetype>(0, text.size() - 4)); }

QRadioButton* MakeOption(QWidget* parent, const QString& caption, int x, int y, int w) {
    auto* b = new QRadioButton(caption, parent);
    b->setGeometry(x, y, w, 22);
    // Buttons with the same parent exclude one another, so each group box holds exactly one
    // choice.
    b->setAutoExclusive(true);
    return b;
}

QLineEdit* MakeBox(QWidget* parent, int x, int y, int w) {
    auto* t = new QLineEdit(parent);
    t->setGeometry(x, y, w, 22);
    // The boxes are filled only by the browse buttons and the settings, never by typing;
    // Option1_Click and Option2_Click enable the box that belongs to the current choice.
    t->setReadOnly(true);
    t->setEnabled(false);
    return t;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int x, int y, int w, int h = 24) {
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(x, y, w, h);
    return b;
}

}  // namespace

const frmConvert::KindInfo& frmConvert::Kind(int kind) {
    static const KindInfo kinds[6] = {
        {"Convert MP3 to WAV", "MP3", ".mp3", ".wav", wavomat::CONVERT_TO_WAV},
        {"Convert WAV to MP3", "WAV", ".wav", ".mp3", wavomat::CONVERT_TO_MP3},
        {"Convert MP3 to WMA", "MP3", ".mp3", ".wma", wavomat::CONVERT_TO_WMA},
        {"Convert WMA to MP3", "WMA", ".wma", ".mp3", wavomat::CONVERT_TO_MP3},
        {"Convert WAV to WMA", "WAV", ".wav", ".wma", wavomat::CONVERT_TO_WMA},
        {"Convert WMA to WAV", "WMA", ".wma", ".wav", wavomat::CONVERT_TO_WAV},
    };
    // Out-of-range kinds are clamped, so -1 gives kind 0 and 9 gives kind 5.
    return kinds[std::clamp(kind, 0, 5)];
}

// Example: kind 1 (WAV to MP3) with the source "C:\a\song.wav" gives "C:\a\song.mp3" for choice 1
// and the target folder plus "song.mp3" for choice 2. Choice 3, which means nothing is checked,
// gives an empty name.
QString frmConvert::TargetName(int kind, int targetChoice, const QString& source, const QString& targetFolder) {
    const QString E = QLatin1String(Kind(kind).targetExtension);
    const QString N = WithoutExtension(GetFileNamePart(source));
    switch (targetChoice) {
        case 0: return AddTrailingBackslash(QuarantineFolder) + N + E;
        case 1: return WithoutExtension(source) + E;
        case 2: return AddTrailingBackslash(targetFolder) + N + E;
        default: return QString();
    }
}

frmConvert::frmConvert(Base* owner) : QWidget(owner, Qt::Window | Qt::Dialog), owner_(owner) {
    setObjectName(QStringLiteral("frmConvert"));
    // The window deletes itself once it closes, and closeEvent lets it close only through Close or
    // at program exit.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(560, 360);

    frmSource = new QGroupBox(QStringLiteral("Source"), this);
    frmSource->setGeometry(8, 8, 544, 110);
    Option1[0] = MakeOption(frmSource, QStringLiteral("Selected Track(s) from current Library"), 10, 20, 400);
    Option1[1] = MakeOption(frmSource, QStringLiteral("Selected File"), 10, 48, 120);
    Option1[2] = MakeOption(frmSource, QStringLiteral("Selected Folder"), 10, 76, 120);
    for (int i = 0; i < 2; ++i) {
        txtSource[i] = MakeBox(frmSource, 135, 48 + i * 28, 360);
        cmdSource[i] = MakeButton(frmSource, QStringLiteral("..."), 502, 47 + i * 28, 32);
        // The browse buttons start disabled; Option1_Click enables the one that matches the source
        // choice.
        cmdSource[i]->setEnabled(false);
    }

    frmTarget = new QGroupBox(QStringLiteral("Target"), this);
    frmTarget->setGeometry(8, 126, 544, 110);
    Option2[0] = MakeOption(frmTarget,
                            QStringLiteral("Current Library    ( tracks will be placed in the Quarantaine Folder )"),
                            10, 20, 520);
    Option2[1] = MakeOption(frmTarget, QStringLiteral("Source Folder"), 10, 48, 120);
    Option2[2] = MakeOption(frmTarget, QStringLiteral("Selected Folder"), 10, 76, 120);
    txtDest = MakeBox(frmTarget, 135, 76, 360);
    cmdDest = MakeButton(frmTarget, QStringLiteral("..."), 502, 75, 32);
    cmdDest->setEnabled(false);

    lblProgress = new QLabel(kResting, this);
    lblProgress->setGeometry(10, 244, 540, 20);
    lblProgress->setTextFormat(Qt::PlainText);
    PrgCurrent = new QProgressBar(this);
    PrgCurrent->setGeometry(10, 268, 540, 20);
    PrgCurrent->setRange(0, 100);
    PrgCurrent->setValue(0);
    PrgCurrent->setTextVisible(false);

    cmdConvert = MakeButton(this, QStringLiteral("Convert"), 218, 320, 104, 28);
    cmdStop = MakeButton(this, QStringLiteral("Stop"), 332, 320, 104, 28);
    cmdClose = MakeButton(this, QStringLiteral("Close"), 446, 320, 104, 28);

    for (int i = 0; i < 3; ++i) {
        connect(Option1[i], &QRadioButton::clicked, this, [this, i] { Option1_Click(i); });
        connect(Option2[i], &QRadioButton::clicked, this, [this, i] { Option2_Click(i); });
    }
    for (int i = 0; i < 2; ++i) connect(cmdSource[i], &QPushButton::clicked, this, [this, i] { cmdSource_Click(i); });
    connect(cmdDest, &QPushButton::clicked, this, [this] { cmdDest_Click(); });
    connect(cmdConvert, &QPushButton::clicked, this, [this] { cmdConvert_Click(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStop_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });

    // When creation fails, cWavomat1 stays null, and every ConvertFile then fails without a
    // message.
    cWavomat1 = automation::CreateObject(QLatin1String(wavomat::kProgId), &createError_);
    if (cWavomat1) cWavomat1->Advise(this);
}

frmConvert::~frmConvert() {
    if (cWavomat1) cWavomat1->Unadvise(this);
}

// ---------------------------------------------------------------------------------------------
// Opening and activation

void frmConvert::Open(int kind) {
    // The kind is kept as text in Tag for the handlers that run later.
    Tag = QString::number(kind);
    Option1[0]->setEnabled(true);
    Option2[0]->setEnabled(true);
    txtSource[0]->clear();
    txtSource[1]->clear();
    txtDest->clear();
    // Convert starts disabled, and the choices made below enable it again when the source and
    // target are ready.
    cmdConvert->setEnabled(false);
    PrgCurrent->setValue(0);

    setWindowTitle(QLatin1String(Kind(kind).caption));
    switch (kind) {
        // MP3 sources default to the library selection, with the source folder as target and the
        // library target unavailable.
        case 0:
        case 2:
            SelectOption1(0);
            SelectOption2(1);
            Option2[0]->setEnabled(false);
            cmdConvert->setEnabled(LibrarySelectionReady());
            break;
        // For WAV or WMA to MP3 the library cannot be the source, and the library target is
        // offered only while a library file is open.
        case 1:
        case 3:
            SelectOption1(1);
            Option1[0]->setEnabled(false);
            if (LibraryFile.isEmpty()) {
                SelectOption2(1);
                Option2[0]->setEnabled(false);
            } else {
                SelectOption2(0);
            }
            break;
        // Kinds 4 and 5 neither take files from the library nor add files to it.
        default:
            SelectOption1(1);
            SelectOption2(1);
            Option1[0]->setEnabled(false);
            Option2[0]->setEnabled(false);
            break;
    }

    show();
    raise();
    activateWindow();
    // Showing activates the window; the platform may tell it later or not at all (offscreen),
    // so the activation step runs here as well. Running it twice only reads the settings again.
    Form_Activate();
}

void frmConvert::Form_Activate() {
    auto firstChecked = [](const std::array<QRadioButton*, 3>& options) -> qint16 {
        for (int i = 0; i < 3; ++i) {
            if (options[i]->isChecked()) return static_cast<qint16>(i);
        }
        return 3;
    };
    // firstChecked gives 3 when no option is checked; with source choice 3 BatchSources yields
    // nothing, and with target choice 3 TargetName is empty.
    SourceChoice = firstChecked(Option1);
    TargetChoice = firstChecked(Option2);
    // The remembered folders are read again on every activation; an empty setting leaves its box
    // as it is.
    SourceFolder = ReadSetting(kConvert, kSourceFolderKey);
    if (!SourceFolder.isEmpty()) txtSource[1]->setText(SourceFolder);
    TargetFolder = ReadSetting(kConvert, kTargetFolderKey);
    if (!TargetFolder.isEmpty()) txtDest->setText(TargetFolder);
}

bool frmConvert::event(QEvent* event) {
    // Every activation re-reads the choices and the folders before Qt handles the event.
    if (event->type() == QEvent::WindowActivate) Form_Activate();
    return QWidget::event(event);
}

void frmConvert::closeEvent(QCloseEvent* event) {
    // The close box and the system menu are refused; Close and the end of the program pass.
    if (!unloading_ && !QCoreApplication::closingDown()) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// Choices and readiness

void frmConvert::SelectOption1(int index) {
    // setChecked does not emit clicked, so the handler is called directly to update the boxes and
    // Convert.
    Option1[index]->setChecked(true);
    Option1_Click(index);
}

void frmConvert::SelectOption2(int index) {
    Option2[index]->setChecked(true);
    Option2_Click(index);
}

bool frmConvert::LibrarySelectionReady() const {
    const listview::ListView* list = owner_ ? owner_->MP3_List : nullptr;
    if (!list) return false;
    // A missing list or a SelectedItem of 0 means there is no library source.
    return list->SelectedItem() != 0;
}

bool frmConvert::FileReady() const {
    const QString path = txtSource[0]->text();
    // The last four characters must match the kind's source extension, ignoring case, so "A.MP3"
    // passes for MP3 sources and "a.mpeg" fails.
    return !path.isEmpty() && FileExists(path) &&
           path.right(4).compare(QLatin1String(Kind(KindNumber()).sourceExtension), Qt::CaseInsensitive) == 0;
}

bool frmConvert::FolderReady(bool* decided) {
    // Uses the main window's shared file lister, so its pattern and path change with every check.
    dirlist::FileLister& File1 = owner_->File1;
    File1.SetPattern(Pattern(Kind(KindNumber())));
    File1.SetPath(txtSource[1]->text());
    // An empty folder box, or a folder that cannot be listed, leaves the answer undecided; the box
    // is reset to "/" and callers then leave Convert as it was.
    if (txtSource[1]->text().isEmpty() || !File1.Refresh()) {
        txtSource[1]->setText(QStringLiteral("/"));
        *decided = false;
        return false;
    }
    *decided = true;
    // A readable folder is ready when it holds at least one file that matches the kind's pattern.
    return File1.Count() > 0;
}

// Only the selected-folder target needs a folder before it is ready.
bool frmConvert::TargetReady() const { return TargetChoice != 2 || !txtDest->text().isEmpty(); }

void frmConvert::Option1_Click(int Index) {
    SourceChoice = static_cast<qint16>(Index);
    for (int i = 0; i < 2; ++i) {
        txtSource[i]->setEnabled(false);
        cmdSource[i]->setEnabled(false);
    }
    // Choices 1 and 2 own boxes 0 and 1, while the library choice owns neither.
    if (Index == 1 || Index == 2) {
        txtSource[Index - 1]->setEnabled(true);
        cmdSource[Index - 1]->setEnabled(true);
    }
    bool ready = false;
    if (Index == 0) {
        ready = LibrarySelectionReady();
    } else if (Index == 1) {
        ready = FileReady();
    } else if (Index == 2) {
        bool decided = false;
        ready = FolderReady(&decided);
        // An undecided folder returns early, so Convert keeps its current state.
        if (!decided) return;
    }
    cmdConvert->setEnabled(ready && TargetReady());
}

void frmConvert::Option2_Click(int Index) {
    TargetChoice = static_cast<qint16>(Index);
    txtDest->setEnabled(Index == 2);
    cmdDest->setEnabled(Index == 2);
    // A selected-folder target with no folder blocks Convert whatever the source is.
    if (Index == 2 && txtDest->text().isEmpty()) {
        cmdConvert->setEnabled(false);
        return;
    }
    if (SourceChoice == 1) {
        cmdConvert->setEnabled(FileReady());
    } else if (SourceChoice == 2) {
        bool decided = false;
        const bool ready = FolderReady(&decided);
        if (decided) cmdConvert->setEnabled(ready);
    } else if (SourceChoice == 0 && Index != 0) {
        cmdConvert->setEnabled(true);
    }
}

void frmConvert::cmdSource_Click(int Index) {
    const SourceTypeInfo& type = SourceType(Kind(KindNumber()));
    if (Index == 0) {
        // The filter holds the description and the pattern, each followed by a NUL character.
        const QString filter = QLatin1String(type.description) + QChar(0) + QLatin1String(type.pattern) + QChar(0);
        const QString path = ShowFileDialog(this, 1, QLatin1String(type.title), QString(), filter, SourceFolder,
                                            QLatin1String(type.extension), false);
        if (path.isEmpty() || !FileExists(path)) return;
        txtSource[0]->setText(path);
        // The folder is the path minus its file-name part: "C:\music\a.mp3" gives "C:\music\".
        SourceFolder = path.left(path.size() - GetFileNamePart(path).size());
        WriteSetting(kConvert, kSourceFolderKey, SourceFolder);
        // Re-running the handler for choice 1 re-checks the new file and updates Convert.
        Option1_Click(1);
        return;
    }
    const QString folder = BrowseForFolder();
    if (folder.isEmpty()) return;
    dirlist::FileLister& File1 = owner_->File1;
    File1.SetPattern(QLatin1String(type.pattern));
    File1.SetPath(folder);
    // A folder that cannot be listed, or that holds no matching file, is refused with the type's
    // message, and nothing is stored.
    if (!File1.Refresh() || File1.Count() == 0) {
        ui::MsgBox(QLatin1String(type.noFiles), ui::OKOnly, QStringLiteral("File error"));
        return;
    }
    SourceFolder = folder;
    txtSource[1]->setText(folder);
    WriteSetting(kConvert, kSourceFolderKey, SourceFolder);
    Option1_Click(2);
}

void frmConvert::cmdDest_Click() {
    const QString folder = BrowseForFolder();
    if (folder.isEmpty()) return;
    TargetFolder = folder;
    txtDest->setText(folder);
    WriteSetting(kConvert, kTargetFolderKey, TargetFolder);
    // Re-running the handler for choice 2 lets the new folder enable Convert.
    Option2_Click(2);
}

// ---------------------------------------------------------------------------------------------
// The batch

void frmConvert::SetBatchControlsEnabled(bool enabled) {
    // Stop stays enabled so a running conversion can still be cancelled, while Close and both
    // choice groups are locked.
    cmdConvert->setEnabled(enabled);
    cmdClose->setEnabled(enabled);
    frmSource->setEnabled(enabled);
    frmTarget->setEnabled(enabled);
}

QStringList frmConvert::BatchSources() {
    QStringList sources;
    if (SourceChoice == 0) {
        // The selected rows are read once: the main window stays usable during the batch and a
        // removal there must not shift the rows under it.
        const listview::ListView* list = owner_->MP3_List;
        for (const int i : list->SelectedIndexes()) sources << list->SubItem(i, 8) + QLatin1Char('/') + list->SubItem(i, 9);
    } else if (SourceChoice == 1) {
        sources << txtSource[0]->text();
    } else if (SourceChoice == 2) {
        dirlist::FileLister& File1 = owner_->File1;
        File1.SetPattern(Pattern(Kind(KindNumber())));
        File1.SetPath(SourceFolder);
        // A folder that is gone gives no sources.
        if (File1.Refresh()) {
            const int n = File1.Count();
            for (int i = 0; i < n; ++i) sources << AddTrailingBackslash(SourceFolder) + File1.Name(i);
        }
    }
    return sources;
}

void frmConvert::cmdConvert_Click() {
    // ConvertFile yields to the event loop, so a second click could come in during a batch; this
    // flag makes it return.
    if (batchRunning_) return;
    batchRunning_ = true;
    SetBatchControlsEnabled(false);
    const int kind = KindNumber();
    const QStringList sources = BatchSources();
    for (const QString& S : sources) {
        const QString T = TargetName(kind, TargetChoice, S, TargetFolder);
        // The target is made in the folder its choice means (the quarantine folder, the
        // source's own folder, the selected folder) and nowhere else: a source named by a
        // crafted row would otherwise place it elsewhere.
        const QString meant = TargetChoice == 0 ? QuarantineFolder : TargetChoice == 2 ? TargetFolder : GetParentFolder(S);
        // A meant folder that is not a plain path is refused outright; otherwise OutsideReason is
        // empty when T lies inside that folder, and holds the reason to show when it does not.
        const QString outside = fs::IsPlainPath(meant) ? fs::OutsideReason(meant, T)
                                                       : T + QStringLiteral(" does not lie inside its folder");
        if (!outside.isEmpty()) {
            ui::MsgBox(QStringLiteral("Target file:\r\n") + T + QStringLiteral("\r\nis not written: ") + outside,
                       ui::OKOnly + ui::Exclamation, QStringLiteral("Convert failure"));
            continue;
        }
        if (FileExists(T)) {
            // A track of the library is never written over: its row would no longer describe
            // its file. The clash is said and the source is skipped, as Tracks > Copy skips it.
            if (owner_->RowNamesConvertTarget(T)) {
                ui::MsgBox(QStringLiteral("Target file:\r\n") + T +
                               QStringLiteral("\r\nis a track of the Library and is not overwritten."),
                           ui::OKOnly + ui::Exclamation, QStringLiteral("Duplicate Filename"));
                continue;
            }
            const QString question = QStringLiteral("Target file:\r\n") + T +
                                     QStringLiteral("\r\nallready exists!\r\nDo you want to overwrite this file?");
            // An overwritten file is not added to the library even with the library target; only
            // targets that did not exist go through AddConverted.
            if (ui::MsgBox(question, ui::YesNo + ui::Exclamation, QStringLiteral("Duplicate Filename")) == ui::Yes) {
                ConvertFile(S, T);
            }
            continue;
        }
        // Only a conversion that finished and wrote into the quarantine folder adds a library
        // track.
        if (ConvertFile(S, T) && TargetChoice == 0) AddConverted(T);
    }
    SetBatchControlsEnabled(true);
    batchRunning_ = false;
}

void frmConvert::AddConverted(const QString& T) {
    // The new file becomes a track of the library with its record written at once (a row that
    // names it already, its file missing before, is read again); one that cannot be added does
    // not stay. The converter yields while it works, so the transaction
    // holds only these steps, not the conversion.
    CommandTransaction command(CommandTransaction::Records::AtOnce);
    // A result of 0 means the file could not be added, and it is then deleted so it does not stay
    // behind in the quarantine folder.
    if (owner_->AddOrReadAgain(T) == 0) txn::RemoveName(T);
    QString reason;
    // Ending the transaction writes the records, and a failed write is reported with its reason.
    if (!command.End(&reason))
        ui::MsgBox(DiskWriteFailureText(reason), ui::OKOnly | ui::Exclamation, QStringLiteral("Library file update failure"));
}

bool frmConvert::ConvertFile(const QString& S, const QString& T) {
    bool result = false;
    // A conversion ended on the way (a kill, a power cut) left its new file under a work name
    // beside the target: it goes before the target is written again.
    RemoveWorkFilesBeside({T});
    // Recorded before the conversion because it decides, at the end, whether a failed target may
    // be deleted.
    const bool targetExisted = FileExists(T);
    bool started = false;
    // Reset for each file so a stop from an earlier file does not carry over.
    stopped_ = false;
    try {
        if (!cWavomat1) throw ControlFailure{};
        // Any failing call or property write throws, which skips the remaining steps and goes
        // straight to the cleanup.
        auto call = [this](automation::DispId id) {
            automation::CallStatus status;
            automation::CallMethod(*cWavomat1, id, {}, &status);
            if (!status.ok()) throw ControlFailure{};
        };
        auto put = [this](automation::DispId id, const Variant& value) {
            if (!automation::PutProperty(*cWavomat1, id, value).ok()) throw ControlFailure{};
        };
        auto putText = [&put](automation::DispId id, const QString& text) { put(id, Variant::FromString(text)); };

        call(wavomat::dispid::Init);
        const int kind = KindNumber();
        QStringList tags;
        // MP3 sources give their ID3v2 texts through QuickTagSet; other sources get the literal
        // field names.
        if (kind == 0 || kind == 2) {
            ReadId3v2Tag(S, 2);
            tags = {QuickTagSet.Album, QuickTagSet.Artist, QuickTagSet.Comment, QuickTagSet.Genre,
                    QuickTagSet.Year,  QuickTagSet.Title,  QuickTagSet.Track};
        } else {
            tags = {QStringLiteral("Tag_Album"), QStringLiteral("Tag_Artist"), QStringLiteral("Tag_Comment"),
                    QStringLiteral("Tag_Genre"), QStringLiteral("Tag_Year"),   QStringLiteral("Tag_Title"),
                    QStringLiteral("Tag_Track")};
        }
        // This order must match the order of the texts in tags: album, artist, comment, genre,
        // year, title, track.
        const automation::DispId tagIds[7] = {wavomat::dispid::Tag_Album,   wavomat::dispid::Tag_Artist,
                                              wavomat::dispid::Tag_Comment, wavomat::dispid::Tag_Genre,
                                              wavomat::dispid::Tag_SongYear, wavomat::dispid::Tag_Title,
                                              wavomat::dispid::Tag_TrackNumber};
        // Both branches give seven texts, so tags.at(i) stays in range.
        for (int i = 0; i < 7; ++i) putText(tagIds[i], tags.at(i));
        putText(wavomat::dispid::SourceFile, S);

        // The format settings come from the rip controls of the options window.
        const OptionsData& options = OptionsValues;
        const qint16 to = Kind(kind).convertTo;
        put(wavomat::dispid::ConvertTo, Variant::FromInteger(to));
        if (to == wavomat::CONVERT_TO_MP3) {
            put(wavomat::dispid::MP3_Bitrate, Variant::FromLong(NumberAtStart(options.cboBitrateMP3.Text())));
            put(wavomat::dispid::MP3_MaxVBR, Variant::FromLong(NumberAtStart(options.cboMaxVBRBitrateMP3.Text())));
            put(wavomat::dispid::MP3_VBR, Variant::FromBoolean(RipSettings.MP3_VBR));
            put(wavomat::dispid::MP3_VBRQuality, Variant::FromLong(options.cboVBRQualityMP3.listIndex));
        } else if (to == wavomat::CONVERT_TO_WAV) {
            put(wavomat::dispid::WAV_SampleRate, Variant::FromLong(NumberAtStart(options.cboBitrateWAV.Text())));
            put(wavomat::dispid::WAV_BitsPerSample,
                Variant::FromInteger(static_cast<qint16>(NumberAtStart(options.cboSamplesWAV.Text()))));
            // A list index of 0 gives 1 channel, and an index of 1 gives 2.
            put(wavomat::dispid::WAV_Cahnnels, Variant::FromLong(options.cboChannelsWAV.listIndex + 1));
        } else {
            put(wavomat::dispid::WMA_Codec, Variant::FromLong(options.cboCodecsWMA.listIndex));
            put(wavomat::dispid::WMA_Format, Variant::FromLong(options.cboFormatWMA.listIndex));
        }

        lblProgress->setText(QStringLiteral("Converting ") + S);
        putText(wavomat::dispid::Destination, T);
        // Both flags are cleared before Convert because only the converter's events set them.
        ConvertDone = false;
        ConvertAborted = false;
        call(wavomat::dispid::Convert);
        // Set only once Convert was accepted, so a failure before it never deletes a target.
        started = true;

        // The converter works from its own timer; its events arrive while this loop yields.
        while (!ConvertDone) {
            // WaitForMoreEvents blocks until an event arrives, so the loop waits for the
            // converter's events without spinning.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (ConvertAborted) break;
        }
        // Done arriving after an Error or a stop still counts as a failure.
        result = !ConvertAborted;
    } catch (const ControlFailure&) {
        result = false;
    }

    // The converter lets go of the target before a failed target is deleted.
    if (cWavomat1) automation::CallMethod(*cWavomat1, wavomat::dispid::DeInit);
    // The converter writes under a work name and places the new file only when it is whole, so
    // a failed or stopped conversion onto an existing file leaves that file as it was (the
    // converter drops its work file): only a target this conversion created is removed.
    if (started && ConvertAborted && !targetExisted) {
        // Removal is tried up to five times while the file still exists, with events processed
        // between attempts.
        for (int attempt = 0; attempt < 5 && FileExists(T); ++attempt) {
            txn::RemoveName(T);
            QCoreApplication::processEvents();
        }
        if (FileExists(T)) {
            ui::MsgBox(QStringLiteral("Target file:\r\n") + T + QStringLiteral("\r\ncould not be deleted!"), ui::OKOnly,
                       QStringLiteral("Error"));
        }
    }
    // The bar and the label return to their resting state after every file, whatever the result.
    PrgCurrent->setValue(0);
    lblProgress->setText(kResting);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Buttons and the converter's events

void frmConvert::cmdStop_Click() {
    // The stop takes effect when the converter's Stoped event sets ConvertAborted and the waiting
    // loop ends.
    if (cWavomat1) automation::CallMethod(*cWavomat1, wavomat::dispid::Cancel);
}

void frmConvert::cmdClose_Click() {
    // Marks the close as wanted so closeEvent accepts it.
    unloading_ = true;
    close();
}

void frmConvert::cWavomat1_Progress(qint32 lPercent) {
    // Values of 0 or below are ignored and values above 100 are capped, so 130 shows as 100.
    if (lPercent > 0) PrgCurrent->setValue(static_cast<int>(std::min<qint32>(lPercent, 100)));
}

void frmConvert::cWavomat1_Done() { ConvertDone = true; }

void frmConvert::cWavomat1_Error(qint32 lErrNum, const QString& sErrDescription) {
    ui::MsgBox(QStringLiteral("Error Number: ") + QString::number(lErrNum) + QStringLiteral("\n\r ") + sErrDescription,
               ui::OKOnly, QStringLiteral("Error"));
    // An error ends the waiting loop and marks the conversion as failed.
    ConvertAborted = true;
}

void frmConvert::cWavomat1_Stoped() {
    stopped_ = true;
    ConvertAborted = true;
}

void frmConvert::Event(automation::DispId id, QList<Variant>& args) {
    switch (id) {
        // A missing argument reads as 0 or an empty text through QList::value.
        case wavomat::eventid::Progress: cWavomat1_Progress(args.value(0).ToLong()); break;
        case wavomat::eventid::Done: cWavomat1_Done(); break;
        case wavomat::eventid::Stoped: cWavomat1_Stoped(); break;
        case wavomat::eventid::Error: cWavomat1_Error(args.value(0).ToLong(), args.value(1).ToString()); break;
        default: break;
    }
}
