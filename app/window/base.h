#pragma once
// The main window `Base`. It owns the named controls that every subsystem reaches; the
// handlers and procedures of each subsystem are defined in that subsystem's folder.

#include "platform/dirlist/dirlist.h"
#include "platform/ui/event_filters.h"
#include "platform/ui/text_list.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QRect>
#include <QString>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTimer;
class QToolButton;

class cpvSlider;
class FilenameTag;
class CDPlayer;
class StartupLog;
class PrintTrackTable;
enum class SheetForm : int;
enum class PrintSortKey : int;
class cDiscora;
class SuperTagging;
class frmConvert;

namespace listview {
class ListView;
}
namespace shell {
class InstanceLock;
}

// The progress box's bar. A command sets it far more often than the window is painted, and
// QProgressBar paints itself at once on a new value, and with it every part of the window that
// waits for a paint (all the controls a command has just locked): this bar is only marked for
// the window's next paint, which comes when the command yields or paints its progress.
class ProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    void setValue(int value);
    void setMinimum(int minimum) { setRange(minimum, std::max(minimum, maximum())); }
    void setMaximum(int maximum) { setRange(std::min(minimum(), maximum), maximum); }
    void setRange(int minimum, int maximum);

private:
    void Quietly(const std::function<void()>& change);
};

// A label whose caption the program sets; it tells listeners about every caption set, as the
// progress box's texts are followed that way. A long command sets a caption per item, far more
// often than the label is painted, so a caption set without `now` is only stored: the label
// takes the last one stored when the message loop next runs (and paints it then).
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // Sets the caption; with `now` the label is painted at once.
    void SetCaption(const QString& text, bool now = false);
    // Sets a copy of `text` as the caption, into the label's own buffer where that has room:
    // a command that sets a caption per item allocates nothing for it.
    void SetCaptionCopy(QStringView text);
    // The caption last set (also one the label has not taken yet).
    QString text() const;

protected:
    bool event(QEvent* e) override;

signals:
    void CaptionSet(const QString& text);

private:
    // Shows the stored caption; true when the label's text changed.
    bool TakeCaption();
    // Has the stored caption taken (now, or when the message loop next runs) and tells the
    // followers.
    void CaptionStored(bool now);

    QString caption_;
    bool captionPending_ = false;
};

// Tells the main window that the application was asked to end (also by the desktop session).
class QuitWatcher : public QObject {
    Q_OBJECT
public:
    QuitWatcher(QObject* parent, std::function<void()> onQuit);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onQuit_;
};

// Where the panels of the main window go for one window size (all values in twips, relative
// to the client area; frames' contents relative to their frame).
struct MainLayout {
    bool applied = false;          // false: the window state leaves everything as it is
    int windowWidth = 0;           // the outer width after the minimum-size rule
    int windowHeight = 0;          // the outer height after the minimum-size rule
    int playerTop = 0;             // Player_Frame and CD_Player_Frame
    int playlistTop = 0;           // FramePlaylist (and PlayShield)
    int tagRowTop = 0;             // FrameTag1, FrameTag2, FrameConvert, FrameMPEG
    bool tagRowVisible = false;
    bool convertVisible = false;   // FrameConvert
    bool mpegVisible = false;      // FrameMPEG
    int mpegLeft = 0;
    int libraryHeight = 0;         // FrameLibrary and LibShield
    int libraryWidth = 0;
    int listHeight = 0;            // MP3_List
    int listWidth = 0;
    int playlistWidth = 0;         // FramePlaylist and PlayShield
    int playListWidth = 0;         // Play_List
    int searchTop = 0;             // SearchBox
    int searchLeft = 0;
};

class Base : public QMainWindow {
    Q_OBJECT
public:
    explicit Base(QWidget* parent = nullptr);
    ~Base() override;

    // ---- Menus. Every item is a QAction; an item that opens a submenu is that submenu's
    // action (its menu is action->menu()).
    QMenu* mnu_Library = nullptr;
    QMenu* mnu_Tracks = nullptr;
    QMenu* mnu_convert = nullptr;
    QMenu* mnu_Playlist = nullptr;
    QMenu* mnu_Extra = nullptr;
    QMenu* mnu_help = nullptr;
    // Library
    QAction* mnu_Library_New = nullptr;
    QAction* mnu_Library_Open = nullptr;
    QAction* mnu_Library_Delete = nullptr;
    QAction* mnu_Library_Move = nullptr;
    QAction* mnu_Library_Refresh = nullptr;
    QAction* mnu_Library_Sort = nullptr;
    QAction* mnu_Library_Backup = nullptr;
    QAction* mnu_Library_Restore = nullptr;
    QAction* mnu_Library_Print = nullptr;
    QAction* mnu_Library_Print_CurrentAlbum = nullptr;
    QAction* mnu_Library_Print_CurrentArtistAlbums = nullptr;
    QAction* mnu_Library_Print_ArtistAlbums = nullptr;
    QAction* mnu_Library_Print_VariousArtistsAlbums = nullptr;
    QAction* mnu_Library_Print_All = nullptr;
    QAction* mnu_Library_Exit = nullptr;
    // Tracks
    QAction* mnu_Library_Add = nullptr;  // "&Import"
    QAction* mnu_Library_Add_MP3 = nullptr;
    QAction* mnu_Library_Scan_Folder = nullptr;
    QAction* mnu_Library_Scan_Tree = nullptr;
    QAction* mnu_Library_Remove = nullptr;
    QAction* mnu_Library_Remove_MP3 = nullptr;
    QAction* mnu_Library_Remove_Album = nullptr;
    QAction* mnu_Library_Remove_Selection = nullptr;
    QAction* mnu_Tracks_Copy = nullptr;
    QAction* mnu_Tracks_Copy_Track = nullptr;
    QAction* mnu_Tracks_Copy_Album = nullptr;
    QAction* mnu_Tracks_Copy_Selection = nullptr;
    QAction* mnu_Tracks_Delete = nullptr;  // "&ERASE ! ! !"
    QAction* mnu_Tracks_Delete_Track = nullptr;
    QAction* mnu_Tracks_Delete_Album = nullptr;
    QAction* mnu_Tracks_Delete_Selection = nullptr;
    QAction* mnu_Library_Relocate = nullptr;
    QAction* mnu_Library_Relocate_Track = nullptr;
    QAction* mnu_Library_Relocate_Album = nullptr;
    QAction* mnu_Library_Relocate_Selection = nullptr;
    QAction* mnu_Library_Relocate_All = nullptr;
    QAction* mnu_Library_Rename = nullptr;
    QAction* mnu_Library_Rename_Track = nullptr;
    QAction* mnu_Library_Rename_Album = nullptr;
    QAction* mnu_Library_Rename_Selection = nullptr;
    QAction* mnu_Library_Rename_All = nullptr;
    QAction* mnu_tag_selection = nullptr;
    QAction* mnu_Tag_sel_Artist = nullptr;
    QAction* mnu_Tag_sel_Album = nullptr;
    QAction* mnu_Tag_sel_Year = nullptr;
    QAction* mnu_Tag_sel_Genre = nullptr;
    QAction* mnu_Tag_sel_VA_On = nullptr;
    QAction* mnu_Tag_sel_VA_Off = nullptr;
    QAction* mnu_Tag_sel_Cover = nullptr;
    QAction* mnu_Tracks_Retag = nullptr;
    QAction* mnu_Retag_Track = nullptr;
    QAction* mnu_Retag_Album = nullptr;
    QAction* mnu_Retag_Selection = nullptr;
    QAction* mnu_Retag_All = nullptr;
    QAction* mnu_Retag_Folder = nullptr;
    QAction* mnu_Retag_Tree = nullptr;
    QAction* mnu_Check = nullptr;
    QAction* mnu_Check_Current_Album = nullptr;
    QAction* mnu_Check_Selected_Albums = nullptr;
    QAction* mnu_Check_All_Albums = nullptr;
    QAction* mnu_Extra_Search = nullptr;
    // Convert
    std::array<QAction*, 6> mnu_convert_track{};
    QAction* mnu_convert_album = nullptr;
    QAction* mnu_convert_album_from_wav = nullptr;
    QAction* mnu_convert_album_from_wma = nullptr;
    // PlayList
    QAction* mnu_PlayList_Open = nullptr;
    QAction* mnu_Playlist_Merge = nullptr;
    QAction* mnu_PlayList_Save = nullptr;
    QAction* mnu_PlayList_Save_As = nullptr;
    QAction* mnu_PlayList_Export = nullptr;
    QAction* mnu_play = nullptr;
    QAction* mnu_Track_Play = nullptr;
    QAction* mnu_Artist_Play = nullptr;
    QAction* mnu_Album_Play = nullptr;
    QAction* mnu_Selection_Play = nullptr;
    QAction* mnu_All_Play = nullptr;
    QAction* mnu_add = nullptr;
    QAction* mnu_Track_Add = nullptr;
    QAction* mnu_Artist_Add = nullptr;
    QAction* mnu_Album_Add = nullptr;
    QAction* mnu_Selection_Add = nullptr;
    QAction* mnu_Wav_Add = nullptr;
    QAction* mnu_Wma_Add = nullptr;
    QAction* mnu_Track_Delete = nullptr;
    QAction* mnu_PlayList_Clear = nullptr;
    QAction* mnu_Playlist_Duplicates = nullptr;
    // Extra
    QAction* mnu_Extra_CD_Player = nullptr;
    QAction* mnu_Extra_Rip = nullptr;
    QAction* mnu_Extra_Filename_Tag = nullptr;
    QAction* mnu_Extra_Options = nullptr;
    // Help
    QAction* mnu_Help_Contents = nullptr;
    QAction* mnu_help_revision = nullptr;
    QAction* mnu_Help_About = nullptr;
    QAction* mnu_Help_Web = nullptr;
    QAction* mnu_Help_About_MP3 = nullptr;
    QAction* mnu_Help_About_Tag1 = nullptr;
    QAction* mnu_Help_About_Tag2 = nullptr;

    // ---- Library list and its hidden companion for disk scans
    QGroupBox* FrameLibrary = nullptr;
    listview::ListView* MP3_List = nullptr;    // 13 columns: Artist + the 12 other record fields
    listview::ListView* Refresh_List = nullptr;  // hidden: path, folder, file, date, length

    // ---- Progress box and the covers over the library list and the play list
    QFrame* ProgressBox = nullptr;
    CaptionLabel* Label17 = nullptr;  // phase text
    CaptionLabel* Label18 = nullptr;  // item text
    ProgressBar* ProgressBar1 = nullptr;
    QFrame* LibShield = nullptr;
    QFrame* PlayShield = nullptr;

    // ---- Player panel
    QGroupBox* Player_Frame = nullptr;
    QLineEdit* song = nullptr;        // the scrolling title
    QLineEdit* Timer_Text = nullptr;  // elapsed / total time
    QLabel* lblLibPlay = nullptr;     // shown while a library row plays directly
    std::array<QFrame*, 4> Picture2{};  // the light panels
    QLabel* Cover_Play = nullptr;     // the playing track's cover
    QPushButton* Play_Track = nullptr;
    QPushButton* Pause_Track = nullptr;
    QPushButton* Stop_Track = nullptr;
    QPushButton* Previous_Track = nullptr;
    QPushButton* Next_Track = nullptr;
    cpvSlider* Time_Slider = nullptr;
    cpvSlider* Volume_Slider = nullptr;
    cpvSlider* Balance_Slider = nullptr;
    QToolButton* mute = nullptr;      // shows the picture of `sound` or of `nosound`
    QLabel* sound = nullptr;          // hidden picture holders
    QLabel* nosound = nullptr;
    QCheckBox* CheckLoop = nullptr;
    QCheckBox* CheckRandom = nullptr;

    // ---- CD player panel (hidden until the CD player opens)
    QGroupBox* CD_Player_Frame = nullptr;
    QComboBox* Combo_CD_Drivelist = nullptr;
    QComboBox* Combo_Tracklist = nullptr;
    QLabel* lbl_DriveStatus = nullptr;
    QLabel* lbl_CD_Album = nullptr;
    std::array<QPushButton*, 7> cmd_Player{};
    QPushButton* cmdCloseCD = nullptr;

    // ---- Play list
    QGroupBox* FramePlaylist = nullptr;
    listview::ListView* Play_List = nullptr;  // Artist, Album, Title, Time

    // ---- Tag panels, conversion buttons and the track information panel
    QGroupBox* FrameTag1 = nullptr;
    QGroupBox* FrameTag2 = nullptr;
    QGroupBox* FrameMPEG = nullptr;
    QGroupBox* FrameConvert = nullptr;
    std::array<QPushButton*, 6> Command_Convert{};
    QFrame* FrameSearch = nullptr;

    // ---- The filename tagging window. The tag-editing code registers how to create it;
    // the control lock creates it hidden when it does not exist yet.
    QPointer<QWidget> FilenameTag;
    static QWidget* (*CreateFilenameTagWindow)(Base* owner);

    // ---- Track information labels (MPEG panel)
    QLabel* labSize = nullptr;
    QLabel* labLength = nullptr;
    QLabel* LabFramesCount = nullptr;
    QLabel* labBitRate = nullptr;
    QLabel* LabFrameSize = nullptr;
    QLabel* labLayer = nullptr;
    QLabel* labFreqChan = nullptr;
    QLabel* labChannels = nullptr;
    QLabel* LabTagSize = nullptr;

    // ---- Tag panels
    QLineEdit* Tag1_Text_Artist = nullptr;
    QLineEdit* Tag1_Text_Album = nullptr;
    QLineEdit* Tag1_Text_Track = nullptr;
    QLineEdit* Tag1_Text_Year = nullptr;
    QLineEdit* Tag1_Text_Title = nullptr;
    QLineEdit* Tag1_Text_Comment = nullptr;
    QComboBox* Tag1_Combo_Genre = nullptr;
    QPushButton* Command_Write_Tag1 = nullptr;
    QPushButton* CommandCopyTagv2 = nullptr;
    QLineEdit* Tag2_Text_Artist = nullptr;
    QLineEdit* Tag2_Text_Album = nullptr;
    QLineEdit* Tag2_Text_Track = nullptr;
    QLineEdit* Tag2_Text_Year = nullptr;
    QLineEdit* Tag2_Text_Title = nullptr;
    QLineEdit* Tag2_Text_Time = nullptr;
    QLineEdit* Tag2_Text_Genre = nullptr;
    QLineEdit* Tag2_Text_Comment = nullptr;
    QComboBox* Tag2_Combo_VA = nullptr;
    QComboBox* Tag2_Combo_Genre = nullptr;
    QLabel* Cover_Tag = nullptr;
    QLabel* DefaultCover = nullptr;   // hidden: the default cover picture
    QPushButton* Command_Write_Tag2 = nullptr;
    QPushButton* CommandCopyTagv1 = nullptr;
    QPushButton* CommandCover = nullptr;
    QPushButton* CommandAlbumTag = nullptr;
    QPushButton* CommandSuperTag = nullptr;

    // ---- Search panel (levels 1 to 3 and the two command buttons)
    QFrame* SearchBox = nullptr;
    QRadioButton* OptionSearchOn[3] = {};   // Artist, Album, Title
    QRadioButton* OptionSearchOn2[2] = {};
    QRadioButton* OptionSearchOn3[1] = {};
    QLineEdit* TextSearch = nullptr;
    QLineEdit* TextSearch2 = nullptr;
    QLineEdit* TextSearch3 = nullptr;
    // The result lists show their matches only where they are seen (see ui::TextListBox).
    ui::TextListBox* ListSearchResult = nullptr;
    ui::TextListBox* ListSearchResult2 = nullptr;
    ui::TextListBox* ListSearchResult3 = nullptr;
    QLabel* LabelCount = nullptr;
    QLabel* LabelCount2 = nullptr;
    QLabel* LabelCount3 = nullptr;
    QPushButton* CommandPlay = nullptr;
    QPushButton* CommandAdd = nullptr;

    // ---- The main timer (200 ms), enabled at the end of start-up
    QTimer* Main_Timer = nullptr;

    // ---- Fields of the main window
    bool PlayListLoading = false;   // a play list is being opened or merged
    qint16 ActiveTagList = 0;       // list the tag-write buttons act on: 1 library, 2 play list
    qint16 LastSortColumn = 0;      // the sort key of the last column click
    // CD player panel
    std::unique_ptr<CDPlayer> CdPlayerObject;
    std::unique_ptr<cDiscora> cDiscora1;
    qint16 CdDriveNumber = 0;       // 1-based drive of the CD player; 0 until it first starts
    bool CdPanelActive = false;     // the main timer runs the CD panel step
    bool CdStepBusy = false;
    bool CdPaused = false;
    bool CdListHold = false;
    bool CdDiscReady = false;
    bool CdLookupOpen = false;      // the CD information control is initialised
    QString CdDefaultPicture;       // DataFolder + "cd.jpg"

    // ---- Start-up, timer, menus
    // The program's start: refuses a second running copy (false: this copy must end at once),
    // prepares the data folder and the start-up log, resets the shared state, fills the
    // lists, reads the settings, opens the library named by `commandLine` (the text after the
    // program name) or by the start-up setting, and starts the main timer.
    bool Form_Load(const QString& commandLine);
    // Form_Load's steps, in its order. TakeInstanceLock is false when another copy runs (it said
    // so); FindProgramFolders finds the program's, the user's and the data folder.
    bool TakeInstanceLock();
    void FindProgramFolders();
    void RegisterLibraryFileType(StartupLog& log);
    void ResetSharedState(StartupLog& log);
    void PrepareWindowAtStart();
    void FillListsAndCdDrives(StartupLog& log);
    void ReadFolderSettingsAtStart(StartupLog& log);
    void OpenLibraryAtStart(const QString& commandLine, StartupLog& log);
    void ReadRipSettingsAtStart(StartupLog& log);
    void Main_Timer_Timer();
    void UpdateMenus();
    // Paints the four light panels from LightColor (0 and 1 the colour, 2 and 3 its complement).
    void PaintLightPanels();

    // ---- Library list events
    void MP3_List_Click();
    void MP3_List_MouseUp(int Button, int Shift, double X, double Y);
    void MP3_List_ColumnClick(int column);
    void MP3_List_DblClick();
    void MP3_List_GotFocus();
    void MP3_List_KeyUp(int KeyCode, int Shift);
    // Shows MpegInfoPanel (filled by BuildMpegInfoText) in the track information labels.
    void ShowMpegInfoPanel();
    // The numbers that mouse and key handlers receive: a button (1 left, 2 right, 4 middle)
    // and the Shift (1), Ctrl (2) and Alt (4) keys held.
    static int ButtonNumber(Qt::MouseButton button);
    static int ShiftNumber(Qt::KeyboardModifiers modifiers);

    // ---- Layout
    // Lays the panels out for the window's current state and size.
    void Form_Resize();
    // The layout for a window state (0 normal, 1 minimised, 2 maximised) and outer size W x H
    // in twips. In the normal state the size first meets the minimum (15360 x 9000); a
    // maximised one is laid out for at least 18615 x 12005, where every panel shows. A window
    // that the screen keeps below the size it is laid out for scrolls its panels.
    static MainLayout ComputeLayout(int windowState, int W, int H);
    // The window's outer size in twips: the client size including the menu bar, plus the
    // borders and caption the layout counts with.
    int OuterWidthTwips() const;
    int OuterHeightTwips() const;
    // Twips of the frame around the client area that the layout counts as part of the window.
    static constexpr int kNonClientWidthTwips = 120;   // two borders of 4 pixels
    static constexpr int kNonClientHeightTwips = 480;  // the caption and two borders
    // Screen twips per pixel (15 at 96 dpi).
    double TwipsPerPixel() const;
    int ToPixels(int twips) const;
    // A rectangle given in twips, in pixels.
    QRect TwipsRect(int left, int top, int width, int height) const;

    // ---- Exit
    // Library > Exit: releases the player and the CD devices, deletes the program's work
    // files from the data folder and ends the process.
    void mnu_Library_Exit_Click();
    // Releases the player and the CD devices and deletes the work files (once).
    void ExitCleanUp();
    // The work files exit deletes from the data folder, in order.
    static const QStringList& WorkFileNames();
    // Ends the program after Library > Exit (tests replace it); the argument is the exit code.
    // By default EndApplication.
    static std::function<void(int)> EndProcess;
    // Ends the application's event loop with the exit code: the handler that runs returns,
    // every loop that yields sees the window's quit request and ends, main returns, and every
    // window and the application are destroyed the ordinary way.
    static void EndApplication(int code);
    // Extra > Options.
    void mnu_Extra_Options_Click();

    // ---- Control lock and progress box
    void DisableControls();
    void EnableControls();
    // The control lock and the progress box of a step that may end before the message loop
    // ever runs (the load of a small library): they are taken only when the loop first runs
    // (a yield, a paint, a message box: anything that processes events), before it hands out
    // any event, so that no user input reaches the controls meanwhile. A step that ends first
    // has locked and hidden nothing, and spares the window a paint of every control.
    // UnlockControlsOfStep ends both waits and leaves the controls enabled, as EnableControls
    // does; HideProgressBox also drops a box still waiting. One step at a time waits so (no
    // command that waits so runs another that does).
    void LockControlsWhenEventsRun();
    void ShowProgressBoxWhenEventsRun();
    void UnlockControlsOfStep();
    // Both, for a step that shows the progress box from its start (InitProgressBox first).
    void LockAndShowProgressBoxWhenEventsRun();
    void InitProgressBox();
    void ShowProgressBox();
    void HideProgressBox();
    // The progress box over the library list, which stays shown and enabled: InitProgressBox,
    // `caption` in Label17 and the bar from 0 to `maximum`. Hiding it sets the bar back to 0.
    void ShowProgressOverList(const QString& caption, int maximum);
    void HideProgressOverList();
    // The window's one yield for a long loop: lets the message loop run (the window paints, and
    // input is handled: Stop and Library > Exit end the command at its next row) at most every
    // kYieldIntervalMs, the screen's rate, and always at the loop's `last` item, so that a
    // command over many rows costs its own work, not its paints. The first pass comes a blink
    // (kBlinkMs) after a progress box showed, not at once: a command over by then spares the
    // window a paint of a box that would stand for a moment (its last item then only sets the
    // bar). When the loop yields (and at the last item), the bar takes `value` (a negative value
    // leaves it) and Label18 the text `caption()` gives: it is made only then, never per item.
    // The clock is read at every call, so a slow item delays Stop by that item alone. True when
    // it yielded.
    static constexpr qint64 kYieldIntervalMs = 33;
    static constexpr qint64 kBlinkMs = 100;
    template <class Caption>
    bool YieldToMessageLoop(int value, bool last, Caption&& caption) {
        const bool due = YieldDue(last);
        if (!due && !last) return false;
        if (value >= 0) ProgressBar1->setValue(value);
        Label18->SetCaption(caption());
        return due && YieldNow(last);
    }
    bool YieldToMessageLoop(int value = -1, bool last = false) {
        const bool due = YieldDue(last);
        if (value >= 0 && (due || last)) ProgressBar1->setValue(value);
        return due && YieldNow(last);
    }
    // The passes of the message loop the window's yield has made (for tests).
    unsigned YieldPasses() const { return yieldPasses_; }
    // Thin forms of the one yield for loops that have not moved to it, on its clock.
    // PaintSometimes and PaintProgressSometimes: a yield that takes no user input (the window
    // paints), without the bar and with the bar at `value`, at once after a box showed.
    // YieldSometimes: `force` yields now.
    // True when they yielded.
    bool PaintSometimes();
    void PaintProgressSometimes(int value, bool last);
    bool YieldSometimes(bool force = false);

    // ---- Library open, load and close
    void OpenLibrary(const QString& path);
    void LoadLibraryFile(const QString& path);
    void CloseLibrary();
    void mnu_Library_Open_Click();

    // ---- Library sort
    void mnu_Library_Sort_Click();
    // ---- Library create and delete: their folder owns these members.
#include "app/library/base_library.inc"

    // ---- Help menu (help_windows.cpp): the help page and home page in the browser, the
    // About, information and revision windows.
    void mnu_Help_Contents_Click();
    void mnu_help_revision_Click();
    void mnu_Help_About_Click();
    void mnu_Help_Web_Click();
    void mnu_Help_About_MP3_Click();
    void mnu_Help_About_Tag1_Click();
    void mnu_Help_About_Tag2_Click();

    // ---- Track IDs
    QString Get_ID();

    // ---- Tracks on disk: adding, updating, finding, relocating, renaming, importing, removing.
    // Declared in their own fragment so that their folder owns them.
#include "app/maintenance/base_tracks.inc"
    // ---- Folder scans, the library refresh, importing and removing tracks.
#include "app/maintenance/base_maintenance.inc"
    // ---- Playback, the CD panel and the tag panels: their folders own these members.
#include "app/player/base_player.inc"
#include "app/cd/base_cd.inc"
#include "app/cd/base_convert.inc"
#include "app/cd/base_ripper.inc"
#include "app/tagedit/base_tagedit.inc"
    // ---- The search panel's handlers, its play and add commands and the web query page.
#include "app/search/base_search.inc"
#include "app/print/base_print.inc"


protected:
    void closeEvent(QCloseEvent* event) override;  // Form_QueryUnload
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenus();
    // The menu bar's menus, each with its items and the commands they run.
    void CreateLibraryMenu();
    void CreateTracksMenu();
    void CreateConvertMenu();
    void CreatePlaylistMenu();
    void CreateExtraMenu();
    void CreateHelpMenu();
    void CreatePlayerPanel(QWidget* client);
    void CreateCdPanel(QWidget* client);
    void CreateTagPanels(QWidget* client);
    void CreateTag1Panel(QWidget* client);
    void CreateTag2Panel(QWidget* client);
    void CreateConvertAndTrackInfoPanels(QWidget* client);
    void CreateSearchPanel(QWidget* client);
    void ApplyLayout(const MainLayout& layout);
    // The largest size (without the frame) the window may ask for: its screen's available
    // area less the frame around the window.
    QSize ScreenRoom() const;
    // Shows the window at the program's start: maximised on a screen too small for every
    // panel, else centred within the screen's available area.
    void ShowAtStart();
    // Moves a floating panel of the client area into the part of it that is seen, where the
    // window scrolls and the panel lies partly outside that part.
    void KeepInView(QWidget* panel);
    // The one body of DisableControls and EnableControls.
    void SetControlsEnabled(bool enabled);
    void SortLibraryFile();
    // The shared steps of the start-up load and Library > Open; false after the open failure.
    bool LoadLibrarySteps(const QString& path, bool fromMenu, bool* resort);
    // Those steps in the order the load runs them; `LibraryLoad` holds what they share (defined
    // with the steps). A step that returns false has ended the load and told the user why.
    struct LibraryLoad;
    bool LoadStepTakeLibrary(LibraryLoad& load);      // the old library closed, this one taken
    bool LoadStepReadLibraryFile(LibraryLoad& load);  // its values, companion files, free IDs
    bool LoadStepReadRecords(LibraryLoad& load);      // the record file read whole and checked
    bool LoadStepPrepareFiles(LibraryLoad& load);     // lock, folders, leftovers, the journal
    void LoadStepWalkRecords(LibraryLoad& load);      // a row for every record
    void LoadStepRepair(LibraryLoad& load);           // mending, counts, free IDs, cut moves
    void LoadStepSearchNames(LibraryLoad& load);      // the search name lists
    void LoadStepFinish(LibraryLoad& load);           // sort keys, schemes, the last used library
    // Takes the lock of the library `path` whose record file is `recordFile` (see
    // shell::LibraryLock; without `create` a missing lock file is not made). False: another
    // program has it open ("Library in use") or it cannot be locked; that is said, and the
    // library is left unopened.
    bool TakeLibraryLock(const QString& path, const QString& recordFile, bool create);
    void OpenLibraryFailure(bool fromMenu);
    void FinishLoad(bool resort);
    // Holds the first yield a blink (ShowProgressBox, ShowProgressOverList).
    void HoldYieldsABlink();
    // True when the one yield runs the message loop now (at the `last` item unless held a blink).
    bool YieldDue(bool last) const;
    // One pass of the message loop; the clock starts anew. At the `last` item the bar and the
    // item text are painted then too: the window's own paints follow the screen's rate and may
    // not come in this pass.
    bool YieldNow(bool last = false, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    bool loading_ = false;
    bool yieldsHeld_ = false;
    bool controlsEnabled_ = true;  // as SetControlsEnabled left them
    // What waits for the message loop's next run (LockControlsWhenEventsRun,
    // ShowProgressBoxWhenEventsRun), and the event dispatcher's signals that tell it.
    bool lockWaiting_ = false;
    bool progressBoxWaiting_ = false;
    QList<QMetaObject::Connection> eventsRunWatch_;
    // Watches for the loop's next run (without an event dispatcher, what waits is taken at once).
    void WatchForEventsRun();
    // The lock, then the box, of what waits; the watch ends.
    void TakeWhatWaitsForEvents();
    void StopWatchingForEventsRun();
    void StopWatchingForEventsRunWhenIdle();  // once nothing waits
    QElapsedTimer yieldClock_;
    unsigned yieldPasses_ = 0;
    qint16 tickCounter_ = 0;         // the main timer's 0..9 counter
    Qt::MouseButton listButton_ = Qt::NoButton;  // the button of the last release on MP3_List
    bool layingOut_ = false;
    // Holds the panels; they scroll when the window is smaller than the layout's minimum.
    QScrollArea* clientArea_ = nullptr;
    bool quitRequested_ = false;     // the application or the session is ending
    bool cleanedUp_ = false;
    std::unique_ptr<shell::InstanceLock> instanceLock_;
    // Every event filter the window installs on its controls and on the application; taken off
    // (and the window's own filter objects deleted) before the controls go.
    ui::EventFilters filters_;
};

// The one main window of the running program (null before it is created).
extern Base* MainWindow;
