#pragma once
// The windows of the Help menu: the About window, the three information windows (MP3, ID3
// tag v1.1, ID3 tag v2.3) and the revision history; the browser commands and the start of
// the System Information program.

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The program's version: major, minor and revision.
constexpr int kProgramMajor = 4;
constexpr int kProgramMinor = 1;
constexpr int kProgramRevision = 0;

// The root key of the machine store that GetKeyValue reads.
constexpr quint32 HKEY_LOCAL_MACHINE = 0x80000002u;

// Places `window` centred over `owner` as the Help menu does: each difference of the outer
// sizes is taken in twips, rounded to a whole twip (halves to even) and halved towards zero.
void CenterOverOwner(QWidget* window, QWidget* owner);

// Opens `address` (a web address or a local page) in the desktop's default application for
// HTML pages; reports a missing or failing browser with the program's message boxes.
void OpenInBrowser(const QString& address);
// The local help index beside the program and the maker's home page.
QString HelpIndexAddress();
QString HomePageAddress();

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);
    void Form_Load();
    void cmdOK_Click();
    void cmdSysInfo_Click();
    // Starts the System Information program named by the machine store, or says it is
    // unavailable.
    static void StartSysInfo();
    // Reads a value of the machine store under `keyRoot` (only HKEY_LOCAL_MACHINE exists):
    // strings as their text, 32-bit numbers as "&h" followed by the hexadecimal digits of their
    // bytes from the last to the first, each without a leading zero; a value's last byte is
    // dropped when it is zero. False (and an empty text) when the key or value is missing or
    // longer than 1024 bytes; a value of another type leaves `KeyVal` as it was.
    static bool GetKeyValue(quint32 keyRoot, const QString& KeyName, const QString& SubKeyRef, QString& KeyVal);

    QLabel* picIcon = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblDescription = nullptr;
    QLabel* lblDisclaimer = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdSysInfo = nullptr;
};

// The three information windows share one shape: texts and diagrams, a picture `Image1` and
// an OK button `OKButton` that unloads the window.
class InformationWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    void OKButton_Click();
    QLabel* Image1 = nullptr;
    QPushButton* OKButton = nullptr;
};

// About MP3.
class frmAbout2 : public InformationWindow {
    Q_OBJECT
public:
    explicit frmAbout2(QWidget* parent = nullptr);
};

// About ID3 Tag v1.1.
class frmAbout3 : public InformationWindow {
    Q_OBJECT
public:
    explicit frmAbout3(QWidget* parent = nullptr);
    QWidget* Picture1 = nullptr;  // the ID3v1 layout
    QWidget* Picture2 = nullptr;  // the ID3v1.1 layout
};

// About ID3 Tag v2.3.
class frmAbout4 : public InformationWindow {
    Q_OBJECT
public:
    explicit frmAbout4(QWidget* parent = nullptr);
    QWidget* Image2 = nullptr;  // a block diagram of a tagged file
};

class FormRevision : public QDialog {
    Q_OBJECT
public:
    explicit FormRevision(QWidget* parent = nullptr);
    // Centres the window on its screen.
    void Form_Load();
    void Command1_Click();
    QPlainTextEdit* Text2 = nullptr;
    QPushButton* Command1 = nullptr;
};
