#pragma once
// INI file access for the library file (sections GENERAL and DETAILS).
//
// Sections and keys are matched ignoring letter case; the order of sections and keys in the
// file is kept; a missing file, section or key gives the default; every write goes to disk at
// once (through the safe-replace helper), or, inside a durability batch, at the batch's next
// flush (reads see the newest content meanwhile). Files are read with LF or CRLF line ends and
// written with CRLF. A write changes only the line of its key: every other line is kept byte
// for byte, whatever its encoding. Values are UTF-8 and never contain CR or LF (they are
// replaced by blanks on writing).
//
// A file is read only when it is a regular file of at most kMostFileBytes: its open never waits
// (a FIFO, a device, a socket or a folder at its name is refused at once), and a larger file is
// refused before any of it is read. A file that cannot be read gives every read its default and
// refuses every write (it stays as it is); Unreadable says why.

#include <QString>
#include <QStringList>

namespace ini {

// The largest file read. A library or settings file holds a few dozen short keys (a few KB);
// 8 MiB is over a thousand times that and still holds a value of megabytes (which the reads cut
// where their buffer ends), and reading it whole costs little. A larger file (a crafted one, or
// one of holes) is none of this program's.
constexpr qint64 kMostFileBytes = qint64(8) << 20;

// Why the file `file` cannot be read: "" when it can be read or is missing; else the reason, as
// a sentence (what stands at its name, that it is too large, or the system's reason).
QString Unreadable(const QString& file);

// Why the path `path` could not be opened as a regular file after an open that failed with
// `error` (an errno): what stands at its name when it is no regular file ("It is a FIFO (named
// pipe), not a file."), else the system's reason.
QString NotAFileReason(const QString& path, int error);

// The value of `key` in `section` of `file`, or `def` when there is none. Like the platform
// call it replaces, the value is cut to `bufferSize - 1` characters and surrounding blanks
// (and one pair of enclosing quotes) are removed. A `bufferSize` of 0 or less cuts nothing.
// Only the part of a long value that fits is decoded.
QString Read(const QString& file, const QString& section, const QString& key, const QString& def = QString(),
             int bufferSize = 255);

// As Read; `valid` tells whether the stored bytes of the value (as far as it is read) are
// valid UTF-8. Bytes that are not are read as replacement characters.
QString ReadChecked(const QString& file, const QString& section, const QString& key, bool* valid,
                    const QString& def = QString(), int bufferSize = 255);

// The value exactly as stored behind the "=" (nothing cut, trimmed or unquoted), or `def`
// when there is none. For stores whose values must come back exactly as written.
QString ReadExact(const QString& file, const QString& section, const QString& key,
                  const QString& def = QString());

// True when `section` holds `key`.
bool HasKey(const QString& file, const QString& section, const QString& key);

// Writes `value` under `key` in `section` (both created when missing). False when the file
// cannot be written; the old file then stays as it was. A write that changes nothing leaves
// the file untouched.
bool Write(const QString& file, const QString& section, const QString& key, const QString& value);
// As Write, but inside a durability batch too the new content takes the file's name at once
// (its data flushed first; its folder is flushed with the batch): for a value that files written
// right after it rely on, whatever ends the program.
bool WriteNow(const QString& file, const QString& section, const QString& key, const QString& value);

// The keys of a section, in file order (empty when the section is missing).
QStringList Keys(const QString& file, const QString& section);

// The sections of the file, in file order.
QStringList Sections(const QString& file);

// While one lives, the reads and writes of `file` on this thread take the file's content as it
// was read once, and as the writes here changed it, instead of reading the file again for every
// value: for a run of many values of one file that nothing else writes meanwhile (a library's
// naming schemes read, shown and written back). An object made while another lives does nothing.
class KeptFile {
public:
    explicit KeptFile(const QString& file);
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

private:
    bool owns_ = false;
};

}  // namespace ini
