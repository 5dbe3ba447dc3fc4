#pragma once
// The MPEG audio source decoder. It reads the file's ID3 tags, finds the first MPEG audio frame,
// reads that frame's header and an optional Xing header, and from them derives the sample rate,
// channels, bit rate, duration and reading position. It does not decode: Read delivers the
// file's bytes from the first frame to the end unchanged, under an MPEG Layer-3 format record,
// and the PCM preparation's conversion stream decodes them.
//
// The frame search looks at 131072 bytes from where it starts (after a leading ID3v2 tag, so
// that a large cover does not hide the audio; an appended tag does not move it) and passes over
// free-format headers, whose frame length of 0 no duration or position could use. The Xing
// fields are read only from the bytes of the first frame.

#include "wavomat/decoders/sound_stream.h"
#include "wavomat/fileio.h"

namespace wavomat {

// The frame header's fields as taken from its four bytes.
struct MpegFrameFields {
    quint8 raw[4] = {};
    int versionId = 0;  // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
    int layerBits = 0;  // 1 Layer III, 2 Layer II, 3 Layer I
    int protection = 0;
    int bitrateIndex = 0;
    int sampleRateIndex = 0;
    int padding = 0;
    int privateBit = 0;
    int channelMode = 0;
    int modeExtension = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;

    static MpegFrameFields Split(const uchar* bytes);
    // The frame test: sync bits, a known version, layer, bit rate and sample rate; a
    // free-format header (bit-rate index 0) passes.
    bool Valid() const;
    int Layer() const;  // 1, 2, 3, or 0 for none
    int Channels() const { return channelMode == 3 ? 1 : 2; }
    qint32 SampleRate() const;
    qint32 BitrateKbps() const;
    qint32 SamplesPerFrame() const;
    qint32 FrameLength() const;
};

struct XingRecord {
    bool found = false;
    quint32 flags = 0;
    quint32 frames = 0;
    quint32 bytes = 0;
    quint8 toc[100] = {};
    quint32 quality = 0;

    // The Xing header within the bytes of one frame (all zero when "Xing" is absent).
    static XingRecord Find(const QByteArray& frame);
};

class StreamMP3 : public ISoundStream, public ISoundInfo {
public:
    // Bytes looked at by the frame search, counted from where it starts.
    static constexpr qint32 kSearchWindow = 131072;

    StreamMP3();
    ~StreamMP3() override { CloseSource(); }

    ISoundInfo& Info() override { return *this; }
    QStringList Extensions() const override { return {QStringLiteral("mp3")}; }
    bool EndOfStream() const override;
    bool Seekable() const override { return true; }
    const QByteArray& WFXPointer() const override { return format_; }
    qint32 OpenSource(const QString& source) override;
    qint32 CloseSource() override;
    qint32 Read(void* buffer, qint32 bytes, qint32& bytesRead) override;
    qint32 SeekTo(qint32 value, qint32& mode) override;

    const StreamTags& Tags() const override { return tags_; }
    bool Force16Bit() const override { return true; }
    qint32 samplerate() const override { return header_.SampleRate(); }
    qint16 channels() const override { return qint16(header_.Channels()); }
    qint16 bitspersample() const override { return 16; }
    qint32 Bitrate() const override { return header_.BitrateKbps() * 1000; }
    qint32 position() const override;
    qint32 Duration() const override;

    // What the first frame gave, for callers that describe the stream.
    qint32 FirstFrameOffset() const { return firstFrame_; }
    const MpegFrameFields& FrameHeader() const { return header_; }
    const XingRecord& Xing() const { return xing_; }
    qint64 StreamBytes() const;
    qint64 FrameCount() const;

private:
    void ReadTags(const QString& source);
    void BuildFormat();

    FileRecord file_;
    qint32 firstFrame_ = 0;
    qint32 fileLength_ = 0;
    MpegFrameFields header_;
    XingRecord xing_;
    QByteArray format_;
    StreamTags tags_;
};

}  // namespace wavomat
