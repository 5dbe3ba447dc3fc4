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

// Whether a record is written as an ID3v1.0 block, where the block it replaces was one: it has
// no track and its comment's last two characters hold a text (a zero first would read as an
// ID3v1.1 block's zero byte).
bool IsId3v10Comment(const QByteArray& comment) {
    return Id3v1Record.Track == 0 && comment.size() == 30 && comment[28] != '\0' && comment.right(2) != "  ";
}

// How a field is compared with the stored one: the names are written without the blanks
// around them, the year and the comment as typed (blanks in front are part of them).
enum class Typed { Trimmed, AsTyped };

// What the tag windows show of a stored field: its characters up to a first zero, without the
// blanks around them (a year or a comment only without those at its end: the field's padding).
QString ShownText(QByteArrayView bytes, Typed typed = Typed::Trimmed) {
    const qsizetype zero = bytes.indexOf('\0');
    QString text = QString::fromLatin1(zero < 0 ? bytes : bytes.first(zero));
    if (typed == Typed::Trimmed) return text.trimmed();
    qsizetype n = text.size();
    while (n > 0 && text.at(n - 1) == QLatin1Char(' ')) --n;
    text.truncate(n);
    return text;
}

// The block a file holds now (128 bytes from "TAG"), or none.
struct StoredBlock {
    QByteArray bytes;
    bool Present() const { return bytes.size() == 128; }
    bool IsV10() const { return Present() && bytes[125] != '\0'; }
    QByteArrayView Field(int at, int width) const { return QByteArrayView(bytes).sliced(at, width); }
    quint8 Byte(int at) const { return quint8(bytes[at]); }
};

// A field the writer gives the text the stored field shows is the stored field, byte for byte
// (zero padding, a text after a zero): only a field that was changed is written anew.
QByteArray FieldToWrite(const StoredBlock& stored, int at, const QByteArray& now, Typed typed = Typed::Trimmed) {
    if (!stored.Present()) return now;
    const QByteArrayView old = stored.Field(at, int(now.size()));
    return ShownText(old, typed) == ShownText(now, typed) ? old.toByteArray() : now;
}

// The track byte to write: a stored track shown by its last two digits (102 as "02") is kept
// when the writer gives that number.
quint8 TrackToWrite(const StoredBlock& stored, quint8 now) {
    if (!stored.Present() || stored.IsV10()) return now;
    const quint8 old = stored.Byte(126);
    return now == old || (old >= 100 && now == old % 100) ? old : now;
}

// The genre byte to write: the stored byte when the writer gives its genre, or gives no listed
// genre where the byte holds none of the list either (148 to 255: other programs' genres, or
// none); "Unknown" and "User Defined" are otherwise written as no genre.
quint8 GenreToWrite(const StoredBlock& stored, quint8 now) {
    if (stored.Present()) {
        const quint8 old = stored.Byte(127);
        if (now == old || (now >= kUnknownGenre && old >= kUnknownGenre)) return old;
    }
    return now == kUnknownGenre || now == kUserDefinedGenre ? kNoGenreByte : now;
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
    QByteArray record = Id3v1RecordBytes(block);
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

QByteArray Id3v1RecordBytes(const QByteArray& block) {
    StoredBlock stored;
    if (block.size() == 128 && block.startsWith("TAG")) stored.bytes = block;
    QByteArray record;
    record.reserve(125);
    record.append(FieldToWrite(stored, 3, Id3v1Record.Title.Bytes()));
    record.append(FieldToWrite(stored, 33, Id3v1Record.Artist.Bytes()));
    record.append(FieldToWrite(stored, 63, Id3v1Record.Album.Bytes()));
    record.append(FieldToWrite(stored, 93, Id3v1Record.Year.Bytes(), Typed::AsTyped));
    const QByteArray comment = Id3v1Record.Comment.Bytes();
    const quint8 track = TrackToWrite(stored, Id3v1Record.Track);
    if (stored.IsV10() && track == 0) {
        // A block read as ID3v1.0 stays one while it has no track: its comment as stored when
        // it was left as read.
        const QByteArray kept = FieldToWrite(stored, 97, comment, Typed::AsTyped);
        if (kept != comment || IsId3v10Comment(comment)) {
            record.append(kept);
        } else {
            record.append(comment.left(28));
            record.append(char(Id3v1Record.ZeroByte));
            record.append(char(0));
        }
    } else {
        // An ID3v1.1 block: 28 characters of comment, the zero byte and the track.
        const bool v11 = stored.Present() && !stored.IsV10();
        record.append(v11 ? FieldToWrite(stored, 97, comment.left(28), Typed::AsTyped) : comment.left(28));
        record.append(char(Id3v1Record.ZeroByte));
        record.append(char(track));
    }
    record.append(char(GenreToWrite(stored, Id3v1Record.Genre)));
    return record;
}
