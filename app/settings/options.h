#pragma once
// The options dialog `Options`: five pages on a tab strip ("Main Info", "Rename Options",
// "Relocate Options", "Rip/Conversion Options", "ID3 Tag v2.3 Options") and the buttons "OK"
// and "Cancel".
//
// The dialog is created once and afterwards only hidden. Its controls show OptionsValues, the
// working copy of the settings that the settings procedures fill and that the rest of the
// program reads while the dialog is hidden; every edit of the user is written into
// OptionsValues at once. OK takes the values into the settings globals and stores them,
// Cancel refills every page from the globals. The close box is refused.

#include "app/settings/options_data.h"

#include <QDialog>

#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace ripper {
class cTrackmill;
}

class Options : public QDialog {
    Q_OBJECT
public:
    explicit Options(QWidget* parent = nullptr);
    ~Options() override;

    // ---- Frame
    QTabBar* Tab_Details = nullptr;                 // tabs 1 to 5 show OptionTab(tab - 1)
    std::array<QWidget*, 5> OptionTab{};
    QPushButton* CommandOK = nullptr;
    QPushButton* CommandCancel = nullptr;

    // ---- "Main Info". Label2(2) to (5) are the captions of LabMainFolder(3), (0), (1), (2).
    std::array<QLabel*, 6> Label2{};                // 0 and 1: the "Separator:" captions
    std::array<QLabel*, 4> LabMainFolder{};         // 0 library folder, 1 backup, 2 album art, 3 library file
    std::array<QPushButton*, 2> CommandFolder{};    // 0 backup folder, 1 album-art folder
    QGroupBox* Frame5 = nullptr;
    QGroupBox* Frame6 = nullptr;
    std::array<QRadioButton*, 2> optMainImport{};
    std::array<QRadioButton*, 3> optStartupLib{};
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* cmdBrowseStartup = nullptr;

    // ---- "Rename Options" (lists 0, 1) and "Relocate Options" (lists 2, 3)
    QLabel* LabelRenameHint = nullptr;
    QLabel* LabelRelocateHint = nullptr;
    std::array<QGroupBox*, 4> FrameDetails{};
    std::array<QTreeWidget*, 4> Details_List{};
    std::array<QPushButton*, 4> CommandUp{};
    std::array<QPushButton*, 4> CommandDown{};
    std::array<QPushButton*, 4> CommandDefault{};
    std::array<QLabel*, 4> Label3{};                // "Preview:"
    std::array<QLabel*, 4> Label_Preview{};
    std::array<QComboBox*, 2> Combo_Separator{};
    QCheckBox* CheckPrefix = nullptr;

    // ---- "Rip/Conversion Options"
    QLabel* lblConvertAs = nullptr;
    QComboBox* cboConvertAs = nullptr;
    QGroupBox* RipAsMP3 = nullptr;
    QLabel* lblBitrateMP3 = nullptr;
    QComboBox* cboBitrateMP3 = nullptr;
    QCheckBox* chkVBRMP3 = nullptr;
    QLabel* lblVBRQualityMP3 = nullptr;
    QComboBox* cboVBRQualityMP3 = nullptr;
    QLabel* lblMaxVBRBitrateMP3 = nullptr;
    QComboBox* cboMaxVBRBitrateMP3 = nullptr;
    QCheckBox* chkDestLibrary = nullptr;
    QLabel* lblTargetMP3 = nullptr;
    QLineEdit* txtDestMP3 = nullptr;
    QPushButton* cmdBrowseMP3 = nullptr;
    QGroupBox* RipAsWAV = nullptr;
    QComboBox* cboBitrateWAV = nullptr;
    QComboBox* cboSamplesWAV = nullptr;
    QComboBox* cboChannelsWAV = nullptr;
    QLineEdit* txtDestWAV = nullptr;
    QPushButton* cmdBrowseWAV = nullptr;
    QGroupBox* RipAsWMA = nullptr;
    QComboBox* cboCodecsWMA = nullptr;
    QComboBox* cboFormatWMA = nullptr;
    QLineEdit* txtDestWMA = nullptr;
    QPushButton* cmdBrowseWMA = nullptr;
    QPushButton* cmdSetDefaults = nullptr;

    // ---- "ID3 Tag v2.3 Options"
    std::array<QGroupBox*, 3> FrameTags{};          // "Standard Tags", "Optional Tags", "Unofficial Tags"
    std::array<QCheckBox*, 14> Check1{};
    QPushButton* Command1 = nullptr;                // "Set Defaults"

    // The outside ripping control, created with the window.
    std::unique_ptr<ripper::cTrackmill> cTrackmill1;

    // For the file-name lists 0 and 1: the 0-based position of the only ticked item while
    // exactly one is ticked, so that the last tick can be given back.
    std::array<int, 2> SingleCheckedItem{{0, 0}};

    // ---- Public procedures
    // Lists the WMA codecs through the ripping control into cboCodecsWMA and chooses the
    // first (which lists its formats). False when the control failed.
    bool GetWMACodecs();
    // Lists the formats of the chosen codec into cboFormatWMA and chooses the first.
    void GetWMAFormats();
    // Rebuilds the preview of list Index (0 to 3).
    void MakePreview(int Index);
    // OK's steps that copy the naming lists into the scheme globals.
    void AcceptRenameOptions();
    void AcceptRelocateOptions();

    // Shows OptionsValues in the controls (run whenever the values change).
    void ShowValues();

    // ---- Handlers (named after their controls)
    void Tab_Details_Click();
    void CommandOK_Click();
    void CommandCancel_Click();
    void CommandFolder_Click(int Index);
    void optMainImport_Click(int Index);
    void optStartupLib_Click(int Index);
    void cmdBrowseStartup_Click();
    void Details_List_Click(int Index);
    void Details_List_ItemCheck(int Index, int Item);
    void CommandUp_Click(int Index);
    void CommandDown_Click(int Index);
    void CommandDefault_Click(int Index);
    void Combo_Separator_Click(int Index);
    void CheckPrefix_Click();
    void cmdSetDefaults_Click();
    void chkVBRMP3_Click();
    void chkDestLibrary_Click();
    void cmdBrowseMP3_Click();
    void cmdBrowseWAV_Click();
    void cmdBrowseWMA_Click();
    void cboCodecsWMA_Click();
    void Command1_Click();

public slots:
    // The dialog is left through its buttons only: Escape does nothing.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;   // Form_Activate
    void closeEvent(QCloseEvent* event) override;  // Form_QueryUnload: the close box is refused
    bool eventFilter(QObject* watched, QEvent* event) override;  // notes an ending application

private:
    void CreateControls();
    void CreateMainInfoPage(QWidget* page);
    void CreateNamingPage(QWidget* page, int firstList);
    void CreateRipPage(QWidget* page);
    void CreateTagPage(QWidget* page);
    void Form_Activate();
    void AcceptFolderOptions();
    void AcceptStartupOptions();
    void AcceptRipOptions();
    void AcceptTagOptions();
    void MoveItem(int Index, int direction);
    void SetMoveButtons(int Index, int position);
    int ListLength(int Index) const;
    void InstallHooks();

    bool showing_ = false;  // ShowValues is putting values into the controls
    friend Options* OptionsWindow();

private:
    // The application (or the desktop session) is ending: a close is then let through.
    bool quitting_ = false;
};

// The options dialog, created hidden on first use and kept for the whole run.
Options* OptionsWindow();
// Fills every page of the options dialog from the current options (as it is shown).
void FillOptionsPages();

// Creates the hidden options dialog when it does not exist yet and the program has windows
// (the settings procedures that need its ripping control call this first).
void EnsureOptionsWindow();

// Extra > Options (also the CD ripper's "Options" button): refills every page from the
// settings, centres the dialog over `owner` (the main window), shows it modally and, once it
// has been left, runs the main window's UpdateMenus.
void ShowOptionsDialog(QWidget* owner);
