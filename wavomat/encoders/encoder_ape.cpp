/*
 * Drives the Monkey's Audio compressor for one conversion at a time. Init creates the compressor
 * and the new target file, then starts compressing into that file's path. Encode hands the
 * compressor PCM blocks of at most kBlockBytes. DeInit finishes the compressor, appends the APE
 * tag at the file's end and lets the target file replace the destination. Abandon destroys the
 * compressor without finishing it and discards the new file. FinishCompressor must run before the
 * tag is appended.
 */
#include "wavomat/encoders/encoder_ape.h"

#include "wavomat/decoders/ape_tag.h"

#include "platform/acm/acm.h"

#include <QFile>

namespace wavomat {

EncoderAPE::~EncoderAPE() { Abandon(); }

// Finish runs before Destroy, so the result tells whether the compressed file was completed. The
// pointer is cleared either way, so a second call returns false.
bool EncoderAPE::FinishCompressor() {
    if (!compressor_) return false;
    const bool finished = ape::c_APECompress_Finish(compressor_, nullptr, 0, 0) == ape::kSuccess;
    ape::c_APECompress_Destroy(compressor_);
    compressor_ = nullptr;
    return finished;
}

qint32 EncoderAPE::Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                        qint32& cbPCMData) {
    if (dstFilename.isEmpty() || srcSampleRate <= 0 || srcChannels <= 0 || srcBitsPerSample <= 0)
        return kEncoderUnavailable;
    destination_ = dstFilename;
    // A compressor still open from an earlier conversion: that file is finished without a tag.
    if (compressor_) {
        // The earlier file is put in place only when its compressor finished and the file is still
        // open; otherwise its new file is removed.
        if (FinishCompressor() && file_.IsOpen())
            file_.Finish();
        else
            file_.Discard();
    }
    file_.Discard();
    acm::WaveFormat parsed;
    // The PCM record is parsed back into fields to fill the compressor's own format structure.
    acm::WaveFormat::Parse(MakePCMFormat(srcSampleRate, srcChannels, srcBitsPerSample), &parsed);
    ape::WaveFormatEx format;
    format.formatTag = parsed.formatTag;
    format.channels = parsed.channels;
    format.samplesPerSec = parsed.samplesPerSec;
    format.avgBytesPerSec = parsed.avgBytesPerSec;
    format.blockAlign = parsed.blockAlign;
    format.bitsPerSample = parsed.bitsPerSample;
    int error = 0;
    compressor_ = ape::c_APECompress_Create(&error);
    if (error != ape::kSuccess) return kEncoderUnavailable;
    // The compressed file is made beside the destination, which stays as it is until DeInit.
    if (!file_.Create(destination_)) return kEncoderUnavailable;
    if (ape::c_APECompress_Start(compressor_, QFile::encodeName(file_.Record().path).constData(), &format,
                                 ExpectedBytes(format), level_, nullptr, -1) != ape::kSuccess) {
        file_.Discard();
        return kEncoderUnavailable;
    }
    cbPCMData = kBlockBytes;
    return kEncoderOk;
}

qint32 EncoderAPE::Encode(const void* ptr, qint32 bytes) {
    if (bytes > kBlockBytes) return 3;
    if (ape::c_APECompress_AddData(compressor_, static_cast<const unsigned char*>(ptr), bytes) != ape::kSuccess)
        return 4;
    return kEncoderOk;
}

qint32 EncoderAPE::DeInit() {
    // Each step runs only when the one before succeeded. When any step failed, the closing Discard
    // removes the new file and leaves the destination as it was.
    bool good = FinishCompressor() && file_.IsOpen();
    good = good && WriteAPETag();
    good = good && file_.Finish();
    file_.Discard();
    return good ? kEncoderOk : kEncoderWriteFailed;
}

void EncoderAPE::Abandon() {
    if (compressor_) ape::c_APECompress_Destroy(compressor_);
    compressor_ = nullptr;
    file_.Discard();
}

int EncoderAPE::ExpectedBytes(const ape::WaveFormatEx& format) const {
    if (sourceLengthMs_ < 0) return -1;
    // One millisecond more than told covers a length rounded down to whole milliseconds.
    const qint64 blocks = (qint64(sourceLengthMs_) + 1) * format.samplesPerSec / 1000 + 1;
    // Example: 1000 ms at 44100 Hz gives 1001 × 44100 / 1000 = 44144, plus one is 44145 blocks.
    // With a block align of 4 that is 176,580 bytes.
    const qint64 bytes = blocks * format.blockAlign;
    // A count beyond the int range is reported as −1, the same as an unknown length.
    return bytes <= INT32_MAX ? int(bytes) : -1;
}

bool EncoderAPE::WriteAPETag() {
    const QByteArray tag = BuildAPETag({
        {QStringLiteral("Artist"), Artist()},
        {QStringLiteral("Album"), Album()},
        {QStringLiteral("Title"), Title()},
        {QStringLiteral("Year"), SongYear()},
        {QStringLiteral("Genre"), Genre()},
        {QStringLiteral("TrackNumber"), TrackNr()},
        {QStringLiteral("Comment"), Comment()},
    });
    const FileRecord& file = file_.Record();
    // The seek to the end puts the tag after the compressed audio that FinishCompressor left in
    // the file.
    return FileSeek(file, 0, FileSeekFrom::End) >= 0 && file_.WriteAll(tag.constData(), qint32(tag.size()));
}

}  // namespace wavomat
