#pragma once
// The filename tagging window's read of a file's ID3v2 tag (version 2.2, 2.3 or 2.4). No window
// code, so that the fuzz build links it with the tag engine alone.

#include <QByteArray>
#include <QSet>
#include <QString>

// The frame texts the filename tagging window takes from a tag, as read (a later frame of the
// first frame of an ID with a text wins, as in the panels); artist, album and title trimmed of
// blanks.
struct FileNameTagFrames {
    QString artist, album, title, track, year, band, genre, tlen, tfrm, comment;
    bool cover = false;  // a front cover was extracted to the picture file
    // The tag holds a front cover (picture type 3) of any picture format or MIME type, whether
    // or not it could be extracted.
    bool frontCover = false;
};

// Walks the ID3v2 tag of `file` (nothing without one) with the tag engine's frame walker:
// texts from the frames the window uses (a v2.4 TDRC gives the year), the comment through
// ReadFileNameCommentFrame (which also keeps its language, description and text in
// FileNameTagSet), the front cover into `coverFile`. Of several comments the one without a
// description is taken, else the first.
FileNameTagFrames ReadFileNameTagFrames(const QString& file, const QString& coverFile);

// The album artist (TPE2) of the file's ID3v2 tag as read; "" without one.
QString ReadAlbumArtist(const QString& file);

// The IDs of the frames the file's ID3v2 tag holds, empty and unreadable ones included. A field
// whose frame the tag holds, even empty, is the tag's own: no ID3v1 text is shown in its place,
// so that a write that changes nothing keeps that frame as stored.
QSet<QByteArray> HeldFrameIds(const QString& file);
