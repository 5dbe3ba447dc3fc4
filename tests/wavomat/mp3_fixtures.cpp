/*
 * Gathers reference readings of MP3 files from outside tools and builds ID3 bytes by hand for the
 * tests. ffprobe, mpg123 and Python with mutagen run as child processes through testsupport, and a
 * failed run gives −1, an empty array or an error line rather than stopping the test; TagLib reads
 * the tag in-process. ReadLameHeader parses the file itself: it skips a leading ID3v2 tag by its
 * sync-safe size, sizes Layer III frames with FrameLength, looks for a Xing or Info block in the
 * first frame and counts the frames after it. A test can nest Frame results inside the body passed
 * to Id3v2.
 */
#include "tests/wavomat/mp3_fixtures.h"

#include "tests/support/support.h"
#include "tests/wavomat/wav_fixtures.h"

#include <QFile>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

namespace mp3test {

namespace {

// ffprobe's values of `entries` ("format=duration", "stream=start_time,duration"), one a line.
QStringList Ffprobe(const QString& path, const QString& entries) {
    // -select_streams a:0 limits the stream entries to the first audio stream, and
    // default=nw=1:nk=1 prints bare values with no section wrappers or key names, so each line is
    // one number.
    const auto r = testsupport::Run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                     QStringLiteral("a:0"), QStringLiteral("-show_entries"), entries,
                                     QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path});
    return r.exitCode == 0 ? QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

}  // namespace

double ProbeDuration(const QString& path) {
    const QStringList values = Ffprobe(path, QStringLiteral("stream=start_time,duration"));
    bool ok1 = false, ok2 = false;
    const double start = values.value(0).toDouble(&ok1), duration = values.value(1).toDouble(&ok2);
    return ok1 && ok2 ? duration - start : -1;
}

double ProbeFormatDuration(const QString& path) {
    bool ok = false;
    const double d = Ffprobe(path, QStringLiteral("format=duration")).value(0).toDouble(&ok);
    return ok ? d : -1;
}

QByteArray Mpg123Pcm(const QString& path) {
    // mpg123 writes its WAV beside the input, which is read and removed at once. ReadWav and
    // remove run even when mpg123 fails, and only the final check discards the data.
    const QString out = path + QStringLiteral(".mpg123.wav");
    const auto r = testsupport::Run(QStringLiteral("mpg123"),
                                    {QStringLiteral("-q"), QStringLiteral("--no-gapless"), QStringLiteral("-w"), out, path});
    const wavtest::Wav wav = wavtest::ReadWav(out);
    QFile::remove(out);
    return r.exitCode == 0 && wav.ok ? wav.data : QByteArray();
}

bool Mutagen(const QString& script, const QString& path) {
    // The imports are prepended so a script can name these frame classes directly and reach the
    // path as sys.argv[1].
    const auto r = testsupport::Python(QStringLiteral("import sys\nfrom mutagen.id3 import ID3, TPE1, TALB, TIT2, TYER, TDRC, TCON, COMM, TRCK, APIC, WXXX, TENC\n") + script, {path});
    return r.exitCode == 0;
}

QStringList MutagenTexts(const QString& path) {
    const auto r = testsupport::Python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
def text(k):
    f = t.get(k)
    return str(f.text[0]) if f is not None and f.text else ''
def genre():
    f = t.get('TCON')
    return f.genres[0] if f is not None and f.genres else ''
def comment():
    c = t.getall('COMM')
    return str(c[0].text[0]) if c and c[0].text else ''
year = text('TYER') or text('TDRC')
out = ['2.%d' % t.version[1], text('TPE1'), text('TALB'), text('TIT2'), year, genre(), comment(), text('TRCK')]
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)"),
                                       {path});
    // On failure the list holds only Python's error text, so a comparison with the expected texts
    // fails and shows that message.
    if (r.exitCode != 0) return {QString::fromUtf8(r.err)};
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'));
}

QStringList TagLibTexts(const QString& path) {
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    const TagLib::ID3v2::Tag* t = file.ID3v2Tag();
    // A file with no ID3v2 tag, even one with an ID3v1 record, gives an empty list rather than
    // seven empty strings.
    if (!t) return {};
    auto s = [](const TagLib::String& text) { return QString::fromStdWString(text.toWString()); };
    // TagLib reports a missing year or track as 0, which becomes an empty string to match
    // mutagen's empty text. There is no leading version entry as in MutagenTexts.
    return {s(t->artist()), s(t->album()), s(t->title()),
            t->year() ? QString::number(t->year()) : QString(), s(t->genre()), s(t->comment()),
            t->track() ? QString::number(t->track()) : QString()};
}

namespace {

// Returns the byte length of the frame whose header starts at h, or 0 when h[0..2] aren't a frame
// sync with a usable version, layer, rate and bit rate. Only three bytes are read, but callers
// check for four.
int FrameLength(const uchar* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    // In the standard MPEG header, layer value 1 is Layer III. Version value 1 is reserved, 3 is
    // MPEG-1, 2 is MPEG-2 and 0 is MPEG-2.5.
    if (layer != 1 || version == 1) return 0;  // Layer III only
    static const int mpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const int index = (h[2] >> 2) & 3;
    // Sample-rate index 3 is reserved.
    if (index == 3) return 0;
    // Rows run from MPEG-2.5 to MPEG-2 to MPEG-1, each rate halving per step down.
    const int rate = rates[version == 3 ? 2 : version == 2 ? 1 : 0][index];
    const int kbps = (version == 3 ? mpeg1 : mpeg2)[h[2] >> 4];
    const int padding = (h[2] >> 1) & 1;
    // Bit-rate indices 0 and 15 map to 0 and reject the header.
    if (kbps == 0) return 0;
    // An MPEG-1 Layer III frame holds 1152 samples and MPEG-2/2.5 hold 576, so bytes = samples / 8
    // × kbps × 1000 / rate. Example: MPEG-1, 128 kbps, 44100 Hz gives 144000 × 128 / 44100 = 417
    // by integer division, or 418 with padding.
    return (version == 3 ? 144000 : 72000) * kbps / rate + padding;
}

}  // namespace

LameHeader ReadLameHeader(const QString& path) {
    const QByteArray b = testsupport::ReadAll(path);
    const auto* p = reinterpret_cast<const uchar*>(b.constData());
    LameHeader h;
    qint64 at = 0;
    if (b.startsWith("ID3") && b.size() >= 10)
        at = 10 + (qint64(p[6]) << 21 | qint64(p[7]) << 14 | qint64(p[8]) << 7 | p[9]);
    // A frame header needs four bytes. A shorter file keeps offset −1.
    if (at + 4 > b.size()) return h;
    const int length = FrameLength(p + at);
    // No search forward: if the bytes right after the tag aren't a frame header, offset stays −1
    // and nothing else is filled in.
    if (length == 0) return h;
    h.offset = at;
    const QByteArray frame = b.mid(at, length);
    // The tag is searched for anywhere in the first frame, not only at a fixed side-information
    // offset.
    qsizetype x = frame.indexOf("Xing");
    if (x < 0) x = frame.indexOf("Info");
    if (x >= 0 && x + 12 <= frame.size()) {
        h.kind = frame.mid(x, 4);
        const auto* q = reinterpret_cast<const uchar*>(frame.constData()) + x;
        // The four bytes after the tag are big-endian flags. Bit 0 of the last one says a
        // big-endian frame count follows. Without it, frames stays −1.
        if (q[7] & 1) h.frames = qint64(q[8]) << 24 | qint64(q[9]) << 16 | qint64(q[10]) << 8 | q[11];
    }
    // A trailing 128-byte record starting with "TAG" is left out, so its bytes are never read as
    // frame headers.
    const qint64 end = b.size() >= 128 && b.mid(b.size() - 128, 3) == "TAG" ? b.size() - 128 : b.size();
    // A frame counts once its header fits before end, whether or not its body does. The walk stops
    // at the first bytes that aren't a valid header.
    for (qint64 pos = at + length; pos + 4 <= end;) {
        const int n = FrameLength(p + pos);
        if (n == 0) break;
        ++h.framesAfter;
        pos += n;
    }
    return h;
}

// Byte 4, the revision, is always 0. The masks keep 28 bits of the body size, so only bodies under
// 2^28 bytes round-trip.
QByteArray Id3v2(int version, int flags, const QByteArray& body) {
    QByteArray h("ID3");
    h += char(version);
    h += char(0);
    h += char(flags);
    const quint32 n = quint32(body.size());
    h += char((n >> 21) & 0x7F);
    h += char((n >> 14) & 0x7F);
    h += char((n >> 7) & 0x7F);
    h += char(n & 0x7F);
    return h + body;
}

// id is appended as given, so giving 3 bytes for version 2 and 4 otherwise is up to the caller.
QByteArray Frame(int version, const QByteArray& id, const QByteArray& data, int formatFlags) {
    const quint32 n = quint32(data.size());
    QByteArray f = id;
    // Version 2 frames have a 3-byte big-endian size and no flag bytes. Each char() keeps only the
    // low 8 bits.
    if (version == 2) {
        f += char(n >> 16);
        f += char(n >> 8);
        f += char(n);
        return f + data;
    }
    if (version == 3) {
        f += char(n >> 24);
        f += char(n >> 16);
        f += char(n >> 8);
        f += char(n);
    } else {
        // Any version other than 2 or 3 gets the sync-safe size of version 4.
        f += char((n >> 21) & 0x7F);
        f += char((n >> 14) & 0x7F);
        f += char((n >> 7) & 0x7F);
        f += char(n & 0x7F);
    }
    // The status flag byte is always zero. formatFlags fills the second, format flag byte.
    f += char(0);
    f += char(formatFlags);
    return f + data;
}

QByteArray Id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album, const QByteArray& year,
                 const QByteArray& comment30, int byte125, int byte126, int genre) {
    // The record is zero-filled, so short fields end up padded with NULs.
    QByteArray r(128, '\0');
    r.replace(0, 3, "TAG");
    // Fields sit at 3, 33, 63, 93 and 97. Longer inputs are cut by left() to their 30- or 4-byte
    // width.
    r.replace(3, std::min<qsizetype>(title.size(), 30), title.left(30));
    r.replace(33, std::min<qsizetype>(artist.size(), 30), artist.left(30));
    r.replace(63, std::min<qsizetype>(album.size(), 30), album.left(30));
    r.replace(93, std::min<qsizetype>(year.size(), 4), year.left(4));
    r.replace(97, std::min<qsizetype>(comment30.size(), 30), comment30.left(30));
    // Written after the comment, these overwrite its last two bytes. For example, 0 and 7 give the
    // ID3v1.1 layout, with track 7 after a NUL.
    r[125] = char(byte125);
    r[126] = char(byte126);
    r[127] = char(genre);
    return r;
}

}  // namespace mp3test
