#pragma once
// The filename tagging window `FilenameTag`: builds the ID3 tags of MP3 files from the words of
// their file names. It loads a file from a folder (double-click on the name box) or from the
// library list, offers every run of words of the cleaned name as artist, album and title, and
// writes ID3v1.1, ID3v2.3 or both; then it can move on to the next file of the folder or of
// the library. The window lives as long as the main window and is only hidden by Close.

#include "platform/dirlist/dirlist.h"
#include "platform/ui/event_filters.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>

class Base;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace filenametag {

// A file name without its extension as the window cleans it: "_", "-", "%20" and any other
// "%" become blanks, runs of blanks one blank, no blanks at the ends.
QString CleanName(const QString& name);
// Every run of consecutive words of the cleaned name, by start word and then by length
// (k words give k(k+1)/2 phrases; an empty name gives one empty phrase).
QStringList NamePhrases(const QString& name);

}  // namespace filenametag

class FilenameTag : public QWidget {
    Q_OBJECT
public:
    explicit FilenameTag(Base* main);
    ~FilenameTag() override;

    // ---- Controls
    QLabel* Label30 = nullptr;  // "Filename:"
    QPlainTextEdit* FilenameText = nullptr;
    QFrame* FrameFilenameTag = nullptr;
    QFrame* SubTagBox = nullptr;
    QFrame* TagUpdateBox = nullptr;
    QComboBox* FT_Tag2_Combo_Artist = nullptr;
    QComboBox* FT_Tag2_Combo_Album = nullptr;
    QComboBox* FT_Tag2_Combo_Title = nullptr;
    QLineEdit* FT_Tag2_Text_Track = nullptr;
    QLineEdit* FT_Tag2_Text_Year = nullptr;
    QCheckBox* FT_Tag2_VA = nullptr;
    QComboBox* FT_Tag2_Combo_Genre = nullptr;
    QLineEdit* FT_Tag2_Text_Genre = nullptr;
    QLineEdit* FT_Tag2_Text_Comment = nullptr;
    QLabel* FT_Cover_Tag = nullptr;
    QPushButton* FT_CommandCover = nullptr;
    std::array<QRadioButton*, 3> FT_Option1{};
    QCheckBox* FT_Check_Autoselect = nullptr;
    QPushButton* FT_Command_Write_Tag = nullptr;
    QPushButton* FT_Command_Previous = nullptr;
    QPushButton* FT_Command_Next = nullptr;
    QPushButton* Command2 = nullptr;  // "Close"

    // ---- Procedures and handlers
    // The opening steps of Extra > Filename Tagging on this window (fields emptied, shown).
    void OpenWindow();
    void InitFilenameTag(const QString& Track, const QString& Path, const QString& File, bool LibFile,
                         int LibraryIndex);
    void Load_FT_Cover();
    void FilenameText_DblClick();
    void FT_Cover_Tag_DblClick();
    void FT_CommandCover_Click();
    void FT_Tag2_Combo_Genre_Click();
    void FT_Command_Write_Tag_Click();
    void FT_Command_Previous_Click();
    void FT_Command_Next_Click();
    void Command2_Click();

    // The file loaded last and its mode (kept over closing and reopening).
    QString LoadedTrack() const { return track_; }
    QString LoadedPath() const { return path_; }
    QString LoadedFile() const { return file_; }
    bool LoadedFromLibrary() const { return libFile_; }
    int LoadedIndex() const { return libraryIndex_; }

    // The main window's hidden file list of the folder walks (pattern "*.mp3").
    dirlist::FileLister File1;

protected:
    void closeEvent(QCloseEvent* event) override;  // Form_QueryUnload: the close box is refused
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls: the filename box, the tag box, the update box, the tab order, the handlers.
    void BuildControls();
    void BuildTagBox();
    void BuildUpdateBox();
    void ConnectControls();
    void LoadTagIntoForm(const QString& file);
    // Selects genre entry `n` and runs the genre-list rule, as a click does.
    void SelectGenre(int n);
    // The genre list and text for a TCON text read from a tag.
    void ShowTagGenre(const QString& tcon);
    // The window's values into FileNameTagSet before a write.
    void FillTagSetFromWindow(const QString& trackPath);
    // Reads File1 again over the loaded folder; false when it holds no file.
    bool ListLoadedFolder();
    // Loads library row `row` (1-based) with `index` as the remembered row index.
    void LoadLibraryRow(int row, int index);
    // The first library row in [from, to] whose path equals `path`; 0 when none.
    int LibraryRowOf(const QString& path, int from, int to) const;
    void AutoSelectNext();
    void SetNavigationEnabled(bool enabled);

    Base* main_;
    QString track_, path_, file_;
    bool libFile_ = false;
    int libraryIndex_ = 0;
    // Artist, album and title as the loaded file's tag held them.
    QString tagArtist_, tagAlbum_, tagTitle_;
    // The track text as read and as the Track field showed it, the album artist and the
    // comment as read (FileNameTagSet's copies are refilled by other reads meanwhile): what
    // the user leaves as it was is written as it was.
    QString tagTrack_, tagTrackShown_, tagYear_, tagYearShown_, tagBand_, tagCommentText_, tagCommentLanguage_, tagCommentDescription_;
    bool genreRead_ = false;  // the loaded file's ID3v2 tag held a genre
    bool quitting_ = false;
    bool hooked_ = false;  // the InitFilenameTag hook was pointed at this window
    // The quit watcher on the application and this window's filters on its own controls, taken
    // off before the controls go.
    ui::EventFilters filters_;
};
