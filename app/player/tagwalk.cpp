#include "app/player/tagwalk.h"

#include "app/core/services.h"
#include "app/tags/id3.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

namespace {

// Frames both walks step over besides those whose identifier begins with "T" or "W".
bool IsSteppedOver(const QByteArray& id) {
    static const char* const kIds[] = {"SYLT", "AENC", "APIC", "COMM", "COMR", "ENCR", "EQUA", "ETCO", "GEOB",
                                       "GRID", "IPLS", "LINK", "MCDI", "MLLT", "OWNE", "PRIV", "PCNT", "POPM",
                                       "POSS", "RBUF", "RVAD", "RVRB", "SYTC", "UFID", "USER", "USLT"};
    if (id.startsWith('T') || id.startsWith('W')) return true;
    for (const char* k : kIds)
        if (id == k) return true;
    return false;
}

// Calls `visit` with the position of every frame of the file's ID3v2.3 tag, in order, until it
// returns false, an identifier is neither visited nor stepped over, or the tag or the file
// ends. `visit` sees the frame header in Id3v2FrameHeader.
template <typename Visit>
void WalkFrames(const QString& path, Visit visit) {
    if (!HasId3v23Tag(path)) return;
    const qint64 fileSize = QFileInfo(path).size();
    const qint64 tagEnd = Id3v2Header.TagEnd();
    qint64 position = Id3v2Header.FirstFramePosition();
    // The frame header must lie wholly inside the file.
    while (position < tagEnd && position + 9 <= fileSize) {
        if (!ReadId3v2FrameHeader(path, position)) return;
        const quint32 size = Id3v2FrameHeader.BodySize();
        const QByteArray id = Id3v2FrameHeader.Id;
        bool handled = false;
        if (!visit(id, position, &handled)) return;
        if (!handled && !IsSteppedOver(id)) return;
        position += 10 + qint64(size);
    }
}

}  // namespace

QString TlenDurationText(const QString& tlen) {
    const QString t = tlen.trimmed();
    if (t.isEmpty() || t.size() > 18) return QString();
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return QString();
    const qint64 ms = t.toLongLong();
    if (ms > std::numeric_limits<qint32>::max()) return QString();
    const qint32 seconds = static_cast<qint32>(std::nearbyint(double(ms) / 1000.0));
    const QString text = FormatDuration(seconds);
    return text == QLatin1String("00:00") ? QString() : text;
}

PlayListEntryTags ReadPlayListEntryTags(const QString& path) {
    PlayListEntryTags tags;
    WalkFrames(path, [&](const QByteArray& id, qint64 position, bool* handled) {
        QString* into = id == "TPE1" ? &tags.Artist : id == "TALB" ? &tags.Album : id == "TIT2" ? &tags.Title : nullptr;
        if (into) {
            *into = ReadTextFrame(path, position).trimmed();
            *handled = true;
        } else if (id == "TLEN") {
            tags.Time = TlenDurationText(ReadTextFrame(path, position));
            *handled = true;
        }
        return true;
    });
    return tags;
}

bool ExtractFrontCover(const QString& path, const QString& target) {
    bool written = false;
    WalkFrames(path, [&](const QByteArray& id, qint64 position, bool*) {
        if (id == "APIC" && ExtractCoverPicture(path, position, target)) written = true;
        return !written;
    });
    return written;
}
