#pragma once
// Pieces shared by the ID3 readers and writers of the tag engine. Internal to app/tags.

#include "app/tags/fileio.h"
#include "app/tags/id3.h"

#include <QByteArrayView>
#include <QString>

namespace tagio {

// Reads the first 24 bytes of the open file into Id3v2Header; true for a version-3 tag.
bool ReadId3v2HeaderFrom(ReadFile& file);
// Whether a tag header that begins "ID3" is one the frame walker reads: version 2, 3 or 4, a
// revision below FF and a syncsafe size (no size byte with its high bit). Any other is a tag of
// a version this program does not know, whose frames it cannot read: its file is not written.
bool IsKnownId3v2Header(const Id3v2HeaderType& header);
// A COMM frame's fields as read.
struct CommentParts {
    QString language;     // three characters as stored
    QString description;  // the content descriptor
    QString text;         // without the zeros that end it
};
// The fields of a COMM frame (with `dropZeros`, the text without any zero); false where the
// body holds no comment. Of a v2.4 frame the text is its first value.
bool CommentPartsOf(const Id3v2Frame& frame, bool dropZeros, CommentParts* parts);

struct CommentFields {
    QString* language;
    QString* description;
    QString* text;
};

// Encoded strings of ID3v2 frames (encodings 0 Latin-1, 1 UTF-16 led by a byte-order mark,
// 2 UTF-16BE, 3 UTF-8): the byte length of the string at `from` up to its terminator (a zero
// byte, or a zero 16-bit unit for encodings 1 and 2), or -1 when the bytes end first.
qsizetype StringEnd(QByteArrayView bytes, qsizetype from, int encoding);
// One string without its terminator as text. A UTF-16 string (encoding 1) without a byte-order
// mark takes the order in `littleEndian` (little-endian without it); one with a mark stores its
// order there, for the strings after it in the same frame.
QString DecodeString(QByteArrayView bytes, int encoding, bool* littleEndian = nullptr);

// Where the audio of a file starts (and the MPEG audio search with it): after an ID3v2 tag of
// any version (a v2.4 footer included), else 1.
qint64 AudioStartOf(ReadFile& file);

}  // namespace tagio

struct MpegInfo;
struct MpegFrameHeader;

namespace tagio {

// The MPEG operations on an open file (the public ones open the file themselves).
// Without `texts` the info's texts stay empty (a reader that needs only its numbers).
qint64 ReadMpegInfoFrom(ReadFile& file, MpegInfo& info, qint64 start, bool texts = true);
// `freeLength`: the free-format frame length ReadMpegInfoFrom found for a frame at the
// position (MpegInfo::FreeFrameLength), so that it is not measured again; -1 measures it.
void ParseMpegFrameHeaderFrom(ReadFile& file, MpegFrameHeader& header, qint64 position, qint32 freeLength = -1);
qint32 CountMpegFramesFrom(ReadFile& file);
// The frames counted from the first one, found at `firstFrame` by ReadMpegInfoFrom (with its
// free-format frame length, or -1 to measure it).
qint32 CountMpegFramesFrom(ReadFile& file, qint64 firstFrame, qint32 freeLength = -1);

// True when every character of the text is one of Latin-1 (code 0 to 255).
bool FitsLatin1(const QString& text);

// Rounds halves to even.
qint64 RoundHalfEven(double value);

// A decimal whole number (blanks around it allowed); false when the text is not one.
bool ParseWholeNumber(const QString& text, qint64* value);

}  // namespace tagio

// ShownCommentIndex, and the fields of the shown comment in `shown` (when there is one), read
// once for both.
qsizetype ShownComment(const std::vector<Id3v2Frame>& frames, tagio::CommentParts* shown);
