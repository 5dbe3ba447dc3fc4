// The Monkey's Audio compressor: files of version 3.99.
//
// Layout of a file: descriptor (52 bytes), header (24 bytes), seek table (one 32-bit file offset
// per frame), the stored WAV header (44 bytes), then the frames. The seek table's room is
// reserved when the file is started: for the frames of the PCM length the caller gives, or for
// the largest file the format routines allow when no length is given. A file that gets more
// frames than its room holds has its frames moved up once, when it is finished.
//
// A frame is a stream of bytes packed into 32-bit little-endian words, most significant byte
// first: the frame's checksum (CRC-32 of its PCM bytes, shifted right by one), then the
// range-coded residuals. The residuals come from three stages that the decoder undoes in the
// opposite order: mid/side decorrelation of stereo, the adaptive predictor, and for levels above
// 1000 the adaptive (sign-sign LMS) filters of 16-bit taps.
//
// Every stage here is the exact inverse of the decoder's arithmetic, 32-bit wrap-around
// included, so that decoding gives back the very samples that were compressed.

#include "platform/ape/ape.h"
#include "platform/fs/fs.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace ape {
namespace {

constexpr int kFileVersion = 3990;
constexpr quint32 kBlocksPerFrame = 73728 * 4;
constexpr quint32 kBlocksPerFrameInsane = 73728 * 16;
constexpr int kDescriptorBytes = 52;
constexpr int kHeaderBytes = 24;
constexpr int kWavHeaderBytes = 44;
constexpr qint64 kLargestFile = 0x7FFFFFFF;
constexpr quint32 kFrameMonoSilence = 1;
constexpr quint32 kFrameStereoSilence = 3;
constexpr quint32 kFramePseudoStereo = 4;

// ---------------------------------------------------------------------------------------------
// Range coder

constexpr quint32 kTop = 1u << 31;
constexpr quint32 kBottom = kTop >> 8;
constexpr int kShiftBits = 23;

// Symbol model of the overflow count (version 3.98 and later): cumulative counts and widths of
// symbols 0 to 20; symbols 21 to 63 have width 1 at 65472 + symbol, 63 escaping to 32 bits.
constexpr quint16 kCounts[22] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
                                 65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493};
constexpr quint16 kCountWidths[21] = {19578, 16582, 12257, 7906, 4576, 2366, 1170, 536, 261, 119, 65,
                                      31,    19,    10,    6,    3,    3,    2,    1,   1,   1};
constexpr quint32 kEscapeSymbol = 63;

class RangeEncoder {
public:
    explicit RangeEncoder(std::vector<quint8>& out) : out_(out) {}

    // Encodes the interval [low, low + width) of a total of 2^shift.
    void EncodeShift(quint32 low, quint32 width, int shift) {
        Normalize();
        const quint32 r = range_ >> shift;
        low_ += r * low;
        range_ = r * width;
    }
    // Encodes `value` of a uniform total (value < total ≤ 65536).
    void EncodeUniform(quint32 value, quint32 total) {
        Normalize();
        const quint32 r = range_ / total;
        low_ += r * value;
        range_ = r;
    }
    // Writes out every bit of the interval's low end; the decoder then never runs out of bytes.
    void Flush() {
        for (int i = 0; i < 4; ++i) ShiftLow();
        Put(buffer_);
        for (; pending_; --pending_) Put(0xFF);
    }

private:
    void Normalize() {
        while (range_ <= kBottom) {
            ShiftLow();
            range_ <<= 8;
        }
    }
    void ShiftLow() {
        if (low_ < (0xFFu << kShiftBits)) {
            Put(buffer_);
            for (; pending_; --pending_) Put(0xFF);
            buffer_ = low_ >> kShiftBits;
        } else if (low_ & kTop) {
            Put(buffer_ + 1);
            for (; pending_; --pending_) Put(0);
            buffer_ = (low_ >> kShiftBits) & 0xFF;
        } else {
            ++pending_;
        }
        low_ = (low_ << 8) & (kTop - 1);
    }
    void Put(quint32 byte) { out_.push_back(quint8(byte)); }

    std::vector<quint8>& out_;
    quint32 low_ = 0;
    quint32 range_ = kTop;
    quint32 buffer_ = 0;
    quint32 pending_ = 0;
};

// The adaptive parameter of one channel's residual coding.
struct Rice {
    quint32 k = 10;
    quint32 ksum = (1u << 10) * 16;

    void Update(quint32 x) {
        const quint32 lim = k ? (1u << (k + 4)) : 0;
        ksum += ((x + 1) / 2) - ((ksum + 16) >> 5);
        if (ksum < lim)
            --k;
        else if (ksum >= (1u << (k + 5)))
            ++k;
    }
};

void EncodeResidual(RangeEncoder& rc, Rice& rice, qint32 value) {
    // Positive values map to odd codes, the rest to even ones; the most negative value wraps to
    // the code the decoder turns back into it.
    const quint32 x = (value > 0 || value == INT32_MIN) ? 2u * quint32(value) - 1u : 2u * (0u - quint32(value));
    quint32 pivot = rice.ksum >> 5;
    if (pivot == 0) pivot = 1;
    const quint32 overflow = x / pivot;
    const quint32 base = x % pivot;
    if (overflow < 21) {
        rc.EncodeShift(kCounts[overflow], kCountWidths[overflow], 16);
    } else if (overflow < kEscapeSymbol) {
        rc.EncodeShift(65472 + overflow, 1, 16);
    } else {
        rc.EncodeShift(65472 + kEscapeSymbol, 1, 16);
        rc.EncodeShift(overflow >> 16, 1, 16);
        rc.EncodeShift(overflow & 0xFFFF, 1, 16);
    }
    if (pivot < 0x10000) {
        rc.EncodeUniform(base, pivot);
    } else {
        quint32 high = pivot;
        int bits = 0;
        while (high & ~0xFFFFu) {
            high >>= 1;
            ++bits;
        }
        rc.EncodeUniform(base >> bits, high + 1);
        rc.EncodeUniform(base & ((1u << bits) - 1), 1u << bits);
    }
    rice.Update(x);
}

// ---------------------------------------------------------------------------------------------
// Wrap-around arithmetic of the decoder's 32-bit integers.

inline qint32 Add(qint32 a, qint32 b) { return qint32(quint32(a) + quint32(b)); }
inline qint32 Sub(qint32 a, qint32 b) { return qint32(quint32(a) - quint32(b)); }
// −1 for positive, 1 for negative, 0 for zero.
inline qint32 InverseSign(qint32 x) { return (x < 0) - (x > 0); }

// ---------------------------------------------------------------------------------------------
// Adaptive filters (levels 2000 and up)

constexpr int kHistorySize = 512;

class NNFilter {
public:
    NNFilter(int order, int fracBits)
        : order_(order), fracBits_(fracBits), coeffs_(size_t(order), 0), history_(size_t(order * 2 + kHistorySize), 0) {
        Reset();
    }
    void Reset() {
        std::fill(coeffs_.begin(), coeffs_.end(), 0);
        std::fill(history_.begin(), history_.end(), 0);
        delay_ = order_ * 2;
        adapt_ = order_;
        avg_ = 0;
    }
    // The input that makes the decoder's filter put out `output`.
    qint32 Invert(qint32 output) {
        const qint16* delay = history_.data() + delay_ - order_;
        const qint16* adapt = history_.data() + adapt_ - order_;
        qint32 dot = 0;
        for (int j = 0; j < order_; ++j) dot = Add(dot, qint32(coeffs_[size_t(j)]) * qint32(delay[j]));
        // The rounding is added in 64 bits, as the decoder does: no wrap near the top of the range.
        const qint32 prediction = qint32((qint64(dot) + (qint64(1) << (fracBits_ - 1))) >> fracBits_);
        const qint32 input = Sub(output, prediction);
        const qint32 sign = InverseSign(input);
        for (int j = 0; j < order_; ++j) coeffs_[size_t(j)] = qint16(coeffs_[size_t(j)] + sign * adapt[j]);

        const qint32 res = output;
        history_[size_t(delay_++)] = qint16(std::clamp(res, -32768, 32767));
        const quint32 absres = res < 0 ? 0u - quint32(res) : quint32(res);
        qint16& a = history_[size_t(adapt_)];
        // ±8, ±16 or ±32 by how the size of the output compares with its running average; the
        // sign is the opposite of the output's.
        if (absres)
            a = qint16(InverseSign(res) * (8 << ((qint64(absres) > qint64(avg_) * 3) + (qint64(absres) > avg_ + avg_ / 3))));
        else
            a = 0;
        avg_ += qint32(absres - quint32(avg_)) / 16;
        history_[size_t(adapt_ - 1)] >>= 1;
        history_[size_t(adapt_ - 2)] >>= 1;
        history_[size_t(adapt_ - 8)] >>= 1;
        ++adapt_;
        if (delay_ == order_ * 2 + kHistorySize) {
            std::memmove(history_.data(), history_.data() + delay_ - order_ * 2, size_t(order_ * 2) * sizeof(qint16));
            delay_ = order_ * 2;
            adapt_ = order_;
        }
        return input;
    }

private:
    int order_;
    int fracBits_;
    std::vector<qint16> coeffs_;
    std::vector<qint16> history_;
    int delay_ = 0;
    int adapt_ = 0;
    qint32 avg_ = 0;
};

struct FilterSpec {
    int order;
    int fracBits;
};
// Per level 1000 to 5000: up to three filters, applied by the decoder in this order.
constexpr FilterSpec kFilters[5][3] = {
    {{0, 0}, {0, 0}, {0, 0}},
    {{16, 11}, {0, 0}, {0, 0}},
    {{64, 11}, {0, 0}, {0, 0}},
    {{32, 10}, {256, 13}, {0, 0}},
    {{16, 11}, {256, 13}, {1280, 15}},
};

// ---------------------------------------------------------------------------------------------
// Predictor (version 3.95 and later)

constexpr int kPredictorWindow = 50;
constexpr int kYDelayA = 18 + 8 * 4;
constexpr int kYDelayB = 18 + 8 * 3;
constexpr int kXDelayA = 18 + 8 * 2;
constexpr int kXDelayB = 18 + 8;
constexpr int kYAdaptA = 18;
constexpr int kXAdaptA = 14;
constexpr int kYAdaptB = 10;
constexpr int kXAdaptB = 5;

// The decoder's predictor works in one of two widths: 32-bit integers that wrap around, or (for
// 24-bit stereo at level 5000) 64-bit integers that do not. `Wide` selects the second.
template <bool Wide>
class Predictor {
public:
    using Int = std::conditional_t<Wide, qint64, qint32>;

    void Reset() {
        history_.fill(0);
        pos_ = 0;
        for (int f = 0; f < 2; ++f) {
            coeffsA_[f] = {360, 317, -109, 98};
            coeffsB_[f] = {0, 0, 0, 0, 0};
            lastA_[f] = filterA_[f] = filterB_[f] = 0;
        }
    }

    // Stereo: the residuals that make the decoder put out `y` (first) and `x` (second); false when
    // a residual does not fit the 32 bits the decoder reads.
    bool InvertStereo(qint32 y, qint32 x, qint32& ry, qint32& rx) {
        const Int wy = InvertChannel(y, 0, kYDelayA, kYDelayB, kYAdaptA, kYAdaptB);
        const Int wx = InvertChannel(x, 1, kXDelayA, kXDelayB, kXAdaptA, kXAdaptB);
        Advance();
        ry = qint32(wy);
        rx = qint32(wx);
        return Int(ry) == wy && Int(rx) == wx;
    }

    qint32 InvertMono(qint32 target) {
        Int* buf = history_.data() + pos_;
        buf[kYDelayA] = lastA_[0];
        buf[kYDelayA - 1] = Sub(buf[kYDelayA], buf[kYDelayA - 1]);
        const Int predictionA = Sum(buf, kYDelayA, coeffsA_[0].data(), 4);
        const Int currentA = Sub(target, Decay(filterA_[0]));
        const Int residual = Sub(currentA, predictionA >> 10);
        buf[kYAdaptA] = InverseSign(buf[kYDelayA]);
        buf[kYAdaptA - 1] = InverseSign(buf[kYDelayA - 1]);
        const Int sign = InverseSign(residual);
        for (int i = 0; i < 4; ++i) coeffsA_[0][size_t(i)] = Add(coeffsA_[0][size_t(i)], buf[kYAdaptA - i] * sign);
        Advance();
        filterA_[0] = target;
        lastA_[0] = currentA;
        return qint32(residual);
    }

private:
    using UInt = std::make_unsigned_t<Int>;
    static Int Add(Int a, Int b) { return Int(UInt(a) + UInt(b)); }
    static Int Sub(Int a, Int b) { return Int(UInt(a) - UInt(b)); }
    static Int Mul(Int a, Int b) { return Int(UInt(a) * UInt(b)); }
    static Int InverseSign(Int x) { return (x < 0) - (x > 0); }
    static Int Decay(Int x) { return Mul(x, 31) >> 5; }

    static Int Sum(const Int* buf, int at, const Int* coeffs, int n) {
        Int sum = 0;
        for (int i = 0; i < n; ++i) sum = Add(sum, Mul(buf[at - i], coeffs[i]));
        return sum;
    }

    Int InvertChannel(Int target, int f, int delayA, int delayB, int adaptA, int adaptB) {
        Int* buf = history_.data() + pos_;
        buf[delayA] = lastA_[f];
        buf[adaptA] = InverseSign(buf[delayA]);
        buf[delayA - 1] = Sub(buf[delayA], buf[delayA - 1]);
        buf[adaptA - 1] = InverseSign(buf[delayA - 1]);
        const Int predictionA = Sum(buf, delayA, coeffsA_[f].data(), 4);

        buf[delayB] = Sub(filterA_[f ^ 1], Decay(filterB_[f]));
        buf[adaptB] = InverseSign(buf[delayB]);
        buf[delayB - 1] = Sub(buf[delayB], buf[delayB - 1]);
        buf[adaptB - 1] = InverseSign(buf[delayB - 1]);
        filterB_[f] = filterA_[f ^ 1];
        const Int predictionB = Sum(buf, delayB, coeffsB_[f].data(), 5);

        lastA_[f] = Sub(target, Decay(filterA_[f]));
        const Int residual = Sub(lastA_[f], Add(predictionA, predictionB >> 1) >> 10);
        filterA_[f] = target;

        const Int sign = InverseSign(residual);
        for (int i = 0; i < 4; ++i) coeffsA_[f][size_t(i)] = Add(coeffsA_[f][size_t(i)], buf[adaptA - i] * sign);
        for (int i = 0; i < 5; ++i) coeffsB_[f][size_t(i)] = Add(coeffsB_[f][size_t(i)], buf[adaptB - i] * sign);
        return residual;
    }

    void Advance() {
        if (++pos_ == kHistorySize) {
            std::memmove(history_.data(), history_.data() + kHistorySize, kPredictorWindow * sizeof(Int));
            pos_ = 0;
        }
    }

    std::array<Int, kHistorySize + kPredictorWindow> history_{};
    int pos_ = 0;
    std::array<std::array<Int, 4>, 2> coeffsA_{};
    std::array<std::array<Int, 5>, 2> coeffsB_{};
    Int lastA_[2] = {0, 0};
    Int filterA_[2] = {0, 0};
    Int filterB_[2] = {0, 0};
};

// ---------------------------------------------------------------------------------------------
// CRC-32 (IEEE, reflected) of a frame's PCM bytes.

quint32 Crc32(quint32 crc, const quint8* data, size_t n) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Reads exactly `n` bytes at `offset`; false on a failed read or an early end of the file.
bool ReadAt(int fd, qint64 offset, void* data, size_t n) { return fs::ReadAt(fd, data, qint64(n), offset) == qint64(n); }

bool WriteAt(int fd, qint64 offset, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, off_t(offset));
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        offset += w;
    }
    return true;
}

}  // namespace

bool CompressionLevelSupported(int level) { return level >= kLevelFast && level <= kLevelInsane && level % 1000 == 0; }

struct Compressor {
    int fd = -1;
    bool started = false;
    bool failed = false;
    int level = 0;
    int channels = 0;
    int bits = 0;
    int blockAlign = 0;
    quint32 sampleRate = 0;
    quint32 blocksPerFrame = kBlocksPerFrame;
    quint32 seekEntries = 0;
    quint32 maxFrames = 0;  // the frames of 2 GiB of PCM
    std::vector<quint32> seekTable;
    std::vector<quint8> pending;  // PCM bytes of the frame being gathered
    qint64 position = 0;          // where the next frame goes
    qint64 frameStart = 0;        // where the first frame goes
    quint32 finalFrameBlocks = 0;
    Predictor<false> predictor;
    Predictor<true> widePredictor;
    bool wide = false;  // 24-bit stereo at level 5000: the decoder predicts in 64 bits
    std::vector<std::unique_ptr<NNFilter>> filters[2];
    std::vector<qint32> ch[2];
    std::vector<quint8> stream;
    std::vector<quint8> packed;

    ~Compressor() {
        if (fd >= 0) ::close(fd);
    }

    int FilterSet() const { return level / 1000 - 1; }

    // The sample values of one channel of the gathered PCM.
    void Unpack(const quint8* pcm, quint32 blocks) {
        for (int c = 0; c < channels; ++c) ch[c].resize(blocks);
        for (quint32 b = 0; b < blocks; ++b) {
            for (int c = 0; c < channels; ++c) {
                const quint8* s = pcm + size_t(b) * size_t(blockAlign) + size_t(c) * size_t(bits / 8);
                qint32 v = 0;
                if (bits == 8) v = qint32(s[0]) - 128;
                else if (bits == 16) v = qint16(quint16(s[0] | (s[1] << 8)));
                else v = qint32(quint32(s[0] << 8) | quint32(s[1] << 16) | quint32(s[2]) << 24) >> 8;
                ch[c][b] = v;
            }
        }
    }

    qint32 Filtered(int c, qint32 value) {
        auto& list = filters[c];
        for (auto it = list.rbegin(); it != list.rend(); ++it) value = (*it)->Invert(value);
        return value;
    }

    bool WriteFrame(const quint8* pcm, quint32 blocks) {
        // No more PCM than 2 GiB, whatever room the seek table was given.
        if (seekTable.size() >= maxFrames) return false;
        Unpack(pcm, blocks);
        stream.clear();
        // Frame flags: digital silence needs no residuals at all, and two equal channels are
        // coded as one.
        bool silent = true, same = channels == 2;
        for (quint32 b = 0; b < blocks && (silent || same); ++b) {
            silent = silent && ch[0][b] == 0 && (channels == 1 || ch[1][b] == 0);
            same = same && ch[0][b] == ch[1][b];
        }
        const quint32 flags = silent ? (channels == 2 ? kFrameStereoSilence : kFrameMonoSilence)
                              : same ? kFramePseudoStereo
                                     : 0;
        quint32 crc = ~Crc32(0xFFFFFFFFu, pcm, size_t(blocks) * size_t(blockAlign)) >> 1;
        if (flags) crc |= 0x80000000u;
        for (int i = 3; i >= 0; --i) stream.push_back(quint8(crc >> (i * 8)));
        if (flags)
            for (int i = 3; i >= 0; --i) stream.push_back(quint8(flags >> (i * 8)));
        predictor.Reset();
        widePredictor.Reset();
        for (int c = 0; c < 2; ++c)
            for (auto& f : filters[c]) f->Reset();
        Rice riceY, riceX;
        RangeEncoder rc(stream);
        if (silent) {
            // The decoder still starts its range decoder on what follows.
            stream.insert(stream.end(), 8, 0);
        } else if (channels == 2 && !same) {
            for (quint32 b = 0; b < blocks; ++b) {
                const qint32 left = ch[0][b];
                const qint32 right = ch[1][b];
                const qint32 side = Sub(right, left);
                const qint32 mid = Add(left, side / 2);
                qint32 ry = 0, rx = 0;
                const bool fits = wide ? widePredictor.InvertStereo(side, mid, ry, rx)
                                       : predictor.InvertStereo(side, mid, ry, rx);
                if (!fits) return false;
                EncodeResidual(rc, riceY, Filtered(0, ry));
                EncodeResidual(rc, riceX, Filtered(1, rx));
            }
        } else {
            for (quint32 b = 0; b < blocks; ++b) EncodeResidual(rc, riceY, Filtered(0, predictor.InvertMono(ch[0][b])));
        }
        if (!silent) rc.Flush();
        while (stream.size() % 4) stream.push_back(0);
        // Each 32-bit word is stored little-endian.
        packed.resize(stream.size());
        for (size_t i = 0; i < stream.size(); i += 4) {
            packed[i] = stream[i + 3];
            packed[i + 1] = stream[i + 2];
            packed[i + 2] = stream[i + 1];
            packed[i + 3] = stream[i];
        }
        // The room the seek table will have to grow by counts towards the file's size.
        const qint64 growth = qint64(std::max<size_t>(seekTable.size() + 1, seekEntries) - seekEntries) * 4;
        if (position + qint64(packed.size()) + growth > kLargestFile) return false;
        if (!WriteAt(fd, position, packed.data(), packed.size())) return false;
        seekTable.push_back(quint32(position));
        position += qint64(packed.size());
        finalFrameBlocks = blocks;
        return true;
    }

    // Makes the seek table's room as large as the frames written need, moving the frames up
    // (the last bytes first, so that nothing is overwritten before it was moved).
    bool GrowSeekTable() {
        if (seekTable.size() <= seekEntries) return true;
        const qint64 shift = qint64(seekTable.size() - seekEntries) * 4;
        std::vector<char> chunk(1 << 16);
        qint64 end = position;
        while (end > frameStart) {
            const qint64 n = std::min<qint64>(qint64(chunk.size()), end - frameStart);
            const qint64 from = end - n;
            if (!ReadAt(fd, from, chunk.data(), size_t(n)) || !WriteAt(fd, from + shift, chunk.data(), size_t(n)))
                return false;
            end = from;
        }
        for (quint32& offset : seekTable) offset += quint32(shift);
        frameStart += shift;
        position += shift;
        seekEntries = quint32(seekTable.size());
        return true;
    }

    QByteArray WavHeader(quint32 dataBytes) const {
        QByteArray h(kWavHeaderBytes, '\0');
        auto* p = reinterpret_cast<uchar*>(h.data());
        std::memcpy(p, "RIFF", 4);
        qToLittleEndian<quint32>(36 + dataBytes, p + 4);
        std::memcpy(p + 8, "WAVEfmt ", 8);
        qToLittleEndian<quint32>(16, p + 16);
        qToLittleEndian<quint16>(1, p + 20);
        qToLittleEndian<quint16>(quint16(channels), p + 22);
        qToLittleEndian<quint32>(sampleRate, p + 24);
        qToLittleEndian<quint32>(sampleRate * quint32(blockAlign), p + 28);
        qToLittleEndian<quint16>(quint16(blockAlign), p + 32);
        qToLittleEndian<quint16>(quint16(bits), p + 34);
        std::memcpy(p + 36, "data", 4);
        qToLittleEndian<quint32>(dataBytes, p + 40);
        return h;
    }
};

Compressor* c_APECompress_Create(int* error) {
    if (error) *error = kSuccess;
    return new Compressor;
}

int c_APECompress_Start(Compressor* c, const char* path, const WaveFormatEx* format, int maxAudioBytes, int level,
                        const void* headerData, int headerBytes) {
    Q_UNUSED(headerData);
    Q_UNUSED(headerBytes);
    if (!c || !path || !format || c->started) return kErrorBadParameter;
    if (format->formatTag != 1 || (format->channels != 1 && format->channels != 2) ||
        (format->bitsPerSample != 8 && format->bitsPerSample != 16 && format->bitsPerSample != 24) ||
        format->samplesPerSec == 0)
        return kErrorUnsupportedFormat;
    if (!CompressionLevelSupported(level)) return kErrorUnsupportedLevel;
    c->level = level;
    c->channels = format->channels;
    c->bits = format->bitsPerSample;
    c->blockAlign = c->channels * c->bits / 8;
    c->sampleRate = format->samplesPerSec;
    c->blocksPerFrame = level == kLevelInsane ? kBlocksPerFrameInsane : kBlocksPerFrame;
    c->wide = c->channels == 2 && c->bits == 24 && level == kLevelInsane;
    // The seek table comes before the frames: room for the frames of the PCM length given, at
    // least one; without a length, for the frames of 2 GiB of PCM. More PCM than that is
    // refused by AddData.
    const qint64 frameBytes = qint64(c->blocksPerFrame) * c->blockAlign;
    c->maxFrames = quint32(kLargestFile / frameBytes + 2);
    if (maxAudioBytes >= 0)
        c->seekEntries = quint32(std::max<qint64>(1, (qint64(maxAudioBytes) + frameBytes - 1) / frameBytes));
    else
        c->seekEntries = c->maxFrames;
    for (int ch = 0; ch < c->channels; ++ch) {
        for (const FilterSpec& f : kFilters[c->FilterSet()]) {
            if (f.order) c->filters[ch].push_back(std::make_unique<NNFilter>(f.order, f.fracBits));
        }
    }
    // Read back too: the checksum covers the frames, and a seek table that grows moves them.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return kErrorIo;
    c->fd = fd;
    c->frameStart = kDescriptorBytes + kHeaderBytes + qint64(c->seekEntries) * 4 + kWavHeaderBytes;
    c->position = c->frameStart;
    // The head is written in full when the file is finished; until then it is zeros.
    const std::vector<char> head(size_t(c->frameStart), 0);
    if (!WriteAt(fd, 0, head.data(), head.size())) return kErrorIo;
    c->pending.reserve(size_t(frameBytes));
    c->started = true;
    return kSuccess;
}

int c_APECompress_AddData(Compressor* c, const unsigned char* data, int bytes) {
    if (!c || !c->started || c->failed || bytes < 0 || (bytes > 0 && !data)) return kErrorBadParameter;
    const size_t frameBytes = size_t(c->blocksPerFrame) * size_t(c->blockAlign);
    while (bytes > 0) {
        const size_t take = std::min(size_t(bytes), frameBytes - c->pending.size());
        c->pending.insert(c->pending.end(), data, data + take);
        data += take;
        bytes -= int(take);
        if (c->pending.size() == frameBytes) {
            if (!c->WriteFrame(c->pending.data(), c->blocksPerFrame)) {
                c->failed = true;
                return kErrorTooMuchData;
            }
            c->pending.clear();
        }
    }
    return kSuccess;
}

int c_APECompress_Finish(Compressor* c, const unsigned char* terminatingData, int terminatingBytes,
                         int wavTerminatingBytes) {
    Q_UNUSED(terminatingData);
    Q_UNUSED(terminatingBytes);
    Q_UNUSED(wavTerminatingBytes);
    if (!c || !c->started || c->fd < 0) return kErrorBadParameter;
    bool good = !c->failed;
    // Whole blocks only: a part block at the end is dropped, as it has no sample of every channel.
    const quint32 blocks = quint32(c->pending.size() / size_t(c->blockAlign));
    if (good && blocks > 0) good = c->WriteFrame(c->pending.data(), blocks);
    c->pending.clear();
    good = good && c->GrowSeekTable();
    const quint32 frames = quint32(c->seekTable.size());
    const quint64 audioBytes = (frames == 0 ? 0 : quint64(frames - 1) * c->blocksPerFrame + c->finalFrameBlocks) *
                               quint64(c->blockAlign);
    const QByteArray wav = c->WavHeader(quint32(std::min<quint64>(audioBytes, 0xFFFFFFFFu - 36)));

    uchar header[kHeaderBytes];
    qToLittleEndian<quint16>(quint16(c->level), header);
    qToLittleEndian<quint16>(quint16(c->bits == 8 ? 1 : c->bits == 24 ? 8 : 0), header + 2);
    qToLittleEndian<quint32>(c->blocksPerFrame, header + 4);
    qToLittleEndian<quint32>(c->finalFrameBlocks, header + 8);
    qToLittleEndian<quint32>(frames, header + 12);
    qToLittleEndian<quint16>(quint16(c->bits), header + 16);
    qToLittleEndian<quint16>(quint16(c->channels), header + 18);
    qToLittleEndian<quint32>(c->sampleRate, header + 20);

    std::vector<uchar> seek(size_t(c->seekEntries) * 4, 0);
    for (size_t i = 0; i < c->seekTable.size(); ++i) qToLittleEndian<quint32>(c->seekTable[i], seek.data() + i * 4);

    // The checksum covers the WAV header, the frames, then the header and the seek table.
    QByteArray digest;
    {
        QCryptographicHash sum(QCryptographicHash::Md5);
        sum.addData(wav);
        std::vector<char> chunk(1 << 16);
        qint64 at = c->frameStart;
        while (good && at < c->position) {
            const size_t n = size_t(std::min<qint64>(qint64(chunk.size()), c->position - at));
            const qint64 r = fs::ReadAt(c->fd, chunk.data(), qint64(n), at);
            if (r <= 0) {
                good = false;
                break;
            }
            sum.addData(QByteArrayView(chunk.data(), r));
            at += r;
        }
        sum.addData(QByteArrayView(reinterpret_cast<const char*>(header), kHeaderBytes));
        sum.addData(QByteArrayView(reinterpret_cast<const char*>(seek.data()), qsizetype(seek.size())));
        digest = sum.result();
    }

    uchar descriptor[kDescriptorBytes] = {};
    std::memcpy(descriptor, "MAC ", 4);
    qToLittleEndian<quint16>(kFileVersion, descriptor + 4);
    qToLittleEndian<quint16>(0, descriptor + 6);
    qToLittleEndian<quint32>(kDescriptorBytes, descriptor + 8);
    qToLittleEndian<quint32>(kHeaderBytes, descriptor + 12);
    qToLittleEndian<quint32>(quint32(seek.size()), descriptor + 16);
    qToLittleEndian<quint32>(kWavHeaderBytes, descriptor + 20);
    qToLittleEndian<quint32>(quint32(c->position - c->frameStart), descriptor + 24);
    qToLittleEndian<quint32>(0, descriptor + 28);
    qToLittleEndian<quint32>(0, descriptor + 32);
    std::memcpy(descriptor + 36, digest.constData(), 16);

    qint64 at = 0;
    good = good && WriteAt(c->fd, at, descriptor, kDescriptorBytes);
    at += kDescriptorBytes;
    good = good && WriteAt(c->fd, at, header, kHeaderBytes);
    at += kHeaderBytes;
    good = good && WriteAt(c->fd, at, seek.data(), seek.size());
    at += qint64(seek.size());
    good = good && WriteAt(c->fd, at, wav.constData(), size_t(wav.size()));
    good = good && ::ftruncate(c->fd, off_t(c->position)) == 0;
    good = (::close(c->fd) == 0) && good;
    c->fd = -1;
    c->started = false;
    return good ? kSuccess : kErrorIo;
}

int c_APECompress_Destroy(Compressor* c) {
    delete c;
    return kSuccess;
}

}  // namespace ape
