#pragma once
// The converter's own ID3 code: reads the ID3v1 record and ID3v2 tags (versions 2.2, 2.3 and
// 2.4) of a file into one tag record, and writes an ID3v1.1 record and an ID3v2.3 (or 2.4) tag
// from such a record. Every procedure works on a path, opens the file itself and closes it
// before it returns; a missing, locked or unreadable file gives False, never a failure.
//
// The readers trust nothing in the file: every size (tag, extended header, frame, footer,
// description) is bounded by the tag and the file, nothing is allocated beyond the file, a SEEK
// frame that does not lead forward ends the walk and only a few chained tags are followed.
//
// Texts: bytes of encoding 0 and 3 are taken one byte per character (ISO-8859-1); UTF-16 texts
// (encodings 1 and 2) are read whole. When reading, a carriage return is dropped and a line
// feed becomes carriage return plus line feed. The writers write ISO-8859-1 (encoding 0) and,
// for a text that ISO-8859-1 cannot hold, UTF-16 with a byte-order mark (encoding 1); the
// ID3v1.1 record gets "?" for such characters.

#include <QByteArray>
#include <QString>

namespace wavomat {

struct ID3TagData {
    QString Artist;
    QString Album;
    QString Title;
    QString Year;
    QString Genre;
    QString Comment;
    QString TrackNr;
    QString EncodedBy;
    QString LinkTo;
    QString Copyright;
    QString Composer;
    QString OrigArtist;
    // File offset of the ID3v2 tag read last (tags at the file's start only), and the size value
    // of its header (bounded by the file), plus 10 when the tag announces a footer.
    qint32 TagOffset = 0;
    qint32 TagSize = 0;
};

namespace modID3Tags {

// Chained tags (SEEK frames) followed at most.
inline constexpr int kMaxChainedTags = 8;

bool ReadID3v1(const QString& path, ID3TagData& tag);
bool ReadID3v2(const QString& path, ID3TagData& tag);
bool WriteID3v1(const QString& path, const ID3TagData& tag, bool clearReadOnly);
// Writes a new tag (version 0: 2.3, other: 2.4) in place of the file's leading tag, without
// keeping frames of an earlier tag: in place when the old tag is large enough, otherwise the
// audio moves back to make room. False when any step fails.
bool WriteID3v2(const QString& path, const ID3TagData& tag, int version, bool clearReadOnly);

// Empties the twelve texts; TagOffset and TagSize stay.
void ClearTag(ID3TagData& tag);
// Removes the read-only state (the owner's write permission is added).
bool ClearReadOnly(const QString& path);

QString GenreName(int index);
int GenreIndex(const QString& text);
QString GenreWithNumber(const QString& text);
QString ParseGenre(const QString& text);

// A 4-byte big-endian size: sync-safe when asked and no byte has its top bit set, else plain.
quint32 ReadSyncSafe(const uchar* bytes, bool syncSafe);
// Every 0xFF 0x00 pair becomes 0xFF.
QByteArray RemoveUnsync(const QByteArray& data);
bool IsValidFrameId(const uchar* id);
// The text of one frame's data (the data after its header) as the tag record keeps it.
QString ReadFrameText(const QByteArray& id, const QByteArray& data);

}  // namespace modID3Tags
}  // namespace wavomat
