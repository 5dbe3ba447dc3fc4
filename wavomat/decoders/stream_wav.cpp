/*
 * Locates the fmt and data chunks of a RIFF WAVE file, parses the format chunk into description_,
 * and hands out the chunk's raw bytes as the format record. FindRiffChunk walks chunk headers with
 * ReadHeader and ChunkEnd. OpenSource runs it once per chunk, each time on its own file handle,
 * and leaves file_ at the start of the data. Read, SeekTo, position and Duration all work relative
 * to data_, and time comes from the format's average bytes per second.
 */
#include "wavomat/decoders/stream_wav.h"

#include "platform/automation/automation.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace wavomat {

namespace {

struct ChunkHeader {
    char id[4];
    quint32 size;
};

bool ReadHeader(const FileRecord& file, qint64 at, ChunkHeader* header) {
    uchar raw[8];
    if (FileSeek(file, qint32(at), FileSeekFrom::Begin) != at || FileRead(file, raw, 8) != 8) return false;
    std::memcpy(header->id, raw, 4);
    header->size = qFromLittleEndian<quint32>(raw + 4);
    return true;
}

// The end of a chunk's contents plus its pad byte, as a 64-bit offset.
qint64 ChunkEnd(qint64 contents, quint32 size) { return contents + qint64(size) + (size & 1); }

}  // namespace

RiffChunk FindRiffChunk(const FileRecord& file, const char* name) {
    const qint64 length = FileLength(file);
    if (length < 12) return {};
    // Top-level chunks until a RIFF form of type WAVE.
    qint64 at = 0;
    // Twelve bytes cover a chunk header plus the form type read after it.
    while (at + 12 <= length) {
        ChunkHeader h{};
        char type[4];
        if (!ReadHeader(file, at, &h) || FileRead(file, type, 4) != 4) return {};
        if (std::memcmp(h.id, "RIFF", 4) == 0 && std::memcmp(type, "WAVE", 4) == 0) {
            // A form that claims more than the file holds is cut to the file's end.
            const qint64 formEnd = std::min(length, at + 8 + qint64(h.size));
            // Chunks inside the form, each header wholly inside it.
            qint64 chunk = at + 12;
            while (chunk + 8 <= formEnd) {
                ChunkHeader c{};
                if (!ReadHeader(file, chunk, &c)) return {};
                const qint64 contents = chunk + 8;
                if (std::memcmp(c.id, name, 4) == 0) {
                    const qint64 size = std::min<qint64>(c.size, formEnd - contents);
                    // Offset 0 can mean not found because contents found here start at byte 20 or
                    // later.
                    return RiffChunk{qint32(contents), qint32(size)};
                }
                chunk = ChunkEnd(contents, c.size);
            }
            return {};
        }
        // Other top-level chunks are stepped over by their padded size: a 7-byte chunk at 0 moves
        // the walk to 8 + 7 + 1 = 16.
        at = ChunkEnd(at + 8, h.size);
    }
    return {};
}

RiffChunk FindRiffChunk(const QString& path, const char* name) {
    FileRecord file = FileOpen(path, FileAccess::Read);
    const RiffChunk chunk = file.IsOpen() ? FindRiffChunk(file, name) : RiffChunk{};
    FileClose(file);
    return chunk;
}

qint32 StreamWAV::OpenSource(const QString& source) {
    CloseSource();
    if (!FileCanOpen(source)) return kStreamNoSource;
    data_ = FindRiffChunk(source, "data");
    fmt_ = FindRiffChunk(source, "fmt ");
    if (data_.offset == 0 || fmt_.offset == 0 || fmt_.size < 16) return kStreamNoSource;
    file_ = FileOpen(source, FileAccess::Read);
    if (!file_.IsOpen()) return kStreamNoSource;
    const qint32 size = std::min(fmt_.size, kLargestFormatChunk);
    QByteArray format(size, '\0');
    // Any failed step closes file_. format_ is replaced only on success, and then the file stands
    // at the data start.
    if (FileSeek(file_, fmt_.offset, FileSeekFrom::Begin) != fmt_.offset || FileRead(file_, format.data(), size) != size ||
        !acm::WaveFormat::Parse(format, &description_) ||
        FileSeek(file_, data_.offset, FileSeekFrom::Begin) != data_.offset) {
        FileClose(file_);
        return kStreamNoSource;
    }
    format_ = format;
    return kStreamOk;
}

qint32 StreamWAV::CloseSource() {
    FileClose(file_);
    return kStreamOk;
}

bool StreamWAV::EndOfStream() const {
    return FilePosition(file_) >= qint64(data_.offset) + data_.size;
}

qint32 StreamWAV::Read(void* buffer, qint32 bytes, qint32& bytesRead) {
    bytesRead = 0;
    if (!file_.IsOpen()) return kStreamNoSource;
    const qint64 end = qint64(data_.offset) + data_.size;
    const qint64 position = FilePosition(file_);
    if (position < 0 || position >= end) return kStreamEnded;
    qint32 want = std::max(bytes, 0);
    bool last = false;
    // A request that reaches past the data end is cut to it and ends the stream with those bytes.
    // Example: 100 bytes left and 4096 asked gives 100 bytes with kStreamEnded. A request ending
    // exactly at the end returns kStreamOk, and the next call returns kStreamEnded.
    if (position + want >= end) {
        last = position + want > end;
        want = qint32(end - position);
    }
    const qint32 got = FileRead(file_, buffer, want);
    if (got < 0) return kStreamEnded;
    bytesRead = got;
    // A file that holds less than its data chunk claims ends where its bytes end.
    if (got < want) return kStreamEnded;
    return last ? kStreamEnded : kStreamOk;
}

qint32 StreamWAV::SeekTo(qint32 value, qint32& mode) {
    if (!file_.IsOpen()) return kStreamOk;
    qint64 count = 0;
    if (mode == 0) {
        if (value < 0 || value > 100) return kStreamOutOfRange;
        count = qint64(std::nearbyint(value / 100.0 * data_.size));
    } else if (mode == 1) {
        if (value < 0 || value > Duration() / 1000.0) return kStreamOutOfRange;
        // Mode 1 seconds are whole, so this seek moves in steps of one second of bytes.
        count = qint64(value) * description_.avgBytesPerSec;
    }
    const qint64 align = std::max<qint64>(description_.blockAlign, 1);
    // Counts are rounded down to whole blocks and capped at the data size: 50 percent of 1000002
    // bytes with 4-byte blocks gives 500001, then 500000.
    count -= count % align;
    count = std::min<qint64>(count, data_.size);
    return FileSeek(file_, qint32(data_.offset + count), FileSeekFrom::Begin) < 0 ? kStreamOutOfRange : kStreamOk;
}

qint32 StreamWAV::Milliseconds(qint64 bytes) const {
    // Errors are thrown as automation call failures rather than returned, so position and Duration
    // can throw.
    if (description_.avgBytesPerSec == 0) throw automation::CallFailure{11, QStringLiteral("Division by zero")};
    const double ms = std::nearbyint(double(bytes) / description_.avgBytesPerSec * 1000.0);
    if (std::fabs(ms) > 2147483647.0) throw automation::CallFailure{6, QStringLiteral("Overflow")};
    return qint32(ms);
}

qint32 StreamWAV::position() const {
    return Milliseconds(qint64(FilePosition(file_)) - data_.offset);
}

qint32 StreamWAV::Duration() const { return Milliseconds(data_.size); }

}  // namespace wavomat
