// Synced lyrics: the first SYLT frame of the tag (of any version), joined into lines with the
// time of their first syllable.

#include "app/tags/id3frames.h"
#include "app/tags/id3internal.h"

#include <limits>

using namespace tagio;

namespace {

// Bytes of the frame body read so far are counted in 16 bits, as the frame format allows.
constexpr qint64 kMaxSyltBody = 32767;

class BodyReader {
public:
    explicit BodyReader(QByteArrayView body) : body_(body) {}
    bool AtEnd() const { return pos_ >= body_.size(); }
    // One byte of the body; false past its end.
    bool Byte(quint8* b) {
        if (pos_ >= body_.size()) return false;
        *b = quint8(body_[pos_++]);
        return true;
    }
    bool Skip(qsizetype n) {
        if (pos_ + n > body_.size()) return false;
        pos_ += n;
        return true;
    }
    // A zero-terminated string in the frame's encoding (UTF-16 strings of encoding 1 lead with
    // their own byte-order mark, or take the order of the one before; texts are kept whole).
    bool String(int encoding, QString* out) {
        const qsizetype length = StringEnd(body_, pos_, encoding);
        if (length < 0) return false;
        *out = DecodeString(body_.sliced(pos_, length), encoding, &littleEndian_);
        pos_ += length + (encoding == 1 || encoding == 2 ? 2 : 1);
        return true;
    }

private:
    QByteArrayView body_;
    qsizetype pos_ = 0;
    bool littleEndian_ = true;  // without a byte-order mark, as every reader reads UTF-16
};

bool SyltOf(const Id3v2Frame& frame) {
    const qint64 size = frame.Body.size();
    if (!frame.Readable || size > kMaxSyltBody) return false;
    BodyReader r(frame.Body);
    quint8 encoding = 0, format = 0, type = 0;
    if (!r.Byte(&encoding) || !r.Skip(3) || !r.Byte(&format) || format != 2 || !r.Byte(&type) || type != 1)
        return false;
    if (encoding > 3) return false;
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
    if (lines.size() < 2) return false;
    LyricLines = lines;
    LyricTimes = times;
    LyricCount = qint16(lines.size() - 1);
    LyricLongestLine = 1;
    for (int i = 2; i <= LyricCount; ++i)
        if (LyricLines[i].size() > LyricLines[LyricLongestLine].size()) LyricLongestLine = static_cast<qint16>(i);
    return true;
}

}  // namespace

bool ReadSyltFrame(const Id3v2Frame& frame) { return SyltOf(frame); }

bool ReadSyncedLyricsFromTag(const QString& path) {
    Id3v2Frames tag;
    if (!tag.Read(path, false)) return false;  // lyrics need no picture
    // The first readable SYLT frame; later ones are ignored.
    for (const Id3v2Frame& frame : tag.Frames())
        if (frame.Id == "SYLT" && frame.Readable) return SyltOf(frame);
    return false;
}
