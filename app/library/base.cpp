/*
 * Builds the main window's controls, with panel positions given in twips and converted to pixels,
 * and implements the control lock, the progress box and the throttled yield that long library work
 * uses. The constructor creates every control through CreateControls before publishing the window
 * in MainWindow. DisableControls and EnableControls switch the same menus and panels in step,
 * creating the filename tagging window on demand so that it is locked too. InitProgressBox places
 * and resets the box, ShowProgressBox covers and hides the library list, HideProgressBox undoes
 * that, and YieldSometimes lets events run at most about every 33 ms.
 */
#include "app/library/base.h"

#include "app/library/records.h"
#include "platform/listview/listview.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

// Set by the constructor and cleared by the destructor; null while no window exists.
Base* MainWindow = nullptr;
// Null until the tag-editing code registers a creator; until then the control lock has no filename
// tagging window to switch.
QWidget* (*Base::CreateFilenameTagWindow)(Base* owner) = nullptr;

namespace {

// Design positions are in twips, 15 to a pixel.
QRect Twips(int left, int top, int width, int height) { return QRect(left / 15, top / 15, width / 15, height / 15); }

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

QLineEdit* MakeEdit(QWidget* parent, int x, int y, int w) {
    auto* e = new QLineEdit(parent);
    e->setGeometry(x, y, w, 20);
    return e;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, 150, 18);
    return l;
}

// Disables both the menu's entry in the menu bar and the menu itself; a null menu is skipped.
void SetMenuEnabled(QMenu* menu, bool on) {
    if (!menu) return;
    menu->menuAction()->setEnabled(on);
    menu->setEnabled(on);
}

}  // namespace

void CaptionLabel::SetCaption(const QString& text, bool now) {
    setText(text);
    // repaint paints at once instead of waiting for the event loop, so a caption set inside a long
    // loop shows before the loop yields; the signal goes out on every call, even when the text is
    // unchanged.
    if (now && isVisible()) repaint();
    emit CaptionSet(text);
}

Base::Base(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium"));
    resize(1024, 700);
    CreateControls();
    // Published only after CreateControls, so MainWindow is still null (or another window) while
    // the controls are made.
    MainWindow = this;
}

Base::~Base() {
    // Cleared only when it still points here, so destroying an older window does not drop a newer
    // one.
    if (MainWindow == this) MainWindow = nullptr;
}

void Base::CreateControls() {
    // Menus: the top menus and the library items used so far.
    mnu_Library = menuBar()->addMenu(QStringLiteral("&Library"));
    mnu_Library_Open = mnu_Library->addAction(QStringLiteral("&Open..."));
    mnu_Library_Sort = mnu_Library->addAction(QStringLiteral("Sor&t"));
    connect(mnu_Library_Open, &QAction::triggered, this, [this] { mnu_Library_Open_Click(); });
    connect(mnu_Library_Sort, &QAction::triggered, this, [this] { mnu_Library_Sort_Click(); });
    mnu_Tracks = menuBar()->addMenu(QStringLiteral("&Tracks"));
    mnu_convert = menuBar()->addMenu(QStringLiteral("&Convert"));
    mnu_Playlist = menuBar()->addMenu(QStringLiteral("&PlayList"));
    mnu_Extra = menuBar()->addMenu(QStringLiteral("&Extra"));
    mnu_help = menuBar()->addMenu(QStringLiteral("&Help"));

    auto* client = new QWidget(this);
    setCentralWidget(client);

    // Library list.
    FrameLibrary = MakeGroup(client, QStringLiteral("Library"), Twips(120, 120, 15135, 4455));
    MP3_List = new listview::ListView(kTrackRecordFields, FrameLibrary);
    MP3_List->setGeometry(Twips(120, 240, 14895, 4095));
    MP3_List->SetColumnHeaders(TrackFieldHeaders());
    MP3_List->SetMultiSelect(true);
    Refresh_List = new listview::ListView(5, client);
    Refresh_List->hide();

    // Play list and the player panels.
    FramePlaylist = MakeGroup(client, QStringLiteral("Playlist"), Twips(7200, 4680, 8055, 4575));
    Play_List = new listview::ListView(4, FramePlaylist);
    Play_List->setGeometry(Twips(120, 240, 7815, 4215));
    Play_List->SetColumnHeaders({QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Title"),
                                 QStringLiteral("Time")});
    Player_Frame = MakeGroup(client, QStringLiteral("MP3 Player"), Twips(120, 5520, 6975, 3735));
    CD_Player_Frame = MakeGroup(client, QStringLiteral("CD Player"), Twips(3720, 5520, 3390, 3735));
    // It lies over the right part of Player_Frame (3720 to 7110 twips against 120 to 7095), so it
    // starts hidden.
    CD_Player_Frame->hide();

    // Tag panels.
    FrameTag1 = MakeGroup(client, QStringLiteral("ID3 Tag v1.1"), Twips(120, 9360, 4095, 2895));
    Tag1_Text_Artist = MakeEdit(FrameTag1, 60, 20, 200);
    Tag1_Text_Album = MakeEdit(FrameTag1, 60, 42, 200);
    Tag1_Text_Track = MakeEdit(FrameTag1, 60, 64, 40);
    Tag1_Text_Year = MakeEdit(FrameTag1, 120, 64, 60);
    Tag1_Text_Title = MakeEdit(FrameTag1, 60, 86, 200);
    Tag1_Text_Comment = MakeEdit(FrameTag1, 60, 108, 200);
    Tag1_Combo_Genre = new QComboBox(FrameTag1);
    Tag1_Combo_Genre->setGeometry(60, 130, 200, 22);
    FrameTag2 = MakeGroup(client, QStringLiteral("ID3 Tag v2.3"), Twips(4320, 9360, 8895, 2895));
    Tag2_Text_Artist = MakeEdit(FrameTag2, 60, 20, 250);
    Tag2_Text_Album = MakeEdit(FrameTag2, 60, 42, 250);
    Tag2_Text_Track = MakeEdit(FrameTag2, 60, 64, 40);
    Tag2_Text_Year = MakeEdit(FrameTag2, 120, 64, 60);
    Tag2_Text_Title = MakeEdit(FrameTag2, 60, 86, 250);
    Tag2_Text_Time = MakeEdit(FrameTag2, 60, 108, 80);
    Tag2_Text_Genre = MakeEdit(FrameTag2, 160, 108, 150);
    Tag2_Combo_VA = new QComboBox(FrameTag2);
    Tag2_Combo_VA->setGeometry(60, 130, 80, 22);
    Tag2_Combo_Genre = new QComboBox(FrameTag2);
    Tag2_Combo_Genre->setGeometry(160, 130, 150, 22);
    FrameConvert = MakeGroup(client, QStringLiteral("Convert"), Twips(13320, 9360, 2415, 2895));
    FrameMPEG = MakeGroup(client, QStringLiteral("MPEG info"), Twips(15840, 9360, 2415, 2895));
    labSize = MakeLabel(FrameMPEG, QStringLiteral("Size:"), 8, 20);
    labLength = MakeLabel(FrameMPEG, QStringLiteral("Time:"), 8, 40);
    labLayer = MakeLabel(FrameMPEG, QStringLiteral("Mpeg:"), 8, 60);
    labBitRate = MakeLabel(FrameMPEG, QStringLiteral("Bitrate:"), 8, 80);
    labFreqChan = MakeLabel(FrameMPEG, QStringLiteral("Freq:"), 8, 100);
    labChannels = MakeLabel(FrameMPEG, QStringLiteral("Channels:"), 8, 120);

    // Search panel (floating, hidden until asked for).
    SearchBox = MakeFrame(client, Twips(7440, 120, 7095, 6855));
    SearchBox->setFrameShape(QFrame::Box);
    FrameSearch = MakeFrame(SearchBox, QRect(QPoint(0, 0), SearchBox->size()));
    // Each level's radio buttons get their own exclusive group, so checking a button on one level
    // does not clear the others; without groups, auto-exclusive radio buttons that share
    // FrameSearch as parent would all exclude one another. The button ids 0 to 2 follow the field
    // order Artist, Album, Title.
    searchGroup1_ = new QButtonGroup(FrameSearch);
    const char* fields[3] = {"Artist", "Album", "Title"};
    for (int i = 0; i < 3; ++i) {
        OptionSearchOn[i] = new QRadioButton(QString::fromLatin1(fields[i]), FrameSearch);
        OptionSearchOn[i]->setGeometry(8 + 80 * i, 8, 75, 20);
        searchGroup1_->addButton(OptionSearchOn[i], i);
    }
    OptionSearchOn[0]->setChecked(true);
    TextSearch = MakeEdit(FrameSearch, 8, 32, 200);
    ListSearchResult = new QListWidget(FrameSearch);
    ListSearchResult->setGeometry(8, 56, 200, 300);
    LabelCount = MakeLabel(FrameSearch, QStringLiteral("Match count: 0"), 8, 360);
    searchGroup2_ = new QButtonGroup(FrameSearch);
    const char* fields2[2] = {"Album", "Title"};
    for (int i = 0; i < 2; ++i) {
        OptionSearchOn2[i] = new QRadioButton(QString::fromLatin1(fields2[i]), FrameSearch);
        OptionSearchOn2[i]->setGeometry(224 + 80 * i, 8, 75, 20);
        // Levels 2 and 3 start disabled, together with their edits, lists and counts; nothing in
        // this file enables them.
        OptionSearchOn2[i]->setEnabled(false);
        searchGroup2_->addButton(OptionSearchOn2[i], i);
    }
    OptionSearchOn2[0]->setChecked(true);
    TextSearch2 = MakeEdit(FrameSearch, 224, 32, 200);
    TextSearch2->setEnabled(false);
    ListSearchResult2 = new QListWidget(FrameSearch);
    ListSearchResult2->setGeometry(224, 56, 200, 300);
    ListSearchResult2->setEnabled(false);
    LabelCount2 = MakeLabel(FrameSearch, QStringLiteral("Match count: 0"), 224, 360);
    LabelCount2->setEnabled(false);
    // The single level 3 button needs no group: it is checked, and no other ungrouped radio button
    // shares its parent.
    OptionSearchOn3[0] = new QRadioButton(QStringLiteral("Title"), FrameSearch);
    OptionSearchOn3[0]->setGeometry(440, 8, 75, 20);
    OptionSearchOn3[0]->setChecked(true);
    OptionSearchOn3[0]->setEnabled(false);
    TextSearch3 = MakeEdit(FrameSearch, 440, 32, 200);
    TextSearch3->setEnabled(false);
    ListSearchResult3 = new QListWidget(FrameSearch);
    ListSearchResult3->setGeometry(440, 56, 200, 300);
    ListSearchResult3->setEnabled(false);
    LabelCount3 = MakeLabel(FrameSearch, QStringLiteral("Match count: 0"), 440, 360);
    LabelCount3->setEnabled(false);
    CommandPlay = new QPushButton(QStringLiteral("Play Artist"), FrameSearch);
    CommandPlay->setGeometry(8, 400, 200, 26);
    CommandPlay->setEnabled(false);
    CommandAdd = new QPushButton(QStringLiteral("Add Artist to PlayList"), FrameSearch);
    CommandAdd->setGeometry(224, 400, 200, 26);
    CommandAdd->setEnabled(false);
    SearchBox->hide();

    // The cover over the library list and the progress box, hidden at rest.
    LibShield = MakeFrame(client, Twips(120, 120, 15135, 4455));
    LibShield->setFrameShape(QFrame::Panel);
    LibShield->setAutoFillBackground(true);
    LibShield->hide();
    ProgressBox = MakeFrame(client, QRect(0, 0, 480, 96));
    ProgressBox->setFrameShape(QFrame::Panel);
    ProgressBox->setFrameShadow(QFrame::Raised);
    ProgressBox->setAutoFillBackground(true);
    Label17 = new CaptionLabel(ProgressBox);
    Label17->setGeometry(12, 8, 456, 20);
    // Plain text, so a caption such as a file name holding "<" is never read as rich text.
    Label17->setTextFormat(Qt::PlainText);
    Label18 = new CaptionLabel(ProgressBox);
    Label18->setGeometry(12, 32, 456, 20);
    Label18->setTextFormat(Qt::PlainText);
    ProgressBar1 = new QProgressBar(ProgressBox);
    ProgressBar1->setGeometry(12, 60, 456, 22);
    ProgressBar1->setTextVisible(false);
    // A range of 0 to 1 at value 0 shows an empty bar until a caller sets the real range.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ProgressBox->hide();
}

// ---------------------------------------------------------------------------------------------
// Control lock

void Base::DisableControls() {
    SetMenuEnabled(mnu_Library, false);
    SetMenuEnabled(mnu_Tracks, false);
    SetMenuEnabled(mnu_convert, false);
    SetMenuEnabled(mnu_Playlist, false);
    SetMenuEnabled(mnu_Extra, false);
    SetMenuEnabled(mnu_help, false);
    FrameLibrary->setEnabled(false);
    MP3_List->setEnabled(false);
    Player_Frame->setEnabled(false);
    CD_Player_Frame->setEnabled(false);
    FramePlaylist->setEnabled(false);
    Play_List->setEnabled(false);
    FrameTag1->setEnabled(false);
    FrameTag2->setEnabled(false);
    FrameMPEG->setEnabled(false);
    FrameConvert->setEnabled(false);
    FrameSearch->setEnabled(false);
    // The tagging window is created hidden on first use so the lock can reach it. FilenameTag is a
    // QPointer, which turns null if that window is destroyed, and the next call then creates a new
    // one.
    if (!FilenameTag && CreateFilenameTagWindow) {
        FilenameTag = CreateFilenameTagWindow(this);
        if (FilenameTag) FilenameTag->hide();
    }
    if (FilenameTag) FilenameTag->setEnabled(false);
    SearchBox->setEnabled(false);
}

void Base::EnableControls() {
    SetMenuEnabled(mnu_Library, true);
    SetMenuEnabled(mnu_Tracks, true);
    SetMenuEnabled(mnu_convert, true);
    SetMenuEnabled(mnu_Playlist, true);
    SetMenuEnabled(mnu_Extra, true);
    SetMenuEnabled(mnu_help, true);
    FrameLibrary->setEnabled(true);
    MP3_List->setEnabled(true);
    Player_Frame->setEnabled(true);
    CD_Player_Frame->setEnabled(true);
    FramePlaylist->setEnabled(true);
    Play_List->setEnabled(true);
    FrameTag1->setEnabled(true);
    FrameTag2->setEnabled(true);
    FrameMPEG->setEnabled(true);
    FrameConvert->setEnabled(true);
    // Enabling a parent again does not undo a child's own setEnabled(false), so the level 2 and 3
    // search controls stay disabled after the lock is lifted.
    FrameSearch->setEnabled(true);
    if (!FilenameTag && CreateFilenameTagWindow) {
        FilenameTag = CreateFilenameTagWindow(this);
        if (FilenameTag) FilenameTag->hide();
    }
    if (FilenameTag) FilenameTag->setEnabled(true);
    SearchBox->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Progress box

void Base::InitProgressBox() {
    // Horizontally in the middle of the window, vertically in the middle of the library list.
    const QWidget* client = centralWidget();
    // Truncated to whole pixels by the casts below: with a 1000-pixel-wide client, the 480-pixel
    // box starts at (1000 - 480) / 2 = 260.
    const double left = (client->width() - ProgressBox->width()) / 2.0;
    const double top = MP3_List->y() + (MP3_List->height() - ProgressBox->height()) / 2.0;
    ProgressBox->move(static_cast<int>(left), static_cast<int>(top));
    ProgressBox->raise();
    // Cleared with now set, which repaints the labels only if the box is already visible.
    Label17->SetCaption(QString(), true);
    Label18->SetCaption(QString(), true);
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximum(1);
}

void Base::ShowProgressBox() {
    // The shield is raised before the box so that the box ends up on top of it.
    LibShield->raise();
    LibShield->show();
    ProgressBox->raise();
    ProgressBox->show();
    // The list is disabled as well as hidden, so it takes no input or focus while the work runs.
    MP3_List->setEnabled(false);
    MP3_List->hide();
}

void Base::HideProgressBox() {
    MP3_List->show();
    MP3_List->setEnabled(true);
    ProgressBox->hide();
    LibShield->hide();
}

bool Base::YieldSometimes(bool force) {
    constexpr qint64 kYieldIntervalMs = 33;
    // The clock is read only every few calls: the loops call this once per item.
    if (!force && (++yieldCalls_ & 15) != 0) return false;
    // An unstarted clock counts as due, so the first check yields; force skips both tests.
    if (!force && yieldClock_.isValid() && yieldClock_.elapsed() < kYieldIntervalMs) return false;
    // The clock restarts before events run, so the 33 ms are counted from the start of this yield.
    yieldClock_.start();
    QCoreApplication::processEvents();
    return true;
}

// Qualified with :: because an unqualified Get_ID here would name this member and call itself.
QString Base::Get_ID() { return ::Get_ID(); }
