#include "app/settings/options.h"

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

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSessionManager>
#include <QTabBar>
#include <QTreeWidget>

namespace {

// Sizes are given in pixels at 96 dpi (15 twips per pixel) and follow the screen's dpi.
double DpiScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}
int Px(int pixels) { return qRound(pixels * DpiScale()); }
int Tw(int twips) { return qRound(twips / 15.0 * DpiScale()); }

void Place(QWidget* w, int x, int y, int width, int height) { w->setGeometry(Px(x), Px(y), Px(width), Px(height)); }

QLabel* Caption(QWidget* parent, const QString& text, int x, int y, int width, int height = 17) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    Place(label, x, y, width, height);
    return label;
}

// A read-only value label (texts come from files and settings: shown as plain text).
QLabel* ValueLabel(QWidget* parent, int x, int y, int width, int height = 21) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setIndent(3);
    Place(label, x, y, width, height);
    return label;
}

QPushButton* Button(QWidget* parent, const QString& text, int x, int y, int width, int height = 25) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    Place(button, x, y, width, height);
    return button;
}

QComboBox* DropDown(QWidget* parent, int x, int y, int width) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Place(combo, x, y, width, 22);
    return combo;
}

QCheckBox* CheckBox(QWidget* parent, const QString& text, int x, int y, int width) {
    auto* box = new QCheckBox(text, parent);
    Place(box, x, y, width, 20);
    return box;
}

QRadioButton* Option(QWidget* parent, const QString& text, int x, int y, int width) {
    auto* option = new QRadioButton(text, parent);
    Place(option, x, y, width, 20);
    return option;
}

// VB-style Trim: blanks only.
QString TrimOptionSpaces(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && s.at(e - 1) == QLatin1Char(' ')) --e;
    return s.mid(b, e - b);
}

void ShowCombo(QComboBox* combo, const OptionsCombo& value) {
    QStringList shown;
    shown.reserve(combo->count());
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    if (shown != value.items) {
        combo->clear();
        combo->addItems(value.items);
    }
    combo->setCurrentIndex(value.listIndex >= 0 && value.listIndex < value.items.size() ? value.listIndex : -1);
    combo->setEnabled(value.enabled);
}

void ShowText(QLineEdit* edit, const OptionsTextBox& value) {
    if (edit->text() != value.text) {
        edit->setText(value.text);
        edit->setCursorPosition(0);  // the start of a long folder path stays in view
    }
    edit->setEnabled(value.enabled);
}

// Option buttons of one group: the value's chosen button is set, every other one cleared
// (also when the value chooses none).
template <std::size_t N>
void ShowOptions(const std::array<QRadioButton*, N>& buttons, const std::array<bool, N>& values) {
    for (std::size_t i = 0; i < N; ++i) {
        if (buttons[i]->isChecked() == values[i]) continue;
        buttons[i]->setAutoExclusive(false);
        buttons[i]->setChecked(values[i]);
        buttons[i]->setAutoExclusive(true);
    }
}

// The chosen index of a list, or `stored` when the list has no chosen entry (an empty list
// must not overwrite a stored choice with "none").
qint16 IndexOr(const OptionsCombo& combo, qint16 stored) {
    return combo.listIndex >= 0 ? static_cast<qint16>(combo.listIndex) : stored;
}

QPointer<Options>& TheWindow() {
    static QPointer<Options> window;
    return window;
}

void DeleteWindowAtExit() {
    delete TheWindow().data();
    TheWindow() = nullptr;
}

const char* const kRenameHint =
    "Select the details you want to include in the filename. Click 'Move Up' or 'Move Down' buttons to "
    "arrange the detail order.";
const char* const kRelocateHint =
    "Select the subfolders you want to include in the path. Click 'Move Up' or 'Move Down' buttons to "
    "arrange the detail order.";

}  // namespace

// =============================================================================================
// Window

Options::Options(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Options"));
    setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    cTrackmill1 = ripper::CreateTrackmill();
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { quitting_ = true; });
    CreateControls();
    InstallHooks();
    ShowValues();
}

Options::~Options() {
    // The values outlive the window: they must not call into it any more.
    OptionsValues.Changed = nullptr;
    OptionsValues.GetWMACodecs = nullptr;
    OptionsValues.GetWMAFormats = nullptr;
}

void Options::InstallHooks() {
    OptionsValues.Changed = [this] { ShowValues(); };
    OptionsValues.GetWMACodecs = [this] { return GetWMACodecs(); };
    OptionsValues.GetWMAFormats = [this] { GetWMAFormats(); };
}

void Options::CreateControls() {
    // The window is 10720 by 6344 twips with its borders and caption.
    setFixedSize(Tw(10720) - Px(6), Tw(6344) - Px(29));

    auto* strip = new QFrame(this);
    strip->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    Tab_Details = new QTabBar(this);
    Tab_Details->setDrawBase(false);
    Tab_Details->setExpanding(false);
    for (const char* caption : {"Main Info", "Rename Options", "Relocate Options", "Rip/Conversion Options",
                                "ID3 Tag v2.3 Options"}) {
        Tab_Details->addTab(QString::fromLatin1(caption));
    }
    const int tabHeight = Tab_Details->sizeHint().height();
    Tab_Details->setGeometry(Px(8), Px(8), Px(693), tabHeight);
    strip->setGeometry(Px(8), Px(8) + tabHeight - 1, Px(693), Px(356) - (Px(8) + tabHeight - 1));

    for (int i = 0; i < 5; ++i) {
        QWidget* page = new QWidget(this);
        page->setGeometry(Tw(240), Tw(480), Px(701 - 8) - Tw(240), Px(356 - 6) - Tw(480));
        page->setAutoFillBackground(true);
        page->setBackgroundRole(QPalette::Button);
        OptionTab[i] = page;
    }
    CreateMainInfoPage(OptionTab[0]);
    CreateNamingPage(OptionTab[1], 0);
    CreateNamingPage(OptionTab[2], 2);
    CreateRipPage(OptionTab[3]);
    CreateTagPage(OptionTab[4]);
    OptionTab[0]->raise();

    CommandOK = new QPushButton(QStringLiteral("OK"), this);
    CommandOK->setAutoDefault(false);
    CommandOK->setGeometry(Tw(7680), Px(362), Px(89), Px(25));
    CommandCancel = new QPushButton(QStringLiteral("Cancel"), this);
    CommandCancel->setAutoDefault(false);
    CommandCancel->setGeometry(Tw(9120), Px(362), Px(89), Px(25));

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
        Label2[2 + r] = Caption(page, QString::fromLatin1(rows[r].caption), 8, y + 2, 118);
        LabMainFolder[rows[r].value] = ValueLabel(page, 128, y, r >= 2 ? 440 : 537);
    }
    for (int i = 0; i < 2; ++i) {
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
        connect(optMainImport[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (showing_ || !on) return;
            optMainImport_Click(i);
        });
    }
    for (int i = 0; i < 3; ++i) {
        connect(optStartupLib[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (showing_ || !on) return;
            optStartupLib_Click(i);
        });
    }
    connect(cmdBrowseStartup, &QPushButton::clicked, this, [this] { cmdBrowseStartup_Click(); });
}

void Options::CreateNamingPage(QWidget* page, int firstList) {
    auto* hint = new QLabel(QString::fromLatin1(firstList == 0 ? kRenameHint : kRelocateHint), page);
    hint->setWordWrap(true);
    Place(hint, 8, 4, 657, 30);
    (firstList == 0 ? LabelRenameHint : LabelRelocateHint) = hint;

    const char* const captions[4] = {"'Artist' album tracks", "'Various Artists' album tracks",
                                     "'Artist' album folders", "'Various Artists' album folders"};
    for (int k = 0; k < 2; ++k) {
        const int i = firstList + k;
        auto* frame = new QGroupBox(QString::fromLatin1(captions[i]), page);
        FrameDetails[i] = frame;

        auto* list = new QTreeWidget(frame);
        list->setColumnCount(1);
        list->setHeaderLabels({QStringLiteral("FileName Details")});
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->header()->setSectionsClickable(false);
        list->header()->setStretchLastSection(true);
        Details_List[i] = list;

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
        CommandUp[i]->setEnabled(false);
        CommandDown[i]->setEnabled(false);

        connect(list, &QTreeWidget::currentItemChanged, this, [this, i] {
            if (!showing_) Details_List_Click(i);
        });
        connect(list, &QTreeWidget::itemClicked, this, [this, i] {
            if (!showing_) Details_List_Click(i);
        });
        connect(list, &QTreeWidget::itemChanged, this, [this, i](QTreeWidgetItem* item, int) {
            if (showing_) return;
            Details_List_ItemCheck(i, Details_List[i]->indexOfTopLevelItem(item));
        });
        connect(CommandUp[i], &QPushButton::clicked, this, [this, i] { CommandUp_Click(i); });
        connect(CommandDown[i], &QPushButton::clicked, this, [this, i] { CommandDown_Click(i); });
        connect(CommandDefault[i], &QPushButton::clicked, this, [this, i] { CommandDefault_Click(i); });
        if (firstList == 0) {
            connect(Combo_Separator[i], &QComboBox::currentIndexChanged, this, [this, i] {
                if (!showing_) Combo_Separator_Click(i);
            });
        }
    }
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
    for (const auto& [combo, member] : lists) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this, member = member](int index) {
            if (showing_) return;
            (OptionsValues.*member).listIndex = index;
        });
    }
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
            Check1[i] = CheckBox(page, caption, 14, 190 + 24 * places[i].row, 400);
        }
        connect(Check1[i], &QCheckBox::toggled, this, [this, i](bool on) {
            if (showing_) return;
            OptionsValues.Check1[i].checked = on;
        });
    }
    Command1 = Button(page, QStringLiteral("Set Defaults"), 8, 280, 110);
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
}

// Puts OptionsValues into the controls without running any handler. A separator list whose
// choice is changed by code while the dialog is not being refilled moves the focus to its
// list, as its own handler does.
void Options::ShowValues() {
    const OptionsData& o = OptionsValues;
    showing_ = true;

    for (int i = 0; i < 4; ++i) LabMainFolder[i]->setText(o.LabMainFolder[i]);
    ShowOptions(optMainImport, o.optMainImport);
    ShowOptions(optStartupLib, o.optStartupLib);
    Label5->setText(o.Label5.caption);
    Label5->setEnabled(o.Label5.enabled);
    Label6->setEnabled(o.Label6.enabled);
    cmdBrowseStartup->setEnabled(o.cmdBrowseStartupEnabled);

    std::array<bool, 2> separatorMoved{};
    for (int i = 0; i < 4; ++i) {
        QTreeWidget* list = Details_List[i];
        const OptionsCheckList& items = o.Details_List[i];
        while (list->topLevelItemCount() > items.items.size()) delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
        while (list->topLevelItemCount() < items.items.size()) {
            auto* item = new QTreeWidgetItem(list);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // An item shows a check box, and takes clicks on it, only once it holds a check
            // state: an unticked entry needs an explicit "unchecked".
            item->setCheckState(0, Qt::Unchecked);
        }
        for (int r = 0; r < items.items.size(); ++r) {
            QTreeWidgetItem* item = list->topLevelItem(r);
            if (item->text(0) != items.items.at(r).text) item->setText(0, items.items.at(r).text);
            const Qt::CheckState state = items.items.at(r).checked ? Qt::Checked : Qt::Unchecked;
            if (item->checkState(0) != state) item->setCheckState(0, state);
        }
        if (items.selected >= 0 && items.selected < items.items.size()) {
            list->setCurrentItem(list->topLevelItem(items.selected));
        } else {
            list->setCurrentItem(nullptr);
            list->clearSelection();
        }
        if (i < 2) {
            const int before = Combo_Separator[i]->currentIndex();
            ShowCombo(Combo_Separator[i], o.Combo_Separator[i]);
            separatorMoved[i] = Combo_Separator[i]->currentIndex() != before;
        }
    }
    CheckPrefix->setChecked(o.CheckPrefix.checked);
    CheckPrefix->setEnabled(o.CheckPrefix.enabled);

    ShowCombo(cboConvertAs, o.cboConvertAs);
    ShowCombo(cboBitrateMP3, o.cboBitrateMP3);
    chkVBRMP3->setChecked(o.chkVBRMP3.checked);
    chkVBRMP3->setEnabled(o.chkVBRMP3.enabled);
    ShowCombo(cboVBRQualityMP3, o.cboVBRQualityMP3);
    ShowCombo(cboMaxVBRBitrateMP3, o.cboMaxVBRBitrateMP3);
    lblVBRQualityMP3->setEnabled(o.cboVBRQualityMP3.enabled);
    lblMaxVBRBitrateMP3->setEnabled(o.cboMaxVBRBitrateMP3.enabled);
    chkDestLibrary->setChecked(o.chkDestLibrary.checked);
    chkDestLibrary->setEnabled(o.chkDestLibrary.enabled);
    ShowText(txtDestMP3, o.txtDestMP3);
    lblTargetMP3->setEnabled(o.txtDestMP3.enabled);
    cmdBrowseMP3->setEnabled(o.cmdBrowseMP3Enabled);
    ShowCombo(cboBitrateWAV, o.cboBitrateWAV);
    ShowCombo(cboSamplesWAV, o.cboSamplesWAV);
    ShowCombo(cboChannelsWAV, o.cboChannelsWAV);
    ShowText(txtDestWAV, o.txtDestWAV);
    ShowCombo(cboCodecsWMA, o.cboCodecsWMA);
    ShowCombo(cboFormatWMA, o.cboFormatWMA);
    ShowText(txtDestWMA, o.txtDestWMA);
    RipAsWMA->setVisible(o.RipAsWMAVisible);

    for (int i = 0; i < 14; ++i) {
        Check1[i]->setChecked(o.Check1[i].checked);
        Check1[i]->setEnabled(o.Check1[i].enabled);
    }

    for (int i = 0; i < 4; ++i) MakePreview(i);
    showing_ = false;

    if (!OptionsFilling) {
        for (int i = 0; i < 2; ++i) {
            if (separatorMoved[i]) Details_List[i]->setFocus();
        }
    }
}

void Options::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Form_Activate();
}

void Options::Form_Activate() {
    for (int i = 0; i < 2; ++i) {
        const OptionsCheckList& list = OptionsValues.Details_List[i];
        int ticked = 0, last = -1;
        for (int p = 0; p < list.items.size() && p < 6; ++p) {
            if (list.items.at(p).checked) {
                ++ticked;
                last = p;
            }
        }
        if (ticked == 1) SingleCheckedItem[i] = last;
    }
    for (int i = 0; i < 4; ++i) MakePreview(i);
}

void Options::closeEvent(QCloseEvent* event) {
    // The close box, the system menu's Close and Alt+F4 do nothing: OK and Cancel leave.
    // Only an ending application or desktop session may close it, so that it cannot hold
    // the session open.
    if (quitting_) event->accept();
    else event->ignore();
}

bool Options::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) quitting_ = true;
    return QDialog::eventFilter(watched, event);
}

void Options::reject() {}

void Options::Tab_Details_Click() {
    const int p = Tab_Details->currentIndex() + 1;
    if (p < 1 || p > 5) return;
    OptionTab[p - 1]->raise();
    if (p == 2) Details_List[0]->setFocus();
    if (p == 3) Details_List[2]->setFocus();
}

void Options::CommandOK_Click() {
    // Every page's keys go into the settings file and the library file in one replacement of
    // each, and a write or flush that fails is said once: the old files then stay whole.
    fs::DurabilityBatch batch;
    const int failedBefore = FailedSettingWrites();
    AcceptFolderOptions();
    SaveFolderSettings();
    AcceptRenameOptions();
    SaveFileNameScheme();
    AcceptRelocateOptions();
    SaveFolderScheme();
    AcceptStartupOptions();
    SaveStartupSettings();
    AcceptRipOptions();
    SaveRipSettings();
    AcceptTagOptions();
    SaveTagSelection();
    QString reason;
    const bool flushed = batch.End(&reason);
    if (FailedSettingWrites() != failedBefore && reason.isEmpty())
        reason = settings::StoreFile(SettingsAppName);
    if (!flushed || FailedSettingWrites() != failedBefore) {
        ui::MsgBox(QStringLiteral("The options could not be saved:") + QStringLiteral("\n\r") + reason,
                   ui::OKOnly | ui::Exclamation, QStringLiteral("Options"));
    }
    done(QDialog::Accepted);
}

void Options::CommandCancel_Click() {
    // The pages' own handlers run while the accepted values are put back.
    ShowFolderSettings();
    ShowStartupSettings();
    ShowFileNameScheme();
    ShowFolderScheme();
    ShowRipSettings();
    ShowTagSelection();
    done(QDialog::Rejected);
}

// =============================================================================================
// "Main Info"

void Options::CommandFolder_Click(int Index) {
    if (Index < 0 || Index > 1) return;
    const QString path = BrowseForFolder();
    if (path.isEmpty()) return;
    OptionsValues.LabMainFolder[Index + 1] = AddTrailingBackslash(path);
    OptionsValuesChanged();
}

void Options::optMainImport_Click(int Index) {
    for (int i = 0; i < 2; ++i) OptionsValues.optMainImport[i] = i == Index;
}

void Options::optStartupLib_Click(int Index) {
    OptionsData& o = OptionsValues;
    for (int i = 0; i < 3; ++i) o.optStartupLib[i] = i == Index;
    if (OptionsFilling) return;
    const bool specific = Index == 2;
    o.Label5.enabled = o.Label6.enabled = o.cmdBrowseStartupEnabled = specific;
    OptionsValuesChanged();
}

void Options::cmdBrowseStartup_Click() {
    if (LibraryDataFolder.isEmpty()) {
        QString folder = AppFolder.isEmpty() ? QCoreApplication::applicationDirPath() : AppFolder;
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
        LibraryDataFolder = folder;
    }
    const QString filter = QStringLiteral("Orvo's MP3 Tunarium Library Files (*.otl)") + QChar(0) +
                           QStringLiteral("*.otl") + QChar(0);
    const QString path = ShowFileDialog(this, 1, QStringLiteral("Select Library"), QString(), filter,
                                        LibraryDataFolder, QStringLiteral("otl"), false);
    if (path.isEmpty() || !FileExists(path) || !path.endsWith(QLatin1String(".otl"), Qt::CaseSensitive)) return;
    SpecificLibraryChoice = path;
    OptionsValues.Label5.caption = GetFileNamePart(path);
    OptionsValuesChanged();
}

void Options::AcceptFolderOptions() {
    const OptionsData& o = OptionsValues;
    BackupFolder = o.LabMainFolder[1];
    ArtFolder = o.LabMainFolder[2];
    ImportMode = o.optMainImport[0] ? 0 : 1;
}

void Options::AcceptStartupOptions() {
    for (int i = 0; i < 3; ++i) {
        if (OptionsValues.optStartupLib[i]) {
            StartupOption = static_cast<qint16>(i);
            break;
        }
    }
    SpecificLibrary = SpecificLibraryChoice;
}

// =============================================================================================
// Naming lists

int Options::ListLength(int Index) const { return Index < 2 ? 6 : 4; }

void Options::MakePreview(int Index) {
    if (Index < 0 || Index > 3) return;
    const OptionsData& o = OptionsValues;
    const OptionsCheckList& list = o.Details_List[Index];
    const int count = std::min<int>(list.items.size(), ListLength(Index));
    QString preview;
    if (Index < 2) {
        int n = 0;
        for (int p = 0; p < count; ++p) n += list.items.at(p).checked ? 1 : 0;
        const QString sep = SeparatorOf(o.Combo_Separator[Index].Text());
        for (int p = 0; p < count; ++p) {
            if (!list.items.at(p).checked) continue;
            preview += TrimOptionSpaces(list.items.at(p).text);
            if (n > 1) {
                preview += sep;
                --n;
            }
        }
        preview += QStringLiteral(".mp3");
    } else {
        preview = QStringLiteral("LIBRARY_FOLDER/");
        if (Index == 2 && o.CheckPrefix.checked) preview += QStringLiteral("A/");
        for (int p = 0; p < count; ++p) {
            if (list.items.at(p).checked) preview += TrimOptionSpaces(list.items.at(p).text) + QLatin1Char('/');
        }
    }
    Label_Preview[Index]->setText(preview);
}

void Options::SetMoveButtons(int Index, int position) {
    CommandUp[Index]->setEnabled(position > 0);
    CommandDown[Index]->setEnabled(position < ListLength(Index) - 1);
}

void Options::Details_List_Click(int Index) {
    QTreeWidgetItem* current = Details_List[Index]->currentItem();
    if (!current) return;
    const int position = Details_List[Index]->indexOfTopLevelItem(current);
    OptionsValues.Details_List[Index].selected = position;
    SetMoveButtons(Index, position);
    MakePreview(Index);
}

void Options::Details_List_ItemCheck(int Index, int Item) {
    OptionsCheckList& list = OptionsValues.Details_List[Index];
    if (Item < 0 || Item >= list.items.size()) return;
    list.items[Item].checked = Details_List[Index]->topLevelItem(Item)->checkState(0) == Qt::Checked;
    if (Index < 2) {
        int ticked = 0, last = -1;
        for (int p = 0; p < list.items.size() && p < 6; ++p) {
            if (list.items.at(p).checked) {
                ++ticked;
                last = p;
            }
        }
        if (ticked == 1) SingleCheckedItem[Index] = last;
        if (ticked == 0) {
            // The last ticked field cannot be taken away: the tick goes back at once.
            list.items[Item].checked = true;
            SingleCheckedItem[Index] = Item;
        }
    }
    OptionsValuesChanged();
}

void Options::MoveItem(int Index, int direction) {
    OptionsCheckList& list = OptionsValues.Details_List[Index];
    const int n = std::min<int>(list.items.size(), ListLength(Index));
    const int p = list.selected;
    const int q = p + direction;
    if (p < 0 || p >= n || q < 0 || q >= n) return;
    if (Index < 2) {
        int ticked = 0, last = -1;
        for (int i = 0; i < n; ++i) {
            if (list.items.at(i).checked) {
                ++ticked;
                last = i;
            }
        }
        if (ticked == 1) {
            if (last == p) SingleCheckedItem[Index] = q;
            else if (last == q) SingleCheckedItem[Index] = p;
        }
    }
    std::swap(list.items[p], list.items[q]);
    list.selected = q;
    SetMoveButtons(Index, q);
    OptionsValuesChanged();
    Details_List[Index]->setFocus();
}

void Options::CommandUp_Click(int Index) { MoveItem(Index, -1); }

void Options::CommandDown_Click(int Index) { MoveItem(Index, +1); }

void Options::CommandDefault_Click(int Index) {
    if (Index < 0 || Index > 3) return;
    SetDefaultSchemeList(static_cast<qint16>(Index));
    if (Index < 2) OptionsValues.Combo_Separator[Index].Select(5);
    if (Index == 2) OptionsValues.CheckPrefix.checked = true;
    OptionsValuesChanged();
}

void Options::Combo_Separator_Click(int Index) {
    OptionsValues.Combo_Separator[Index].listIndex = Combo_Separator[Index]->currentIndex();
    if (OptionsFilling) return;
    MakePreview(Index);
    Details_List[Index]->setFocus();
}

void Options::CheckPrefix_Click() { MakePreview(2); }

void Options::AcceptRenameOptions() {
    for (int L = 0; L < 2; ++L) {
        const OptionsCheckList& list = OptionsValues.Details_List[L];
        FileNameSchemeType& scheme = FileNameSchemes[L];
        for (int p = 0; p < 6 && p < list.items.size(); ++p) {
            scheme.entries[p].name = list.items.at(p).text;
            scheme.entries[p].used = list.items.at(p).checked;
        }
        scheme.separator = IndexOr(OptionsValues.Combo_Separator[L], scheme.separator);
    }
}

void Options::AcceptRelocateOptions() {
    for (int L = 0; L < 2; ++L) {
        const OptionsCheckList& list = OptionsValues.Details_List[L + 2];
        FolderSchemeType& scheme = FolderSchemes[L];
        for (int p = 0; p < 4 && p < list.items.size(); ++p) {
            scheme.entries[p].name = list.items.at(p).text;
            scheme.entries[p].used = list.items.at(p).checked;
        }
    }
    FolderPrefix = OptionsValues.CheckPrefix.checked ? QStringLiteral("True") : QStringLiteral("False");
}

// =============================================================================================
// "Rip/Conversion Options"

bool Options::GetWMACodecs() {
    if (!cTrackmill1) return false;
    OptionsCombo& codecs = OptionsValues.cboCodecsWMA;
    try {
        cTrackmill1->InitRipper(QString());
        const QStringList names = cTrackmill1->WmaCodecList();
        codecs.items.clear();
        codecs.listIndex = -1;
        for (const QString& name : names) {
            QCoreApplication::processEvents();
            codecs.items.append(name);
        }
        cTrackmill1->DeInitRipper();
    } catch (...) {
        // The control is missing or cannot list its codecs: the list keeps what it holds.
        OptionsValuesChanged();
        return false;
    }
    if (!codecs.items.isEmpty()) {
        codecs.listIndex = 0;
        GetWMAFormats();
    }
    OptionsValuesChanged();
    return true;
}

void Options::GetWMAFormats() {
    OptionsCombo& formats = OptionsValues.cboFormatWMA;
    formats.items.clear();
    formats.listIndex = -1;
    if (!cTrackmill1) return;
    try {
        cTrackmill1->InitRipper(QString());
        formats.items = cTrackmill1->WmaFormatList(OptionsValues.cboCodecsWMA.listIndex);
        cTrackmill1->DeInitRipper();
    } catch (...) {
        // A control that fails here leaves the format list empty.
        formats.items.clear();
        try {
            cTrackmill1->DeInitRipper();
        } catch (...) {
        }
    }
    if (!formats.items.isEmpty()) formats.listIndex = 0;
    OptionsValuesChanged();
}

void Options::chkVBRMP3_Click() {
    OptionsData& o = OptionsValues;
    o.chkVBRMP3.checked = chkVBRMP3->isChecked();
    o.cboVBRQualityMP3.enabled = o.cboMaxVBRBitrateMP3.enabled = o.chkVBRMP3.checked;
    OptionsValuesChanged();
}

void Options::chkDestLibrary_Click() {
    OptionsData& o = OptionsValues;
    o.chkDestLibrary.checked = chkDestLibrary->isChecked();
    o.txtDestMP3.enabled = o.cmdBrowseMP3Enabled = !o.chkDestLibrary.checked;
    OptionsValuesChanged();
}

void Options::cmdBrowseMP3_Click() {
    const QString path = BrowseForFolder();
    if (path.isEmpty()) return;
    OptionsValues.txtDestMP3.text = path;
    OptionsValuesChanged();
}

void Options::cmdBrowseWAV_Click() {
    const QString path = BrowseForFolder();
    if (path.isEmpty()) return;
    OptionsValues.txtDestWAV.text = path;
    OptionsValuesChanged();
}

void Options::cmdBrowseWMA_Click() {
    const QString path = BrowseForFolder();
    if (path.isEmpty()) return;
    OptionsValues.txtDestWMA.text = path;
    OptionsValuesChanged();
}

void Options::cboCodecsWMA_Click() {
    OptionsValues.cboCodecsWMA.listIndex = cboCodecsWMA->currentIndex();
    GetWMAFormats();
    OptionsValuesChanged();
}

void Options::cmdSetDefaults_Click() {
    OptionsData& o = OptionsValues;
    o.cboConvertAs.Select(0);
    if (RipperWindowOpen && SetRipperCommandRipCaption) SetRipperCommandRipCaption(QStringLiteral("Rip As MP3"));
    o.cboBitrateMP3.Select(8);
    o.chkVBRMP3.checked = true;
    o.cboVBRQualityMP3.enabled = o.cboMaxVBRBitrateMP3.enabled = true;
    o.cboVBRQualityMP3.Select(0);
    o.cboMaxVBRBitrateMP3.Select(8);
    // Ripping into the library needs an open library.
    o.chkDestLibrary.checked = !LibraryFile.isEmpty();
    o.txtDestMP3.enabled = o.cmdBrowseMP3Enabled = !o.chkDestLibrary.checked;
    o.cboBitrateWAV.Select(0);
    o.cboSamplesWAV.Select(1);
    o.cboChannelsWAV.Select(1);
    if (o.cboCodecsWMA.Select(0)) GetWMAFormats();
    o.cboFormatWMA.Select(0);
    OptionsValuesChanged();
}

void Options::AcceptRipOptions() {
    const OptionsData& o = OptionsValues;
    RipSettingsType& r = RipSettings;
    r.Rip_As = IndexOr(o.cboConvertAs, r.Rip_As);
    r.MP3_Bitrate = IndexOr(o.cboBitrateMP3, r.MP3_Bitrate);
    r.MP3_VBR = o.chkVBRMP3.checked;
    r.MP3_VBR_Quality = IndexOr(o.cboVBRQualityMP3, r.MP3_VBR_Quality);
    r.MP3_Max_VBR = IndexOr(o.cboMaxVBRBitrateMP3, r.MP3_Max_VBR);
    r.MP3_Rip_To = o.chkDestLibrary.checked;
    r.MP3_Rip_To_Folder = o.txtDestMP3.text;
    r.WAV_Bitrate = IndexOr(o.cboBitrateWAV, r.WAV_Bitrate);
    r.WAV_Samples = IndexOr(o.cboSamplesWAV, r.WAV_Samples);
    r.WAV_Channels = IndexOr(o.cboChannelsWAV, r.WAV_Channels);
    r.WAV_Rip_To_Folder = o.txtDestWAV.text;
    // The WMA controls only hold the settings when the codecs could be listed; otherwise they
    // were never filled and the stored WMA settings stay as they are.
    if (WmaCodecsListed) {
        r.WMA_Codecs = IndexOr(o.cboCodecsWMA, r.WMA_Codecs);
        r.WMA_Format = IndexOr(o.cboFormatWMA, r.WMA_Format);
        r.WMA_Rip_To_Folder = o.txtDestWMA.text;
    }

    if (!RipperWindowOpen) return;
    if (SetRipperCommandRipCaption) SetRipperCommandRipCaption(QStringLiteral("Rip As ") + o.cboConvertAs.Text());
    QString status;
    switch (r.Rip_As) {
        case 0:
            status = r.MP3_Rip_To ? QStringLiteral("Tracks will be ripped as MP3 to the current Library")
                                  : QStringLiteral("Target Folder: ") + o.txtDestMP3.text;
            break;
        case 1: status = QStringLiteral("Target Folder: ") + o.txtDestWAV.text; break;
        case 2: status = QStringLiteral("Target Folder: ") + o.txtDestWMA.text; break;
        default: return;
    }
    if (SetRipperStatusText) SetRipperStatusText(status);
}

// =============================================================================================
// "ID3 Tag v2.3 Options"

void Options::Command1_Click() {
    OptionsData& o = OptionsValues;
    for (int i = 0; i <= 10; ++i) o.Check1[i].checked = true;
    o.Check1[11].checked = false;
    o.Check1[12].checked = false;
    o.Check1[13].checked = true;
    OptionsValuesChanged();
}

void Options::AcceptTagOptions() {
    for (int i = 0; i < 14; ++i) TagSelection[i] = OptionsValues.Check1[i].checked;
}

// =============================================================================================
// Opening

Options* OptionsWindow() {
    QPointer<Options>& window = TheWindow();
    if (!window) {
        static bool cleanupAdded = false;
        window = new Options();
        if (!cleanupAdded) {
            qAddPostRoutine(DeleteWindowAtExit);
            cleanupAdded = true;
        }
    } else {
        window->InstallHooks();
    }
    return window;
}

void EnsureOptionsWindow() {
    if (TheWindow()) return;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    OptionsWindow();
}

void FillOptionsPages() {
    OptionsWindow();
    OptionsFilling = true;
    ShowFolderSettings();
    ShowStartupSettings();
    ShowFileNameScheme();
    ShowFolderScheme();
    ShowRipSettings();
    ShowTagSelection();
    OptionsFilling = false;
}

void ShowOptionsDialog(QWidget* owner) {
    Options* dialog = OptionsWindow();
    if (dialog->isVisible()) return;
    FillOptionsPages();

    // Centred over the owner; differences are halved towards zero, and nothing keeps the
    // dialog on the screen.
    if (owner) {
        dialog->winId();  // the window's borders are known once it has a platform window
        const QRect main = owner->window()->frameGeometry();
        const QRect own = dialog->frameGeometry();
        dialog->move(main.left() + (main.width() - own.width()) / 2, main.top() + (main.height() - own.height()) / 2);
    }
    dialog->exec();

    if (OptionsUpdateMenus) OptionsUpdateMenus();
    else MenuRefreshPending = true;
}
