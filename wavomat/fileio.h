#pragma once
// The converter's own file access: unbuffered reads and writes on ordinary file handles, with
// 32-bit positions and lengths. A file of 2 GiB or more is refused when it is opened, and no
// write takes a file to that size, so that no size is ever wrapped.
//
// Also the PCM format builder and two small text routines the decoders and encoders share.

#include <QByteArray>
#include <QString>

namespace wavomat {

// An open file: a handle (−1 when none) and the path it was opened with.
struct FileRecord {
    int handle = -1;
    QString path;
    bool IsOpen() const { return handle >= 0; }
};

enum class FileAccess { Read, Write };
enum class FileSeekFrom { Begin, Current, End };

inline constexpr qint64 kLargestFile = 0x7FFFFFFF;  // 2 GiB − 1

// Readers: an existing file, for reading. Writers: created anew (an existing file is
// truncated), for writing. The handle is −1 on failure, with the path kept.
FileRecord FileOpen(const QString& path, FileAccess access);
// True when the file can be opened for reading (and is below 2 GiB); it is closed again at once.
bool FileCanOpen(const QString& path);
// Bytes read / written; 0 on a closed record; −1 on failure. A write that would take the file
// to 2 GiB or more writes nothing and gives −1.
qint32 FileRead(const FileRecord& file, void* buffer, qint32 bytes);
qint32 FileWrite(const FileRecord& file, const void* buffer, qint32 bytes);
// Moves the position and returns the new one (−1 on failure or on a closed record).
qint32 FileSeek(const FileRecord& file, qint32 distance, FileSeekFrom from);
qint32 FilePosition(const FileRecord& file);
qint32 FileLength(const FileRecord& file);
bool FileAtEnd(const FileRecord& file);
// Flushes a written file to disk; false on failure.
bool FileSync(const FileRecord& file);
// Closes the handle; the record becomes closed (handle −1, empty path).
void FileClose(FileRecord& file);

// A PCM wave format record of 18 bytes: format tag 1, block align = channels × bits ÷ 8
// (halves to even), bytes per second = rate × block align, extra size 0. A block align that is
// negative or does not fit its 16 bits (a negative or huge channel count or depth) is given as 0,
// a format no converter takes.
QByteArray MakePCMFormat(qint32 sampleRate, qint16 channels, qint16 bitsPerSample);

// A count of milliseconds (or any 32-bit value) from a computed double: rounded to the nearest
// whole number (halves to even), held to the 32-bit range; 0 for a value that is not a number.
qint32 RoundToInt32(double value);

// The text before its first zero character (all of it when it has none).
QString CutAtZero(const QString& text);
// The text with "0" put in front until it is `length` long; a longer text stays whole.
QString PadWithZeros(const QString& text, int length);

}  // namespace wavomat
