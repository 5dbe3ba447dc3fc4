// Monkey's Audio decompression over libavformat's `ape` demuxer and libavcodec's `ape` decoder.
//
// Before a file reaches them its header is checked against the file's size: the seek table, the
// frame count and the block counts must fit the bytes present, so that a damaged header never
// makes the demuxer or the decoder allocate beyond what the file could hold.

#include "platform/ape/ape.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace ape {
namespace {

// Upper bound for the header's blocks per frame; PlausibleHeader rejects any larger value, so one
// frame's decode size stays bounded.
constexpr quint32 kLargestBlocksPerFrame = 73728 * 16;

// Both readers take little-endian fields from the raw header bytes, whatever the host byte order.
quint16 U16(const uchar* p) { return qFromLittleEndian<quint16>(p); }
quint32 U32(const uchar* p) { return qFromLittleEndian<quint32>(p); }

// True when the header at the start of the file (after an ID3v2 tag, if any) describes frames
// that the file's size can hold.
bool PlausibleHeader(const char* path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    uchar head[96] = {};
    qint64 junk = 0;
    if (file.read(reinterpret_cast<char*>(head), 10) == 10 && std::memcmp(head, "ID3", 3) == 0) {
        // The ID3v2 size is four 7-bit bytes plus the 10-byte tag header; size bytes 00 00 02 01
        // give (2 << 7) | 1 = 257, so the audio header is sought at 267.
        junk = 10 + ((qint64(head[6] & 0x7F) << 21) | (qint64(head[7] & 0x7F) << 14) | (qint64(head[8] & 0x7F) << 7) |
                     qint64(head[9] & 0x7F));
        // Flag 0x10 marks a 10-byte ID3v2 footer after the tag, which must also be skipped.
        if (head[5] & 0x10) junk += 10;
    }
    // A short read fails the check, so a file smaller than the header is rejected before any field
    // is used.
    if (!file.seek(junk) || file.read(reinterpret_cast<char*>(head), sizeof head) != qint64(sizeof head)) return false;
    if (std::memcmp(head, "MAC ", 4) != 0) return false;
    const quint16 version = U16(head + 4);
    // Only bytes after the tag can hold the seek table and frames, so limits are checked against
    // this remainder, not the whole size.
    const qint64 rest = size - junk;
    quint32 frames = 0, finalBlocks = 0, blocksPerFrame = 0, bits = 0, channels = 0, rate = 0;
    if (version >= 3980) {
        const quint32 descriptor = U32(head + 8);
        const quint32 seekBytes = U32(head + 16);
        // Any other descriptor length would put the header fields somewhere other than where they
        // are read below.
        if (descriptor != 52) return false;  // the header then follows at 52
        const uchar* h = head + 52;
        blocksPerFrame = U32(h + 4);
        finalBlocks = U32(h + 8);
        frames = U32(h + 12);
        bits = U16(h + 16);
        channels = U16(h + 18);
        rate = U32(h + 20);
        // The seek table must fit in the file and hold 4 bytes for each frame; 1000 frames need
        // seekBytes of at least 4000.
        if (qint64(seekBytes) > rest || quint64(frames) * 4 > seekBytes) return false;
    } else {
        const quint16 flags = U16(head + 8);
        channels = U16(head + 10);
        rate = U32(head + 12);
        frames = U32(head + 24);
        finalBlocks = U32(head + 28);
        // Flag 1 selects 8 bits, else flag 8 selects 24, else 16; with flags 9 the 8-bit test
        // wins.
        bits = (flags & 1) ? 8 : (flags & 8) ? 24 : 16;
        // This layout stores no blocks per frame, so a fixed count is assumed for the checks
        // below.
        blocksPerFrame = 73728 * 4;
        // Each frame needs at least a 4-byte seek entry, so the frame count is bounded by a
        // quarter of the remaining bytes.
        if (quint64(frames) * 4 > quint64(rest)) return false;
        if (flags & 16) {
            // The seek-element count sits 4 bytes further on when flag 4 is set.
            const quint32 seekElements = U32(head + 32 + ((flags & 4) ? 4 : 0));
            if (quint64(seekElements) * 4 > quint64(rest)) return false;
        }
    }
    // The final frame may be partial but never larger than a full one, and only mono or stereo at
    // 8, 16 or 24 bits is accepted.
    return frames >= 1 && blocksPerFrame >= 1 && blocksPerFrame <= kLargestBlocksPerFrame &&
           finalBlocks <= blocksPerFrame && (channels == 1 || channels == 2) && (bits == 8 || bits == 16 || bits == 24) &&
           rate > 0;
}

}  // namespace

// Owns the demuxer and decoder state for one open file; Create builds it, GetData and Seek drive
// it, and Destroy frees it.
struct Decompressor {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int rate = 0;
    int bits = 0;
    int channels = 0;
    int blockAlign = 0;
    qint64 totalBlocks = 0;
    qint64 fileBytes = 0;
    // Advanced by GetData and set by Seek, so it reports the playback position in blocks.
    qint64 current = 0;       // blocks handed out, or the block sought
    std::vector<char> pending;  // decoded blocks not yet handed out
    // Offset of the first byte in pending not yet copied out; pending is empty in effect once this
    // reaches its size.
    size_t pendingAt = 0;
    // Set after the demuxer runs out and the decoder is told to flush; from then on EAGAIN means
    // no more frames.
    bool draining = false;
    bool ended = false;
    // Set by Seek so that the first packet read afterwards decides how many leading blocks to
    // drop.
    bool afterSeek = false;
    qint64 seekTarget = 0;
    // Decoded blocks still to be discarded before output, counting down across frames.
    qint64 dropBlocks = 0;

    // Each free call nulls its pointer, and a partly built Decompressor from a failed Create is
    // torn down through this path.
    ~Decompressor() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    // Appends a decoded frame to the pending bytes in the file's own depth, interleaved.
    void Take(const AVFrame* f) {
        int from = 0;
        // Blocks before the sought one are skipped; if the whole frame precedes the target, n is
        // zero and nothing is appended.
        if (dropBlocks > 0) {
            from = int(std::min<qint64>(dropBlocks, f->nb_samples));
            dropBlocks -= from;
        }
        const int n = f->nb_samples - from;
        if (n <= 0) return;
        // When every pending byte has been handed out, the buffer is reset rather than grown, so
        // it stays about one frame in size.
        if (pendingAt >= pending.size()) {
            pending.clear();
            pendingAt = 0;
        }
        const size_t at = pending.size();
        pending.resize(at + size_t(n) * size_t(blockAlign));
        char* out = pending.data() + at;
        for (int i = from; i < f->nb_samples; ++i) {
            for (int c = 0; c < channels; ++c) {
                switch (bits) {
                // The decoder's output is planar; each block writes every channel's sample in
                // turn, giving interleaved bytes.
                case 8: *out++ = char(f->extended_data[c][i]); break;
                case 16: {
                    const qint16 v = reinterpret_cast<const qint16*>(f->extended_data[c])[i];
                    qToLittleEndian<qint16>(v, out);
                    out += 2;
                    break;
                }
                default: {
                    // The 24-bit case keeps the top three bytes of each 32-bit decoded sample,
                    // stored low byte first.
                    const qint32 v = reinterpret_cast<const qint32*>(f->extended_data[c])[i] >> 8;
                    out[0] = char(v & 0xFF);
                    out[1] = char((v >> 8) & 0xFF);
                    out[2] = char((v >> 16) & 0xFF);
                    out += 3;
                }
                }
            }
        }
    }

    // Decodes until some blocks are pending; false at the end or on a frame that cannot be decoded.
    bool DecodeMore() {
        while (!ended) {
            const int r = avcodec_receive_frame(codec, frame);
            // A frame that was wholly dropped after a seek leaves nothing pending, so decoding
            // continues instead of returning.
            if (r == 0) {
                Take(frame);
                av_frame_unref(frame);
                if (pendingAt < pending.size()) return true;
                continue;
            }
            // EAGAIN means the decoder wants input; any other error, or any result once draining,
            // ends the stream.
            if (r != AVERROR(EAGAIN) || draining) {
                ended = true;
                break;
            }
            const int got = av_read_frame(format, packet);
            // At end of input a null packet flushes the decoder so its last frames can still be
            // received.
            if (got < 0) {
                draining = true;
                if (avcodec_send_packet(codec, nullptr) < 0) ended = true;
                continue;
            }
            // Packets from other streams are discarded.
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            if (afterSeek) {
                // Decoding starts at the frame that holds the block sought.
                afterSeek = false;
                // Treating pts as a block index, a seek to block 300000 that lands on a packet at
                // 294912 drops 5088 blocks.
                dropBlocks = packet->pts == AV_NOPTS_VALUE ? 0 : std::max<qint64>(0, seekTarget - packet->pts);
            }
            const int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            // A rejected packet ends decoding, so GetData then returns only the blocks already
            // pending.
            if (sent < 0) ended = true;
        }
        return false;
    }
};

Decompressor* c_APEDecompress_Create(const char* path, int* error) {
    // The error stays kErrorIo on every early return and becomes kSuccess only when every step has
    // succeeded.
    if (error) *error = kErrorIo;
    if (!path || !PlausibleHeader(path)) return nullptr;
    // The log level is global to libav, so this silences its messages for the whole process.
    av_log_set_level(AV_LOG_QUIET);
    // Any early return below frees the partial object through the unique_ptr.
    auto d = std::make_unique<Decompressor>();
    const AVInputFormat* input = av_find_input_format("ape");
    if (!input || avformat_open_input(&d->format, path, input, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(d->format, nullptr) < 0) return nullptr;
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (d->stream < 0) return nullptr;
    const AVStream* st = d->format->streams[d->stream];
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_APE);
    if (!decoder) return nullptr;
    d->codec = avcodec_alloc_context3(decoder);
    if (!d->codec || avcodec_parameters_to_context(d->codec, st->codecpar) < 0 ||
        avcodec_open2(d->codec, decoder, nullptr) < 0)
        return nullptr;
    d->rate = st->codecpar->sample_rate;
    d->bits = st->codecpar->bits_per_coded_sample;
    d->channels = st->codecpar->ch_layout.nb_channels;
    // The stream parameters are checked again because Take and blockAlign rely on these exact
    // values.
    if (d->rate <= 0 || (d->channels != 1 && d->channels != 2) || (d->bits != 8 && d->bits != 16 && d->bits != 24))
        return nullptr;
    d->blockAlign = d->channels * d->bits / 8;
    d->totalBlocks = std::max<qint64>(0, st->duration);
    d->fileBytes = std::max<qint64>(0, avio_size(d->format->pb));
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return nullptr;
    if (error) *error = kSuccess;
    return d.release();
}

qint64 c_APEDecompress_GetInfo(Decompressor* d, int field, qint64, qint64) {
    if (!d) return -1;
    // 441000 blocks at 44100 Hz give 10000 ms; bits divided by milliseconds gives the bitrate in
    // kbit/s.
    const qint64 lengthMs = d->rate > 0 ? d->totalBlocks * 1000 / d->rate : 0;
    switch (field) {
    case kInfoSampleRate: return d->rate;
    case kInfoBitsPerSample: return d->bits;
    case kInfoChannels: return d->channels;
    case kInfoBlockAlign: return d->blockAlign;
    case kInfoTotalBlocks: return d->totalBlocks;
    case kInfoLengthMs: return lengthMs;
    case kInfoAverageBitrate: return lengthMs > 0 ? d->fileBytes * 8 / lengthMs : 0;
    case kInfoDecompressCurrentMs: return d->rate > 0 ? d->current * 1000 / d->rate : 0;
    default: return -1;
    }
}

// Fills buffer with up to blocks whole blocks of blockAlign bytes each; fewer are retrieved only
// at the end of the stream or after a decode failure, which is still kSuccess.
int c_APEDecompress_GetData(Decompressor* d, char* buffer, int blocks, int* retrieved) {
    if (retrieved) *retrieved = 0;
    if (!d || !buffer || blocks < 0) return kErrorBadParameter;
    int done = 0;
    const size_t align = size_t(d->blockAlign);
    while (done < blocks) {
        if (d->pendingAt >= d->pending.size() && !d->DecodeMore()) break;
        // Pending data is always whole blocks, so this division leaves no remainder.
        const size_t have = (d->pending.size() - d->pendingAt) / align;
        const size_t n = std::min(have, size_t(blocks - done));
        std::memcpy(buffer + size_t(done) * align, d->pending.data() + d->pendingAt, n * align);
        d->pendingAt += n * align;
        done += int(n);
    }
    d->current += done;
    if (retrieved) *retrieved = done;
    return kSuccess;
}

int c_APEDecompress_Seek(Decompressor* d, int block) {
    if (!d) return kErrorBadParameter;
    // The target is clamped into the stream; a backward seek lands on a frame at or before it, and
    // DecodeMore drops the gap.
    const qint64 target = std::clamp<qint64>(block, 0, d->totalBlocks);
    if (av_seek_frame(d->format, d->stream, target, AVSEEK_FLAG_BACKWARD) < 0) return kErrorIo;
    // Flushing the decoder and pending output keeps frames decoded before the seek from being
    // returned after it.
    avcodec_flush_buffers(d->codec);
    d->pending.clear();
    d->pendingAt = 0;
    d->draining = false;
    d->ended = false;
    d->afterSeek = true;
    d->seekTarget = target;
    d->dropBlocks = 0;
    d->current = target;
    return kSuccess;
}

void c_APEDecompress_Destroy(Decompressor* d) { delete d; }

}  // namespace ape
