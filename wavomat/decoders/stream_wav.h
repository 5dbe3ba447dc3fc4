#pragma once
// The WAV source decoder: finds the format and data chunks of a RIFF WAVE file, hands the
// format chunk to the PCM preparation as it is and delivers the data chunk's bytes unchanged.

#include "wavomat/decoders/sound_stream.h"
#include "wavomat/fileio.h"

#include "platform/acm/acm.h"

namespace wavomat {

// Where a chunk's contents lie in the file: offset 0 when it was not found.
struct RiffChunk {
    qint32 offset = 0;
    qint32 size = 0;
};

// The largest format chunk that is read; a longer one is cut to this.
inline constexpr qint32 kLargestFormatChunk = 65536;

// Finds the first chunk called `name` (four characters) inside the first RIFF form of type
// "WAVE" of the file. The walk stays inside the file and the form: chunk headers that do not fit
// end it, odd sizes are padded, and the size reported is cut to what the form holds.
RiffChunk FindRiffChunk(const FileRecord& file, const char* name);
RiffChunk FindRiffChunk(const QString& path, const char* name);

class StreamWAV : public ISoundStream, public ISoundInfo {
public:
    StreamWAV() = default;
    ~StreamWAV() override { CloseSource(); }

    ISoundInfo& Info() override { return *this; }
    QStringList Extensions() const override { return {QStringLiteral("wav")}; }
    bool EndOfStream() const override;
    bool Seekable() const override { return true; }
    const QByteArray& WFXPointer() const override { return format_; }
    qint32 OpenSource(const QString& source) override;
    qint32 CloseSource() override;
    qint32 Read(void* buffer, qint32 bytes, qint32& bytesRead) override;
    qint32 SeekTo(qint32 value, qint32& mode) override;

    const StreamTags& Tags() const override { return tags_; }
    bool Force16Bit() const override { return false; }
    qint32 samplerate() const override { return qint32(description_.samplesPerSec); }
    qint16 channels() const override { return qint16(description_.channels); }
    qint16 bitspersample() const override { return qint16(description_.bitsPerSample); }
    qint32 Bitrate() const override { return qint32(quint32(description_.avgBytesPerSec) * 8u); }
    qint32 position() const override;
    qint32 Duration() const override;

private:
    qint32 Milliseconds(qint64 bytes) const;

    FileRecord file_;
    RiffChunk data_;
    RiffChunk fmt_;
    QByteArray format_;
    acm::WaveFormat description_;
    StreamTags tags_;  // a WAV source has no tags
};

}  // namespace wavomat
