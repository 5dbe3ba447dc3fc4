// The WMA reader: libavformat demuxes, libavcodec decodes, libswresample turns the decoded
// samples into interleaved 16-bit PCM at the stream's own rate and channels.

#include "platform/wmf/wmf.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace wmf {

// Holds every libav object of one open file. WmaReader takes it only once Open has fully
// succeeded, so a non-null d_ means every field below is set.
struct WmaReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    // Set once the demuxer has run out and the flush packet has been sent.
    bool draining = false;
    // Once set, NextSample returns false at once until a Seek clears it.
    bool ended = false;
    qint64 nextTime = -1;  // where the block after the last one begins (100-ns units), −1 unknown

    // The format context is closed only when it was opened; the other frees take the nulls that a
    // half-built Impl leaves.
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        if (format) avformat_close_input(&format);
    }

    // For example, with a time base of 1/1000, a ts of 2500 gives 25,000,000.
    qint64 To100ns(int64_t ts) const {
        if (ts == AV_NOPTS_VALUE) return -1;
        return av_rescale_q(ts, timeBase, AVRational{1, 10000000});
    }
};

WmaReader::WmaReader() = default;
WmaReader::~WmaReader() = default;

bool WmaReader::IsOpen() const { return d_ != nullptr; }
int WmaReader::SampleRate() const { return d_ ? d_->codec->sample_rate : 0; }
int WmaReader::Channels() const { return d_ ? d_->codec->ch_layout.nb_channels : 0; }

// Uses the stream's own duration first, then the container's (in AV_TIME_BASE units), else 0.
qint64 WmaReader::StreamDuration() const {
    if (!d_) return 0;
    const AVStream* s = d_->format->streams[d_->streamIndex];
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return d_->To100ns(s->duration);
    if (d_->format->duration > 0) return av_rescale(d_->format->duration, 10000000, AV_TIME_BASE);
    return 0;
}

void WmaReader::Close() { d_.reset(); }

// The previous file is closed first and d_ is set only at the end, so any failure leaves the
// reader closed. It returns NoFile when the file does not open as ASF or has no audio stream, and
// NoPcm when the audio cannot be decoded to mono or stereo 16-bit samples.
WmaReader::OpenResult WmaReader::Open(const QString& path) {
    Close();
    auto d = std::make_unique<Impl>();
    const AVInputFormat* asf = av_find_input_format("asf");
    // The "file:" prefix makes libavformat take the path as a local file.
    const QByteArray url = "file:" + QFile::encodeName(path);
    if (!asf || avformat_open_input(&d->format, url.constData(), asf, nullptr) < 0) return OpenResult::NoFile;
    if (avformat_find_stream_info(d->format, nullptr) < 0) return OpenResult::NoFile;
    const AVCodec* decoder = nullptr;
    d->streamIndex = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d->streamIndex == AVERROR_STREAM_NOT_FOUND) return OpenResult::NoFile;
    if (d->streamIndex < 0 || !decoder) return OpenResult::NoPcm;
    AVStream* stream = d->format->streams[d->streamIndex];
    d->timeBase = stream->time_base;
    d->codec = avcodec_alloc_context3(decoder);
    if (!d->codec || avcodec_parameters_to_context(d->codec, stream->codecpar) < 0 ||
        avcodec_open2(d->codec, decoder, nullptr) < 0)
        return OpenResult::NoPcm;
    const int channels = d->codec->ch_layout.nb_channels;
    if (d->codec->sample_rate <= 0 || channels <= 0 || channels > 2) return OpenResult::NoPcm;
    AVChannelLayout out;
    av_channel_layout_default(&out, channels);
    AVChannelLayout in;
    // An unspecified channel order is replaced by the default layout for that channel count, so
    // the resampler has a layout to map from. Input and output rates are equal, so only the format
    // and layout change.
    if (d->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, channels);
    else av_channel_layout_copy(&in, &d->codec->ch_layout);
    const int made = swr_alloc_set_opts2(&d->swr, &out, AV_SAMPLE_FMT_S16, d->codec->sample_rate, &in,
                                         d->codec->sample_fmt, d->codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (made < 0 || swr_init(d->swr) < 0) return OpenResult::NoPcm;
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return OpenResult::NoPcm;
    d_ = std::move(d);
    return OpenResult::Ok;
}

// Alternates between receiving frames and feeding the decoder packets of the chosen stream until a
// frame gives PCM. time is written only when a time is known, so otherwise the caller's value
// stays.
bool WmaReader::NextSample(QByteArray& pcm, qint64& time) {
    if (!d_ || d_->ended) return false;
    Impl& d = *d_;
    for (;;) {
        const int r = avcodec_receive_frame(d.codec, d.frame);
        if (r == 0) {
            const int channels = d.codec->ch_layout.nb_channels;
            // An upper bound on the output samples for this frame; the buffer is sized to it, then
            // shrunk to what was converted.
            const int room = swr_get_out_samples(d.swr, d.frame->nb_samples);
            if (room < 0) return false;
            pcm.resize(qsizetype(room) * channels * 2);
            uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
            const int got = swr_convert(d.swr, outPlanes, room, const_cast<const uint8_t**>(d.frame->extended_data),
                                        d.frame->nb_samples);
            // A payload of several blocks carries one time, that of its first block: the blocks
            // after it begin where the one before ended.
            qint64 t = d.To100ns(d.frame->best_effort_timestamp);
            // For example, a frame at 0 with 2048 samples at 44100 Hz sets nextTime to 464,399,
            // and a following frame stamped 0 is moved to 464,399.
            if (d.nextTime >= 0 && t < d.nextTime) t = d.nextTime;
            if (t >= 0) d.nextTime = t + av_rescale(d.frame->nb_samples, 10000000, d.codec->sample_rate);
            av_frame_unref(d.frame);
            if (got < 0) return false;
            pcm.resize(qsizetype(got) * channels * 2);
            if (t >= 0) time = t;
            // A frame that gives no output samples is skipped instead of being returned empty.
            if (got == 0) continue;
            return true;
        }
        if (r == AVERROR_EOF) {
            d.ended = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) return false;
        // After the flush packet, EAGAIN means the decoder has nothing more to give.
        if (d.draining) {
            d.ended = true;
            return false;
        }
        // The decoder wants more input: the next packet of our stream, or the end.
        const int read = av_read_frame(d.format, d.packet);
        if (read < 0) {
            // A null packet flushes the decoder, so the frames it still holds come out before
            // AVERROR_EOF.
            d.draining = true;
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        // Packets of other streams are released without being decoded.
        if (d.packet->stream_index == d.streamIndex) {
            const int sent = avcodec_send_packet(d.codec, d.packet);
            // A damaged packet is passed over.
            (void)sent;
        }
        av_packet_unref(d.packet);
    }
}

// time is in 100-ns units. The backward flag lands at or before it, so the first frame returned
// may begin earlier. Flushing the decoder and resetting nextTime keep frames and times from before
// the seek from carrying over.
bool WmaReader::Seek(qint64 time) {
    if (!d_) return false;
    const int64_t ts = av_rescale_q(time, AVRational{1, 10000000}, d_->timeBase);
    if (av_seek_frame(d_->format, d_->streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(d_->codec);
    d_->nextTime = -1;
    d_->draining = false;
    d_->ended = false;
    return true;
}

}  // namespace wmf
