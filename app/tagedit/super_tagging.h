#pragma once
// The album tagging window `SuperTagging`: one album's tracks edited in one go (album artist,
// album name, genre, year, the various-artists box, a cover, and per track its title, artist
// and place). In tag mode its entries are the selected library rows and OK rewrites their tags;
// in convert mode the user adds WAV or WMA files that OK converts to MP3 with the converter
// control, tags and adds to the library. The window is created once and only hidden.

#include "platform/automation/automation.h"
#include "platform/ui/event_filters.h"

#include <QString>
#include <QVector>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class Base;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class ProgressBar;
class QProgressBar;
class QPushButton;
class QScrollBar;

// Set by the openers before they show the window: True opens it in convert mode.
extern bool AlbumConvertMode;
// The file type "Add Track(s)..." offers in convert mode: 1 WAV, 2 WMA; 0 from the tag buttons.
extern qint16 AlbumConvertSource;

// One track of the album.
struct AlbumEntry {
    int EntryRow = 0;  // tag mode: the row in MP3_List (a library has more rows than 16 bits count)
    QString EntryArtist, EntryAlbum, EntryTrack, EntryTitle, EntryTime, EntryYear, EntryGenre, EntryVA, EntryFolder,
        EntryFileName;
    bool EntryHasFile = false;
    // Tag mode: the track text the entry's row held (it moves with the entry, while EntryTrack
    // stays with the place).
    QString EntryReadTrack;
};

class SuperTagging : public QWidget {
    Q_OBJECT
public:
    explicit SuperTagging(Base* owner);
    ~SuperTagging() override;

    static constexpr int kRows = 25;

    // ---- Controls
    QFrame* Picture1 = nullptr;
    std::array<QLineEdit*, kRows> TextVA{};
    std::array<QLineEdit*, kRows> TextSong{};
    std::array<QLabel*, kRows> LabelNumber{};
    QScrollBar* VScroll1 = nullptr;
    QLabel* LabelVA = nullptr;
    QLabel* LabelTitles = nullptr;
    QLabel* LabelName = nullptr;
    QPushButton* cmdAddTracks = nullptr;
    QPushButton* cmdRemoveTrack = nullptr;
    ProgressBar* ProgressBar1 = nullptr;  // painted with the window, not at every value
    QGroupBox* Frame1 = nullptr;
    QLabel* LabelArtist = nullptr;
    QLabel* LabelAlbum = nullptr;
    QLabel* LabelYear = nullptr;
    QLabel* LabelGenre = nullptr;
    QLabel* LabelCover = nullptr;
    QLabel* LabelTrackCount = nullptr;
    QLineEdit* TextArtist = nullptr;
    QLineEdit* TextAlbum = nullptr;
    QLineEdit* TextYear = nullptr;
    QLineEdit* TextGenre = nullptr;
    QComboBox* Combo_Genre = nullptr;
    QCheckBox* CheckVA = nullptr;
    QComboBox* ComboCover = nullptr;
    QPushButton* CommandBrowseCover = nullptr;
    QLabel* TagCover = nullptr;
    QLineEdit* TextTrackCount = nullptr;
    QPushButton* CommandTrackPlus = nullptr;
    QPushButton* CommandTrackMin = nullptr;
    QFrame* Picture2 = nullptr;
    QPushButton* CommandUp = nullptr;
    QPushButton* CommandDown = nullptr;
    QPushButton* CommandOK = nullptr;
    QPushButton* CommandCancel = nullptr;
    // The converter control; created at the first conversion and kept with the window.
    std::unique_ptr<automation::DispatchObject> cWavomat1;
    // The rows' focus filters: they call into the window, so they go before its boxes do (a box
    // destroyed with the window loses its focus first).
    QVector<QObject*> rowFocusFilters_;

    // ---- Window state
    // Counts of entries: a selection of library rows can hold more than 16 bits count.
    int EntryCount = 0;
    int FileEntryCount = 0;
    QString AlbumArtist, AlbumName, AlbumGenre, AlbumYear;
    qint16 AlbumGenreIndex = -1;
    bool AlbumLoading = false;
    qint16 SelectedRow = 0;
    QString SavedCoverPath, SavedReadCoverPath, SavedTLEN;
    bool ConversionDone = false;
    bool ConversionFailed = false;
    // The pause that lets the window settle at the end of activation, "+" and "-" while the
    // message loop runs (milliseconds).
    int SettleMilliseconds = 1000;

    // Entry i, counted from 1.
    AlbumEntry& Entry(int i) { return entries_[i - 1]; }
    const AlbumEntry& Entry(int i) const { return entries_[i - 1]; }

    // Shows the window modally: activation, then the loop until OK, Cancel or the close box
    // hides it.
    void ShowModal();

    void Form_Activate();
    void ClearAlbumWindow();
    void AddTrackEntry(const QString& path, const QString& folder, const QString& fileName);
    void SwapEntries(int i, int j);
    void ShowEntryFileName(int row);

    void cmdAddTracks_Click();
    void CommandOK_Click();
    void CommandCancel_Click();
    void CheckVA_Click();
    void Combo_Genre_Click();
    void ComboCover_Click();
    void CommandBrowseCover_Click();
    void TextSong_Change(int index);
    void TextVA_Change(int index);
    void RowGotFocus(int index);
    void CommandUp_Click();
    void CommandDown_Click();
    void VScroll1_Change();
    void CommandTrackPlus_Click();
    void CommandTrackMin_Click();

    void ApplyAlbumTags();
    // Tag mode: rewrites the file, row, record and play-list row of library row `Row`, whose
    // texts were `before` the window changed them; false when the write failed (file, row and
    // record are then as before).
    bool TagLibraryEntry(int Row, const QStringList& before);
    bool ConvertEntryToMp3(const QString& Source, const QString& Target, int Entry);
    // Tags a converted file; false when a tag could not be written.
    bool TagConvertedEntry(int Entry, const QString& Target);
    void ExtractTrackCover(const QString& Path);

    void cWavomat1_Progress(qint32 lPercent);
    void cWavomat1_Done();
    void cWavomat1_Error(qint32 lErrNum, const QString& sErrDescription);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class ConverterEvents;
    // The controls: the track rows with their scroll bar, name, progress and add/remove buttons;
    // the album details frame; the buttons' and boxes' handlers.
    void BuildControls();
    void BuildTrackRows();
    void BuildAlbumDetails();
    void ConnectControls();
    // The steps of activation: the window set up for its mode (the shared tag set's cover and
    // TLEN put aside, an empty entry list); the empty conversion window; or the selected rows
    // read into entries ordered by their track numbers (returned, by entry), the album fields
    // shown from the first entries that hold them, the entries numbered and shown, and the
    // cover list and artist choice set with the fields as shown remembered.
    void SetUpForMode(bool convert);
    void ActivateForConversion();
    std::vector<qint32> ReadSelectedEntries();
    void ShowFirstAlbumFields();
    void NumberAndShowEntries(const std::vector<qint32>& numbers);
    void ShowCoverAndArtistChoice();
    // Selects visible row `row` by the selection rule (with no entries nothing is selected).
    void SelectRow(int row);
    void ShowRow(int row, int entry);
    void SetNumberColours(int row, bool highlighted);
    void SetScrollRange(int count);
    // The four album text boxes take their field unless the window is filling itself.
    void AlbumTextChanged(QLineEdit* box, QString* field);
    void ShowCoverFile(const QString& file);
    void Settle();
    // "+" and "-": the rows emptied before the count changes, shown again after it, and the
    // selection, focus and settle pause that end both.
    void ClearRowsForRecount(bool artistBoxesToo);
    void ShowRowsAfterRecount();
    void FinishRecount();
    // A new last entry with the texts every new entry starts with (number, artist, album,
    // track, title); the caller fills the rest.
    AlbumEntry& AppendEntry();
    // The entry list's count changes to `count`.
    void ResizeEntries(int count);
    // The row number text of entry `n`.
    static QString TwoDigits(int n);
    // The converter, created when needed; nullptr (after one message per OK) when it cannot be.
    automation::DispatchObject* Converter();
    void FillConvertedTagSet(int entry, const QString& target);

    Base* owner_;
    QVector<AlbumEntry> entries_;
    QString addFolder_;  // the folder of the last "Add Track(s)..."
    std::unique_ptr<ConverterEvents> events_;
    // The album fields and the various-artists box as activation showed them: a field the user
    // leaves so gives each track the value its own file holds.
    QString shownArtist_, shownAlbum_, shownGenre_, shownYear_;
    int shownGenreIndex_ = -1;
    bool shownVA_ = false;
    bool genreKept_ = false;  // while OK runs: each track keeps its own genre
    bool quitting_ = false;   // the application is ending: the close box is not refused
    bool converterMessageShown_ = false;
    bool conversionStopped_ = false;
    QString restoredCover_;
    ui::EventFilters filters_;  // the quit watcher on the application, taken off with the window
};
