// Track lengths (frame counts, the Xing count, stored TFRM/TLEN values, the media-graph
// fallback) and the texts of the track information panel.

#include "app/core/folders.h"
#include "app/core/services.h"
#include "app/tags/id3frames.h"
#include "app/tags/id3internal.h"
#include "app/tags/mpeg.h"
#include "platform/media/media.h"

#include <QStringList>

#include <cmath>
#include <limits>

using namespace tagio;

MpegInfoPanelCaptions MpegInfoPanel;

namespace {

// A stored frame count; false when the text is empty or not a count.
bool StoredFrames(const QString& text, qint64* frames) {
    return ParseWholeNumber(text, frames) && *frames >= 0 && *frames <= std::numeric_limits<qint32>::max();
}

// True when a Xing or Info header states the frame count.
bool HeaderFrameCount(const MpegInfo& info) { return info.HasXing && (info.XingFlags & 1); }

// The frame count by priority: the Xing count (when allowed and present), the stored count,
// else the frames counted (and then stored).
qint64 FramesByPriority(const QString& path, const MpegInfo& info, QString& storedCount, bool useXing) {
    if (useXing && HeaderFrameCount(info)) return qint64(quint32(info.XingFrames)) + 1;
    qint64 frames = 0;
    if (StoredFrames(storedCount, &frames)) return frames;
    frames = CountMpegFrames(path);
    storedCount = QString::number(frames);
    return frames;
}

// A time as FormatDuration writes it ("mm:ss" or "hh:mm:ss") in seconds; false when it is not.
bool ParseTimeText(const QString& text, qint64* seconds) {
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.isEmpty() || parts.size() > 3) return false;
    qint64 total = 0;
    for (const QString& part : parts) {
        qint64 n = 0;
        if (!ParseWholeNumber(part, &n) || n < 0) return false;
        total = total * 60 + n;
    }
    *seconds = total;
    return true;
}

qint32 ClampSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds >= double(std::numeric_limits<qint32>::max())) return std::numeric_limits<qint32>::max();
    return qint32(std::floor(seconds));
}

QString MillisecondsText(float spf, qint64 frames) {
    return QString::number(qint64(std::floor(double(spf) * double(frames) * 1000.0)));
}

}  // namespace

MpegInfoPanelCaptions BlankMpegInfoCaptions() {
    MpegInfoPanelCaptions c;
    c.labSize = QStringLiteral("Size:");
    c.labLength = QStringLiteral("Time:");
    c.LabFramesCount = QStringLiteral("Frames Count:");
    c.labBitRate = QStringLiteral("Bitrate:");
    c.LabFrameSize = QStringLiteral("Frame Size:");
    c.labLayer = QStringLiteral("Mpeg:");
    c.labFreqChan = QStringLiteral("Freq:");
    c.labChannels = QStringLiteral("Channels:");
    c.LabTagSize = QStringLiteral("Tag2 Size:");
    return c;
}

void BuildMpegInfoText(const QString& path) {
    MpegInfoPanelCaptions& c = MpegInfoPanel;
    c = BlankMpegInfoCaptions();

    const qint64 start = AudioStart(path);
    MpegInfo info;
    const qint64 position = ReadMpegInfo(path, info, start);
    if (!info.Valid) return;
    MpegFrameHeader header;
    ParseMpegFrameHeader(path, header, position);
    if (!header.Valid) return;

    const float spf = float(header.SamplesPerFrame) / float(header.SampleRate);
    c.labSize = QStringLiteral("Size: ") + info.SizeText;
    qint64 shownSeconds = 0;
    const bool timeShown = !Tag2Panel.TimeText.isEmpty() && ParseTimeText(Tag2Panel.TimeText, &shownSeconds);

    // A Xing or Info header: the length comes from the frame count, by priority.
    if (info.HasXing) {
        const qint64 frames = FramesByPriority(path, info, EditorTagSet.FrameCount, !timeShown);
        const qint32 seconds = ClampSeconds(double(spf) * double(frames));
        c.labLength = QStringLiteral("Time: ") + FormatDuration(seconds);
        c.LabFramesCount = QStringLiteral("Frames Count: ") + QString::number(frames);
        if (!timeShown && EditorTagSet.LengthMs.isEmpty()) EditorTagSet.LengthMs = MillisecondsText(spf, frames);
    } else {
        if (timeShown) {
            qint64 frames = 0;
            if (StoredFrames(EditorTagSet.FrameCount, &frames))
                c.LabFramesCount = QStringLiteral("Frames Count: ") + QString::number(frames);
            else
                c.LabFramesCount = QStringLiteral("Frames Count:") + QStringLiteral(" >") +
                                   QString::number(RoundHalfEven(double(shownSeconds) / double(spf)));
            c.labLength = QStringLiteral("Time: ") + Tag2Panel.TimeText;
        } else {
            const qint64 frames = FramesByPriority(path, info, EditorTagSet.FrameCount, false);
            const qint32 seconds = ClampSeconds(double(spf) * double(frames));
            if (EditorTagSet.LengthMs.isEmpty()) EditorTagSet.LengthMs = MillisecondsText(spf, frames);
            c.labLength = QStringLiteral("Time: ") + FormatDuration(seconds);
            c.LabFramesCount = QStringLiteral("Frames Count: ") + QString::number(frames);
        }
    }
    // Only a Xing header means a variable bit rate; an Info header's file has the first
    // frame's bit rate and frame size throughout.
    if (info.IsVbr) {
        c.labBitRate = QStringLiteral("Bitrate: Variable");
        c.LabFrameSize = QStringLiteral("Frame Size:") + QStringLiteral(" Variable");
    } else {
        c.labBitRate = QStringLiteral("Bitrate: ") + info.BitrateText;
        c.LabFrameSize = QStringLiteral("Frame Size: ") + QString::number(header.FrameLength) + QStringLiteral(" bytes");
    }
    c.labLayer = QStringLiteral("Mpeg: ") + info.VersionText + QStringLiteral(" ") + info.LayerText;
    c.labFreqChan = QStringLiteral("Freq: ") + info.FrequencyText;
    c.labChannels = QStringLiteral("Channels: ") + info.ChannelModeText;
    c.LabTagSize = QStringLiteral("Tag2 Size: ") + QString::number(start - 1) + QStringLiteral(" bytes");
}

namespace {

// The length from the frames: the Xing count when the header states one, else the frames
// counted from the first. False when the frame parser finds no valid first frame.
// `info` was read at `position` (ReadMpegInfoFrom from the audio's start).
bool FrameSecondsFromInfo(ReadFile& file, const MpegInfo& info, qint64 position, qint32* seconds) {
    MpegFrameHeader header;
    if (info.Valid) ParseMpegFrameHeaderFrom(file, header, position, info.FreeFrameLength);
    if (!info.Valid || !header.Valid) return false;
    const float spf = float(header.SamplesPerFrame) / float(header.SampleRate);
    const qint64 frames =
        HeaderFrameCount(info) ? qint64(quint32(info.XingFrames)) + 1 : qint64(CountMpegFramesFrom(file, position, info.FreeFrameLength));
    *seconds = ClampSeconds(double(spf) * double(frames));
    return true;
}

bool FrameSecondsFrom(ReadFile& file, qint32* seconds) {
    MpegInfo info;
    const qint64 position = ReadMpegInfoFrom(file, info, AudioStartOf(file), false);
    return FrameSecondsFromInfo(file, info, position, seconds);
}

// The media graph measures what the frame parser cannot: a copy of the audio without its tag.
qint32 GraphSeconds(const QString& path) {
    const QString copy = DataFolder + QStringLiteral("CheckTime.mp3");
    if (!CopyAudioWithoutId3v2(path, copy)) return 0;
    const double seconds = media::FileDuration(copy);
    if (!(seconds > 0)) return 0;
    if (seconds >= double(std::numeric_limits<qint32>::max())) return std::numeric_limits<qint32>::max();
    return qint32(RoundHalfEven(seconds));
}

}  // namespace

qint32 GetTrackSeconds(const QString& path) {
    qint32 seconds = 0;
    // A read of the track kept open, the path still naming it unchanged, is not opened again.
    if (KeptTrackRead* kept = KeptTrackRead::Of(path)) {
        if (FrameSecondsFrom(kept->File(), &seconds)) return seconds;
    } else {
        ReadFile file(path);
        if (file.IsOpen() && FrameSecondsFrom(file, &seconds)) return seconds;
    }
    return GraphSeconds(path);
}

namespace {

// One open of the file (`file`, not open when the path could not be opened): the MPEG-1
// Layer 3 check (when asked), the tag, and the length when wanted (-1 otherwise). False when
// the check fails; nothing else is read then. `measure`: the length is wanted of a file whose
// frames do not give it (the caller asks the media graph once the file is closed).
bool ReadTrackFrom(ReadFile& file, const QString& path, bool onlyMpeg1Layer3, Id3v2Frames& tag,
                   const std::function<bool(const Id3v2Frames&)>& wantSeconds, qint32* seconds, bool pictures,
                   bool* measure) {
    *seconds = -1;
    *measure = false;
    if (!file.IsOpen()) {
        if (onlyMpeg1Layer3) return false;
        tag.Read(path);  // clears the tag and the header as any failed read does
        *measure = wantSeconds(tag);
        return true;
    }
    // The first frame's information serves the check and the length.
    MpegInfo info;
    qint64 position = 0;
    if (onlyMpeg1Layer3) {
        position = ReadMpegInfoFrom(file, info, AudioStartOf(file), false);
        if (!IsMpeg1Layer3Info(info)) return false;
    }
    tag.ReadFrom(file, pictures);
    if (!wantSeconds(tag)) return true;
    if (!onlyMpeg1Layer3) position = ReadMpegInfoFrom(file, info, AudioStartOf(file), false);
    *measure = !FrameSecondsFromInfo(file, info, position, seconds);
    return true;
}

// ReadTrackFrom on the file that `open` opens into the ReadFile it is given (or the one it
// returns), then the media graph's length where it is needed.
template <typename Open>
bool ReadTrack(const QString& path, bool onlyMpeg1Layer3, Id3v2Frames& tag,
               const std::function<bool(const Id3v2Frames&)>& wantSeconds, qint32* seconds, bool pictures,
               const Open& open) {
    bool measure = false;
    bool taken = false;
    {
        ReadFile own;
        taken = ReadTrackFrom(open(own), path, onlyMpeg1Layer3, tag, wantSeconds, seconds, pictures, &measure);
    }
    if (measure) *seconds = GraphSeconds(path);
    return taken;
}

// The file of the path: a read kept whole for it is the file read (see KeptTrackRead::Share).
ReadFile& OpenTrack(const QString& path, ReadFile& own) {
    if (KeptTrackRead* kept = KeptTrackRead::WholeOf(path)) return kept->File();
    own.Open(path);
    return own;
}

}  // namespace

qint32 ReadTagAndTrackSeconds(const QString& path, Id3v2Frames& tag,
                              const std::function<bool(const Id3v2Frames&)>& wantSeconds, bool pictures) {
    qint32 seconds = -1;
    ReadTrack(path, false, tag, wantSeconds, &seconds, pictures,
              [&path](ReadFile& own) -> ReadFile& { return OpenTrack(path, own); });
    return seconds;
}

bool ReadMpeg1Layer3TagAndSeconds(const QString& path, Id3v2Frames& tag,
                                  const std::function<bool(const Id3v2Frames&)>& wantSeconds, qint32* seconds) {
    return ReadTrack(path, true, tag, wantSeconds, seconds, false,
                     [&path](ReadFile& own) -> ReadFile& { return OpenTrack(path, own); });
}

bool ReadOpenedMpeg1Layer3TagAndSeconds(int fd, qint64 size, const QString& path, Id3v2Frames& tag,
                                        const std::function<bool(const Id3v2Frames&)>& wantSeconds,
                                        qint32* seconds) {
    return ReadTrack(path, true, tag, wantSeconds, seconds, false, [fd, size](ReadFile& own) -> ReadFile& {
        own.Adopt(fd, size);
        return own;
    });
}

void GetTrackTimeText(const QString& path) {
    MpegInfo info;
    const qint64 position = ReadMpegInfo(path, info, AudioStart(path));
    if (!info.Valid) return;
    MpegFrameHeader header;
    ParseMpegFrameHeader(path, header, position);
    if (!header.Valid) return;
    const float spf = float(header.SamplesPerFrame) / float(header.SampleRate);
    const qint64 frames = FramesByPriority(path, info, FileNameTagSet.FrameCount, true);
    if (FileNameTagSet.LengthMs.isEmpty()) FileNameTagSet.LengthMs = MillisecondsText(spf, frames);
}
