#pragma once
// The name/value pairs a decoder lists for a file's ID3 tag (the ID3v2 tag, else the ID3v1
// record), shared by the decoders of files that carry one.

#include "wavomat/decoders/sound_stream.h"
#include "wavomat/id3.h"

namespace wavomat {

// Adds "artist", "album", "title", "genre", "comment", "year" and "tracknumber" from the tag of
// `source` to `tags`; false (and nothing added) when the file has neither tag.
inline bool AddID3StreamTags(const QString& source, StreamTags& tags) {
    ID3TagData tag;
    if (!modID3Tags::ReadID3v2(source, tag) && !modID3Tags::ReadID3v1(source, tag)) return false;
    tags.Add(QStringLiteral("artist"), tag.Artist);
    tags.Add(QStringLiteral("album"), tag.Album);
    tags.Add(QStringLiteral("title"), tag.Title);
    tags.Add(QStringLiteral("genre"), tag.Genre);
    tags.Add(QStringLiteral("comment"), tag.Comment);
    tags.Add(QStringLiteral("year"), tag.Year);
    tags.Add(QStringLiteral("tracknumber"), tag.TrackNr);
    return true;
}

}  // namespace wavomat
