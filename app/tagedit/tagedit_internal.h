#pragma once
// Small pieces shared by the tag editing files of the main window.

#include "app/library/txn/command_transaction.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class QComboBox;
class QLineEdit;
class QWidget;


namespace tagedit {

// The typing widths of the ID3v2.3 panel's Track and Year fields.
constexpr int kTag2TrackWidth = 2;
constexpr int kTag2YearWidth = 4;

// Widens a Track field, when its font needs it, so that a track with its total ("01/12",
// "10/10") shows whole; it grows to the right up to `right` (the next control's left edge)
// at most.
void FitTrackField(QLineEdit* field, int right);

// Puts a text from a tag into a field whole: the field's width limits what the user types, so a
// longer text widens the limit to its own length instead of being cut (and then written cut).
void ShowWholeText(QLineEdit* field, const QString& text, int width);

// The ID3v1.1 track byte of a track field: the number at its start; a number outside 0 to
// 255 (only possible by pasting) does not fit the byte and counts as 0.
quint8 Id3v1TrackByte(const QString& text);

// The last two characters of the decimal text of n + offset ("05" for 5 + 100).
QString LastTwoDigits(qint64 n, int offset);

// The total of a track text "n/m": m as a plain number ("12" for "1/12" or "01 / 012"); "" when
// the text has no number at its start, no "/" after it, or no total above 0 after that.
QString TrackTotal(const QString& text);

// The TRCK text every tag window writes for a track text: the number at its start with at
// least two digits, followed by "/" and its total when it has one ("7" -> "07",
// "5/10" -> "05/10", "1/12" -> "01/12", "123/150" -> "123/150"); "" for a text of blanks only.
QString TrackTextToWrite(const QString& text);

// True for a track text that TrackTextToWrite only re-formats: a number, optionally followed
// by "/" and a total above 0 (blanks around them allowed).
bool IsPlainTrackNumber(const QString& text);

// The TRCK text a writer writes from a track field that showed `shown` when the track `read`
// was loaded: a field left as shown keeps a text that is no plain number ("A1", "1 of 12")
// as read; any other text is written by TrackTextToWrite.
QString TrackToWrite(const QString& field, const QString& shown, const QString& read);

// The COMM text a writer writes from a comment field, when the comment read from the file was
// `read`: the field trimmed, or the default comment when that is empty; a field that differs
// from the read comment only by blanks around it gives the read comment itself, so that the
// writer keeps it unchanged (with its language and description).
QString CommentToWrite(const QString& field, const QString& read);

// The TPE2 text a writer writes for a track: "Various Artists" for a compilation; otherwise
// the album artist read from the file, unless that was "Various Artists" (then none).
QString AlbumArtistToWrite(bool variousArtists, const QString& read);

// Line break of the multi-line messages: a line feed followed by a carriage return.
inline const QString kLineBreak = QStringLiteral("\n\r");

// The failure message of an ID3v2.3 rewrite.
void ShowTag2UpdateError();

// True, after one message naming it, when the track at `path` has no write permission for the
// user: no writer changes it (replacing it would only need the folder's permission). While a
// ReadOnlyTracks collects, the track is noted for its message instead.
bool RefuseReadOnlyTrack(const QString& path);

// The read-only tracks that the writers refuse while a command over many tracks runs, named in
// one message when it ends (Report, or the end of the object), not in one box per track: a
// collection that the user cannot write would otherwise ask for a click per track. Of nested
// ones the outermost collects.
class ReadOnlyTracks {
public:
    ReadOnlyTracks();
    ~ReadOnlyTracks();
    ReadOnlyTracks(const ReadOnlyTracks&) = delete;
    ReadOnlyTracks& operator=(const ReadOnlyTracks&) = delete;
    // Shows the message now when any track was refused (once).
    void Report();

private:
    bool collects_ = false;
};
// The file a track's path names: the file a symbolic link names ("" when it names none), else
// the path itself.
QString TrackFileItself(const QString& path);
// Before a step reads or writes the track `path`: a written copy of it that the running batch
// holds for its next flush takes the track's place now.
void PlaceHeldCopyOf(const QString& path);

// Ends a tag-writing command's transaction and tells the user once what did not reach the disk:
// a flush that failed, with the system's reason (what was written may not be on the disk), or
// else a record change that could not be saved (the library file then disagrees with the tracks
// until it is refreshed). False then.
bool EndTagCommand(CommandTransaction& command);

// True when the file ends in an ID3v1.1 block ("TAG" 128 bytes before its end).
bool HasId3v1Block(const QString& path);

// The ID3v1.1 block of a file as other programs show its fields: texts up to a first zero
// character with the blanks around them removed, the track byte as its number ("" for 0 or an
// ID3v1.0 block), the genre byte as the name of a listed genre ("" for any other byte). All ""
// for a file without the block. The shared record Id3v1Record is left as it was.
struct Id3v1Texts {
    QString title, artist, album, year, comment, track, genre;
};
Id3v1Texts ReadId3v1Texts(const QString& path);

// The ID3v1 comment a file holds now (28 characters as stored, 30 in an ID3v1.0 block; blanks
// without a block), for
// writers that have no comment field of their own. Id3v1Record is left as it was.
QString StoredId3v1Comment(const QString& path);

// The Genre column of a track whose tag gives the genre `genre`: "Unknown" for none, as the
// library scan shows it, so that every command that reads the tag shows the same.
QString RowGenre(const QString& genre);

// The ID3v1.1 genre byte for a genre text: the position of a listed genre (0 to 147); 148
// ("Unknown") for no genre or "Unknown"; 149 for a genre of the user's own.
int Id3v1GenreIndex(const QString& genre);

// The click rule of a genre list beside its genre text: a standard genre or "Unknown" puts
// its name into the text and locks it; "User Defined" frees the text and keeps it; no
// choice changes nothing.
void ApplyGenreChoice(const QComboBox* genres, QLineEdit* genreText);

// The picture open dialog of the tag windows ("Open", JPEG files, starting in ArtFolder,
// which becomes the pictures folder when it is empty): the chosen path, or "" when nothing
// (or a file that does not exist) was chosen.
QString AskForPicture(QWidget* owner);
// Remembers the folder of a chosen picture as ArtFolder, in the settings too.
void RememberPictureFolder(const QString& picture);

// Gives one field the key rules of the tag fields: Enter is swallowed and moves the focus
// to `next()` (never pressing a button); with `digitsOnly` every typed character above 31
// that is not a digit is swallowed; getting the focus selects the whole text of a text box.
void InstallFieldKeys(QWidget* field, std::function<QWidget*()> next, bool digitsOnly = false);

// Runs the message loop until `window` is hidden (the modal show of the tag windows, which are
// only ever hidden by their buttons and frames); returns at once when it is not shown.
void WaitUntilHidden(QWidget* window);

// Keeps a library list's current row, and the other selected rows, selected over a write
// that moves rows or sorts the list again (a sort drops the selection), and scrolls the
// current row into view afterwards. Rows are known by their track ID.
class KeepSelection {
public:
    explicit KeepSelection(listview::ListView* list);
    ~KeepSelection();
    KeepSelection(const KeepSelection&) = delete;
    KeepSelection& operator=(const KeepSelection&) = delete;

private:
    listview::ListView* list_;
    QString current_;
    QSet<QString> selected_;
};

// The library list's rows by their track's path, for a command that looks up the row of many
// files while no row is added, removed or moved (Quick Retag of a folder or a tree): while it
// lives, Base::FindLibraryRowByPath answers from it (the first row of each path, as the walk
// over the rows finds it) instead of walking every row per file. With `folder`, only the rows of
// that folder and the folders below it are held (the files the command walks); a path elsewhere,
// or a list whose row count changed meanwhile, is looked up by the walk over the rows.
class IndexedLibraryRows {
public:
    explicit IndexedLibraryRows(const listview::ListModel* rows, const QString& folder = QString());
    ~IndexedLibraryRows();
    IndexedLibraryRows(const IndexedLibraryRows&) = delete;
    IndexedLibraryRows& operator=(const IndexedLibraryRows&) = delete;

private:
    bool owns_ = false;  // of nested ones, the outermost made the index
};

// Switches a list's automatic sorting off while rows are changed by index, and on again
// (sorting once) afterwards, so that a row whose sort text changes does not move under the
// loop; the selection stays as it was.
class SortPause {
public:
    explicit SortPause(listview::ListView* list) : keep_(list), pause_(list) {}
    SortPause(const SortPause&) = delete;
    SortPause& operator=(const SortPause&) = delete;

private:
    KeepSelection keep_;          // restores the selection after the sort that ends the pause
    listview::SortPause pause_;   // ends first (members end in reverse order)
};

}  // namespace tagedit
