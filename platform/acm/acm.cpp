/*
 * Converts audio bytes from one wave format record into another behind an opaque stream handle.
 * StreamOpen parses both records and Stream::Open picks one path: an Mp3Decoder for Layer-3, a
 * plain copy when the PCM shapes match, libswresample alone for other PCM, or a libavcodec decoder
 * followed by libswresample for a-law, µ-law and ADPCM. Open also sets sourceBlock_ and
 * framesPerBlock_, which Size and Convert use to turn source bytes into sample frames. StreamSize,
 * StreamConvert and StreamClose forward to the stream and answer kInvalidHandle for a null handle.
 */
#include "platform/acm/acm.h"
#include "platform/acm/acm_mp3.h"

#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace acm {

// The fixed fields are read little-endian at offsets 0 to 14. The extra size at offset 16 is cut
// to the bytes present, so a 40-byte record whose size field says 30 keeps 22 extra bytes. `out`
// is written only when the record is accepted.
bool WaveFormat::Parse(const QByteArray& bytes, WaveFormat* out) {
    if (bytes.size() < 16) return false;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    WaveFormat f;
    f.formatTag = qFromLittleEndian<quint16>(p);
    f.channels = qFromLittleEndian<quint16>(p + 2);
    f.samplesPerSec = qFromLittleEndian<quint32>(p + 4);
    f.avgBytesPerSec = qFromLittleEndian<quint32>(p + 8);
    f.blockAlign = qFromLittleEndian<quint16>(p + 12);
    f.bitsPerSample = qFromLittleEndian<quint16>(p + 14);
    if (bytes.size() >= 18) {
        const int size = qFromLittleEndian<quint16>(p + 16);
        f.extra = bytes.mid(18, std::min<qsizetype>(size, bytes.size() - 18));
    }
    *out = std::move(f);
    return true;
}

// The size field is the extra length cut to 16 bits, so Parse gives this record back only while
// `extra` is shorter than 65536 bytes.
QByteArray WaveFormat::Bytes() const {
    QByteArray b(18, '\0');
    auto* p = reinterpret_cast<uchar*>(b.data());
    qToLittleEndian<quint16>(formatTag, p);
    qToLittleEndian<quint16>(channels, p + 2);
    qToLittleEndian<quint32>(samplesPerSec, p + 4);
    qToLittleEndian<quint32>(avgBytesPerSec, p + 8);
    qToLittleEndian<quint16>(blockAlign, p + 12);
    qToLittleEndian<quint16>(bitsPerSample, p + 14);
    qToLittleEndian<quint16>(quint16(extra.size()), p + 16);
    return b + extra;
}

namespace {

// Bounds that SaneLayout puts on every PCM record and on codec sources.
constexpr quint32 kMaxRate = 768000;
constexpr int kMaxChannels = 8;
// Output frames kept free for what a resampler holds back and gives out at the end.
constexpr qint64 kResampleSlack = 256;

// The sub-format of an extensible record is PCM when its GUID starts with 1 (the rest of the
// GUID is the common audio-format base).
bool IsPcm(const WaveFormat& f) {
    // Twenty-two extra bytes are the 6 bytes before the sub-format GUID plus its 16 bytes; the
    // GUID's first two bytes are compared as a format tag and the remaining 14 against `base`.
    if (f.formatTag == kFormatPcm) return true;
    if (f.formatTag != kFormatExtensible || f.extra.size() < 22) return false;
    const auto* g = reinterpret_cast<const uchar*>(f.extra.constData()) + 6;
    static const uchar base[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return qFromLittleEndian<quint16>(g) == kFormatPcm && std::memcmp(g + 2, base, sizeof base) == 0;
}

bool SaneLayout(const WaveFormat& f) {
    return f.channels >= 1 && f.channels <= kMaxChannels && f.samplesPerSec >= 1 && f.samplesPerSec <= kMaxRate;
}

// The block size must be exactly channels × bits / 8, so 24-bit stereo needs blockAlign 6, and
// samples padded into wider containers are refused.
bool PcmShape(const WaveFormat& f, const std::initializer_list<int>& depths) {
    if (!IsPcm(f) || !SaneLayout(f)) return false;
    if (std::find(depths.begin(), depths.end(), int(f.bitsPerSample)) == depths.end()) return false;
    return f.blockAlign == f.channels * f.bitsPerSample / 8;
}

// Every depth other than 8 and 16 maps to signed 32-bit, so 32-bit input and input widened from 24
// bits share one resampler format.
AVSampleFormat PcmSampleFormat(int bits) {
    switch (bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    default: return AV_SAMPLE_FMT_S32;  // 24-bit samples are widened to 32 bits first
    }
}

}  // namespace

// After a successful Open, exactly one path is active: mp3_, copy_, swr_ alone for PCM, or codec_
// together with a swr_ that Decode makes later.
class Stream {
public:
    // Each free call gets the member's address and copes with a member that was never allocated,
    // so this destructor serves every path, including a failed Open.
    ~Stream() {
        swr_free(&swr_);
        avcodec_free_context(&codec_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }

    // MP3 is tried first because Mp3Decoder checks the destination itself. Every other path needs
    // 8 or 16-bit PCM out. A source that fails the PCM shape check, PCM tag included, goes to
    // OpenCodec, which refuses any tag it does not list. Copying needs equal bits, channels and
    // rate; PcmShape then makes both block sizes equal too.
    int Open(const WaveFormat& src, const WaveFormat& dst) {
        src_ = src;
        dst_ = dst;
        if (src.formatTag == kFormatMpegLayer3) {
            mp3_ = Mp3Decoder::Open(src, dst);
            return mp3_ ? kOk : kNotPossible;
        }
        if (!PcmShape(dst, {8, 16})) return kNotPossible;
        if (PcmShape(src, {8, 16, 24, 32})) {
            sourceBlock_ = src.blockAlign;
            framesPerBlock_ = 1;
            if (src.bitsPerSample == dst.bitsPerSample && src.channels == dst.channels &&
                src.samplesPerSec == dst.samplesPerSec) {
                copy_ = true;
                return kOk;
            }
            return InitResampler(PcmSampleFormat(src.bitsPerSample)) ? kOk : kNotPossible;
        }
        return OpenCodec();
    }

    // For the source direction, whole blocks become frames and are scaled up by the rate ratio,
    // with slack added when the rates differ. Example: 4410 bytes of 16-bit mono going from 44100
    // to 22050 Hz gives 2205 frames, then ceil(1102.5) = 1103 frames plus 256 = 1359 frames, which
    // is 2718 bytes. The destination direction subtracts the slack first, rounds down and answers
    // in whole source blocks.
    int Size(quint32 input, quint32* output, quint32 direction) const {
        if (!output) return kInvalidParam;
        if (mp3_) return mp3_->Size(input, output, direction);
        const qint64 inRate = src_.samplesPerSec, outRate = dst_.samplesPerSec;
        const qint64 slack = inRate == outRate ? 0 : kResampleSlack;
        if (direction == kSizeSource) {
            const qint64 frames = qint64(input / sourceBlock_) * framesPerBlock_;
            if (frames == 0) return kNotPossible;
            const qint64 out = (frames * outRate + inRate - 1) / inRate + slack;
            const qint64 bytes = out * dst_.blockAlign;
            if (bytes > 0x7FFFFFFF) return kNotPossible;
            *output = quint32(bytes);
            return kOk;
        }
        if (direction == kSizeDestination) {
            const qint64 out = qint64(input / dst_.blockAlign) - slack;
            const qint64 frames = out > 0 ? out * inRate / outRate : 0;
            const qint64 blocks = frames / framesPerBlock_;
            if (blocks == 0 || blocks * sourceBlock_ > 0x7FFFFFFF) return kNotPossible;
            *output = quint32(blocks * sourceBlock_);
            return kOk;
        }
        return kInvalidParam;
    }

    int Convert(StreamHeader* h, quint32 flags) {
        // The used counts are cleared before any path runs, so an invalid header or a failing
        // decoder reports no bytes used. Capacity counts whole output frames only.
        if (!h || (!h->source && h->sourceLength) || (!h->destination && h->destinationLength)) return kInvalidParam;
        h->sourceLengthUsed = 0;
        h->destinationLengthUsed = 0;
        if (mp3_) return mp3_->Convert(h);
        const qint64 capacity = h->destinationLength / dst_.blockAlign;
        qint64 produced = 0;
        const qint64 blocks = h->sourceLength / sourceBlock_;
        if (copy_) {
            // On this path, source and destination blocks have the same size.
            const qint64 n = std::min(blocks, capacity);
            if (n > 0) std::memcpy(h->destination, h->source, size_t(n * sourceBlock_));
            h->sourceLengthUsed = quint32(n * sourceBlock_);
            h->destinationLengthUsed = quint32(n * dst_.blockAlign);
            return kOk;
        }
        quint8* out = h->destination;
        qint64 used = 0;
        if (!codec_) {
            // PCM: as many frames as the free output can take, in one resampler call.
            qint64 frames = std::min<qint64>(blocks, FramesFitting(capacity));
            if (frames > 0) {
                const quint8* in = h->source;
                // wide_ lives in the stream, so the widened copy stays valid through the
                // swr_convert call below.
                if (src_.bitsPerSample == 24) in = Widen24(in, frames);
                const int n = swr_convert(swr_, &out, int(capacity), &in, int(frames));
                if (n < 0) return kNotPossible;
                produced += n;
                used = frames * sourceBlock_;
            }
        } else {
            // Compressed: a-law and µ-law decode any whole number of sample frames at once,
            // ADPCM one block at a time.
            while (used + sourceBlock_ <= h->sourceLength) {
                const qint64 free = capacity - produced;
                qint64 take = framesPerBlock_ == 1 ? std::min<qint64>((h->sourceLength - used) / sourceBlock_, free)
                                                   : (framesPerBlock_ <= free ? 1 : 0);
                if (take <= 0) break;
                // Output is written after the frames already produced in this call, and `free`
                // limits the decoder to the room that is left.
                const int n = Decode(h->source + used, int(take * sourceBlock_), out + produced * dst_.blockAlign,
                                     int(free));
                if (n < 0) return kNotPossible;
                produced += n;
                used += take * sourceBlock_;
            }
        }
        // Draining with a null input hands out what the resampler held back, in the room still
        // free. This runs on both the PCM and the codec path whenever a resampler exists; a result
        // of zero or less adds nothing.
        if ((flags & kConvertEnd) && swr_ && capacity > produced) {
            quint8* tail = out + produced * dst_.blockAlign;
            const int n = swr_convert(swr_, &tail, int(capacity - produced), nullptr, 0);
            if (n > 0) produced += n;
        }
        // `used` is always a whole number of source blocks; what is left over is for the caller to
        // give again.
        h->sourceLengthUsed = quint32(used);
        h->destinationLengthUsed = quint32(produced * dst_.blockAlign);
        return kOk;
    }

private:
    bool InitResampler(AVSampleFormat inFormat) {
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, src_.channels);
        av_channel_layout_default(&out, dst_.channels);
        // The output sample format comes from the destination depth, and each side gets the
        // default layout for its channel count.
        const int rc = swr_alloc_set_opts2(&swr_, &out, PcmSampleFormat(dst_.bitsPerSample), int(dst_.samplesPerSec),
                                           &in, inFormat, int(src_.samplesPerSec), 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        return rc >= 0 && swr_init(swr_) >= 0;
    }

    // Each tag checks its own layout and fixes how many frames a block holds. Example: IMA mono
    // with blockAlign 256 gives 1 + 252 × 2 = 505 frames, and MS ADPCM mono with blockAlign 256
    // gives 2 + 249 × 2 = 500 frames.
    int OpenCodec() {
        const WaveFormat& s = src_;
        if (!SaneLayout(s) || s.blockAlign == 0) return kNotPossible;
        // The usual codecs decode only into 16-bit PCM of the same rate and channels.
        if (dst_.bitsPerSample != 16 || dst_.channels != s.channels || dst_.samplesPerSec != s.samplesPerSec)
            return kNotPossible;
        AVCodecID id = AV_CODEC_ID_NONE;
        switch (s.formatTag) {
        case kFormatAlaw: case kFormatMulaw:
            if (s.bitsPerSample != 8 || s.blockAlign != s.channels) return kNotPossible;
            id = s.formatTag == kFormatAlaw ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
            sourceBlock_ = s.blockAlign;
            framesPerBlock_ = 1;
            break;
        case kFormatAdpcmIma:
            if (s.bitsPerSample != 4 || s.channels > 2 || s.blockAlign <= 4 * s.channels) return kNotPossible;
            id = AV_CODEC_ID_ADPCM_IMA_WAV;
            sourceBlock_ = s.blockAlign;
            framesPerBlock_ = 1 + (s.blockAlign - 4 * s.channels) * 2 / s.channels;
            break;
        case kFormatAdpcmMs:
            if (s.bitsPerSample != 4 || s.channels > 2 || s.blockAlign <= 7 * s.channels) return kNotPossible;
            id = AV_CODEC_ID_ADPCM_MS;
            sourceBlock_ = s.blockAlign;
            framesPerBlock_ = 2 + (s.blockAlign - 7 * s.channels) * 2 / s.channels;
            break;
        default:
            return kNotPossible;
        }
        const AVCodec* decoder = avcodec_find_decoder(id);
        if (!decoder) return kNotPossible;
        codec_ = avcodec_alloc_context3(decoder);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!codec_ || !frame_ || !packet_) return kNotPossible;
        av_channel_layout_default(&codec_->ch_layout, s.channels);
        codec_->sample_rate = int(s.samplesPerSec);
        codec_->block_align = s.blockAlign;
        codec_->bits_per_coded_sample = s.bitsPerSample;
        if (!s.extra.isEmpty()) {
            // The copy is zero-padded by AV_INPUT_BUFFER_PADDING_SIZE as libavcodec requires. From
            // here on it belongs to the codec context, and avcodec_free_context releases it.
            codec_->extradata = static_cast<uint8_t*>(av_mallocz(size_t(s.extra.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!codec_->extradata) return kNotPossible;
            std::memcpy(codec_->extradata, s.extra.constData(), size_t(s.extra.size()));
            codec_->extradata_size = int(s.extra.size());
        }
        if (avcodec_open2(codec_, decoder, nullptr) < 0) return kNotPossible;
        return kOk;
    }

    // Decodes `size` source bytes into at most `free` output frames; the number of frames made,
    // or −1 when the decoder fails beyond one damaged block.
    int Decode(const quint8* data, int size, quint8* out, int free) {
        packet_->data = const_cast<quint8*>(data);
        packet_->size = size;
        // A refused packet counts as zero frames, not as a failure, so Convert still marks the
        // block as used and moves past it.
        if (avcodec_send_packet(codec_, packet_) < 0) return 0;  // a damaged block gives no audio
        int made = 0;
        while (avcodec_receive_frame(codec_, frame_) >= 0) {
            // The resampler is made on the first decoded frame, because only the frame shows which
            // sample format the decoder gives out.
            if (!swr_ && !InitResampler(AVSampleFormat(frame_->format))) {
                av_frame_unref(frame_);
                return -1;
            }
            quint8* dst = out + qint64(made) * dst_.blockAlign;
            const int n = swr_convert(swr_, &dst, free - made, const_cast<const uint8_t**>(frame_->extended_data),
                                      frame_->nb_samples);
            av_frame_unref(frame_);
            if (n < 0) return -1;
            made += n;
        }
        return made;
    }

    // The largest number of source frames whose output fits into `capacity` output frames.
    qint64 FramesFitting(qint64 capacity) const {
        // Equal rates make one output frame per input frame. Otherwise the estimate keeps half the
        // slack free and is capped to the int range. It then steps down by about 1/64 while
        // libswresample's bound, held-back frames included, is above capacity. Example: capacity
        // 1000 from 44100 to 22050 Hz starts at (1000 − 128) × 2 = 1744 frames.
        if (src_.samplesPerSec == dst_.samplesPerSec) return capacity;
        qint64 n = std::max<qint64>(0, (capacity - kResampleSlack / 2) * src_.samplesPerSec / dst_.samplesPerSec);
        n = std::min<qint64>(n, 0x3FFFFFFF);
        while (n > 0 && swr_get_out_samples(swr_, int(n)) > capacity) n -= std::max<qint64>(1, n / 64);
        return std::max<qint64>(n, 0);
    }

    // 24-bit samples as the high bytes of 32-bit ones.
    const quint8* Widen24(const quint8* in, qint64 frames) {
        // The three little-endian bytes land in the top 24 bits with a zero low byte, so the sign
        // comes from the third byte: bytes 01 02 03 become 0x03020100.
        const size_t samples = size_t(frames) * src_.channels;
        wide_.resize(samples);
        for (size_t i = 0; i < samples; ++i, in += 3)
            wide_[i] = qint32(quint32(in[0]) << 8 | quint32(in[1]) << 16 | quint32(in[2]) << 24);
        return reinterpret_cast<const quint8*>(wide_.data());
    }

    WaveFormat src_, dst_;
    bool copy_ = false;
    // Source bytes per block, and sample frames per block; both are 1 until Open sets them.
    qint64 sourceBlock_ = 1;
    qint64 framesPerBlock_ = 1;
    SwrContext* swr_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<qint32> wide_;
    // When set, Size and Convert go to it, and the members above stay unused.
    std::unique_ptr<Mp3Decoder> mp3_;
};

// *stream stays null on every failure. Both records are parsed before anything is allocated, and a
// stream whose Open fails is deleted here.
int StreamOpen(Stream** stream, const QByteArray& sourceFormat, const QByteArray& destinationFormat) {
    if (!stream) return kInvalidParam;
    *stream = nullptr;
    WaveFormat src, dst;
    if (!WaveFormat::Parse(sourceFormat, &src) || !WaveFormat::Parse(destinationFormat, &dst)) return kInvalidParam;
    auto* s = new Stream;
    const int rc = s->Open(src, dst);
    if (rc != kOk) {
        delete s;
        return rc;
    }
    *stream = s;
    return kOk;
}

int StreamSize(Stream* stream, quint32 input, quint32* output, quint32 direction) {
    return stream ? stream->Size(input, output, direction) : kInvalidHandle;
}

int StreamConvert(Stream* stream, StreamHeader* header, quint32 flags) {
    return stream ? stream->Convert(header, flags) : kInvalidHandle;
}

// Deleting the stream releases every library object it holds through its destructor.
int StreamClose(Stream* stream) {
    if (!stream) return kInvalidHandle;
    delete stream;
    return kOk;
}

}  // namespace acm
