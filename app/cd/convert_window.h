#pragma once
// The conversion window `frmConvert`: converts the selected library tracks, one chosen file or
// every file of one type in a chosen folder between MP3, WAV and WMA with the converter control
// `cWavomat1`. One window serves six conversion kinds; the main window's conversion entries
// open it for a kind. Targets go to the library's quarantine folder (and are added to the
// library), next to each source, or into a chosen folder.

#include "platform/automation/automation.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <memory>

class Base;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

class frmConvert : public QWidget, private automation::EventSink {
    Q_OBJECT
public:
    explicit frmConvert(Base* owner);
    ~frmConvert() override;

    // ---- The texts of a kind (0 to 5).
    struct KindInfo {
        const char* caption;
        const char* sourceType;       // "MP3", "WAV", "WMA"
        const char* sourceExtension;  // ".mp3"
        const char* targetExtension;  // ".wav"
        qint16 convertTo;             // the converter's target format
    };
    static const KindInfo& Kind(int kind);
    // The target path of source `source` for a kind and a target choice (0 library quarantine
    // folder, 1 next to the source, 2 `targetFolder`).
    static QString TargetName(int kind, int targetChoice, const QString& source, const QString& targetFolder);

    // ---- Controls (names as the window's own)
    QGroupBox* frmSource = nullptr;
    std::array<QRadioButton*, 3> Option1{};
    std::array<QLineEdit*, 2> txtSource{};
    std::array<QPushButton*, 2> cmdSource{};
    QGroupBox* frmTarget = nullptr;
    std::array<QRadioButton*, 3> Option2{};
    QLineEdit* txtDest = nullptr;
    QPushButton* cmdDest = nullptr;
    QPushButton* cmdConvert = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* cmdClose = nullptr;
    QProgressBar* PrgCurrent = nullptr;
    QLabel* lblProgress = nullptr;

    // ---- Fields
    QString Tag;                  // the conversion kind as decimal text, "0" to "5"
    bool ConvertDone = false;
    bool ConvertAborted = false;
    qint16 SourceChoice = 3;      // 0 library selection, 1 file, 2 folder, 3 none
    qint16 TargetChoice = 3;      // 0 quarantine folder, 1 source folder, 2 chosen folder, 3 none
    QString SourceFolder;
    QString TargetFolder;

    // ---- Operations
    // Sets the kind, resets and presets the controls, shows the window.
    void Open(int kind);
    void Form_Activate();
    void Option1_Click(int Index);
    void Option2_Click(int Index);
    void cmdSource_Click(int Index);
    void cmdDest_Click();
    void cmdConvert_Click();
    bool ConvertFile(const QString& S, const QString& T);
    // Adds a converted file as a track of the library (a file that cannot be added goes).
    void AddConverted(const QString& T);
    void cmdStop_Click();
    void cmdClose_Click();

    // ---- The converter's events
    void cWavomat1_Progress(qint32 lPercent);
    void cWavomat1_Done();
    void cWavomat1_Error(qint32 lErrNum, const QString& sErrDescription);
    void cWavomat1_Stoped();

    // True while cmdConvert_Click runs its batch.
    bool BatchRunning() const { return batchRunning_; }
    // Whether the converter control could be created, and why not.
    bool ConverterCreated() const { return cWavomat1 != nullptr; }
    QString ConverterError() const { return createError_; }

protected:
    void closeEvent(QCloseEvent* event) override;  // Form_QueryUnload
    bool event(QEvent* event) override;

private:
    int KindNumber() const { return Tag.toInt(); }
    // Selects an option and runs its handler as a click would.
    void SelectOption1(int index);
    void SelectOption2(int index);
    bool LibrarySelectionReady() const;
    bool FileReady() const;
    // The folder check; false without a decision when the folder cannot be listed (the folder
    // box then shows "/").
    bool FolderReady(bool* decided);
    bool TargetReady() const;
    void SetBatchControlsEnabled(bool enabled);
    // The sources of the current choice, taken before the first conversion.
    QStringList BatchSources();

    void Event(automation::DispId id, QList<automation::Variant>& args) override;

    Base* owner_;
    std::unique_ptr<automation::DispatchObject> cWavomat1;
    QString createError_;
    bool batchRunning_ = false;
    bool stopped_ = false;      // the running file ended with Stoped
    bool unloading_ = false;    // cmdClose_Click: the close goes through
};
