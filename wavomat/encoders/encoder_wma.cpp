/*
 * Drives a platform WMA writer from a selected codec format. SelectFormat keeps the indexes. Init
 * checks the source PCM against the formats listed for them, creates a work file beside the
 * destination and opens the writer on it with the tag attributes. Encode hands each block on and
 * advances the presentation time. DeInit finishes the writer and then puts the file in place, and
 * Release, run on every ending path and by the destructor, discards any unfinished work file.
 */
#include "wavomat/encoders/encoder_wma.h"

#include <cmath>

namespace wavomat {

EncoderWMA::EncoderWMA() = default;
EncoderWMA::~EncoderWMA() { Release(); }

// Zero when no encoders are available, which makes every index check below fail.
qint32 EncoderWMA::CodecsCount() const { return wmf::EncodersAvailable() ? qint32(wmf::Codecs().size()) : 0; }

QString EncoderWMA::codecname(qint32 index) const {
    return index >= 0 && index < CodecsCount() ? wmf::Codecs()[index].name.trimmed() : QString();
}

qint32 EncoderWMA::CodecFormatCount(qint32 codec) const {
    return codec >= 0 && codec < CodecsCount() ? qint32(wmf::Codecs()[codec].formats.size()) : 0;
}

QString EncoderWMA::CodecFormatName(qint32 codec, qint32 index) const {
    return index >= 0 && index < CodecFormatCount(codec) ? wmf::Codecs()[codec].formats[index].Description().trimmed()
                                                         : QString();
}

bool EncoderWMA::SelectFormat(qint32 codec, qint32 format) {
    if (codec < 0 || codec >= CodecsCount() || format < 0 || format >= CodecFormatCount(codec)) return false;
    codec_ = codec;
    format_ = format;
    return true;
}

wmf::Attributes EncoderWMA::HeaderAttributes() const {
    return {{QStringLiteral("Author"), Artist()},        {QStringLiteral("WM/AlbumTitle"), Album()},
            {QStringLiteral("Title"), Title()},          {QStringLiteral("WM/Year"), SongYear()},
            {QStringLiteral("WM/TrackNumber"), TrackNr()}, {QStringLiteral("WM/Genre"), Genre()},
            {QStringLiteral("Description"), Comment()}};
}

void EncoderWMA::Release() {
    writer_.Close();
    file_.Discard();
    time_ = 0;
}

qint32 EncoderWMA::Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                        qint32& cbPCMData) {
    // Refuses any Init before SelectFormat has chosen a pair, and a second Init while the writer
    // is still open.
    if (codec_ < 0 || format_ < 0 || writer_.IsOpen()) return kEncoderUnavailable;
    const wmf::PcmFormat input{srcSampleRate, srcChannels, srcBitsPerSample};
    // The writer takes only the PCM formats it lists for the codec format.
    if (!wmf::InputFormats(codec_, format_).contains(input)) return kEncoderUnavailable;
    if (!file_.Create(dstFilename)) return kEncoderCannotCreate;
    if (!writer_.Open(file_.Record().path, codec_, format_, input, HeaderAttributes())) {
        Release();
        return kEncoderUnavailable;
    }
    // Block align rounds a half to the even neighbour (8 and 16 bits give whole numbers).
    const qint64 blockAlign = qint64(std::nearbyint(srcChannels * srcBitsPerSample / 8.0));
    bytesPerSecond_ = qint64(srcSampleRate) * blockAlign;
    time_ = 0;
    cbPCMData = kBlockBytes;
    return kEncoderOk;
}

qint32 EncoderWMA::Encode(const void* ptr, qint32 bytes) {
    if (!writer_.IsOpen()) return kEncoderUnavailable;
    const bool written = writer_.Write(ptr, bytes);
    // Advances whether or not the write succeeded: 17640 bytes at 176400 bytes per second is 0.1
    // s, or 1000000 units of 100 ns.
    time_ += qint64(double(bytes) / double(bytesPerSecond_) * 10000000.0);
    return written ? kEncoderOk : 5;
}

qint32 EncoderWMA::DeInit() {
    if (!writer_.IsOpen()) {
        Release();
        return kEncoderOk;
    }
    // The file is complete only when the writer finished it; then it replaces the destination.
    const bool good = writer_.Finish() && file_.Finish();
    Release();
    return good ? kEncoderOk : kEncoderWriteFailed;
}

void EncoderWMA::Abandon() { Release(); }

}  // namespace wavomat
