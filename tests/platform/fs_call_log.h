// The system's file calls as the file code makes them. A program that links fs_call_log.cpp
// stands in for the system by defining linkat, link, rename, renameat2, fsync, fdatasync, syncfs,
// unlink, pread and open of its own (the executable's are the ones the file code calls); each
// records the call and passes it on (or fails it, where a test asks so).
//
// What a power cut leaves is the order of these calls: a name reaches the disk with its
// folder's flush (or any later journal commit), a file's data with its own flush or its
// filesystem's; a name that reaches the disk before its file's data names an empty file.

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <sys/stat.h>

namespace fscalls {

// In order: "name PATH DEV:INO" (a rename or link done), "data DEV:INO" (a file's flush),
// "folder PATH" (a folder's flush), "syncfs DEV", "unlink PATH", and the tests' own marks.
extern QStringList gCalls;
extern int gRefuseWith;     // the error linkat gives; 0 lets it through
extern int gLinkCalls;      // linkat calls so far
extern int gFailSyncsWith;  // the error fsync, fdatasync and syncfs give; 0 lets them through
extern QString gRenamedFrom;  // the old name of the last rename
// The next reads fail: one interrupted, then one that would block (as a filesystem that honours
// O_NONBLOCK for regular files answers).
extern int gFailReads;
// Files without a name (O_TMPFILE) are refused, as on a filesystem that has none.
extern bool gNoUnnamedFiles;
// Told of each open that may create a file at a name, before the open is made.
extern std::function<void(const char* path)> gBeforeCreate;

QString FileId(const struct stat& st);
// The device and inode of the file at `path` as the calls write them; empty when none.
QString FileIdOf(const QString& path);
// The index of the first call at or after `from` that starts with `prefix`; -1 when none.
qsizetype Find(const QStringList& calls, const QString& prefix, qsizetype from = 0);
// The index of the first name given to the file `id` ("DEV:INO"), under any path; -1 when none.
qsizetype FirstName(const QStringList& calls, const QString& id);
// Whether the data of the file `id` was flushed between the calls `from` and `to` (both
// excluded): by its own flush or by its filesystem's.
bool DataFlushed(const QStringList& calls, qsizetype from, qsizetype to, const QString& id);
// Whether the folder `folder` (on the device of the file `id`) was flushed between the calls
// `from` and `to` (both excluded).
bool FolderFlushed(const QStringList& calls, qsizetype from, qsizetype to, const QString& folder, const QString& id);
std::string Shown(const QStringList& calls);
// A new folder on another filesystem than the scratch folders (a tmpfs at /dev/shm); empty when
// there is none.
QString OtherFilesystemFolder();

}  // namespace fscalls
