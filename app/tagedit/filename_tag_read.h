#pragma once
// The filename tagging window's walk over a file's ID3v2.3 frames. No window code, so that the
// fuzz build links it with the tag engine alone.

#include <QString>

// The frame texts the filename tagging window takes from a tag, as read (a later frame of the
// same ID overwrites an earlier one); artist, album and title trimmed of blanks.
struct FileNameTagFrames {
    QString artist, album, title, track, year, band, genre, tlen, tfrm, comment;
    bool cover = false;  // a front cover was extracted to the picture file
};

// Walks the ID3v2.3 tag of `file` (nothing without one): texts from the frames the window
// uses, the comment through ReadFileNameCommentFrame (which also keeps its language,
// description and text in FileNameTagSet), the front cover into `coverFile`. Known frames
// and any other "T" or "W" frame are stepped over; any other ID ends the walk. A frame that
// would end beyond the tag or the file ends it too, so that every step moves forward inside
// the file.
FileNameTagFrames ReadFileNameTagFrames(const QString& file, const QString& coverFile);
