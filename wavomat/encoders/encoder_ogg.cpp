/*
 * Encodes 16-bit mono or stereo PCM to Ogg Vorbis. Init builds the libraries' records one by one
 * in a State and flags each one as set up. It then configures quality or bit-rate mode, adds the
 * tag texts as comments and flushes the three header packets to the new file. Encode converts each
 * block to float channels and runs EncodeBlocks, which moves ready blocks through analysis and
 * bitrate management into packets and writes any full pages. DeInit signals the end, drains the
 * rest, flushes the final page and lets the file replace the destination. Release clears only the
 * flagged parts, so it fits any point where Init stops.
 */
#include "wavomat/encoders/encoder_ogg.h"

#include "platform/vorbis/vorbis.h"

#include <QRandomGenerator>

#include <algorithm>

namespace wavomat {

// The libraries' own records of one conversion, and which of them are set up (each needs its
// own clear).
struct EncoderOGG::State {
    ogg_stream_state stream{};
    ogg_packet packet{};
    vorbis_comment comment{};
    vorbis_info info{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    // Each flag turns true right after its set-up call; Release clears only the records whose flag
    // is set.
    bool infoInit = false, commentInit = false, dspInit = false, blockInit = false, streamInit = false;
};

EncoderOGG::EncoderOGG() : libs_(std::make_unique<vorbis::Libraries>(vorbis::kVorbisEnc)) {}

EncoderOGG::~EncoderOGG() {
    try {
        Release();
    } catch (...) {
    }
}

void EncoderOGG::Release() {
    // The state is moved out of the member first, so state_ is already empty whatever a clear call
    // does, and a second Release finds nothing to clear.
    std::unique_ptr<State> s = std::move(state_);
    file_.Discard();
    if (!s) return;
    const auto& ogg = libs_->Ogg();
    const auto& vorbis = libs_->Vorbis();
    // Clearing runs in the reverse of Init's set-up order: stream, block, dsp state, comment, then
    // info.
    if (s->streamInit) VORBIS_CALL(ogg, ogg_stream_clear)(&s->stream);
    if (s->blockInit) VORBIS_CALL(vorbis, vorbis_block_clear)(&s->block);
    if (s->dspInit) VORBIS_CALL(vorbis, vorbis_dsp_clear)(&s->dsp);
    if (s->commentInit) VORBIS_CALL(vorbis, vorbis_comment_clear)(&s->comment);
    if (s->infoInit) VORBIS_CALL(vorbis, vorbis_info_clear)(&s->info);
}

qint32 EncoderOGG::Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                        qint32& cbPCMData) {
    if (!libs_->Loaded() || (srcChannels != 1 && srcChannels != 2) || srcBitsPerSample != 16 || srcSampleRate < 1)
        return kEncoderUnavailable;
    if (state_) Release();
    state_ = std::make_unique<State>();
    State& s = *state_;
    // The logical stream's serial number is drawn at random from 0 to 100000.
    const int serial = int(QRandomGenerator::global()->bounded(100001));
    if (!file_.Create(dstFilename)) {
        // No library record exists yet at this point, so dropping the State is enough.
        state_.reset();
        return kEncoderCannotCreate;
    }
    writeFailed_ = false;
    const auto& ogg = libs_->Ogg();
    const auto& vorbis = libs_->Vorbis();
    const auto& enc = libs_->Third();
    try {
        VORBIS_CALL(vorbis, vorbis_info_init)(&s.info);
        s.infoInit = true;
        int setup = -1;
        // With mode_ neither 1 nor 0, setup stays −1 and Init fails below.
        if (mode_ == 1)
            setup = VORBIS_CALL(enc, vorbis_encode_init_vbr)(&s.info, srcChannels, srcSampleRate, quality_);
        else if (mode_ == 0)
            setup = VORBIS_CALL(enc, vorbis_encode_init)(&s.info, srcChannels, srcSampleRate, maximal_, nominal_,
                                                         minimal_);
        if (setup < 0) {
            Release();
            return kEncoderUnavailable;
        }
        VORBIS_CALL(vorbis, vorbis_comment_init)(&s.comment);
        s.commentInit = true;
        // Vorbis comments are UTF-8 by their format; empty texts are kept as comments too.
        const std::pair<const char*, QString> comments[] = {
            {"artist", Artist()},        {"album", Album()},  {"title", Title()},
            {"year", SongYear()},        {"tracknumber", TrackNr()},
            {"genre", Genre()},          {"description", Comment()}, {"comment", Comment()},
        };
        const auto addTag = VORBIS_CALL(vorbis, vorbis_comment_add_tag);
        // Each text is converted to UTF-8 for the call. The Comment text is stored twice, under
        // "description" and under "comment".
        for (const auto& [name, value] : comments) addTag(&s.comment, name, value.toUtf8().constData());
        if (VORBIS_CALL(vorbis, vorbis_analysis_init)(&s.dsp, &s.info) != 0) {
            Release();
            return kEncoderUnavailable;
        }
        s.dspInit = true;
        if (VORBIS_CALL(vorbis, vorbis_block_init)(&s.dsp, &s.block) != 0) {
            Release();
            return kEncoderUnavailable;
        }
        s.blockInit = true;
        if (VORBIS_CALL(ogg, ogg_stream_init)(&s.stream, serial) != 0) {
            Release();
            return kEncoderUnavailable;
        }
        s.streamInit = true;
        ogg_packet header, comment, codebooks;
        if (VORBIS_CALL(vorbis, vorbis_analysis_headerout)(&s.dsp, &s.comment, &header, &comment, &codebooks) != 0) {
            Release();
            return kEncoderUnavailable;
        }
        const auto packetIn = VORBIS_CALL(ogg, ogg_stream_packetin);
        // The packets go in as vorbis_analysis_headerout returned them: identification, comment,
        // then codebooks.
        packetIn(&s.stream, &header);
        packetIn(&s.stream, &comment);
        packetIn(&s.stream, &codebooks);
        // The headers end their page, so that the audio starts on a fresh one.
        if (!WritePages(true)) {
            Release();
            // writeFailed_ tells a failed file write apart from a page the library could not
            // build.
            return writeFailed_ ? kEncoderWriteFailed : kEncoderUnavailable;
        }
    } catch (...) {
        Release();
        throw;
    }
    channels_ = srcChannels;
    cbPCMData = kBlockBytes;
    return kEncoderOk;
}

bool EncoderOGG::WritePages(bool flush) {
    State& s = *state_;
    // Flushing emits every buffered packet, even on a partly filled page. Pageout emits only pages
    // libogg considers full and keeps the rest for later.
    const auto take = flush ? VORBIS_CALL(libs_->Ogg(), ogg_stream_flush) : VORBIS_CALL(libs_->Ogg(), ogg_stream_pageout);
    for (;;) {
        ogg_page page;
        const int got = take(&s.stream, &page);
        // 0 means no page is left to write. A negative result returns false without marking a
        // write failure.
        if (got == 0) return true;
        if (got < 0) return false;
        if (!file_.WriteAll(page.header, qint32(page.header_len)) || !file_.WriteAll(page.body, qint32(page.body_len))) {
            writeFailed_ = true;
            return false;
        }
    }
}

bool EncoderOGG::EncodeBlocks() {
    State& s = *state_;
    const auto& vorbis = libs_->Vorbis();
    const auto blockout = VORBIS_CALL(vorbis, vorbis_analysis_blockout);
    const auto analysis = VORBIS_CALL(vorbis, vorbis_analysis);
    const auto addblock = VORBIS_CALL(vorbis, vorbis_bitrate_addblock);
    const auto flushpacket = VORBIS_CALL(vorbis, vorbis_bitrate_flushpacket);
    const auto packetIn = VORBIS_CALL(libs_->Ogg(), ogg_stream_packetin);
    // blockout gives 1 while a block of audio is ready. Each block is analysed and passed to
    // bitrate management, and each packet that then comes out goes into the stream, writing any
    // pages that filled.
    while (blockout(&s.dsp, &s.block) == 1) {
        if (analysis(&s.block, nullptr) < 0 || addblock(&s.block) < 0) return false;
        while (flushpacket(&s.dsp, &s.packet) > 0) {
            packetIn(&s.stream, &s.packet);
            if (!WritePages(false)) return false;
        }
    }
    return true;
}

qint32 EncoderOGG::Encode(const void* ptr, qint32 bytes) {
    if (!state_) return kEncoderUnavailable;
    // The size is clamped to 0..kBlockBytes, so a larger block is encoded only up to its first
    // 16384 bytes.
    bytes = std::clamp(bytes, 0, kBlockBytes);
    const int samples = bytes / 2;
    // Only whole frames are taken. 16384 bytes of stereo is 8192 values and 4096 frames; an odd
    // trailing byte or half frame is dropped.
    const int frames = samples / channels_;
    float** buffer = VORBIS_CALL(libs_->Vorbis(), vorbis_analysis_buffer)(&state_->dsp, frames);
    if (!buffer) return 7;
    const auto* pcm = static_cast<const uchar*>(ptr);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels_; ++c) {
            const int i = f * channels_ + c;
            // Samples are read as little-endian byte pairs whatever the host's byte order, then
            // scaled by 32768 into −1..1, so −32768 gives −1.0.
            const qint16 sample = qint16(quint16(pcm[2 * i]) | quint16(pcm[2 * i + 1]) << 8);
            buffer[c][f] = float(sample) / 32768.0f;
        }
    }
    VORBIS_CALL(libs_->Vorbis(), vorbis_analysis_wrote)(&state_->dsp, frames);
    EncodeBlocks();
    // A page that could not be written leaves a broken file: the conversion fails.
    return writeFailed_ ? kEncoderWriteFailed : kEncoderOk;
}

qint32 EncoderOGG::DeInit() {
    if (!state_) {
        Release();
        return kEncoderOk;
    }
    bool good = false;
    try {
        // Writing zero frames marks the end of input, so the analysis releases its last, partial
        // blocks.
        VORBIS_CALL(libs_->Vorbis(), vorbis_analysis_wrote)(&state_->dsp, 0);
        // EncodeBlocks drains those blocks, and the final flush writes whatever page is still
        // held.
        good = EncodeBlocks() && WritePages(true) && !writeFailed_;
        // The stream is complete: the new file replaces the destination.
        good = good && file_.Finish();
    } catch (...) {
        Release();
        throw;
    }
    Release();
    return good ? kEncoderOk : kEncoderWriteFailed;
}

void EncoderOGG::Abandon() { Release(); }

}  // namespace wavomat
