#pragma once
// The cover and lyrics window `frmPlayCover`: the playing track's cover picture large, the
// player's commands in its menu bar, a volume slider that mirrors the main window's, and the
// current and next synced lyric line written over the picture. It stays on top of the other
// windows. CoverWindowOpen is true while it is loaded; PlayCover is then the window.

#include <QMainWindow>

#include <array>

class Base;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class cpvSlider;

class frmPlayCover : public QMainWindow {
public:
    explicit frmPlayCover(Base* owner);
    ~frmPlayCover() override;

    // ---- Controls
    QLabel* Image1 = nullptr;
    // 2 is the current lyric line over its black shadow 0, 3 the next line over its shadow 1.
    std::array<QLabel*, 4> Label1{};
    cpvSlider* Volume_Slider = nullptr;
    QLabel* lblVolume = nullptr;
    QTimer* Timer1 = nullptr;  // one-shot return of the caption after a resize
    QTimer* Timer2 = nullptr;  // the lyric display, every 100 ms

    QMenu* mnu_image = nullptr;
    QAction* mnu_image_save = nullptr;
    QAction* mnu_image_close = nullptr;
    QAction* mnu_player_previous = nullptr;
    QAction* mnu_player_play = nullptr;
    QAction* mnu_player_pause = nullptr;
    QAction* mnu_player_stop = nullptr;
    QAction* mnu_player_next = nullptr;
    QMenu* mnu_Volume = nullptr;
    QAction* mnu_Volume_Show = nullptr;
    QMenu* mnu_PlayList = nullptr;
    QAction* mnu_PlayList_Open = nullptr;
    QAction* mnu_PlayList_Random = nullptr;
    QAction* mnu_PlayList_Loop = nullptr;
    QMenu* mnu_Lyrics = nullptr;
    QAction* mnu_Lyrics_On = nullptr;

    // ---- Handlers
    void Form_Load();
    void Form_Resize();
    void mnu_image_save_Click();
    void mnu_PlayList_Loop_Click();
    void mnu_PlayList_Random_Click();
    void mnu_Volume_Show_Click();
    void mnu_Lyrics_On_Click();
    void Timer1_Timer();
    void Timer2_Timer();
    void Volume_Slider_Click();

    // The lyric menu, labels and timer for the playing track: enabled and shown (when Lyrics >
    // On is checked) for a track with synced lyrics, else disabled and hidden.
    void ApplyLyricState();
    // Sizes the lyric labels' font so that the longest line fills 0.8 of the picture's width,
    // and places them low on the picture.
    void LayoutLyrics();
    // The picture's width and height in twips (the resize caption shows them).
    int ImageWidthTwips() const;
    int ImageHeightTwips() const;
    // The font size the last layout chose (points).
    double LyricFontSize() const { return lyricFontSize_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildClientArea();
    void ConnectControls();
    int Px(int twips) const;
    double Twips(int pixels) const;
    void SetLyricTexts(const QString& current, const QString& next);

    Base* owner_;
    bool lyricTickRunning_ = false;
    double lyricFontSize_ = 8;
};

// The open cover window, or null.
extern frmPlayCover* PlayCover;

// Opens the cover window centred on the main window (or raises the open one).
void ShowPlayCover(Base* owner);
// Unloads the cover window when it is open.
void UnloadPlayCover();
