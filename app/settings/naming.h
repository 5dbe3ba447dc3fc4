#pragma once
// The library's naming schemes (section DETAILS of the library file) and the builders that
// turn a track's tag values into its album folder and file name below the library folder.

#include <QString>

#include <array>

// One field of a scheme: the field word ("Artist", "Album", ...) and whether it is used.
struct SchemeEntry {
    QString name;
    bool used = false;
};

// A file-name scheme: six fields in order and the separator (index into SeparatorNames).
struct FileNameSchemeType {
    std::array<SchemeEntry, 6> entries;
    qint16 separator = 5;
};

// A folder scheme: four fields in order.
struct FolderSchemeType {
    std::array<SchemeEntry, 4> entries;
};

// The two file-name schemes by number: 0 A (artist albums), 1 B (various-artists albums).
extern std::array<FileNameSchemeType, 2> FileNameSchemes;
extern FileNameSchemeType& FileNameSchemeA;
extern FileNameSchemeType& FileNameSchemeB;
// The two folder schemes by number: 0 C (artist albums), 1 D (various-artists albums).
extern std::array<FolderSchemeType, 2> FolderSchemes;
extern FolderSchemeType& FolderSchemeC;
extern FolderSchemeType& FolderSchemeD;
// "True" or "False": only the exact text "True" puts a first-letter folder in front of scheme C.
extern QString FolderPrefix;

// Library file <-> globals <-> the options dialog's lists (OptionsValues).
void LoadFileNameScheme();
void SaveFileNameScheme();
void ShowFileNameScheme();
void ResetFileNameScheme();
void LoadFolderScheme();
void SaveFolderScheme();
void ShowFolderScheme();
void ResetFolderScheme();
// Empties the dialog's list `list` (0 and 1 the file-name schemes A and B, 2 and 3 the folder
// schemes C and D) and fills it with that scheme's default fields and ticks; nothing else.
void SetDefaultSchemeList(qint16 list);

// The text made usable as one part of a path: "/", "\", "*", "<", ">", "|", ":" and the
// double quote become "_", "?" and control characters are dropped, and a text of dots only
// ("." or "..") becomes "_".
QString MakeLegalFileName(const QString& text);

// The album folder (full path, no trailing "/") below LibraryFolder by folder scheme
// `schemeList` (2 scheme C for an artist album, 3 scheme D for a various-artists album), as
// the options dialog's lists say. Every level it adds is created on disk when missing. The
// path never leaves the library folder; with no library folder set it is "" and nothing is
// created.
QString BuildTargetFolder(qint16 schemeList, const QString& artist, const QString& album, const QString& genre,
                          const QString& year);
// The same path, with nothing created (a command that makes the folders itself and says when one
// cannot be made).
QString TargetFolderPath(qint16 schemeList, const QString& artist, const QString& album, const QString& genre,
                         const QString& year);

// The track's file name with ".mp3" by file-name scheme `schemeList` (0 scheme A, 1 scheme B).
QString BuildTargetFileName(qint16 schemeList, qint16 track, const QString& artist, const QString& album,
                            const QString& title, const QString& genre, const QString& year);
// The same for a track text as tags and rows hold it: the track number is the number at its
// start ("1/5" -> 1, NumberAtStart), 0 when it has none or a negative one.
QString BuildTargetFileName(qint16 schemeList, const QString& track, const QString& artist, const QString& album,
                            const QString& title, const QString& genre, const QString& year);
