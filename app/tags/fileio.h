#pragma once
// Small file access for the tag and MPEG engine: 1-based positions, reads past the end of
// the file give zero bytes (as the on-disk structures are read that way), and a read window
// so that walking a tag or a frame chain costs few system calls. Only regular files are
// opened, and an open never blocks (a FIFO named like a track fails at once). Internal to
// app/tags.

#include "platform/fs/fs.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tagio {

class ReadFile {
public:
    ReadFile() = default;
    explicit ReadFile(const QString& path) { Open(path); }
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    bool Open(const QString& path);
    // Opens as Open does, with the one look at the path that also tells whether the path names
    // the file itself (fs::OpenRegularFileItselfToRead): `opened` receives the open file's
    // status, `itself` whether the path named that file itself, no link at its name.
    bool OpenItself(const QString& path, struct stat* opened, bool* itself);
    // Reads the file opened as `fd` (a regular file opened for reading as
    // fs::OpenRegularFileToRead opens one, `size` bytes long), which it closes.
    void Adopt(int fd, qint64 size);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // Length of the file in bytes.
    qint64 Size() const { return size_; }
    // False after a read error of the system (not after reading past the end).
    bool Ok() const { return ok_; }

    // Reads n bytes at the 1-based position into buf; bytes past the end (or before the start)
    // are zeros. Returns false on a read error.
    bool ReadAt(qint64 pos, char* buf, qint64 n);
    QByteArray ReadAt(qint64 pos, qint64 n);
    // One byte at the position (0 past the end).
    quint8 ByteAt(qint64 pos);
    // The bytes of the read window from the 1-based position on, the window first filled there
    // when it does not hold `n` bytes from it (or all the file has from it): a walk over many
    // small pieces reads them in place. Valid until the next read; empty past the end and on a
    // read error.
    QByteArrayView Span(qint64 pos, qint64 n);
    // Reads n bytes at the 1-based position as ReadAt does, but leaves the read window where it
    // is: the bytes it holds are copied from it, any others read from the file at once. For a
    // read that jumps ahead (past a picture) while the window still serves what comes later.
    bool Peek(qint64 pos, char* buf, qint64 n);
    // Bytes the read window holds from the 1-based position on (0 when it does not hold it).
    qint64 Held(qint64 pos) const;
    // Those bytes themselves, valid until the next read (empty when the window does not hold
    // the position).
    QByteArrayView HeldBytes(qint64 pos) const;
    // Bytes that exist from the 1-based position on (0 when the position lies past the end).
    qint64 Available(qint64 pos) const;
    int Handle() const { return fd_; }
    // Says that the reads go on from here to the file's end (a frame count): the read window
    // takes its largest size at once, and the kernel is told the read is sequential when the
    // file is longer than one such piece.
    void ReadOnward();

private:
    bool Fill(qint64 offset);
    // Reads as fs::ReadAt, with the new bytes of a write in place that the durability batch
    // holds for this file put over the old ones.
    qint64 ReadFromFile(char* buffer, qint64 n, qint64 offset);

    int fd_ = -1;
    std::vector<fs::InPlaceRegion> held_;  // see ReadFromFile
    qint64 size_ = 0;
    bool ok_ = true;
    bool onward_ = false;  // see ReadOnward
    QByteArray window_;
    qint64 windowStart_ = -1;  // 0-based offset of window_[0]
    qint64 windowLen_ = 0;
};

class WriteFile {
public:
    WriteFile() = default;
    ~WriteFile();
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;

    // Creates (or truncates) the file for writing.
    bool Create(const QString& path);
    // Opens an existing file for reading and writing, keeping its content.
    bool OpenExisting(const QString& path);
    // Writes through `fd` (an empty file open for writing), which it closes.
    void Adopt(int fd);
    // Closes; false when the last writes could not be flushed.
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Writes at the 0-based offset.
    bool WriteAt(qint64 offset, const char* data, qint64 n);
    // Appends at the current end of what was written through Append.
    bool Append(const char* data, qint64 n);
    bool Append(const QByteArray& data) { return Append(data.constData(), data.size()); }
    // Appends n bytes of the file open as `source` from its 0-based `offset`: copied by the
    // kernel where it can (copy_file_range: no bytes through this program, shared extents where
    // the filesystem has them), else in large blocks. False on an error or when the source
    // ends before n bytes.
    bool AppendFrom(int source, qint64 offset, qint64 n);
    qint64 Written() const { return end_; }
    int Handle() const { return fd_; }

private:
    int fd_ = -1;
    qint64 end_ = 0;
};

// Big-endian 32-bit number from four bytes.
inline quint32 BigEndian32(const char* p) {
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) |
           quint32(quint8(p[3]));
}

// Syncsafe 28-bit number from four bytes (7 bits each, high bit ignored).
inline quint32 Syncsafe32(const char* p) {
    return (quint32(quint8(p[0]) & 0x7F) << 21) | (quint32(quint8(p[1]) & 0x7F) << 14) |
           (quint32(quint8(p[2]) & 0x7F) << 7) | quint32(quint8(p[3]) & 0x7F);
}

// Copies n bytes from the 1-based source position to the end of the target (WriteFile::
// AppendFrom). False on an error or when fewer than n bytes existed.
bool CopyRange(ReadFile& source, qint64 pos, qint64 n, WriteFile& target);

}  // namespace tagio
