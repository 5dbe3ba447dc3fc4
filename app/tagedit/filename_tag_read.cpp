// The filename tagging window's read of a file's ID3v2 tag, through the tag engine's frame
// walker.

#include "app/tagedit/filename_tag_read.h"

#include "app/tags/id3.h"
#include "app/tags/id3frames.h"

namespace {

// A picture frame whose picture type is 3 (front cover): the type byte follows the encoding
// byte and the MIME type's zero-terminated Latin-1 text, whatever the text encoding.
bool IsFrontCoverFrame(const Id3v2Frame& frame) {
    const QByteArrayView b = frame.Body;
    const qsizetype zero = b.size() > 1 ? b.sliced(1).indexOf('\0') : -1;
    return zero >= 0 && 1 + zero + 1 < b.size() && quint8(b[1 + zero + 1]) == 3;
}

}  // namespace

FileNameTagFrames ReadFileNameTagFrames(const QString& file, const QString& coverFile) {
    FileNameTagFrames f;
    Id3v2Frames tag;
    tag.Read(file, !coverFile.isEmpty());  // pictures are walked over when none is wanted
    // Of each kind the first frame with a text is shown, as the panels show it (the year as
    // YearFrameIndex finds it).
    const auto first = [](QString* into, const QString& text) {
        if (into->isEmpty()) *into = text;
    };
    for (const Id3v2Frame& frame : tag.Frames()) {
        if (!frame.Readable) continue;
        const QByteArray& id = frame.Id;
        if (id == "TPE1") first(&f.artist, ReadTextFrame(frame).trimmed());
        else if (id == "TALB") first(&f.album, ReadTextFrame(frame).trimmed());
        else if (id == "TIT2") first(&f.title, ReadTextFrame(frame).trimmed());
        else if (id == "TRCK") first(&f.track, ReadTextFrame(frame));
        else if (id == "TPE2") first(&f.band, ReadAlbumArtistFrame(frame));
        else if (id == "TCON") first(&f.genre, ReadTextFrame(frame));
        else if (id == "TLEN") first(&f.tlen, ReadTextFrame(frame));
        else if (id == "TFRM") first(&f.tfrm, ReadTextFrame(frame));
        else if (id == "APIC" && !coverFile.isEmpty()) {
            if (IsFrontCoverFrame(frame)) f.frontCover = true;
            if (!f.cover && ExtractCoverPicture(frame, coverFile)) f.cover = true;
        }
    }
    if (const qsizetype year = YearFrameIndex(tag.Frames()); year >= 0) f.year = ReadTextFrame(tag.Frames()[size_t(year)]);
    // Read last, so that the comment's language, description and text kept in FileNameTagSet
    // are those of the comment shown.
    const qsizetype shown = ShownCommentIndex(tag.Frames());
    if (shown >= 0) f.comment = ReadFileNameCommentFrame(tag.Frames()[size_t(shown)]);
    return f;
}

QString ReadAlbumArtist(const QString& file) {
    QString band;
    Id3v2Frames tag;
    tag.Read(file, false);
    for (const Id3v2Frame& frame : tag.Frames())
        if (frame.Id == "TPE2" && frame.Readable && band.isEmpty()) band = ReadAlbumArtistFrame(frame);
    return band;
}

QSet<QByteArray> HeldFrameIds(const QString& file) {
    QSet<QByteArray> ids;
    Id3v2Frames tag;
    tag.Read(file, false);
    for (const Id3v2Frame& frame : tag.Frames()) ids.insert(frame.Id);
    return ids;
}
