#pragma once
// The duplicates window `FrmScanDups`: play-list entries whose Title and Artist texts both
// equal those of another entry, one group at a time with a check box per row; the checked
// entries leave the play list, but never every entry of a group.

#include <QDialog>
#include <QString>
#include <QVector>

class Base;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// The handshake of the menu handler and the window's first scan.
extern bool DupScanDone;  // the window's load has finished its first scan
extern bool DupFound;     // the last scan found at least one pair

class FrmScanDups : public QDialog {
public:
    explicit FrmScanDups(Base* owner);

    QPlainTextEdit* Text0 = nullptr;
    QLineEdit* Text1 = nullptr;
    QTreeWidget* List_Tracks = nullptr;
    QPushButton* cmdPrev = nullptr;
    QPushButton* cmdNext = nullptr;
    QPushButton* cmdRescan = nullptr;
    QPushButton* cmdRemove = nullptr;
    QPushButton* cmdClose = nullptr;

    // Rebuilt by every scan; index 0 unused.
    QVector<QString> DupArtists, DupTitles, DupPaths;
    QVector<bool> DupGrouped;
    qint16 GroupCount = 0;
    QVector<QString> GroupCaptions;
    QVector<qint16> GroupFirstEntry;
    qint16 CurrentGroup = 0;
    QVector<qint16> GroupRowEntries;
    qint16 GroupRowCount = 0;

    void Form_Load();
    void cmdPrev_Click();
    void cmdNext_Click();
    void cmdRescan_Click();
    void cmdRemove_Click();
    void List_Tracks_Click();
    void cmdClose_Click();
    // The program's own unload (goes through, unlike the close box).
    void Unload();
    bool Unloaded() const { return unloaded_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void ScanDuplicates();
    void ShowDuplicateGroup();
    void ClosingMessage();

    Base* owner_;
    bool closing_ = false;
    bool unloaded_ = false;
};
