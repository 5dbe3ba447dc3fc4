// Tags as other programs write them, through every tag-editing writer: podcast chapters before
// the picture, iTunes' frames and comments, replay-gain frames, v2.2 IDs in a v2.3 tag, an
// extended-header flag without a header, plain v2.4 sizes, LAME's own comment, several artists
// in one frame, an album artist, track texts no number holds, a whole date as the year and a
// free-format file. After each writer mutagen and TagLib read every frame of before (in its
// v2.3 form), changed only where the writer changes it, and the audio bytes are the same.

#include "tests/tagedit/collection_fixture.h"
#include "tests/tagedit/super_tagging_fixture.h"

#include "app/core/services.h"
#include "app/settings/store.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/tagedit.h"
#include "app/tagedit/tagedit_internal.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QRadioButton>

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstring.h>
#include <taglib/unknownframe.h>

#include <gtest/gtest.h>

#include <functional>

namespace tagedittest {
namespace {

// Makes the files: argv plain MP3, free-format MP3, LAME --tc MP3, folder, cover. Prints the
// names made.
const char kForeignMakeScript[] = R"PY(
import sys, os, struct, json, shutil
from mutagen.id3 import (ID3, TIT2, TPE1, TPE2, TALB, TRCK, TYER, TDRC, TCON, COMM, APIC, CHAP, CTOC,
                         CTOCFlags, GRP1, TCMP, RVA2, TXXX)

def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

def unsyncsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]

def split(path):
    raw = open(path, "rb").read()
    assert raw[:3] == b"ID3", path
    size = unsyncsafe(raw[6:10])
    return raw[:10], raw[10:10 + size], raw[10 + size:]

def frames_of(head, body):
    v = head[3]
    out, pos = [], 0
    while pos + 10 <= len(body) and body[pos:pos + 1] not in (b"\0",):
        fid = body[pos:pos + 4]
        size = unsyncsafe(body[pos + 4:pos + 8]) if v == 4 else struct.unpack(">I", body[pos + 4:pos + 8])[0]
        out.append([fid, body[pos + 8:pos + 10], body[pos + 10:pos + 10 + size]])
        pos += 10 + size
    return out

def rebuild(path, head, frames, plain_sizes=False, flags=None, padding=64):
    v = head[3]
    body = b""
    for fid, fl, data in frames:
        size = struct.pack(">I", len(data)) if (v == 3 or plain_sizes) else syncsafe(len(data))
        body += fid + size + fl + data
    body += b"\0" * padding
    audio = split(path)[2]
    h = b"ID3" + bytes([v, 0, head[5] if flags is None else flags]) + syncsafe(len(body))
    open(path, "wb").write(h + body + audio)

def base(tag, v23, **kw):
    enc = 1 if v23 else 3
    tag.add(TIT2(encoding=enc, text=[kw.get("title", "Title")]))
    tag.add(TPE1(encoding=enc, text=kw.get("artist", ["Artist"])))
    tag.add(TALB(encoding=enc, text=["Album"]))
    tag.add(TRCK(encoding=enc, text=[kw.get("track", "3/12")]))
    if v23:
        tag.add(TYER(encoding=enc, text=[kw.get("year", "2004")]))
    else:
        tag.add(TDRC(encoding=enc, text=["2004"]))
    tag.add(TCON(encoding=enc, text=["Rock"]))

def save(tag, path, v23, sep="/"):
    if v23:
        tag.save(path, v2_version=3, v23_sep=sep)
    else:
        tag.save(path)

def add_tagged(path, plain, v23, extra, **kw):
    shutil.copy(plain, path)
    tag = ID3()
    base(tag, v23, **kw)
    extra(tag, 1 if v23 else 3)
    save(tag, path, v23, kw.get("sep", "/"))

plain, freeformat, lametc, folder, cover_path = sys.argv[1:6]
cover = open(cover_path, "rb").read()
os.makedirs(folder, exist_ok=True)
P = lambda name: os.path.join(folder, name + ".mp3")
made = []

# Chapters of a podcast (v2.4), placed before the picture.
def chapters(tag, enc):
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["Podcast notes"]))
    tag.add(CHAP(element_id="ch0", start_time=0, end_time=500, sub_frames=[TIT2(encoding=enc, text=["Intro"])]))
    tag.add(CHAP(element_id="ch1", start_time=500, end_time=1000, sub_frames=[TIT2(encoding=enc, text=["Talk"])]))
    tag.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=["ch0", "ch1"],
                 sub_frames=[TIT2(encoding=enc, text=["Contents"])]))
    tag.add(APIC(encoding=enc, mime="image/jpeg", type=3, desc="", data=cover))
    tag.add(TXXX(encoding=enc, desc="PODCAST", text=["yes"]))
add_tagged(P("chapters"), plain, False, chapters)
head, body, _ = split(P("chapters"))
fr = frames_of(head, body)
fr.sort(key=lambda f: 1 if f[0] == b"APIC" else (2 if f[0] == b"TXXX" else 0))
rebuild(P("chapters"), head, fr)
made.append("chapters")

# iTunes' grouping and compilation frames (v2.3).
def itunes(tag, enc):
    tag.add(GRP1(encoding=enc, text=["Grouping"]))
    tag.add(TCMP(encoding=enc, text=["1"]))
    tag.add(APIC(encoding=enc, mime="image/jpeg", type=3, desc="", data=cover))
add_tagged(P("itunes"), plain, True, itunes)
made.append("itunes")

# RVA2 left in a v2.3 tag, as mutagen's update_to_v23 leaves it.
def rva2(tag, enc):
    tag.add(RVA2(desc="track", channel=1, gain=-3.5, peak=0.9))
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["With replay gain"]))
add_tagged(P("rva2"), plain, True, rva2)
made.append("rva2")

# An RGAD frame (old replay gain) early in a v2.3 tag.
def nothing(tag, enc):
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["After RGAD"]))
    tag.add(APIC(encoding=enc, mime="image/jpeg", type=3, desc="", data=cover))
add_tagged(P("rgad"), plain, True, nothing)
head, body, _ = split(P("rgad"))
fr = frames_of(head, body)
fr.insert(1, [b"RGAD", b"\0\0", bytes.fromhex("00000000") + bytes.fromhex("2c5e") + bytes.fromhex("4c3a")])
rebuild(P("rgad"), head, fr)
made.append("rgad")

# A v2.3 tag with v2.2 frame IDs padded by a zero byte, as old iTunes versions wrote.
shutil.copy(plain, P("v22ids"))
def t(s):
    return b"\x01\xff\xfe" + s.encode("utf-16-le")
fr = [[b"TT2\0", b"\0\0", t("Old iTunes title")], [b"TP1\0", b"\0\0", t("Old iTunes artist")],
      [b"TAL\0", b"\0\0", t("Old iTunes album")], [b"TRK\0", b"\0\0", t("4/9")],
      [b"TYE\0", b"\0\0", b"\x002001"], [b"TCO\0", b"\0\0", t("Pop")],
      [b"COM\0", b"\0\0", b"\x01eng\xff\xfe\0\0" + "\ufeffOld comment".encode("utf-16-le")]]
open(P("v22ids"), "wb").write(b"ID3\x03\x00\x00" + syncsafe(0) + open(plain, "rb").read())
rebuild(P("v22ids"), b"ID3\x03\x00\x00\0\0\0\0", fr)
made.append("v22ids")

# A v2.4 tag whose extended-header flag is set while no extended header follows.
def comment(tag, enc):
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["Flag without header"]))
    tag.add(APIC(encoding=enc, mime="image/jpeg", type=3, desc="", data=cover))
add_tagged(P("extflag"), plain, False, comment)
head, body, _ = split(P("extflag"))
rebuild(P("extflag"), head, frames_of(head, body), flags=0x40)
made.append("extflag")

# A v2.4 tag with plain frame sizes and a long text holding capitals that look like frame IDs.
def longtext(tag, enc):
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["Plain sizes"]))
    tag.add(TXXX(encoding=enc, desc="NOTES", text=["THIS TEXT HAS WORDS LIKE TALB AND TPE1 INSIDE " * 6]))
    tag.add(APIC(encoding=enc, mime="image/jpeg", type=3, desc="", data=cover))
add_tagged(P("plainsizes"), plain, False, longtext)
head, body, _ = split(P("plainsizes"))
rebuild(P("plainsizes"), head, frames_of(head, body), plain_sizes=True)
made.append("plainsizes")

# LAME 3.100's own tag with --tc: a UTF-16 comment after an empty description without BOM.
shutil.copy(lametc, P("lametc"))
made.append("lametc")

# Several artists in one UTF-16 v2.3 frame, each with its byte-order mark.
def multi(tag, enc):
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["Two artists"]))
add_tagged(P("multivalue"), plain, True, multi, artist=["First Artist", "Second Artist"], sep=None)
made.append("multivalue")

# iTunes' normalisation comment before the user's comment, and a gap comment.
def itunnorm(tag, enc):
    tag.add(COMM(encoding=enc, lang="eng", desc="iTunNORM",
                 text=[" 000002C8 000002A5 00001D2F 00001A3C 00013D8A 00013D8A 00007F59 00007F1D 000098A0 000098A0"]))
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["The user's comment"]))
    tag.add(COMM(encoding=enc, lang="eng", desc="iTunPGAP", text=["0"]))
add_tagged(P("itunnorm"), plain, True, itunnorm)
made.append("itunnorm")

# An album artist.
def band(tag, enc):
    tag.add(TPE2(encoding=enc, text=["The Band"]))
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["Album artist"]))
add_tagged(P("albumartist"), plain, True, band)
made.append("albumartist")

# Track texts a number cannot hold.
add_tagged(P("track123"), plain, True, lambda tag, enc: None, track="123/150")
made.append("track123")
add_tagged(P("trackA1"), plain, True, lambda tag, enc: None, track="A1")
made.append("trackA1")

# A whole date in TYER.
add_tagged(P("tyerdate"), plain, True, lambda tag, enc: None, year="2004-05-06")
made.append("tyerdate")

# A free-format file (bit-rate index 0), tagged by mutagen.
def ff(tag, enc):
    tag.add(COMM(encoding=enc, lang="eng", desc="", text=["Free format"]))
add_tagged(P("freeformat"), freeformat, True, ff)
made.append("freeformat")

print(json.dumps(made))
)PY";

// What mutagen reads, in the v2.3 form of the tag: frames by their key (a comment without a
// description as "COMM"), TYER as stored, frames mutagen does not know as "RAW:<id>".
const char kForeignDumpScript[] = R"PY(
import sys, json, hashlib
from mutagen.id3 import ID3
def md5(b):
    return hashlib.md5(b).hexdigest()
def value(frame):
    if frame.FrameID == "APIC":
        return "%d:%s" % (frame.type, md5(frame.data))
    if frame.FrameID in ("CHAP", "CTOC"):
        return frame.pprint()
    if frame.FrameID == "RVA2":
        return "%s:%d:%.3f:%.3f" % (frame.desc, frame.channel, frame.gain, frame.peak)
    if hasattr(frame, "text"):
        return "/".join(str(t) for t in frame.text)
    return frame.pprint()
out = []
for path in sys.argv[1:]:
    d = {}
    try:
        tag = ID3(path, load_v1=False)
    except Exception as e:
        out.append({"ERROR": str(e)})
        continue
    d["VERSION"] = str(tag.version[1])
    raw = ID3(path, load_v1=False, translate=False)
    tag.update_to_v23()
    for key, frame in tag.items():
        if frame.FrameID == "COMM" and frame.desc == "":
            key = "COMM"
        d[key] = value(frame)
    if "TYER" in raw:
        d["TYER"] = value(raw["TYER"])
    for raw in tag.unknown_frames:
        d["RAW:" + raw[:4].decode("latin-1")] = md5(raw[10:])
    out.append(d)
print(json.dumps(out, ensure_ascii=False))
)PY";

using Dump = TagDump;

// Gives the digest as lowercase hex, the same form as Python's hexdigest, so the pictures and
// unknown frames of both dumps are compared by their content rather than their size.
QString Md5Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QString Text(const TagLib::String& s) { return QString::fromStdWString(s.toWString()); }

// Declared ahead because Embedded and FrameValue call each other: a chapter's value lists its
// embedded frames, and each of those is printed by FrameValue again.
QString FrameValue(TagLib::ID3v2::Frame* frame);

// The embedded frames of a chapter or table of contents.
QString Embedded(const TagLib::ID3v2::FrameList& frames) {
    // Stays empty for a chapter or table of contents without embedded frames, so its value then
    // ends at the colon.
    QStringList out;
    // Each embedded frame becomes "ID=value", so the chapter made as ch0 gives "TIT2=Intro";
    // several are joined with ';' in the order TagLib lists them.
    for (TagLib::ID3v2::Frame* f : frames)
        out << QString::fromLatin1(f->frameID().data(), int(f->frameID().size())) + QLatin1Char('=') + FrameValue(f);
    return out.join(QLatin1Char(';'));
}

// The checks run from the most specific frame type to the most general. Text frames come first so
// that multi-valued frames, such as the two artists in one frame, keep every value joined by '/'.
// Anything matched by none of the casts falls back to TagLib's own toString.
QString FrameValue(TagLib::ID3v2::Frame* frame) {
    // TXXX derives from this class, but TagLibFrameDump handles TXXX before calling here, so its
    // description field is not joined in.
    if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
        QStringList values;
        // Walks fieldList rather than toString, so each value of a multi-valued frame becomes its
        // own entry and the whole list is then joined with '/'.
        for (const TagLib::String& s : text->fieldList()) values << Text(s);
        return values.join(QLatin1Char('/'));
    }
    // Start and end times in milliseconds, then the embedded frames, so ch1 gives
    // "500-1000:TIT2=Talk"; a writer that moves the times or drops the sub-title changes the
    // value.
    if (auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame))
        return QStringLiteral("%1-%2:").arg(chapter->startTime()).arg(chapter->endTime()) +
               Embedded(chapter->embeddedFrameList());
    // The top-level and ordered flags come first, then the child element IDs joined by commas,
    // then the embedded frames, so a reordered or lost child shows up as a changed value.
    if (auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame)) {
        QStringList children;
        for (const TagLib::ByteVector& c : toc->childElements()) children << QString::fromLatin1(c.data(), int(c.size()));
        return QStringLiteral("%1%2:").arg(toc->isTopLevel()).arg(toc->isOrdered()) + children.join(QLatin1Char(',')) +
               QLatin1Char(':') + Embedded(toc->embeddedFrameList());
    }
    // Frames TagLib cannot parse, such as the RGAD frame or the v2.2 IDs, are compared by the MD5
    // of their body, so any byte a writer alters there shows.
    if (auto* unknown = dynamic_cast<TagLib::ID3v2::UnknownFrame*>(frame))
        return Md5Hex(QByteArray(unknown->data().data(), int(unknown->data().size())));
    return Text(frame->toString());
}

// What TagLib reads, keyed as the mutagen dump is (TagLib shows the year as TDRC).
Dump TagLibFrameDump(const QString& path) {
    Dump out;
    // The second argument turns off reading audio properties; only the tag is needed, and the
    // free-format file need not be measured.
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    // An invalid file or one without an ID3v2 tag gives an empty dump; ExpectKept then reports the
    // VERSION as wrong and every frame as lost.
    TagLib::ID3v2::Tag* tag = f.isValid() ? f.ID3v2Tag() : nullptr;
    if (!tag) return out;
    // Only the major version is kept; ExpectKept requires "3" after each writer, including for the
    // v2.4 inputs.
    out[QStringLiteral("VERSION")] = QString::number(tag->header()->majorVersion());
    // Frames are visited in tag order, which matters for the first-wins rule at the end of the
    // loop.
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
        QString key = QString::fromLatin1(frame->frameID().data(), int(frame->frameID().size()));
        // Pictures are keyed by ID and description; an empty description gives "APIC:", the key
        // mutagen uses. The value is the picture type and the MD5 of the image bytes, so a writer
        // that re-encodes the cover is caught.
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            const TagLib::ByteVector data = picture->picture();
            out[key + QLatin1Char(':') + Text(picture->description())] =
                QStringLiteral("%1:%2").arg(int(picture->type())).arg(Md5Hex(QByteArray(data.data(), int(data.size()))));
            continue;
        }
        // A comment with an empty description is keyed plainly as "COMM", as the mutagen script
        // does; any other becomes "COMM:description:language", so the iTunNORM, user and iTunPGAP
        // comments of one file stay three separate keys.
        if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
            if (!comment->description().isEmpty())
                key += QStringLiteral(":%1:%2").arg(Text(comment->description()),
                                                    QString::fromLatin1(comment->language().data(),
                                                                        int(comment->language().size())));
            out[key] = Text(comment->text());
            continue;
        }
        // TXXX's field list starts with the description, so the value is the last field when there
        // is more than one; "TXXX:PODCAST" gives "yes", and a frame with only a description gives
        // an empty value.
        if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
            const TagLib::StringList fields = user->fieldList();
            out[key + QLatin1Char(':') + Text(user->description())] = fields.size() > 1 ? Text(fields.back()) : QString();
            continue;
        }
        // Chapters and tables of contents are keyed by element ID as well, "CHAP:ch0" or
        // "CTOC:toc", so the two chapters of one file don't share a key.
        if (auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame))
            key += QLatin1Char(':') + QString::fromLatin1(chapter->elementID().data(), int(chapter->elementID().size()));
        else if (auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame))
            key += QLatin1Char(':') + QString::fromLatin1(toc->elementID().data(), int(toc->elementID().size()));
        // For other frames the first one of a key wins; a later frame with the same ID, such as a
        // second unknown RGAD, does not replace it.
        if (!out.contains(key)) out[key] = FrameValue(frame);
    }
    return out;
}

// The script takes every path at once and prints a JSON array with one object per path in order,
// so the result lines up with names, paths and the TagLib dumps by index.
QList<Dump> MutagenFrameDumps(const QStringList& paths) { return PythonDumps(QString::fromUtf8(kForeignDumpScript), paths); }

// The bytes after the ID3v2 tag (its header's size, a v2.4 footer included), without an
// ID3v1.1 block: read without the program's own MPEG code.
QByteArray AudioAfterTag(const QString& path) {
    // The whole file is read, and it is read again after every writer, so a difference in length
    // or position of the tag only moves where the audio starts.
    QByteArray all = testsupport::ReadAll(path);
    // A file that does not begin with "ID3" is taken whole, from byte zero.
    qint64 start = 0;
    if (all.size() >= 10 && all.startsWith("ID3")) {
        // Each size byte holds seven bits, so the top bit is masked off.
        const auto b = [&](int i) { return qint64(quint8(all.at(i)) & 0x7F); };
        // The size is syncsafe and leaves out the 10-byte header: size bytes 00 00 02 01 give
        // 2*128+1 = 257, so the audio starts at byte 267. The extended-header flag of the extflag
        // file does not move this start.
        start = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
        // The 0x10 flag of a v2.4 header means a 10-byte footer follows the tag. That footer is
        // skipped too, so it is not counted as audio.
        if (all.at(3) == 4 && (quint8(all.at(5)) & 0x10)) start += 10;
    }
    // A trailing 128-byte block starting with "TAG" is dropped, so a writer that adds or removes
    // an ID3v1 tag is not taken for one that changed the audio.
    if (all.size() - start >= 128 && all.mid(all.size() - 128, 3) == "TAG") all.chop(128);
    return all.mid(start);
}

// These three values are typed into the windows and must be read back exactly as written; the
// other frames are checked against what was read before.
const QString kChangedTitle = QStringLiteral("Changed title");
const QString kChangedArtist = QStringLiteral("Changed artist");
const QString kChangedAlbum = QStringLiteral("Changed album");

// What a writer changes: the key (as both readers give it) and the value before give the
// value after; "" means unchanged, "-" that the writer may change it freely.
using Change = std::function<QString(const QString& file, const QString& key, const QString& before)>;

// Each test builds the fifteen files afresh through MakeFiles, drives one writer over them, and
// checks the result with ExpectKept against the snapshots taken before.
class ForeignTagsTest : public AlbumTest {
protected:
    // The base fixture must be set up before the tag selection is loaded, because that selection
    // belongs to the window it creates.
    void SetUp() override {
        AlbumTest::SetUp();
        // The tag selection a user has by default: other frames and pictures are kept.
        LoadTagSelection();
    }
    // Makes the files in the library folder and adds them; keeps what both readers read.
    void MakeFiles() {
        // The plain inputs are made in a scratch folder, so that only the tagged copies the script
        // writes into the library folder are added.
        const QString work = testsupport::NewScratchFolder(QStringLiteral("foreign"));
        const QString freeFormat = work + QStringLiteral("/free.mp3");
        const QString lameTc = work + QStringLiteral("/tc.mp3");
        const QString cover = work + QStringLiteral("/cover.jpg");
        // The plain MP3 is the source of most of the tagged copies, so without it nothing further
        // can be made.
        ASSERT_FALSE(librarytest::PlainMp3().isEmpty());
        // The free-format input is encoded at 320 kbit/s with LAME's free-format switch, so its
        // frame headers carry bit-rate index 0.
        ASSERT_TRUE(testsupport::MakeMp3(freeFormat, 1.0, {QStringLiteral("--freeformat"), QStringLiteral("-b"),
                                                           QStringLiteral("320")}));
        // These options make LAME write its own tag, with a comment given by --tc, which the
        // script then copies unchanged as "lametc".
        ASSERT_TRUE(testsupport::MakeMp3(lameTc, 1.0,
                                         {QStringLiteral("-b"), QStringLiteral("64"), QStringLiteral("--tc"),
                                          QStringLiteral("Ripped by me"), QStringLiteral("--ta"),
                                          QStringLiteral("Lame Artist"), QStringLiteral("--tt"),
                                          QStringLiteral("Lame Title"), QStringLiteral("--tl"),
                                          QStringLiteral("Lame Album"), QStringLiteral("--tn"), QStringLiteral("5"),
                                          QStringLiteral("--ty"), QStringLiteral("1999"), QStringLiteral("--tg"),
                                          QStringLiteral("Jazz")}));
        // A plain-coloured JPEG serves as the cover; its bytes only need to be the same in every
        // APIC frame, so that their MD5s match.
        WriteJpeg(cover, qRgb(10, 120, 200));
        const QString folder = Music(QStringLiteral("foreign"));
        // The argument order must match the script's sys.argv[1:6]: plain, free-format, LAME,
        // folder, cover.
        const auto r = testsupport::Python(QString::fromUtf8(kForeignMakeScript),
                                           {librarytest::PlainMp3(), freeFormat, lameTc, folder, cover});
        // A failing script shows its error output, so a missing mutagen shows up here rather than
        // as fifteen lost files.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        names.clear();
        paths.clear();
        // The names come in the order the script made them, so names[i] and paths[i] always
        // describe the same file.
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array()) {
            names << v.toString();
            paths << folder + QLatin1Char('/') + v.toString() + QStringLiteral(".mp3");
        }
        // Fifteen is the number of made.append calls in the script; a case added there must raise
        // this count.
        ASSERT_EQ(names.size(), 15);
        rows.clear();
        audio.clear();
        taglib.clear();
        // The audio and TagLib snapshots are taken before Add_MP3, so anything the program does on
        // adding a file counts as a change a writer made.
        for (const QString& p : std::as_const(paths)) {
            audio << AudioAfterTag(p);
            taglib << TagLibFrameDump(p);
            ASSERT_TRUE(window->Add_MP3(p)) << p.toStdString();
            // Each add is expected to append one row, so the row count after adding paths[i] is
            // its 1-based row in the list.
            rows << List().Count();
        }
        mutagen = MutagenFrameDumps(paths);
        // Messages shown while the files were added are cleared, so ExpectKept only judges those
        // raised by the writer.
        boxes.Clear();
    }

    // Every frame both readers read before is there after, changed only as `change` says; the
    // tag is version 2.3, the audio the same, and no message was shown.
    void ExpectKept(const QString& writer, const Change& change) {
        // One script run dumps every file after the writer; the TagLib dump is made file by file
        // inside the loop.
        const QList<Dump> after = MutagenFrameDumps(paths);
        for (int i = 0; i < paths.size(); ++i) {
            // Each failure is labelled with the writer and the file name, since fifteen files
            // share each assertion.
            SCOPED_TRACE((writer + QLatin1Char(' ') + names[i]).toStdString());
            const Dump taglibAfter = TagLibFrameDump(paths[i]);
            // The struct holds references, so both readers go through the same checks without
            // copying their dumps.
            const struct {
                const char* reader;
                const Dump& before;
                const Dump& after;
            } views[] = {{"mutagen", mutagen[i], after[i]}, {"TagLib", taglib[i], taglibAfter}};
            for (const auto& v : views) {
                QStringList wrong;
                // Every writer must leave a v2.3 tag, whatever version the file had before.
                if (v.after.value(QStringLiteral("VERSION")) != QLatin1String("3"))
                    wrong << QStringLiteral("VERSION %1").arg(v.after.value(QStringLiteral("VERSION")));
                // Only keys present before are checked; frames a writer adds, such as a length
                // frame, are never counted as wrong.
                for (auto it = v.before.begin(); it != v.before.end(); ++it) {
                    if (it.key() == QLatin1String("VERSION")) continue;
                    // An empty answer from change means the value before is expected, and "-"
                    // skips the key entirely.
                    QString expected = change(names[i], it.key(), it.value());
                    if (expected == QLatin1String("-")) continue;
                    if (expected.isEmpty()) expected = it.value();
                    // A key gone after the writer shows as "<lost>", so a dropped frame differs
                    // from any value expected.
                    const QString got = v.after.value(it.key(), QStringLiteral("<lost>"));
                    if (got != expected)
                        wrong << QStringLiteral("%1: '%2' (expected '%3')").arg(it.key(), got.left(80), expected.left(80));
                }
                EXPECT_TRUE(wrong.isEmpty()) << v.reader << ":\n  " << wrong.join(QStringLiteral("\n  ")).toStdString();
            }
            // The bytes after the tag must match byte for byte, so a writer that rewrites or
            // shortens the audio fails here.
            EXPECT_TRUE(AudioAfterTag(paths[i]) == audio[i]) << "audio bytes differ";
        }
        // The only box allowed is the "input" kind the test itself answered through boxes.Input;
        // any warning or error box fails the test, with its title and text printed.
        for (const auto& b : boxes.History())
            EXPECT_EQ(b.kind, QStringLiteral("input")) << b.title.toStdString() << ": " << b.text.toStdString();
    }

    // Every row from 1 to Count is deselected first, so a selection left by an earlier step cannot
    // widen what the writer acts on.
    void SelectOnly(int row) {
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, false);
        // The row is made current as well as selected, since the writers may act on the current
        // row or on the selection.
        List().SetSelectedItem(row);
        List().SetSelected(row, true);
    }

    // These fields are parallel lists indexed like paths; rows holds list rows, audio the bytes
    // after each tag, and mutagen and taglib the dumps taken before any writer.
    QStringList names, paths;
    QVector<int> rows;
    QList<QByteArray> audio;
    QList<Dump> mutagen, taglib;
};

// TIT2 is the key both dumps give the title, so one test serves mutagen's and TagLib's views
// alike.
bool IsTitle(const QString& key) { return key == QLatin1String("TIT2"); }

// The track text the panels, tag selection and the filename window write for a text left as
// read: a plain number in the program's form ("3/12" -> "03/12"), any other text as read.
QString TrackLeftAsRead(const QString& key, const QString& before) {
    // Returning an empty string for any other key means "unchanged" to ExpectKept.
    if (key != QLatin1String("TRCK")) return QString();
    // Only a text IsPlainTrackNumber accepts is rewritten with TrackTextToWrite; any other track
    // text is expected back exactly as it was read.
    return tagedit::IsPlainTrackNumber(before) ? tagedit::TrackTextToWrite(before) : before;
}

// Each file is written separately through the tag panel, with only the title edited, to check that
// one changed field leaves all others as read.
TEST_F(ForeignTagsTest, TagPanelWrite) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    for (const int row : std::as_const(rows)) {
        // Clicking the row loads that file into the panel, so the title set next and the write
        // both act on it.
        ClickRow(row);
        window->Tag2_Text_Title->setText(kChangedTitle);
        window->Command_Write_Tag2->click();
    }
    ExpectKept(QStringLiteral("panel"), [](const QString&, const QString& key, const QString& before) {
        return IsTitle(key) ? kChangedTitle : TrackLeftAsRead(key, before);
    });
}

// The quick retag runs once per file with that file alone selected; nothing is edited, so every
// frame, the track text included, must come back as it was before.
TEST_F(ForeignTagsTest, QuickRetagOfEachTrack) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    for (const int row : std::as_const(rows)) {
        SelectOnly(row);
        window->mnu_Retag_Track->trigger();
    }
    ExpectKept(QStringLiteral("quick retag"), [](const QString&, const QString&, const QString&) { return QString(); });
}

// A single selected row is enough, since retag all acts on the whole list rather than on the
// selection.
TEST_F(ForeignTagsTest, RetagAll) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    SelectOnly(rows[0]);
    window->mnu_Retag_All->trigger();
    ExpectKept(QStringLiteral("retag all"), [](const QString&, const QString&, const QString&) { return QString(); });
}

// All fifteen rows are selected together, so one artist change is written to every file in a
// single run of the tag selection.
TEST_F(ForeignTagsTest, TagSelectionOfTheArtist) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    SelectOnly(rows[0]);
    for (const int row : std::as_const(rows)) List().SetSelected(row, true);
    // The answer is queued before the menu is triggered, so the input box the command opens gets
    // it, and that box counts as the allowed input kind.
    boxes.Input(kChangedArtist);
    window->mnu_Tag_sel_Artist->trigger();
    // TPE1 becomes the one new artist in every file, the multivalue file included, where both old
    // artists are replaced.
    ExpectKept(QStringLiteral("tag selection"), [](const QString&, const QString& key, const QString& before) {
        return key == QLatin1String("TPE1") ? kChangedArtist : TrackLeftAsRead(key, before);
    });
}

// The album window is opened once per file, each time with only that file selected.
TEST_F(ForeignTagsTest, AlbumWindowWrite) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    for (const int row : std::as_const(rows)) {
        SelectOnly(row);
        album->Form_Activate();
        // With one file selected the window must list exactly one entry, which is also why a track
        // without a number is expected as "01".
        ASSERT_EQ(album->EntryCount, 1);
        album->TextAlbum->setText(kChangedAlbum);
        // OK writes the album to the one selected file; the loop then moves on to the next row.
        album->CommandOK_Click();
    }
    ExpectKept(QStringLiteral("album window"), [](const QString&, const QString& key, const QString& before) {
        if (key == QLatin1String("TALB")) return kChangedAlbum;
        // A track keeps its number (one without, as "A1", is numbered by its place) and its
        // comment; the window writes its own length and frame count.
        if (key == QLatin1String("TRCK") && NumberAtStart(before) <= 0) return QStringLiteral("01");
        // Both keys are skipped, because the window fills them with its own length and frame
        // count.
        if (key == QLatin1String("TLEN") || key == QLatin1String("TFRM")) return QStringLiteral("-");
        return TrackLeftAsRead(key, before);
    });
}

// The filename window writes the tag of the file clicked in the list; its title box is used to set
// a new title.
TEST_F(ForeignTagsTest, FilenameWindowWrite) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    window->mnu_Extra_Filename_Tag->trigger();
    auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
    ASSERT_TRUE(ft);
    // The autoselect box is turned off before any row is clicked, so that the fields stay as the
    // test sets them.
    ft->FT_Check_Autoselect->setChecked(false);
    // The third of the first option buttons is checked before the loop, so every file is written
    // with the same choice.
    ft->FT_Option1[2]->setChecked(true);
    for (int i = 0; i < rows.size(); ++i) {
        ClickRow(rows[i]);
        // The track the window loaded must be the clicked file, or the write would land on another
        // file.
        ASSERT_EQ(ft->LoadedTrack(), paths[i]);
        // Only the title's edit text is changed; every other field is left as the window read it.
        ft->FT_Tag2_Combo_Title->setEditText(kChangedTitle);
        ft->FT_Command_Write_Tag->click();
    }
    // As with the tag panel, only the title changes and the track text follows TrackLeftAsRead.
    ExpectKept(QStringLiteral("filename window"), [](const QString&, const QString& key, const QString& before) {
        // The window's year field shows the year of a whole date; left so, the date is written
        // as read.
        if (IsTitle(key)) return kChangedTitle;
        return TrackLeftAsRead(key, before);
    });
}

}  // namespace
}  // namespace tagedittest
