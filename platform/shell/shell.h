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
// (AppIconName) when that names the program itself). A file is written only when its content
// differs from what is there. True when a file was written.
bool PublishFileType(const QString& type);

// --- The program's icon -------------------------------------------------------------------
// The name of the program's icon in the desktop's icon theme.
QString AppIconName();
// $XDG_DATA_HOME/icons/hicolor/scalable/apps/<AppIconName>.svg
QString AppIconFile();
// Installs the drawing `svg` as the program's icon; written only when it differs from what is
// there. True when it was written.
bool InstallAppIcon(const QByteArray& svg);

// Tells the desktop that associations changed: rebuilds the MIME and desktop-entry caches
// under $XDG_DATA_HOME (update-mime-database, update-desktop-database, when installed).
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

// --- Opening --------------------------------------------------------------------------------
// Opens a web page (or any URL) with the desktop's handler.
bool OpenUrl(const QString& url);
// Opens a local file or folder with the desktop's handler.
bool OpenPath(const QString& path);

}  // namespace shell
