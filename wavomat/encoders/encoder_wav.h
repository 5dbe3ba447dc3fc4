#pragma once
// The WAV encoder: converts the PCM it is fed into the selected output format and writes a RIFF
// WAVE file with a canonical header (no tags).

#include "wavomat/encoders/encoder.h"

#include "platform/acm/acm.h"

#include <vector>

namespace wavomat {

class EncoderWAV : public IEncoder {
public:
    EncoderWAV();
    ~EncoderWAV() override;

    QString Extension() const override { return QStringLiteral("wav"); }
    qint32 DeInit() override;
    qint32 Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                qint32& cbPCMData) override;
    qint32 Encode(const void* ptr, qint32 bytes) override;
    void Abandon() override;

    // The output format: PCM with these values (the texts are fixed).
    void SetFormatX(qint32& lSampleRate, qint16& nChannels, qint16& nBitsPerSample);
    // The output format from a wave format record of `bytes` bytes at `ptr`; nothing changes when
    // there are no bytes to take.
    void SetFormat(const void* ptr, qint32 bytes, QString& strFmtID, QString& strFmtTag);

    bool WriteWAVHeader() const { return writeHeader_; }
    void SetWriteWAVHeader(bool on) { writeHeader_ = on; }
    const QString& FormatID() const { return formatId_; }
    const QString& FormatTag() const { return formatTag_; }
    const QByteArray& OutputFormat() const { return format_; }

    static constexpr qint32 kBlockBytes = 16384;

private:
    bool WriteRiffHeader();
    void Release();

    QByteArray format_;
    QString formatId_;
    QString formatTag_;
    bool writeHeader_ = true;
    acm::Stream* stream_ = nullptr;
    std::vector<quint8> output_;
    TargetFile file_;
};

}  // namespace wavomat
