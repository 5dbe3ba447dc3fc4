// The frame walker over ID3v2 tags of versions 2.2, 2.3 and 2.4.

#include "app/tags/id3frames.h"
#include "app/tags/id3internal.h"

#include <algorithm>
#include <cstring>

using namespace tagio;

namespace {

// The frames besides those beginning with "T" or "W" that a walk steps through; any other ID
// (zero padding included) ends it.
bool IsKnownFrameId(const QByteArray& id, int version) {
    static const char* const kIds[] = {"AENC", "APIC", "COMM", "COMR", "ENCR", "EQUA", "ETCO", "GEOB", "GRID",
                                       "IPLS", "LINK", "MCDI", "MLLT", "OWNE", "PRIV", "PCNT", "POPM", "POSS",
                                       "RBUF", "RVAD", "RVRB", "SYLT", "SYTC", "UFID", "USER", "USLT"};
    // Frames that only v2.4 defines (its text frames begin with "T").
    static const char* const kV24Ids[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN"};
    if (id.startsWith('T') || id.startsWith('W')) return true;
    for (const char* k : kIds)
        if (id == k) return true;
    if (version == 4)
        for (const char* k : kV24Ids)
            if (id == k) return true;
    return false;
}

// The v2.3 ID of a standard v2.2 frame; empty for one v2.3 has no frame for.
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
        {"WPB", "WPUB"}, {"WXX", "WXXX"}};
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

// Whether `id` has the form of a frame identifier (four capitals or digits), listed or not.
bool IsFrameIdShape(const char* id) {
    for (int i = 0; i < 4; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

// Whether the v2.4 frames from `pos` to `end` on, their sizes read as plain numbers (`plain`)
// or as V24FrameSize reads them, each end where a frame header, the padding or the tag's end
// begins. A frame the walk does not know (a chapter, say) ends it as it ends the reading walk;
// only a size past the tag's end, or a header that is neither a frame's nor padding, means the
// sizes were read wrongly. `headerAt(pos, out)` gives the 10 bytes of a frame header.
template <typename HeaderAt>
bool V24SizesFit(const HeaderAt& headerAt, qint64 pos, qint64 end, bool plain) {
    char p[10];
    while (pos + 10 <= end) {
        if (!headerAt(pos, p)) return false;
        if (std::all_of(p, p + 10, [](char c) { return c == 0; })) return true;  // padding
        if (!IsFrameIdShape(p)) return false;
        if (!IsKnownFrameId(QByteArray(p, 4), 4)) return true;
        const quint32 size = plain ? BigEndian32(p + 4) : V24FrameSize(p + 4);
        if (qint64(size) > end - pos - 10) return false;
        pos += 10 + size;
    }
    return true;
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
    data_.clear();
    owned_.clear();
    frames_.clear();
}

QByteArrayView Id3v2Frames::Own(QByteArray bytes) {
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

bool Id3v2Frames::ReadFrom(ReadFile& file, bool pictures) {
    Clear();
    ReadId3v2HeaderFrom(file);
    const Id3v2HeaderType& h = Id3v2Header;
    if (h.Identifier != "ID3" || h.MajorVersion < 2 || h.MajorVersion > 4 || file.Size() < 10) return false;
    version_ = h.MajorVersion;
    tagEnd_ = h.TagEnd();
    const quint8 flags = h.Flags;

    // The tag's bytes, as far as the file holds them. A v2.2 or v2.3 tag unsynchronised as a
    // whole is read whole; any other is read as the walk goes, so that the pictures' bodies
    // need not be read (bytes not read are never looked at).
    const qint64 tagBytes = std::min<qint64>(h.TagSize(), file.Available(11));
    const bool wholeTag = pictures || (version_ <= 3 && (flags & 0x80));
    qint64 loaded = 0;  // bytes of data_ read (or passed over) from the start
    const auto load = [&](qint64 upTo) {
        upTo = std::min(upTo, tagBytes);
        if (upTo <= loaded) return file.Ok();
        const qint64 to = std::min(tagBytes, std::max(upTo, loaded + 65536));
        if (!file.ReadAt(11 + loaded, data_.data() + loaded, to - loaded)) return false;
        loaded = to;
        return true;
    };
    if (wholeTag) {
        data_ = file.ReadAt(11, tagBytes);
        loaded = tagBytes;
    } else {
        data_ = QByteArray(qsizetype(tagBytes), Qt::Uninitialized);
    }
    if (!file.Ok()) return true;
    if (version_ <= 3 && (flags & 0x80)) {
        data_ = Resynchronised(data_);
        loaded = data_.size();
    }
    // A compressed v2.2 tag has no frames a reader can use.
    if (version_ == 2 && (flags & 0x40)) return true;

    qint64 pos = 0;
    if (version_ >= 3 && (flags & 0x40)) {
        if (!load(4)) return true;
        // v2.3: the size field counts the bytes after it; v2.4: a syncsafe size of the whole
        // extended header.
        if (data_.size() < 4) return true;
        pos = version_ == 3 ? qint64(BigEndian32(data_.constData())) + 4 : qint64(Syncsafe32(data_.constData()));
        if (pos < 6) return true;
    }

    // Some taggers write v2.4 frame sizes as plain numbers: where the syncsafe reading leads
    // the walk astray and the plain one does not, the whole tag is read with plain sizes.
    // (A tag read as the walk goes gives the walks its headers from the file.)
    bool plainSizes = false;
    if (version_ == 4) {
        const auto header = [&](qint64 at, char* out) {
            if (at + 10 <= loaded) {
                std::memcpy(out, data_.constData() + at, 10);
                return true;
            }
            return file.ReadAt(11 + at, out, 10);
        };
        plainSizes = !V24SizesFit(header, pos, tagBytes, false) && V24SizesFit(header, pos, tagBytes, true);
    }
    const qint64 headerSize = version_ == 2 ? 6 : 10;
    const qint64 end = data_.size();
    while (pos + headerSize <= end) {
        if (!load(pos + headerSize)) break;
        const char* p = data_.constData() + pos;
        Id3v2Frame f;
        f.Version = version_;
        quint32 size = 0;
        quint8 format = 0;
        if (version_ == 2) {
            const QByteArray id(p, 3);
            size = Be24(p + 3);
            f.Id = V23IdOf(id);
            if (f.Id.isEmpty()) {
                // CRM (encrypted meta frame) and unlisted text and URL frames are stepped over.
                if (!(id.startsWith('T') || id.startsWith('W') || id == "CRM")) break;
                f.Id = id;
                f.Readable = id != "CRM";
            }
        } else {
            f.Id = QByteArray(p, 4);
            if (!IsKnownFrameId(f.Id, version_)) break;
            size = version_ == 4 && !plainSizes ? V24FrameSize(p + 4) : BigEndian32(p + 4);
            f.StatusFlags = quint8(p[8]);
            format = quint8(p[9]);
        }
        if (qint64(size) > end - pos - headerSize) break;
        if (!pictures && f.Id == "APIC") {
            // Walked over, not read.
            f.Readable = false;
            frames_.push_back(f);
            pos += headerSize + size;
            loaded = std::max(loaded, pos);
            continue;
        }
        if (!load(pos + headerSize + size)) break;
        QByteArrayView body(p + headerSize, qsizetype(size));
        if (version_ == 3) {
            f.Stored = QByteArrayView(p, qsizetype(headerSize + size));
            // Compression (with its 4-byte size) and encryption make the body unreadable; a
            // group byte is no part of it.
            if (format & 0xC0) f.Readable = false;
            else if (format & 0x20) body = body.size() >= 1 ? body.sliced(1) : body;
        } else if (version_ == 4) {
            if ((format & 0x02) || (flags & 0x80)) body = Own(Resynchronised(body));
            qsizetype skip = 0;
            if (format & 0x40) skip += 1;  // group byte
            if (format & 0x04) skip += 1;  // encryption method
            if (format & 0x01) skip += 4;  // data length indicator
            if (format & 0x0C) f.Readable = false;
            if (skip > body.size()) {
                f.Readable = false;
                skip = body.size();
            }
            body = body.sliced(skip);
        } else if (f.Id == "APIC") {
            // encoding, image format (3), picture type, description, data -> encoding, MIME
            // type, zero, picture type, ...
            if (body.size() >= 4)
                body = Own(QByteArray(body.data(), 1) + MimeOfImageFormat(body.sliced(1, 3)) + QByteArray(1, '\0') +
                           body.sliced(4).toByteArray());
            else
                f.Readable = false;
        }
        f.Body = body;
        frames_.push_back(f);
        pos += headerSize + size;
    }
    return true;
}

qint64 tagio::AudioStartOf(ReadFile& file) {
    ReadId3v2HeaderFrom(file);
    const Id3v2HeaderType& h = Id3v2Header;
    if (h.Identifier != "ID3" || h.MajorVersion < 2 || h.MajorVersion > 4) return 1;
    return h.TagEnd();
}
