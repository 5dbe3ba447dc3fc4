/*
 * Encodes 16-bit PCM to MP3 through the LAME stream interface. Init fills the configuration
 * record, creates the new target file and opens a stream that reports the block size and output
 * buffer size. Encode converts each block and appends the bytes produced. DeInit flushes and
 * closes the stream, has LAME write the VBR header through the new file's path, adds ID3 tags and
 * lets the file replace the destination. Release is the shared cleanup: it closes any stream and
 * discards the new file.
 */
#include "wavomat/encoders/encoder_mp3.h"

#include "wavomat/id3.h"

#include <utility>

namespace wavomat {

EncoderMP3::EncoderMP3() = default;

EncoderMP3::~EncoderMP3() { Release(); }

void EncoderMP3::Release() {
    if (stream_) {
        // Closing is wrapped so that a throwing call cannot stop the rest of the cleanup, which
        // also runs from the destructor.
        try {
            lame_.beCloseStream(stream_);
        } catch (...) {
        }
    }
    stream_ = nullptr;
    output_.clear();
    file_.Discard();
}

qint32 EncoderMP3::Init(const QString& dstFilename, qint32 srcSampleRate, qint16 srcChannels, qint16 srcBitsPerSample,
                        qint32& cbPCMData) {
    // Input that is not 16-bit, or that has more than two channels, is refused before anything is
    // touched.
    if (!lame_.Loaded() || dstFilename.isEmpty() || srcBitsPerSample != 16 || srcChannels >= 3 || srcSampleRate < 1)
        return kEncoderUnavailable;
    // A stream left open by an earlier conversion is finished first, so its file is completed
    // before the new one starts.
    if (stream_) DeInit();
    config_.dwConfig = lame::BE_CONFIG_LAME;
    config_.dwStructVersion = 1;
    config_.dwStructSize = sizeof(lame::BE_CONFIG);
    config_.dwSampleRate = quint32(srcSampleRate);
    config_.dwReSampleRate = 0;
    config_.nMode = srcChannels == 1 ? 3 : 1;
    config_.bWriteVBRHeader = 1;
    config_.nVbrMethod = lame::VBR_METHOD_NEW;
    config_.bNoRes = 1;
    config_.nQuality = 30472;
    if (!file_.Create(dstFilename)) return kEncoderCannotCreate;
    quint32 samples = 0, bufferSize = 0;
    try {
        if (lame_.beInitStream(&config_, &samples, &bufferSize, &stream_) != lame::BE_ERR_SUCCESSFUL) {
            Release();
            return kEncoderUnavailable;
        }
    } catch (...) {
        // The new file is removed before the exception goes on to the caller.
        Release();
        throw;
    }
    output_.assign(bufferSize, 0);
    cbPCMData = qint32(samples);
    return kEncoderOk;
}

qint32 EncoderMP3::Encode(const void* ptr, qint32 bytes) {
    if (!stream_) return kEncoderUnavailable;
    quint32 produced = 0;
    // bytes / 2 counts 16-bit values, so a block of 8192 bytes passes 4096 values.
    if (lame_.beEncodeChunk(stream_, quint32(bytes / 2), static_cast<const qint16*>(ptr), output_.data(), &produced) !=
        lame::BE_ERR_SUCCESSFUL)
        return kEncoderUnavailable;
    return file_.WriteAll(output_.data(), qint32(produced)) ? kEncoderOk : kEncoderWriteFailed;
}

qint32 EncoderMP3::DeInit() {
    if (!stream_) {
        Release();
        return kEncoderOk;
    }
    bool good = false;
    try {
        quint32 produced = 0;
        // The last flushed frames are written before the stream closes. std::exchange clears
        // stream_ at the close, so the Release after it does not close the stream twice.
        good = lame_.beDeinitStream(stream_, output_.data(), &produced) == lame::BE_ERR_SUCCESSFUL &&
               file_.WriteAll(output_.data(), qint32(produced));
        lame_.beCloseStream(std::exchange(stream_, nullptr));
        // The VBR header and the tags go into the new file, which then replaces the destination.
        const QString path = file_.Record().path;
        good = good && lame_.beWriteVBRHeader(path) == lame::BE_ERR_SUCCESSFUL;
        good = good && WriteTags(path);
        good = good && file_.Finish();
    } catch (...) {
        // A missing export: the new file goes, the failure reaches the pipeline.
        Release();
        throw;
    }
    Release();
    return good ? kEncoderOk : kEncoderWriteFailed;
}

void EncoderMP3::Abandon() { Release(); }

bool EncoderMP3::WriteTags(const QString& path) const {
    ID3TagData tag;
    tag.Artist = Artist();
    tag.Album = Album();
    tag.Title = Title();
    tag.Year = SongYear();
    tag.Genre = Genre();
    tag.Comment = Comment();
    tag.TrackNr = TrackNr();
    // Both tags must be written for the conversion to count as good; the ID3v1 record goes first,
    // then the ID3v2 tag.
    return modID3Tags::WriteID3v1(path, tag, true) && modID3Tags::WriteID3v2(path, tag, 0, true);
}

}  // namespace wavomat
