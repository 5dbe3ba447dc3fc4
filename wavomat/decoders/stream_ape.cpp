/*
 * Decodes Monkey's Audio files through the APE decompression library. OpenSource creates the
 * decompressor, caches its format and length values, reads the file's APE tag and builds the PCM
 * format record. Read parses that record to request whole blocks. SeekTo turns a percentage or a
 * number of seconds into a block index. position asks the open decompressor for its current time
 * in milliseconds.
 */
#include "wavomat/decoders/stream_ape.h"

#include "wavomat/decoders/ape_tag.h"
#include "wavomat/fileio.h"

#include "platform/acm/acm.h"
#include "platform/automation/automation.h"

#include <QFile>

#include <cmath>

namespace wavomat {

namespace {

// Narrows the library's 64-bit values to the qint32 range, saturating at the limits instead of
// wrapping.
qint32 Clamp32(qint64 v) { return qint32(std::clamp<qint64>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

qint32 StreamAPE::OpenSource(const QString& source) {
    if (!FileCanOpen(source)) return kStreamNoSource;
    // Destroys any decompressor still open from an earlier source before creating a new one.
    CloseSource();
    decompressor_ = ape::c_APEDecompress_Create(QFile::encodeName(source).constData(), nullptr);
    if (!decompressor_) return kStreamNoSource;
    bits_ = qint16(ape::c_APEDecompress_GetInfo(decompressor_, ape::kInfoBitsPerSample, 0, 0));
    blockAlign_ = Clamp32(ape::c_APEDecompress_GetInfo(decompressor_, ape::kInfoBlockAlign, 0, 0));
    sampleRate_ = Clamp32(ape::c_APEDecompress_GetInfo(decompressor_, ape::kInfoSampleRate, 0, 0));
    channels_ = qint16(ape::c_APEDecompress_GetInfo(decompressor_, ape::kInfoChannels, 0, 0));
    averageBitrate_ = Clamp32(ape::c_APEDecompress_GetInfo(decompressor_, ape::kInfoAverageBitrate, 0, 0));
    duration_ = Clamp32(ape::c_APEDecompress_GetInfo(decompressor_, ape::kInfoLengthMs, 0, 0));
    totalBlocks_ = Clamp32(ape::c_APEDecompress_GetInfo(decompressor_, ape::kInfoTotalBlocks, 0, 0));

    FileRecord file = FileOpen(source, FileAccess::Read);
    const APETagRead read = ReadAPETag(file, tags_);
    FileClose(file);
    // The tags are cleared first, so a failed open leaves no partial list behind.
    if (read == APETagRead::PastBlock) {
        tags_.Clear();
        throw automation::CallFailure{9, QStringLiteral("Subscript out of range")};
    }
    format_ = MakePCMFormat(sampleRate_, channels_, bits_);
    ended_ = false;
    return kStreamOk;
}

qint32 StreamAPE::CloseSource() {
    if (decompressor_) ape::c_APEDecompress_Destroy(decompressor_);
    decompressor_ = nullptr;
    return kStreamOk;
}

qint32 StreamAPE::position() const {
    return decompressor_ ? Clamp32(ape::c_APEDecompress_GetInfo(decompressor_, ape::kInfoDecompressCurrentMs, 0, 0)) : 0;
}

qint32 StreamAPE::Read(void* buffer, qint32 bytes, qint32& bytesRead) {
    bytesRead = 0;
    if (!decompressor_) return kStreamNoSource;
    acm::WaveFormat f;
    acm::WaveFormat::Parse(format_, &f);
    // Kept at least 1, so a zero block alignment cannot divide by zero. With 16-bit stereo the
    // alignment is 4, and 4098 bytes ask for 1024 blocks, giving 4096 bytes.
    const qint32 align = std::max<qint32>(f.blockAlign, 1);
    const qint32 blocks = std::max(bytes, 0) / align;
    int retrieved = 0;
    ape::c_APEDecompress_GetData(decompressor_, static_cast<char*>(buffer), blocks, &retrieved);
    if (retrieved > 0) {
        bytesRead = retrieved * align;
        return kStreamOk;
    }
    // Zero blocks retrieved is taken as the end of the source.
    ended_ = true;
    return kStreamEnded;
}

qint32 StreamAPE::SeekTo(qint32 value, qint32& mode) {
    double block = 0;
    if (mode == 0) {
        if (value > 100 || value < 0) return kStreamOutOfRange;
        // For example, 441000 total blocks at 50 percent gives block 220500.
        block = totalBlocks_ / 100.0 * value;
    } else if (mode == 1) {
        const double seconds = duration_ / 1000.0;
        // A 10000 ms file gives 10 seconds, so 5 seconds is 50 percent, which is block 220500 of
        // 441000. With a zero duration, only a value of 0 gets past this check, and it then throws
        // error 11.
        if (value < 0 || value > seconds) return kStreamOutOfRange;
        if (seconds == 0) throw automation::CallFailure{11, QStringLiteral("Division by zero")};
        block = totalBlocks_ / 100.0 * (value / seconds * 100.0);
    }
    // Other modes leave block at 0, so the seek goes to the start. Without an open decompressor
    // nothing moves, yet the call still returns kStreamOk.
    if (decompressor_) ape::c_APEDecompress_Seek(decompressor_, qint32(std::nearbyint(block)));
    return kStreamOk;
}

}  // namespace wavomat
