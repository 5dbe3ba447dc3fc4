/*
 * Writes a WAV file in any format the ACM conversion can reach from PCM. format_ holds the target
 * format record, 44.1 kHz 16-bit stereo PCM unless set otherwise. Init opens a conversion stream
 * from the source PCM shape to that format and sizes the output buffer for one kBlockBytes input
 * block. Encode converts each block and appends the result. DeInit drains the stream, fills in the
 * RIFF header when writeHeader_ is set and lets the new file replace the destination. With the
 * header on, Init reserves its room first so the audio lands after it.
 */
#include "wavomat/encoders/encoder_wav.h"

#include <QtEndian>

#include <cstring>

namespace wavomat {

EncoderWAV::EncoderWAV()
    : format_(MakePCMFormat(44100, 2, 16)),
      formatId_(QStringLiteral("44.1 kHz 16 Bit Stereo")),
      formatTag_(QStringLiteral("PCM")) {}

EncoderWAV::~EncoderWAV() { Release(); }

// Builds a plain PCM record from the three values and stores it as the target format; the
// parameters are only read, never changed.
void EncoderWAV::SetFormatX(qint32& lSampleRate, qint16& nChannels, qint16& nBitsPerSample) {
    const QByteArray pcm = MakePCMFormat(lSampleRate, nChannels, nBitsPerSample);
    QString id = QStringLiteral("44.1 kHz 8 Bit Stereo");
    QString tag = QStringLiteral("PCM");
    SetFormat(pcm.constData(), qint32(pcm.size()), id, tag);
}

void EncoderWAV::SetFormat(const void* ptr, qint32 bytes, QString& strFmtID, QString& strFmtTag) {
    // A missing or empty record leaves the current format, id and tag as they were.
    if (!ptr || bytes <= 0) return;
    format_ = QByteArray(static_cast<const char*>(ptr), bytes);
    formatId_ = strFmtID;
    formatTag_ = strFmtTag;
}

void EncoderWAV::Release() {
    if (stream_) acm::StreamClose(stream_);
    stream_ = nullptr;
    file_.Discard();
}

qint32 EncoderWAV::Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                        qint32& cbPCMData) {
    Release();
    const QByteArray input = MakePCMFormat(srcSampleRate, srcChannels, srcBitsPerSample);
    if (acm::StreamOpen(&stream_, input, format_) != acm::kOk) return kEncoderUnavailable;
    quint32 outputSize = 0;
    // Asks how large the output of one kBlockBytes source block can get, so each Encode converts
    // into a buffer that fits.
    if (acm::StreamSize(stream_, kBlockBytes, &outputSize, acm::kSizeSource) != acm::kOk) {
        Release();
        return kEncoderUnavailable;
    }
    output_.assign(outputSize, 0);
    if (!file_.Create(dstFilename)) {
        Release();
        return kEncoderCannotCreate;
    }
    if (writeHeader_) {
        // Room for the header, filled in when the file is finished.
        const QByteArray room(format_.size() + 28, '\0');
        if (!file_.WriteAll(room.constData(), qint32(room.size()))) {
            Release();
            return kEncoderCannotCreate;
        }
    }
    cbPCMData = kBlockBytes;
    return kEncoderOk;
}

qint32 EncoderWAV::Encode(const void* ptr, qint32 bytes) {
    if (bytes > kBlockBytes) return 6;
    if (!stream_ || !file_.IsOpen()) return 8;
    acm::StreamHeader header;
    header.source = static_cast<const quint8*>(ptr);
    header.sourceLength = quint32(std::max(bytes, 0));
    header.destination = output_.data();
    header.destinationLength = quint32(output_.size());
    // A failed conversion returns 8 only when no source byte was used; otherwise it reports
    // success and writes nothing for this block.
    if (acm::StreamConvert(stream_, &header, acm::kConvertBlockAlign) != acm::kOk)
        return header.sourceLengthUsed == 0 ? 8 : kEncoderOk;
    return file_.WriteAll(output_.data(), qint32(header.destinationLengthUsed)) ? kEncoderOk : kEncoderWriteFailed;
}

qint32 EncoderWAV::DeInit() {
    bool good = file_.IsOpen();
    if (stream_ && good) {
        acm::StreamHeader header;
        header.destination = output_.data();
        header.destinationLength = quint32(output_.size());
        // Converting with the end flag and no source gives out what the stream still holds. A
        // failure of this call does not count against the file.
        if (acm::StreamConvert(stream_, &header, acm::kConvertEnd) == acm::kOk)
            good = file_.WriteAll(output_.data(), qint32(header.destinationLengthUsed));
    }
    if (good && writeHeader_) good = WriteRiffHeader();
    good = good && file_.Finish();
    Release();
    return good ? kEncoderOk : kEncoderWriteFailed;
}

void EncoderWAV::Abandon() { Release(); }

bool EncoderWAV::WriteRiffHeader() {
    const FileRecord& file = file_.Record();
    const qint32 length = FileLength(file);
    const qint32 formatSize = qint32(format_.size());
    // The file must hold at least the reserved room, and the header is written over that room from
    // offset 0.
    if (length < formatSize + 28 || FileSeek(file, 0, FileSeekFrom::Begin) != 0) return false;
    uchar head[20];
    std::memcpy(head, "RIFF", 4);
    // The RIFF size counts everything after the first 8 bytes, and the data size counts what
    // follows the 28 plus format bytes. A 1,000,044-byte file with a 16-byte format gives
    // 1,000,036 and 1,000,000.
    qToLittleEndian<quint32>(quint32(length - 8), head + 4);
    std::memcpy(head + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(quint32(formatSize), head + 16);
    uchar tail[8];
    std::memcpy(tail, "data", 4);
    qToLittleEndian<quint32>(quint32(length - 28 - formatSize), tail + 4);
    return file_.WriteAll(head, 20) && file_.WriteAll(format_.constData(), formatSize) && file_.WriteAll(tail, 8);
}

}  // namespace wavomat
