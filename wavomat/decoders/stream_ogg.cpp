/*
 * Wraps the vorbisfile library for one file at a time. OpenSource opens the file, checks rate and
 * channels, and caches the length, nominal bit rate, format and six comments. Read decodes 16-bit
 * PCM and advances a millisecond counter, SeekTo moves both the library and that counter, and
 * CloseSource releases the library record. The record lives in a State object held only while a
 * file is open, so each call tests state_ first.
 */
#include "wavomat/decoders/stream_ogg.h"

#include "platform/vorbis/vorbis.h"
#include "wavomat/fileio.h"

#include <QFile>
#include <QStringDecoder>

#include <cmath>
#include <cstdio>

namespace wavomat {

struct StreamOGG::State {
    OggVorbis_File file{};
};

StreamOGG::StreamOGG() : libs_(std::make_unique<vorbis::Libraries>(vorbis::kVorbisFile)) {}

// Exceptions from closing are swallowed so that none leaves the destructor.
StreamOGG::~StreamOGG() {
    try {
        CloseSource();
    } catch (...) {
    }
}

QString StreamOGG::CommentText(const char* value) {
    if (!value) return {};
    const QByteArray bytes(value);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // Any invalid UTF-8 sequence makes the whole value fall back to Latin-1, not just the bad
    // bytes.
    if (utf8.hasError()) return QString::fromLatin1(bytes);
    return text;
}

qint32 StreamOGG::OpenSource(const QString& source) {
    if (!libs_->Loaded()) return kStreamUnavailable;
    if (state_) CloseSource();
    if (!FileCanOpen(source)) return kStreamNoSource;
    FILE* fp = std::fopen(QFile::encodeName(source).constData(), "rb");
    if (!fp) return kStreamNoSource;
    const auto& vf = libs_->Third();
    auto state = std::make_unique<State>();
    try {
        if (VORBIS_CALL(vf, ov_open)(fp, &state->file, nullptr, 0) < 0) {
            std::fclose(fp);
            return kStreamNoSource;
        }
    } catch (...) {
        std::fclose(fp);
        throw;
    }
    // From here the library owns the file pointer: ov_clear closes it.
    state_ = std::move(state);
    const vorbis_info* info = VORBIS_CALL(vf, ov_info)(&state_->file, -1);
    // Streams with more than two channels are refused, and CloseSource then frees the record
    // already opened.
    if (!info || info->rate <= 0 || info->channels >= 3 || info->channels <= 0) {
        CloseSource();
        return kStreamNoSource;
    }
    rate_ = qint32(info->rate);
    channels_ = qint16(info->channels);
    bitrate_ = qint32(info->bitrate_nominal);
    const ogg_int64_t total = VORBIS_CALL(vf, ov_pcm_total)(&state_->file, -1);
    // Example: 441000 samples at 44100 Hz give 10000 ms. A length that is not positive leaves 0.
    duration_ = total > 0 ? RoundToInt32(double(total) / rate_ * 1000.0) : 0;
    ended_ = false;
    position_ = 0;
    failures_ = 0;
    tags_.Clear();
    for (const char* key : {"artist", "album", "title", "genre", "tracknumber", "description"}) {
        const QString value = LookUp(key);
        if (!value.isEmpty()) tags_.Add(QLatin1String(key), value);
    }
    format_ = MakePCMFormat(rate_, channels_, 16);
    return kStreamOk;
}

QString StreamOGG::LookUp(const char* key) {
    vorbis_comment* comment = VORBIS_CALL(libs_->Third(), ov_comment)(&state_->file, -1);
    if (!comment) return {};
    return CommentText(VORBIS_CALL(libs_->Vorbis(), vorbis_comment_query)(comment, key, 0));
}

qint32 StreamOGG::Read(void* buffer, qint32 bytes, qint32& bytesRead) {
    bytesRead = 0;
    if (!state_) return kStreamNoSource;
    int link = 0;
    // The arguments ask for little-endian, 16-bit, signed samples, matching the format record
    // built in OpenSource.
    const long n = VORBIS_CALL(libs_->Third(), ov_read)(&state_->file, static_cast<char*>(buffer), bytes, 0, 2, 1,
                                                            &link);
    // The stream ends on 0 bytes or on the hundredth failed read in a row. A successful read
    // resets the count.
    if (n == 0 || (n < 0 && ++failures_ >= kMaxReadFailures)) {
        ended_ = true;
        return kStreamEnded;
    }
    if (n < 0) return kStreamOk;  // a gap or damage: reading goes on with the next call
    failures_ = 0;
    bytesRead = qint32(n);
    // Bytes become frames by dividing by 2 and by channels. Rounding on each call drops fractions,
    // so 4096-byte reads of 44100 Hz stereo add 23 ms for 23.22.
    position_ = RoundToInt32(position_ + double(n) * 1000.0 / rate_ / 2.0 / channels_);
    return kStreamOk;
}

qint32 StreamOGG::SeekTo(qint32 value, qint32& mode) {
    const double seconds = duration_ / 1000.0;
    double target = 0;
    if (mode == 0) {
        if (value > 100 || value < 0) return kStreamOutOfRange;
        target = seconds / 100.0 * value;
    } else if (mode == 1) {
        if (value < 0 || value > seconds) return kStreamOutOfRange;
        target = value;
    }
    // The counter moves to the target whether or not a file is open.
    position_ = RoundToInt32(target * 1000.0);
    if (state_) VORBIS_CALL(libs_->Third(), ov_time_seek)(&state_->file, target);
    ended_ = false;
    failures_ = 0;
    return kStreamOk;
}

qint32 StreamOGG::CloseSource() {
    if (state_) {
        // state_ is cleared before ov_clear, so later calls never see a released record even if
        // ov_clear throws.
        std::unique_ptr<State> state = std::move(state_);
        VORBIS_CALL(libs_->Third(), ov_clear)(&state->file);
    }
    return kStreamOk;
}

}  // namespace wavomat
