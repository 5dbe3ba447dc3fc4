#pragma once
// The player's two reads of a file's ID3v2 tag (of version 2.2, 2.3 or 2.4, through the tag
// engine's frame walker): the play-list row texts (artist, album, title and the TLEN length)
// and the embedded JPEG front cover.

#include <QString>

// The texts of a play-list row read from a file's tag; empty when the tag has none.
struct PlayListEntryTags {
    QString Artist;
    QString Album;
    QString Title;
    QString Time;  // the TLEN length as FormatDuration text; "" for none, "00:00" or a bad TLEN
};

// Walks the frames of the file's ID3v2 tag for TPE1, TALB, TIT2 and TLEN (later frames of a
// kind win); an unknown frame identifier (padding included) ends the walk.
PlayListEntryTags ReadPlayListEntryTags(const QString& path);

// A play-list row of the file: the texts of ReadPlayListEntryTags, and for a tag without a
// usable TLEN the track's length (GetTrackSeconds) as FormatDuration text; the file is opened
// once for both.
PlayListEntryTags ReadPlayListEntryRow(const QString& path);

// For a path the play list takes (playlistfile::AcceptPath) its row as ReadPlayListEntryRow
// gives it, the check and the row on one open; false, with `row` untouched, for any other path.
bool ReadAcceptedPlayListEntryRow(const QString& path, PlayListEntryTags* row);
// The same for the file of `path` already opened as `fd` (playlistfile::FileCheck::Open; -1
// when it could not be opened, `size` its length), which it closes.
bool ReadAcceptedPlayListEntryRow(int fd, qint64 size, const QString& path, PlayListEntryTags* row);

// The TLEN text (milliseconds) as a FormatDuration text of the rounded seconds (halves to
// even); "" when it is no whole number of 0 to 2^31 - 1 or gives "00:00".
QString TlenDurationText(const QString& tlen);
