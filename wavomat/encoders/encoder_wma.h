#pragma once
// The WMA encoder: one codec format of the shared table (platform/wmf) becomes the single audio
// stream of a new file, written with seven header attributes from the tag texts. The same class
// serves the control's codec and format lists. All of it is written into the new file beside
// the destination, which replaces the destination only when the writing finished.

#include "wavomat/encoders/encoder.h"

#include "platform/wmf/wmf.h"

namespace wavomat {

class EncoderWMA : public IEncoder {
public:
    // The largest block Encode takes.
    static constexpr qint32 kBlockBytes = 8192;

    EncoderWMA();
    ~EncoderWMA() override;

    QString Extension() const override { return QStringLiteral("wma"); }
    qint32 DeInit() override;
    qint32 Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                qint32& cbPCMData) override;
    qint32 Encode(const void* ptr, qint32 bytes) override;
    void Abandon() override;

    qint32 CodecsCount() const;
    QString codecname(qint32 index) const;
    qint32 CodecFormatCount(qint32 codec) const;
    QString CodecFormatName(qint32 codec, qint32 index) const;
    // True and the pair kept when both indexes name a listed codec format; otherwise the earlier
    // selection stays.
    bool SelectFormat(qint32 codec, qint32 format);
    qint32 SelectedCodec() const { return codec_; }
    qint32 SelectedFormat() const { return format_; }

    // The presentation time of the next block, 100-ns units.
    qint64 PresentationTime() const { return time_; }
    // The seven attributes of the tag texts, by their names, in the order written.
    wmf::Attributes HeaderAttributes() const;

private:
    void Release();

    qint32 codec_ = -1;
    qint32 format_ = -1;
    qint64 time_ = 0;
    qint64 bytesPerSecond_ = 0;
    wmf::WmaWriter writer_;
    TargetFile file_;
};

}  // namespace wavomat
