/*
 * Builds the CD ripper window, fills its track list from the ripping control and its album fields
 * from the CD information control, and opens it from the main window. The main window constructs
 * it, then calls Form_Load before showing it. Picking a drive reinitialises both controls and
 * reads the disc's track table into checkable rows. A lookup's results come back through signals
 * that rewrite rows and fields. The RipBusy flag is shared by all handlers: while it is set,
 * clicks, edits and closing are refused. Form_Unload runs at most once, from closeEvent or the
 * destructor, and re-enables the main window's menu entries.
 */
#include "app/cd/ripper_window.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tags/tables.h"
#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("Yarl The Ripper!!!");

// A QPointer becomes null on its own when the window is deleted, so Current() reports no window
// once a closed one (WA_DeleteOnClose) is gone.
QPointer<Jack>& TheJack() {
    static QPointer<Jack> window;
    return window;
}

// Host and port used by CommandInfo_Click; SetLookupServer replaces them for every later lookup.
struct LookupServer {
    QString host = QStringLiteral("gnudb.gnudb.org");
    quint16 port = 8880;
};
LookupServer& Server() {
    static LookupServer s;
    return s;
}

// The host name sent in the CDDB hello: this machine's, or a placeholder.
QString HelloHost() {
    // QSysInfo gives an empty string when the host name is unknown, hence the fallback.
    const QString h = QSysInfo::machineHostName();
    return h.isEmpty() ? QStringLiteral("localhost") : h;
}

}  // namespace

// The constructor only builds the controls and wires signals; no drive is touched until Form_Load.
Jack::Jack(Base* main) : QWidget(main, Qt::Window), main_(main) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kCaption);
    BuildControls();
    // Timer1 fires once, one second after a lookup finishes, because Timer1_Timer stops it first.
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
    cTrackmill1 = ripper::CreateTrackmill();
    connect(cTrackmill1.get(), &ripper::cTrackmill::RipProgress, this,
            [this](qint32& percent) { cTrackmill1_RipProgress(percent); });
    connect(cTrackmill1.get(), &ripper::cTrackmill::RipDone, this, [this] { cTrackmill1_RipDone(); });
    connect(cTrackmill1.get(), &ripper::cTrackmill::RipError, this,
            [this](qint32 n, const QString& t) { cTrackmill1_RipError(n, t); });
    cDiscora1 = std::make_unique<cDiscora>();
    cDiscora* d = cDiscora1.get();
    connect(d, &cDiscora::CDDBID, this, [this](const QString& s) { cDiscora1_CDDBID(s); });
    connect(d, &cDiscora::State, this, [this](const QString& s) { cDiscora1_State(s); });
    connect(d, &cDiscora::Done, this, [this] { cDiscora1_Done(); });
    connect(d, &cDiscora::Album, this, [this](const QString& s) { cDiscora1_Album(s); });
    connect(d, &cDiscora::Artist, this, [this](const QString& s) { cDiscora1_Artist(s); });
    connect(d, &cDiscora::Track, this,
            [this](const QString& a, qint16 n, const QString& t) { cDiscora1_Track(a, n, t); });
    connect(d, &cDiscora::Error, this, [this](qint32 n, const QString& t) { cDiscora1_Error(n, t); });
    // Set last, so Current() never returns a half-built window.
    TheJack() = this;
}

Jack::~Jack() {
    // Covers deletion without a close event; the unloaded_ flag keeps a close that already
    // unloaded from releasing the controls twice.
    if (!unloaded_) Form_Unload();
}

Jack* Jack::Current() { return TheJack().data(); }

void Jack::SetLookupServer(const QString& host, quint16 port) {
    Server().host = host;
    Server().port = port;
}

void Jack::BuildControls() {
    auto* top = new QVBoxLayout(this);
    top->addLayout(BuildDriveRow());
    top->addLayout(BuildTracksAndAlbum(), 1);

    Check_RipAll = new QCheckBox(QStringLiteral("Rip all tracks"), this);
    top->addWidget(Check_RipAll);

    auto* track = new QGridLayout;
    TextTrackArtist = new QLineEdit(QStringLiteral("Track's Artist"), this);
    CommandApplyArtist = new QPushButton(QStringLiteral("Apply"), this);
    TextTrackTitle = new QLineEdit(QStringLiteral("Track's Title"), this);
    CommandApplyTitle = new QPushButton(QStringLiteral("Apply"), this);
    TextTrackArtist->setEnabled(false);
    CommandApplyArtist->setEnabled(false);
    track->addWidget(TextTrackArtist, 0, 0);
    track->addWidget(CommandApplyArtist, 0, 1);
    track->addWidget(TextTrackTitle, 1, 0);
    track->addWidget(CommandApplyTitle, 1, 1);
    top->addLayout(track);

    auto* buttons = new QHBoxLayout;
    CommandInfo = new QPushButton(QStringLiteral("Get CD Info..."), this);
    CommandOptions = new QPushButton(QStringLiteral("Options"), this);
    CommandRip = new QPushButton(QStringLiteral("Rip As MP3"), this);
    CommandCancel = new QPushButton(QStringLiteral("Cancel Rip"), this);
    CommandCancel->setStyleSheet(QStringLiteral("QPushButton { color: red; }"));
    CommandCancel->setEnabled(false);
    CommandClose = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* b : {CommandInfo, CommandOptions, CommandRip, CommandCancel, CommandClose}) buttons->addWidget(b);
    top->addLayout(buttons);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    top->addWidget(ProgressBar1);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setTextFormat(Qt::PlainText);
    StatusBar1->addWidget(StatusPanel1, 1);
    top->addWidget(StatusBar1);

    // The filter makes a focused box select its whole text and routes key releases of the two
    // track boxes to the KeyUp handlers.
    for (QLineEdit* e : {LabelArtist, LabelAlbum, LabelGenre, LabelYear, TextTrackArtist, TextTrackTitle})
        e->installEventFilter(this);
    ConnectControls();
}

// The drive list, its Refresh button and the CD's ID.
QHBoxLayout* Jack::BuildDriveRow() {
    // LabelCDDB_ID starts with the placeholder ID, which cDiscora1_CDDBID replaces once a disc is
    // read.
    auto* driveRow = new QHBoxLayout;
    Combo_CD_Drives = new QComboBox(this);
    Combo_CD_Drives->setMinimumWidth(260);
    CommandRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    CommandRefresh->setEnabled(false);
    LabelCDDB_ID = new QLabel(QStringLiteral("00000000"), this);
    driveRow->addWidget(Combo_CD_Drives, 1);
    driveRow->addWidget(CommandRefresh);
    driveRow->addWidget(LabelCDDB_ID);
    return driveRow;
}

// The CD's track list beside the album's fields and cover.
QHBoxLayout* Jack::BuildTracksAndAlbum() {
    auto* middle = new QHBoxLayout;
    List_CD_Tracks = new QTreeWidget(this);
    List_CD_Tracks->setColumnCount(4);
    List_CD_Tracks->setHeaderLabels({QStringLiteral("Track"), QStringLiteral("Artist"), QStringLiteral("Title"), QStringLiteral("Time")});
    List_CD_Tracks->setRootIsDecorated(false);
    List_CD_Tracks->setMinimumSize(460, 260);
    // Column widths are in pixels; the Time column takes what is left.
    List_CD_Tracks->header()->resizeSection(0, 60);
    List_CD_Tracks->header()->resizeSection(1, 150);
    List_CD_Tracks->header()->resizeSection(2, 180);
    middle->addWidget(List_CD_Tracks, 1);
    middle->addLayout(BuildAlbumFields());
    return middle;
}

// The album's artist, name, genre, year and cover.
QGridLayout* Jack::BuildAlbumFields() {
    auto* album = new QGridLayout;
    LabelArtist = new QLineEdit(QStringLiteral("Artist"), this);
    LabelVA = new QLabel(QStringLiteral("Various Artists"), this);
    LabelVA->hide();
    LabelAlbum = new QLineEdit(QStringLiteral("Album"), this);
    CheckVA = new QCheckBox(QStringLiteral("\"Various Artists\" Album"), this);
    Combo_Genre = new QComboBox(this);
    LabelGenre = new QLineEdit(QStringLiteral("Genre"), this);
    LabelYear = new QLineEdit(QStringLiteral("0000"), this);
    LabelYear->setMaxLength(4);
    LabelYear->setAlignment(Qt::AlignCenter);
    LabelYear->setMaximumWidth(60);
    CoverImage = new QLabel(this);
    CoverImage->setFixedSize(150, 150);
    CoverImage->setScaledContents(true);
    CoverImage->setFrameShape(QFrame::Box);
    CommandCover = new QPushButton(QStringLiteral("Browse Cover Art..."), this);
    album->addWidget(LabelArtist, 0, 0, 1, 2);
    // LabelVA shares LabelArtist's grid cell, and CheckVA_Click shows exactly one of them.
    album->addWidget(LabelVA, 0, 0, 1, 2);
    album->addWidget(LabelAlbum, 1, 0, 1, 2);
    album->addWidget(CheckVA, 2, 0, 1, 2);
    album->addWidget(Combo_Genre, 3, 0, 1, 2);
    album->addWidget(LabelGenre, 4, 0);
    album->addWidget(LabelYear, 4, 1);
    album->addWidget(CoverImage, 5, 0, 1, 2, Qt::AlignHCenter);
    album->addWidget(CommandCover, 6, 0, 1, 2);
    album->setRowStretch(7, 1);
    return album;
}

// The controls' handlers.
void Jack::ConnectControls() {
    // activated fires only on user choice, so setCurrentIndex in Form_Load doesn't read a disc.
    connect(Combo_CD_Drives, &QComboBox::activated, this, [this](int) { Combo_CD_Drives_Click(); });
    connect(CommandRefresh, &QPushButton::clicked, this, [this] { CommandRefresh_Click(); });
    connect(List_CD_Tracks, &QTreeWidget::itemClicked, this, [this] { List_CD_Tracks_Click(); });
    connect(CommandApplyArtist, &QPushButton::clicked, this, [this] { CommandApplyArtist_Click(); });
    connect(CommandApplyTitle, &QPushButton::clicked, this, [this] { CommandApplyTitle_Click(); });
    // currentIndexChanged also fires on programmatic changes such as clear() and addItems();
    // Combo_Genre_Click ignores those while RipBusy is set.
    connect(Combo_Genre, &QComboBox::currentIndexChanged, this, [this](int) { Combo_Genre_Click(); });
    connect(CheckVA, &QCheckBox::toggled, this, [this](bool) { CheckVA_Click(); });
    connect(Check_RipAll, &QCheckBox::clicked, this, [this] { Check_RipAll_Click(); });
    connect(CommandCover, &QPushButton::clicked, this, [this] { CommandCover_Click(); });
    connect(CommandInfo, &QPushButton::clicked, this, [this] { CommandInfo_Click(); });
    connect(CommandOptions, &QPushButton::clicked, this, [this] { CommandOptions_Click(); });
    connect(CommandRip, &QPushButton::clicked, this, [this] { CommandRip_Click(); });
    connect(CommandCancel, &QPushButton::clicked, this, [this] { CommandCancel_Click(); });
    connect(CommandClose, &QPushButton::clicked, this, [this] { CommandClose_Click(); });
}

// ---- Loading and closing

bool Jack::Form_Load() {
    // RipBusy stays set during loading so the genre combo's change signals below are ignored by
    // Combo_Genre_Click.
    RipperWindowOpen = true;
    RipBusy = true;
    RipDiscId.clear();
    RipCoverFile.clear();
    CancelAfterTrack = TrackDone = RipFailed = false;
    cDiscora1->Init();
    cTrackmill1->InitRipper(QStringLiteral("Tunarium"));
    drives_ = cTrackmill1->DriveList();
    Combo_CD_Drives->clear();
    if (drives_.isEmpty()) {
        ui::MsgBox(QStringLiteral("No CD-rom station found."), ui::Exclamation, QStringLiteral("Error"));
        // Cleared before close(), since closeEvent refuses to close while RipBusy is set.
        RipBusy = false;
        close();
        return false;
    }
    Combo_CD_Drives->addItems(drives_);
    // Index -1 leaves no drive chosen; the user must activate one to read a disc.
    Combo_CD_Drives->setCurrentIndex(-1);
    CoverImage->setPixmap(main_->DefaultCover->pixmap());
    RipCoverFile.clear();
    CommandRip->setText(QStringLiteral("Rip As ") + OptionsValues.cboConvertAs.Text());
    // Rip_As 0, 1 and 2 pick the MP3, WAV and WMA destination folders; for MP3, a true MP3_Rip_To
    // means the library instead of a folder; any other value leaves the status text as it is.
    switch (RipSettings.Rip_As) {
        case 0:
            StatusPanel1->setText(RipSettings.MP3_Rip_To
                                      ? QStringLiteral("Tracks will be ripped as MP3 to the current Library")
                                      : QStringLiteral("Target Folder: ") + OptionsValues.txtDestMP3.text);
            break;
        case 1: StatusPanel1->setText(QStringLiteral("Target Folder: ") + OptionsValues.txtDestWAV.text); break;
        case 2: StatusPanel1->setText(QStringLiteral("Target Folder: ") + OptionsValues.txtDestWMA.text); break;
        default: break;
    }
    // The captured QPointer turns a call after the window's deletion into a no-op; Form_Unload
    // also clears both callbacks.
    SetRipperCommandRipCaption = [w = QPointer<Jack>(this)](const QString& t) {
        if (w) w->CommandRip->setText(t);
    };
    SetRipperStatusText = [w = QPointer<Jack>(this)](const QString& t) {
        if (w) w->StatusPanel1->setText(t);
    };
    Combo_Genre->clear();
    Combo_Genre->addItems(GenreNames);
    // Index 148 must exist in GenreNames; the label is set directly because the change signal was
    // ignored while busy.
    Combo_Genre->setCurrentIndex(148);
    LabelGenre->setText(GenreNames.at(148));
    LabelGenre->setEnabled(false);
    RipBusy = false;
    return true;
}

void Jack::closeEvent(QCloseEvent* event) {
    // Form_QueryUnload: no close while busy, the close box included.
    if (RipBusy) {
        // Ignoring the event also keeps WA_DeleteOnClose from deleting the window mid-rip.
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

void Jack::Form_Unload() {
    // Idempotent: closeEvent and the destructor may both reach here.
    if (unloaded_) return;
    unloaded_ = true;
    Timer1.stop();
    cTrackmill1->DeInitRipper();
    cDiscora1->DeInit();
    RipperWindowOpen = false;
    RipperMenuLock = false;
    SetRipperCommandRipCaption = nullptr;
    SetRipperStatusText = nullptr;
    // main_ is a plain pointer, so this test only guards against null, not against a deleted main
    // window.
    if (main_) {
        main_->mnu_Extra_CD_Player->setEnabled(true);
        main_->mnu_Extra_Rip->setEnabled(true);
    }
}

void Jack::CommandClose_Click() {
    if (!RipBusy) close();
}

// ---- Reading the disc

void Jack::Combo_CD_Drives_Click() {
    // Also reached through CommandRefresh_Click; both controls are shut down and reinitialised, so
    // a swapped disc is read afresh.
    if (RipBusy) return;
    RipBusy = true;
    cTrackmill1->DeInitRipper();
    cDiscora1->DeInit();
    drives_.clear();
    cDiscora1->Init();
    cTrackmill1->InitRipper(QStringLiteral("Tunarium"));
    drives_ = cTrackmill1->DriveList();

    // Refresh becomes usable once any drive has been chosen, even if reading the disc fails below.
    CommandRefresh->setEnabled(true);
    List_CD_Tracks->clear();
    LabelAlbum->setText(QStringLiteral("Album"));
    LabelArtist->setText(QStringLiteral("Artist"));
    LabelGenre->setText(QStringLiteral("Genre"));
    LabelYear->setText(QStringLiteral("0000"));
    LabelCDDB_ID->setText(QStringLiteral("00000000"));
    RipDiscId = QStringLiteral("00000000");
    RipCoverFile.clear();
    CoverImage->setPixmap(main_->DefaultCover->pixmap());

    const QString driveError = QStringLiteral("No or bad CD in CD-rom Drive or CD-rom Drive not ready.");
    const int index = Combo_CD_Drives->currentIndex();
    const QString text = Combo_CD_Drives->currentText();
    if (index < 0 || text.isEmpty()) {
        ui::MsgBox(driveError, ui::Exclamation, QStringLiteral("Drive / CD Error"));
        RipBusy = false;
        return;
    }
    // The CD information control gets only the first character of the combo entry, while the
    // ripping control gets the entry's index.
    cDiscora1->SetDrive(text.left(1));
    if (!cTrackmill1->SelectDrive(index)) {
        ui::MsgBox(driveError, ui::Exclamation, QStringLiteral("Drive / CD Error"));
        RipBusy = false;
        return;
    }
    if (!cTrackmill1->ReadTOC()) {
        ui::MsgBox(QStringLiteral("Couldn't get any audio tracks. Make sure there's a good Audio CD present in the drive."),
                   ui::Exclamation, QStringLiteral("Drive / Audio CD Error"));
        RipBusy = false;
        return;
    }
    const int n = cTrackmill1->TrackCount();
    // The bar counts tracks read; qMax keeps the range from being 0..0 when the disc reports no
    // tracks.
    ProgressBar1->setRange(0, qMax(n, 1));
    ProgressBar1->setValue(0);
    for (int t = 1; t <= n; ++t) {
        // Only tracks of type 1 get a row, so a row's position and the track number in column 0
        // can differ.
        if (cTrackmill1->TrackType(t) == 1) {
            auto* row = new QTreeWidgetItem(List_CD_Tracks, {QString::number(t), QStringLiteral("Artist %1").arg(t),
                                                             QStringLiteral("Title %1").arg(t), cTrackmill1->TrackLength(t)});
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(0, Qt::Unchecked);
        }
        ProgressBar1->setValue(t);
    }
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    // setChecked doesn't emit clicked, so Check_RipAll_Click is not triggered; the loop checks
    // every row itself.
    Check_RipAll->setChecked(true);
    for (int i = 0; i < List_CD_Tracks->topLevelItemCount(); ++i) List_CD_Tracks->topLevelItem(i)->setCheckState(0, Qt::Checked);
    SelectRow(1);
    if (QTreeWidgetItem* row = SelectedRow()) {
        TextTrackArtist->setText(row->text(1));
        TextTrackTitle->setText(row->text(2));
    }
    RipBusy = false;
}

void Jack::CommandRefresh_Click() {
    if (!RipBusy) Combo_CD_Drives_Click();
}

void Jack::cDiscora1_CDDBID(const QString& sID) {
    // CommandInfo_Click refuses a lookup until this ID replaces the placeholder that drive
    // selection sets.
    LabelCDDB_ID->setText(sID);
    RipDiscId = sID;
}

// ---- Editing a track

QTreeWidgetItem* Jack::SelectedRow() const { return List_CD_Tracks->currentItem(); }

// Positions count from 1; position 0 or one past the last row gives a null item, and nothing
// changes.
void Jack::SelectRow(int position) {
    QTreeWidgetItem* row = List_CD_Tracks->topLevelItem(position - 1);
    if (!row) return;
    List_CD_Tracks->setCurrentItem(row);
    List_CD_Tracks->scrollToItem(row);
}

bool Jack::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && event->type() == QEvent::FocusIn) {
        // GotFocus: the whole text is selected (after the click that gave the focus).
        QTimer::singleShot(0, edit, [edit] { edit->setSelection(0, edit->text().size()); });
    } else if (edit && event->type() == QEvent::KeyRelease && (edit == TextTrackArtist || edit == TextTrackTitle)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keypad Enter is treated as Return, so both keys apply the text.
        int code = key->key() == Qt::Key_Enter ? Qt::Key_Return : key->key();
        if (edit == TextTrackArtist) TextTrackArtist_KeyUp(code);
        else TextTrackTitle_KeyUp(code);
    }
    // The base filter lets the event go on, so typing still reaches the box.
    return QWidget::eventFilter(watched, event);
}

void Jack::List_CD_Tracks_Click() {
    QTreeWidgetItem* row = SelectedRow();
    if (!row) return;
    TextTrackArtist->setText(row->text(1));
    TextTrackTitle->setText(row->text(2));
}

// Any key other than Return copies the box into the selected row's Artist column as the user
// types; Return applies the text and moves on to the title.
void Jack::TextTrackArtist_KeyUp(int& keyCode) {
    if (keyCode != Qt::Key_Return) {
        if (QTreeWidgetItem* row = SelectedRow()) row->setText(1, TextTrackArtist->text());
        return;
    }
    CommandApplyArtist_Click();
    keyCode = 0;
    TextTrackTitle->setFocus();
}

void Jack::TextTrackTitle_KeyUp(int& keyCode) {
    if (keyCode != Qt::Key_Return) {
        if (QTreeWidgetItem* row = SelectedRow()) row->setText(2, TextTrackTitle->text());
        return;
    }
    CommandApplyTitle_Click();
    keyCode = 0;
    QTreeWidgetItem* row = SelectedRow();
    if (!row) return;
    // The next row is found from the track number in column 0. With 10 rows, track 3 leads to
    // SelectRow(4); on track 10, focus goes to the genre combo instead.
    const int n = row->text(0).toInt();
    if (n < List_CD_Tracks->topLevelItemCount()) {
        SelectRow(n + 1);
        List_CD_Tracks_Click();
        // In various-artists mode the next row's artist is edited first; otherwise the title box
        // keeps focus, with its new text selected so typing replaces it.
        if (CheckVA->isChecked()) {
            TextTrackArtist->setFocus();
        } else {
            TextTrackTitle->setSelection(0, TextTrackTitle->text().size());
        }
    } else {
        Combo_Genre->setFocus();
    }
}

void Jack::CommandApplyArtist_Click() {
    if (RipBusy) return;
    if (QTreeWidgetItem* row = SelectedRow()) row->setText(1, TextTrackArtist->text());
}

void Jack::CommandApplyTitle_Click() {
    if (RipBusy) return;
    if (QTreeWidgetItem* row = SelectedRow()) row->setText(2, TextTrackTitle->text());
}

// ---- Album fields

void Jack::Combo_Genre_Click() {
    if (RipBusy) return;
    const int i = Combo_Genre->currentIndex();
    if (i < 0) return;
    // Indexes 0 to 148 are fixed genres, shown read-only; a higher index unlocks LabelGenre for
    // free text and keeps its current words. For example, index 12 shows GenreNames.at(12), greyed
    // out.
    if (i <= 148) {
        LabelGenre->setText(GenreNames.at(i));
        LabelGenre->setEnabled(false);
    } else {
        LabelGenre->setEnabled(true);
    }
}

void Jack::CheckVA_Click() {
    // toggled also fires when cDiscora1_Artist sets the box, so a lookup switches the mode too,
    // unless RipBusy is set.
    if (RipBusy) return;
    const bool va = CheckVA->isChecked();
    LabelArtist->setVisible(!va);
    LabelVA->setVisible(va);
    // Per-track artists are editable only in various-artists mode; otherwise the album artist
    // applies.
    TextTrackArtist->setEnabled(va);
    CommandApplyArtist->setEnabled(va);
}

void Jack::Check_RipAll_Click() {
    if (RipBusy || List_CD_Tracks->topLevelItemCount() == 0) return;
    const Qt::CheckState state = Check_RipAll->isChecked() ? Qt::Checked : Qt::Unchecked;
    // setCheckState on every row follows the box; an empty list returns early.
    for (int i = 0; i < List_CD_Tracks->topLevelItemCount(); ++i) List_CD_Tracks->topLevelItem(i)->setCheckState(0, state);
}

void Jack::CommandCover_Click() {
    if (RipBusy) return;
    if (ArtFolder.isEmpty()) ArtFolder = GetSpecialFolder(39);
    const QString filter = QStringLiteral("JPEG Image Files (*.jpg)") + QChar(0) + QStringLiteral("*.jpg") + QChar(0);
    const QString chosen =
        ShowFileDialog(this, 1, QStringLiteral("Open"), QString(), filter, ArtFolder, QStringLiteral("jpg"), false);
    // The size test guards the at() call on the next line. "song.JPG" passes, while "cover.jpeg"
    // fails, since its fourth-last character isn't a dot.
    if (chosen.isEmpty() || !FileExists(chosen) || chosen.size() < 4) return;
    if (chosen.at(chosen.size() - 4) != QLatin1Char('.') || chosen.right(3).toLower() != QStringLiteral("jpg")) return;
    // The folder is remembered both for this session and in the settings store for later runs.
    ArtFolder = GetParentFolder(chosen);
    WriteSetting(QStringLiteral("Folders"), QStringLiteral("Art"), ArtFolder);
    // The copy replaces an older one safely: the chosen file may be that copy itself.
    const QString copy = DataFolder + QStringLiteral("RipCover.jpg");
    QString error;
    // On failure, RipCoverFile and the shown image keep their earlier values.
    if (!fs::ReplaceFileWithCopy(copy, chosen, &error)) return;
    RipCoverFile = copy;
    CoverImage->setPixmap(QPixmap(copy));
}

// ---- Other buttons

void Jack::CommandOptions_Click() {
    if (RipBusy) return;
    main_->mnu_Extra_Options_Click();
}

// Not blocked by RipBusy, since it must work during a rip; it only sets CancelAfterTrack, and the
// message tells the user the stop comes after the current track.
void Jack::CommandCancel_Click() {
    ui::MsgBox(QStringLiteral("Ripping will be canceled after current track."), ui::OKOnly, QStringLiteral("Cancel Rip"));
    CancelAfterTrack = true;
}

// ---- The CD information lookup

void Jack::FocusTrackBox() {
    // Various-artists mode starts editing at the artist, otherwise at the title.
    QLineEdit* box = CheckVA->isChecked() ? TextTrackArtist : TextTrackTitle;
    box->setFocus();
    box->setSelection(0, box->text().size());
}

void Jack::CommandInfo_Click() {
    if (RipBusy) return;
    RipBusy = true;
    // Without a disc ID read from a drive there is nothing to look up.
    if (RipDiscId == QStringLiteral("00000000") || RipDiscId.isEmpty()) {
        ui::MsgBox(QStringLiteral("Please selecte a legal audio CD drive."), ui::Information);
        RipBusy = false;
        return;
    }
    // The server settings are pushed before every query, so a SetLookupServer call takes effect on
    // the next lookup.
    if (cDiscora1->IsConnected()) {
        cDiscora1->SetDataBaseServer(Server().host);
        cDiscora1->SetDataBasePort(qint16(Server().port));
        cDiscora1->SetDataBaseUser(QStringLiteral("clsCDDB"));
        cDiscora1->SetDataBaseHost(HelloHost());
        cDiscora1->SetDataBaseClient(QStringLiteral("clsCDDB"));
        cDiscora1->SetDataBaseVersion(QStringLiteral("v0.5"));
        cDiscora1->Query();
    } else {
        ui::MsgBox(QStringLiteral("There is not an internet connection..."), ui::Information);
    }
    // Focus goes to the track box whether or not a query was sent; results arrive later through
    // the cDiscora1 signals.
    FocusTrackBox();
    RipBusy = false;
}

// Each progress state shows in the title bar until cDiscora1_Done restores the plain caption.
void Jack::cDiscora1_State(const QString& State) { setWindowTitle(kCaption + QStringLiteral(" - ") + State); }

void Jack::cDiscora1_Done() {
    setWindowTitle(kCaption);
    // After a one-second delay, Timer1_Timer selects the first row and focuses the track box.
    Timer1.start();
}

void Jack::cDiscora1_Album(const QString& AlbumName) { LabelAlbum->setText(AlbumName); }

void Jack::cDiscora1_Artist(const QString& artistname) {
    // "Various" as the album artist switches the window to various-artists mode through CheckVA's
    // toggled signal.
    if (artistname == QStringLiteral("Various")) {
        LabelArtist->setText(QStringLiteral("Various Artists"));
        CheckVA->setChecked(true);
    } else {
        LabelArtist->setText(artistname);
        CheckVA->setChecked(false);
    }
}

void Jack::cDiscora1_Track(const QString& artistname, qint16 TrackNumber, const QString& TrackName) {
    // A position beyond the last row (or before the first) changes nothing.
    QTreeWidgetItem* row = List_CD_Tracks->topLevelItem(TrackNumber - 1);
    if (TrackNumber < 1 || !row) return;
    if (artistname != QStringLiteral("Various")) {
        row->setText(1, artistname);
        row->setText(2, TrackName);
    } else {
        // For a various-artists disc the name is split at the last '/', else the last '-', then
        // '_', then '\\'. "A / B-C" becomes artist "A" and title "B-C"; "A - B-C" becomes "A - B"
        // and "C". With no separator only the title changes.
        qsizetype p = TrackName.lastIndexOf(QLatin1Char('/'));
        if (p < 0) p = TrackName.lastIndexOf(QLatin1Char('-'));
        if (p < 0) p = TrackName.lastIndexOf(QLatin1Char('_'));
        if (p < 0) p = TrackName.lastIndexOf(QLatin1Char('\\'));
        if (p >= 0) {
            row->setText(1, TrackName.left(p).trimmed());
            row->setText(2, TrackName.mid(p + 1).trimmed());
        } else {
            row->setText(2, TrackName.trimmed());
        }
    }
    // Track 1 also refreshes the edit boxes, since it is the row selected after a lookup.
    if (TrackNumber == 1) {
        SelectRow(1);
        TextTrackArtist->setText(row->text(1));
        TextTrackTitle->setText(row->text(2));
    }
}

void Jack::cDiscora1_Error(qint32 lErrNum, const QString& sErrDescription) {
    // Shown as the description followed by the number in parentheses, such as "Timeout(5)".
    ui::MsgBox(sErrDescription + QStringLiteral("(") + QString::number(lErrNum) + QStringLiteral(")"), ui::Critical);
}

void Jack::Timer1_Timer() {
    // Stopped first, so the timer acts once per lookup.
    Timer1.stop();
    SelectRow(1);
    List_CD_Tracks_Click();
    FocusTrackBox();
}

// ---- Opening from the main window

void Base::mnu_Extra_Rip_Click() {
    // Only one ripper window at a time: an open one is brought to the front instead.
    if (Jack* open = Jack::Current()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new Jack(this);
    if (!window->Form_Load()) {
        delete window;  // unloaded already: opening is abandoned
        return;
    }
    // adjustSize gives the window its final size first, so the centering is right. A main window
    // at x 100 and width 1000 places a 600-wide ripper at x 300.
    window->adjustSize();
    window->move(x() + (width() - window->width()) / 2, y() + (height() - window->height()) / 2);
    // Both menu entries stay disabled until Form_Unload re-enables them.
    mnu_Extra_CD_Player->setEnabled(false);
    mnu_Extra_Rip->setEnabled(false);
    RipperMenuLock = true;
    window->show();
}
