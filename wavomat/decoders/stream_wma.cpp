/*
 * Serves decoded WMA audio as a byte stream. OpenSource resets the per-file state, opens the
 * platform reader and builds a 16-bit PCM format record. It then gathers ID3 pairs first and the
 * ASF header attributes after them as tags. Read drains the current decoded sample buffer, and
 * ReadNextSample refills that buffer from the reader and moves position_ to the new sample's time.
 * SeekTo moves the reader, drops what is left in the buffer and preloads the first sample at the
 * target. Times are kept in 100-ns units and given out in milliseconds.
 */
#include "wavomat/decoders/stream_wma.h"

#include "wavomat/decoders/id3_stream_tags.h"
#include "wavomat/fileio.h"

#include <cmath>
#include <cstring>

namespace wavomat {

// Divides 100-ns units down to milliseconds, so 25,000,000 gives 2500.
qint32 StreamWMA::position() const { return RoundToInt32(position_ / 10000.0); }
qint32 StreamWMA::Duration() const { return RoundToInt32(duration_ / 10000.0); }

qint32 StreamWMA::OpenSource(const QString& source) {
    CloseSource();
    // Nothing of the file opened before stays.
    duration_ = 0;
    bitrate_ = 0;
    seekable_ = false;
    position_ = 0;
    ended_ = false;
    sample_.clear();
    offset_ = 0;
    tags_.Clear();
    if (!FileCanOpen(source)) return kStreamNoSource;
    switch (reader_.Open(source)) {
    case wmf::WmaReader::OpenResult::NoFile: return kStreamNoSource;
    case wmf::WmaReader::OpenResult::NoPcm: return kStreamUnavailable;
    case wmf::WmaReader::OpenResult::Ok: break;
    }
    // Bits per sample are fixed at 16, matching bitspersample() and Force16Bit().
    format_ = MakePCMFormat(reader_.SampleRate(), qint16(reader_.Channels()), 16);

    AddID3StreamTags(source, tags_);
    bool haveDuration = false;
    // A value is taken only when both name and type match. A "Duration" stored under another type
    // stays a plain tag text, and the audio stream's own duration is used instead.
    for (const wmf::Attribute& a : wmf::ReadAsfAttributes(source)) {
        tags_.Add(a.name, wmf::AttributeText(a));
        if (a.name == QLatin1String("Duration") && a.type == wmf::kQword) {
            duration_ = wmf::AttributeNumber(a);
            haveDuration = true;
        } else if (a.name == QLatin1String("Bitrate") && a.type == wmf::kDword) {
            bitrate_ = qint32(wmf::AttributeNumber(a));
        } else if (a.name == QLatin1String("Seekable") && a.type == wmf::kBool) {
            seekable_ = wmf::AttributeNumber(a) != 0;
        }
    }
    if (!haveDuration) duration_ = reader_.StreamDuration();
    return kStreamOk;
}

qint32 StreamWMA::CloseSource() {
    if (!reader_.IsOpen()) return kStreamNoSource;
    reader_.Close();
    return kStreamOk;
}

bool StreamWMA::ReadNextSample() {
    if (!reader_.IsOpen()) return false;
    // time goes in as the current position and comes back as the new sample's time, so position_
    // changes only when a sample arrived.
    qint64 time = position_;
    if (!reader_.NextSample(sample_, time)) {
        ended_ = true;
        sample_.clear();
        offset_ = 0;
        return false;
    }
    position_ = time;
    offset_ = 0;
    return true;
}

qint32 StreamWMA::Read(void* buffer, qint32 bytes, qint32& bytesRead) {
    bytesRead = 0;
    auto* out = static_cast<char*>(buffer);
    // Example: with 4096 bytes buffered and a request for 6000, the first pass copies 4096. The
    // empty buffer then calls ReadNextSample, and the second pass copies 1904, leaving offset_ at
    // 1904 for the next call.
    while (bytesRead < bytes) {
        const qsizetype rest = sample_.size() - offset_;
        const qsizetype take = std::min<qsizetype>(rest, bytes - bytesRead);
        if (take > 0) {
            std::memcpy(out + bytesRead, sample_.constData() + offset_, size_t(take));
            offset_ += take;
            bytesRead += qint32(take);
            continue;
        }
        // At the end bytesRead still counts what was copied before, so the caller gets that
        // partial block.
        if (!ReadNextSample()) return kStreamEnded;
    }
    return kStreamOk;
}

qint32 StreamWMA::SeekTo(qint32 value, qint32& mode) {
    qint64 target = 0;
    // Mode 0 takes a percentage of duration_. With 1,800,000,000 units (3 minutes), a value of 50
    // gives 900,000,000.
    if (mode == 0) {
        if (value > 100 || value < 0) return kStreamOutOfRange;
        // A duration from the file's header can be any 64-bit count: the target stays within it.
        const double t = double(duration_) * value / 100.0;
        target = std::fabs(t) < 9.2e18 ? qint64(t) : duration_;
    } else if (mode == 1) {
        if (value < 0 || value > duration_ / 10000000.0) return kStreamOutOfRange;
        target = qint64(value) * 10000000;
    }
    if (!reader_.Seek(target)) return kStreamOutOfRange;
    ended_ = false;
    sample_.clear();
    offset_ = 0;
    position_ = target;
    // Preloads the sample at the new place, so position_ takes the time the reader reports for it.
    ReadNextSample();
    return kStreamOk;
}

}  // namespace wavomat
