// Synced lyrics: the first SYLT frame of the tag, joined into lines with the time of their
// first syllable.

#include "app/tags/id3internal.h"

#include <limits>

using namespace tagio;

namespace {

// Bytes of the frame body read so far are counted in 16 bits, as the frame format allows.
constexpr qint64 kMaxSyltBody = 32767;

class BodyReader {
public:
    BodyReader(ReadFile& file, qint64 body, qint64 size) : file_(file), pos_(body), end_(body + size) {}
    qint64 Consumed(qint64 body) const { return pos_ - body; }
    bool AtEnd() const { return pos_ >= end_; }
    // One byte of the body; false past its end.
    bool Byte(quint8* b) {
        if (pos_ >= end_) return false;
        *b = file_.ByteAt(pos_++);
        return file_.Ok();
    }
    bool Skip(qint64 n) {
        if (pos_ + n > end_) return false;
        pos_ += n;
        return true;
    }
    // A zero-terminated string in the frame's encoding (UTF-16 strings lead with their own
    // byte-order mark and are kept whole).
    bool String(int encoding, QString* out) {
        out->clear();
        if (encoding == 0) {
            for (;;) {
                quint8 c = 0;
                if (!Byte(&c)) return false;
                if (c == 0) return true;
                out->append(QChar(char16_t(c)));
            }
        }
        quint8 m1 = 0, m2 = 0;
        if (!Byte(&m1) || !Byte(&m2)) return false;
        const bool littleEndian = m1 == 0xFF;
        for (;;) {
            quint8 a = 0, b = 0;
            if (!Byte(&a) || !Byte(&b)) return false;
            const char16_t v = littleEndian ? char16_t(b << 8 | a) : char16_t(a << 8 | b);
            if (v == 0) return true;
            out->append(QChar(v));
        }
    }

private:
    ReadFile& file_;
    qint64 pos_;
    qint64 end_;
};

bool ReadSyltFrameFrom(ReadFile& file, qint64 position) {
    const qint64 size = Id3v2FrameHeader.BodySize();
    if (size > kMaxSyltBody) return false;
    const qint64 body = position + 10;
    if (file.Available(body) < size) return false;
    BodyReader r(file, body, size);
    quint8 encoding = 0, format = 0, type = 0;
    if (!r.Byte(&encoding) || !r.Skip(3) || !r.Byte(&format) || format != 2 || !r.Byte(&type) || type != 1)
        return false;
    if (encoding != 0 && encoding != 1) return false;
    QString text;
    if (!r.String(encoding, &text)) return false;  // content descriptor

    QVector<QString> lines(1);
    QVector<qint32> times(1);
    bool first = true;
    while (!r.AtEnd()) {
        if (!r.String(encoding, &text)) break;
        quint8 t[4];
        if (!r.Byte(&t[0]) || !r.Byte(&t[1]) || !r.Byte(&t[2]) || !r.Byte(&t[3])) break;
        const qint32 time = qint32(BigEndian32(reinterpret_cast<const char*>(t)));
        bool newLine = first;
        if (text.startsWith(QLatin1Char('\n'))) {
            text.remove(0, 1);
            newLine = true;
        } else if (text.startsWith(QLatin1Char('-'))) {
            text.remove(0, 1);
        }
        first = false;
        if (newLine) {
            if (lines.size() > std::numeric_limits<qint16>::max()) return false;
            lines.append(text);
            times.append(time);
        } else {
            lines.last().append(text);
        }
    }
    if (!file.Ok() || lines.size() < 2) return false;
    LyricLines = lines;
    LyricTimes = times;
    LyricCount = qint16(lines.size() - 1);
    LyricLongestLine = 1;
    for (qint16 i = 2; i <= LyricCount; ++i)
        if (LyricLines[i].size() > LyricLines[LyricLongestLine].size()) LyricLongestLine = i;
    return true;
}

}  // namespace

bool ReadSyltFrame(const QString& path, qint64 position) {
    ReadFile file(path);
    if (!file.IsOpen()) return false;
    return ReadSyltFrameFrom(file, position);
}

bool ReadSyncedLyricsFromTag(const QString& path) {
    ReadFile file(path);
    if (!file.IsOpen() || !ReadId3v2HeaderFrom(file)) return false;
    const qint64 tagEnd = Id3v2Header.TagEnd();
    qint64 position = Id3v2Header.FirstFramePosition();
    static const char* const kStepped[] = {"TPE1", "TALB", "TIT2", "TLEN", "AENC", "APIC", "COMM", "COMR",
                                           "ENCR", "EQUA", "ETCO", "GEOB", "GRID", "IPLS", "LINK", "MCDI",
                                           "MLLT", "OWNE", "PRIV", "PCNT", "POPM", "POSS", "RBUF", "RVAD",
                                           "RVRB", "SYTC", "UFID", "USER", "USLT"};
    while (position < tagEnd) {
        if (!ReadFrameHeaderFrom(file, position)) return false;
        const quint32 size = Id3v2FrameHeader.BodySize();
        if (!FrameFits(position, size, tagEnd, file.Size())) return false;
        const QByteArray& id = Id3v2FrameHeader.Id;
        if (id == "SYLT") return ReadSyltFrameFrom(file, position);
        bool stepped = id.startsWith('T') || id.startsWith('W');
        for (const char* k : kStepped) stepped = stepped || id == k;
        if (!stepped) return false;
        position += qint64(size) + 10;
    }
    return false;
}
