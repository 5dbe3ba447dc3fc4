/*
 * Reads and writes ID3 tags through a small positional-file class that opens only regular files.
 * ReadID3v1 decodes the 128-byte record at the end. ReadID3v2 follows a chain of version 2.2–2.4
 * tags from the start, or finds one by its footer, and ParseID3v2 walks each tag's frames,
 * decoding them with ReadFrameText and storing them through Store. WriteID3v1 replaces or appends
 * the end record. WriteID3v2 rebuilds the tag at the start, moving the audio back when the tag
 * must grow.
 */
#include "wavomat/id3.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wavomat::modID3Tags {

namespace {

// Split on '#' by Genres; a name's position in the list is its genre number, so Blues is 0 and
// Rock 17.
const char kGenres[] =
    "Blues#Classic Rock#Country#Dance#Disco#Funk#Grunge#Hip-Hop#Jazz#Metal#New Age#Oldies#Other#Pop#R&B#Rap#Reggae#"
    "Rock#Techno#Industrial#Alternative#Ska#Death Metal#Pranks#Soundtrack#Euro-Techno#Ambient#Trip-Hop#Vocal#"
    "Jazz+Funk#Fusion#Trance#Classical#Instrumental#Acid#House#Game#Sound Clip#Gospel#Noise#Alt. Rock#Bass#Soul#"
    "Punk#Space#Meditative#Instrumental Pop#Instrumental Rock#Ethnic#Gothic#Darkwave#Techno-Industrial#Electronic#"
    "Pop-Folk#Eurodance#Dream#Southern Rock#Comedy#Cult#Gangsta#Top 40#Christian Rap#Pop/Funk#Jungle#"
    "Native American#Cabaret#New Wave#Psychadelic#Rave#Showtunes#Trailer#Lo-Fi#Tribal#Acid Punk#Acid Jazz#Polka#"
    "Retro#Musical#Rock & Roll#Hard Rock#Folk#Folk-Rock#National Folk#Swing#Fast Fusion#Bebob#Latin#Revival#Celtic#"
    "Bluegrass#Avantgarde#Gothic Rock#Progressive Rock#Psychedelic Rock#Symphonic Rock#Slow Rock#Big Band#Chorus#"
    "Easy Listening#Acoustic#Humour#Speech#Chanson#Opera#Chamber Music#Sonata#Symphony#Booty Bass#Primus#"
    "Porn Groove#Satire#Slow Jam#Club#Tango#Samba#Folklore#Ballad#Power Ballad#Rhythmic Soul#Freestyle#Duet#"
    "Punk Rock#Drum Solo#A capella#Euro-House#Dance Hall#Goa#Drum & Bass#Club-House#Hardcore#Terror#Indie#BritPop#"
    "Negerpunk#Polsk Punk#Beat#Christian Gangsta#Heavy Metal#Black Metal#Crossover#Contemporary C#Christian Rock#"
    "Merengue#Salsa#Thrash Metal#Anime#JPop#SynthPop";

const QStringList& Genres() {
    static const QStringList list = QString::fromLatin1(kGenres).split(QLatin1Char('#'));
    return list;
}

// ---- file access: regular files only, never blocking on a FIFO ----

class File {
public:
    File(const QString& path, bool write) {
        // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; anything that is not a
        // regular file is then closed, leaving the object not Open.
        fd_ = ::open(QFile::encodeName(path).constData(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) Close();
        // The length is taken once here and is not updated by later writes or truncation.
        if (fd_ >= 0) length_ = st.st_size;
    }
    ~File() { Close(); }
    bool Open() const { return fd_ >= 0; }
    qint64 Length() const { return length_; }
    // Reads up to `size` bytes at `offset`, never beyond the file's end.
    QByteArray Read(qint64 offset, qint64 size) const {
        if (offset < 0 || offset >= length_ || size <= 0) return {};
        // A read of 100 bytes at offset 950 of a 1000-byte file returns 50; an error or an early
        // end returns fewer.
        size = std::min(size, length_ - offset);
        QByteArray out(qsizetype(size), '\0');
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, out.data() + done, size_t(size - done), off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        out.truncate(qsizetype(done));
        return out;
    }
    bool Write(qint64 offset, const char* data, qint64 size) {
        while (size > 0) {
            // pwrite leaves the descriptor's position alone; the loop goes on after a partial
            // write and fails on an error or a zero count.
            const ssize_t n = ::pwrite(fd_, data, size_t(size), off_t(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= n;
            offset += n;
        }
        return true;
    }
    bool Truncate(qint64 length) { return ::ftruncate(fd_, off_t(length)) == 0; }
    bool Close() {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_ = -1;
    qint64 length_ = 0;
};

const uchar* U(const QByteArray& b) { return reinterpret_cast<const uchar*>(b.constData()); }

quint32 Plain32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

// A carriage return is dropped, a line feed becomes carriage return plus line feed.
QString LineBreaks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\r')) continue;
        if (c == QLatin1Char('\n')) out += QLatin1Char('\r');
        out += c;
    }
    return out;
}

// One text of `encoding` from the start of `bytes`, up to its end or its terminating zero;
// `consumed` receives the bytes it took, its terminator included (a byte-order mark too).
QString DecodeText(int encoding, const QByteArray& bytes, qsizetype* consumed = nullptr) {
    const qsizetype n = bytes.size();
    const uchar* p = U(bytes);
    QString text;
    qsizetype i = 0;
    if (encoding == 0 || encoding == 3) {
        while (i < n && p[i] != 0) text += QChar(p[i++]);
        if (i < n) ++i;
    } else if (encoding == 1 || encoding == 2) {
        bool bigEndian = encoding == 2;
        // Encoding 1 always skips two leading bytes as a byte-order mark and reads big-endian only
        // when they are FE FF; encoding 2 is big-endian with no mark.
        if (encoding == 1 && n >= 2) {
            bigEndian = p[0] == 0xFE && p[1] == 0xFF;
            i = 2;
        }
        while (i + 1 < n) {
            const char16_t unit = bigEndian ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i + 1] << 8 | p[i]);
            i += 2;
            if (unit == 0) break;
            text += QChar(unit);
        }
    } else {
        i = n;
    }
    // Example: encoding 0 with the bytes 'a', 'b', zero, 'c' gives "ab" and a consumed count of 3;
    // an unknown encoding consumes everything.
    if (consumed) *consumed = std::min(i, n);
    return LineBreaks(text);
}

// ---- tag parsing ----

void Store(ID3TagData& tag, const QByteArray& id, const QString& text) {
    struct Field {
        const char* id;
        QString ID3TagData::*field;
    };
    // Each row maps a version 2.2 three-character id or a 2.3/2.4 four-character id onto a field;
    // ids neither listed nor handled above are ignored.
    static const Field fields[] = {
        {"TPE1", &ID3TagData::Artist},    {"TP1", &ID3TagData::Artist},      {"TALB", &ID3TagData::Album},
        {"TAL", &ID3TagData::Album},      {"TIT2", &ID3TagData::Title},      {"TT2", &ID3TagData::Title},
        {"TYER", &ID3TagData::Year},      {"TYE", &ID3TagData::Year},        {"COMM", &ID3TagData::Comment},
        {"COM ", &ID3TagData::Comment},   {"COM", &ID3TagData::Comment},     {"TRCK", &ID3TagData::TrackNr},
        {"TRK", &ID3TagData::TrackNr},    {"TENC", &ID3TagData::EncodedBy},  {"TEN", &ID3TagData::EncodedBy},
        {"WXXX", &ID3TagData::LinkTo},    {"WXX", &ID3TagData::LinkTo},      {"TCOP", &ID3TagData::Copyright},
        {"TCR", &ID3TagData::Copyright},  {"TCOM", &ID3TagData::Composer},   {"TCM", &ID3TagData::Composer},
        {"TOPE", &ID3TagData::OrigArtist}, {"TOA", &ID3TagData::OrigArtist},
    };
    if (id == "TDRC") {
        // TDRC holds a timestamp whose first four characters are kept as the year.
        tag.Year = text.left(4);
        return;
    }
    if (id == "TCON" || id == "TCO") {
        tag.Genre = ParseGenre(text);
        return;
    }
    for (const Field& f : fields) {
        if (id == f.id) {
            tag.*(f.field) = text;
            return;
        }
    }
}

// Parses the tag at `offset`; the offset of a further tag (SEEK), or −1. `parsed` is set when
// a header of a known version was read.
qint64 ParseID3v2(const File& file, qint64 offset, ID3TagData& tag, bool* parsed) {
    const QByteArray header = file.Read(offset, 10);
    if (header.size() < 10) return -1;
    const uchar* h = U(header);
    const int version = h[3];
    if (version < 2 || version > 4) return -1;
    *parsed = true;
    const int flags = h[5];
    // Flag 0x80 is unsynchronisation, and in version 2.4 only, 0x10 announces a 10-byte footer
    // that the size field does not count.
    const bool unsync = flags & 0x80;
    const bool footer = version == 4 && (flags & 0x10);
    qint64 size = ReadSyncSafe(h + 6, true);
    if (footer) size += 10;
    // Bounded by the file: a header may claim more than there is.
    size = std::min(size, file.Length() - offset - 10);
    tag.TagSize = qint32(std::max<qint64>(size, 0));
    QByteArray body = file.Read(offset + 10, size);
    qsizetype area = body.size();
    // The footer, read with the body, is kept out of the frame area.
    if (footer) area = std::max<qsizetype>(0, area - 10);
    if (version < 4 && unsync) {
        // Before 2.4 unsynchronisation covers the whole tag and is undone at once, which may
        // shorten the area.
        body = RemoveUnsync(body.left(area));
        area = body.size();
    }
    qsizetype pos = 0;
    bool update = false;
    if (version >= 3 && (flags & 0x40) && area >= 4) {
        // A 2.3 extended header's size leaves out its own four size bytes, hence the +4, while a
        // 2.4 one is sync-safe and counts them; frames start after it, never past the area.
        const quint32 ext = version == 3 ? Plain32(U(body)) + 4u : ReadSyncSafe(U(body), true);
        // The 2.4 update flag keeps the fields already in tag, so a later tag in the chain adds to
        // an earlier one instead of replacing it.
        if (version == 4 && area >= 6) update = U(body)[5] & 0x40;
        pos = qsizetype(std::min<quint64>(ext, quint64(area)));
    }
    if (!update) ClearTag(tag);
    const uchar* b = U(body);
    qint64 next = -1;
    // Each pass consumes at least a frame header, so the loop ends; it stops at padding (an
    // all-zero id) or at a frame that claims more than remains.
    while (true) {
        QByteArray id;
        qint64 frameSize = 0;
        QByteArray data;
        if (version == 2) {
            if (area - pos < 6) break;
            id = body.mid(pos, 3);
            if (id == QByteArray(3, '\0')) break;
            frameSize = qint64(b[pos + 3]) << 16 | qint64(b[pos + 4]) << 8 | b[pos + 5];
            if (frameSize > area - pos - 6) break;
            data = body.mid(pos + 6, qsizetype(frameSize));
            pos += 6 + qsizetype(frameSize);
        } else {
            if (area - pos < 10) break;
            id = body.mid(pos, 4);
            if (id == QByteArray(4, '\0')) break;
            frameSize = version == 3 ? Plain32(b + pos + 4) : ReadSyncSafe(b + pos + 4, true);
            if (frameSize > area - pos - 10) break;
            const qsizetype after = pos + 10 + qsizetype(frameSize);
            // When the sync-safe size does not land on something shaped like a frame id, the size
            // is read again as a plain 32-bit value and used if it still fits.
            if (area - after >= 4 && !IsValidFrameId(b + after)) {
                frameSize = Plain32(b + pos + 4);
                if (frameSize > area - pos - 10) break;
            }
            const int formatFlags = b[pos + 9];
            data = body.mid(pos + 10, qsizetype(frameSize));
            pos += 10 + qsizetype(frameSize);
            if (version == 3) {
                // Version 2.3 format flags: 0x80 compression and 0x40 encryption drop the data,
                // and 0x20 grouping adds one byte to step over.
                if (formatFlags >= 64) data.clear();
                else if (formatFlags & 0x20) data = data.mid(1);
            } else {
                // Version 2.4: 0x08 compression or 0x04 encryption drop the data; the group byte
                // (0x40) and the four-byte data length (0x01) are stepped over, and frame or tag
                // unsynchronisation is undone.
                if (formatFlags & 0x0C) {
                    data.clear();
                } else {
                    if (formatFlags & 0x40) data = data.mid(1);
                    if (formatFlags & 0x01) data = data.mid(4);
                    if ((formatFlags & 0x02) || unsync) data = RemoveUnsync(data);
                }
            }
        }
        const QString text = ReadFrameText(id, data);
        if (id == "SEEK") {
            bool ok = false;
            const qint64 n = text.toLongLong(&ok);
            // The SEEK value counts from the end of this tag, which is its offset plus 10 header
            // bytes plus its size.
            if (ok) next = offset + size + n + 10;
        } else {
            Store(tag, id, text);
        }
    }
    return next;
}

// ---- writing ----

bool IsLatin1(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

QByteArray Latin1(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) out += c.unicode() <= 0xFF ? char(c.unicode()) : '?';
    return out;
}

QByteArray Utf16WithMark(const QString& text) {
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

void PutSize(uchar* p, quint32 size, bool syncSafe) {
    const int bits = syncSafe ? 7 : 8;
    for (int i = 3; i >= 0; --i) {
        // Fills the four bytes from the last: sync-safe sizes keep 7 bits per byte, so 257 becomes
        // 00 00 02 01, while plain sizes give 00 00 01 01.
        p[i] = uchar(size & ((1u << bits) - 1));
        size >>= bits;
    }
}

// The 10-byte header and body of one frame; empty for an empty or blank text.
QByteArray Frame(const char* id, const QString& text, int version) {
    // Blank texts produce no frame, so WriteID3v2 leaves that field out.
    if (text.trimmed().isEmpty()) return {};
    const bool wide = !IsLatin1(text);
    const QByteArray zero = wide ? QByteArray(2, '\0') : QByteArray(1, '\0');
    const QByteArray encoded = wide ? Utf16WithMark(text) : Latin1(text);
    QByteArray body;
    // Text frames hold an encoding byte (0 Latin-1, 1 UTF-16 with mark), the text, and a zero
    // terminator of the encoding's width.
    if (id[0] == 'T') {
        body = char(wide ? 1 : 0) + encoded + zero;
    } else if (qstrcmp(id, "COMM") == 0) {
        // COMM holds the encoding, language "eng", an empty description (only its mark and
        // terminator when wide), then the comment and its terminator.
        body = char(wide ? 1 : 0) + QByteArray("eng") + (wide ? QByteArray("\xFF\xFE", 2) : QByteArray()) + zero +
               encoded + zero;
    } else {  // WXXX: the URL in ISO-8859-1
        body = QByteArray(1, '\0') + QByteArray(1, '\0') + Latin1(text) + QByteArray(1, '\0');
    }
    QByteArray frame(10, '\0');
    frame.replace(0, 4, id);
    // The size leaves out the 10-byte header; version 0 (2.3) writes it plain, any other version
    // sync-safe.
    PutSize(reinterpret_cast<uchar*>(frame.data()) + 4, quint32(body.size()), version != 0);
    return frame + body;
}

}  // namespace

quint32 ReadSyncSafe(const uchar* p, bool syncSafe) {
    // A byte with its high bit set cannot be sync-safe, so the four are then read plain.
    if (syncSafe && !((p[0] | p[1] | p[2] | p[3]) & 0x80))
        return quint32(p[0]) << 21 | quint32(p[1]) << 14 | quint32(p[2]) << 7 | p[3];
    return Plain32(p);
}

QByteArray RemoveUnsync(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size());
    const uchar* p = U(data);
    for (qsizetype i = 0; i < data.size(); ++i) {
        out += char(p[i]);
        // FF followed by 00 keeps the FF and drops the 00, so FF 00 E0 becomes FF E0.
        if (p[i] == 0xFF && i + 1 < data.size() && p[i + 1] == 0x00) ++i;
    }
    return out;
}

bool IsValidFrameId(const uchar* id) {
    return std::all_of(id, id + 4, [](uchar c) { return c == 0 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

QString ReadFrameText(const QByteArray& id, const QByteArray& data) {
    if (data.isEmpty()) return {};
    const int encoding = U(data)[0];
    if (id.startsWith('T')) return DecodeText(encoding, data.mid(1));
    const bool comment = id == "COMM" || id == "COM " || id == "COM";
    const bool link = id == "WXXX" || id == "WXX";
    if (comment || link) {
        // Encoding byte (and the language of a comment), then a description to step over.
        const qsizetype start = comment ? 4 : 1;
        if (data.size() < start) return {};
        qsizetype consumed = 0;
        DecodeText(encoding, data.mid(start), &consumed);
        const QByteArray rest = data.mid(start + consumed);
        // A link's URL after the description is always read as Latin-1 bytes, whatever the
        // encoding byte says.
        return DecodeText(link ? 0 : encoding, rest);
    }
    if (id == "SEEK" && data.size() >= 4) return QString::number(Plain32(U(data)));
    return {};
}

void ClearTag(ID3TagData& tag) {
    // Only the tag's position and size survive, so a reset during parsing keeps what ReadID3v2
    // recorded.
    const qint32 offset = tag.TagOffset, size = tag.TagSize;
    tag = ID3TagData();
    tag.TagOffset = offset;
    tag.TagSize = size;
}

bool ClearReadOnly(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return false;
    // Nothing changes when the owner can already write; otherwise only the owner write bit is
    // added to the existing permission bits.
    if (st.st_mode & S_IWUSR) return true;
    return ::chmod(name.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

QString GenreName(int index) { return index >= 0 && index < Genres().size() ? Genres().at(index) : QString(); }

int GenreIndex(const QString& text) {
    const QString wanted = text.trimmed();
    const QStringList& list = Genres();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(wanted, Qt::CaseInsensitive) == 0) return i;
    }
    // 255 marks an unknown name; WriteID3v1 stores it as the genre byte.
    return 255;
}

QString GenreWithNumber(const QString& text) {
    const int index = GenreIndex(text);
    // "rock" gives "(17)Rock" with the table's spelling; an unknown text is returned unchanged.
    return index == 255 ? text : QStringLiteral("(%1)%2").arg(index).arg(GenreName(index));
}

QString ParseGenre(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.indexOf(QLatin1Char(')'));
    if (open < 0 || close < open) return text;
    const QString inner = text.mid(open + 1, close - open - 1);
    bool number = false;
    const qlonglong n = inner.toLongLong(&number);
    // A number gives the table name and drops any text after the bracket, so "(17)Rock" and "(17)"
    // both give "Rock"; a number outside the table gives an empty text.
    if (number) return n >= 0 && n < Genres().size() ? GenreName(int(n)) : QString();
    if (inner == QLatin1String("RX")) return QStringLiteral("Remix");
    if (inner == QLatin1String("CR")) return QStringLiteral("Cover");
    return text;
}

bool ReadID3v1(const QString& path, ID3TagData& tag) {
    File file(path, false);
    if (!file.Open() || file.Length() < 128) return false;
    const QByteArray r = file.Read(file.Length() - 128, 128);
    if (r.size() < 128 || !r.startsWith("TAG")) return false;
    auto field = [&r](int from, int length) {
        QByteArray bytes = r.mid(from, length);
        const qsizetype zero = bytes.indexOf('\0');
        if (zero >= 0) bytes.truncate(zero);
        return QString::fromLatin1(bytes).trimmed();
    };
    ClearTag(tag);
    tag.Title = field(3, 30);
    tag.Artist = field(33, 30);
    tag.Album = field(63, 30);
    tag.Year = field(93, 4);
    const uchar* p = U(r);
    // A zero at byte 125 followed by a non-zero byte marks the 1.1 layout: a 28-byte comment and a
    // track number in byte 126.
    if (p[125] == 0 && p[126] != 0) {
        tag.Comment = field(97, 28);
        tag.TrackNr = QString::number(p[126]);
    } else {
        tag.Comment = field(97, 30);
    }
    tag.Genre = GenreName(p[127]);
    return true;
}

bool ReadID3v2(const QString& path, ID3TagData& tag) {
    File file(path, false);
    if (!file.Open()) return false;
    bool parsed = false;
    bool atStart = false;
    qint64 offset = 0;
    for (int chained = 0; chained < kMaxChainedTags; ++chained) {
        if (file.Read(offset, 3) != "ID3") break;
        atStart = true;
        tag.TagOffset = qint32(offset);
        const qint64 next = ParseID3v2(file, offset, tag, &parsed);
        // Only a tag further on is followed: a SEEK back or in place would walk for ever.
        if (next <= offset || next >= file.Length()) break;
        offset = next;
    }
    if (!atStart) {
        const qint64 length = file.Length();
        qint64 footer = length - 10;
        // A footer sits just before an ID3v1 record when there is one, otherwise in the last 10
        // bytes.
        if (length >= 128 && file.Read(length - 128, 3) == "TAG") footer = length - 138;
        const QByteArray f = file.Read(footer, 10);
        if (footer >= 0 && f.size() == 10 && f.startsWith("3DI")) {
            // The footer repeats a size that leaves out header and footer, so the tag starts at
            // the footer minus that size minus 10.
            const qint64 start = footer - qint64(ReadSyncSafe(U(f) + 6, true)) - 10;
            if (start >= 0) ParseID3v2(file, start, tag, &parsed);
        }
    }
    return parsed;
}

bool WriteID3v1(const QString& path, const ID3TagData& tag, bool clearReadOnly) {
    if (clearReadOnly) ClearReadOnly(path);
    File file(path, true);
    if (!file.Open()) return false;
    qint64 at = file.Length();
    // An existing record is overwritten in place; otherwise the new one is appended after the
    // audio.
    if (at >= 128 && file.Read(at - 128, 3) == "TAG") at -= 128;
    QByteArray r(128, '\0');
    auto put = [&r](int from, int width, const QString& text) {
        // Texts are cut to the field width and zero-filled after, so a full-width field has no
        // terminator.
        const QByteArray bytes = Latin1(text).left(width);
        r.replace(from, bytes.size(), bytes);
    };
    r.replace(0, 3, "TAG");
    put(3, 30, tag.Title);
    put(33, 30, tag.Artist);
    put(63, 30, tag.Album);
    put(93, 4, tag.Year);
    put(97, 28, QString(tag.Comment).replace(QLatin1String("\r\n"), QLatin1String(" ")));
    const QString track = tag.TrackNr.trimmed();
    bool number = false;
    const int n = track.toInt(&number);
    r[125] = 0;
    // The track byte is set only for a number from 1 to 255 written in fewer than four characters:
    // "12" gives 12, while "0", "300" or "x" give 0.
    r[126] = char(track.size() < 4 && number && n >= 1 && n <= 255 ? n : 0);
    r[127] = char(GenreIndex(tag.Genre));
    const bool written = file.Write(at, r.constData(), 128);
    // Close runs first, so the descriptor is released even when the write failed.
    return file.Close() && written;
}

bool WriteID3v2(const QString& path, const ID3TagData& tag, int version, bool clearReadOnly) {
    if (clearReadOnly) ClearReadOnly(path);
    File file(path, true);
    if (!file.Open()) return false;
    const qint64 length = file.Length();
    qint64 oldSize = 0;
    const QByteArray h = file.Read(0, 10);
    if (h.size() == 10 && h.startsWith("ID3")) {
        // The old tag's full size is the size field plus the 10-byte header, plus 10 for a 2.4
        // footer, and never more than the file.
        oldSize = qint64(ReadSyncSafe(U(h) + 6, true)) + 10;
        if (U(h)[3] > 3 && (U(h)[5] & 0x10)) oldSize += 10;
        oldSize = std::min(oldSize, length);
    }
    const QString genre = GenreWithNumber(tag.Genre);
    const std::pair<const char*, const QString*> frames[] = {
        {"TPE1", &tag.Artist},    {"TALB", &tag.Album},   {"TIT2", &tag.Title},
        {version == 0 ? "TYER" : "TDRC", &tag.Year},      {"TCON", &genre},
        {"COMM", &tag.Comment},   {"TRCK", &tag.TrackNr}, {"TENC", &tag.EncodedBy},
        {"WXXX", &tag.LinkTo},    {"TCOP", &tag.Copyright}, {"TCOM", &tag.Composer},
        {"TOPE", &tag.OrigArtist},
    };
    QByteArray content;
    for (const auto& [id, text] : frames) content += Frame(id, *text, version);
    const qint64 needed = 10 + content.size();
    qint64 newSize = oldSize;
    // A tag that still fits keeps its size and is rewritten in place, the rest becoming zero
    // padding, so the audio does not move.
    if (oldSize < needed) {
        const qint64 below = needed / 2048 * 2048;
        // Grows to 10 plus a multiple of 2048, leaving more than 1024 bytes of padding: needed
        // 3000 gives newSize 4106, and needed 3500 gives 6154.
        const qint64 r = needed % 2048 < 1024 ? below + 2048 : below + 4096;
        newSize = 10 + r;
    }
    QByteArray buffer(qsizetype(newSize), '\0');
    buffer.replace(0, 3, "ID3");
    // Version 0 writes a 2.3 header and any other value 2.4; the flag byte stays zero, so no
    // footer is announced.
    buffer[3] = char(version == 0 ? 3 : 4);
    PutSize(reinterpret_cast<uchar*>(buffer.data()) + 6, quint32(newSize - 10), true);
    buffer.replace(10, content.size(), content);
    bool ok = true;
    if (newSize > oldSize) {
        // The audio moves back by the growth, from its end towards its start.
        const qint64 shift = newSize - oldSize;
        ok = file.Truncate(length + shift);
        constexpr qint64 kChunk = 1 << 16;
        // Copying 64 KiB chunks from the end backwards reads each source range before the
        // overlapping destination is written; the file was already extended by the shift.
        for (qint64 end = length; ok && end > oldSize;) {
            const qint64 from = std::max(oldSize, end - kChunk);
            const QByteArray chunk = file.Read(from, end - from);
            ok = chunk.size() == end - from && file.Write(from + shift, chunk.constData(), chunk.size());
            end = from;
        }
    }
    // The tag goes in only after the audio has moved, covering the old tag and the gap.
    ok = ok && file.Write(0, buffer.constData(), buffer.size());
    return file.Close() && ok;
}

}  // namespace wavomat::modID3Tags
