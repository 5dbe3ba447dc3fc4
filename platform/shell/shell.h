#pragma once
// The desktop around the program: the user's special folders, the library file type and its
// association (the freedesktop way: a shared-mime-info type and a .desktop entry under
// $XDG_DATA_HOME), the single-instance lock, and opening pages and folders. No shell is run.

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

namespace shell {

// Special-folder identifiers the program passes.
enum : int { MusicFolderId = 13, LocalAppDataFolderId = 28, PicturesFolderId = 39 };

// The folder's path without a trailing "/": 13 the user's music folder, 28 $XDG_DATA_HOME,
// 39 the user's pictures folder; "" for any other identifier.
QString SpecialFolder(int id);

// Makes `path` a folder that only the user can enter (mode 0700): a missing folder is created
// so (its missing parents with the usual mode), never readable by others even for a moment
// whatever the umask; an existing one that others may read or enter is tightened. False when
// the path cannot be made such a folder (it names a file, or creating or tightening failed).
bool MakePrivateFolder(const QString& path);

// --- File types -------------------------------------------------------------------------
// The program's own record of file types and extensions, kept as keys of named text values
// (the value name "" is a key's default value), as the file-type registration reads and
// writes them. It lives in $XDG_DATA_HOME/OrvoTunarium/filetypes.ini; a write that changes
// nothing leaves the file alone.
QString ClassesStoreFile();
QString ClassesRead(const QString& keyPath, const QString& valueName, const QString& def = QString());
void ClassesWrite(const QString& keyPath, const QString& valueName, const QString& value);

// The MIME type name that stands for file type `type` ("OTLFile" -> "application/x-otlfile").
QString MimeTypeName(const QString& type);
// $XDG_DATA_HOME/mime/packages/orvotunarium-<type>.xml
QString MimePackageFile(const QString& type);
// $XDG_DATA_HOME/applications/orvotunarium-<type>.desktop
QString DesktopEntryFile(const QString& type);

// Writes the desktop's files for `type` from the record: the MIME type (description = the
// type key's default value, one glob per extension whose default value is `type`) and the
// program's desktop entry, shown in the desktop's menus, that also opens such a file
// (command = the default value of "<type>\shell\<verb>\command", a program path followed by
// " %1", for the first verb found; icon = "<type>\DefaultIcon", or the program's own icon
// (AppIconFile) when that names the program itself). A file is written only when its content
// differs from what is there. True when a file was written.
bool PublishFileType(const QString& type);

// --- The program's icon -------------------------------------------------------------------
// The name of the program's icon in the desktop's icon theme.
QString AppIconName();
// $XDG_DATA_HOME/icons/<AppIconName>.svg: an icon outside any theme, named by its path in the
// desktop entry (a theme folder of the user's own has no icon cache, and Qt then looks up every
// themed icon it is asked for in each of that theme's folders).
QString AppIconFile();
// Installs the drawing `svg` as the program's icon; written only when it differs from what is
// there. True when it was written. The copy that earlier versions put in the user's hicolor
// theme goes when it is this drawing, with the theme folders it leaves empty.
bool InstallAppIcon(const QByteArray& svg);

// Tells the desktop that associations changed: rebuilds the MIME and desktop-entry caches
// under $XDG_DATA_HOME (update-mime-database, update-desktop-database, when installed). With
// an application object the tools start once its message loop runs and are not waited for
// (calls before then start them once); without one they run at once.
void NotifyAssociationChanged();
// How often NotifyAssociationChanged ran in this process.
int AssociationChangeCount();

// --- Single instance ----------------------------------------------------------------------
// The lock named `name` ("Orvo_MP3_Tunarium") in the user's runtime folder (the data folder
// when there is none). A lock left behind by a crashed instance is taken over.
class InstanceLock {
public:
    explicit InstanceLock(const QString& name = QStringLiteral("Orvo_MP3_Tunarium"));
    ~InstanceLock();
    // True when this process now holds the lock (false: another instance runs).
    bool TryLock();
    void Unlock();
    bool IsLocked() const;
    QString FileName() const { return file_; }

private:
    QString file_;
    std::unique_ptr<QLockFile> lock_;
};

// --- One program per library ----------------------------------------------------------------
// The lock of one library, held while the library is open: an exclusive lock (flock) on the
// file "<record file>.lock" beside the library's record file, which also names its holder
// (user, host, process). It belongs to the catalogue, not to the library file that named it:
// every library file that names the same record file (a copy, a link, a hard link, another
// spelling of the path) meets the same lock, and so does every program whatever its user or
// runtime folder. It lies in the record file's own folder (a link at the record file's name
// is followed first), so that every path that reaches that folder reaches the same lock file.
// The record file itself is replaced by a rename now and then, so it cannot carry the lock
// alone; it is locked as well, for a second name of it in another folder (a hard link), whose
// lock file is another. The lock file is taken only as a regular file of the user's with one
// name, made for the user alone (mode 0600; an older one that others may open is narrowed), so
// that no other user can hold it. A lock another user's process holds, or a lock file of another
// user's, is said with that user's name, the file and what can be done. The system lets the lock
// go when the holder ends, however it ends.
class LibraryLock {
public:
    enum class Result {
        Held,     // this program holds the lock now
        InUse,    // another program holds it: the library must not be opened
        Absent,   // no lock file, and none was to be made: nobody holds the lock
        Refused,  // the lock cannot be taken (a link or folder at its name, a folder the user
                  // cannot write): the library must not be opened
    };
    LibraryLock() = default;
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
    // Lets go of a lock held and takes the one of the catalogue whose record file is
    // `recordFile`. InUse: `note` receives the holder's note as plain text (see PlainNote; ""
    // when it left none); Refused: the reason. Without `create` a missing lock file is not made
    // (Absent), so that a library refused for other reasons gets no new file.
    Result Take(const QString& recordFile, QString* note = nullptr, bool create = true);
    void Release();
    bool Held() const { return fd_ >= 0; }
    // The lock file of the catalogue whose record file is `recordFile`.
    static QString LockFileOf(const QString& recordFile);
    // A holder's note as it may be shown: printable characters only (no control or format
    // characters, so no line breaks or direction overrides), one line of at most 200 characters.
    static QString PlainNote(const QByteArray& raw);

private:
    int fd_ = -1;
    int recordsFd_ = -1;  // the record file itself, locked too
};

// --- The desktop's applications -------------------------------------------------------------
// The desktop entry (full path of its .desktop file) of the desktop's default application for
// `mimeType`, found the freedesktop way: the "Default Applications" and then the "Added
// Associations" of the mimeapps.list files ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, then the
// applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS; the desktop-specific lists of
// $XDG_CURRENT_DESKTOP before each plain one), and then any desktop entry whose MimeType lists
// the type and that no list removes. Hidden entries and entries without Exec are passed over.
// "" when there is none.
QString DefaultApplicationEntry(const QString& mimeType);

// The program and arguments that a desktop entry's Exec value runs for `address`: the quoting
// and escapes of the entry format are undone; %u, %U, %f and %F become the address (a local
// file as a path for %f and %F, as a file URL for %u and %U), %i the icon option, %c the name,
// %k the entry's file, %% a "%"; the deprecated codes go. With no file or URL code the address
// is added as the last argument. False when the value is empty or its quoting is broken.
bool ExpandDesktopExec(const QString& exec, const QString& address, const QString& entryFile, const QString& name,
                       const QString& icon, QString* program, QStringList* arguments);

// Starts the application of a desktop entry for `address`, detached and without a shell.
// False when the entry can't be read or its program can't be started; `error` then says why.
bool StartDesktopEntry(const QString& entryFile, const QString& address, QString* error = nullptr);

// --- The machine store ------------------------------------------------------------------------
// A read-only store of machine-wide values: "OrvoTunarium/machine.ini" in the first folder of
// $XDG_CONFIG_DIRS (default /etc/xdg) that has one. A section is a key path ("[A\B\C]", compared
// ignoring letter case, "/" and "\" alike); a line `name=value` or `"name"=value` holds a value:
// a string in double quotes (escapes \\, \" and \0 for a zero byte; the bytes are the UTF-8
// text, nothing added) or "dword:" followed by 8 hexadecimal digits (4 bytes, least significant
// first). The value name "@" is the key's default value.
enum class MachineValueType { None, String, Dword };
// The store file in use ("" when no folder has one).
QString MachineStoreFile();
// True when the store holds the key path (the key "opens").
bool MachineKeyExists(const QString& keyPath);
// Reads a value: its type and its bytes. False when the key or the value is missing or the
// value is not one of the two forms.
bool ReadMachineValue(const QString& keyPath, const QString& valueName, MachineValueType* type, QByteArray* data);

// --- Opening --------------------------------------------------------------------------------
// Opens a web page (or any URL) with the desktop's handler.
bool OpenUrl(const QString& url);
// Opens a local file or folder with the desktop's handler.
bool OpenPath(const QString& path);

}  // namespace shell
