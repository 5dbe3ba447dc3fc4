/*
 * Builds MP3 test collections whose ID3v2 tags come in five shapes, and reads tags back for
 * comparison. CollectionTracks describes the tracks from a small table of albums in non-Latin
 * scripts. MakeCollection writes those descriptions and a large noise JPEG cover to a scratch
 * folder and runs a mutagen script that writes each file. TagLibDump and MutagenDumps turn a
 * file's tag into a map keyed by frame ID, plus "COMM:desc:lang" and "TXXX:desc" keys, and both
 * keep the first frame of an ID under its plain key, so the two maps compare. ExpectedAfterWrite
 * gives the map a track should have after the program writes it, and ExpectFrames checks a dump
 * against it.
 */
#include "tests/tagedit/collection_fixture.h"

#include "tests/support/library_support.h"
#include "tests/support/support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstring.h>

#include <gtest/gtest.h>

#include <iterator>

namespace tagedittest {

namespace {

// One album's texts in UTF-8, except the three-letter comment language, which is read as Latin-1;
// it holds two titles because CollectionTracks makes two tracks per album.
struct AlbumTexts {
    const char* artist;
    const char* album;
    const char* composer;
    const char* language;
    const char* description;
    const char* comment;
    const char* titles[2];
};

// Three albums in Cyrillic, Japanese and Greek; CollectionTracks picks them by index modulo the
// table size, so any `first` and `albums` stay in range.
const AlbumTexts kAlbums[] = {
    {"Пётр Чайковский", "Времена года", "Пётр Ильич Чайковский", "rus", "заметки", "Запись 1876 года",
     {"Январь. У камелька", "Февраль. Масленица"}},
    {"宇多田ヒカル", "初恋", "宇多田ヒカル", "jpn", "メモ", "日本語のコメント", {"あなた", "誓い"}},
    {"Μίκης Θεοδωράκης", "Ζορμπάς", "Μίκης Θεοδωράκης", "ell", "σημειώσεις", "Ελληνικό σχόλιο",
     {"Ο χορός του Ζορμπά", "Άρνηση"}},
};

// The user text (TXXX) frames every track gets, one with a non-Latin description. MakeCollection
// writes them and ExpectedAfterWrite expects them back, so both must read this one list.
const QList<QPair<QString, QString>>& UserTexts() {
    static const QList<QPair<QString, QString>> texts = {{QStringLiteral("CATALOGNUMBER"), QStringLiteral("ABC-0001")},
                                                         {QStringLiteral("版"), QStringLiteral("リマスター")}};
    return texts;
}

// Lowercase hex, the same form as Python's hexdigest in the dump script, so picture values from
// TagLib and mutagen compare as plain strings.
QString Md5(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Writes the tracks: mutagen's own tags (saved as ID3v2.4, or brought to ID3v2.3 first as
// its documentation asks), ID3v2.2 tags put together from frames, and unsynchronisation
// applied to mutagen's bytes (the whole tag in v2.3; every frame in v2.4, the picture frame
// with a data length indicator).
const char kMakeScript[] = R"(
import sys, json, struct, os
from mutagen.id3 import ID3, TPE1, TALB, TIT2, TRCK, TDRC, TCON, TPOS, TCOM, COMM, TXXX, APIC

def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

def unsyncsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]

def unsync(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] >= 0xE0 or data[i + 1] == 0):
            out.append(0)
    return bytes(out)

def split_tag(raw):
    assert raw[:3] == b"ID3"
    size = unsyncsafe(raw[6:10])
    return raw[:10], raw[10:10 + size], raw[10 + size:]

def unsync_v23(raw):
    head, body, audio = split_tag(raw)
    body = unsync(body)
    return b"ID3" + bytes([3, 0, head[5] | 0x80]) + syncsafe(len(body)) + body + audio

def unsync_v24(raw):
    head, body, audio = split_tag(raw)
    out = bytearray()
    pos = 0
    while pos + 10 <= len(body) and body[pos:pos + 4] != b"\0\0\0\0":
        fid = body[pos:pos + 4]
        size = unsyncsafe(body[pos + 4:pos + 8])
        flags = bytearray(body[pos + 8:pos + 10])
        data = body[pos + 10:pos + 10 + size]
        pos += 10 + size
        stored = unsync(data)
        flags[1] |= 0x02
        if fid == b"APIC":
            flags[1] |= 0x01
            stored = syncsafe(len(data)) + stored
        out += fid + syncsafe(len(stored)) + bytes(flags) + stored
    out += b"\0" * 256
    return b"ID3" + bytes([4, 0, head[5] | 0x80]) + syncsafe(len(out)) + bytes(out) + audio

def v22_frame(fid, body):
    return fid + struct.pack(">I", len(body))[1:] + body

def u16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")

def v22_tag(t, cover, audio):
    text = lambda fid, s: v22_frame(fid, b"\x01" + u16(s))
    f = text(b"TP1", t["artist"]) + text(b"TAL", t["album"]) + text(b"TT2", t["title"])
    f += text(b"TRK", t["track"]) + v22_frame(b"TYE", b"\x00" + t["year"].encode())
    f += v22_frame(b"TDA", b"\x00" + t["day"].encode())
    f += text(b"TCO", t["genre"]) + text(b"TPA", t["disc"]) + text(b"TCM", t["composer"])
    f += v22_frame(b"COM", b"\x01" + t["lang"].encode() + u16(t["cdesc"]) + b"\0\0" + u16(t["comment"]))
    for d, v in t["txxx"]:
        f += v22_frame(b"TXX", b"\x01" + u16(d) + b"\0\0" + u16(v))
    f += v22_frame(b"PIC", b"\x00JPG\x03Front\x00" + cover)
    f += b"\0" * 128
    return b"ID3\x02\x00\x00" + syncsafe(len(f)) + f + audio

def mutagen_tag(t, cover):
    tag = ID3()
    tag.add(TPE1(encoding=3, text=[t["artist"]]))
    tag.add(TALB(encoding=3, text=[t["album"]]))
    tag.add(TIT2(encoding=3, text=[t["title"]]))
    tag.add(TRCK(encoding=3, text=[t["track"]]))
    tag.add(TDRC(encoding=3, text=[t["date"]]))
    tag.add(TCON(encoding=3, text=[t["genre"]]))
    tag.add(TPOS(encoding=3, text=[t["disc"]]))
    tag.add(TCOM(encoding=3, text=[t["composer"]]))
    tag.add(COMM(encoding=3, lang=t["lang"], desc=t["cdesc"], text=[t["comment"]]))
    for d, v in t["txxx"]:
        tag.add(TXXX(encoding=3, desc=d, text=[v]))
    tag.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="Front", data=cover))
    return tag

plain, cover_path, tracks = sys.argv[1], sys.argv[2], json.load(open(sys.argv[3], encoding="utf-8"))
audio = open(plain, "rb").read()
cover = open(cover_path, "rb").read()
for t in tracks:
    path, style = t["path"], t["style"]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if style == "v22":
        open(path, "wb").write(v22_tag(t, cover, audio))
        continue
    open(path, "wb").write(audio)
    tag = mutagen_tag(t, cover)
    if style in ("v23", "v23u"):
        tag.update_to_v23()
        tag.save(path, v2_version=3)
    else:
        tag.save(path)
    if style in ("v23u", "v24u"):
        raw = open(path, "rb").read()
        open(path, "wb").write(unsync_v23(raw) if style == "v23u" else unsync_v24(raw))
)";

// Prints one JSON object per path, in argument order; a file mutagen cannot read gives an object
// holding only ERROR. VERSION is the tag's major version (2, 3 or 4); several values of a frame
// are joined by "/", and setdefault keeps the first APIC, COMM and text frame under the plain ID.
const char kDumpScript[] = R"(
import sys, json, hashlib
from mutagen.id3 import ID3
out = []
for path in sys.argv[1:]:
    d = {}
    try:
        tag = ID3(path, translate=False, load_v1=False)
    except Exception as e:
        out.append({"ERROR": str(e)})
        continue
    d["VERSION"] = str(tag.version[1])
    for key, frame in tag.items():
        fid = frame.FrameID
        if fid == "APIC":
            d.setdefault("APIC", "%d:%d:%s" % (frame.type, len(frame.data), hashlib.md5(frame.data).hexdigest()))
        elif fid == "COMM":
            d["COMM:%s:%s" % (frame.desc, frame.lang)] = "/".join(frame.text)
            d.setdefault("COMM", "/".join(frame.text))
        elif fid == "TXXX":
            d["TXXX:%s" % frame.desc] = "/".join(frame.text)
        elif hasattr(frame, "text"):
            d.setdefault(fid, "/".join(str(t) for t in frame.text))
    out.append(d)
print(json.dumps(out))
)";

}  // namespace

// A fixed order of all five shapes, for tests that loop over every style.
const QList<TagStyle>& AllTagStyles() {
    static const QList<TagStyle> styles = {TagStyle::Mutagen24, TagStyle::Mutagen23, TagStyle::Built22,
                                           TagStyle::Unsync23, TagStyle::Unsync24};
    return styles;
}

// These names are also the "style" values the make script tests and the folder and album suffixes,
// so they must match the script's "v22", "v23", "v23u" and "v24u" checks; any other name falls
// through to mutagen's default v2.4 save.
QString StyleName(TagStyle style) {
    switch (style) {
    case TagStyle::Mutagen24: return QStringLiteral("v24");
    case TagStyle::Mutagen23: return QStringLiteral("v23");
    case TagStyle::Built22: return QStringLiteral("v22");
    case TagStyle::Unsync23: return QStringLiteral("v23u");
    case TagStyle::Unsync24: return QStringLiteral("v24u");
    }
    // Reached only for a value outside the enum; the script would then save such a track as v2.4.
    return QString();
}

// Makes `albums` albums starting at table entry `first`, two tracks each. For example, first = 2
// and albums = 2 gives the Greek album and then the Russian one, since (2 + 0) % 3 = 2 and (2 + 1)
// % 3 = 0.
QList<CollectionTrack> CollectionTracks(const QString& root, TagStyle style, int albums, int first) {
    QList<CollectionTrack> out;
    for (int a = 0; a < albums; ++a) {
        const AlbumTexts& at = kAlbums[(first + a) % int(std::size(kAlbums))];
        for (int k = 1; k <= 2; ++k) {
            CollectionTrack t;
            t.style = style;
            // The two-argument arg fills %1 and %2, and the next two calls fill %3 and %4, giving
            // for example root/v23/1/01.mp3. The literal "0" makes 01 and 02 only because k is 1
            // or 2.
            t.path = QStringLiteral("%1/%2/%3/0%4.mp3").arg(root, StyleName(style)).arg(a + 1).arg(k);
            t.artist = QString::fromUtf8(at.artist);
            // The style suffix keeps albums of different styles apart when one library holds
            // several collections.
            t.album = QString::fromUtf8(at.album) + QLatin1Char(' ') + StyleName(style);
            t.title = QString::fromUtf8(at.titles[k - 1]);
            t.composer = QString::fromUtf8(at.composer);
            t.number = k;
            t.commentLanguage = QString::fromLatin1(at.language);
            t.commentDescription = QString::fromUtf8(at.description);
            t.comment = QString::fromUtf8(at.comment);
            out << t;
        }
    }
    return out;
}

// Built once per process. The fixed seed 34 makes the same noise on every run, so the cover's size
// and MD5 are repeatable, and quality 100 keeps the JPEG near the size range MakeCollection
// asserts.
const QByteArray& CollectionCover() {
    static const QByteArray cover = [] {
        // Noise compresses badly: 720 x 720 pixels make a JPEG of about 1 MB.
        QImage image(720, 720, QImage::Format_RGB32);
        QRandomGenerator random(34);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Each pixel takes a random RGB value with its alpha byte forced to opaque.
            for (int x = 0; x < image.width(); ++x) line[x] = random.generate() | 0xFF000000u;
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 100);
        return bytes;
    }();
    return cover;
}

// The APIC value both dumps produce for the cover: picture type 3, then byte count, then MD5.
// Every style writes type 3, whether as mutagen's APIC or the hand-built v2.2 PIC frame.
QString CoverDumpValue() {
    return QStringLiteral("3:%1:%2").arg(CollectionCover().size()).arg(Md5(CollectionCover()));
}

// ASSERT failures return early from this function and fail the calling test, so a caller must not
// go on reading files that were never written.
void MakeCollection(const QList<CollectionTrack>& tracks) {
    ASSERT_FALSE(librarytest::PlainMp3().isEmpty()) << "lame could not make the test track";
    const QByteArray& cover = CollectionCover();
    ASSERT_GT(cover.size(), 800 * 1000);
    ASSERT_LT(cover.size(), 1500 * 1000);
    const QString work = testsupport::NewScratchFolder(QStringLiteral("collection"));
    const QString coverPath = work + QStringLiteral("/cover.jpg");
    const QString listPath = work + QStringLiteral("/tracks.json");
    ASSERT_TRUE(testsupport::WriteAll(coverPath, cover));
    QJsonArray list;
    for (const CollectionTrack& t : tracks) {
        QJsonArray userTexts;
        for (const auto& u : UserTexts()) userTexts.append(QJsonArray{u.first, u.second});
        // "date" feeds mutagen's TDRC frame, while "year" and "day" feed the hand-built v2.2 TYE
        // and TDA frames; the remaining fields are shared by every style.
        list.append(QJsonObject{{"path", t.path},
                                {"style", StyleName(t.style)},
                                {"artist", t.artist},
                                {"album", t.album},
                                {"title", t.title},
                                {"track", t.TrackText()},
                                {"date", QStringLiteral("2004-05-06")},
                                {"year", kCollectionYear},
                                {"day", kCollectionDate},
                                {"genre", kCollectionGenre},
                                {"disc", kCollectionDisc},
                                {"composer", t.composer},
                                {"lang", t.commentLanguage},
                                {"cdesc", t.commentDescription},
                                {"comment", t.comment},
                                {"txxx", userTexts}});
    }
    ASSERT_TRUE(testsupport::WriteAll(listPath, QJsonDocument(list).toJson(QJsonDocument::Compact)));
    // One Python run writes every track; on a nonzero exit the script's stderr is printed with the
    // failure.
    const auto r = testsupport::Python(QString::fromLatin1(kMakeScript), {librarytest::PlainMp3(), coverPath, listPath});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Opens the file without reading audio properties. A file TagLib cannot open, or one with no ID3v2
// tag, gives an empty map.
TagDump TagLibDump(const QString& path) {
    TagDump out;
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    TagLib::ID3v2::Tag* tag = f.isValid() ? f.ID3v2Tag() : nullptr;
    if (!tag) return out;
    out[QStringLiteral("VERSION")] = QString::number(tag->header()->majorVersion());
    auto text = [](const TagLib::String& s) { return QString::fromStdWString(s.toWString()); };
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
        const QString id = QString::fromLatin1(frame->frameID().data(), int(frame->frameID().size()));
        // The order of the casts matters: the user text frame is a kind of text frame, so it must
        // be tried before the generic branch, which would otherwise give its toString.
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            const TagLib::ByteVector data = picture->picture();
            const QByteArray bytes(data.data(), int(data.size()));
            if (!out.contains(id))
                out[id] = QStringLiteral("%1:%2:%3").arg(int(picture->type())).arg(bytes.size()).arg(Md5(bytes));
        } else if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
            const QString language = QString::fromLatin1(comment->language().data(), int(comment->language().size()));
            out[QStringLiteral("COMM:%1:%2").arg(text(comment->description()), language)] = text(comment->text());
            if (!out.contains(id)) out[id] = text(comment->text());
        } else if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
            const TagLib::StringList fields = user->fieldList();
            // A TXXX field list starts with the description, so the value is the last field; a
            // frame with no value gives an empty text.
            out[QStringLiteral("TXXX:") + text(user->description())] = fields.size() > 1 ? text(fields.back()) : QString();
        } else if (!out.contains(id)) {
            out[id] = text(frame->toString());
        }
    }
    return out;
}

QList<TagDump> MutagenDumps(const QStringList& paths) { return PythonDumps(QString::fromLatin1(kDumpScript), paths); }

// The exit code is only expected, not asserted, so the dumps still come back. The list is padded
// with "no answer" ERROR entries so that callers indexing by path stay in range when the script
// printed too few or invalid JSON.
QList<TagDump> PythonDumps(const QString& script, const QStringList& paths) {
    QList<TagDump> out;
    const auto r = testsupport::Python(script, paths);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray list = QJsonDocument::fromJson(r.out).array();
    for (const QJsonValue& v : list) {
        TagDump d;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) d[it.key()] = it.value().toString();
        out << d;
    }
    while (out.size() < paths.size()) out << TagDump{{QStringLiteral("ERROR"), QStringLiteral("no answer")}};
    return out;
}

// The program writes ID3v2.3, so the version is 3 and the date is split into TYER and TDAT.
// Comment keys are expected only when `commentKept` is true.
TagDump ExpectedAfterWrite(const CollectionTrack& t, const QString& trackText, bool commentKept) {
    TagDump d{{QStringLiteral("VERSION"), QStringLiteral("3")},
              {QStringLiteral("TPE1"), t.artist},
              {QStringLiteral("TALB"), t.album},
              {QStringLiteral("TIT2"), t.title},
              {QStringLiteral("TRCK"), trackText},
              {QStringLiteral("TYER"), kCollectionYear},
              {QStringLiteral("TDAT"), kCollectionDate},
              {QStringLiteral("TCON"), kCollectionGenre},
              {QStringLiteral("TPOS"), kCollectionDisc},
              {QStringLiteral("TCOM"), t.composer},
              {QStringLiteral("APIC"), CoverDumpValue()}};
    for (const auto& u : UserTexts()) d[QStringLiteral("TXXX:") + u.first] = u.second;
    if (commentKept) {
        d[QStringLiteral("COMM")] = t.comment;
        d[QStringLiteral("COMM:%1:%2").arg(t.commentDescription, t.commentLanguage)] = t.comment;
    }
    return d;
}

// Each expected key must match, with an absent key shown as "<missing>". Extra keys pass unchecked
// except TXXX and COMM keys: no extra TXXX key is allowed, and one extra COMM key is allowed only
// when no COMM key is expected, such as a comment the writer adds when `commentKept` is false.
void ExpectFrames(const TagDump& actual, const TagDump& expected, const QString& what) {
    SCOPED_TRACE(what.toStdString());
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(actual.value(it.key(), QStringLiteral("<missing>")).toStdString(), it.value().toStdString())
            << it.key().toStdString();
    for (const QString& prefix : {QStringLiteral("TXXX:"), QStringLiteral("COMM:")}) {
        QStringList extra;
        bool anyExpected = false;
        for (auto it = expected.begin(); it != expected.end(); ++it) anyExpected |= it.key().startsWith(prefix);
        for (auto it = actual.begin(); it != actual.end(); ++it)
            if (it.key().startsWith(prefix) && !expected.contains(it.key())) extra << it.key();
        const qsizetype allowed = prefix == QStringLiteral("COMM:") && !anyExpected ? 1 : 0;
        EXPECT_LE(extra.size(), allowed) << extra.join(QLatin1Char(',')).toStdString();
    }
}

void ExpectTagLibFrames(const QString& path, const TagDump& expected) {
    TagDump taglib = expected;
    // TagLib gives the year and the date of an ID3v2.3 tag as one TDRC text.
    taglib.remove(QStringLiteral("TYER"));
    taglib.remove(QStringLiteral("TDAT"));
    // The combined text is the "date" value MakeCollection hands the script, so every style must
    // read back to it.
    taglib[QStringLiteral("TDRC")] = QStringLiteral("2004-05-06");
    ExpectFrames(TagLibDump(path), taglib, QStringLiteral("TagLib ") + path);
}

}  // namespace tagedittest
