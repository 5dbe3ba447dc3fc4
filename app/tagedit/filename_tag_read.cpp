// The filename tagging window's walk over a file's ID3v2.3 frames.

#include "app/tagedit/filename_tag_read.h"

#include "app/tags/id3.h"

#include <QByteArray>
#include <QFileInfo>

namespace {

// Frames the tag walk steps over without reading them.
bool IsSteppedOver(const QByteArray& id) {
    static const char* const kIds[] = {"SYLT", "AENC", "COMR", "ENCR", "EQUA", "ETCO", "GEOB", "GRID",
                                       "IPLS", "LINK", "MCDI", "MLLT", "OWNE", "PRIV", "PCNT", "POPM",
                                       "POSS", "RBUF", "RVAD", "RVRB", "SYTC", "UFID", "USER", "USLT"};
    if (id.startsWith('T') || id.startsWith('W')) return true;
    for (const char* k : kIds)
        if (id == k) return true;
    return false;
}

}  // namespace

FileNameTagFrames ReadFileNameTagFrames(const QString& file, const QString& coverFile) {
    FileNameTagFrames f;
    if (!HasId3v23Tag(file)) return f;
    const qint64 tagEnd = Id3v2Header.TagEnd();
    const qint64 fileEnd = QFileInfo(file).size() + 1;
    qint64 position = Id3v2Header.FirstFramePosition();
    while (position < tagEnd && ReadId3v2FrameHeader(file, position)) {
        const qint64 next = position + 10 + qint64(Id3v2FrameHeader.BodySize());
        if (next > tagEnd || next > fileEnd) break;
        const QByteArray id = Id3v2FrameHeader.Id;
        if (id == "TPE1") f.artist = ReadTextFrame(file, position).trimmed();
        else if (id == "TALB") f.album = ReadTextFrame(file, position).trimmed();
        else if (id == "TIT2") f.title = ReadTextFrame(file, position).trimmed();
        else if (id == "TRCK") f.track = ReadTextFrame(file, position);
        else if (id == "TYER") f.year = ReadTextFrame(file, position);
        else if (id == "TPE2") f.band = ReadTextFrame(file, position);
        else if (id == "TCON") f.genre = ReadTextFrame(file, position);
        else if (id == "TLEN") f.tlen = ReadTextFrame(file, position);
        else if (id == "TFRM") f.tfrm = ReadTextFrame(file, position);
        else if (id == "COMM") f.comment = ReadFileNameCommentFrame(file, position);
        else if (id == "APIC") {
            if (!coverFile.isEmpty() && ExtractCoverPicture(file, position, coverFile)) f.cover = true;
        } else if (!IsSteppedOver(id)) {
            break;
        }
        position = next;
    }
    return f;
}
