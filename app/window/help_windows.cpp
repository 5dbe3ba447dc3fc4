// The Help menu: its handlers on the main window and the windows it opens.

#include "app/window/help_windows.h"

#include "app/window/base.h"
#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/tags/id3.h"
#include "platform/shell/shell.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

// Shown by the About window: Form_Load puts it after "About " in the caption and alone in the
// title label, replacing the constructor's placeholder texts.
const QString kProgramTitle = QStringLiteral("Orvo's MP3 Tunarium");

// Every paragraph is plain text, so a '<' in it is shown rather than read as markup, and it wraps
// to the width its layout gives it; each starts with the object name Label1, and the About window
// renames the two it keeps apart.
QLabel* Paragraph(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("Label1"));
    return label;
}

// The same bundled picture serves every size: it is scaled to fit a size-by-size square without
// distortion, and the label is fixed to that square so a layout neither stretches nor squeezes it;
// the About window uses 64 and 24, the information windows 64.
QLabel* Picture(QWidget* parent, int size) {
    auto* label = new QLabel(parent);
    const QPixmap picture(QStringLiteral(":/icons/orvotunarium-256.png"));
    label->setPixmap(picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setFixedSize(size, size);
    return label;
}

QPushButton* Button(const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    // A floor of 96 pixels keeps a short caption such as OK as wide as longer captions beside it.
    button->setMinimumWidth(96);
    return button;
}

// One row of boxes with a name over each and its size below: a tag's field layout.
QWidget* LayoutDiagram(QWidget* parent, const QList<QPair<QString, QString>>& fields) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::Box);
    auto* grid = new QGridLayout(frame);
    // Zero spacing and zero margins let the cell boxes touch, so their borders draw one continuous
    // strip like a field diagram.
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    // Column n takes the n-th pair, with its first text in row 0 and its second in row 1, so six
    // pairs give a grid of two rows and six columns.
    for (int column = 0; column < fields.size(); ++column) {
        for (int row = 0; row < 2; ++row) {
            auto* cell = new QLabel(row == 0 ? fields.at(column).first : fields.at(column).second, frame);
            cell->setTextFormat(Qt::PlainText);
            cell->setAlignment(Qt::AlignCenter);
            cell->setFrameShape(QFrame::Box);
            cell->setMargin(3);
            grid->addWidget(cell, row, column);
        }
    }
    return frame;
}

// The buttons' row: the button at the right.
QHBoxLayout* ButtonRow(QPushButton* button) {
    // The layout has no parent here; it becomes the window's when the caller adds it with
    // addLayout.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    return row;
}

// Lays out an information window: its picture at the left, the texts and diagrams beside it
// and the OK button below; sets its name and caption and makes it modal.
void LayOutInformationWindow(InformationWindow* window, const char* name, const QString& caption,
                             const QList<QWidget*>& contents, QSize size) {
    window->setObjectName(QString::fromLatin1(name));
    window->setWindowTitle(caption);
    window->setModal(true);
    // Image1 and OKButton are stored on the window itself, so InformationWindow::OKButton_Click
    // can reach the button.
    window->Image1 = Picture(window, 64);
    window->OKButton = Button(QStringLiteral("OK"), window);
    // As the default button, OK answers the Enter key; its click calls OKButton_Click, which
    // accepts and ends exec.
    window->OKButton->setDefault(true);
    auto* texts = new QVBoxLayout;
    for (QWidget* w : contents) texts->addWidget(w);
    texts->addStretch(1);
    auto* body = new QHBoxLayout;
    body->addWidget(window->Image1, 0, Qt::AlignTop);
    // Stretch 1 gives the texts all the width the picture does not take, and the picture stays at
    // the top instead of being centred as the texts grow.
    body->addLayout(texts, 1);
    auto* all = new QVBoxLayout(window);
    all->addLayout(body, 1);
    all->addLayout(ButtonRow(window->OKButton));
    // The size is fixed, so a long paragraph wraps inside the window rather than widening it.
    window->setFixedSize(size);
    QObject::connect(window->OKButton, &QPushButton::clicked, window, [window] { window->OKButton_Click(); });
}

// Opens a Help window: a fresh one each time (its load step runs), centred over the main
// window and modal; it is gone once closed.
template <typename Window>
void OpenHelpWindow(Base* owner) {
    // The window is owned here: once exec returns it is destroyed, so every opening builds and
    // loads it anew.
    std::unique_ptr<Window> window = std::make_unique<Window>(owner);
    // The requires-expression is checked at compile time, so Form_Load runs only for window types
    // that declare one; it runs before centring, so FormRevision's screen centring is then
    // overridden by CenterOverOwner.
    if constexpr (requires(Window& w) { w.Form_Load(); }) window->Form_Load();
    CenterOverOwner(window.get(), owner);
    // exec blocks in a local event loop until the window is accepted or closed.
    window->exec();
}

// Lines end in CRLF; FormRevision turns each pair into a single newline before showing the text.
const char* const kRevisionHistory =
    "Version 4.0 - 15 March 2006\r\n"
    "- Rip and convert: audio CD tracks and files are turned into MP3, WAV or WMA files.\r\n"
    "- The CD player looks up disc titles.\r\n"
    "- Libraries can be moved to a new main folder.\r\n"
    "- Options: the rip and conversion settings have their own page.\r\n"
    "\r\n"
    "Version 3.2 - 2 October 2005\r\n"
    "- Backup and restore of the album folders.\r\n"
    "- The track information panel shows the MPEG details of a track.\r\n"
    "- Faster loading of large libraries.\r\n"
    "\r\n"
    "Version 3.1 - 18 June 2005\r\n"
    "- Album lists can be printed.\r\n"
    "- The search panel searches by artist, album and title.\r\n"
    "\r\n"
    "Version 3.0 - 9 February 2005\r\n"
    "- Several libraries: create, open and delete library files.\r\n"
    "- Naming schemes for album folders and file names.\r\n"
    "- Tracks can be relocated and renamed from their tags.\r\n"
    "\r\n"
    "Version 2.1 - 30 August 2004\r\n"
    "- Play lists can be saved, merged and exported.\r\n"
    "- Cover pictures are shown and written into the ID3 tag v2.3.\r\n"
    "\r\n"
    "Version 2.0 - 11 April 2004\r\n"
    "- ID3 tag v2.3 reading and writing beside the ID3 tag v1.1.\r\n"
    "- The player plays the play list with loop and random order.\r\n"
    "\r\n"
    "Version 1.1 - 7 December 2003\r\n"
    "- Import of single files, folders and folder trees.\r\n"
    "- The library list sorts by every column.\r\n"
    "\r\n"
    "Version 1.0 - 20 September 2003\r\n"
    "- First release: a library of MP3 files with their ID3 tag v1.1 and a simple player.\r\n";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Placement, browser and System Information

void CenterOverOwner(QWidget* window, QWidget* owner) {
    // With no window or no owner, nothing moves.
    if (!window || !owner) return;
    window->winId();  // the frame is known once the window has a platform window
    // Both rectangles include the frame, and owner->window() takes the owner's top-level window
    // even when owner is a child widget.
    const QRect main = owner->window()->frameGeometry();
    const QRect own = window->frameGeometry();
    // A logical DPI of zero or less falls back to 96, which also keeps the division below from
    // being by zero.
    const int dpi = owner->logicalDpiY() > 0 ? owner->logicalDpiY() : 96;
    // 1440 twips make an inch, so at 96 DPI a pixel is 15 twips and at 120 DPI it is 12.
    const double twipsPerPixel = 1440.0 / dpi;
    // Halves the size difference in twips, truncating towards zero, and turns it back into whole
    // pixels: at 96 DPI an owner 600 pixels high and a window 301 high differ by 299 pixels, which
    // is 4485 twips, half is 2242, and 2242 / 15 = 149.47 rounds to 149.
    auto halfDifference = [twipsPerPixel](int ownerPixels, int windowPixels) {
        const long twips = std::lrint(std::nearbyint((ownerPixels - windowPixels) * twipsPerPixel));
        const long half = twips / 2;  // towards zero
        return static_cast<int>(std::lround(half / twipsPerPixel));
    };
    // A window larger than its owner gives a negative half and is placed above or left of the
    // owner's frame: 200 against 301 at 96 DPI gives -1515 twips, then -757, then -50 pixels.
    const int top = main.top() + halfDifference(main.height(), own.height());
    const int left = main.left() + halfDifference(main.width(), own.width());
    window->move(left, top);
}

QString HelpIndexAddress() {
    // AppFolder is used as it stands; only when it is empty is the executable's folder taken, with
    // a trailing separator added so that the relative help path joins onto it.
    const QString folder = AppFolder.isEmpty() ? AddTrailingBackslash(QCoreApplication::applicationDirPath()) : AppFolder;
    return folder + QStringLiteral("help/index.html");
}

QString HomePageAddress() {
    // The web address that every written tag comment names.
    static const QRegularExpression address(QStringLiteral("[a-z]+://[^\\s()]+"));
    const QRegularExpressionMatch match = address.match(DefaultTagComment);
    // With no address in the comment, the result is an empty string.
    return match.hasMatch() ? match.captured(0) : QString();
}

void OpenInBrowser(const QString& address) {
    // The browser is looked up as the desktop's default application for the HTML type.
    const QString browser = shell::DefaultApplicationEntry(QStringLiteral("text/html"));
    // Two different messages tell apart a browser that cannot be found and a browser that would
    // not start.
    if (browser.isEmpty()) {
        ui::MsgBox(QStringLiteral("Could not find associated Browser"), ui::OKOnly | ui::Exclamation,
                   QStringLiteral("Browser Not Found"));
        return;
    }
    if (!shell::StartDesktopEntry(browser, address))
        ui::MsgBox(QStringLiteral("Web Page not Opened"), ui::OKOnly | ui::Exclamation, QStringLiteral("URL Failed"));
}

// Returns true with the value in KeyVal, or false with KeyVal emptied; only the machine root is
// read, and any other root fails at once.
bool frmAbout::GetKeyValue(quint32 keyRoot, const QString& KeyName, const QString& SubKeyRef, QString& KeyVal) {
    constexpr int kBufferSize = 1024;
    // The store is read, never written: a read is all that is asked of it.
    if (keyRoot != HKEY_LOCAL_MACHINE || !shell::MachineKeyExists(KeyName)) {
        KeyVal.clear();
        return false;
    }
    shell::MachineValueType type = shell::MachineValueType::None;
    QByteArray data;
    // A value larger than 1024 bytes fails like a missing one instead of being cut short.
    if (!shell::ReadMachineValue(KeyName, SubKeyRef, &type, &data) || data.size() > kBufferSize) {
        KeyVal.clear();
        return false;
    }
    // One trailing zero byte, the terminator of a stored string, is dropped before conversion.
    if (!data.isEmpty() && data.endsWith('\0')) data.chop(1);
    switch (type) {
    case shell::MachineValueType::String:
        KeyVal = QString::fromUtf8(data);
        break;
    case shell::MachineValueType::Dword: {
        // The bytes are read from last to first, each in uppercase hex without a leading zero,
        // after "&h": bytes 0A 01 00 00 give "&h001A".
        QString text = QStringLiteral("&h");
        for (qsizetype i = data.size() - 1; i >= 0; --i)
            text += QString::number(static_cast<uchar>(data.at(i)), 16).toUpper();
        KeyVal = text;
        break;
    }
    // Any other type leaves KeyVal as the caller passed it, yet the call still returns true.
    default:
        break;
    }
    return true;
}

void frmAbout::StartSysInfo() {
    // The first key's value is taken as the program's full path; only when it is absent is the
    // second key's folder tried, and then only if the program file is in it.
    QString path;
    if (GetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                    QStringLiteral("PATH"), path)) {
        // The value names the program.
    } else if (GetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                           QStringLiteral("MSINFO"), path) &&
               FileExists(path + QStringLiteral("/MSINFO32.EXE"))) {
        path += QStringLiteral("/MSINFO32.EXE");
    } else {
        path.clear();
    }
    // The program is started detached and not waited for; an empty path and a failed start both
    // end in the same message.
    if (!path.isEmpty() && QProcess::startDetached(path, {})) return;
    ui::MsgBox(QStringLiteral("System Information Is Unavailable At This Time"), ui::OKOnly, QString());
}

// ---------------------------------------------------------------------------------------------
// The windows

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    // The caption, title and version set here are placeholders, and Form_Load replaces all three.
    setWindowTitle(QStringLiteral("About MyApp"));
    setModal(true);
    picIcon = Picture(this, 64);
    Image1 = Picture(this, 24);
    lblTitle = new QLabel(QStringLiteral("Application Title"), this);
    QFont big = lblTitle->font();
    // The title is drawn bold at 1.4 times the window's font size.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    lblTitle->setFont(big);
    lblVersion = new QLabel(QStringLiteral("Version"), this);
    lblDescription = Paragraph(QStringLiteral("A manager for a library of MP3 files: it keeps the tracks and their "
                                              "ID3 tags in order, names album folders and files from the tags, plays "
                                              "tracks and play lists, and rips and converts audio."),
                               this);
    // Paragraph names every label Label1, so these two get their own names to tell them apart.
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDisclaimer = Paragraph(QStringLiteral("This program is provided as is, without any warranty."), this);
    lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    cmdOK = Button(QStringLiteral("OK"), this);
    cmdOK->setDefault(true);
    cmdSysInfo = Button(QStringLiteral("&System Info..."), this);

    auto* top = new QHBoxLayout;
    top->addWidget(picIcon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(lblTitle);
    texts->addWidget(lblVersion);
    texts->addSpacing(8);
    texts->addWidget(lblDescription);
    top->addLayout(texts, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Image1, 0, Qt::AlignTop);
    bottom->addWidget(lblDisclaimer, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdSysInfo);
    bottom->addLayout(buttons);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addStretch(1);
    all->addWidget(line);
    all->addLayout(bottom);
    setFixedSize(440, 280);

    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdSysInfo, &QPushButton::clicked, this, [this] { cmdSysInfo_Click(); });
}

void frmAbout::Form_Load() {
    setWindowTitle(QStringLiteral("About ") + kProgramTitle);
    // The version is three numbers joined by dots: 1, 2 and 3 give "Version 1.2.3".
    lblVersion->setText(QStringLiteral("Version ") + QString::number(kProgramMajor) + QLatin1Char('.') +
                        QString::number(kProgramMinor) + QLatin1Char('.') + QString::number(kProgramRevision));
    lblTitle->setText(kProgramTitle);
}

// accept ends the exec that OpenHelpWindow started, and the window is destroyed after it.
void frmAbout::cmdOK_Click() { accept(); }

void frmAbout::cmdSysInfo_Click() { StartSysInfo(); }

frmAbout2::frmAbout2(QWidget* parent) : InformationWindow(parent) {
    LayOutInformationWindow(
        this, "frmAbout2", QStringLiteral("About MP3"),
        {Paragraph(QStringLiteral("MP3 rests on research into human hearing: the ear does not notice every sound. A "
                                  "quiet tone close to a loud one in pitch or in time is masked by it, and very high "
                                  "or very quiet sounds are hardly heard at all. What cannot be heard need not be "
                                  "stored."),
                   this),
         Paragraph(QStringLiteral("From that research, university and institute work over many years produced an "
                                  "encoder that leaves out the masked parts of a sound and stores the rest with as "
                                  "few bits as the ear allows, cutting the size of music to about a tenth with little "
                                  "audible loss."),
                   this),
         Paragraph(QStringLiteral("The encoder was tuned by listening: a single recording of a solo voice, hard to "
                                  "compress without audible faults, was encoded and compared with the original again "
                                  "and again until the voice sounded right."),
                   this),
         Paragraph(QStringLiteral("The format's full name is MPEG-1 Audio Layer 3. A file is a chain of small blocks, "
                                  "called frames, each compressed on its own and each starting with a header that "
                                  "gives its bit rate and sample rate, so that a player can start anywhere in the "
                                  "file."),
                   this)},
        QSize(520, 300));
}

frmAbout3::frmAbout3(QWidget* parent) : InformationWindow(parent) {
    // Field sizes of the v1 layout: 30 + 30 + 30 + 4 + 30 + 1 = 125 bytes, which with the three
    // marker letters make the 128 the first paragraph names.
    Picture1 = LayoutDiagram(this, {{QStringLiteral("Song Title"), QStringLiteral("30")},
                                    {QStringLiteral("Artist"), QStringLiteral("30")},
                                    {QStringLiteral("Album"), QStringLiteral("30")},
                                    {QStringLiteral("Year"), QStringLiteral("4")},
                                    {QStringLiteral("Comment"), QStringLiteral("30")},
                                    {QStringLiteral("Genre"), QStringLiteral("1")}});
    Picture1->setObjectName(QStringLiteral("Picture1"));
    // The v1.1 row splits the 30-byte comment into 28 + 1 + 1, a zero byte and the track number,
    // so the total stays 125.
    Picture2 = LayoutDiagram(this, {{QStringLiteral("Song Title"), QStringLiteral("30")},
                                    {QStringLiteral("Artist"), QStringLiteral("30")},
                                    {QStringLiteral("Album"), QStringLiteral("30")},
                                    {QStringLiteral("Year"), QStringLiteral("4")},
                                    {QStringLiteral("Comment"), QStringLiteral("28")},
                                    {QStringLiteral("0"), QStringLiteral("1")},
                                    {QStringLiteral("Track"), QStringLiteral("1")},
                                    {QStringLiteral("Genre"), QStringLiteral("1")}});
    Picture2->setObjectName(QStringLiteral("Picture2"));
    LayOutInformationWindow(
        this, "frmAbout3", QStringLiteral("About ID3 Tag v1.1"),
        {Paragraph(QStringLiteral("The ID3 tag v1 lies at the very end of an MP3 file and always takes 128 bytes: "
                                  "the letters \"TAG\" followed by fixed fields for the song title, artist, album, "
                                  "year, a comment and a genre number. A field shorter than its room is filled with "
                                  "zero bytes."),
                   this),
         Paragraph(QStringLiteral("ID3 tag v1 (field sizes in characters, the genre in bytes):"), this), Picture1,
         Paragraph(QStringLiteral("ID3 tag v1.1 takes the last two bytes of the comment: a zero byte, then the track "
                                  "number. The comment keeps 28 characters:"),
                   this),
         Picture2},
        QSize(620, 290));
}

frmAbout4::frmAbout4(QWidget* parent) : InformationWindow(parent) {
    // This diagram shows order, not sizes: only the header has a byte count, and the other cells
    // name what each part holds.
    Image2 = LayoutDiagram(this, {{QStringLiteral("ID3v2 header"), QStringLiteral("10 bytes")},
                                  {QStringLiteral("Frame"), QStringLiteral("title")},
                                  {QStringLiteral("Frame"), QStringLiteral("artist")},
                                  {QStringLiteral("Frame ..."), QStringLiteral("picture")},
                                  {QStringLiteral("Padding"), QStringLiteral("zero bytes")},
                                  {QStringLiteral("MPEG audio frames"), QStringLiteral("the music")}});
    Image2->setObjectName(QStringLiteral("Image2"));
    LayOutInformationWindow(
        this, "frmAbout4", QStringLiteral("About ID3 Tag v2.3"),
        {Paragraph(QStringLiteral("The ID3 tag v2 is a block of frames placed before the audio data. Each frame holds "
                                  "one kind of information: the title, the album, the performer, the lyrics, pictures "
                                  "and much more."),
                   this),
         Paragraph(QStringLiteral("It is built to grow: a reader skips the frames it does not know. A frame may hold "
                                  "up to 16 MB and the whole tag up to 256 MB."),
                   this),
         Paragraph(QStringLiteral("Texts may be written in Unicode, and texts such as comments and lyrics carry a mark "
                                  "of their language."),
                   this),
         Paragraph(QStringLiteral("The tag stays compact: a completely filled ID3 tag v1 becomes only 56 bytes larger "
                                  "when it is stored as an ID3 tag v2."),
                   this),
         Paragraph(QStringLiteral("Frames for a rating and a play counter let players remember how a track is liked "
                                  "and how often it was played."),
                   this),
         Image2},
        QSize(620, 320));
}

// Shared by the three information windows: OK accepts, which ends exec and lets OpenHelpWindow
// destroy the window.
void InformationWindow::OKButton_Click() { accept(); }

FormRevision::FormRevision(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormRevision"));
    setWindowTitle(QStringLiteral("Orvo's MP3 Tunarium - Revision History"));
    setModal(true);
    Text2 = new QPlainTextEdit(this);
    Text2->setReadOnly(true);
    // The history is stored with CRLF line ends; each pair becomes one newline for the editor,
    // which is read-only so the text cannot be changed.
    Text2->setPlainText(QString::fromUtf8(kRevisionHistory).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    Command1 = Button(QStringLiteral("Close"), this);
    Command1->setDefault(true);
    auto* all = new QVBoxLayout(this);
    all->addWidget(Text2, 1);
    all->addLayout(ButtonRow(Command1));
    setFixedSize(560, 420);
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
}

// Centres on the screen's full geometry, not its work area, with integer halves: a 1920 by 1080
// screen at 0,0 and the 560 by 420 window give 680,330; with no screen the window stays where it
// is.
void FormRevision::Form_Load() {
    if (const QScreen* s = screen()) {
        const QRect area = s->geometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
}

void FormRevision::Command1_Click() { accept(); }

// ---------------------------------------------------------------------------------------------
// The menu handlers

void Base::mnu_Help_Contents_Click() { OpenInBrowser(HelpIndexAddress()); }
// Opens the address found in the default tag comment; when none is found, the address passed on is
// empty.
void Base::mnu_Help_Web_Click() { OpenInBrowser(HomePageAddress()); }
// Each of these handlers builds a fresh modal window, centres it over the main window and returns
// only once that window is closed.
void Base::mnu_help_revision_Click() { OpenHelpWindow<FormRevision>(this); }
void Base::mnu_Help_About_Click() { OpenHelpWindow<frmAbout>(this); }
void Base::mnu_Help_About_MP3_Click() { OpenHelpWindow<frmAbout2>(this); }
void Base::mnu_Help_About_Tag1_Click() { OpenHelpWindow<frmAbout3>(this); }
void Base::mnu_Help_About_Tag2_Click() { OpenHelpWindow<frmAbout4>(this); }
