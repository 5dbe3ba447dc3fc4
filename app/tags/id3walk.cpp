// The frame walker over ID3v2 tags of versions 2.2, 2.3 and 2.4.

#include "app/tags/id3frames.h"
#include "app/tags/id3internal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace tagio;

namespace {

// The v2.3 ID of a standard v2.2 frame, and of the v2.2 frames iTunes wrote (TCP, TS2, ...);
// empty for one v2.3 has no frame for.
QByteArray V23IdOf(const QByteArray& v22) {
    static const char* const kMap[][2] = {
        {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
        {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"},
        {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"},
        {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"},
        {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"},
        {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
        {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"},
        {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"},
        {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"},
        {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
        {"WPB", "WPUB"}, {"WXX", "WXXX"},
        // iTunes: compilation and the sort orders.
        {"TCP", "TCMP"}, {"TS2", "TSO2"}, {"TST", "TSOT"}, {"TSA", "TSOA"}, {"TSP", "TSOP"}, {"TSC", "TSOC"},
        // iTunes: grouping, movement name and movement number.
        {"GP1", "GRP1"}, {"MVN", "MVNM"}, {"MVI", "MVIN"}};
    for (const auto& m : kMap)
        if (v22 == m[0]) return QByteArray(m[1], 4);
    return {};
}

// The MIME type of a v2.2 picture's image format.
QByteArray MimeOfImageFormat(QByteArrayView format) {
    const QByteArray f = format.toByteArray().toUpper();
    if (f == "JPG") return "image/jpeg";
    if (f == "PNG") return "image/png";
    QByteArray lower = format.toByteArray().toLower();
    while (lower.endsWith('\0') || lower.endsWith(' ')) lower.chop(1);
    return "image/" + lower;
}

quint32 Be24(const char* p) { return quint32(quint8(p[0])) << 16 | quint32(quint8(p[1])) << 8 | quint8(p[2]); }

// A v2.4 frame size: syncsafe; a size with a high bit set was written as a plain number (as
// some taggers do) and is read as one.
quint32 V24FrameSize(const char* p) {
    for (int i = 0; i < 4; ++i)
        if (quint8(p[i]) & 0x80) return BigEndian32(p);
    return Syncsafe32(p);
}

// Whether the n bytes have the form of a frame identifier: capitals or digits.
bool IsFrameIdShape(const char* id, int n) {
    for (int i = 0; i < n; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

// A v2.3 or v2.4 tag may hold v2.2 IDs padded by a zero or a blank ("TT2\0", "TT2 ", as old
// iTunes versions wrote them).
bool IsPaddedV22Id(const char* p) { return (p[3] == 0 || p[3] == ' ') && IsFrameIdShape(p, 3); }

// Whether the n bytes are printable ASCII characters.
bool IsPrintableId(const char* id, int n) {
    for (int i = 0; i < n; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// True where the bytes are a frame ID (see FrameIdAt), without building it: a walk over a tag of
// millions of frames makes no allocation for the frames it drops.
bool IsFrameIdAt(const char* p, int version) {
    const int n = version == 2 ? 3 : 4;
    return (version != 2 && IsPaddedV22Id(p)) || IsPrintableId(p, n) || p[0] == 'T' || p[0] == 'W';
}

// Padding: an ID of zero bytes only.
bool IsPaddingAt(const char* p, int version) {
    const int n = version == 2 ? 3 : 4;
    return std::all_of(p, p + n, [](char c) { return c == 0; });
}

// The frame ID of a frame header as the walk gives it; empty where the bytes are no frame ID.
// Any ID of printable characters is a frame, listed or not, as is any beginning with "T" or
// "W" (the writers refuse those holding lower-case letters): a frame an old tagger named "Date"
// is kept like any frame the program does not know. A padded v2.2 ID reads as the v2.3 frame
// it stands for, its body in the layout of the tag's version.
QByteArray FrameIdAt(const char* p, int version) {
    if (!IsFrameIdAt(p, version)) return {};
    if (version != 2 && !IsPaddedV22Id(p)) return QByteArray(p, 4);
    const QByteArray id(p, 3);
    const QByteArray mapped = V23IdOf(id);
    return mapped.isEmpty() ? id : mapped;
}

// How a walk over frames with sizes read one way ended.
struct SizeWalk {
    bool clean = false;  // at padding or exactly at the tag's end
    qint64 reach = 0;    // where the last frame that fitted ends
    qint64 frames = 0;   // the frames that fitted
};

// Walks the frames of a tag of `version` from `pos` to `end` with their sizes read by
// `sizeOf(header)`. Sizes read wrongly land inside a frame's body, where the bytes are rarely a
// frame header whose size fits and never lead cleanly to the padding or the tag's end; four
// capitals inside a text do not make a clean walk. `headerAt(pos, out)` gives the frame header
// (10 bytes, 6 in v2.2) at a position.
template <typename HeaderAt, typename SizeOf>
SizeWalk WalkSizes(const HeaderAt& headerAt, qint64 pos, qint64 end, int version, const SizeOf& sizeOf) {
    const qint64 headerSize = version == 2 ? 6 : 10;
    SizeWalk walk;
    walk.reach = pos;
    char p[10];
    while (pos < end) {
        const qint64 left = std::min<qint64>(headerSize, end - pos);
        if (!headerAt(pos, p)) return walk;
        if (std::all_of(p, p + left, [](char c) { return c == 0; })) break;  // padding
        if (left < headerSize || !IsFrameIdAt(p, version)) return walk;
        const quint32 size = sizeOf(p);
        if (qint64(size) > end - pos - headerSize) return walk;
        pos += headerSize + size;
        walk.reach = pos;
        ++walk.frames;
    }
    walk.clean = true;
    return walk;
}

// A v2.2 or v2.3 frame's body size as its header states it.
quint32 PlainFrameSize(const char* header, int version) {
    return version == 2 ? Be24(header + 3) : BigEndian32(header + 4);
}

// Whether the bytes are what unsynchronisation makes: no FF at the end, and after every FF a
// zero or a byte below E0. A tag flagged unsynchronised whose bytes are not (iTunes wrote such
// tags, their pictures' bytes as they are) is read as stored, as mutagen reads it.
bool IsUnsynchronisedStream(QByteArrayView bytes) {
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    for (qsizetype from = 0; from < n;) {
        const void* ff = std::memchr(p + from, 0xFF, size_t(n - from));
        if (!ff) break;
        const qsizetype at = static_cast<const char*>(ff) - p;
        if (at + 1 >= n || quint8(p[at + 1]) >= 0xE0) return false;
        from = at + 1;
    }
    return true;
}

// The most frames a walk gives (as TagLib reads at most), counting those embedded in chapters;
// the rest of a larger tag is not read, and the walk says so (Truncated).
constexpr size_t kMaxFrames = 50000;

// What a compressed body came to.
enum class Inflation { Whole, NoStream, OverBound };

// Inflates a compressed frame body (zlib) as far as its stream goes, as mutagen and TagLib read
// it: the size the frame states (its data length indicator, or the v2.3 decompressed size) is
// not trusted. Into `out` when given, else only counted (a fixed scratch buffer, so that a
// count takes no memory of the stream's size); `*size` is what it inflates to. More than
// `limit` bytes is OverBound, and nothing beyond the limit is ever held.
Inflation Inflate(QByteArrayView compressed, qint64 limit, QByteArray* out, qint64* size) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Inflation::NoStream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = uInt(compressed.size());
    limit = std::max<qint64>(limit, 0);
    QByteArray scratch;
    if (!out) scratch.resize(65536);
    qint64 total = 0;
    int result = Z_OK;
    bool over = false;
    while (result == Z_OK) {
        // One byte beyond the limit tells a stream that goes on from one that ends there.
        const qint64 left = limit + 1 - total;
        char* into = nullptr;
        qsizetype room = 0;
        if (out) {
            const qsizetype had = out->size();
            room = qsizetype(std::min<qint64>(std::max<qsizetype>(4096, had), left));
            out->resize(had + room);
            into = out->data() + had;
        } else {
            room = qsizetype(std::min<qint64>(scratch.size(), left));
            into = scratch.data();
        }
        z.next_out = reinterpret_cast<Bytef*>(into);
        z.avail_out = uInt(room);
        result = inflate(&z, Z_NO_FLUSH);
        total += room - qsizetype(z.avail_out);
        if (out) out->resize(out->size() - qsizetype(z.avail_out));
        if (total > limit) {
            over = true;
            break;
        }
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends early
    }
    inflateEnd(&z);
    if (over) {
        if (out) *out = QByteArray();
        return Inflation::OverBound;
    }
    if (result != Z_STREAM_END) return Inflation::NoStream;
    *size = total;
    if (out && out->isNull()) *out = QByteArray("", 0);
    return Inflation::Whole;
}

}  // namespace

QByteArray Resynchronised(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype from = 0;
    while (from < n) {
        const void* ff = std::memchr(p + from, 0xFF, size_t(n - from));
        if (!ff) {
            out.append(p + from, n - from);
            break;
        }
        const qsizetype at = static_cast<const char*>(ff) - p;
        out.append(p + from, at + 1 - from);
        from = at + 1;
        if (from < n && p[from] == 0) ++from;
    }
    return out;
}

void Id3v2Frames::Clear() {
    version_ = 0;
    tagEnd_ = 1;
    plainSizes_ = false;
    storedSizes_ = false;
    truncated_ = false;
    overInflated_ = false;
    inflated_ = counted_ = embeddedInflated_ = 0;
    embedded_ = 0;
    data_.clear();
    owned_.clear();
    frames_.clear();
}

QByteArrayView Id3v2Frames::Own(QByteArray bytes) const {
    owned_.push_back(std::move(bytes));
    return QByteArrayView(owned_.back());
}

bool Id3v2Frames::Read(const QString& path, bool pictures) {
    ReadFile file(path);
    if (!file.IsOpen()) {
        Clear();
        Id3v2Header = Id3v2HeaderType();
        return false;
    }
    return ReadFrom(file, pictures);
}

// The tag's bytes in data_, as far as the walk has asked for them: what the file's read window
// holds from there is taken along; beyond it, reads ahead grow while the walk goes on (a
// padding's first bytes end it after one small read).
struct Id3v2Frames::TagBytes {
    ReadFile& file;
    QByteArray& data;
    const qint64 tagBytes;
    qint64 loaded = 0;    // bytes of data read (or passed over) from the start
    qint64 chunk = 4096;  // what a read beyond the window takes at least; doubles with each one

    bool Load(qint64 upTo) {
        // (A tag resynchronised whole holds fewer bytes than the file, all of them loaded.)
        upTo = std::min({upTo, tagBytes, qint64(data.size())});
        if (upTo <= loaded) return file.Ok();
        const qint64 held = file.Held(11 + loaded);
        qint64 ahead = held;
        if (held == 0) {
            ahead = chunk;
            chunk = std::min<qint64>(chunk * 2, 262144);
        }
        const qint64 to = std::min(tagBytes, std::max(upTo, loaded + ahead));
        if (!file.Peek(11 + loaded, data.data() + loaded, to - loaded)) return false;
        loaded = to;
        return true;
    }

    // The 10 bytes of a frame header at `at`, from what is loaded or else from the file.
    bool Header(qint64 at, char* out) {
        if (at + 10 <= loaded) {
            std::memcpy(out, data.constData() + at, 10);
            return true;
        }
        return file.Peek(11 + at, out, 10);
    }
};

bool Id3v2Frames::ReadFrom(ReadFile& file, bool pictures) {
    Clear();
    ReadId3v2HeaderFrom(file);
    const Id3v2HeaderType& h = Id3v2Header;
    if (h.Identifier != "ID3" || !IsKnownId3v2Header(h) || file.Size() < 10) return false;
    version_ = h.MajorVersion;
    tagEnd_ = h.TagEnd();
    const quint8 flags = h.Flags;

    // The tag's bytes, as far as the file holds them. A v2.2 or v2.3 tag unsynchronised as a
    // whole is read whole; any other is read as the walk goes, so that the pictures' bodies
    // need not be read (bytes not read are never looked at). The file's read window keeps its
    // place at the file's start (Peek), where the audio search reads the tag header again and,
    // behind a small tag, finds the first frame.
    const qint64 tagBytes = std::min<qint64>(h.TagSize(), file.Available(11));
    const bool wholeTag = pictures || (version_ <= 3 && (flags & 0x80));
    data_ = QByteArray(qsizetype(tagBytes), Qt::Uninitialized);
    TagBytes bytes{file, data_, tagBytes};
    if (wholeTag) {
        file.Peek(11, data_.data(), tagBytes);
        bytes.loaded = tagBytes;
    }
    if (!file.Ok()) return true;
    // A compressed v2.2 tag has no frames a reader can use.
    if (version_ == 2 && (flags & 0x40)) return true;

    qint64 pos = 0;
    if (version_ <= 3 && (flags & 0x80)) {
        if (!ChooseUnsynchronisedSizes(bytes, flags, &pos)) return true;
    } else if (version_ >= 3 && (flags & 0x40) && !PassExtendedHeader(bytes, &pos)) {
        return true;
    }
    if (version_ == 4) ChooseV24Sizes(bytes, pos);
    WalkFrames(bytes, pos, flags, pictures);
    RefuseIfOverInflated();
    return true;
}

bool Id3v2Frames::PassExtendedHeader(TagBytes& bytes, qint64* pos) {
    if (!bytes.Load(10)) return false;
    if (data_.size() < 4) return false;
    // Some taggers set the flag without writing an extended header: where a frame header
    // follows the tag header at once, the frames are read from there (no extended header's
    // size has the shape of a frame ID).
    if (data_.size() < 10 || !IsFrameIdShape(data_.constData(), 4)) {
        // v2.3: the size field counts the bytes after it; v2.4: a syncsafe size of the
        // whole extended header.
        *pos = version_ == 3 ? qint64(BigEndian32(data_.constData())) + 4 : qint64(Syncsafe32(data_.constData()));
        if (*pos < 6) return false;
    }
    return true;
}

// A v2.2 or v2.3 tag unsynchronised as a whole (all its bytes loaded): its frames' sizes count
// the bytes with the unsynchronisation undone, as the standard has it, and the tag is read
// resynchronised. iTunes and others counted the bytes as stored: where the walk of the
// resynchronised tag does not end cleanly and the walk of the stored bytes by their sizes does
// (or finds more frames), the frames are found in the stored bytes and each is resynchronised on
// its own, as FFmpeg reads them. A tag whose bytes are no unsynchronised stream is read as
// stored, as mutagen reads it. The first frame's place in `*pos`; false where the tag has no
// frames to read.
bool Id3v2Frames::ChooseUnsynchronisedSizes(TagBytes& bytes, quint8 flags, qint64* pos) {
    // The first frame's place in the bytes of data_ (past an extended header); false where
    // there is none to read.
    const auto start = [&](qint64* at) {
        *at = 0;
        bytes.loaded = data_.size();
        return version_ == 2 || !(flags & 0x40) || PassExtendedHeader(bytes, at);
    };
    if (!IsUnsynchronisedStream(data_)) return start(pos);
    QByteArray stored = Resynchronised(data_);
    std::swap(stored, data_);
    const auto walk = [&](qint64 from) {
        const auto header = [&](qint64 at, char* out) {
            const qint64 n = std::clamp<qint64>(data_.size() - at, 0, 10);
            std::memset(out, 0, 10);
            std::memcpy(out, data_.constData() + at, size_t(n));
            return true;
        };
        return WalkSizes(header, from, data_.size(), version_, [this](const char* p) { return PlainFrameSize(p, version_); });
    };
    const bool resynchronisedStarts = start(pos);
    const SizeWalk resynchronised = resynchronisedStarts ? walk(*pos) : SizeWalk{};
    if (resynchronised.clean) return true;
    std::swap(stored, data_);
    qint64 storedPos = 0;
    if (start(&storedPos)) {
        const SizeWalk asStored = walk(storedPos);
        if (asStored.clean || asStored.frames > resynchronised.frames) {
            *pos = storedPos;
            storedSizes_ = true;
            return true;
        }
    }
    std::swap(stored, data_);
    return start(pos) && resynchronisedStarts;
}

// Some taggers write v2.4 frame sizes as plain numbers. Both readings are walked over the
// whole tag: the syncsafe one is taken when it ends cleanly, else the plain one when that
// does, else the one that went further. (A tag read as the walk goes gives the walks its
// headers from the file.)
void Id3v2Frames::ChooseV24Sizes(TagBytes& bytes, qint64 pos) {
    const auto header = [&](qint64 at, char* out) { return bytes.Header(at, out); };
    const SizeWalk syncsafe = WalkSizes(header, pos, bytes.tagBytes, 4, [](const char* p) { return V24FrameSize(p + 4); });
    if (!syncsafe.clean) {
        const SizeWalk plain = WalkSizes(header, pos, bytes.tagBytes, 4, [](const char* p) { return BigEndian32(p + 4); });
        plainSizes_ = plain.clean || plain.reach > syncsafe.reach;
    }
}

void Id3v2Frames::WalkFrames(TagBytes& bytes, qint64 pos, quint8 flags, bool pictures) {
    const qint64 headerSize = version_ == 2 ? 6 : 10;
    const qint64 end = data_.size();
    const bool unsynchronisedFrames = version_ == 4 && (flags & 0x80);
    while (pos + headerSize <= end) {
        if (!bytes.Load(pos + headerSize)) break;
        const char* p = data_.constData() + pos;
        Id3v2Frame f;
        quint32 size = 0;
        if (!ParseHeader(p, version_, plainSizes_, &f, &size)) break;
        if (qint64(size) > end - pos - headerSize) break;
        if (size == 0 || f.Id.isEmpty()) {
            // Nothing (TagLib and mutagen drop a frame without a body too), or no frame ID:
            // stepped over by its size.
            pos += headerSize + size;
            bytes.loaded = std::max(bytes.loaded, pos);
            continue;
        }
        if (frames_.size() >= kMaxFrames) {
            truncated_ = true;
            break;
        }
        if (!pictures && f.Id == "APIC") {
            // Walked over, not read; a compressed one is counted against the bound.
            const quint8 format = version_ == 2 ? 0 : quint8(p[9]);
            if (version_ == 3 ? (format & 0x80) : (format & 0x08)) {
                if (!bytes.Load(pos + headerSize + size)) break;
                SetBody(&f, QByteArrayView(data_.constData() + pos, qsizetype(headerSize + size)), unsynchronisedFrames,
                        &inflated_, kMaxInflatedTotal - inflated_, true);
                if (overInflated_) break;
            }
            f.Readable = false;
            f.Body = {};
            f.Stored = {};
            f.Compressed = {};
            frames_.push_back(f);
            pos += headerSize + size;
            bytes.loaded = std::max(bytes.loaded, pos);
            continue;
        }
        if (!bytes.Load(pos + headerSize + size)) break;
        p = data_.constData() + pos;
        QByteArrayView stored(p, qsizetype(headerSize + size));
        if (storedSizes_) {
            // Found by its size as stored: its bytes resynchronised, its size what they come to.
            QByteArray frame = QByteArray(p, qsizetype(headerSize)) + Resynchronised(stored.sliced(headerSize));
            const qsizetype body = frame.size() - headerSize;
            if (version_ == 2) frame.replace(3, 3, QByteArray(1, char(body >> 16)) + char(body >> 8) + char(body));
            else frame.replace(4, 4, QByteArray(1, char(body >> 24)) + char(body >> 16) + char(body >> 8) + char(body));
            stored = Own(std::move(frame));
        }
        if (!SetBody(&f, stored, unsynchronisedFrames, &inflated_, kMaxInflatedTotal - inflated_, false)) break;
        frames_.push_back(f);
        pos += headerSize + size;
    }
}

void Id3v2Frames::RefuseIfOverInflated() {
    // What the chapters' compressed frames inflate to counts with the tag's own.
    for (const Id3v2Frame& f : frames_) {
        if (overInflated_) break;
        CountChapters(f, 1);
    }
    if (overInflated_) {
        // Refused whole: none of its frames is read, and what was inflated goes.
        frames_.clear();
        owned_.clear();
        data_ = QByteArray();
    }
}

bool Id3v2Frames::ParseHeader(const char* p, int version, bool plainSizes, Id3v2Frame* f, quint32* size) {
    if (IsPaddingAt(p, version)) return false;
    *size = version == 2 ? Be24(p + 3) : version == 4 && !plainSizes ? V24FrameSize(p + 4) : BigEndian32(p + 4);
    // A frame without a body, or whose ID is no frame ID, is stepped over: nothing else of it
    // is read.
    if (*size == 0 || !IsFrameIdAt(p, version)) return true;
    f->Version = version;
    f->Id = FrameIdAt(p, version);
    if (version == 2)
        f->Readable = QByteArrayView(p, 3) != "CRM";  // CRM is an encrypted meta frame
    else
        f->StatusFlags = quint8(p[8]);
    return true;
}

bool Id3v2Frames::SetBody(Id3v2Frame* f, QByteArrayView stored, bool tagUnsynchronised, qint64* used,
                          qint64 room, bool countOnly) const {
    const qsizetype headerSize = f->Version == 2 ? 6 : 10;
    QByteArrayView body = stored.sliced(headerSize);
    // The zlib stream of a compressed frame: inflated into the body, or only counted.
    const auto inflate = [&](QByteArrayView stream) {
        qint64 size = 0;
        QByteArray inflated;
        const Inflation result = Inflate(stream, room, countOnly ? nullptr : &inflated, &size);
        if (result == Inflation::OverBound) {
            overInflated_ = true;
            f->Readable = false;
            return false;
        }
        if (result == Inflation::NoStream) {
            f->Readable = false;
            return true;
        }
        *used += size;
        f->Compressed = stream;
        if (countOnly) f->Readable = false;  // its body is not there to be read
        else body = Own(std::move(inflated));
        return true;
    };
    if (f->Version == 3) {
        f->Stored = stored;
        const quint8 format = quint8(stored[9]);
        // Before the body: the decompressed size of a compressed frame (4 bytes), the
        // encryption method (1) and the group (1). An encrypted frame cannot be read; a
        // compressed one is inflated.
        const qsizetype skip = (format & 0x80 ? 4 : 0) + (format & 0x40 ? 1 : 0) + (format & 0x20 ? 1 : 0);
        if ((format & 0x40) || skip > body.size()) {
            f->Readable = false;
        } else {
            body = body.sliced(skip);
            if ((format & 0x80) && !inflate(body)) return false;
        }
    } else if (f->Version == 4) {
        const quint8 format = quint8(stored[9]);
        if ((format & 0x02) || tagUnsynchronised) body = Own(Resynchronised(body));
        qsizetype skip = 0;
        if (format & 0x40) skip += 1;  // group byte
        if (format & 0x04) skip += 1;  // encryption method
        if (format & 0x01) skip += 4;  // data length indicator
        if (format & 0x04) f->Readable = false;
        if (skip > body.size()) {
            f->Readable = false;
            skip = body.size();
        }
        body = body.sliced(skip);
        // Compressed with zlib, with or without a data length indicator.
        if ((format & 0x08) && f->Readable && !inflate(body)) return false;
    } else if (f->Id == "APIC") {
        // encoding, image format (3), picture type, description, data -> encoding, MIME
        // type, zero, picture type, ...
        if (body.size() >= 4)
            body = Own(QByteArray(body.data(), 1) + MimeOfImageFormat(body.sliced(1, 3)) + QByteArray(1, '\0') +
                       body.sliced(4).toByteArray());
        else
            f->Readable = false;
    }
    f->Body = body;
    return true;
}

qsizetype ChapterHeadSize(const Id3v2Frame& f) {
    const QByteArrayView b = f.Body;
    qsizetype head = StringEnd(b, 0, 0);
    if (head < 0) return -1;
    head += 1;
    if (f.Id == "CHAP") {
        head += 16;
    } else if (head + 2 <= b.size()) {
        const int entries = quint8(b[head + 1]);
        head += 2;
        for (int e = 0; e < entries && head >= 0; ++e) {
            const qsizetype n = StringEnd(b, head, 0);
            head = n < 0 ? -1 : head + n + 1;
        }
    } else {
        return -1;
    }
    return head > b.size() ? -1 : head;
}

void Id3v2Frames::CountChapters(const Id3v2Frame& parent, int depth) const {
    if (overInflated_ || depth > kMaxChapterDepth || !parent.Readable || (parent.Id != "CHAP" && parent.Id != "CTOC"))
        return;
    const qsizetype head = ChapterHeadSize(parent);
    if (head < 0) return;
    const QByteArrayView bytes = parent.Body.sliced(head);
    qsizetype pos = 0;
    while (pos + 10 <= bytes.size() && !overInflated_) {
        Id3v2Frame f;
        quint32 size = 0;
        if (!ParseHeader(bytes.data() + pos, parent.Version, plainSizes_, &f, &size)) break;
        if (qint64(size) > bytes.size() - pos - 10) break;
        if (size > 0 && !f.Id.isEmpty()) {
            // A chapter's own body is read to count the frames it holds; what a compressed
            // frame inflates to is only counted.
            const quint8 format = quint8(bytes[pos + 9]);
            const bool compressed = parent.Version == 3 ? (format & 0x80) : (format & 0x08);
            SetBody(&f, bytes.sliced(pos, 10 + qsizetype(size)), false, &counted_,
                    kMaxInflatedTotal - inflated_ - counted_, compressed);
            CountChapters(f, depth + 1);
        }
        pos += 10 + qsizetype(size);
    }
}

std::vector<Id3v2Frame> Id3v2Frames::EmbeddedFrames(const Id3v2Frame& parent, qsizetype from) const {
    std::vector<Id3v2Frame> out;
    if (!parent.Readable || parent.Version < 3 || from < 0 || from > parent.Body.size()) return out;
    const QByteArrayView bytes = parent.Body.sliced(from);
    qsizetype pos = 0;
    while (pos + 10 <= bytes.size()) {
        const char* p = bytes.data() + pos;
        Id3v2Frame f;
        quint32 size = 0;
        // The embedded frames' sizes are written as the tag's own are.
        if (!ParseHeader(p, parent.Version, plainSizes_, &f, &size)) break;
        if (qint64(size) > bytes.size() - pos - 10) break;
        if (size == 0 || f.Id.isEmpty()) {
            pos += 10 + qsizetype(size);
            continue;
        }
        // The bound on frames holds for the frames of chapters too, all of the tag's together.
        if (frames_.size() + embedded_ >= kMaxFrames) {
            truncated_ = true;
            break;
        }
        ++embedded_;
        // What the chapters' frames inflate to was counted with the tag; a chapter inside a
        // compressed one, not counted then, is held to the bound here.
        if (!SetBody(&f, bytes.sliced(pos, 10 + qsizetype(size)), false, &embeddedInflated_,
                     kMaxInflatedTotal - inflated_ - embeddedInflated_, false))
            break;
        out.push_back(f);
        pos += 10 + qsizetype(size);
    }
    return out;
}

qint64 tagio::AudioStartOf(ReadFile& file) {
    // After the tag as its header declares it (Id3v2TagBytes), whatever its version; a tag
    // declared larger than the file leaves no audio (the writers refuse it).
    ReadId3v2HeaderFrom(file);
    const Id3v2HeaderType& h = Id3v2Header;
    if (h.Identifier != "ID3" || h.Size.size() != 4) return 1;
    char head[10] = {'I', 'D', '3', char(h.MajorVersion), char(h.Revision), char(h.Flags)};
    std::memcpy(head + 6, h.Size.constData(), 4);
    return Id3v2TagBytes(head, 10) + 1;
}
