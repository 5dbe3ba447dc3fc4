/*
 * Locates the first MPEG audio frame of a file, after any leading ID3v2 tag, and derives stream
 * facts from that frame's four header bytes and from a Xing header inside it. MpegFrameFields
 * interprets the header bytes, XingRecord pulls out the optional frame count, byte count and seek
 * table, and StreamMP3 keeps both beside the file handle. OpenSource must run first. It sets
 * header_, xing_ and firstFrame_, which Duration, position and SeekTo read, and it leaves the file
 * at the first frame so Read passes bytes through from there.
 */
#include "wavomat/decoders/stream_mp3.h"

#include "wavomat/decoders/id3_stream_tags.h"
#include "wavomat/id3.h"

#include <QtEndian>

#include <cmath>

namespace wavomat {

namespace {

// kbit/s by bit-rate index: MPEG 1 Layers I, II, III; MPEG 2 (and 2.5) Layer I, Layers II and III.
constexpr qint16 kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

quint32 BigEndian32(const uchar* p) { return qFromBigEndian<quint32>(p); }

}  // namespace

MpegFrameFields MpegFrameFields::Split(const uchar* b) {
    MpegFrameFields f;
    for (int i = 0; i < 4; ++i) f.raw[i] = b[i];
    f.versionId = (b[1] >> 3) & 3;
    f.layerBits = (b[1] >> 1) & 3;
    f.protection = b[1] & 1;
    f.bitrateIndex = (b[2] >> 4) & 15;
    f.sampleRateIndex = (b[2] >> 2) & 3;
    f.padding = (b[2] >> 1) & 1;
    f.privateBit = b[2] & 1;
    f.channelMode = (b[3] >> 6) & 3;
    f.modeExtension = (b[3] >> 4) & 3;
    f.copyright = (b[3] >> 3) & 1;
    f.original = (b[3] >> 2) & 1;
    f.emphasis = b[3] & 3;
    return f;
}

// raw[1] >= 224 requires the top three bits of the second byte, completing the sync run begun by
// raw[0]. Bit-rate index 0 is not rejected here, so callers also check FrameLength.
bool MpegFrameFields::Valid() const {
    return raw[0] == 255 && raw[1] >= 224 && versionId != 1 && layerBits != 0 && bitrateIndex != 15 &&
           sampleRateIndex != 3;
}

int MpegFrameFields::Layer() const { return layerBits == 0 ? 0 : 4 - layerBits; }

qint32 MpegFrameFields::SampleRate() const {
    static constexpr qint32 rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (sampleRateIndex == 3 || versionId == 1) return 0;
    const int row = versionId == 3 ? 2 : versionId == 2 ? 1 : 0;
    return rates[row][sampleRateIndex];
}

qint32 MpegFrameFields::BitrateKbps() const {
    const int layer = Layer();
    if (layer == 0 || versionId == 1) return 0;
    const int table = versionId == 3 ? layer - 1 : (layer == 1 ? 3 : 4);
    return kBitrates[table][bitrateIndex];
}

qint32 MpegFrameFields::SamplesPerFrame() const {
    switch (Layer()) {
    case 1: return 384;
    case 2: return 1152;
    case 3: return versionId == 3 ? 1152 : 576;
    default: return 0;
    }
}

// Integer division truncates before padding is added. MPEG 1 Layer III at 128 kbit/s and 44100 Hz
// gives 18432000 / 44100 = 417 bytes, or 418 with padding. A zero rate or bit rate, as with free
// format, yields 0.
qint32 MpegFrameFields::FrameLength() const {
    const qint64 rate = SampleRate(), kbps = BitrateKbps();
    if (rate == 0 || kbps == 0) return 0;
    if (Layer() == 1) return qint32((12000 * kbps / rate + padding) * 4);
    if (Layer() == 3 && versionId != 3) return qint32(72000 * kbps / rate + padding);
    return qint32(144000 * kbps / rate + padding);
}

XingRecord XingRecord::Find(const QByteArray& frame) {
    XingRecord x;
    const qsizetype at = frame.indexOf("Xing");
    if (at < 0) return x;
    const auto* p = reinterpret_cast<const uchar*>(frame.constData());
    const qsizetype size = frame.size();
    // Only the first occurrence of the marker counts, and found is set even when the flags or the
    // fields after them do not fit in the frame.
    x.found = true;
    if (at + 8 > size) return x;
    x.flags = BigEndian32(p + at + 4);
    qsizetype pos = at + 8;
    // Each field only when its flag is set and its bytes lie inside the frame.
    if (x.flags & 1) {
        if (pos + 4 > size) return x;
        x.frames = BigEndian32(p + pos);
        pos += 4;
    }
    if (x.flags & 2) {
        if (pos + 4 > size) return x;
        x.bytes = BigEndian32(p + pos);
        pos += 4;
    }
    if (x.flags & 4) {
        if (pos + 100 > size) return x;
        std::copy(p + pos, p + pos + 100, x.toc);
        pos += 100;
    }
    if ((x.flags & 8) && pos + 4 <= size) x.quality = BigEndian32(p + pos);
    return x;
}

// The record is built from the default header, 2 channels at 11025 Hz, so WFXPointer is not empty
// before a file is opened.
StreamMP3::StreamMP3() { BuildFormat(); }

void StreamMP3::ReadTags(const QString& source) {
    tags_.Clear();
    AddID3StreamTags(source, tags_);
}

qint32 StreamMP3::OpenSource(const QString& source) {
    if (!FileCanOpen(source)) return kStreamNoSource;
    CloseSource();
    header_ = MpegFrameFields();
    xing_ = XingRecord();
    firstFrame_ = 0;
    ReadTags(source);
    ID3TagData tag;
    modID3Tags::ReadID3v2(source, tag);
    file_ = FileOpen(source, FileAccess::Read);
    if (!file_.IsOpen()) return kStreamNoSource;
    fileLength_ = FileLength(file_);
    // Only a tag at the start of the file moves the search; an appended one has no offset.
    char magic[3] = {};
    const bool leading = FileRead(file_, magic, 3) == 3 && magic[0] == 'I' && magic[1] == 'D' && magic[2] == '3';
    qint64 start = 0;
    // The search start moves only when the tag offset is below 65536 and its size is above 1; it
    // then begins right after the tag.
    if (leading && tag.TagOffset < 65536 && tag.TagSize > 1) start = qint64(tag.TagOffset) + tag.TagSize;
    bool found = false;
    if (start < fileLength_ && FileSeek(file_, qint32(start), FileSeekFrom::Begin) == start) {
        // The four extra bytes let a header that starts at offset kSearchWindow still be split
        // whole. The window is cut to what the file holds after start.
        QByteArray window(qsizetype(std::min<qint64>(kSearchWindow + 4, fileLength_ - start)), '\0');
        const qint32 got = FileRead(file_, window.data(), qint32(window.size()));
        const auto* p = reinterpret_cast<const uchar*>(window.constData());
        for (qint32 i = 0; i <= kSearchWindow && i + 4 <= got; ++i) {
            if (p[i] != 255) continue;
            const MpegFrameFields f = MpegFrameFields::Split(p + i);
            if (!f.Valid() || f.FrameLength() == 0) continue;
            header_ = f;
            firstFrame_ = qint32(start + i);
            found = true;
            break;
        }
    }
    if (!found) {
        FileClose(file_);
        return kStreamNoSource;
    }
    QByteArray frame(header_.FrameLength(), '\0');
    FileSeek(file_, firstFrame_, FileSeekFrom::Begin);
    const qint32 got = FileRead(file_, frame.data(), qint32(frame.size()));
    frame.truncate(std::max(got, 0));
    xing_ = XingRecord::Find(frame);
    FileSeek(file_, firstFrame_, FileSeekFrom::Begin);
    BuildFormat();
    return kStreamOk;
}

void StreamMP3::BuildFormat() {
    QByteArray f(30, '\0');
    auto* p = reinterpret_cast<uchar*>(f.data());
    qToLittleEndian<quint16>(85, p);
    qToLittleEndian<quint16>(quint16(header_.Channels()), p + 2);
    qToLittleEndian<quint32>(quint32(header_.SampleRate()), p + 4);
    qToLittleEndian<quint32>(16384, p + 8);
    qToLittleEndian<quint16>(1, p + 12);
    qToLittleEndian<quint16>(0, p + 14);
    qToLittleEndian<quint16>(12, p + 16);
    qToLittleEndian<quint16>(1, p + 18);     // MPEG
    qToLittleEndian<quint32>(2, p + 20);     // padding off
    qToLittleEndian<quint16>(522, p + 24);   // block size
    qToLittleEndian<quint16>(1, p + 26);     // frames per block
    qToLittleEndian<quint16>(1393, p + 28);  // codec delay
    format_ = f;
}

qint32 StreamMP3::CloseSource() {
    FileClose(file_);
    return kStreamOk;
}

bool StreamMP3::EndOfStream() const { return !file_.IsOpen() || FileAtEnd(file_); }

qint64 StreamMP3::StreamBytes() const {
    // The Xing byte count wins. Without it, the count runs from the first frame to the file's end,
    // trailing tags included.
    if (xing_.bytes > 0) return xing_.bytes;
    if (!file_.IsOpen()) return 0;
    return qint64(fileLength_) - firstFrame_;
}

qint64 StreamMP3::FrameCount() const {
    if (xing_.frames > 0) return xing_.frames;
    const qint32 length = header_.FrameLength();
    return length > 0 ? StreamBytes() / length : 0;
}

qint32 StreamMP3::Duration() const {
    const double rate = header_.SampleRate();
    if (rate <= 0) return 0;
    // With a Xing header, 10000 frames of 1152 samples at 44100 Hz give 261224 ms. Without one,
    // the bytes are timed at the first frame's bit rate: 4170000 bytes at 128 kbit/s give 260625
    // ms.
    if (xing_.found) return RoundToInt32(double(FrameCount()) * header_.SamplesPerFrame() / rate * 1000.0);
    const double kbps = header_.BitrateKbps();
    if (kbps <= 0) return 0;
    return RoundToInt32(double(StreamBytes()) / (kbps * 1000.0) * 8.0 * 1000.0);
}

qint32 StreamMP3::position() const {
    const double rate = header_.SampleRate(), length = header_.FrameLength();
    if (!file_.IsOpen() || rate <= 0 || length <= 0) return 0;
    const double p = FilePosition(file_);
    const double spf = header_.SamplesPerFrame();
    // Without a seek table, the file position, counted from the file start, becomes frames and
    // then time, less 2000 ms. Byte 41700 with 417-byte frames of 1152 samples at 44100 Hz gives
    // 2612 - 2000 = 612 ms.
    if (!(xing_.flags & 4)) return RoundToInt32(p / length * spf / rate * 1000.0 - 2000.0);
    const double bytes = double(StreamBytes());
    if (bytes <= 0) return 0;
    // The table maps a percentage to a byte fraction scaled to 0..255, so the position is scaled
    // the same way and looked up in reverse.
    const double d = p / bytes * 255.0;
    int i = 0;
    while (i < 100 && xing_.toc[i] <= d) ++i;
    if (i == 100) return 0;
    const double c = xing_.toc[i], e = i > 0 ? xing_.toc[i - 1] : 0.0;
    // The code interpolates between the entries around d. toc[9] 20, toc[10] 30 and d 25 stop the
    // loop at i 10 and give 11 - 5/10 = 10.5 percent. A position past every entry returns 0.
    const double percent = c - e > 0 ? i + 1 - (c - d) / (c - e) : i;
    return RoundToInt32(double(FrameCount()) * percent / 100.0 * spf / rate * 1000.0);
}

qint32 StreamMP3::Read(void* buffer, qint32 bytes, qint32& bytesRead) {
    bytesRead = 0;
    if (!file_.IsOpen()) return kStreamNoSource;
    if (FileAtEnd(file_)) return kStreamEnded;
    const qint32 n = FileRead(file_, buffer, bytes);
    // A failed read counts as 0 bytes but still returns kStreamOk. The end is reported by the next
    // call, once FileAtEnd holds.
    bytesRead = std::max(n, 0);
    return kStreamOk;
}

qint32 StreamMP3::SeekTo(qint32 value, qint32& mode) {
    if (!file_.IsOpen()) return kStreamOk;
    double percent = 0;
    // Mode 0 takes a percentage and mode 1 takes seconds. Any other mode leaves percent at 0 and
    // so seeks to the first frame.
    if (mode == 0) {
        if (value > 100 || value < 0) return kStreamOutOfRange;
        percent = value;
    } else if (mode == 1) {
        const double seconds = Duration() / 1000.0;
        if (value < 0 || value > seconds) return kStreamOutOfRange;
        // Seconds become a whole percentage, so a mode 1 seek is only as fine as 1 percent: 30 s
        // of 261.224 s is 11.48, rounded to 11.
        percent = seconds > 0 ? std::nearbyint(value / seconds * 100.0) : 0;
    }
    qint64 target;
    if (xing_.flags & 4) {
        // The table has entries for 0 to 99 percent; 100 percent is the end of the file.
        const int index = int(percent);
        // Example: toc[11] of 29 in a 4200000-byte file gives 29 * 4200000 / 255 = 477647.
        target = index >= 100 ? fileLength_ : qint64(std::nearbyint(xing_.toc[index] * double(fileLength_) / 255.0));
    } else {
        target = qint64(std::nearbyint(percent * double(fileLength_) / 100.0));
    }
    // A target of 0 would land on a leading tag, so it is moved to the first frame.
    if (target == 0) target = firstFrame_;
    FileSeek(file_, qint32(target), FileSeekFrom::Begin);
    return kStreamOk;
}

}  // namespace wavomat
