#pragma once
// Stateless path, file and time helpers that every subsystem calls.
// Paths use "/" as the separator.

#include <QString>
#include <QStringList>

// True when the path names an existing file (or folder); never raises.
bool FileExists(const QString& path);
// The path without its last "/" and the name behind it ("/music/a.mp3" -> "/music").
// A path without any "/" gives "".
QString GetParentFolder(const QString& path);
// The text right of the last "/"; the whole path when it holds none; "" when it ends in "/".
QString GetFileNamePart(const QString& path);
// The path ending in "/" (an empty path gives "/").
QString AddTrailingBackslash(const QString& path);
// Minutes (at least two digits) and seconds: 125 -> "02:05", 6005 -> "100:05".
QString FormatMinSec(qint32 seconds);
// Hours only when non-zero: 59 -> "00:59", 3725 -> "01:02:05".
QString FormatDuration(qint32 seconds);
// Waits while letting the message loop run (sleeping between its events); always yields at
// least once.
void WaitMilliseconds(double milliseconds);
// The number at the start of a text: leading blanks and tabs skipped, an optional sign, then
// the decimal digits ("7/12" -> 7, " 03" -> 3, "1/5" -> 1); 0 when the text does not start with
// a number ("", "x7", "/5"). Held to the 32-bit range. Track numbers are taken from track texts
// ("track/total") this way.
qint32 NumberAtStart(const QString& text);
// The text before the first NUL character.
QString TrimAtNull(const QString& text);
// `head`, then the first 20 of `names` one a line ("\n\r" before each), then "..." when there
// are more: the files or folders a command over many of them names in its report. A box that
// listed them all would outgrow the screen (its button out of reach) with a few hundred.
QString NamedPathsText(const QString& head, const QStringList& names);
// Linux has no short path form: the path itself when it exists, else "".
QString GetShortPath(const QString& path);
// The text with $NAME and ${NAME} references expanded from the environment.
QString ExpandEnvString(const QString& text);

class QWidget;

// The current path of a special folder without a trailing "/": 13 the user's music folder,
// 28 the local application-data folder ($XDG_DATA_HOME), 39 the user's pictures folder;
// "" for an identifier that is not known.
QString GetSpecialFolder(qint32 folderId);

// The two dialogs below are part of the tun_settings library (they show windows).

// The open (mode 1) or save (any other mode) file dialog. `filter` holds pairs of a
// description and a pattern, each followed by a NUL character; the first pair is preselected.
// Returns "" when cancelled; one full path; or, for several files of a multi-select dialog,
// the folder (no trailing "/") followed by the file names, all joined with "|".
QString ShowFileDialog(QWidget* owner, qint16 mode, const QString& title, const QString& initialName,
                       const QString& filter, const QString& initialFolder, const QString& defaultExtension,
                       bool multiSelect);

// The folder picker: the chosen folder without a trailing "/" (the root stays "/"), "" when
// cancelled.
QString BrowseForFolder();
