#include "app/player/tagwalk.h"

#include "app/core/services.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"

#include <cmath>
#include <functional>
#include <limits>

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

namespace {

PlayListEntryTags EntryTagsOf(const Id3v2Frames& tag) {
    PlayListEntryTags tags;
    for (const Id3v2Frame& frame : tag.Frames()) {
        if (!frame.Readable) continue;
        const QByteArray& id = frame.Id;
        if (id == "TPE1") tags.Artist = ReadTextFrame(frame).trimmed();
        else if (id == "TALB") tags.Album = ReadTextFrame(frame).trimmed();
        else if (id == "TIT2") tags.Title = ReadTextFrame(frame).trimmed();
        else if (id == "TLEN") tags.Time = TlenDurationText(ReadTextFrame(frame));
    }
    return tags;
}

}  // namespace

PlayListEntryTags ReadPlayListEntryTags(const QString& path) {
    Id3v2Frames tag;
    tag.Read(path, false);
    return EntryTagsOf(tag);
}

namespace {

// The row's texts from the tag, and the length asked for when the tag has no usable TLEN.
struct RowReader {
    PlayListEntryTags row;
    bool operator()(const Id3v2Frames& tag) {
        row = EntryTagsOf(tag);
        return row.Time.isEmpty();
    }
    void SetSeconds(qint32 seconds) {
        if (seconds >= 0) row.Time = FormatDuration(seconds);
    }
};

}  // namespace

PlayListEntryTags ReadPlayListEntryRow(const QString& path) {
    RowReader reader;
    Id3v2Frames tag;
    reader.SetSeconds(ReadTagAndTrackSeconds(path, tag, std::ref(reader)));
    return reader.row;
}

namespace {

// The row of a file the play list takes, read by `read` (one of the tag engine's one-open reads
// of the check, the tag and the length); false, with `row` untouched, for any other file.
template <typename Read>
bool AcceptedRow(PlayListEntryTags* row, const Read& read) {
    RowReader reader;
    Id3v2Frames tag;
    qint32 seconds = -1;
    if (!read(tag, std::ref(reader), &seconds)) return false;
    reader.SetSeconds(seconds);
    *row = reader.row;
    return true;
}

}  // namespace

bool ReadAcceptedPlayListEntryRow(const QString& path, PlayListEntryTags* row) {
    return AcceptedRow(row, [&path](Id3v2Frames& tag, const auto& want, qint32* seconds) {
        return ReadMpeg1Layer3TagAndSeconds(path, tag, want, seconds);
    });
}

bool ReadAcceptedPlayListEntryRow(int fd, qint64 size, const QString& path, PlayListEntryTags* row) {
    return AcceptedRow(row, [&](Id3v2Frames& tag, const auto& want, qint32* seconds) {
        return ReadOpenedMpeg1Layer3TagAndSeconds(fd, size, path, tag, want, seconds);
    });
}

