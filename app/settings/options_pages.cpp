// The options window's controls: the tab strip and its pages ("Main Info", the naming lists,
// "Rip/Conversion Options", "ID3 Tag v2.3 Options").

#include "app/settings/options.h"
#include "app/settings/options_internal.h"

#include "app/library/global.h"
#include "app/settings/naming.h"
#include "app/core/services.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/tags/tables.h"
#include "platform/fs/fs.h"
#include "platform/ripper/ripper.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTreeWidget>

using namespace optionswindow;

namespace {

const char* const kRenameHint =
    "Select the details you want to include in the filename. Click 'Move Up' or 'Move Down' buttons to "
    "arrange the detail order.";
const char* const kRelocateHint =
    "Select the subfolders you want to include in the path. Click 'Move Up' or 'Move Down' buttons to "
    "arrange the detail order.";

}  // namespace

// =============================================================================================
// The pages

void Options::CreateControls() {
    // The window is 10720 by 6344 twips with its borders and caption.
    setFixedSize(Tw(10720) - Px(6), Tw(6344) - Px(29));

    // The raised panel starts one pixel above the bottom of the tab bar, so the tabs sit on its
    // top edge, and it reaches down to Px(356).
    auto* strip = new QFrame(this);
    strip->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    Tab_Details = new QTabBar(this);
    Tab_Details->setDrawBase(false);
    Tab_Details->setExpanding(false);
    // The order of addTab sets the tab indexes: 0 Main Info, 1 Rename, 2 Relocate, 3
    // Rip/Conversion, 4 ID3. OptionTab uses the same indexes.
    for (const char* caption : {"Main Info", "Rename Options", "Relocate Options", "Rip/Conversion Options",
                                "ID3 Tag v2.3 Options"}) {
        Tab_Details->addTab(QString::fromLatin1(caption));
    }
    // The height is read after the tabs exist, so the strip's placement follows the tab bar's own
    // size hint.
    const int tabHeight = Tab_Details->sizeHint().height();
    Tab_Details->setGeometry(Px(8), Px(8), Px(693), tabHeight);
    strip->setGeometry(Px(8), Px(8) + tabHeight - 1, Px(693), Px(356) - (Px(8) + tabHeight - 1));

    // All five pages are placed at the same spot. The raise call below decides which one is on top
    // at the start.
    for (int i = 0; i < 5; ++i) {
        QWidget* page = new QWidget(this);
        page->setGeometry(Tw(240), Tw(480), Px(701 - 8) - Tw(240), Px(356 - 6) - Tw(480));
        page->setAutoFillBackground(true);
        page->setBackgroundRole(QPalette::Button);
        OptionTab[i] = page;
    }
    CreateMainInfoPage(OptionTab[0]);
    // The second argument is the first Details_List index the page holds: 0 gives lists 0 and 1,
    // and 2 gives lists 2 and 3.
    CreateNamingPage(OptionTab[1], 0);
    CreateNamingPage(OptionTab[2], 2);
    CreateRipPage(OptionTab[3]);
    CreateTagPage(OptionTab[4]);
    // All pages share one place, so only the raised page is seen. Here that is Main Info.
    OptionTab[0]->raise();

    CommandOK = new QPushButton(QStringLiteral("OK"), this);
    // With autoDefault off, neither button becomes the default button when it takes focus.
    CommandOK->setAutoDefault(false);
    CommandOK->setGeometry(Tw(7680), Px(362), Px(89), Px(25));
    CommandCancel = new QPushButton(QStringLiteral("Cancel"), this);
    CommandCancel->setAutoDefault(false);
    CommandCancel->setGeometry(Tw(9120), Px(362), Px(89), Px(25));

    // Each signal handler in this file checks showing_ first. Changes made while it is set do not
    // reach the click handlers or the values.
    connect(Tab_Details, &QTabBar::currentChanged, this, [this] {
        if (!showing_) Tab_Details_Click();
    });
    connect(CommandOK, &QPushButton::clicked, this, [this] { CommandOK_Click(); });
    connect(CommandCancel, &QPushButton::clicked, this, [this] { CommandCancel_Click(); });
}

void Options::CreateMainInfoPage(QWidget* page) {
    // Caption rows: LIBRARY Name (value 3), LIBRARY Folder (0), BACKUP Folder (1), ALBUM ART Folder (2).
    const struct {
        const char* caption;
        int value;
    } rows[] = {{"LIBRARY Name:", 3}, {"LIBRARY Folder:", 0}, {"BACKUP Folder:", 1}, {"ALBUM ART Folder:", 2}};
    for (int r = 0; r < 4; ++r) {
        const int y = 12 + 32 * r;
        // Label2 slots 2 to 5 hold these captions. Slots 0 and 1 hold the "Separator:" captions of
        // the file-name lists.
        Label2[2 + r] = Caption(page, QString::fromLatin1(rows[r].caption), 8, y + 2, 118);
        // The last two rows (backup and album art) get narrower value labels, which leaves room
        // for their Browse buttons at x 576.
        LabMainFolder[rows[r].value] = ValueLabel(page, 128, y, r >= 2 ? 440 : 537);
    }
    for (int i = 0; i < 2; ++i) {
        // The buttons sit on rows 2 and 3, two pixels above each row's y. CommandFolder[0] belongs
        // to the backup row and CommandFolder[1] to the album art row.
        CommandFolder[i] = Button(page, QStringLiteral("Browse..."), 576, 12 + 32 * (i + 2) - 2, 89);
        connect(CommandFolder[i], &QPushButton::clicked, this, [this, i] { CommandFolder_Click(i); });
    }

    Frame5 = new QGroupBox(QStringLiteral("How to import tracks"), page);
    Frame5->setToolTip(QStringLiteral("Will be available in later versions"));
    Place(Frame5, 8, 146, 206, 92);
    optMainImport[0] = Option(Frame5, QStringLiteral("Copy to Library"), 14, 26, 180);
    optMainImport[1] = Option(Frame5, QStringLiteral("Move to Library"), 14, 54, 180);

    Frame6 = new QGroupBox(QStringLiteral("On next program start, if command line library was omitted:"), page);
    Place(Frame6, 224, 146, 441, 160);
    optStartupLib[0] = Option(Frame6, QStringLiteral("Do nothing"), 14, 26, 300);
    optStartupLib[1] = Option(Frame6, QStringLiteral("Load last used library"), 14, 50, 300);
    optStartupLib[2] = Option(Frame6, QStringLiteral("Load specific library"), 14, 74, 300);
    Label6 = Caption(Frame6, QStringLiteral("Specific library:"), 32, 112, 96);
    Label5 = ValueLabel(Frame6, 130, 109, 206);
    cmdBrowseStartup = Button(Frame6, QStringLiteral("Browse"), 344, 107, 85);

    for (int i = 0; i < 2; ++i) {
        // A radio change signals both the button turned off and the one turned on. Only the one
        // turned on runs the handler, so each choice runs it once.
        connect(optMainImport[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (showing_ || !on) return;
            optMainImport_Click(i);
        });
    }
    for (int i = 0; i < 3; ++i) {
        // The same applies to the three start-up choices; their index goes to optStartupLib_Click.
        connect(optStartupLib[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (showing_ || !on) return;
            optStartupLib_Click(i);
        });
    }
    connect(cmdBrowseStartup, &QPushButton::clicked, this, [this] { cmdBrowseStartup_Click(); });
}

void Options::CreateNamingPage(QWidget* page, int firstList) {
    // The hint text, and which pointer keeps the label, depend on whether the page holds the
    // file-name lists (firstList 0) or the folder lists.
    auto* hint = new QLabel(QString::fromLatin1(firstList == 0 ? kRenameHint : kRelocateHint), page);
    hint->setWordWrap(true);
    Place(hint, 8, 4, 657, 30);
    (firstList == 0 ? LabelRenameHint : LabelRelocateHint) = hint;

    // The captions are indexed by list index i = firstList + k. The rename page uses entries 0 and
    // 1; the relocate page uses 2 and 3.
    const char* const captions[4] = {"'Artist' album tracks", "'Various Artists' album tracks",
                                     "'Artist' album folders", "'Various Artists' album folders"};
    for (int k = 0; k < 2; ++k) {
        const int i = firstList + k;
        auto* frame = new QGroupBox(QString::fromLatin1(captions[i]), page);
        FrameDetails[i] = frame;

        auto* list = new QTreeWidget(frame);
        list->setColumnCount(1);
        // All four lists carry this same header.
        list->setHeaderLabels({QStringLiteral("FileName Details")});
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->header()->setSectionsClickable(false);
        list->header()->setStretchLastSection(true);
        Details_List[i] = list;

        // Only lists 0 and 1 get a "Separator:" caption and a Combo_Separator here. Their frames
        // sit side by side, 333 pixels apart.
        if (firstList == 0) {
            // File-name lists side by side: the list, its buttons, the separator and the preview.
            Place(frame, 8 + 333 * k, 38, 324, 270);
            Place(list, 10, 22, 180, 148);
            CommandUp[i] = Button(frame, QStringLiteral("Move Up"), 200, 22, 112);
            CommandDown[i] = Button(frame, QStringLiteral("Move Down"), 200, 52, 112);
            CommandDefault[i] = Button(frame, QStringLiteral("Defaults"), 200, 82, 112);
            Label2[i] = Caption(frame, QStringLiteral("Separator:"), 10, 181, 70);
            Combo_Separator[i] = DropDown(frame, 82, 178, 230);
            Label3[i] = Caption(frame, QStringLiteral("Preview:"), 10, 210, 100);
            Label_Preview[i] = ValueLabel(frame, 10, 227, 302, 34);
        } else {
            // Folder lists one above the other: the list, its buttons, then the preview.
            Place(frame, 8, 38 + 136 * k, 657, 130);
            Place(list, 10, 20, 170, 100);
            CommandUp[i] = Button(frame, QStringLiteral("Move Up"), 190, 20, 108);
            CommandDown[i] = Button(frame, QStringLiteral("Move Down"), 190, 50, 108);
            CommandDefault[i] = Button(frame, QStringLiteral("Defaults"), 190, 80, 108);
            Label3[i] = Caption(frame, QStringLiteral("Preview:"), 310, 52, 100);
            Label_Preview[i] = ValueLabel(frame, 310, 69, 337, 34);
        }
        Label_Preview[i]->setWordWrap(true);
        // The move buttons start disabled. SetMoveButtons turns them on once Details_List_Click
        // records a row.
        CommandUp[i]->setEnabled(false);
        CommandDown[i]->setEnabled(false);

        // Both currentItemChanged and itemClicked run Details_List_Click, so clicking the row that
        // is already current still records it and refreshes the preview.
        connect(list, &QTreeWidget::currentItemChanged, this, [this, i] {
            if (!showing_) Details_List_Click(i);
        });
        connect(list, &QTreeWidget::itemClicked, this, [this, i] {
            if (!showing_) Details_List_Click(i);
        });
        // itemChanged fires for any change to a row, including its tick. The row index passed on
        // is -1 for an item that is not a top-level row, and Details_List_ItemCheck rejects it.
        connect(list, &QTreeWidget::itemChanged, this, [this, i](QTreeWidgetItem* item, int) {
            if (showing_) return;
            Details_List_ItemCheck(i, Details_List[i]->indexOfTopLevelItem(item));
        });
        connect(CommandUp[i], &QPushButton::clicked, this, [this, i] { CommandUp_Click(i); });
        connect(CommandDown[i], &QPushButton::clicked, this, [this, i] { CommandDown_Click(i); });
        connect(CommandDefault[i], &QPushButton::clicked, this, [this, i] { CommandDefault_Click(i); });
        // Only the file-name lists have a separator combo to connect.
        if (firstList == 0) {
            connect(Combo_Separator[i], &QComboBox::currentIndexChanged, this, [this, i] {
                if (!showing_) Combo_Separator_Click(i);
            });
        }
    }
    // The prefix box lives in frame 2, to the right of that list. Its tick is copied into
    // OptionsValues before CheckPrefix_Click, because MakePreview reads the value, not the box.
    if (firstList == 2) {
        CheckPrefix = new QCheckBox(QStringLiteral("Include 1st char from  'Artist' as subfolder (0-9, A, B, ...)"),
                                    FrameDetails[2]);
        Place(CheckPrefix, 310, 20, 342, 20);
        connect(CheckPrefix, &QCheckBox::toggled, this, [this] {
            if (showing_) return;
            OptionsValues.CheckPrefix.checked = CheckPrefix->isChecked();
            CheckPrefix_Click();
        });
    }
}

// The MP3 box sits on the left; the WAV and WMA boxes are stacked on the right.
void Options::CreateRipPage(QWidget* page) {
    lblConvertAs = Caption(page, QStringLiteral("Rip As:"), 8, 13, 50);
    cboConvertAs = DropDown(page, 60, 10, 90);

    RipAsMP3 = new QGroupBox(QStringLiteral("MP3"), page);
    Place(RipAsMP3, 8, 42, 330, 226);
    lblBitrateMP3 = Caption(RipAsMP3, QStringLiteral("Bitrate:"), 12, 29, 84);
    cboBitrateMP3 = DropDown(RipAsMP3, 98, 26, 80);
    chkVBRMP3 = CheckBox(RipAsMP3, QStringLiteral("VBR"), 196, 27, 80);
    lblVBRQualityMP3 = Caption(RipAsMP3, QStringLiteral("VBR Quality:"), 12, 63, 84);
    cboVBRQualityMP3 = DropDown(RipAsMP3, 98, 60, 140);
    lblMaxVBRBitrateMP3 = Caption(RipAsMP3, QStringLiteral("Max VBR:"), 12, 97, 84);
    cboMaxVBRBitrateMP3 = DropDown(RipAsMP3, 98, 94, 80);
    chkDestLibrary = CheckBox(RipAsMP3, QStringLiteral("Rip to Library or >>>"), 12, 134, 200);
    lblTargetMP3 = Caption(RipAsMP3, QStringLiteral("Rip To:"), 12, 173, 50);
    txtDestMP3 = new QLineEdit(RipAsMP3);
    Place(txtDestMP3, 62, 170, 172, 22);
    cmdBrowseMP3 = Button(RipAsMP3, QStringLiteral("Browse..."), 240, 168, 80);

    RipAsWAV = new QGroupBox(QStringLiteral("WAV"), page);
    Place(RipAsWAV, 346, 42, 319, 140);
    Caption(RipAsWAV, QStringLiteral("Bitrate:"), 12, 29, 66);
    cboBitrateWAV = DropDown(RipAsWAV, 80, 26, 80);
    Caption(RipAsWAV, QStringLiteral("Samples:"), 12, 58, 66);
    cboSamplesWAV = DropDown(RipAsWAV, 80, 55, 80);
    Caption(RipAsWAV, QStringLiteral("Channels:"), 12, 87, 66);
    cboChannelsWAV = DropDown(RipAsWAV, 80, 84, 80);
    Caption(RipAsWAV, QStringLiteral("Rip To:"), 12, 113, 50);
    txtDestWAV = new QLineEdit(RipAsWAV);
    Place(txtDestWAV, 62, 110, 162, 22);
    cmdBrowseWAV = Button(RipAsWAV, QStringLiteral("Browse..."), 230, 108, 80);

    RipAsWMA = new QGroupBox(QStringLiteral("WMA"), page);
    Place(RipAsWMA, 346, 188, 319, 118);
    Caption(RipAsWMA, QStringLiteral("Codec:"), 12, 29, 48);
    cboCodecsWMA = DropDown(RipAsWMA, 62, 26, 248);
    Caption(RipAsWMA, QStringLiteral("Format:"), 12, 58, 48);
    cboFormatWMA = DropDown(RipAsWMA, 62, 55, 248);
    Caption(RipAsWMA, QStringLiteral("Rip To:"), 12, 89, 50);
    txtDestWMA = new QLineEdit(RipAsWMA);
    Place(txtDestWMA, 62, 86, 162, 22);
    cmdBrowseWMA = Button(RipAsWMA, QStringLiteral("Browse..."), 230, 84, 80);

    cmdSetDefaults = Button(page, QStringLiteral("Set Defaults"), 8, 280, 110);

    // The lists' choices go into the values; the codec list also lists its formats.
    const std::pair<QComboBox*, OptionsCombo OptionsData::*> lists[] = {
        {cboConvertAs, &OptionsData::cboConvertAs},       {cboBitrateMP3, &OptionsData::cboBitrateMP3},
        {cboVBRQualityMP3, &OptionsData::cboVBRQualityMP3}, {cboMaxVBRBitrateMP3, &OptionsData::cboMaxVBRBitrateMP3},
        {cboBitrateWAV, &OptionsData::cboBitrateWAV},     {cboSamplesWAV, &OptionsData::cboSamplesWAV},
        {cboChannelsWAV, &OptionsData::cboChannelsWAV},   {cboFormatWMA, &OptionsData::cboFormatWMA},
    };
    // Each combo in the table writes its new index into its own OptionsCombo member through the
    // member pointer. The codec combo is connected on its own, because a new codec has to reload
    // the format list.
    for (const auto& [combo, member] : lists) {
        // The init-capture copies the member pointer into the lambda. Structured bindings cannot
        // be captured by name before C++20.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, member = member](int index) {
            if (showing_) return;
            (OptionsValues.*member).listIndex = index;
        });
    }
    // Its handler also refills the format list through GetWMAFormats.
    connect(cboCodecsWMA, &QComboBox::currentIndexChanged, this, [this] {
        if (!showing_) cboCodecsWMA_Click();
    });
    connect(chkVBRMP3, &QCheckBox::toggled, this, [this] {
        if (!showing_) chkVBRMP3_Click();
    });
    connect(chkDestLibrary, &QCheckBox::toggled, this, [this] {
        if (!showing_) chkDestLibrary_Click();
    });
    const std::pair<QLineEdit*, OptionsTextBox OptionsData::*> texts[] = {
        {txtDestMP3, &OptionsData::txtDestMP3}, {txtDestWAV, &OptionsData::txtDestWAV}, {txtDestWMA, &OptionsData::txtDestWMA}};
    // Each folder edit copies its text into its OptionsTextBox member as it changes.
    for (const auto& [edit, member] : texts) {
        connect(edit, &QLineEdit::textChanged, this, [this, member = member](const QString& text) {
            if (showing_) return;
            (OptionsValues.*member).text = text;
        });
    }
    connect(cmdBrowseMP3, &QPushButton::clicked, this, [this] { cmdBrowseMP3_Click(); });
    connect(cmdBrowseWAV, &QPushButton::clicked, this, [this] { cmdBrowseWAV_Click(); });
    connect(cmdBrowseWMA, &QPushButton::clicked, this, [this] { cmdBrowseWMA_Click(); });
    connect(cmdSetDefaults, &QPushButton::clicked, this, [this] { cmdSetDefaults_Click(); });
}

void Options::CreateTagPage(QWidget* page) {
    // Index i in captions, places, Check1 and OptionsValues.Check1 refers to the same tag choice.
    const char* const captions[14] = {"Artist",
                                      "Title",
                                      "Album",
                                      "Tracknumber",
                                      "Year",
                                      "Genre",
                                      "'Various Artists' Flag",
                                      "Comment",
                                      "Cover Picture",
                                      "Number of Audio Frames",
                                      "Time",
                                      "Discard other Pictures",
                                      "Discard any tag that is not listed here",
                                      "Synced Lyrics"};
    FrameTags[0] = new QGroupBox(QStringLiteral("Standard Tags"), page);
    Place(FrameTags[0], 8, 8, 200, 124);
    FrameTags[1] = new QGroupBox(QStringLiteral("Optional Tags"), page);
    Place(FrameTags[1], 216, 8, 230, 168);
    FrameTags[2] = new QGroupBox(QStringLiteral("Unofficial Tags"), page);
    Place(FrameTags[2], 454, 8, 211, 80);

    // Which frame holds each box, and its row there.
    const struct {
        int frame;  // -1: directly on the page
        int row;
    } places[14] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {0, 3}, {1, 2},
                    {1, 3}, {1, 4}, {2, 0}, {2, 1}, {-1, 0}, {-1, 1}, {1, 5}};
    for (int i = 0; i < 14; ++i) {
        const QString caption = QString::fromLatin1(captions[i]);
        if (places[i].frame >= 0) {
            Check1[i] = CheckBox(FrameTags[places[i].frame], caption, 14, 24 + 23 * places[i].row, 200);
        } else {
            // Boxes placed on the page itself are wider, for their longer captions.
            Check1[i] = CheckBox(page, caption, 14, 190 + 24 * places[i].row, 400);
        }
        connect(Check1[i], &QCheckBox::toggled, this, [this, i](bool on) {
            if (showing_) return;
            // The tick goes straight into the values, with no handler.
            OptionsValues.Check1[i].checked = on;
        });
    }
    Command1 = Button(page, QStringLiteral("Set Defaults"), 8, 280, 110);
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
}
