// The ID3v1.1 block at the end of a file, read into Id3v1Record and patched in place.

#include "app/tags/id3internal.h"
#include "app/tags/mpeg.h"
#include "platform/fs/fs.h"

using namespace tagio;

namespace {

// The genre byte other programs read as no genre. The record's "Unknown" (148) and "User
// Defined" (149) are written as it (those bytes are genres of other programs' lists), and it
// reads as "Unknown".
constexpr quint8 kNoGenreByte = 255;
constexpr quint8 kUnknownGenre = 148;
constexpr quint8 kUserDefinedGenre = 149;

// Whether a record is written as an ID3v1.0 block: it has no track and its comment's last two
// characters hold a text (a zero first would read as an ID3v1.1 block's zero byte).
bool IsId3v10Comment(const QByteArray& comment) {
    return Id3v1Record.Track == 0 && comment.size() == 30 && comment[28] != '\0' && comment.right(2) != "  ";
}

}  // namespace

void ReadId3v1Tag(const QString& path) {
    Id3v1Record.Artist = QString();
    Id3v1Record.Album = QString();
    Id3v1Record.Year = QString();
    Id3v1Record.Title = QString();
    Id3v1Record.Comment = QString();
    Id3v1Record.Track = 0;
    // A file without the block has no genre.
    Id3v1Record.Genre = kUnknownGenre;
    ReadFile file(path);
    if (!file.IsOpen()) return;
    const qint64 length = file.Size();
    if (length < 128) return;
    char block[128];
    if (!file.ReadAt(length - 127, block, 128)) return;
    if (memcmp(block, "TAG", 3) != 0) return;
    Id3v1Record.Title.SetBytes(block + 3);
    Id3v1Record.Artist.SetBytes(block + 33);
    Id3v1Record.Album.SetBytes(block + 63);
    Id3v1Record.Year.SetBytes(block + 93);
    Id3v1Record.ZeroByte = quint8(block[125]);
    if (Id3v1Record.ZeroByte == 0) {
        // ID3v1.1: a 28-character comment, then the zero byte and the track number.
        Id3v1Record.Comment = QString::fromLatin1(block + 97, 28);
        Id3v1Record.Track = quint8(block[126]);
    } else {
        // ID3v1.0: the comment takes the track's bytes.
        Id3v1Record.Comment.SetBytes(block + 97);
        Id3v1Record.Track = 0;
    }
    Id3v1Record.Genre = quint8(block[127]) == kNoGenreByte ? kUnknownGenre : quint8(block[127]);
}

bool WriteId3v1Tag(const QString& path) {
    // Only a track's file is patched: a regular file with MPEG audio, else as if missing.
    if (!IsTrackFile(path)) return false;
    WriteFile file;
    if (!file.OpenExisting(path)) return false;
    const qint64 length = file.Written();
    if (length < 128) return false;
    QByteArray block;
    {
        ReadFile reader(path);
        if (!reader.IsOpen()) return false;
        block = reader.ReadAt(length - 127, 128);
        if (!reader.Ok()) return false;
    }
    QByteArray record = Id3v1RecordBytes();
    qint64 offset = length - 125;
    if (!block.startsWith("TAG")) {
        record.prepend("TAG", 3);
        offset = length;
    } else if (block.mid(3) == record) {
        // The block as it stands: nothing is written.
        return file.Close();
    }
    if (!file.WriteAt(offset, record.constData(), record.size())) return false;
    // A record added past the old end is flushed as an append is.
    if (offset == length && !fs::SyncAddedInPlace(file.Handle(), path)) return false;
    return file.Close();
}

QByteArray Id3v1RecordBytes() {
    QByteArray record;
    record.reserve(125);
    record.append(Id3v1Record.Title.Bytes());
    record.append(Id3v1Record.Artist.Bytes());
    record.append(Id3v1Record.Album.Bytes());
    record.append(Id3v1Record.Year.Bytes());
    const QByteArray comment = Id3v1Record.Comment.Bytes();
    if (IsId3v10Comment(comment)) {
        record.append(comment);
    } else {
        record.append(comment.left(28));
        record.append(char(Id3v1Record.ZeroByte));
        record.append(char(Id3v1Record.Track));
    }
    const quint8 genre = Id3v1Record.Genre;
    record.append(char(genre == kUnknownGenre || genre == kUserDefinedGenre ? kNoGenreByte : genre));
    return record;
}
