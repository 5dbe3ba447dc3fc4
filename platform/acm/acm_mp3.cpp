/*
 * Decodes MPEG Layer-3 into signed 16-bit PCM through a libmpg123 handle in feed mode. Open checks
 * both records and configures the handle for one fixed output format. Size bounds sample frames
 * per source byte with kFramesPerByte. Convert alternates between reading decoded PCM into the
 * destination and feeding the decoder all of the remaining source at once, when it runs dry.
 */
#include "platform/acm/acm_mp3.h"

#include <mpg123.h>

#include <mutex>

namespace acm {

namespace {

// Output sample frames one source byte can give at most: a Layer III frame of 576 samples in 24
// bytes (8 kbit/s at 24 kHz), and four times that for what a held-back frame adds.
constexpr quint32 kFramesPerByte = 24 * 4;

// Valid MPEG sample rates.
bool MpegRate(quint32 rate) {
    for (quint32 r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        if (rate == r) return true;
    return false;
}

}  // namespace

std::unique_ptr<Mp3Decoder> Mp3Decoder::Open(const WaveFormat& source, const WaveFormat& destination) {
    // The source must be mono or stereo at one of the MPEG rates. The destination must be 16-bit
    // PCM of the same rate and channels with blockAlign channels × 2.
    if (source.channels < 1 || source.channels > 2 || !MpegRate(source.samplesPerSec)) return nullptr;
    if (destination.formatTag != kFormatPcm || destination.bitsPerSample != 16 ||
        destination.channels != source.channels || destination.samplesPerSec != source.samplesPerSec ||
        destination.blockAlign != destination.channels * 2)
        return nullptr;
    static std::once_flag once;
    // The library is set up only once per process, whatever number of decoders are opened.
    std::call_once(once, [] { mpg123_init(); });
    std::unique_ptr<Mp3Decoder> d(new Mp3Decoder);
    int error = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &error);
    if (!mh) return nullptr;
    // The handle is stored before the setup calls, so when one of them fails, dropping `d` closes
    // and deletes it through the destructor.
    d->handle_ = mh;
    d->blockAlign_ = destination.blockAlign;
    d->channels_ = destination.channels;
    const long mono = source.channels == 1;
    if (mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK ||
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | (mono ? MPG123_FORCE_MONO : MPG123_FORCE_STEREO), 0) !=
            MPG123_OK ||
        mpg123_format_none(mh) != MPG123_OK ||
        mpg123_format(mh, long(source.samplesPerSec), mono ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
            MPG123_OK ||
        mpg123_open_feed(mh) != MPG123_OK)
        return nullptr;
    return d;
}

Mp3Decoder::~Mp3Decoder() {
    if (handle_) {
        mpg123_close(handle_);
        mpg123_delete(handle_);
    }
}

int Mp3Decoder::Size(quint32 input, quint32* output, quint32 direction) const {
    // Destination bytes become whole frames divided by the 96-frame bound. Example: 4608 stereo
    // bytes are 1152 frames, which gives 12 source bytes. The source direction adds two 1152-frame
    // frames of room: 12 bytes of stereo ask for (1152 + 2304) × 4 = 13824 bytes.
    if (direction == kSizeDestination) {
        const quint32 bytes = input / blockAlign_ / kFramesPerByte;
        if (bytes == 0) return kNotPossible;
        *output = bytes;
        return kOk;
    }
    if (direction == kSizeSource) {
        const quint64 bytes = (quint64(input) * kFramesPerByte + 2 * 1152) * blockAlign_;
        if (input == 0 || bytes > 0x7FFFFFFF) return kNotPossible;
        *output = quint32(bytes);
        return kOk;
    }
    return kInvalidParam;
}

int Mp3Decoder::Convert(StreamHeader* h) {
    // Capacity is cut to whole output blocks, so `produced` stays block-aligned.
    const size_t capacity = h->destinationLength / blockAlign_ * blockAlign_;
    size_t produced = 0;
    quint32 used = 0;
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(handle_, h->destination + produced, capacity - produced, &done);
        produced += done;
        // A format report carries no failure, and the format is fixed, so reading simply goes on.
        if (rc == MPG123_NEW_FORMAT) continue;
        if (rc == MPG123_OK && produced >= capacity) break;
        if (rc == MPG123_OK && done > 0) continue;
        if (rc == MPG123_OK || rc == MPG123_NEED_MORE) {
            // The source is fed at most once per call, all of it. Once it is fed, needing more
            // ends the call.
            if (used == h->sourceLength) break;
            mpg123_feed(handle_, h->source + used, h->sourceLength - used);
            used = h->sourceLength;
            continue;
        }
        // A decoder failure: what is left of the source is passed over.
        used = h->sourceLength;
        break;
    }
    // The call always reports success: a decoder failure marks the whole source as used and keeps
    // what was decoded before it.
    h->sourceLengthUsed = used;
    h->destinationLengthUsed = quint32(produced);
    return kOk;
}

}  // namespace acm
