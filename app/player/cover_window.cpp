// The cover and lyrics window.

#include "app/player/cover_window.h"

#include "app/player/player.h"

#include "app/window/base.h"
#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/settings/naming.h"
#include "app/settings/store.h"
#include "app/slider/slider.h"
#include "app/tags/id3.h"
#include "platform/fs/fs.h"
#include "platform/media/media.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cmath>

// The one open cover window, or null. Form_Load sets it; closeEvent and the destructor clear it,
// each only while it still points at this window. ShowPlayCover raises the window it holds instead
// of making a second one.
frmPlayCover* PlayCover = nullptr;

namespace {

// Title at construction. Form_Load keeps it in CoverCaption so that Timer1_Timer can put it back
// after Form_Resize has shown the picture size there.
const QString kDesignCaption = QStringLiteral("Cover Image (current playing track)");
// The lyric font grows at most to this size: a line that never gets wide enough (an empty
// one, or a picture too wide) stops the growth there.
constexpr double kLargestLyricFont = 200;

}  // namespace

// WA_DeleteOnClose makes close() delete the window, so the destructor runs after closeEvent.
// Menus, labels and both timers are built before the first resize, since Form_Resize uses Image1,
// Label1 and Timer1. The timers start stopped: Timer1 is a 1 s caption reset and Timer2 the 100 ms
// lyric tick, started by ApplyLyricState.
frmPlayCover::frmPlayCover(Base* owner) : QMainWindow(owner, Qt::Window | Qt::WindowStaysOnTopHint), owner_(owner) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kDesignCaption);
    QFont windowFont = font();
    windowFont.setPointSizeF(8);
    setFont(windowFont);
    BuildMenus();
    BuildClientArea();

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    Timer2 = new QTimer(this);
    Timer2->setInterval(100);

    // A 7200-twip square picture plus the menu bar's own height, so the picture keeps its full
    // size under the bar.
    resize(Px(7200), Px(7200) + menuBar()->sizeHint().height());
    ConnectControls();
}

// The menu bar: the image, player, volume, play list and lyrics menus.
void frmPlayCover::BuildMenus() {
    QMenuBar* bar = menuBar();
    mnu_image = bar->addMenu(QStringLiteral("&Image"));
    mnu_image_save = mnu_image->addAction(QStringLiteral("&Save as..."));
    // Enabled by Form_Load only when the playing cover file exists.
    mnu_image_save->setEnabled(false);
    mnu_image_close = mnu_image->addAction(QStringLiteral("&Close"));
    // The player commands sit on the bar itself as plain items with no drop-down; ConnectControls
    // sends each one to the main window's button handler.
    mnu_player_previous = bar->addAction(QStringLiteral("P&revious"));
    mnu_player_play = bar->addAction(QStringLiteral("&Play"));
    mnu_player_pause = bar->addAction(QStringLiteral("P&ause"));
    mnu_player_stop = bar->addAction(QStringLiteral("&Stop"));
    mnu_player_next = bar->addAction(QStringLiteral("&Next"));
    mnu_Volume = bar->addMenu(QStringLiteral("&Volume"));
    mnu_Volume_Show = mnu_Volume->addAction(QStringLiteral("&Show"));
    mnu_Volume_Show->setCheckable(true);
    mnu_Volume_Show->setChecked(true);
    mnu_PlayList = bar->addMenu(QStringLiteral("Play&List"));
    mnu_PlayList_Open = mnu_PlayList->addAction(QStringLiteral("&Open..."));
    mnu_PlayList->addSeparator();
    mnu_PlayList_Random = mnu_PlayList->addAction(QStringLiteral("&Random"));
    mnu_PlayList_Random->setCheckable(true);
    mnu_PlayList_Loop = mnu_PlayList->addAction(QStringLiteral("&Loop"));
    mnu_PlayList_Loop->setCheckable(true);
    mnu_Lyrics = bar->addMenu(QStringLiteral("L&yrics"));
    // Form_Load and ApplyLyricState enable this menu only while the track has synced lyrics. Until
    // then mnu_Lyrics_On_Click does nothing.
    mnu_Lyrics->setEnabled(false);
    mnu_Lyrics_On = mnu_Lyrics->addAction(QStringLiteral("&On"));
    mnu_Lyrics_On->setCheckable(true);
    mnu_Lyrics_On->setChecked(true);
}

// The client area: the picture, the volume box with its slider, and the lyric lines with
// their shadows.
void frmPlayCover::BuildClientArea() {
    auto* client = new QWidget(this);
    setCentralWidget(client);
    Image1 = new QLabel(client);
    // The pixmap is stretched to the label's size, which Form_Resize keeps at the window's size
    // less the frame.
    Image1->setScaledContents(true);
    Image1->setToolTip(QStringLiteral("DoubleClick to close"));
    Image1->setGeometry(0, 0, Px(7200), Px(7200));
    // Lets eventFilter see a double click on the picture and close the window.
    Image1->installEventFilter(this);

    lblVolume = new QLabel(QString(67, QLatin1Char(' ')) + QStringLiteral("Vol"), client);
    lblVolume->setGeometry(Px(75), Px(120), Px(255), Px(2535));
    lblVolume->setAutoFillBackground(true);
    QPalette grey = lblVolume->palette();
    grey.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    grey.setColor(QPalette::WindowText, Qt::black);
    lblVolume->setPalette(grey);
    lblVolume->setWordWrap(true);
    lblVolume->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);

    // The start value of 80 is replaced in Form_Load by the main window's slider value.
    Volume_Slider = new cpvSlider(PropertyBag()
                                      .Set(QStringLiteral("BackColor"), 0xC0C0C0u)
                                      .Set(QStringLiteral("SliderIcon"), cpvSlider::DefaultThumb())
                                      .Set(QStringLiteral("Orientation"), 1)
                                      .Set(QStringLiteral("RailStyle"), 0)
                                      .Set(QStringLiteral("Min"), 0)
                                      .Set(QStringLiteral("Max"), 100)
                                      .Set(QStringLiteral("Value"), 80),
                                  client);
    Volume_Slider->setGeometry(Px(120), Px(240), Px(150), Px(2160));

    // Labels 0 and 1 get the current and next lyric lines. Labels 2 and 3 get the same texts (see
    // SetLyricTexts), drawn 10 twips further right and down.
    const QColor colors[4] = {Qt::black, Qt::black, Qt::white, QColor(0xC0, 0xC0, 0xC0)};
    const int lefts[4] = {240, 240, 250, 250}, tops[4] = {6240, 6480, 6250, 6490};
    for (int i = 0; i < 4; ++i) {
        Label1[i] = new QLabel(client);
        Label1[i]->setAlignment(Qt::AlignCenter);
        QPalette p = Label1[i]->palette();
        p.setColor(QPalette::WindowText, colors[i]);
        Label1[i]->setPalette(p);
        Label1[i]->setGeometry(Px(lefts[i]), Px(tops[i]), Px(6735), Px(255));
        Label1[i]->setTextFormat(Qt::PlainText);
        // Clicks go through to the picture.
        Label1[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The shadows under their lines.
    Label1[2]->raise();
    Label1[3]->raise();
}

// The menus', timers' and slider's handlers.
void frmPlayCover::ConnectControls() {
    // The menu's check marks are the handlers' to set: Qt's own toggle is undone first.
    auto checked = [this](QAction* action, void (frmPlayCover::*handler)()) {
        // For a checkable action Qt flips the check before triggered fires. Flipping it back lets
        // the handler see the state from before the click and set the new one itself. Example:
        // Loop is checked; a click unchecks it, this line checks it again, and
        // mnu_PlayList_Loop_Click then sees "checked" and turns loop off.
        connect(action, &QAction::triggered, this, [this, action, handler] {
            action->setChecked(!action->isChecked());
            (this->*handler)();
        });
    };
    connect(mnu_image_save, &QAction::triggered, this, [this] { mnu_image_save_Click(); });
    connect(mnu_image_close, &QAction::triggered, this, [this] { close(); });
    connect(mnu_player_previous, &QAction::triggered, this, [this] { owner_->Previous_Track_Click(); });
    connect(mnu_player_play, &QAction::triggered, this, [this] { owner_->Play_Track_Click(); });
    connect(mnu_player_pause, &QAction::triggered, this, [this] { owner_->Pause_Track_Click(); });
    connect(mnu_player_stop, &QAction::triggered, this, [this] { owner_->Stop_Track_Click(); });
    connect(mnu_player_next, &QAction::triggered, this, [this] { owner_->Next_Track_Click(); });
    connect(mnu_PlayList_Open, &QAction::triggered, this, [this] { owner_->mnu_PlayList_Open_Click(); });
    checked(mnu_Volume_Show, &frmPlayCover::mnu_Volume_Show_Click);
    checked(mnu_PlayList_Random, &frmPlayCover::mnu_PlayList_Random_Click);
    checked(mnu_PlayList_Loop, &frmPlayCover::mnu_PlayList_Loop_Click);
    checked(mnu_Lyrics_On, &frmPlayCover::mnu_Lyrics_On_Click);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2_Timer(); });
    // Clicks and value changes both take the same path. The MainVolumeUpdating check there stops
    // Form_Load's own SetValue from being sent back to the main window.
    connect(Volume_Slider, &cpvSlider::Click, this, [this] { Volume_Slider_Click(); });
    connect(Volume_Slider, &cpvSlider::ValueChanged, this, [this] { Volume_Slider_Click(); });
}

// A window that is no longer the registered one leaves the globals alone.
frmPlayCover::~frmPlayCover() {
    if (PlayCover == this) {
        PlayCover = nullptr;
        CoverWindowOpen = false;
    }
}

// Converts twips to pixels as twips × dpi / 1440, rounded, and uses 96 dpi when the logical dpi is
// not positive. Example: 7200 twips is 480 px at 96 dpi and 600 px at 120 dpi.
int frmPlayCover::Px(int twips) const {
    const int dpi = logicalDpiX();
    return static_cast<int>(std::lround(twips * (dpi > 0 ? dpi : 96) / 1440.0));
}

// The inverse of Px, left unrounded: 480 px at 96 dpi gives 7200.0 twips.
double frmPlayCover::Twips(int pixels) const {
    const int dpi = logicalDpiX();
    return pixels * 1440.0 / (dpi > 0 ? dpi : 96);
}

int frmPlayCover::ImageWidthTwips() const { return static_cast<int>(std::lround(Twips(Image1->width()))); }
int frmPlayCover::ImageHeightTwips() const { return static_cast<int>(std::lround(Twips(Image1->height()))); }

// Must run after construction and before show; ShowPlayCover keeps that order.
void frmPlayCover::Form_Load() {
    Image1->setPixmap(owner_->Cover_Play->pixmap());
    // Topmost comes with the window's flags.
    PlayCover = this;
    CoverWindowOpen = true;
    mnu_image_save->setEnabled(FileExists(DataFolder + QStringLiteral("Playing.jpg")));
    mnu_PlayList_Random->setChecked(owner_->CheckRandom->isChecked());
    mnu_PlayList_Loop->setChecked(owner_->CheckLoop->isChecked());
    // The flag is held while the cover slider takes the main slider's value. Volume_Slider_Click
    // then returns early and does not echo the change back.
    MainVolumeUpdating = true;
    Volume_Slider->SetValue(owner_->Volume_Slider->Value());
    Volume_Slider->setToolTip(owner_->Volume_Slider->toolTip());
    MainVolumeUpdating = false;
    CoverCaption = windowTitle();
    ApplyLyricState();
}

void frmPlayCover::ApplyLyricState() {
    // Labels show and Timer2 runs only when both hold. The menu's enabled state follows
    // HasSyncedLyrics alone, so the On check is kept across tracks without lyrics.
    const bool on = HasSyncedLyrics && mnu_Lyrics_On->isChecked();
    mnu_Lyrics->setEnabled(HasSyncedLyrics);
    for (QLabel* label : Label1) label->setVisible(on);
    if (on) Timer2->start();
    else Timer2->stop();
}

void frmPlayCover::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

void frmPlayCover::Form_Resize() {
    // Stopping and starting again restarts the 1 s countdown. The title therefore shows the size
    // while resizing and goes back to CoverCaption 1 s after the last resize.
    Timer1->stop();
    // The picture is the window's outer size less 210 twips across and 840 down (the frame,
    // the caption and the menu bar); each side follows on its own. The outer size counts the
    // frame as the main window does. The labels follow the picture's width.
    const int outerWidth = static_cast<int>(std::lround(Twips(width()))) + Base::kNonClientWidthTwips;
    const int outerHeight = static_cast<int>(std::lround(Twips(height()))) + Base::kNonClientHeightTwips;
    // Example: an outer width of 7410 twips leaves 7200 twips for the picture, which is 480 px at
    // 96 dpi. The max keeps a very small window from giving a negative size.
    Image1->setGeometry(0, 0, Px(std::max(outerWidth - 210, 0)), Px(std::max(outerHeight - 840, 0)));
    for (int i = 0; i < 4; ++i) {
        QLabel* label = Label1[i];
        // Lines sit at 27 twips and shadows at 37, which keeps the 10-twip offset. The width is at
        // least 1 px.
        label->setGeometry(Px(i < 2 ? 27 : 37), label->y(), std::max(Image1->width() - Px(64), 1), label->height());
    }
    if (HasSyncedLyrics) LayoutLyrics();
    setWindowTitle(QString::number(ImageWidthTwips()) + QStringLiteral(" X ") + QString::number(ImageHeightTwips()));
    Timer1->start();
}

// Grows the font from 8 points in steps while the longest line still fits in 80% of the picture
// width. The loop stops at the first size where that line is wider than the limit, at 200, or
// after one step (9 points) when there is no longest line. Example: a 480 px picture gives a 384
// px limit.
void frmPlayCover::LayoutLyrics() {
    const QString longest = LyricLines.value(LyricLongestLine);
    const double limit = 0.8 * Image1->width();
    QFont lyricFont = font();
    double size = 8;
    int remembered = 8;
    double step = 1;
    do {
        size += step;
        if (static_cast<int>(size) == remembered) step += 1;
        else remembered = static_cast<int>(size);
        lyricFont.setPointSizeF(size);
    } while (!longest.isEmpty() && size < kLargestLyricFont &&
             QFontMetricsF(lyricFont).horizontalAdvance(longest) <= limit);
    lyricFontSize_ = size;
    // Each label is 1.11 font heights tall. The pair starts at 70% of the picture height; a 480 px
    // tall picture gives t = 336. The next line sits one label height lower, and each shadow 10
    // twips below its line.
    const int height = static_cast<int>(std::lround(1.11 * QFontMetricsF(lyricFont).height()));
    const int t = static_cast<int>(std::floor(0.7 * Image1->height()));
    for (QLabel* label : Label1) {
        label->setFont(lyricFont);
        label->resize(label->width(), height);
    }
    Label1[0]->move(Label1[0]->x(), t);
    Label1[1]->move(Label1[1]->x(), t + Label1[0]->height());
    Label1[2]->move(Label1[2]->x(), t + Px(10));
    Label1[3]->move(Label1[3]->x(), t + Label1[2]->height() + Px(10));
}

// Acts as a one-shot timer: it stops itself after restoring the title.
void frmPlayCover::Timer1_Timer() {
    setWindowTitle(CoverCaption);
    Timer1->stop();
}

// Each text goes to its line and to the matching shadow label.
void frmPlayCover::SetLyricTexts(const QString& current, const QString& next) {
    Label1[0]->setText(current);
    Label1[2]->setText(current);
    Label1[1]->setText(next);
    Label1[3]->setText(next);
}

// The flag stops a second tick from starting inside processEvents at the end of this one.
// LyricTimes and LyricLines are read from index 1 to LyricCount, and the size check below keeps
// index LyricCount in range.
void frmPlayCover::Timer2_Timer() {
    if (lyricTickRunning_) return;
    lyricTickRunning_ = true;
    const double position = MediaPosition ? MediaPosition->Position() : -1;
    // No graph (after Stop) or no position: the labels empty until the next tick.
    if (position < 0 || LyricCount < 1 || LyricTimes.size() <= LyricCount || LyricLines.size() <= LyricCount) {
        SetLyricTexts(QString(), QString());
        lyricTickRunning_ = false;
        return;
    }
    // The media position is in seconds, so it is converted to whole milliseconds to match the time
    // stamps.
    const qint64 ms = static_cast<qint64>(std::floor(position * 1000));
    // A line starts once the position has passed its time stamp; at the start all lines that
    // have passed are caught up at once, later one line per tick.
    if (LyricIndex == 0) {
        while (LyricIndex < LyricCount && LyricTimes[LyricIndex + 1] < ms) ++LyricIndex;
    } else if (LyricIndex < LyricCount && LyricTimes[LyricIndex + 1] < ms) {
        ++LyricIndex;
    }
    // Before the first line, that line shows as the next line from 1.8 s ahead. Example: with
    // LyricTimes[1] = 5000, it appears at 3201 ms; past 5000 ms the index becomes 1 and it moves
    // to the current line. At the last index the last line shows alone.
    if (LyricIndex == 0) SetLyricTexts(QString(), ms > qint64(LyricTimes[1]) - 1800 ? LyricLines[1] : QString());
    else if (LyricIndex >= LyricCount) SetLyricTexts(LyricLines[LyricCount], QString());
    else SetLyricTexts(LyricLines[LyricIndex], LyricLines[LyricIndex + 1]);
    // Lets the changed labels paint during the tick; lyricTickRunning_ keeps this from starting a
    // nested tick.
    QCoreApplication::processEvents();
    lyricTickRunning_ = false;
}

void frmPlayCover::Volume_Slider_Click() {
    // True while Form_Load copies the main slider's value here; that is not a user change.
    if (MainVolumeUpdating) return;
    // Held true while this window sets the main window's volume and slider.
    CoverVolumeUpdating = true;
    owner_->ApplySliderVolume(Volume_Slider->Value());
    // Example: a value of 80 gives the tip "80%", which the main slider's tip then copies.
    Volume_Slider->setToolTip(QString::number(Volume_Slider->Value()) + QLatin1Char('%'));
    owner_->Volume_Slider->SetValue(Volume_Slider->Value());
    owner_->Volume_Slider->setToolTip(Volume_Slider->toolTip());
    CoverVolumeUpdating = false;
}

void frmPlayCover::mnu_image_save_Click() {
    const QString source = DataFolder + QStringLiteral("Playing.jpg");
    // Only an empty art folder takes the default from GetSpecialFolder.
    if (ArtFolder.isEmpty()) ArtFolder = GetSpecialFolder(39);
    // The proposed name is one legal name: a "/" in a text does not lead into another folder.
    const QString proposed = MakeLegalFileName(PlayingArtist + QStringLiteral(" - ") + PlayingAlbum + QStringLiteral(".jpg"));
    const QString path = ShowFileDialog(this, 2, QStringLiteral("Save As"), proposed,
                                        QStringLiteral("JPEG Image Files (*.jpg)") + QChar(0) + QStringLiteral("*.jpg") +
                                            QChar(0),
                                        ArtFolder, QStringLiteral("jpg"), false);
    if (path.isEmpty()) return;
    // The chosen folder is stored as soon as a path is picked, even when the copy below is then
    // skipped.
    ArtFolder = GetParentFolder(path);
    WriteSetting(QStringLiteral("Folders"), QStringLiteral("Art"), ArtFolder);
    // The picture is never copied onto itself; the target is replaced whole or not at all.
    if (path == source || fs::SameFile(path, source) || !FileExists(source)) return;
    fs::ReplaceFileWithCopy(path, source);
}

// Runs with the pre-click check state (see ConnectControls) and flips the menu, the main window's
// check box and LoopPlay together.
void frmPlayCover::mnu_PlayList_Loop_Click() {
    if (mnu_PlayList_Loop->isChecked()) {
        mnu_PlayList_Loop->setChecked(false);
        owner_->CheckLoop->setChecked(false);
        LoopPlay = false;
    } else {
        mnu_PlayList_Loop->setChecked(true);
        owner_->CheckLoop->setChecked(true);
        LoopPlay = true;
    }
}

// Only flips the menu and the main window's check box; the rest happens in that check box's
// handler.
void frmPlayCover::mnu_PlayList_Random_Click() {
    // The main window's switch converts PlayListIndex (once) and sets this menu's check.
    const bool on = !mnu_PlayList_Random->isChecked();
    mnu_PlayList_Random->setChecked(on);
    owner_->CheckRandom->setChecked(on);
}

// The grey box and the slider are shown or hidden together.
void frmPlayCover::mnu_Volume_Show_Click() {
    const bool show = !mnu_Volume_Show->isChecked();
    mnu_Volume_Show->setChecked(show);
    lblVolume->setVisible(show);
    Volume_Slider->setVisible(show);
}

void frmPlayCover::mnu_Lyrics_On_Click() {
    // Disabled exactly when the track has no synced lyrics, so On cannot start Timer2 without
    // lyric data.
    if (!mnu_Lyrics->isEnabled()) return;
    const bool on = !mnu_Lyrics_On->isChecked();
    mnu_Lyrics_On->setChecked(on);
    for (QLabel* label : Label1) label->setVisible(on);
    if (on) Timer2->start();
    else Timer2->stop();
}

bool frmPlayCover::eventFilter(QObject* watched, QEvent* event) {
    // Lyric labels pass mouse events through, so a double click on a lyric line also lands here.
    // Returning true consumes the event.
    if (event->type() == QEvent::MouseButtonDblClick && watched == Image1) {
        close();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmPlayCover::closeEvent(QCloseEvent* event) {
    // Both timers stop before the window is deleted, so no tick runs on a closing window.
    Timer1->stop();
    Timer2->stop();
    CoverWindowOpen = false;
    if (PlayCover == this) PlayCover = nullptr;
    QMainWindow::closeEvent(event);
}

// Keeps at most one cover window: an open one is brought to the front.
void ShowPlayCover(Base* owner) {
    if (PlayCover) {
        PlayCover->raise();
        PlayCover->activateWindow();
        return;
    }
    auto* window = new frmPlayCover(owner);
    window->Form_Load();
    // Centred on the main window.
    const QRect main = owner->frameGeometry();
    // Centred on the main window's frame. Example: a main window at left 100 and 1000 wide, with a
    // 500-wide cover window, puts the cover's left edge at 350.
    window->move(main.left() + (main.width() - window->width()) / 2, main.top() + (main.height() - window->height()) / 2);
    window->show();
}

void UnloadPlayCover() {
    // Closing runs closeEvent, and WA_DeleteOnClose then deletes the window.
    if (PlayCover) PlayCover->close();
}
