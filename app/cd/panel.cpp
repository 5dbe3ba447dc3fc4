// The CD player panel of the main window: drive choice, the seven player buttons, the track
// list, the once-a-second step that follows the disc, and the CD lookup that names the disc.

#include "app/cd/cd.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/player/cover_window.h"
#include "app/player/player.h"
#include "app/window/base.h"
#include "platform/mci/mci.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>

namespace {

const QString kPleaseWait = QStringLiteral(" - Please wait");
const QString kPaused = QStringLiteral(" (Paused)");

}  // namespace

// --- Wiring -------------------------------------------------------------------------------------

void Base::ConnectCdPanel() {
    // The row labels, with the controls moved right of them in the order Drive, Status, Track, Album.
    QWidget* f = CD_Player_Frame;
    // The status and the album line may take two lines in the narrow frame.
    const struct {
        const char* caption;
        QWidget* control;
        int top, height;
    } rows[] = {{"Drive:", Combo_CD_Drivelist, 20, 22}, {"Status:", lbl_DriveStatus, 46, 30},
                {"Track:", Combo_Tracklist, 80, 22}, {"Album:", lbl_CD_Album, 106, 30}};
    const int labelWidth = f->fontMetrics().horizontalAdvance(QStringLiteral("Status:")) + 6;
    for (const auto& r : rows) {
        auto* label = new QLabel(QString::fromLatin1(r.caption), f);
        label->setGeometry(6, r.top, labelWidth, 22);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setContentsMargins(0, 3, 0, 0);
        r.control->setGeometry(6 + labelWidth, r.top, f->width() - labelWidth - 10, r.height);
    }
    for (QLabel* l : {lbl_DriveStatus, lbl_CD_Album}) {
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setContentsMargins(0, 3, 0, 0);
    }
    for (QPushButton* b : cmd_Player) b->move(b->x(), b->y() + 24);
    cmdCloseCD->move(cmdCloseCD->x(), cmdCloseCD->y() + 24);
    // The panel lies over the track player's frame and hides it.
    f->setAutoFillBackground(true);
    lbl_DriveStatus->setTextFormat(Qt::PlainText);
    lbl_CD_Album->setTextFormat(Qt::PlainText);

    connect(Combo_CD_Drivelist, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) Combo_CD_Drivelist_Click();
    });
    connect(Combo_Tracklist, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) Combo_Tracklist_Click();
    });
    // Only the user's own scrolling of the open list counts (arrows, page, drag, wheel), not the
    // list scrolling itself to the selection.
    connect(Combo_Tracklist->view()->verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { Combo_Tracklist_Scroll(); });
    for (int i = 0; i < 7; ++i) connect(cmd_Player[i], &QPushButton::clicked, this, [this, i] { cmd_Player_Click(i); });
    connect(cmdCloseCD, &QPushButton::clicked, this, [this] { cmdCloseCD_Click(); });

    cDiscora* c = cDiscora1.get();
    connect(c, &cDiscora::CDDBID, this, [this](const QString& s) { cDiscora1_CDDBID(s); });
    connect(c, &cDiscora::Album, this, [this](const QString& s) { cDiscora1_Album(s); });
    connect(c, &cDiscora::Artist, this, [this](const QString& s) { cDiscora1_Artist(s); });
    connect(c, &cDiscora::Track, this,
            [this](const QString& a, qint16 n, const QString& t) { cDiscora1_Track(a, n, t); });
}

// --- Helpers ------------------------------------------------------------------------------------

QString Base::SelectedCdDrive() const { return Combo_CD_Drivelist->currentText().mid(15, 1); }

void Base::SetCdStatus(const QString& text, bool now) {
    lbl_DriveStatus->setText(text);
    if (now && lbl_DriveStatus->isVisible()) lbl_DriveStatus->repaint();
}

void Base::SetCdAlbumLine() {
    lbl_CD_Album->setText(CdArtist + QStringLiteral(" - ") + CdAlbum);
    if (lbl_CD_Album->isVisible()) lbl_CD_Album->repaint();
}

// Buttons 0 to 4 (the disc's) and the door pair: eject enabled and load disabled, or the reverse.
void Base::SetCdButtons(bool disc, bool eject) {
    for (int i = 0; i < 5; ++i) cmd_Player[i]->setEnabled(disc);
    cmd_Player[5]->setEnabled(eject);
    cmd_Player[6]->setEnabled(!eject);
}

// Selects a track list entry with the step's guard set, so that the list's Click stays still.
void Base::SelectCdTrack(int index) {
    CdStepBusy = true;
    Combo_Tracklist->setCurrentIndex(index);
    CdStepBusy = false;
}

// No disc ready: the track list empty and disabled, the album line empty, no pause.
void Base::ForgetCdDisc() {
    CdDiscReady = false;
    CdPaused = false;
    Combo_Tracklist->clear();
    Combo_Tracklist->setEnabled(false);
    lbl_CD_Album->setText(QString());
    if (lbl_CD_Album->isVisible()) lbl_CD_Album->repaint();
}

// Ends the CD information control's use when it was initialised.
void Base::CloseCdLookup() {
    if (!CdLookupOpen) return;
    cDiscora1->DeInit();
    CdLookupOpen = false;
}

// --- Opening and closing ------------------------------------------------------------------------

void Base::mnu_Extra_CD_Player_Click() {
    Stop_Track_Click();
    if (CoverWindowOpen) UnloadPlayCover();
    CD_Player_Frame->show();
    CD_Player_Frame->raise();
    mnu_Extra_CD_Player->setEnabled(false);
    mnu_Extra_Rip->setEnabled(false);
    Cover_Play->setToolTip(QStringLiteral("DoubleClick to select CD cover"));
    if (Combo_CD_Drivelist->count() == 0) {
        Combo_CD_Drivelist->setEnabled(false);
        return;
    }
    if (CdDriveNumber == 0) {
        CdPlayerObject = std::make_unique<CDPlayer>();
        Combo_CD_Drivelist->setCurrentIndex(0);  // runs Combo_CD_Drivelist_Click
    } else {
        StartCDPlayer();
    }
}

void Base::StartCDPlayer() {
    if (!CdPlayerObject) CdPlayerObject = std::make_unique<CDPlayer>();
    OpenCdDrive();
}

void Base::Combo_CD_Drivelist_Click() {
    // The drive already open, chosen again, changes nothing.
    if (CdDriveNumber >= 1 && CdDriveNumber == Combo_CD_Drivelist->currentIndex() + 1) return;
    if (!CdPlayerObject) CdPlayerObject = std::make_unique<CDPlayer>();
    OpenCdDrive();
}

void Base::OpenCdDrive() {
    CdPanelActive = false;
    CdDriveNumber = static_cast<qint16>(Combo_CD_Drivelist->currentIndex() + 1);
    CdPlayerObject->ReadyDevice(SelectedCdDrive());
    CdPlayerObject->LoadCD();
    CdPlayerObject->SetFormat_tmsf();
    SetCdButtons(false, true);
    SetCdStatus(QStringLiteral("Drive not ready - Please wait"), true);
    ForgetCdDisc();
    CloseCdLookup();
    CdPanelActive = true;
}

void Base::cmdCloseCD_Click() {
    if (CdDriveNumber > 0) {
        cmd_Player_Click(4);
        CdPaused = false;
        CloseCdLookup();
    }
    CD_Player_Frame->hide();
    CdPanelActive = false;
    mnu_Extra_CD_Player->setEnabled(true);
    mnu_Extra_Rip->setEnabled(true);
    ShowCover(Cover_Play, QPixmap());
    Cover_Play->setToolTip(QStringLiteral("DoubleClick for larger image"));
}

// --- Buttons and the track list -----------------------------------------------------------------

void Base::cmd_Player_Click(int Index) {
    CDPlayer* p = CdPlayerObject.get();
    if (!p) return;
    auto go = [&](qint16 k) {
        const QString command = p->CheckIfPlaying() == 1 ? QStringLiteral("play cd from ") : QStringLiteral("seek cd to ");
        mci::SendString(command + QString::number(k));
    };
    switch (Index) {
    case 0: {
        const qint16 t = p->GetCurTrack();
        if (t > 1) {
            SelectCdTrack(t - 2);
            go(t - 1);
        }
        break;
    }
    case 1: {
        const qint16 t = p->GetCurTrack();
        const qint16 n = p->GetNumTracks();
        if (t < n) {
            SelectCdTrack(t);
            go(t + 1);
        }
        break;
    }
    case 2: p->StartPlay(); break;
    case 3:
        if (CdPaused) {
            p->StartPlay();
            CdPaused = false;
        } else {
            CdPaused = true;
            p->PausePlay();
        }
        return;
    case 4:
        p->StopPlay();
        SelectCdTrack(Combo_Tracklist->count() > 0 ? 0 : -1);
        break;
    case 5:
        p->EjectCD();
        cmd_Player[5]->setEnabled(false);
        cmd_Player[6]->setEnabled(true);
        break;
    case 6:
        p->LoadCD();
        cmd_Player[5]->setEnabled(true);
        cmd_Player[6]->setEnabled(false);
        break;
    default: return;
    }
    CdPaused = false;
}

void Base::Combo_Tracklist_Click() {
    if (CdStepBusy || !CdPlayerObject) return;
    const int k = Combo_Tracklist->currentIndex() + 1;
    const QString command =
        CdPlayerObject->CheckIfPlaying() == 1 ? QStringLiteral("play cd from ") : QStringLiteral("seek cd to ");
    mci::SendString(command + QString::number(k));
    CdListHold = false;
}

void Base::Combo_Tracklist_Scroll() { CdListHold = true; }

// --- The step -----------------------------------------------------------------------------------

void Base::UpdateCDPlayerStatus() {
    if (CdStepBusy || !CdPlayerObject) return;
    CDPlayer* p = CdPlayerObject.get();
    QString status = lbl_DriveStatus->text();
    if (CdPaused) {
        if (!status.endsWith(kPaused)) SetCdStatus(status + kPaused, false);
        return;
    }
    if (status.endsWith(kPaused)) SetCdStatus(status.left(status.size() - kPaused.size()), false);
    CdStepBusy = true;

    if (!p->CheckCD()) {
        if (!CdDiscReady) {
            if (lbl_DriveStatus->text().endsWith(kPleaseWait)) SetCdStatus(QStringLiteral("Drive not ready"), true);
        } else {
            SetCdStatus(QStringLiteral("Drive not ready - please wait"), true);
            ForgetCdDisc();
            SetCdButtons(false, false);
        }
        CdStepBusy = false;
        return;
    }

    const qint16 t = p->GetCurTrack();
    const qint16 n = p->GetNumTracks();
    if (!CdDiscReady) {
        SetCdStatus(QStringLiteral("Drive ready"), true);
        CdDiscReady = true;
        for (int i = 0; i < 5; ++i) cmd_Player[i]->setEnabled(true);
        const qint16 count = p->GetNumTracks();
        for (int k = 1; k <= count; ++k) Combo_Tracklist->addItem(QStringLiteral("Track ") + QString::number(k));
        // A list that gets its first entry selects it by itself; the disc's track decides.
        Combo_Tracklist->setCurrentIndex(t >= 1 && t <= count ? t - 1 : -1);
        Combo_Tracklist->setEnabled(true);
        cmd_Player[5]->setEnabled(true);
        cmd_Player[6]->setEnabled(false);
        CdPaused = false;
        CdLookupFirstStage();
    } else if (CdLookupPending) {
        CdLookupSecondStage(n);
    }

    if (p->CheckIfPlaying() != 1) {
        SetCdStatus(QStringLiteral("Selected track %1 from %2").arg(t).arg(n), false);
        CdStepBusy = false;
        return;
    }
    const qint32 position = qint32(p->GetCDMinutes()) * 60 + p->GetCDSeconds();
    if (position != CdLastPosition) {
        CdLastPosition = position;
        CdStallCount = 0;
    } else {
        ++CdStallCount;
        if (CdStallCount == 4) {
            // The drive says it plays but the position stands still: reopen it and play the
            // current track again from its start.
            p->ReadyDevice(SelectedCdDrive());
            mci::SendString(QStringLiteral("seek cd to ") + QString::number(t));
            p->StartPlay();
        } else if (CdStallCount == 8) {
            p->StopPlay();
            CdStallCount = 0;
            CdLastPosition = 0;
            CdStepBusy = false;
            return;
        }
    }
    SetCdStatus(QStringLiteral("Playing track %1 from %2 (%3)").arg(t).arg(n).arg(FormatDuration(position)), false);
    if (CdListHold) {
        CdStepBusy = false;
        return;
    }
    if (Combo_Tracklist->currentIndex() != t - 1) Combo_Tracklist->setCurrentIndex(t - 1);
    CdStepBusy = false;
}

// --- The CD lookup ------------------------------------------------------------------------------

void Base::CdLookupFirstStage() {
    cDiscora1->Init();
    CdLookupOpen = true;
    CdDiscId = QStringLiteral("00000000");
    CdLookupPending = false;
    CdDriveLetter = SelectedCdDrive();
    cDiscora1->SetDrive(CdDriveLetter);  // the disc id arrives inside this call
}

void Base::CdLookupSecondStage(qint16 tracks) {
    CdLookupPending = false;
    if (!cDiscora1->IsConnected()) return;
    CdLookupTrackCount = tracks;
    cDiscora1->SetDataBaseServer(CdLookupServer);
    cDiscora1->SetDataBasePort(CdLookupPort);
    cDiscora1->SetDataBaseUser(QStringLiteral("clsCDDB"));
    cDiscora1->SetDataBaseHost(CdLookupHelloHost);
    cDiscora1->SetDataBaseClient(QStringLiteral("clsCDDB"));
    cDiscora1->SetDataBaseVersion(QStringLiteral("v0.5"));
    cDiscora1->Query();
}

void Base::cDiscora1_CDDBID(const QString& sID) {
    CdDiscId = sID;
    CdLookupPending = true;
    // The id becomes part of a path: only 8 hexadecimal digits name a stored picture.
    static const QRegularExpression discId(QStringLiteral("^[0-9A-F]{8}$"));
    CdCoverFile = discId.match(sID).hasMatch() ? DataFolder + QStringLiteral("Cover/") + sID + QStringLiteral(".jpg")
                                               : QString();
    QPixmap picture;
    if (!CdCoverFile.isEmpty() && FileExists(CdCoverFile))
        picture.load(CdCoverFile);
    else if (FileExists(CdDefaultPicture))
        picture.load(CdDefaultPicture);
    ShowCover(Cover_Play, picture);  // through Cover_Pict; the default cover when there is none
}

void Base::cDiscora1_Album(const QString& AlbumName) {
    CdAlbum = AlbumName;
    SetCdAlbumLine();
}

void Base::cDiscora1_Artist(const QString& artistname) {
    CdArtist = artistname == QLatin1String("Various") ? QStringLiteral("Various Artists") : artistname;
    SetCdAlbumLine();
}

void Base::cDiscora1_Track(const QString&, qint16 TrackNumber, const QString& TrackName) {
    // Titles beyond the disc's tracks, or beyond a list that was cleared meanwhile, are dropped.
    if (TrackNumber < 1 || TrackNumber > CdLookupTrackCount || TrackNumber > Combo_Tracklist->count()) return;
    Combo_Tracklist->setItemText(TrackNumber - 1, TrackName);
}
