#pragma once
// Pieces shared by the ID3 readers and writers of the tag engine. Internal to app/tags.

#include "app/tags/fileio.h"
#include "app/tags/id3.h"

#include <QString>

namespace tagio {

// Reads the first 24 bytes of the open file into Id3v2Header; true for a version-3 tag.
bool ReadId3v2HeaderFrom(ReadFile& file);
// Reads the 10-byte frame header at the position into Id3v2FrameHeader.
bool ReadFrameHeaderFrom(ReadFile& file, qint64 position);
// True when the frame whose header lies at the position, with the given body size, ends
// inside the tag and inside the file.
inline bool FrameFits(qint64 position, quint32 size, qint64 tagEnd, qint64 fileSize) {
    const qint64 end = position + 10 + qint64(size);
    return end <= tagEnd && end <= fileSize + 1;
}

// Body readers working on an open file; the frame header must be in Id3v2FrameHeader.
// They return false where the public readers fail (and then leave their results alone).
bool ReadTextFrameFrom(ReadFile& file, qint64 position, QString* text);
struct CommentFields {
    QString* language;
    QString* description;
    QString* text;
};
bool ReadCommentFrameFrom(ReadFile& file, qint64 position, bool dropZeros, const CommentFields& into,
                          QString* result);
bool ExtractCoverPictureFrom(ReadFile& file, qint64 position, const QString& pictureFile);

// Where the MPEG audio search starts: after a version-3 tag, else 1.
qint64 AudioStartOf(ReadFile& file);

}  // namespace tagio

struct MpegInfo;
struct MpegFrameHeader;

namespace tagio {

// The MPEG operations on an open file (the public ones open the file themselves).
qint64 ReadMpegInfoFrom(ReadFile& file, MpegInfo& info, qint64 start);
void ParseMpegFrameHeaderFrom(ReadFile& file, MpegFrameHeader& header, qint64 position);
qint32 CountMpegFramesFrom(ReadFile& file);

// True when every character of the text is one of Latin-1 (code 0 to 255).
bool FitsLatin1(const QString& text);

// Rounds halves to even.
qint64 RoundHalfEven(double value);

// A decimal whole number (blanks around it allowed); false when the text is not one.
bool ParseWholeNumber(const QString& text, qint64* value);

}  // namespace tagio
