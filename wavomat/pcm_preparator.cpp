/*
 * Turns a decoder's output into 8- or 16-bit linear PCM through an acm stream, producing half a
 * second of output per conversion step. InitConversion picks the output depth, opens the stream
 * and sizes both buffers. GetSamples copies from the output buffer and calls FillOutputBuffer
 * whenever the buffer runs dry. FillOutputBuffer reads source bytes after any leftover ones,
 * converts them and passes 16-bit results to the DSP hook. Once sourceEnded_ is set, the next
 * FillOutputBuffer call clears both buffers and returns false.
 */
#include "wavomat/pcm_preparator.h"

#include "wavomat/fileio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wavomat {

PCMPreparator::~PCMPreparator() {
    if (stream_) acm::StreamClose(stream_);
}

bool PCMPreparator::EndOfStream() const { return sourceEnded_ && readOffset_ >= available_; }

bool PCMPreparator::InitConversion(ISoundStream* decoder, IDSPCallback* hook, bool force16Bit) {
    if (!decoder) return false;
    // The whole format record: compressed formats carry what their decoder needs after the
    // first 18 bytes (the ADPCM coefficients, for example).
    sourceFormat_ = decoder->WFXPointer();
    if (!acm::WaveFormat::Parse(sourceFormat_, &source_)) return false;
    // A source of 8 bits or fewer gets 8-bit output and any deeper source gets 16-bit output,
    // unless 16 bits are forced.
    qint16 bits = source_.bitsPerSample <= 8 ? 8 : 16;
    if (force16Bit || decoder->Info().Force16Bit()) bits = 16;
    auto makeOutput = [this](qint16 depth) {
        acm::WaveFormat::Parse(MakePCMFormat(qint32(source_.samplesPerSec), qint16(source_.channels), depth), &output_);
    };
    makeOutput(bits);
    // If the stream refuses the chosen depth, the other depth is tried once, except when the
    // caller forced 16 bits.
    if (!OpenStream()) {
        if (force16Bit) return false;
        makeOutput(bits == 16 ? 8 : 16);
        if (!OpenStream()) return false;
    }
    if (!SizeBuffers()) return false;
    decoder_ = decoder;
    hook_ = hook;
    readOffset_ = 0;
    available_ = 0;
    return true;
}

bool PCMPreparator::OpenStream() {
    if (stream_) acm::StreamClose(stream_);
    stream_ = nullptr;
    return acm::StreamOpen(&stream_, sourceFormat_, output_.Bytes()) == acm::kOk;
}

// Half a second of output, the source bytes that fill it, both buffers, and a fresh start of
// the stream. A stream whose sizes cannot be had is closed.
bool PCMPreparator::SizeBuffers() {
    // For 44100 Hz stereo at 16 bits, avgBytesPerSec is 176400, so outputBlock_ is 88200 bytes.
    outputBlock_ = qint32(std::nearbyint(0.5 * output_.avgBytesPerSec));
    quint32 sourceBlock = 0;
    if (outputBlock_ <= 0 || acm::StreamSize(stream_, quint32(outputBlock_), &sourceBlock, acm::kSizeDestination) != acm::kOk ||
        sourceBlock == 0) {
        acm::StreamClose(stream_);
        stream_ = nullptr;
        return false;
    }
    sourceBlock_ = qint32(sourceBlock);
    // The buffer holds qint16 elements, so the byte count is halved and rounded up: 88200 bytes
    // become 44100 elements.
    outputBuffer_.assign(size_t(outputBlock_ + 1) / 2, 0);
    sourceBuffer_.assign(size_t(sourceBlock_), 0);
    sourceEnded_ = false;
    firstConversion_ = true;
    leftover_ = 0;
    return true;
}

bool PCMPreparator::GetSamples(void* buffer, qint32 bytes, qint32& bytesReturned) {
    bytesReturned = 0;
    if (!decoder_ || !stream_) return false;
    auto* out = static_cast<char*>(buffer);
    const auto* produced = reinterpret_cast<const char*>(outputBuffer_.data());
    qint32 count = 0;
    while (count < bytes) {
        // available_ is 0 before the first fill and after a failed conversion, so a new block is
        // converted before anything is copied.
        if (available_ == 0) {
            if (!FillOutputBuffer()) break;
        } else if (available_ - readOffset_ >= bytes - count) {
            std::memcpy(out + count, produced + readOffset_, size_t(bytes - count));
            readOffset_ += bytes - count;
            count = bytes;
        } else {
            // The rest of the block is too small, so it is taken whole and the buffer is refilled;
            // a break here leaves count short of bytes.
            const qint32 rest = available_ - readOffset_;
            if (rest > 0) std::memcpy(out + count, produced + readOffset_, size_t(rest));
            count += rest;
            readOffset_ = available_;
            if (!FillOutputBuffer()) break;
        }
    }
    bytesReturned = count;
    return true;
}

bool PCMPreparator::FillOutputBuffer() {
    if (sourceEnded_) {
        available_ = 0;
        readOffset_ = 0;
        std::fill(sourceBuffer_.begin(), sourceBuffer_.end(), 0);
        std::fill(outputBuffer_.begin(), outputBuffer_.end(), 0);
        return false;
    }
    qint32 got = 0;
    // New bytes go behind the leftover ones, so the read asks only for the free space; the clamp
    // keeps a negative or oversized count from the decoder inside that space.
    const qint32 rc = decoder_->Read(sourceBuffer_.data() + leftover_, sourceBlock_ - leftover_, got);
    got = std::clamp(got, 0, sourceBlock_ - leftover_);
    // Any status other than kStreamOk ends the source, but the bytes of this read are still
    // converted, with the end flag set.
    if (rc != kStreamOk) sourceEnded_ = true;
    ConvertBlock(leftover_ + got, got);
    readOffset_ = 0;
    CallDSP();
    return true;
}

void PCMPreparator::ConvertBlock(qint32 sourceLength, qint32 bytesRead) {
    quint32 flags = acm::kConvertBlockAlign;
    if (firstConversion_) flags |= acm::kConvertStart;
    if (sourceEnded_) flags |= acm::kConvertEnd;
    // The start flag goes only with the first conversion after SizeBuffers.
    firstConversion_ = false;
    acm::StreamHeader header;
    header.source = sourceBuffer_.data();
    header.sourceLength = quint32(sourceLength);
    header.destination = reinterpret_cast<quint8*>(outputBuffer_.data());
    header.destinationLength = quint32(outputBlock_);
    available_ = 0;
    if (acm::StreamConvert(stream_, &header, flags) != acm::kOk) return;
    available_ = qint32(header.destinationLengthUsed);
    // Source bytes the stream did not use are moved to the buffer's start so the next read appends
    // after them.
    leftover_ = sourceLength - qint32(header.sourceLengthUsed);
    if (leftover_ > 0 && header.sourceLengthUsed > 0)
        std::memmove(sourceBuffer_.data(), sourceBuffer_.data() + header.sourceLengthUsed, size_t(leftover_));
    // A step that moves nothing (no source byte used, no output made) while no new byte came
    // in or the source buffer is full would repeat itself for ever: that is the end of the source.
    if (header.sourceLengthUsed == 0 && available_ == 0 && (bytesRead == 0 || leftover_ >= sourceBlock_))
        sourceEnded_ = true;
}

void PCMPreparator::CallDSP() {
    if (available_ > 0 && output_.bitsPerSample >= 16 && hook_)
        hook_->Samples(outputBuffer_.data(), available_, qint16(output_.channels));
}

bool PCMPreparator::CloseConverter() {
    if (stream_) acm::StreamClose(stream_);
    stream_ = nullptr;
    std::fill(sourceBuffer_.begin(), sourceBuffer_.end(), 0);
    std::fill(outputBuffer_.begin(), outputBuffer_.end(), 0);
    sourceEnded_ = false;
    available_ = 0;
    readOffset_ = 0;
    sourceBlock_ = 0;
    outputBlock_ = 0;
    leftover_ = 0;
    return true;
}

bool PCMPreparator::ResetACM() {
    if (!stream_) return false;
    // CloseConverter zeroes the block sizes and SizeBuffers computes them again. sourceFormat_ and
    // output_ are kept, so the stream reopens with the same formats.
    CloseConverter();
    return OpenStream() && SizeBuffers();
}

}  // namespace wavomat
