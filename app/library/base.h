#pragma once
// The main window `Base`. It owns the named controls that every subsystem reaches; the
// handlers and procedures of each subsystem are defined in that subsystem's folder.

#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class QAction;
class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace listview {
class ListView;
}

// A label whose caption the program sets; it tells listeners about every caption set, as the
// progress box's texts are followed that way.
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // Sets the caption; with `now` the label is painted at once.
    void SetCaption(const QString& text, bool now = false);
signals:
    void CaptionSet(const QString& text);
};

class Base : public QMainWindow {
    Q_OBJECT
public:
    explicit Base(QWidget* parent = nullptr);
    ~Base() override;

    // ---- Menus (top menus and the items the library code uses)
    QMenu* mnu_Library = nullptr;
    QMenu* mnu_Tracks = nullptr;
    QMenu* mnu_convert = nullptr;
    QMenu* mnu_Playlist = nullptr;
    QMenu* mnu_Extra = nullptr;
    QMenu* mnu_help = nullptr;
    QAction* mnu_Library_Open = nullptr;
    QAction* mnu_Library_Sort = nullptr;

    // ---- Library list and its hidden companion for disk scans
    QGroupBox* FrameLibrary = nullptr;
    listview::ListView* MP3_List = nullptr;    // 13 columns: Artist + the 12 other record fields
    listview::ListView* Refresh_List = nullptr;  // hidden: path, folder, file, date, length

    // ---- Progress box and the cover over the library list
    QFrame* ProgressBox = nullptr;
    CaptionLabel* Label17 = nullptr;  // phase text
    CaptionLabel* Label18 = nullptr;  // item text
    QProgressBar* ProgressBar1 = nullptr;
    QFrame* LibShield = nullptr;

    // ---- Panels switched by the control lock
    QGroupBox* Player_Frame = nullptr;
    QGroupBox* CD_Player_Frame = nullptr;
    QGroupBox* FramePlaylist = nullptr;
    listview::ListView* Play_List = nullptr;  // Artist, Album, Title, Time
    QGroupBox* FrameTag1 = nullptr;
    QGroupBox* FrameTag2 = nullptr;
    QGroupBox* FrameMPEG = nullptr;
    QGroupBox* FrameConvert = nullptr;
    QFrame* FrameSearch = nullptr;

    // ---- The filename tagging window. The tag-editing code registers how to create it;
    // the control lock creates it hidden when it does not exist yet.
    QPointer<QWidget> FilenameTag;
    static QWidget* (*CreateFilenameTagWindow)(Base* owner);

    // ---- Track information labels (MPEG panel)
    QLabel* labSize = nullptr;
    QLabel* labLength = nullptr;
    QLabel* labLayer = nullptr;
    QLabel* labBitRate = nullptr;
    QLabel* labFreqChan = nullptr;
    QLabel* labChannels = nullptr;

    // ---- Tag panels
    QLineEdit* Tag1_Text_Artist = nullptr;
    QLineEdit* Tag1_Text_Album = nullptr;
    QLineEdit* Tag1_Text_Track = nullptr;
    QLineEdit* Tag1_Text_Year = nullptr;
    QLineEdit* Tag1_Text_Title = nullptr;
    QLineEdit* Tag1_Text_Comment = nullptr;
    QComboBox* Tag1_Combo_Genre = nullptr;
    QLineEdit* Tag2_Text_Artist = nullptr;
    QLineEdit* Tag2_Text_Album = nullptr;
    QLineEdit* Tag2_Text_Track = nullptr;
    QLineEdit* Tag2_Text_Year = nullptr;
    QLineEdit* Tag2_Text_Title = nullptr;
    QLineEdit* Tag2_Text_Time = nullptr;
    QLineEdit* Tag2_Text_Genre = nullptr;
    QComboBox* Tag2_Combo_VA = nullptr;
    QComboBox* Tag2_Combo_Genre = nullptr;

    // ---- Search panel (levels 1 to 3 and the two command buttons)
    QFrame* SearchBox = nullptr;
    QRadioButton* OptionSearchOn[3] = {};   // Artist, Album, Title
    QRadioButton* OptionSearchOn2[2] = {};
    QRadioButton* OptionSearchOn3[1] = {};
    QLineEdit* TextSearch = nullptr;
    QLineEdit* TextSearch2 = nullptr;
    QLineEdit* TextSearch3 = nullptr;
    QListWidget* ListSearchResult = nullptr;
    QListWidget* ListSearchResult2 = nullptr;
    QListWidget* ListSearchResult3 = nullptr;
    QLabel* LabelCount = nullptr;
    QLabel* LabelCount2 = nullptr;
    QLabel* LabelCount3 = nullptr;
    QPushButton* CommandPlay = nullptr;
    QPushButton* CommandAdd = nullptr;

    // ---- Control lock and progress box
    void DisableControls();
    void EnableControls();
    void InitProgressBox();
    void ShowProgressBox();
    void HideProgressBox();

    // ---- Library open, load and close
    void OpenLibrary(const QString& path);
    void LoadLibraryFile(const QString& path);
    void CloseLibrary();
    void mnu_Library_Open_Click();

    // ---- Library sort
    void mnu_Library_Sort_Click();

    // ---- Track IDs
    QString Get_ID();

    // ---- Tracks on disk: adding, updating, finding, relocating, renaming, importing, removing.
    // Declared in their own fragment so that their folder owns them.
#include "app/library/base_tracks.inc"

private:
    void CreateControls();
    void SortLibraryFile();
    // The shared steps of the start-up load and Library > Open; false after the open failure.
    bool LoadLibrarySteps(const QString& path, bool fromMenu, bool* resort);
    void OpenLibraryFailure(bool fromMenu);
    void FinishLoad(bool resort);
    // Lets the window repaint and handle input during long loops, about 30 times a second,
    // so that large libraries do not pay one message-loop pass per item. True when it yielded.
    bool YieldSometimes(bool force = false);

    QButtonGroup* searchGroup1_ = nullptr;
    QButtonGroup* searchGroup2_ = nullptr;
    bool loading_ = false;
    QElapsedTimer yieldClock_;
    unsigned yieldCalls_ = 0;
};

// The one main window of the running program (null before it is created).
extern Base* MainWindow;
