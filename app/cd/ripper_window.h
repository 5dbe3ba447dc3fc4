#pragma once
// The CD ripper window `Jack` ("Yarl The Ripper!!!"): picks a CD drive, reads the audio tracks
// of its disc, names the album and its tracks by hand or from the CD database (through the CD
// information control `cDiscora1`), and chooses genre, year, various-artists mode and a cover.
// Its ripping control is `cTrackmill1`. Extra > CD Ripper opens it (Base::mnu_Extra_Rip_Click);
// one copy exists at a time and it is modeless.

#include "app/cd/cd.h"
#include "platform/ripper/ripper.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class Base;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

class Jack : public QWidget {
    Q_OBJECT
public:
    explicit Jack(Base* main);
    ~Jack() override;

    // The open window, or null.
    static Jack* Current();

    // The CD database server of the lookup ("gnudb.gnudb.org", port 8880 unless changed).
    static void SetLookupServer(const QString& host, quint16 port);

    // ---- Controls
    QComboBox* Combo_CD_Drives = nullptr;
    QPushButton* CommandRefresh = nullptr;
    QTreeWidget* List_CD_Tracks = nullptr;
    QCheckBox* Check_RipAll = nullptr;
    QLineEdit* LabelArtist = nullptr;
    QLineEdit* LabelAlbum = nullptr;
    QLabel* LabelVA = nullptr;
    QCheckBox* CheckVA = nullptr;
    QComboBox* Combo_Genre = nullptr;
    QLineEdit* LabelGenre = nullptr;
    QLineEdit* LabelYear = nullptr;
    QLineEdit* TextTrackArtist = nullptr;
    QPushButton* CommandApplyArtist = nullptr;
    QLineEdit* TextTrackTitle = nullptr;
    QPushButton* CommandApplyTitle = nullptr;
    QLabel* LabelCDDB_ID = nullptr;
    QLabel* CoverImage = nullptr;
    QPushButton* CommandCover = nullptr;
    QPushButton* CommandInfo = nullptr;
    QPushButton* CommandOptions = nullptr;
    QPushButton* CommandRip = nullptr;
    QPushButton* CommandCancel = nullptr;
    QPushButton* CommandClose = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QTimer Timer1;
    std::unique_ptr<ripper::cTrackmill> cTrackmill1;
    std::unique_ptr<cDiscora> cDiscora1;

    // ---- Window state
    bool RipBusy = false;
    QString RipDiscId;
    QString RipCoverFile;
    bool CancelAfterTrack = false;
    bool TrackDone = false;
    bool RipFailed = false;

    // ---- Handlers
    // False when the window unloaded itself (no drive).
    bool Form_Load();
    void Combo_CD_Drives_Click();
    void CommandRefresh_Click();
    void List_CD_Tracks_Click();
    void TextTrackArtist_KeyUp(int& keyCode);
    void TextTrackTitle_KeyUp(int& keyCode);
    void CommandApplyArtist_Click();
    void CommandApplyTitle_Click();
    void Combo_Genre_Click();
    void CheckVA_Click();
    void Check_RipAll_Click();
    void CommandCover_Click();
    void CommandOptions_Click();
    void CommandCancel_Click();
    void CommandClose_Click();
    void cDiscora1_CDDBID(const QString& sID);

    // The lookup.
    void CommandInfo_Click();
    void cDiscora1_State(const QString& State);
    void cDiscora1_Done();
    void cDiscora1_Album(const QString& AlbumName);
    void cDiscora1_Artist(const QString& artistname);
    void cDiscora1_Track(const QString& artistname, qint16 TrackNumber, const QString& TrackName);
    void cDiscora1_Error(qint32 lErrNum, const QString& sErrDescription);
    void Timer1_Timer();

    // Ripping (ripper_rip.cpp): the Rip button chooses one of the four routines by the
    // Rip_As and MP3_Rip_To settings; each rips the checked rows one track at a time.
    void CommandRip_Click();
    void RipToLibraryMp3();
    void RipToFolderMp3();
    void RipToFolderWav();
    void RipToFolderWma();
    void cTrackmill1_RipProgress(qint32 percent);
    void cTrackmill1_RipDone();
    void cTrackmill1_RipError(qint32 number, const QString& description);
    // Writes the ID3v1.1 record and the ID3v2.3 tag of the rip of row `row` (from 1).
    void TagRippedTrack(int row, const QString& path);
    // Adds the tagged rip to the library; false when its record could not be written.
    bool AddRippedTrackToLibrary(const QString& path);
    // Resets the main window's search panel so that it shows the names a rip added.
    void RefreshSearchCounts();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Unload();
    // The controls in steps: the drive row, the track list with the album fields, the handlers.
    void BuildControls();
    QHBoxLayout* BuildDriveRow();
    QHBoxLayout* BuildTracksAndAlbum();
    QGridLayout* BuildAlbumFields();
    void ConnectControls();
    // The selected row, or null.
    QTreeWidgetItem* SelectedRow() const;
    void SelectRow(int position);  // from 1
    void FocusTrackBox();
    enum class RipVariant { LibraryMp3, FolderMp3, FolderWav, FolderWma };
    void RipRun(RipVariant variant);
    void ToggleRunControls();
    void SetRipEncoderSettings(RipVariant variant);

    Base* main_;
    QStringList drives_;
    bool unloaded_ = false;
};
