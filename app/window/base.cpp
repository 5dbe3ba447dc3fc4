/*
 * Builds the program's main window: menus made from one command table, and panels placed in twips,
 * converted to pixels, on a scrolling client widget. Locking the controls and showing the progress
 * box can be put off until the event loop next runs, which the dispatcher's awake and aboutToBlock
 * signals report. Caption labels can likewise hold a caption until a posted event arrives. Long
 * steps pace their processEvents passes with a clock that a newly shown box holds for a blink. The
 * constructor publishes this window and its hooks through globals, and the destructor clears them
 * only if they still point here.
 */
#include "app/window/base.h"
#include "app/library/tracks_guard.h"

#include "app/cd/cd.h"
#include "app/library/store/records.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/tags/mpeg.h"
#include "app/settings/options_data.h"
#include "app/slider/slider.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "platform/shell/shell.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSessionManager>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <type_traits>

// Set at the end of the constructor, once every control exists. Cleared by the destructor only
// while it still names the window being destroyed.
Base* MainWindow = nullptr;
// Null until set from elsewhere. SetControlsEnabled calls it the first time it runs with the
// factory set and no window made yet.
QWidget* (*Base::CreateFilenameTagWindow)(Base* owner) = nullptr;

namespace {

// The fields of both tag panels start here, right of their labels; the widest label,
// "Comment", shows whole in the column before it.
constexpr int kFieldLeft = 72;

// Geometry here is in pixels, unlike the panels themselves, which TwipsRect places.
QFrame* MakeFrame(QWidget* parent, const QRect& geometry) {
    auto* frame = new QFrame(parent);
    frame->setGeometry(geometry);
    return frame;
}

QGroupBox* MakeGroup(QWidget* parent, const QString& title, const QRect& geometry) {
    auto* group = new QGroupBox(title, parent);
    group->setGeometry(geometry);
    return group;
}

// Every edit is 20 pixels high; only position and width vary.
QLineEdit* MakeEdit(QWidget* parent, int x, int y, int w) {
    auto* e = new QLineEdit(parent);
    e->setGeometry(x, y, w, 20);
    return e;
}

// Plain text, so captions containing "&" or "<" show literally. The width defaults to 150 pixels,
// and the height is fixed at 18.
QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int w = 150) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 18);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Buttons default to 24 pixels high. The player and CD panels pass 28 and 32 for their icon
// buttons.
QPushButton* MakeButton(QWidget* parent, const QString& text, int x, int y, int w, int h = 24) {
    auto* b = new QPushButton(text, parent);
    b->setGeometry(x, y, w, h);
    return b;
}

// Both the menu's action in the bar and the menu itself are switched, so the title greys out and
// the popup refuses to open. A null menu is ignored.
void SetMenuEnabled(QMenu* menu, bool on) {
    if (!menu) return;
    menu->menuAction()->setEnabled(on);
    menu->setEnabled(on);
}

// The picture shown as the cover of a track that has none.
QPixmap MakeDefaultCover() {
    // Drawn at 160 by 160 pixels. The player cover scales it to its 70-pixel frame, and the tag
    // panel scales a copy to its 112-pixel label.
    QPixmap picture(160, 160);
    picture.fill(QColor(72, 72, 80));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 150, 160), 3));
    p.setBrush(QColor(40, 40, 46));
    p.drawEllipse(QPointF(80, 80), 62, 62);
    p.setBrush(QColor(150, 150, 160));
    p.drawEllipse(QPointF(80, 80), 14, 14);
    p.setBrush(QColor(40, 40, 46));
    p.drawEllipse(QPointF(80, 80), 4, 4);
    return picture;
}

// The program's icon, from the pictures of its drawing in the program's resources.
QIcon ProgramIcon() {
    QIcon icon;
    // One file for each of five sizes; QIcon picks the nearest size for each place the icon is
    // drawn.
    for (const int size : {16, 32, 48, 64, 256})
        icon.addFile(QStringLiteral(":/icons/orvotunarium-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace

// Holds the callback, which runs when the application instance receives a Quit event.
QuitWatcher::QuitWatcher(QObject* parent, std::function<void()> onQuit) : QObject(parent), onQuit_(std::move(onQuit)) {}

bool QuitWatcher::eventFilter(QObject* watched, QEvent* event) {
    // Only a Quit sent to the application object counts. The filter returns false, so the event
    // always continues to its normal handling.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) onQuit_();
    return false;
}

namespace {
// Posted to a caption label when a caption waits to be taken.
const QEvent::Type kTakeCaptionEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

// Wraps a change so the bar marks itself dirty once instead of repainting inside the setter.
void ProgressBar::Quietly(const std::function<void()>& change) {
    // With updates off the bar's own repaint paints nothing; turned on again, the bar is
    // marked for the next paint. (Where updates are off already, nothing paints anyway, and
    // they are left to whoever turned them off.)
    if (!updatesEnabled()) {
        change();
        return;
    }
    setUpdatesEnabled(false);
    change();
    setUpdatesEnabled(true);
}

// Setting the value the bar already holds does nothing, not even a repaint mark, so a step that
// reports the same count often costs no paint.
void ProgressBar::setValue(int value) {
    if (value != this->value()) Quietly([&] { QProgressBar::setValue(value); });
}

void ProgressBar::setRange(int minimum, int maximum) {
    // The maximum is compared as the larger of the two because QProgressBar raises a smaller
    // maximum to the minimum. For example, after setRange(5, 3) the bar holds 5 to 5, so a
    // repeated setRange(5, 3) is skipped.
    if (minimum != this->minimum() || std::max(minimum, maximum) != this->maximum())
        Quietly([&] { QProgressBar::setRange(minimum, maximum); });
}

// With now true the label shows the text at once. Otherwise it shows it when the posted event
// arrives, or when a later immediate call takes it.
void CaptionLabel::SetCaption(const QString& text, bool now) {
    caption_ = text;
    CaptionStored(now);
}

void CaptionLabel::SetCaptionCopy(QStringView text) {
    // When the stored string shares its data with no other QString and has room, its buffer is
    // reused: resized to the new length and overwritten, with no allocation. Otherwise it becomes
    // a new copy of the view.
    if (caption_.isDetached() && caption_.capacity() >= text.size()) {
        caption_.resize(text.size());
        std::copy(text.begin(), text.end(), caption_.begin());
    } else {
        caption_ = text.toString();
    }
    CaptionStored(false);
}

void CaptionLabel::CaptionStored(bool now) {
    // Deferred captions post one event at most. Further calls before it arrives only overwrite
    // caption_, so the label shows the last caption set.
    if (now) {
        // Painted at once only when the label shows another text now: a step that sets the
        // caption it already shows (an empty one, mostly) costs no paint of the window.
        if (TakeCaption() && isVisible()) repaint();
    } else if (!captionPending_) {
        captionPending_ = true;
        QCoreApplication::postEvent(this, new QEvent(kTakeCaptionEvent));
    }
    // Emitted on every call with the stored caption, whether or not the label's shown text
    // changes.
    emit CaptionSet(caption_);
}

QString CaptionLabel::text() const {
    // While a caption waits, callers read the caption last set rather than the older text still
    // shown.
    return captionPending_ ? caption_ : QLabel::text();
}

bool CaptionLabel::TakeCaption() {
    // Clears the wait before comparing, so a posted event arriving after an immediate take finds
    // nothing to do. Returns whether the shown text changed.
    captionPending_ = false;
    if (QLabel::text() == caption_) return false;
    setText(caption_);
    return true;
}

bool CaptionLabel::event(QEvent* e) {
    if (e->type() == kTakeCaptionEvent) {
        // The event is always consumed. It does nothing if an immediate SetCaption already took
        // the caption.
        if (captionPending_) TakeCaption();
        return true;
    }
    return QLabel::event(e);
}

Base::Base(QWidget* parent)
    : QMainWindow(parent), CdPlayerObject(nullptr), cDiscora1(std::make_unique<cDiscora>()) {
    setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium"));
    setWindowIcon(ProgramIcon());
    CreateControls();
    ConnectPlayerControls();
    ConnectCdPanel();
    ConnectSearchPanel();
    ConnectTagEditControls();
    ConnectAlbumTagging();
    CreatePrintControls();
    ConnectConvertEntries();
    // Published only after all controls and their connections are made.
    MainWindow = this;
    ::Load_Tag_Cover = [this] { Load_Tag_Cover(); };
    ::Show_Tag2_Panel = [this] { Show_Tag2_Panel(); };
    // Lets the options code refresh this window's menus without holding the window.
    OptionsUpdateMenus = [this] { UpdateMenus(); };

    // The design size of the window (all panels shown), no larger than the screen.
    resize(QSize(ToPixels(18615 - kNonClientWidthTwips), ToPixels(13215 - kNonClientHeightTwips)).boundedTo(ScreenRoom()));

    // A close asked for by the ending application or desktop session is let through.
    filters_.Own(new QuitWatcher(this, [this] { quitRequested_ = true; }), {qApp});
    // A session manager's request to save data marks the close as asked for, just as the
    // application's Quit event does.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { quitRequested_ = true; });
    // ExitCleanUp runs when the application is about to leave its main loop.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { ExitCleanUp(); });
}

// A second Base destroyed while another is published leaves the globals alone.
Base::~Base() {
    // The event filters go with the members (filters_), before the widgets they watch.
    if (MainWindow == this) {
        MainWindow = nullptr;
        ::Load_Tag_Cover = nullptr;
        ::Show_Tag2_Panel = nullptr;
        OptionsUpdateMenus = nullptr;
    }
}

double Base::TwipsPerPixel() const {
    // Twips are 1440 per inch. At 96 dpi a pixel is 15 twips; a dpi of zero or less falls back to
    // those same 15.
    const int dpi = logicalDpiX();
    return dpi > 0 ? 1440.0 / dpi : 15.0;
}

// Rounded to the nearest pixel. At 96 dpi, 120 twips give 8 pixels and 4455 give 297.
int Base::ToPixels(int twips) const { return static_cast<int>(std::lround(twips / TwipsPerPixel())); }

QRect Base::TwipsRect(int left, int top, int width, int height) const {
    // Each of the four values is rounded separately, so the right edge can differ by a pixel from
    // ToPixels(left + width).
    return QRect(ToPixels(left), ToPixels(top), ToPixels(width), ToPixels(height));
}

namespace {

// The menu bar is one command table: each item is made with the command it runs, caption and
// handler on one line (nullptr: the item runs none); `sub` is the submenu made last.
struct MenuMaker {
    // The window is both the receiver used for member commands and the context object of every
    // connection, so the connections end with the window.
    Base* window;
    QMenu* sub = nullptr;

    template <typename Command>
    QAction* item(QMenu* menu, const char* caption, Command command) const {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        if constexpr (std::is_member_function_pointer_v<Command>)
            QObject::connect(action, &QAction::triggered, window, [w = window, command] { (w->*command)(); });
        else if constexpr (!std::is_null_pointer_v<Command>)
            QObject::connect(action, &QAction::triggered, window, command);
        return action;
    }
    // Replaces sub, so items meant for a submenu must follow its submenu call before the next one.
    // Returns the submenu's action, which is what the menu fields store.
    QAction* submenu(QMenu* menu, const char* caption) {
        sub = menu->addMenu(QString::fromUtf8(caption));
        return sub->menuAction();
    }
};

}  // namespace

// Menus appear on the bar in the order they are created here.
void Base::CreateMenus() {
    CreateLibraryMenu();
    CreateTracksMenu();
    CreateConvertMenu();
    CreatePlaylistMenu();
    CreateExtraMenu();
    CreateHelpMenu();
}

void Base::CreateLibraryMenu() {
    MenuMaker m{this};
    mnu_Library = menuBar()->addMenu(QStringLiteral("&Library"));
    // New and Delete take the command guard themselves. Opening another library or re-sorting
    // this one would change the rows that a running library command (relocate, rename, import,
    // refresh ...) has collected: they wait.
    mnu_Library_New = m.item(mnu_Library, "&New", &Base::mnu_Library_New_Click);
    // The busy check runs at each click. While a library command runs, Open does nothing and gives
    // no message.
    mnu_Library_Open = m.item(mnu_Library, "&Open...", [this] {
        if (!LibraryCommandBusy) mnu_Library_Open_Click();
    });
    mnu_Library_Delete = m.item(mnu_Library, "&Delete...", &Base::mnu_Library_Delete_Click);
    mnu_Library->addSeparator();
    mnu_Library_Move = m.item(mnu_Library, "&Move...", &Base::mnu_Library_Move_Click);
    mnu_Library_Refresh = m.item(mnu_Library, "Re&fresh", &Base::mnu_Library_Refresh_Click);
    // Sort is refused while busy, as Open is.
    mnu_Library_Sort = m.item(mnu_Library, "Sor&t", [this] {
        if (!LibraryCommandBusy) mnu_Library_Sort_Click();
    });
    mnu_Library->addSeparator();
    mnu_Library_Backup = m.item(mnu_Library, "&Backup...", &Base::mnu_Library_Backup_Click);
    mnu_Library_Restore = m.item(mnu_Library, "R&estore", &Base::mnu_Library_Restore_Click);
    mnu_Library->addSeparator();
    mnu_Library_Print = m.submenu(mnu_Library, "&Print");
    // Each print item goes into the Print submenu held in m.sub by the call just before.
    mnu_Library_Print_CurrentAlbum = m.item(m.sub, "&Current Album", &Base::mnu_Library_Print_CurrentAlbum_Click);
    mnu_Library_Print_CurrentArtistAlbums =
        m.item(m.sub, "Current Ar&tist's Albums", &Base::mnu_Library_Print_CurrentArtistAlbums_Click);
    mnu_Library_Print_ArtistAlbums = m.item(m.sub, "All '&Artist' Albums", &Base::mnu_Library_Print_ArtistAlbums_Click);
    mnu_Library_Print_VariousArtistsAlbums =
        m.item(m.sub, "All '&Various Artists' Albums", &Base::mnu_Library_Print_VariousArtistsAlbums_Click);
    mnu_Library_Print_All = m.item(m.sub, "A&ll Albums", &Base::mnu_Library_Print_All_Click);
    mnu_Library->addSeparator();
    mnu_Library_Exit = m.item(mnu_Library, "E&xit", &Base::mnu_Library_Exit_Click);
}

void Base::CreateTracksMenu() {
    MenuMaker m{this};
    mnu_Tracks = menuBar()->addMenu(QStringLiteral("&Tracks"));
    mnu_Library_Add = m.submenu(mnu_Tracks, "&Import");
    mnu_Library_Add_MP3 = m.item(m.sub, "&Track...", &Base::mnu_Library_Add_MP3_Click);
    mnu_Library_Scan_Folder = m.item(m.sub, "&Folder...", &Base::mnu_Library_Scan_Folder_Click);
    mnu_Library_Scan_Tree = m.item(m.sub, "Tr&ee...", &Base::mnu_Library_Scan_Tree_Click);
    mnu_Library_Remove = m.submenu(mnu_Tracks, "Re&move");
    mnu_Library_Remove_MP3 = m.item(m.sub, "&Track", &Base::mnu_Library_Remove_MP3_Click);
    mnu_Library_Remove_Album = m.item(m.sub, "&Album", &Base::mnu_Library_Remove_Album_Click);
    mnu_Library_Remove_Selection = m.item(m.sub, "&Selection", &Base::mnu_Library_Remove_Selection_Click);
    mnu_Tracks_Copy = m.submenu(mnu_Tracks, "&Copy");
    mnu_Tracks_Copy_Track = m.item(m.sub, "&Track to...", &Base::mnu_Tracks_Copy_Track_Click);
    mnu_Tracks_Copy_Album = m.item(m.sub, "&Album to...", &Base::mnu_Tracks_Copy_Album_Click);
    mnu_Tracks_Copy_Selection = m.item(m.sub, "Selection to...", &Base::mnu_Tracks_Copy_Selection_Click);
    mnu_Tracks_Delete = m.submenu(mnu_Tracks, "&ERASE ! ! !");
    mnu_Tracks_Delete_Track = m.item(m.sub, "&Track", &Base::mnu_Tracks_Delete_Track_Click);
    mnu_Tracks_Delete_Album = m.item(m.sub, "&Album", &Base::mnu_Tracks_Delete_Album_Click);
    mnu_Tracks_Delete_Selection = m.item(m.sub, "&Selection", &Base::mnu_Tracks_Delete_Selection_Click);
    mnu_Tracks->addSeparator();
    mnu_Library_Relocate = m.submenu(mnu_Tracks, "Re&locate");
    mnu_Library_Relocate_Track = m.item(m.sub, "&Track", &Base::mnu_Library_Relocate_Track_Click);
    mnu_Library_Relocate_Album = m.item(m.sub, "&Album", &Base::mnu_Library_Relocate_Album_Click);
    mnu_Library_Relocate_Selection = m.item(m.sub, "&Selection", &Base::mnu_Library_Relocate_Selection_Click);
    mnu_Library_Relocate_All = m.item(m.sub, "A&ll", &Base::mnu_Library_Relocate_All_Click);
    mnu_Library_Rename = m.submenu(mnu_Tracks, "&Rename");
    mnu_Library_Rename_Track = m.item(m.sub, "&Track", &Base::mnu_Library_Rename_Track_Click);
    mnu_Library_Rename_Album = m.item(m.sub, "&Album", &Base::mnu_Library_Rename_Album_Click);
    mnu_Library_Rename_Selection = m.item(m.sub, "&Selection", &Base::mnu_Library_Rename_Selection_Click);
    mnu_Library_Rename_All = m.item(m.sub, "A&ll", &Base::mnu_Library_Rename_All_Click);
    mnu_Tracks->addSeparator();
    mnu_tag_selection = m.submenu(mnu_Tracks, "&Tag Selection");
    mnu_Tag_sel_Artist = m.item(m.sub, "&Artist...", &Base::mnu_Tag_sel_Artist_Click);
    mnu_Tag_sel_Album = m.item(m.sub, "Al&bum...", &Base::mnu_Tag_sel_Album_Click);
    mnu_Tag_sel_Year = m.item(m.sub, "&Year...", &Base::mnu_Tag_sel_Year_Click);
    mnu_Tag_sel_Genre = m.item(m.sub, "&Genre...", &Base::mnu_Tag_sel_Genre_Click);
    mnu_Tag_sel_VA_On = m.item(m.sub, "Various Artists &On", &Base::mnu_Tag_sel_VA_On_Click);
    mnu_Tag_sel_VA_Off = m.item(m.sub, "Various Artists O&ff", &Base::mnu_Tag_sel_VA_Off_Click);
    mnu_Tag_sel_Cover = m.item(m.sub, "&Cover Art...", &Base::mnu_Tag_sel_Cover_Click);
    mnu_Tracks_Retag = m.submenu(mnu_Tracks, "&Quick Retag");
    mnu_Retag_Track = m.item(m.sub, "&Track", &Base::mnu_Retag_Track_Click);
    mnu_Retag_Album = m.item(m.sub, "&Album", &Base::mnu_Retag_Album_Click);
    mnu_Retag_Selection = m.item(m.sub, "&Selection", &Base::mnu_Retag_Selection_Click);
    mnu_Retag_All = m.item(m.sub, "A&ll", &Base::mnu_Retag_All_Click);
    mnu_Retag_Folder = m.item(m.sub, "&Folder...", &Base::mnu_Retag_Folder_Click);
    mnu_Retag_Tree = m.item(m.sub, "&Tree...", &Base::mnu_Retag_Tree_Click);
    mnu_Check = m.submenu(mnu_Tracks, "&Check Track Count");
    mnu_Check_Current_Album = m.item(m.sub, "&Current Album", &Base::mnu_Check_Current_Album_Click);
    mnu_Check_Selected_Albums = m.item(m.sub, "&Selected Albums", nullptr);
    mnu_Check_All_Albums = m.item(m.sub, "&All Albums", nullptr);
    mnu_Tracks->addSeparator();
    mnu_Extra_Search = m.item(mnu_Tracks, "&Search...", &Base::mnu_Extra_Search_Click);
}

void Base::CreateConvertMenu() {
    MenuMaker m{this};
    mnu_convert = menuBar()->addMenu(QStringLiteral("&Convert"));
    const char* conversions[6] = {"MP3 to WAV...", "WAV to MP3...", "MP3 to WMA...",
                                  "WMA to MP3...", "WAV to WMA...", "WMA to WAV..."};
    for (int i = 0; i < 6; ++i) {
        // Each lambda captures its own index by value, so item i calls mnu_convert_track_Click
        // with i, matching the order of the captions. For example, "WMA to MP3..." passes 3.
        const auto index = static_cast<qint16>(i);
        mnu_convert_track[i] = m.item(mnu_convert, conversions[i], [this, index] { mnu_convert_track_Click(index); });
    }
    mnu_convert->addSeparator();
    // The To Album submenu holds only the two conversions that produce MP3.
    mnu_convert_album = m.submenu(mnu_convert, "&To Album");
    mnu_convert_album_from_wav = m.item(m.sub, "WAV to MP3...", &Base::mnu_convert_album_from_wav_Click);
    mnu_convert_album_from_wma = m.item(m.sub, "WMA to MP3...", &Base::mnu_convert_album_from_wma_Click);
}

void Base::CreatePlaylistMenu() {
    MenuMaker m{this};
    mnu_Playlist = menuBar()->addMenu(QStringLiteral("&PlayList"));
    mnu_PlayList_Open = m.item(mnu_Playlist, "&Open...", &Base::mnu_PlayList_Open_Click);
    mnu_Playlist_Merge = m.item(mnu_Playlist, "&Merge...", &Base::mnu_Playlist_Merge_Click);
    mnu_PlayList_Save = m.item(mnu_Playlist, "&Save", &Base::mnu_PlayList_Save_Click);
    mnu_PlayList_Save_As = m.item(mnu_Playlist, "Save &As...", &Base::mnu_PlayList_Save_As_Click);
    mnu_PlayList_Export = m.item(mnu_Playlist, "&Export Tracks to...", &Base::mnu_PlayList_Export_Click);
    mnu_Playlist->addSeparator();
    mnu_play = m.submenu(mnu_Playlist, "&Play");
    mnu_Track_Play = m.item(m.sub, "&Track", &Base::mnu_Track_Play_Click);
    mnu_Artist_Play = m.item(m.sub, "A&rtist", &Base::mnu_Artist_Play_Click);
    mnu_Album_Play = m.item(m.sub, "&Album", &Base::mnu_Album_Play_Click);
    mnu_Selection_Play = m.item(m.sub, "&Selection", &Base::mnu_Selection_Play_Click);
    mnu_All_Play = m.item(m.sub, "A&ll", &Base::mnu_All_Play_Click);
    mnu_add = m.submenu(mnu_Playlist, "&Add");
    mnu_Track_Add = m.item(m.sub, "&Track", &Base::mnu_Track_Add_Click);
    mnu_Artist_Add = m.item(m.sub, "A&rtist", &Base::mnu_Artist_Add_Click);
    mnu_Album_Add = m.item(m.sub, "&Album", &Base::mnu_Album_Add_Click);
    mnu_Selection_Add = m.item(m.sub, "&Selection", &Base::mnu_Selection_Add_Click);
    m.sub->addSeparator();
    mnu_Wav_Add = m.item(m.sub, "&Wav file...", &Base::mnu_Wav_Add_Click);
    mnu_Wma_Add = m.item(m.sub, "W&ma file...", &Base::mnu_Wma_Add_Click);
    mnu_Playlist->addSeparator();
    mnu_Track_Delete = m.item(mnu_Playlist, "&Delete Track", &Base::mnu_Track_Delete_Click);
    mnu_PlayList_Clear = m.item(mnu_Playlist, "&Clear PlayList", &Base::mnu_PlayList_Clear_Click);
    mnu_Playlist->addSeparator();
    mnu_Playlist_Duplicates = m.item(mnu_Playlist, "Scan &Duplicates...", &Base::mnu_Playlist_Duplicates_Click);
}

void Base::CreateExtraMenu() {
    MenuMaker m{this};
    mnu_Extra = menuBar()->addMenu(QStringLiteral("&Extra"));
    mnu_Extra_CD_Player = m.item(mnu_Extra, "CD &Player", &Base::mnu_Extra_CD_Player_Click);
    mnu_Extra_Rip = m.item(mnu_Extra, "CD &Ripper...", &Base::mnu_Extra_Rip_Click);
    mnu_Extra->addSeparator();
    mnu_Extra_Filename_Tag = m.item(mnu_Extra, "&Filename Tagging...", &Base::mnu_Extra_Filename_Tag_Click);
    mnu_Extra->addSeparator();
    mnu_Extra_Options = m.item(mnu_Extra, "&Options...", &Base::mnu_Extra_Options_Click);
}

void Base::CreateHelpMenu() {
    MenuMaker m{this};
    mnu_help = menuBar()->addMenu(QStringLiteral("&Help"));
    mnu_Help_Contents = m.item(mnu_help, "&Contents...", &Base::mnu_Help_Contents_Click);
    mnu_help_revision = m.item(mnu_help, "&Revision History...", &Base::mnu_help_revision_Click);
    mnu_Help_About = m.item(mnu_help, "&About Orvo's MP3 Tunarium...", &Base::mnu_Help_About_Click);
    mnu_help->addSeparator();
    mnu_Help_Web = m.item(mnu_help, "Orvo-Software on the &Web...", &Base::mnu_Help_Web_Click);
    mnu_help->addSeparator();
    mnu_Help_About_MP3 = m.item(mnu_help, "About MP&3...", &Base::mnu_Help_About_MP3_Click);
    mnu_Help_About_Tag1 = m.item(mnu_help, "About ID3 Tag v&1.1...", &Base::mnu_Help_About_Tag1_Click);
    mnu_Help_About_Tag2 = m.item(mnu_help, "About ID3 Tag v&2.3...", &Base::mnu_Help_About_Tag2_Click);
}

void Base::CreateControls() {
    // The menus come first: SetControlsEnabled later switches them with the panels.
    CreateMenus();

    // The panels lie on one client widget inside a scroll area: a window that the screen
    // keeps smaller than the layout's minimum shows scroll bars instead of losing panels.
    clientArea_ = new QScrollArea(this);
    clientArea_->setFrameShape(QFrame::NoFrame);
    // Not resizable: the client keeps its design size, and the scroll area shows bars once its
    // viewport is smaller than that size.
    clientArea_->setWidgetResizable(false);
    auto* client = new QWidget;
    // The same size the constructor gives the window, before the screen limits it.
    client->resize(ToPixels(18615 - kNonClientWidthTwips), ToPixels(13215 - kNonClientHeightTwips));
    clientArea_->setWidget(client);
    setCentralWidget(clientArea_);
    // Shorthand so every panel rectangle below is written in twips.
    auto tw = [this](int left, int top, int width, int height) { return TwipsRect(left, top, width, height); };

    // Library list.
    FrameLibrary = MakeGroup(client, QStringLiteral("Library"), tw(120, 120, 15135, 4455));
    // The library list has one column per track record field.
    MP3_List = new listview::ListView(kTrackRecordFields, FrameLibrary);
    MP3_List->setGeometry(tw(120, 240, 14895, 4095));
    MP3_List->SetColumnHeaders(TrackFieldHeaders());
    // Numbers, times and dates keep their character order ("10" before "2"); the other
    // columns sort in the user's language order.
    for (const int field : {FieldTrack, FieldTime, FieldYear, FieldId, FieldLastChanged, FieldFilelength})
        MP3_List->Model()->SetCollated(field, false);
    MP3_List->SetMultiSelect(true);
    // Installed on both the list and its viewport, because the viewport is the widget that
    // receives the list's mouse events.
    filters_.Install(this, {MP3_List, MP3_List->viewport()});
    // Click is the left button's; the right button's release is MP3_List_MouseUp.
    connect(MP3_List, &QAbstractItemView::clicked, this, [this] {
        if (listButton_ == Qt::LeftButton) MP3_List_Click();
    });
    connect(MP3_List, &QAbstractItemView::doubleClicked, this, [this] { MP3_List_DblClick(); });
    connect(MP3_List, &listview::ListView::ColumnClick, this, [this](int column) {
        // The handler counts columns from 1: a click on the first column passes 1. Re-sorting is
        // skipped while a library command runs.
        if (!LibraryCommandBusy) MP3_List_ColumnClick(column + 1);
    });
    // Pixel widths in field order. The array has kTrackRecordFields entries, and any entry left
    // without a value would be 0.
    int columnWidths[kTrackRecordFields] = {150, 170, 40, 190, 50, 45, 80, 35, 200, 200, 85, 120, 75};
    // A track with its total ("01/12") shows whole, in whatever font the list has.
    columnWidths[FieldTrack] = std::max(columnWidths[FieldTrack], MP3_List->fontMetrics().horizontalAdvance(QStringLiteral("00/00")) + 16);
    for (int c = 0; c < kTrackRecordFields; ++c) MP3_List->setColumnWidth(c, columnWidths[c]);
    // A hidden five-column list, kept off screen.
    Refresh_List = new listview::ListView(5, client);
    Refresh_List->hide();

    // Play list and the player panels.
    FramePlaylist = MakeGroup(client, QStringLiteral("Playlist"), tw(7200, 4680, 8055, 4575));
    Play_List = new listview::ListView(4, FramePlaylist);
    Play_List->setGeometry(tw(120, 240, 7815, 4215));
    Play_List->SetColumnHeaders({QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Title"),
                                 QStringLiteral("Time")});
    Play_List->setColumnWidth(0, 150);
    Play_List->setColumnWidth(1, 150);
    Play_List->setColumnWidth(2, 150);
    Play_List->setColumnWidth(3, 50);
    // PlayShield covers the playlist's exact rectangle. Created later, it stacks above the
    // playlist frame when shown.
    PlayShield = MakeFrame(client, tw(7200, 4680, 8055, 4575));
    PlayShield->setFrameShape(QFrame::Panel);
    PlayShield->setAutoFillBackground(true);
    PlayShield->hide();
    Player_Frame = MakeGroup(client, QStringLiteral("MP3 Player"), tw(120, 5520, 6975, 3735));
    CreatePlayerPanel(client);
    // The CD frame covers the right part of the player frame (3720 to 7110 twips across) and
    // starts hidden.
    CD_Player_Frame = MakeGroup(client, QStringLiteral("CD Player"), tw(3720, 5520, 3390, 3735));
    CreateCdPanel(client);
    CD_Player_Frame->hide();

    CreateTagPanels(client);
    CreateSearchPanel(client);

    // The cover over the library list and the progress box, hidden at rest.
    LibShield = MakeFrame(client, tw(120, 120, 15135, 4455));
    LibShield->setFrameShape(QFrame::Panel);
    LibShield->setAutoFillBackground(true);
    LibShield->hide();
    // Sized in pixels. InitProgressBox moves it to the middle of the view before each use.
    ProgressBox = MakeFrame(client, QRect(0, 0, 480, 96));
    ProgressBox->setFrameShape(QFrame::Panel);
    ProgressBox->setFrameShadow(QFrame::Raised);
    ProgressBox->setAutoFillBackground(true);
    Label17 = new CaptionLabel(ProgressBox);
    Label17->setGeometry(12, 8, 456, 20);
    Label17->setTextFormat(Qt::PlainText);
    Label18 = new CaptionLabel(ProgressBox);
    Label18->setGeometry(12, 32, 456, 20);
    Label18->setTextFormat(Qt::PlainText);
    ProgressBar1 = new ProgressBar(ProgressBox);
    ProgressBar1->setGeometry(12, 60, 456, 22);
    ProgressBar1->setTextVisible(false);
    // A range of 0 to 1 and value 0 leave the bar empty until a step sets its own maximum.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ProgressBox->hide();

    Main_Timer = new QTimer(this);
    // Fires every 200 milliseconds once started; it is not started here.
    Main_Timer->setInterval(200);
    connect(Main_Timer, &QTimer::timeout, this, [this] { Main_Timer_Timer(); });
}

void Base::CreatePlayerPanel(QWidget*) {
    // The parameter is unused; the panel is built inside Player_Frame.
    QWidget* f = Player_Frame;
    QStyle* st = style();
    for (int i = 0; i < 4; ++i) {
        Picture2[i] = new QFrame(f);
        Picture2[i]->setFrameShape(QFrame::Panel);
        Picture2[i]->setFrameShadow(QFrame::Sunken);
        Picture2[i]->setAutoFillBackground(true);
    }
    // Two small sunken frames on each side of the song line and of the time line.
    Picture2[0]->setGeometry(86, 22, 14, 22);
    Picture2[1]->setGeometry(408, 22, 14, 22);
    Picture2[2]->setGeometry(86, 48, 14, 22);
    Picture2[3]->setGeometry(408, 48, 14, 22);
    song = MakeEdit(f, 104, 22, 300);
    song->setReadOnly(true);
    song->setFocusPolicy(Qt::NoFocus);
    Timer_Text = MakeEdit(f, 104, 48, 300);
    Timer_Text->setReadOnly(true);
    Timer_Text->setAlignment(Qt::AlignCenter);
    Timer_Text->setFocusPolicy(Qt::NoFocus);
    // The sliders as placed: their saved properties (colour FF8080h, an OLE colour in BGR order).
    constexpr quint32 kSliderColor = 0xFF8080u;
    const QPixmap thumb = cpvSlider::DefaultThumb();
    Time_Slider = new cpvSlider(PropertyBag()
                                    .Set(QStringLiteral("BackColor"), kSliderColor)
                                    .Set(QStringLiteral("SliderIcon"), thumb)
                                    .Set(QStringLiteral("Orientation"), 0)
                                    .Set(QStringLiteral("RailStyle"), 2),
                                f);
    Time_Slider->setGeometry(86, 78, 336, 18);
    // Each spec points at the field it fills. The loop places the buttons 68 pixels apart: at x =
    // 86, 154, 222, 290 and 358.
    struct ButtonSpec {
        QPushButton** button;
        QStyle::StandardPixmap icon;
        const char* tip;
    } buttons[5] = {{&Previous_Track, QStyle::SP_MediaSkipBackward, "Previous"},
                    {&Play_Track, QStyle::SP_MediaPlay, "Play"},
                    {&Pause_Track, QStyle::SP_MediaPause, "Pause"},
                    {&Stop_Track, QStyle::SP_MediaStop, "Stop"},
                    {&Next_Track, QStyle::SP_MediaSkipForward, "Next"}};
    for (int i = 0; i < 5; ++i) {
        *buttons[i].button = MakeButton(f, QString(), 86 + i * 68, 104, 64, 28);
        (*buttons[i].button)->setIcon(st->standardIcon(buttons[i].icon));
        (*buttons[i].button)->setToolTip(QString::fromLatin1(buttons[i].tip));
    }
    CheckLoop = new QCheckBox(QStringLiteral("Loop"), f);
    CheckLoop->setGeometry(86, 140, 70, 20);
    CheckRandom = new QCheckBox(QStringLiteral("Random"), f);
    CheckRandom->setGeometry(162, 140, 80, 20);
    // Random play starts switched on and Loop off.
    CheckRandom->setChecked(true);
    lblLibPlay = MakeLabel(f, QStringLiteral("Library Play"), 254, 140, 160);
    lblLibPlay->hide();
    MakeLabel(f, QStringLiteral("Balance"), 86, 170, 60);
    Balance_Slider = new cpvSlider(PropertyBag()
                                       .Set(QStringLiteral("BackColor"), kSliderColor)
                                       .Set(QStringLiteral("SliderIcon"), thumb)
                                       .Set(QStringLiteral("Orientation"), 0)
                                       .Set(QStringLiteral("Min"), -50)
                                       .Set(QStringLiteral("Max"), 50),
                                   f);
    Balance_Slider->setGeometry(148, 170, 274, 18);
    // The volume slider is vertical: no Orientation is set, unlike the two horizontal sliders
    // above. It starts at 80 of 100.
    Volume_Slider = new cpvSlider(
        PropertyBag()
            .Set(QStringLiteral("BackColor"), kSliderColor)
            .Set(QStringLiteral("SliderIcon"), thumb)
            .Set(QStringLiteral("Max"), 100)
            .Set(QStringLiteral("Value"), 80),
        f);
    Volume_Slider->setGeometry(436, 22, 18, 166);
    // Two hidden labels hold the volume and muted pictures. The mute button beside them has no
    // icon yet.
    sound = new QLabel(f);
    sound->setPixmap(st->standardIcon(QStyle::SP_MediaVolume).pixmap(24, 24));
    sound->hide();
    nosound = new QLabel(f);
    nosound->setPixmap(st->standardIcon(QStyle::SP_MediaVolumeMuted).pixmap(24, 24));
    nosound->hide();
    mute = new QToolButton(f);
    mute->setGeometry(430, 196, 30, 30);
    mute->setIconSize(QSize(24, 24));
    Cover_Play = new QLabel(f);
    // The cover sits at the left, where the CD player panel (which covers the player's right
    // part while it is open) leaves it in view: in CD mode it shows the disc's picture.
    Cover_Play->setGeometry(8, 22, 70, 70);
    Cover_Play->setFrameShape(QFrame::Panel);
    Cover_Play->setFrameShadow(QFrame::Sunken);
    Cover_Play->setScaledContents(true);
    Cover_Play->setPixmap(MakeDefaultCover());
}

void Base::CreateCdPanel(QWidget*) {
    QWidget* f = CD_Player_Frame;
    Combo_CD_Drivelist = new QComboBox(f);
    Combo_CD_Drivelist->setGeometry(8, 20, 210, 22);
    lbl_DriveStatus = MakeLabel(f, QString(), 8, 46, 210);
    lbl_CD_Album = MakeLabel(f, QString(), 8, 66, 210);
    Combo_Tracklist = new QComboBox(f);
    Combo_Tracklist->setGeometry(8, 88, 210, 22);
    // Position i in the upper row gets cmd_Player[upperRow[i]], each 36 pixels apart. With the
    // icon order below, the row reads back, play, pause, forward, stop.
    const int upperRow[5] = {0, 2, 3, 1, 4};
    for (int i = 0; i < 5; ++i) cmd_Player[upperRow[i]] = MakeButton(f, QString(), 8 + i * 36, 118, 32, 32);
    // Buttons 5 and 6, up and down, start the lower row to the left of the exit button.
    cmd_Player[5] = MakeButton(f, QString(), 8, 156, 32, 32);
    cmd_Player[6] = MakeButton(f, QString(), 44, 156, 32, 32);
    QStyle* st = style();
    const QStyle::StandardPixmap icons[7] = {QStyle::SP_MediaSkipBackward, QStyle::SP_MediaSkipForward,
                                             QStyle::SP_MediaPlay,         QStyle::SP_MediaPause,
                                             QStyle::SP_MediaStop,         QStyle::SP_ArrowUp,
                                             QStyle::SP_ArrowDown};
    for (int i = 0; i < 7; ++i) cmd_Player[i]->setIcon(st->standardIcon(icons[i]));
    cmdCloseCD = MakeButton(f, QStringLiteral("Exit CD Player"), 80, 156, 138, 32);
}

void Base::CreateTagPanels(QWidget* client) {
    CreateTag1Panel(client);
    CreateTag2Panel(client);
    CreateConvertAndTrackInfoPanels(client);
}

void Base::CreateTag1Panel(QWidget* client) {
    // ID3v1.1 panel.
    FrameTag1 = MakeGroup(client, QStringLiteral("ID3 Tag v1.1"), TwipsRect(120, 9360, 4095, 2895));
    QWidget* f = FrameTag1;
    MakeLabel(f, QStringLiteral("Artist"), 8, 20, 50);
    Tag1_Text_Artist = MakeEdit(f, kFieldLeft, 18, 193);
    // The ID3v1 limits: 30 characters for text fields, 2 digits for the track, 4 for the year.
    Tag1_Text_Artist->setMaxLength(30);
    MakeLabel(f, QStringLiteral("Album"), 8, 42, 50);
    Tag1_Text_Album = MakeEdit(f, kFieldLeft, 40, 193);
    Tag1_Text_Album->setMaxLength(30);
    MakeLabel(f, QStringLiteral("Track"), 8, 64, 50);
    Tag1_Text_Track = MakeEdit(f, kFieldLeft, 62, 32);
    Tag1_Text_Track->setMaxLength(2);
    Tag1_Text_Track->setAlignment(Qt::AlignCenter);
    MakeLabel(f, QStringLiteral("Year"), 116, 64, 40);
    Tag1_Text_Year = MakeEdit(f, 154, 62, 50);
    Tag1_Text_Year->setMaxLength(4);
    Tag1_Text_Year->setAlignment(Qt::AlignCenter);
    MakeLabel(f, QStringLiteral("Title"), 8, 86, 50);
    Tag1_Text_Title = MakeEdit(f, kFieldLeft, 84, 193);
    Tag1_Text_Title->setMaxLength(30);
    MakeLabel(f, QStringLiteral("Genre"), 8, 108, 50);
    Tag1_Combo_Genre = new QComboBox(f);
    Tag1_Combo_Genre->setGeometry(kFieldLeft, 106, 193, 22);
    // Width kFieldLeft - 10, 62 pixels, so the label ends 10 pixels before the fields start.
    MakeLabel(f, QStringLiteral("Comment"), 8, 132, kFieldLeft - 10);
    Tag1_Text_Comment = MakeEdit(f, kFieldLeft, 130, 193);
    // The comment gets 28 characters: in ID3v1.1 the last two of the 30 comment bytes hold a zero
    // and the track number.
    Tag1_Text_Comment->setMaxLength(28);
    Command_Write_Tag1 = MakeButton(f, QStringLiteral("Write"), 8, 158, 70);
    CommandCopyTagv2 = MakeButton(f, QStringLiteral("Copy from Tag v2.3"), 84, 158, 181);
}

void Base::CreateTag2Panel(QWidget* client) {
    // ID3v2.3 panel.
    FrameTag2 = MakeGroup(client, QStringLiteral("ID3 Tag v2.3"), TwipsRect(4320, 9360, 8895, 2895));
    QWidget* f = FrameTag2;
    MakeLabel(f, QStringLiteral("Artist"), 8, 20, 50);
    Tag2_Text_Artist = MakeEdit(f, kFieldLeft, 18, 288);
    MakeLabel(f, QStringLiteral("Album"), 8, 42, 50);
    Tag2_Text_Album = MakeEdit(f, kFieldLeft, 40, 288);
    MakeLabel(f, QStringLiteral("Track"), 8, 64, 50);
    // Made wide enough for a track with its total ("01/12"), which the panel shows as read,
    // by the tag panels' set-up (FitTrackField), up to the Year label.
    Tag2_Text_Track = MakeEdit(f, kFieldLeft, 62, 32);
    Tag2_Text_Track->setMaxLength(2);
    Tag2_Text_Track->setAlignment(Qt::AlignCenter);
    MakeLabel(f, QStringLiteral("Year"), 120, 64, 32);
    Tag2_Text_Year = MakeEdit(f, 152, 62, 44);
    Tag2_Text_Year->setMaxLength(4);
    Tag2_Text_Year->setAlignment(Qt::AlignCenter);
    MakeLabel(f, QStringLiteral("VA"), 200, 64, 24);
    Tag2_Combo_VA = new QComboBox(f);
    Tag2_Combo_VA->setGeometry(224, 62, 60, 22);
    MakeLabel(f, QStringLiteral("Time"), 292, 64, 32);
    Tag2_Text_Time = MakeEdit(f, 324, 62, 36);
    // Time and the free genre text only show values; they cannot be edited.
    Tag2_Text_Time->setEnabled(false);
    Tag2_Text_Time->setAlignment(Qt::AlignCenter);
    MakeLabel(f, QStringLiteral("Title"), 8, 86, 50);
    Tag2_Text_Title = MakeEdit(f, kFieldLeft, 84, 288);
    MakeLabel(f, QStringLiteral("Genre"), 8, 108, 50);
    Tag2_Combo_Genre = new QComboBox(f);
    Tag2_Combo_Genre->setGeometry(kFieldLeft, 106, 140, 22);
    Tag2_Text_Genre = MakeEdit(f, 216, 107, 144);
    Tag2_Text_Genre->setEnabled(false);
    MakeLabel(f, QStringLiteral("Comment"), 8, 132, kFieldLeft - 10);
    Tag2_Text_Comment = MakeEdit(f, kFieldLeft, 130, 288);
    // A new tag starts with the program's default comment.
    Tag2_Text_Comment->setText(DefaultTagComment);
    Command_Write_Tag2 = MakeButton(f, QStringLiteral("Write"), 8, 158, 70);
    CommandCopyTagv1 = MakeButton(f, QStringLiteral("Copy from Tag v1.1"), 84, 158, 150);
    CommandCover = MakeButton(f, QStringLiteral("Browse Cover Art..."), 240, 158, 120);
    Cover_Tag = new QLabel(f);
    Cover_Tag->setGeometry(368, 18, 112, 112);
    Cover_Tag->setFrameShape(QFrame::Panel);
    Cover_Tag->setFrameShadow(QFrame::Sunken);
    Cover_Tag->setAlignment(Qt::AlignCenter);
    // A hidden label keeps the full-size default picture. Cover_Tag shows a copy scaled to fit 112
    // by 112, keeping its shape.
    DefaultCover = new QLabel(f);
    DefaultCover->setPixmap(MakeDefaultCover());
    DefaultCover->hide();
    Cover_Tag->setPixmap(DefaultCover->pixmap().scaled(Cover_Tag->size(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation));
    CommandAlbumTag = MakeButton(f, QStringLiteral("Tag Album..."), 486, 18, 99);
    // The caption breaks over two lines, so this button is 40 pixels high instead of 24.
    CommandSuperTag = new QPushButton(QStringLiteral("Tag selection\nas Album..."), f);
    CommandSuperTag->setGeometry(486, 48, 99, 40);
}

void Base::CreateConvertAndTrackInfoPanels(QWidget* client) {
    // Conversion buttons.
    FrameConvert = MakeGroup(client, QStringLiteral("Convert"), TwipsRect(13320, 9360, 2415, 2895));
    const char* conversions[6] = {"MP3 to WAV ...", "WAV to MP3 ...", "MP3 to WMA ...",
                                  "WMA to MP3 ...", "WAV to WMA ...", "WMA to WAV ..."};
    // Six buttons, 28 pixels apart, from y = 18 to y = 158.
    for (int i = 0; i < 6; ++i)
        Command_Convert[i] = MakeButton(FrameConvert, QString::fromLatin1(conversions[i]), 8, 18 + i * 28, 145);

    // Track information.
    FrameMPEG = MakeGroup(client, QStringLiteral("MPEG info"), TwipsRect(15840, 9360, 2415, 2895));
    QLabel** labels[9] = {&labSize,    &labLength,  &LabFramesCount, &labBitRate, &LabFrameSize,
                          &labLayer,   &labFreqChan, &labChannels,   &LabTagSize};
    // The captions are read through pointers into blank, which lives until the function returns,
    // so the loop reads valid strings.
    const MpegInfoPanelCaptions blank = BlankMpegInfoCaptions();
    const QString* captions[9] = {&blank.labSize,    &blank.labLength,   &blank.LabFramesCount,
                                  &blank.labBitRate, &blank.LabFrameSize, &blank.labLayer,
                                  &blank.labFreqChan, &blank.labChannels, &blank.LabTagSize};
    // Label i gets caption i; the two arrays must stay in the same order. Rows are 19 pixels
    // apart.
    for (int i = 0; i < 9; ++i) *labels[i] = MakeLabel(FrameMPEG, *captions[i], 8, 18 + i * 19, 150);
}

// ---------------------------------------------------------------------------------------------
// Control lock

void Base::DisableControls() { SetControlsEnabled(false); }

// Enables every menu and panel and clears controlsEnabled_'s locked state.
void Base::EnableControls() { SetControlsEnabled(true); }

void Base::StopWatchingForEventsRun() {
    // The list is emptied before disconnecting, so a call made while this one runs finds nothing
    // left to disconnect.
    for (const QMetaObject::Connection& c : std::exchange(eventsRunWatch_, {})) disconnect(c);
}

void Base::TakeWhatWaitsForEvents() {
    // Stopped first, so the two dispatcher signals cannot run this again during the lock or the
    // showing below.
    StopWatchingForEventsRun();
    // Each waiting flag is read and cleared in one step, so each deferred action runs once. The
    // lock comes before the box.
    if (std::exchange(lockWaiting_, false)) DisableControls();
    if (std::exchange(progressBoxWaiting_, false)) ShowProgressBox();
}

void Base::WatchForEventsRun() {
    // One pair of connections serves both the lock and the box; a second request while watching
    // adds nothing.
    if (!eventsRunWatch_.isEmpty()) return;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
    // Without a dispatcher, no signal would ever come, so whatever waits is done now.
    if (!dispatcher) {
        TakeWhatWaitsForEvents();  // no dispatcher to tell: taken at once
        return;
    }
    // Every way into the message loop (processEvents, a dialog's own loop, the main loop)
    // passes the dispatcher, which tells it before it hands out any event.
    const auto take = [this] { TakeWhatWaitsForEvents(); };
    // Direct connections run inside the dispatcher's signal, before any event is handed out. A
    // queued call would itself need the loop to run.
    eventsRunWatch_ = {connect(dispatcher, &QAbstractEventDispatcher::awake, this, take, Qt::DirectConnection),
                       connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, take, Qt::DirectConnection)};
}

void Base::StopWatchingForEventsRunWhenIdle() {
    // Watching continues while either the lock or the box still waits.
    if (!lockWaiting_ && !progressBoxWaiting_) StopWatchingForEventsRun();
}

void Base::LockControlsWhenEventsRun() {
    // The lock waits for the loop: a step that ends before the loop next runs never disables
    // anything.
    lockWaiting_ = true;
    WatchForEventsRun();
}

void Base::ShowProgressBoxWhenEventsRun() {
    // The step's yields wait a blink from now, as they would after the box showed now.
    HoldYieldsABlink();
    progressBoxWaiting_ = true;
    WatchForEventsRun();
}

// The box is positioned and cleared now, so it shows ready, with blank captions and an empty bar,
// whenever the loop runs.
void Base::LockAndShowProgressBoxWhenEventsRun() {
    LockControlsWhenEventsRun();
    InitProgressBox();
    ShowProgressBoxWhenEventsRun();
}

void Base::UnlockControlsOfStep() {
    // The step is over: nothing of it waits any longer.
    lockWaiting_ = false;
    progressBoxWaiting_ = false;
    StopWatchingForEventsRunWhenIdle();
    // Also controls that another step locked before this one are enabled, as EnableControls
    // does.
    if (!controlsEnabled_) EnableControls();
}

void Base::SetControlsEnabled(bool enabled) {
    // Read by UnlockControlsOfStep to decide whether anything needs enabling.
    controlsEnabled_ = enabled;
    SetMenuEnabled(mnu_Library, enabled);
    SetMenuEnabled(mnu_Tracks, enabled);
    SetMenuEnabled(mnu_convert, enabled);
    SetMenuEnabled(mnu_Playlist, enabled);
    SetMenuEnabled(mnu_Extra, enabled);
    SetMenuEnabled(mnu_help, enabled);
    const std::initializer_list<QWidget*> panels = {FrameLibrary, MP3_List,  Player_Frame, CD_Player_Frame,
                                                    FramePlaylist, Play_List, FrameTag1, FrameTag2,
                                                    FrameMPEG, FrameConvert, FrameSearch};
    // Panels are switched as whole frames, so their child controls follow. The lists are also
    // switched on their own.
    for (QWidget* panel : panels) panel->setEnabled(enabled);
    // The filename tagging window is created on the first call that finds the factory set, and
    // starts hidden. From then on it is locked and unlocked with the rest.
    if (!FilenameTag && CreateFilenameTagWindow) {
        FilenameTag = CreateFilenameTagWindow(this);
        if (FilenameTag) FilenameTag->hide();
    }
    if (FilenameTag) FilenameTag->setEnabled(enabled);
    SearchBox->setEnabled(enabled);
}

// ---------------------------------------------------------------------------------------------
// Progress box

void Base::InitProgressBox() {
    // Horizontally in the middle of the window (of its visible part when the panels scroll),
    // vertically in the middle of the library list.
    const double left = -clientArea_->widget()->x() + (clientArea_->width() - ProgressBox->width()) / 2.0;
    const double top = MP3_List->y() + (MP3_List->height() - ProgressBox->height()) / 2.0;
    ProgressBox->move(static_cast<int>(left), static_cast<int>(top));
    ProgressBox->raise();
    // Taken and painted with the box's next paint.
    Label17->SetCaption(QString());
    Label18->SetCaption(QString());
    // Reset to an empty 0 to 1 range.
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximum(1);
}

void Base::ShowProgressBox() {
    // Yields are held, so the first pass after the box appears comes a blink later.
    HoldYieldsABlink();
    LibShield->raise();
    LibShield->show();
    // The shield is raised before the box, so the box ends up above the shield. The list itself is
    // hidden and disabled underneath.
    ProgressBox->raise();
    ProgressBox->show();
    MP3_List->setEnabled(false);
    MP3_List->hide();
}

void Base::HideProgressBox() {
    // Clears a box still waiting, so a step that hides early never sees the box appear afterwards.
    progressBoxWaiting_ = false;
    StopWatchingForEventsRunWhenIdle();
    MP3_List->show();
    MP3_List->setEnabled(true);
    ProgressBox->hide();
    LibShield->hide();
}

// Shows at once, without the lock or the wait for the loop, and leaves the list shown under the
// shield.
void Base::ShowProgressOverList(const QString& caption, int maximum) {
    HoldYieldsABlink();
    InitProgressBox();
    Label17->SetCaption(caption);
    ProgressBar1->setMaximum(maximum);
    LibShield->raise();
    LibShield->show();
    ProgressBox->raise();
    ProgressBox->show();
}

void Base::HideProgressOverList() {
    ProgressBox->hide();
    LibShield->hide();
    // The bar goes back to 0 so the next showing starts empty.
    ProgressBar1->setValue(0);
}

void Base::HoldYieldsABlink() {
    // Restarting the clock makes the hold last kBlinkMs from now.
    yieldClock_.start();
    yieldsHeld_ = true;
}

bool Base::YieldDue(bool last) const {
    // A clock never started is always due, so the first yield of the program happens at once.
    if (!yieldClock_.isValid()) return true;
    const qint64 elapsed = yieldClock_.elapsed();
    // While held, only the blink counts; last does not hurry it. Otherwise last forces a yield, or
    // one is due once kYieldIntervalMs has passed.
    if (yieldsHeld_) return elapsed >= kBlinkMs;
    return last || elapsed >= kYieldIntervalMs;
}

bool Base::YieldNow(bool last, QEventLoop::ProcessEventsFlags flags) {
    // The clock restarts and the hold ends, so the next yield waits a full interval.
    yieldClock_.start();
    yieldsHeld_ = false;
    ++yieldPasses_;
    QCoreApplication::processEvents(flags);
    // (The pass has had the label take its caption: that was posted before it.)
    if (last)
        for (QWidget* shown : {static_cast<QWidget*>(ProgressBar1), static_cast<QWidget*>(Label18)})
            if (shown->isVisible()) shown->repaint();
    return true;
}

// Force yields at once; otherwise YieldToMessageLoop decides.
bool Base::YieldSometimes(bool force) { return force ? YieldNow() : YieldToMessageLoop(); }

// These two paint a box that has just shown at once, as they always did.
bool Base::PaintSometimes() {
    // A held clock yields at once here, not after the blink, so a box that has just shown is
    // painted. User input stays queued during the pass.
    return (yieldsHeld_ || YieldDue(false)) && YieldNow(false, QEventLoop::ExcludeUserInputEvents);
}

void Base::PaintProgressSometimes(int value, bool last) {
    // Between yields the value is not set, which saves the bar's paint marks. For example, with
    // the interval not yet past, a call with 40 changes nothing, and a later due call with 55
    // jumps straight to 55.
    const bool due = yieldsHeld_ || YieldDue(last);
    if (due || last) ProgressBar1->setValue(value);
    if (due) YieldNow(last, QEventLoop::ExcludeUserInputEvents);
}

// Forwards to the global Get_ID.
QString Base::Get_ID() { return ::Get_ID(); }
