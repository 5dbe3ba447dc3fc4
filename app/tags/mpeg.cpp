// MPEG audio frame search, header decoding, the Xing/Info test and the frame count.

#include "app/tags/mpeg.h"


#include "app/tags/id3internal.h"
#include "app/tags/tables.h"

#include <array>
#include <cstring>
#include <limits>

using namespace tagio;

namespace {

struct RawHeader {
    int version = 0;  // raw version bits: 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    int layer = 0;    // raw layer bits: 1 Layer 3, 2 Layer 2, 3 Layer 1
    int bitrateIndex = 0;
    int sampleRateIndex = 0;
    int padding = 0;
};

RawHeader Decode(quint8 b2, quint8 b3) {
    RawHeader h;
    h.version = (b2 >> 3) & 3;
    h.layer = (b2 >> 1) & 3;
    h.bitrateIndex = b3 >> 4;
    h.sampleRateIndex = (b3 >> 2) & 3;
    h.padding = (b3 >> 1) & 1;
    return h;
}

qint32 SampleRateOf(const RawHeader& h) {
    static const qint32 kBase[3] = {11025, 12000, 8000};
    const int factor = h.version == 3 ? 4 : h.version == 2 ? 2 : 1;
    return kBase[h.sampleRateIndex] * factor;
}

int SamplesPerFrameOf(const RawHeader& h) {
    if (h.layer == 3) return 384;
    if (h.layer == 2) return 1152;
    return h.version == 3 ? 1152 : 576;
}

// Frame length in bytes, with the integer divisions of the standard formula. Free format (bit-rate
// index 0) has no bit rate in the table and gives 0: its length is found from the distance to
// the next frame (FreeFormatLength), and a walk that meets a length of 0 stops.
qint32 FrameLengthOf(const RawHeader& h) {
    const qint64 bitrate = MpegBitrateTable[h.version][h.layer][h.bitrateIndex];
    const qint64 rate = SampleRateOf(h);
    qint64 length = 0;
    if (h.layer == 3) length = ((12 * bitrate) / rate + h.padding) * 4;
    else length = ((SamplesPerFrameOf(h) * bitrate) / rate) / 8 + h.padding;
    return qint32(std::max<qint64>(length, 0));
}

// The frame length for the second and third header bytes, from a table of every version,
// layer, bit rate, sample rate and padding made once with FrameLengthOf: a walk over a file's
// frames looks each one up. Only for headers IsFrameSync accepts.
qint32 FrameLengthOfHeader(quint8 b2, quint8 b3) {
    static const auto table = [] {
        std::array<qint32, 16 * 128> lengths{};  // [version and layer bits][rate and padding bits]
        for (int vl = 0; vl < 16; ++vl)
            for (int rates = 0; rates < 128; ++rates)
                if (((rates >> 1) & 3) != 3)  // a sample rate that exists
                    lengths[size_t(vl * 128 + rates)] = FrameLengthOf(Decode(quint8(vl << 1), quint8(rates << 1)));
        return lengths;
    }();
    return table[size_t(((b2 >> 1) & 15) * 128 + (b3 >> 1))];
}

// ---------------------------------------------------------------------------------------------
// Free format: bit-rate index 0, as `lame --freeformat` writes it. The header does not say how
// long a frame is; every frame of the stream has the same length but for its padding, so the
// length is the distance from one frame to the next header of the same stream.

// The longest free-format frame looked for (640 kbit/s at 32 kHz, the most that decoders
// accept, needs 2,880 bytes).
constexpr qint64 kMaxFreeFrame = 8192;

// True when the header bytes c1..c3 belong to the same free-format stream as b2, b3: the same
// version, layer, protection and sample rate, bit-rate index 0 (padding and the private bit may
// differ from frame to frame).
bool SameFreeFormatStream(quint8 b2, quint8 b3, quint8 c1, quint8 c2, quint8 c3) {
    return c1 == 0xFF && c2 == b2 && (c3 & 0xFC) == (b3 & 0xFC);
}

// Bytes that the padding bit adds: a slot of 4 bytes in Layer 1, of 1 byte in Layers 2 and 3.
int PaddingBytes(quint8 b2, quint8 b3) { return ((b3 >> 1) & 1) * (((b2 >> 1) & 3) == 3 ? 4 : 1); }

// The length without padding of the frames of the free-format stream whose header (b2, b3) is
// at the 1-based position: the distance to the next header of the same stream, less the first
// frame's padding, confirmed by a header of the stream one frame further on where the file goes
// on that far. 0 when no such header follows within kMaxFreeFrame bytes.
qint32 FreeFormatLength(ReadFile& file, qint64 pos, quint8 b2, quint8 b3) {
    const qint64 reach = std::min<qint64>(2 * kMaxFreeFrame + 8, file.Available(pos));
    if (reach < 8) return 0;
    const QByteArray bytes = file.ReadAt(pos, reach);
    const auto at = [&](qint64 i) { return quint8(bytes[qsizetype(i)]); };
    const int firstPadding = PaddingBytes(b2, b3);
    // A frame holds at least its header and the side information; 5 bytes is below any.
    for (qint64 d = 5; d <= kMaxFreeFrame && d + 3 <= reach; ++d) {
        if (!SameFreeFormatStream(b2, b3, at(d), at(d + 1), at(d + 2))) continue;
        const qint64 length = d - firstPadding;
        if (length <= 4) continue;
        const qint64 next = d + length + PaddingBytes(at(d + 1), at(d + 2));
        // The reach holds the frame after the next one unless the file ends before it.
        if (next + 3 > reach || SameFreeFormatStream(b2, b3, at(next), at(next + 1), at(next + 2)))
            return qint32(length);
    }
    return 0;
}

// The bit rate in bit/s of free-format frames `length` bytes long without padding.
qint32 FreeFormatBitrate(const RawHeader& h, qint32 length) {
    const double rate = SampleRateOf(h);
    if (h.layer == 3) return qint32(std::lround(double(length) * rate / 48.0));
    return qint32(std::lround(double(length) * 8.0 * rate / SamplesPerFrameOf(h)));
}

// The search block's length: positions looked at from where a step of the search starts.
constexpr qint64 kSearchBlock = 4096;

// The first of a search block's positions, from the 1-based `p` on, that starts a frame header,
// looked for in the bytes the read window already holds: its index in the block; -1 when the
// window holds the whole block (its 4,096 positions and the two bytes after them) and none of
// them starts one; -2 when the window holds less, or when a free-format header comes first
// (only a read beyond the window tells its length): the block is then read and searched whole.
// Behind a tag of the usual size the first frame lies in what the tag's first read brought, and
// the window stays at the file's start, where the tag walk reads.
qint64 FrameInHeldBlock(const ReadFile& file, qint64 p) {
    const QByteArrayView held = file.HeldBytes(p);
    const auto* b = reinterpret_cast<const quint8*>(held.data());
    const qint64 positions = std::min<qint64>(kSearchBlock, held.size() - 2);
    for (qint64 i = 0; i < positions; ++i) {
        if (b[i] != 0xFF) continue;
        if (IsFrameSync(0xFF, b[i + 1], b[i + 2])) return i;
        if (IsFreeFormatSync(0xFF, b[i + 1], b[i + 2])) return -2;
    }
    return positions == kSearchBlock ? -1 : -2;
}

const char* VersionTextOf(int version) {
    return version == 3 ? "MPEG 1.0" : version == 2 ? "MPEG 2.0" : "MPEG 2.5";
}

const char* LayerTextOf(int layer) { return layer == 3 ? "Layer 1" : layer == 2 ? "Layer 2" : "Layer 3"; }

}  // namespace

namespace tagio {

qint64 ReadMpegInfoFrom(ReadFile& file, MpegInfo& info, qint64 start, bool texts) {
    info.Valid = false;
    const qint64 length = file.Size();
    qint64 found = 0;
    qint32 freeLength = 0;
    qint64 p = start;
    char block[kSearchBlock + 2];
    do {
        const qint64 inHeld = FrameInHeldBlock(file, p);
        if (inHeld >= 0) {
            found = p + inHeld;
            break;
        }
        if (inHeld == -1) {
            p += kSearchBlock;
            continue;
        }
        if (!file.ReadAt(p, block, sizeof block)) return 0;
        for (int i = 0; i < kSearchBlock; ++i) {
            if (quint8(block[i]) != 0xFF) continue;
            const quint8 b2 = quint8(block[i + 1]), b3 = quint8(block[i + 2]);
            if (IsFrameSync(0xFF, b2, b3)) {
                found = p + i;
                break;
            }
            if (IsFreeFormatSync(0xFF, b2, b3)) {
                freeLength = FreeFormatLength(file, p + i, b2, b3);
                if (freeLength > 0) {
                    found = p + i;
                    break;
                }
            }
        }
        if (found) break;
        p += kSearchBlock;
    } while (p <= length - 24);
    if (!found) return 0;

    const quint8 b2 = file.ByteAt(found + 1);
    const quint8 b3 = file.ByteAt(found + 2);
    const quint8 b4 = file.ByteAt(found + 3);
    const RawHeader h = Decode(b2, b3);
    info.Mpeg1Layer3 = h.version == 3 && h.layer == 1;
    info.FreeFrameLength = freeLength;
    if (texts) {
        info.VersionText = QString::fromLatin1(VersionTextOf(h.version));
        info.LayerText = QString::fromLatin1(LayerTextOf(h.layer));
        info.CrcText = (b2 & 1) == 0 ? QStringLiteral("Yes") : QStringLiteral("No");
        const qint32 bitrate =
            freeLength > 0 ? FreeFormatBitrate(h, freeLength) : MpegBitrateTable[h.version][h.layer][h.bitrateIndex];
        info.BitrateText = QStringLiteral("%1 Kbit").arg(std::lround(bitrate / 1000.0));
        info.FrequencyText = QStringLiteral("%1 Hz").arg(SampleRateOf(h));
    }

    const int channelMode = b4 >> 6;
    int offset = 0;
    if (h.version == 3) offset = channelMode != 3 ? 36 : 21;
    else offset = channelMode != 3 ? 21 : 13;
    char xing[12];
    file.ReadAt(found + offset, xing, sizeof xing);
    // "Xing" marks a variable bit rate; "Info" (LAME's header of a constant-bit-rate file) has
    // the same layout, and its frame count serves the same way.
    info.IsVbr = memcmp(xing, "Xing", 4) == 0;
    info.HasXing = info.IsVbr || memcmp(xing, "Info", 4) == 0;
    if (info.HasXing) {
        info.XingFlags = quint8(xing[7]);
        info.XingFrames = qint32(BigEndian32(xing + 8));
    } else {
        info.XingFlags = 0;
        info.XingFrames = 0;
    }
    info.FileSize = length;
    if (texts) {
        if (info.IsVbr) info.BitrateText += QStringLiteral(" (VBR)");
        static const char* const kModes[4] = {" Stereo", " Joint Stereo", " Dual Channel", " Mono"};
        static const char* const kEmphasis[4] = {" None", " 50/15 microsec", " invalid", " CCIT J.17"};
        info.ChannelModeText = QString::fromLatin1(kModes[channelMode]);
        info.CopyrightText = (b4 & 0x08) ? QStringLiteral(" Yes") : QStringLiteral(" No");
        info.OriginalText = (b4 & 0x04) ? QStringLiteral(" Yes") : QStringLiteral(" No");
        info.EmphasisText = QString::fromLatin1(kEmphasis[b4 & 3]);
        info.SizeText = QStringLiteral("%1 bytes").arg(length);
    }
    if (!file.Ok()) return 0;
    info.Valid = true;
    return found;
}

void ParseMpegFrameHeaderFrom(ReadFile& file, MpegFrameHeader& header, qint64 position, qint32 knownFreeLength) {
    header.Valid = false;
    char b[4];
    if (!file.ReadAt(position, b, 4)) return;
    const quint8 b2 = quint8(b[1]), b3 = quint8(b[2]), b4 = quint8(b[3]);
    qint32 freeLength = 0;
    if (!IsFrameSync(quint8(b[0]), b2, b3)) {
        if (!IsFreeFormatSync(quint8(b[0]), b2, b3)) return;
        freeLength = knownFreeLength >= 0 ? knownFreeLength : FreeFormatLength(file, position, b2, b3);
        if (freeLength <= 0) return;
    }
    const RawHeader h = Decode(b2, b3);
    header.Version = h.version == 3 ? 1 : h.version == 2 ? 2 : 3;
    header.Layer = qint16(4 - h.layer);
    header.Protection = (b2 & 1) == 0;
    header.Bitrate =
        freeLength > 0 ? FreeFormatBitrate(h, freeLength) : MpegBitrateTable[h.version][h.layer][h.bitrateIndex];
    header.BitrateIndex = qint16(h.bitrateIndex);
    header.SampleRate = SampleRateOf(h);
    header.SamplesPerFrame = qint16(SamplesPerFrameOf(h));
    header.Padding = qint16(h.padding);
    header.FrameLength = qint16(freeLength > 0 ? freeLength + PaddingBytes(b2, b3) : FrameLengthOf(h));
    header.Private = (b3 & 1) != 0;
    header.ChannelMode = qint16(b4 >> 6);
    header.ModeExtension = qint16((b4 >> 4) & 3);
    header.Copyright = (b4 & 0x08) != 0;
    header.Original = (b4 & 0x04) != 0;
    header.Emphasis = qint16(b4 & 3);
    header.Valid = true;
}

qint32 CountMpegFramesFrom(ReadFile& file) {
    MpegInfo info;
    const qint64 position = ReadMpegInfoFrom(file, info, AudioStartOf(file), false);
    return info.Valid ? CountMpegFramesFrom(file, position, info.FreeFrameLength) : 0;
}

qint32 CountMpegFramesFrom(ReadFile& file, qint64 position, qint32 knownFreeLength) {
    const qint64 length = file.Size();
    char b[4];
    if (!file.ReadAt(position, b, 4)) return 0;
    // A free-format stream: the first frame's length (without padding) serves every frame.
    const quint8 freeB2 = quint8(b[1]), freeB3 = quint8(b[2]);
    qint32 freeLength = 0;
    if (!IsFrameSync(quint8(b[0]), freeB2, freeB3) && IsFreeFormatSync(quint8(b[0]), freeB2, freeB3))
        freeLength = knownFreeLength >= 0 ? knownFreeLength : FreeFormatLength(file, position, freeB2, freeB3);
    // The length of the frame with these header bytes; 0 when they are not a frame of the walk.
    const auto frameLength = [&](quint8 b1, quint8 b2, quint8 b3) -> qint64 {
        if (IsFrameSync(b1, b2, b3)) return FrameLengthOfHeader(b2, b3);
        if (freeLength > 0 && SameFreeFormatStream(freeB2, freeB3, b1, b2, b3))
            return freeLength + PaddingBytes(b2, b3);
        return 0;
    };

    // A stream's frames mostly repeat one or two headers (with and without padding): the
    // lengths of the last two header shapes met are kept, so that such a frame's step is a
    // compare and an add. frameLength depends on the three bytes alone, so a kept length is
    // the one it would give.
    quint32 keys[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    qint64 lengths[2] = {0, 0};
    int older = 0;
    const auto stepOf = [&](quint8 b1, quint8 b2, quint8 b3) -> qint64 {
        const quint32 key = (quint32(b1) << 16) | (quint32(b2) << 8) | b3;
        if (key == keys[0]) return lengths[0];
        if (key == keys[1]) return lengths[1];
        const qint64 step = frameLength(b1, b2, b3);
        keys[older] = key;
        lengths[older] = step;
        older ^= 1;
        return step;
    };

    // The file is read once, front to back, in the read window's large pieces; the headers are
    // looked at in place there.
    file.ReadOnward();
    qint64 count = 0;
    constexpr qint64 kMostFrames = std::numeric_limits<qint32>::max();
    while (position < length && count < kMostFrames) {
        const QByteArrayView span = file.Span(position, 4);
        if (span.size() < 4) {
            // The file's last bytes (zeros after them), or a read error.
            if (!file.ReadAt(position, b, 4)) break;
            const qint64 step = frameLength(quint8(b[0]), quint8(b[1]), quint8(b[2]));
            if (step <= 0) break;
            ++count;
            position += step;
            continue;
        }
        const auto* bytes = reinterpret_cast<const quint8*>(span.data());
        const qint64 inSpan = span.size();
        qint64 offset = 0;
        bool ended = false;
        while (offset + 4 <= inSpan && count < kMostFrames) {
            const qint64 step = stepOf(bytes[offset], bytes[offset + 1], bytes[offset + 2]);
            if (step <= 0) {
                ended = true;
                break;
            }
            ++count;
            offset += step;
        }
        position += offset;
        if (ended) break;
    }
    return qint32(count);
}

}  // namespace tagio

bool IsInByteRange(quint8 b, quint8 lo, quint8 hi) { return lo <= b && b <= hi; }

bool IsFreeFormatSync(quint8 b1, quint8 b2, quint8 b3) {
    if (b1 != 0xFF) return false;
    if (!(IsInByteRange(b2, 0xE2, 0xE7) || IsInByteRange(b2, 0xF2, 0xF7) || IsInByteRange(b2, 0xFA, 0xFF)))
        return false;
    return (b3 >> 4) == 0 && ((b3 >> 2) & 3) != 3;
}

bool IsFrameSync(quint8 b1, quint8 b2, quint8 b3) {
    if (b1 != 0xFF) return false;
    if (!(IsInByteRange(b2, 0xE2, 0xE7) || IsInByteRange(b2, 0xF2, 0xF7) || IsInByteRange(b2, 0xFA, 0xFF)))
        return false;
    const int bitrateIndex = b3 >> 4;
    const int sampleRateIndex = (b3 >> 2) & 3;
    return bitrateIndex != 0 && bitrateIndex != 15 && sampleRateIndex != 3;
}

qint64 ReadMpegInfo(const QString& path, MpegInfo& info, qint64 start) {
    info.Valid = false;
    ReadFile file(path);
    if (!file.IsOpen()) return 0;
    return ReadMpegInfoFrom(file, info, start);
}

void ParseMpegFrameHeader(const QString& path, MpegFrameHeader& header, qint64 position) {
    header.Valid = false;
    ReadFile file(path);
    if (!file.IsOpen()) return;
    ParseMpegFrameHeaderFrom(file, header, position);
}

qint64 AudioStart(const QString& path) {
    ReadFile file(path);
    if (!file.IsOpen()) {
        Id3v2Header = Id3v2HeaderType();
        return 1;
    }
    return AudioStartOf(file);
}

qint32 CountMpegFrames(const QString& path) {
    ReadFile file(path);
    if (!file.IsOpen()) return 0;
    return CountMpegFramesFrom(file);
}

float GetFrameDuration(const QString& path) {
    MpegInfo info;
    const qint64 position = ReadMpegInfo(path, info, AudioStart(path));
    if (!info.Valid) return 0;
    MpegFrameHeader header;
    ParseMpegFrameHeader(path, header, position);
    if (!header.Valid) return 0;
    return float(header.SamplesPerFrame) / float(header.SampleRate);
}

bool IsMpegAudioFile(const QString& path) {
    // The tag's end and the first frame on one open (a scan checks every file this way).
    ReadFile file(path);
    return IsTrackFileOpen(file);
}

bool IsTrackFile(const QString& path) {
    // The check opens only a regular file (a link is followed).
    return IsMpegAudioFile(path);
}

bool IsTrackFileOpen(ReadFile& file) {
    if (!file.IsOpen()) {
        Id3v2Header = Id3v2HeaderType();
        return false;
    }
    MpegInfo info;
    ReadMpegInfoFrom(file, info, AudioStartOf(file), false);
    return info.Valid;
}

bool IsMpeg1Layer3(const QString& path) {
    // One open: only regular files are opened (the frame search of a FIFO or a device would
    // block or never end), and mostly one read.
    ReadFile file(path);
    if (!file.IsOpen()) {
        Id3v2Header = Id3v2HeaderType();
        return false;
    }
    MpegInfo info;
    ReadMpegInfoFrom(file, info, AudioStartOf(file), false);
    return IsMpeg1Layer3Info(info);
}

bool IsMpeg1Layer3Info(const MpegInfo& info) {
    return info.Valid && info.Mpeg1Layer3;
}
