#pragma once
// The Monkey's Audio encoder: compresses the PCM it is fed at `CompressionLevel` (1000 to 5000)
// into a new file beside the destination, then appends an APE tag with seven of the tag texts
// and puts the file at the destination.

#include "wavomat/encoders/encoder.h"

#include "platform/ape/ape.h"

namespace wavomat {

class EncoderAPE : public IEncoder {
public:
    EncoderAPE() = default;
    ~EncoderAPE() override;

    QString Extension() const override { return QStringLiteral("ape"); }
    qint32 DeInit() override;
    qint32 Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                qint32& cbPCMData) override;
    qint32 Encode(const void* ptr, qint32 bytes) override;
    void Abandon() override;

    qint32 CompressionLevel() const { return level_; }
    void SetCompressionLevel(qint32 v) { level_ = v; }
    // The length of the source in milliseconds as its decoder tells it, for the next Init: the
    // file's seek table gets room for that much audio (a longer source still fits). Negative:
    // not known, room for the largest file.
    void SetSourceLength(qint32 milliseconds) { sourceLengthMs_ = milliseconds; }

    static constexpr qint32 kBlockBytes = 8192;

private:
    // Finishes and releases the open compressor; true when the file was completed.
    bool FinishCompressor();
    bool WriteAPETag();
    // The PCM bytes of the source's length in `format`; −1 when the length is not known.
    int ExpectedBytes(const ape::WaveFormatEx& format) const;

    qint32 level_ = 0;
    qint32 sourceLengthMs_ = -1;
    ape::Compressor* compressor_ = nullptr;
    QString destination_;
    TargetFile file_;
};

}  // namespace wavomat
