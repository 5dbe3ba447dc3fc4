// The track record's bytes: its key, its fields and text, the record built from them, the check
// that a file is a track-record file, and the one walk over a file's records.

#include "app/library/store/records_internal.h"

#include "platform/fs/fs.h"
#include "platform/ini/ini.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace trackrecords;

namespace {

// Encodes `text` in UTF-8 at `out` (room for 3 bytes per character) and returns the end. A zero
// character becomes a blank, as a zero byte would end the record early on reading; with
// `cleanField` the text is cleaned as AppendCleanTrackField cleans a field. A surrogate without
// its partner becomes "?", as QString::toUtf8 makes it (records keep the bytes they had).
char* EncodeRecordText(QStringView text, bool cleanField, char* out) {
    const char16_t* c = text.utf16();
    const char16_t* const end = c + text.size();
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi16(0x20), above = _mm_set1_epi16(0x7E), bar = _mm_set1_epi16('|');
#endif
    while (c != end) {
#if defined(__SSE2__)
        // Printable ASCII other than '|' is the bulk of every field and is copied as it stands,
        // eight characters at a time; at a block holding any other character one character is
        // encoded below and the blocks go on after it.
        while (end - c >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
            // Signed compares: characters from U+8000 on count as below 0x20.
            const __m128i other =
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpgt_epi16(v, above)), _mm_cmpeq_epi16(v, bar));
            if (_mm_movemask_epi8(other) != 0) break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
            c += 8;
            out += 8;
        }
#endif
        if (c == end) break;
        const char32_t u = *c++;
        if (u < 0x80) {
            if (u == 0 || (cleanField && (u == u'\r' || u == u'\n'))) {
                *out++ = ' ';
            } else if (cleanField && u == u'|') {
                *out++ = char(0xC2);  // the broken bar U+00A6
                *out++ = char(0xA6);
            } else {
                *out++ = static_cast<char>(u);
            }
        } else if (u < 0x800) {
            *out++ = static_cast<char>(0xC0 | (u >> 6));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && c != end && QChar::isLowSurrogate(*c)) {
            const char32_t full = QChar::surrogateToUcs4(static_cast<char16_t>(u), *c++);
            *out++ = static_cast<char>(0xF0 | (full >> 18));
            *out++ = static_cast<char>(0x80 | ((full >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((full >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (full & 0x3F));
        } else if (QChar::isSurrogate(u)) {
            *out++ = '?';
        } else {
            *out++ = static_cast<char>(0xE0 | (u >> 12));
            *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Appends one record whose text is `parts` joined with "|", written straight into `out`.
bool AppendRecord(qint32 id, const QStringView* parts, int count, bool cleanFields, QByteArray* out) {
    const qsizetype start = out->size();
    qsizetype chars = 0;
    for (int k = 0; k < count; ++k) chars += parts[k].size();
    const qsizetype most = kTrackRecordHeaderSize + 3 * chars + count + 1;
    // Room grows by half at least, so a file built record by record is copied a few times only.
    if (out->capacity() - start < most) out->reserve(std::max(start + most, out->capacity() + out->capacity() / 2));
    out->resize(start + most);
    char* const base = out->data() + start;
    std::memcpy(base, "TRCK", 4);
    quint32 digits = static_cast<quint32>((static_cast<qint64>(id) + 1000000) % 1000000);
    for (int k = 9; k >= 4; --k, digits /= 10) base[k] = static_cast<char>('0' + digits % 10);
    char* const text = base + kTrackRecordHeaderSize;
    char* p = text;
    for (int k = 0; k < count; ++k) {
        if (k > 0) *p++ = '|';
        p = EncodeRecordText(parts[k], cleanFields, p);
    }
    const qint64 textBytes = p - text;
    if (textBytes > kMaxRecordTextBytes) {
        out->truncate(start);
        return false;
    }
    qToBigEndian<quint32>(static_cast<quint32>(textBytes + 1), base + 10);
    *p++ = '\0';
    out->truncate(p - out->constData());
    return true;
}

// True when the bytes at `pos` could be the start of a record: a key, or the first bytes of
// one where the data ends inside it.
bool KeyCouldBeginAt(QByteArrayView data, qint64 pos) {
    static constexpr char kPrefix[] = "TRCK";
    const qint64 n = std::min<qint64>(10, data.size() - pos);
    for (qint64 i = 0; i < n; ++i) {
        const char c = data.at(pos + i);
        if (i < 4 ? c != kPrefix[i] : (c < '0' || c > '9')) return false;
    }
    return n > 0;
}

// The next whole record after `from`, or the end of the data.
qint64 NextWholeRecord(QByteArrayView data, qint64 from) {
    for (qint64 pos = from; pos < data.size();) {
        const qsizetype at = data.sliced(pos).indexOf(QByteArrayView("TRCK"));
        if (at < 0) break;
        if (WholeRecordAt(data, pos + at)) return pos + at;
        pos += at + 1;
    }
    return data.size();
}

// How many bytes of the `size` bytes of the open file `fd` are holes (ranges that hold no data
// and read as zeros), counted until they pass `most`. A file system that cannot tell holes
// shows none.
qint64 HoleBytes(int fd, qint64 size, qint64 most) {
    qint64 holes = 0;
    for (off_t at = 0; at < size && holes <= most;) {
        off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno != ENXIO) break;  // no hole information
        if (data < 0 || data > size) data = size;  // a hole to the end
        holes += data - at;
        if (data >= size) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole <= data) break;
        at = hole;
    }
    return holes;
}

// How many record keys (the key's ten bytes and the two high bytes of its size, which are 0) the
// `size` bytes of the open file `fd` hold, counted in pieces until they pass `most`; -1 when a
// read fails. No record text holds one (a zero byte ends the text): each is a record's start.
qint64 CountRecordKeys(int fd, qint64 size, qint64 most) {
    constexpr qsizetype kKeyBytes = 12;
    constexpr qint64 kPiece = qint64(1) << 20;
    QByteArray piece(kPiece + kKeyBytes, Qt::Uninitialized);
    qsizetype carried = 0;  // the last bytes of the piece before, where a key may begin
    qint64 keys = 0;
    for (qint64 at = 0; at < size && keys <= most;) {
        const qint64 got = fs::ReadAt(fd, piece.data() + carried, std::min(kPiece, size - at), at);
        if (got <= 0) return got < 0 ? -1 : keys;
        at += got;
        const QByteArrayView bytes(piece.constData(), carried + got);
        for (qsizetype pos = bytes.indexOf(QByteArrayView("TRCK")); pos >= 0 && pos + kKeyBytes <= bytes.size();
             pos = bytes.indexOf(QByteArrayView("TRCK"), pos + 1)) {
            if (TrackRecordKeyId(bytes.sliced(pos, 10)) >= 0 && bytes.at(pos + 10) == 0 && bytes.at(pos + 11) == 0) ++keys;
        }
        carried = std::min<qsizetype>(bytes.size(), kKeyBytes - 1);
        std::memmove(piece.data(), bytes.data() + bytes.size() - carried, static_cast<size_t>(carried));
    }
    return keys;
}

}  // namespace

namespace trackrecords {

// Up to `n` bytes of `view` from `pos` (fewer at the end, none past it).
QByteArrayView Slice(QByteArrayView view, qint64 pos, qint64 n) {
    if (pos >= view.size()) return QByteArrayView();
    const qint64 left = view.size() - pos;
    return view.sliced(pos, n < 0 || n > left ? left : n);
}

quint32 HeaderSize(QByteArrayView header) {
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(header.data()) + 10);
}

// The bytes of the open file `fd` from `from` to its end (it may have grown since `size`, its
// length when it was checked, but by no more than a file may hold holes), read in pieces into
// room for what it holds. False when a read fails or the file grew past that.
bool ReadOpenRecordFile(int fd, qint64 size, qint64 from, QByteArray* data) {
    constexpr qint64 kPiece = qint64(1) << 20;
    const qint64 most = size + kMostRecordFileHoleBytes;
    QByteArray bytes;
    bytes.reserve(std::max<qint64>(size - from, 0));
    for (qint64 at = from;;) {
        const qint64 want = std::min(kPiece, most + 1 - at);
        if (want <= 0) return false;
        const qint64 had = bytes.size();
        bytes.resize(had + want);
        const qint64 got = fs::ReadAt(fd, bytes.data() + had, want, at);
        if (got < 0) return false;
        bytes.truncate(had + got);
        at += got;
        if (got < want) break;
    }
    *data = std::move(bytes);
    return true;
}

// Reads the whole file when it is an acceptable record file (see OpenTrackRecordFile), from the
// byte `from` on.
bool ReadRecordFile(const QString& path, QByteArray* data, qint64 from) {
    qint64 size = 0;
    const int fd = OpenTrackRecordFile(path, &size, nullptr);
    if (fd < 0) return false;
    const bool read = ReadOpenRecordFile(fd, size, from, data);
    ::close(fd);
    return read;
}

// True when a whole record (valid key, matching size, terminator, no 0 byte inside the text)
// starts at `pos`.
bool WholeRecordAt(QByteArrayView data, qint64 pos) {
    if (data.size() - pos < kTrackRecordHeaderSize + 1) return false;
    if (TrackRecordKeyId(data.sliced(pos, 10)) < 0) return false;
    const quint32 size = HeaderSize(data.sliced(pos, kTrackRecordHeaderSize));
    if (size < 1 || size > static_cast<quint64>(data.size() - pos - kTrackRecordHeaderSize)) return false;
    const QByteArrayView text = data.sliced(pos + kTrackRecordHeaderSize, size);
    return text.indexOf('\0') == static_cast<qsizetype>(size) - 1;
}

}  // namespace trackrecords

QStringList TrackFieldHeaders() {
    return {QStringLiteral("Artist"), QStringLiteral("Album"),  QStringLiteral("Track"),
            QStringLiteral("Title"),  QStringLiteral("Time"),   QStringLiteral("Year"),
            QStringLiteral("Genre"),  QStringLiteral("VA"),     QStringLiteral("Folder"),
            QStringLiteral("Filename"), QStringLiteral("ID"),   QStringLiteral("Last Changed"),
            QStringLiteral("Filelength")};
}

QByteArray TrackRecordKey(qint32 id) {
    const QByteArray digits = QByteArray::number(static_cast<qint64>(id) + 1000000);
    return "TRCK" + digits.right(6);
}

qint32 TrackRecordKeyId(QByteArrayView key) {
    if (key.size() != 10 || !key.startsWith("TRCK")) return -1;
    qint32 id = 0;
    for (int i = 4; i < 10; ++i) {
        const char c = key.at(i);
        if (c < '0' || c > '9') return -1;
        id = id * 10 + (c - '0');
    }
    return id;
}

QString TrackIdText(qint32 id) { return QStringLiteral("TRACK ") + QString::number(id); }

qint32 TrackIdFromText(QStringView idField) {
    const QStringView digits = idField.mid(6).trimmed();
    bool ok = false;
    const int id = digits.toInt(&ok);
    return ok && id > 0 ? id : 0;
}

void AppendCleanTrackField(QString* out, QStringView field) {
    const qsizetype from = out->size();
    out->append(field);
    QChar* c = out->data() + from;
    QChar* const end = out->data() + out->size();
    for (; c != end; ++c) {
        const char16_t u = c->unicode();
        if (u == u'|') *c = QChar(0x00A6);
        else if (u == u'\r' || u == u'\n' || u == 0) *c = QLatin1Char(' ');
    }
}

QString CleanTrackField(const QString& text) {
    QString out;
    AppendCleanTrackField(&out, text);
    return out;
}

QString JoinTrackRecord(const QStringList& fields) {
    QString out;
    for (int i = 0; i < kTrackRecordFields; ++i) {
        if (i > 0) out += QLatin1Char('|');
        if (i < fields.size()) AppendCleanTrackField(&out, fields.at(i));
    }
    return out;
}

bool AppendTrackRecordBytes(qint32 id, QStringView text, QByteArray* out) { return AppendRecord(id, &text, 1, false, out); }

void PrepareLargeBuffer(char* data, qsizetype bytes) {
    const auto page = static_cast<quintptr>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<quintptr>(data) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<quintptr>(data) + static_cast<quintptr>(bytes)) & ~(page - 1);
    if (page == 0 || to <= from + (1u << 20)) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

void ReserveRecordBuffer(QByteArray* out, qsizetype bytes) {
    out->reserve(bytes);
    PrepareLargeBuffer(out->data(), out->capacity());
}

bool AppendTrackRecordFromFields(qint32 id, const QStringView* fields, QByteArray* out) {
    return AppendRecord(id, fields, kTrackRecordFields, true, out);
}

bool BuildTrackRecordBytes(qint32 id, const QString& text, QByteArray* out) {
    out->clear();
    return AppendTrackRecordBytes(id, text, out);
}

int OpenTrackRecordFile(const QString& path, qint64* size, QString* why) {
    const auto refuse = [why](int fd, const QString& reason) {
        if (fd >= 0) ::close(fd);
        if (why) *why = reason;
        return -1;
    };
    const int fd = fs::OpenRegularFile(path, O_RDONLY, size);
    if (fd < 0) return refuse(-1, ini::NotAFileReason(path, errno));
    if (*size == 0) return fd;
    char start[10];
    const qint64 got = fs::ReadAt(fd, start, sizeof start, 0);
    if (got < 0) return refuse(fd, ini::NotAFileReason(path, errno));
    if (!KeyCouldBeginAt(QByteArrayView(start, got), 0))
        return refuse(fd, QStringLiteral("It is not a track-record file of this program."));
    // A record file holds its records, one after another. A power cut may leave a few zeros (or
    // holes) behind them, appends whose length reached the disk before their bytes: never more
    // than a second's appends. A file of more holes holds nothing that much memory should hold.
    if (const qint64 holes = HoleBytes(fd, *size, kMostRecordFileHoleBytes); holes > kMostRecordFileHoleBytes)
        return refuse(fd, QStringLiteral("It is %1 MB long, but %2 MB of it are empty space that this program never "
                                         "leaves in a track-record file.")
                              .arg(*size >> 20)
                              .arg(holes >> 20));
    // Only a file larger than the bound's records at their smallest can hold more of them.
    if (*size > kMostTrackRecords * kSmallestRecordBytes) {
        const qint64 keys = CountRecordKeys(fd, *size, kMostTrackRecords);
        if (keys < 0) return refuse(fd, ini::NotAFileReason(path, errno));
        if (keys > kMostTrackRecords)
            return refuse(fd, QStringLiteral("It holds more than %1 records, more than any library of this program.")
                                  .arg(QLocale(QLocale::English).toString(kMostTrackRecords)));
    }
    // The looks at its holes moved the file's offset: a reader of the descriptor starts at 0.
    if (::lseek(fd, 0, SEEK_SET) != 0) return refuse(fd, ini::NotAFileReason(path, errno));
    return fd;
}

QString TrackRecordFileProblem(const QString& path) {
    qint64 size = 0;
    QString why;
    const int fd = OpenTrackRecordFile(path, &size, &why);
    if (fd >= 0) ::close(fd);
    return why;
}

bool IsTrackRecordFile(const QString& path) { return !path.isEmpty() && TrackRecordFileProblem(path).isEmpty(); }

bool TrackRecordReader::Next(Record* r) {
    if (AtEnd()) return false;
    *r = Record();
    r->offset = pos_;
    const QByteArrayView header = Slice(data_, pos_, kTrackRecordHeaderSize);
    if (header.size() == kTrackRecordHeaderSize && TrackRecordKeyId(header.first(10)) >= 0) {
        const qint64 textStart = pos_ + kTrackRecordHeaderSize;
        const qsizetype zero = Slice(data_, textStart).indexOf('\0');
        if (zero >= 0) {
            const qint64 next = textStart + zero + 1;
            const bool sizeMatches = HeaderSize(header) == static_cast<quint64>(zero) + 1;
            // A wrong size with the next record (or the end) right after the terminator is a
            // damaged size field; otherwise the text ran into what followed: a cut record. A
            // record cut so that its text runs into the next record's key and stops at the
            // first byte of that record's size field (a zero) has the size it claims: it is
            // cut where a whole record begins inside its text and what follows it could begin
            // no record.
            const bool ranIntoNext = sizeMatches && next != data_.size() && !KeyCouldBeginAt(data_, next) &&
                                     NextWholeRecord(data_, textStart) < next;
            if (!ranIntoNext && (sizeMatches || next == data_.size() || WholeRecordAt(data_, next))) {
                r->key = header.first(10);
                r->text = data_.sliced(textStart, zero);
                r->shape = sizeMatches ? Shape::Whole : Shape::SizeDamaged;
                r->length = next - pos_;
                pos_ = next;
                if (!sizeMatches) damaged_ = true;
                return true;
            }
        }
        r->key = header.first(10);
    }
    const qint64 next = NextWholeRecord(data_, pos_ + 1);
    r->shape = Shape::Cut;
    r->length = next - pos_;
    pos_ = next;
    damaged_ = true;
    return true;
}

bool TrackRecordReader::NextOfWholeData(Record* r) {
    if (AtEnd()) return false;
    const qint64 textStart = pos_ + kTrackRecordHeaderSize;
    if (textStart < data_.size()) {
        const quint64 size = HeaderSize(data_.sliced(pos_, kTrackRecordHeaderSize));
        if (size >= 1 && size <= static_cast<quint64>(data_.size() - textStart) && data_.at(textStart + size - 1) == '\0') {
            *r = Record();
            r->offset = pos_;
            r->key = data_.sliced(pos_, 10);
            r->text = data_.sliced(textStart, static_cast<qsizetype>(size) - 1);
            r->length = kTrackRecordHeaderSize + static_cast<qint64>(size);
            pos_ += r->length;
            return true;
        }
    }
    return Next(r);
}

bool TrackRecordReader::Next(QByteArrayView* key, QByteArrayView* text) {
    Record r;
    if (!Next(&r)) return false;
    *key = r.key;
    *text = r.text;
    return true;
}

QByteArray MendedTrackRecords(QByteArrayView data) {
    QByteArray out;
    out.reserve(data.size());
    TrackRecordReader reader(data);
    TrackRecordReader::Record r;
    while (reader.Next(&r)) {
        if (r.shape == TrackRecordReader::Shape::Whole) {
            out += data.sliced(r.offset, r.length);
        } else if (r.shape == TrackRecordReader::Shape::SizeDamaged) {
            uchar size[4];
            qToBigEndian<quint32>(static_cast<quint32>(r.text.size() + 1), size);
            out += r.key;
            out.append(reinterpret_cast<const char*>(size), 4);
            out += r.text;
            out += '\0';
        }
    }
    return out;
}
