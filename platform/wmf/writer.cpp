// The WMA writer: libavformat's "asf" muxer over libavcodec's wmav1/wmav2 encoders, PCM
// converted by libswresample to the table entry's rate, channels and planar float.
//
// The muxer pads every data packet to its packet size and never lets a second block follow one
// that would not fit whole, so with its default size of 3200 bytes a 1706-byte block of 320 kbit/s
// fills a packet that is close to half padding. Here the encoder's blocks (all of one size, the
// codec's block align) are gathered into groups, each group one payload of a packet sized to hold
// exactly one group: the file then grows at the format's bit rate plus the packet headers. A WMA
// payload of several whole blocks is what WMA files usually hold; the decoders take it block by
// block.

#include "platform/wmf/wmf.h"

#include <QFile>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace wmf {
namespace {

// What libavformat's asf muxer puts around a packet's single payload: the packet header (error
// correction 3, length type and property flags 2, send time 4, duration 2) and the payload
// header (stream 1, object number 1, offset 4, replicated data length 1 and data 8).
constexpr int kAsfSinglePayloadOverhead = 26;
// Packets stay within the muxer's default size: a group holds as many blocks as fit.
constexpr int kLargestAsfPacket = 3200;

int AsfBlocksPerPacket(int blockBytes) {
    if (blockBytes <= 0) return 1;
    return std::max(1, (kLargestAsfPacket - kAsfSinglePayloadOverhead) / blockBytes);
}

int AsfPacketSize(int blockBytes) {
    return AsfBlocksPerPacket(blockBytes) * std::max(blockBytes, 0) + kAsfSinglePayloadOverhead;
}

}  // namespace

QList<PcmFormat> InputFormats(int codec, int format) {
    QList<PcmFormat> out;
    if (!Format(codec, format)) return out;
    static const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    for (int rate : rates)
        for (int channels : {1, 2})
            for (int bits : {8, 16}) out.append(PcmFormat{rate, channels, bits});
    return out;
}

struct WmaWriter::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVPacket* group = nullptr;  // blocks gathered for the next payload
    int groupBlocks = 0;        // blocks in `group`
    int blocksPerGroup = 1;
    PcmFormat input;
    qint64 samplesOut = 0;
    bool headerWritten = false;
    QString path;

    ~Impl() {
        av_packet_free(&group);
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) av_audio_fifo_free(fifo);
        swr_free(&swr);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Writes the gathered blocks as one payload (nothing when none are gathered).
    bool WriteGroup() {
        if (groupBlocks == 0) return true;
        groupBlocks = 0;
        av_packet_rescale_ts(group, codec->time_base, stream->time_base);
        group->stream_index = stream->index;
        const bool ok = av_interleaved_write_frame(format, group) >= 0;
        av_packet_unref(group);
        return ok;
    }

    // Adds one encoded block to the group: the group keeps the first block's times and the
    // blocks' total duration.
    bool Gather(AVPacket* block) {
        const int64_t duration = block->duration > 0 ? block->duration : codec->frame_size;
        if (groupBlocks == 0) {
            if (av_packet_ref(group, block) < 0 || av_packet_make_writable(group) < 0) return false;
            group->duration = duration;
        } else {
            const int at = group->size;
            if (av_grow_packet(group, block->size) < 0) return false;
            std::memcpy(group->data + at, block->data, size_t(block->size));
            group->duration += duration;
        }
        ++groupBlocks;
        return groupBlocks < blocksPerGroup || WriteGroup();
    }

    // Sends one frame (or the end, null) and gathers the blocks that come out; at the end, the
    // last group is written however few blocks it has.
    bool Send(AVFrame* f) {
        if (avcodec_send_frame(codec, f) < 0) return false;
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN)) return true;
            if (r == AVERROR_EOF) return WriteGroup();
            if (r < 0) return false;
            const bool ok = Gather(packet);
            av_packet_unref(packet);
            if (!ok) return false;
        }
    }

    // Encodes whole frames from the queue; with `last`, also a padded last frame.
    bool Drain(bool last) {
        const int size = codec->frame_size;
        while (av_audio_fifo_size(fifo) >= size || (last && av_audio_fifo_size(fifo) > 0)) {
            av_frame_unref(frame);
            frame->nb_samples = size;
            frame->format = codec->sample_fmt;
            frame->sample_rate = codec->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0) return false;
            if (av_frame_get_buffer(frame, 0) < 0) return false;
            av_samples_set_silence(frame->extended_data, 0, size, codec->ch_layout.nb_channels, codec->sample_fmt);
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), size) < 0) return false;
            frame->pts = samplesOut;
            samplesOut += size;
            if (!Send(frame)) return false;
        }
        return true;
    }

    // Converts input PCM (null: what the resampler still holds) into the queue.
    bool Convert(const uint8_t* pcm, int frames) {
        const int room = swr_get_out_samples(swr, frames);
        if (room < 0) return false;
        if (room == 0) return true;
        uint8_t** planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, codec->ch_layout.nb_channels, room,
                                               codec->sample_fmt, 0) < 0)
            return false;
        const uint8_t* in[1] = {pcm};
        const int got = swr_convert(swr, planes, room, pcm ? in : nullptr, frames);
        bool ok = got >= 0 && (got == 0 || av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), got) == got);
        av_freep(&planes[0]);
        av_freep(&planes);
        return ok;
    }
};

WmaWriter::WmaWriter() = default;
WmaWriter::~WmaWriter() = default;

bool WmaWriter::IsOpen() const { return d_ != nullptr; }

void WmaWriter::Close() {
    if (!d_) return;
    std::unique_ptr<Impl> d = std::move(d_);
}

bool WmaWriter::Open(const QString& path, int codecIndex, int formatIndex, const PcmFormat& input,
                     const Attributes& attributes) {
    Close();
    const WmaFormat* entry = Format(codecIndex, formatIndex);
    if (!entry || !InputFormats(codecIndex, formatIndex).contains(input)) return false;
    const AVCodec* encoder = avcodec_find_encoder_by_name(Codecs()[codecIndex].encoder.toLatin1().constData());
    if (!encoder) return false;
    auto d = std::make_unique<Impl>();
    d->input = input;
    d->path = path;
    if (avformat_alloc_output_context2(&d->format, nullptr, "asf", nullptr) < 0 || !d->format) return false;
    d->codec = avcodec_alloc_context3(encoder);
    if (!d->codec) return false;
    d->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d->codec->sample_rate = entry->sampleRate;
    d->codec->bit_rate = entry->bitrate;
    d->codec->time_base = AVRational{1, entry->sampleRate};
    av_channel_layout_default(&d->codec->ch_layout, entry->channels);
    if (d->format->oformat->flags & AVFMT_GLOBALHEADER) d->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(d->codec, encoder, nullptr) < 0 || d->codec->frame_size <= 0) return false;
    d->stream = avformat_new_stream(d->format, nullptr);
    if (!d->stream || avcodec_parameters_from_context(d->stream->codecpar, d->codec) < 0) return false;
    d->stream->time_base = d->codec->time_base;

    // The attributes go in under exactly their names (no generic keys). The muxer writes every
    // one into the extended content description, "Title" and "Author" also into the content
    // description.
    for (const auto& [name, value] : attributes)
        av_dict_set(&d->format->metadata, name.toUtf8().constData(), value.toUtf8().constData(), 0);

    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, input.channels);
    const int made = swr_alloc_set_opts2(&d->swr, &d->codec->ch_layout, d->codec->sample_fmt, d->codec->sample_rate,
                                         &inLayout, input.bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16,
                                         input.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (made < 0 || swr_init(d->swr) < 0) return false;
    d->fifo = av_audio_fifo_alloc(d->codec->sample_fmt, d->codec->ch_layout.nb_channels, d->codec->frame_size * 2);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    d->group = av_packet_alloc();
    if (!d->fifo || !d->frame || !d->packet || !d->group) return false;
    // Every block of these encoders has the codec's block align: packets sized for whole groups.
    const int blockBytes = d->codec->block_align > 0 ? d->codec->block_align : 0;
    d->blocksPerGroup = blockBytes > 0 ? AsfBlocksPerPacket(blockBytes) : 1;
    if (blockBytes > 0 && av_opt_set_int(d->format->priv_data, "packet_size", AsfPacketSize(blockBytes), 0) < 0)
        return false;

    // No encoder attribute of the library's own beside the seven.
    d->format->flags |= AVFMT_FLAG_BITEXACT;
    // "file:" keeps the path from being taken for another protocol.
    const QByteArray url = "file:" + QFile::encodeName(path);
    if (avio_open(&d->format->pb, url.constData(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(d->format, nullptr) < 0) return false;
    d->headerWritten = true;
    d_ = std::move(d);
    return true;
}

bool WmaWriter::Write(const void* pcm, int bytes) {
    if (!d_) return false;
    const int frameBytes = d_->input.channels * d_->input.bits / 8;
    const int frames = bytes / frameBytes;
    if (frames <= 0) return true;
    return d_->Convert(static_cast<const uint8_t*>(pcm), frames) && d_->Drain(false);
}

bool WmaWriter::Finish() {
    if (!d_) return false;
    bool ok = d_->Convert(nullptr, 0) && d_->Drain(true) && d_->Send(nullptr);
    ok = av_write_trailer(d_->format) == 0 && ok;
    ok = avio_closep(&d_->format->pb) == 0 && ok;
    Close();
    return ok;
}

}  // namespace wmf
