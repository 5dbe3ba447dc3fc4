// Tags as iTunes and the long-text taggers leave them, through the engine's writers (the panel
// writer as read and with a field edited, the Quick Retag, the ID3v1.1 writer), judged on the raw
// frames written, by mutagen and by ffprobe: unsynchronised v2.3 tags whose frame sizes count
// either the bytes as stored or as resynchronised, texts just under and over the 32 KB the
// readers show, compressed v2.4 frames, several v2.4 frames of one text ID, and headers that
// begin "ID3" but that no version the walker reads has.

#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"
#include "tests/tags/tagtest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tagtest;
using testsupport::ReadAll;

namespace outside_tags {

class OutsideTagsTest : public TagTest {};

// The writes a track goes through.
enum class Write { PanelAsRead, PanelTitle, Quick, QuickYear, Id3v1 };
const char* Name(Write w) {
    switch (w) {
        case Write::PanelAsRead: return "panel write as read";
        case Write::PanelTitle: return "panel write, title edited";
        case Write::Quick: return "quick retag";
        case Write::QuickYear: return "quick retag, year changed";
        case Write::Id3v1: return "ID3v1.1 write";
    }
    return "";
}

// The file a write gives from `source` (read as the write's command reads it first).
QString Written(Write w, const QString& source) {
    const QString out = Scratch() + QStringLiteral("/out.mp3");
    switch (w) {
        case Write::PanelAsRead:
        case Write::PanelTitle:
            ReadId3v2Tag(source, 0);
            EditorTagSet.Band = Tag2Panel.VaIndex == 1 ? QStringLiteral("Various Artists") : QString();
            if (w == Write::PanelTitle) EditorTagSet.Title = QStringLiteral("New Title");
            EXPECT_TRUE(WriteId3v2Tag(source, out)) << Id3v2WriteRefusal().toStdString();
            break;
        case Write::Quick:
        case Write::QuickYear:
            ReadQuickTrackTag(source);
            if (w == Write::QuickYear) QuickTagSet.Year = QStringLiteral("1999");
            EXPECT_TRUE(WriteQuickId3v2Tag(source, out)) << Id3v2WriteRefusal().toStdString();
            break;
        case Write::Id3v1:
            EXPECT_TRUE(QFile::copy(source, out));
            ReadId3v1Tag(out);
            Id3v1Record.Title = QStringLiteral("V1 Title");
            EXPECT_TRUE(WriteId3v1Tag(out));
            break;
    }
    return out;
}

// The tag's bytes at the file's start (header included); empty without one.
qint64 TagLength(const QByteArray& file) {
    if (!file.startsWith("ID3") || file.size() < 10) return 0;
    const auto b = [&](int i) { return qint64(quint8(file[i]) & 0x7F); };
    return 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
}

// ffprobe's reading of the file's tags: key (lower case) -> value.
QJsonObject Ffprobe(const QString& path) {
    const auto r = testsupport::Run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"),
                                                                QStringLiteral("-show_entries"), QStringLiteral("format_tags"),
                                                                QStringLiteral("-of"), QStringLiteral("json"), path});
    QJsonObject tags = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
    QJsonObject lower;
    for (auto it = tags.begin(); it != tags.end(); ++it) lower.insert(it.key().toLower(), it.value());
    return lower;
}

// mutagen's reading of the files' ID3v2 tags, one object per file: frame key -> its texts joined
// with "/" (a comment under "COMM:<description>:<language>"), the tag's version under "version".
QJsonArray MutagenView(const QStringList& paths) {
    const QByteArray out = Mutagen(QStringLiteral(R"PY(
import json, sys
from mutagen.id3 import ID3
views = []
for path in sys.argv[1:]:
    t = ID3(path, translate=False)
    v = {"version": t.version[1]}
    for key, frame in t.items():
        text = getattr(frame, "text", None)
        if text is not None and not isinstance(text, (bytes, bytearray)):
            v[key] = "/".join(str(x) for x in text)
    views.append(v)
print(json.dumps(views))
)PY"),
                                   paths);
    return QJsonDocument::fromJson(out).array();
}

// ---------------------------------------------------------------------------------------------
// Unsynchronised v2.3 tags.

// A JPEG's first and last bytes with the byte pairs unsynchronisation is about inside: FF E0 (its
// APP0 marker), FF 00 (the JPEG's own byte stuffing) and FF D9 at its end.
QByteArray Picture() {
    QByteArray p("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    for (int i = 0; i < 3000; ++i) {
        p.append(char(i * 13 + 5));
        if (i % 97 == 0) p.append("\xFF\x00", 2);
        if (i % 211 == 0) p.append("\xFF\xC4", 2);
    }
    return p + QByteArray("\xFF\xD9", 2);
}

QByteArray PictureBody() { return QByteArray("\0image/jpeg\0\3\0", 14) + Picture(); }
QByteArray CommentBody(const QByteArray& text) { return QByteArray("\0eng\0", 5) + text; }

// The frames of the tag as a reader is to read them, in their order.
QList<QPair<QByteArray, QByteArray>> ItunesFrames() {
    return {{"TIT2", TextBody("Title")}, {"APIC", PictureBody()},        {"TRCK", TextBody("12")},
            {"TCON", TextBody("Disco")}, {"TLEN", TextBody("6460")},     {"COMM", CommentBody("Comment")}};
}

// How the tag is flagged unsynchronised.
enum class Unsync {
    FlagOnly,     // the flag set, the bytes as they are (as iTunes wrote them): sizes count them
    StoredSizes,  // every frame unsynchronised, its size counting its bytes as stored
    Standard,     // the frames' bytes unsynchronised as a whole, the sizes counting them before
};

QByteArray UnsynchronisedTag(Unsync kind) {
    QByteArray frames;
    for (const auto& [id, body] : ItunesFrames()) {
        if (kind == Unsync::StoredSizes) frames += Frame(id.constData(), Unsynchronise(body));
        else frames += Frame(id.constData(), body);
    }
    if (kind == Unsync::Standard) frames = Unsynchronise(frames);
    return Tag(frames, 3, 0x80, 64);
}

// Every frame of an unsynchronised v2.3 tag is read, whichever bytes its sizes count (as mutagen
// reads a tag whose bytes are no unsynchronised stream, as FFmpeg reads one whose sizes count the
// bytes as stored, as both read one whose sizes count them resynchronised); every writer keeps
// every frame with its body resynchronised, the picture's byte for byte, and every byte of the
// audio; mutagen and ffprobe read the new file's frames as the frames were made.
TEST_F(OutsideTagsTest, UnsynchronisedV23TagsKeepEveryFrameWhateverTheirSizesCount) {
    const QByteArray audio = ReadAll(PlainMp3());
    for (const Unsync kind : {Unsync::FlagOnly, Unsync::StoredSizes, Unsync::Standard}) {
        SCOPED_TRACE(int(kind));
        const QString source = Tagged(UnsynchronisedTag(kind));
        ReadId3v2Tag(source, 0);
        EXPECT_EQ(EditorTagSet.Track, "12");
        EXPECT_EQ(EditorTagSet.Genre, "Disco");
        EXPECT_EQ(EditorTagSet.Comment, "Comment");
        EXPECT_EQ(EditorTagSet.LengthMs, "6460");
        EXPECT_EQ(EditorTagSet.OriginalCoverFile, source);
        EXPECT_EQ(ReadAll(Data() + QStringLiteral("Cover.jpg")), Picture());
        // What the outside readers read of it: the tag the bytes as stored (mutagen reads a tag
        // whose bytes are no unsynchronised stream as stored), each frame by its stored size
        // (ffprobe).
        if (kind != Unsync::StoredSizes) {
            const QJsonObject view = MutagenView({source})[0].toObject();
            EXPECT_EQ(view.value("TRCK").toString(), "12");
            EXPECT_EQ(view.value("TCON").toString(), "Disco");
        }
        if (kind != Unsync::Standard) {
            const QJsonObject probe = Ffprobe(source);
            EXPECT_EQ(probe.value("track").toString(), "12");
            EXPECT_EQ(probe.value("genre").toString(), "Disco");
        }
        for (const Write w : {Write::PanelAsRead, Write::PanelTitle, Write::Quick, Write::Id3v1}) {
            SCOPED_TRACE(Name(w));
            const QString out = Written(w, source);
            const QByteArray bytes = ReadAll(out);
            if (w == Write::Id3v1) {
                // The ID3v2 tag is left as it is.
                EXPECT_TRUE(bytes.startsWith(ReadAll(source)));
                EXPECT_EQ(bytes.size(), ReadAll(source).size() + 128);
                continue;
            }
            const QList<RawFrame> frames = RawFrames(out);
            for (const auto& [id, body] : ItunesFrames()) {
                if (id == "TIT2" && w == Write::PanelTitle) continue;
                EXPECT_EQ(CountOf(frames, id.constData()), 1) << id.constData();
                EXPECT_EQ(FrameBytes(frames, id.constData()), Frame(id.constData(), body)) << id.constData();
            }
            EXPECT_EQ(bytes.mid(TagLength(bytes)), audio);
            const QJsonObject view = MutagenView({out})[0].toObject();
            EXPECT_EQ(view.value("TRCK").toString(), "12");
            EXPECT_EQ(view.value("TCON").toString(), "Disco");
            EXPECT_EQ(view.value("TLEN").toString(), "6460");
            EXPECT_EQ(view.value("COMM::eng").toString(), "Comment");
            const QJsonObject probe = Ffprobe(out);
            EXPECT_EQ(probe.value("track").toString(), "12");
            EXPECT_EQ(probe.value("genre").toString(), "Disco");
            EXPECT_EQ(probe.value("title").toString(), w == Write::PanelTitle ? "New Title" : "Title");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Long texts.

struct LongText {
    int version;
    int encoding;  // 0 Latin-1, 1 UTF-16 with a byte-order mark, 3 UTF-8
    const char* id;
    qsizetype bodySize;  // about; the text fills the body to it
};

// A text of `units` characters of the encoding's kind: Latin-1 letters with accents, Cyrillic
// for UTF-16, CJK for UTF-8 (three bytes each, two in UTF-16: the v2.3 form is shorter).
QString TextOf(int encoding, qsizetype units) {
    const char16_t* const kinds[] = {u"Déjà vu über alles ", u"Группа крови ", nullptr, u"宇多田ヒカル初恋"};
    const QString pattern = QString::fromUtf16(kinds[encoding]);
    QString text;
    text.reserve(units);
    while (text.size() < units) text += pattern;
    text.truncate(units);
    return text;
}

QByteArray Encoded(const QString& text, int encoding) {
    if (encoding == 0) return text.toLatin1();
    if (encoding == 3) return text.toUtf8();
    return Utf16Body(text, true).mid(1);
}

// The body of the frame with the text, near `size` bytes.
QByteArray LongBody(const LongText& c, QString* text) {
    const qsizetype head = QByteArrayView(c.id) == "COMM" ? 5 : 1;  // encoding (language, descriptor)
    const qsizetype perUnit = c.encoding == 0 ? 1 : c.encoding == 1 ? 2 : 3;
    const qsizetype overhead = head + (c.encoding == 1 ? 2 : 0) + (c.encoding == 1 && head == 5 ? 2 : 0);
    *text = TextOf(c.encoding, (c.bodySize - overhead) / perUnit);
    if (QByteArrayView(c.id) != "COMM") return QByteArray(1, char(c.encoding)) + Encoded(*text, c.encoding);
    const QByteArray terminator(c.encoding == 1 ? 2 : 1, '\0');
    // An empty descriptor (with its byte-order mark in UTF-16), then the text.
    const QByteArray descriptor = c.encoding == 1 ? QByteArray("\xFF\xFE", 2) : QByteArray();
    return QByteArray(1, char(c.encoding)) + "eng" + descriptor + terminator + Encoded(*text, c.encoding);
}

QByteArray Sha1(const QString& text) { return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex(); }

// A text frame or comment of about 32 KB (a little under, at and over what the readers show), in
// every encoding, in v2.3 and v2.4, beside a short title or artist, through a write that changes
// nothing and one that changes the year: a v2.3 frame stays byte for byte, a v2.4 one as its v2.3
// form, which mutagen reads as the same text.
TEST_F(OutsideTagsTest, LongTextsAreKeptByWritesThatLeaveThemAlone) {
    std::vector<LongText> cases;
    for (const int version : {3, 4})
        for (const int encoding : {0, 1, 3})
            for (const char* id : {"TIT2", "TPE1", "TALB", "COMM"})
                for (const qsizetype size : {32700, 32768, 32769, 33000, 36000, 60000}) {
                    if (encoding == 3 && version == 3) continue;
                    cases.push_back({version, encoding, id, size});
                }
    QStringList outs;
    QList<QByteArray> expected;
    for (const LongText& c : cases) {
        QString text;
        const QByteArray body = LongBody(c, &text);
        // Another short text beside it, so that the tag holds frames the write replaces.
        const char* other = QByteArrayView(c.id) == "TIT2" ? "TPE1" : "TIT2";
        QByteArray frame = c.version == 3 ? Frame(c.id, body) : Frame24(c.id, body);
        const QByteArray frames = (c.version == 3 ? Frame(other, TextBody("Other")) : Frame24(other, TextBody("Other"))) + frame;
        const QString source = Tagged(Tag(frames, c.version));
        for (const Write w : {Write::Quick, Write::QuickYear, Write::PanelAsRead}) {
            SCOPED_TRACE(QStringLiteral("v2.%1 encoding %2 %3 of %4 bytes, %5")
                             .arg(c.version).arg(c.encoding).arg(QLatin1String(c.id)).arg(body.size())
                             .arg(QLatin1String(Name(w))).toStdString());
            const QString out = Written(w, source);
            const QList<RawFrame> written = RawFrames(out);
            ASSERT_EQ(CountOf(written, c.id), 1);
            if (c.version == 3) EXPECT_TRUE(FrameBytes(written, c.id) == frame);
            EXPECT_EQ(FrameBytes(written, other), Frame(other, TextBody("Other")));
            outs << out;
            expected << Sha1(text);
        }
    }
    const QJsonArray views = MutagenView(outs);
    ASSERT_EQ(views.size(), outs.size());
    for (qsizetype i = 0; i < outs.size(); ++i) {
        const QJsonObject view = views[i].toObject();
        const LongText& c = cases[size_t(i / 3)];
        const QString key = QByteArrayView(c.id) == "COMM" ? QStringLiteral("COMM::eng") : QLatin1String(c.id);
        EXPECT_EQ(Sha1(view.value(key).toString()), expected[i])
            << "v2." << c.version << " encoding " << c.encoding << " " << c.id << " " << c.bodySize << " write " << i % 3;
    }
}

// A long text the user replaces is replaced: the new text is written, the old frame goes. The
// default comment the windows give a track whose comment reads as none replaces no long comment.
TEST_F(OutsideTagsTest, LongTextsGoWhenTheirFieldIsWritten) {
    for (const int version : {3, 4}) {
        QString text;
        const QByteArray title = LongBody({version, version == 4 ? 3 : 1, "TIT2", 40000}, &text);
        const QByteArray comment = LongBody({version, 1, "COMM", 40000}, &text);
        const QByteArray frames = version == 3 ? Frame("TIT2", title) + Frame("COMM", comment)
                                               : Frame24("TIT2", title) + Frame24("COMM", comment);
        const QString source = Tagged(Tag(frames, version));
        ReadQuickTrackTag(source);
        QuickTagSet.Comment = DefaultTagComment;
        const QString kept = Scratch() + QStringLiteral("/kept.mp3");
        ASSERT_TRUE(WriteQuickId3v2Tag(source, kept));
        ASSERT_EQ(CountOf(RawFrames(kept), "COMM"), 1);
        if (version == 3) EXPECT_TRUE(FrameBytes(RawFrames(kept), "COMM") == Frame("COMM", comment));
        ReadQuickTrackTag(source);
        EXPECT_TRUE(QuickTagSet.Title.isEmpty());
        QuickTagSet.Title = QStringLiteral("Short");
        QuickTagSet.Comment = QStringLiteral("Typed");
        const QString out = Scratch() + QStringLiteral("/out.mp3");
        ASSERT_TRUE(WriteQuickId3v2Tag(source, out));
        const QList<RawFrame> written = RawFrames(out);
        EXPECT_EQ(CountOf(written, "TIT2"), 1);
        EXPECT_EQ(FrameBytes(written, "TIT2"), Frame("TIT2", TextBody("Short")));
        EXPECT_EQ(CountOf(written, "COMM"), 1);
        EXPECT_EQ(FrameBytes(written, "COMM"), Frame("COMM", CommentBody("Typed")));
    }
}

// ---------------------------------------------------------------------------------------------
// Compressed frames, repeated texts.

// A compressed v2.4 frame is written inflated into the v2.3 tag: ffprobe (which reads v2.4's
// compression but not v2.3's), mutagen and TagLib read the same text before and after.
TEST_F(OutsideTagsTest, CompressedV24FramesAreWrittenAsEveryReaderReadsThem) {
    const QByteArray title = TextBody("Compressed Title");
    const QByteArray composer = TextBody(QByteArray(3000, 'c'));
    const QString source = Tagged(Tag(Compressed24("TIT2", title, title.size()) + Frame24("TPE1", TextBody("Artist")) +
                                          Compressed24("TCOM", composer, composer.size()),
                                      4));
    EXPECT_EQ(Ffprobe(source).value("title").toString(), "Compressed Title");
    for (const Write w : {Write::PanelAsRead, Write::Quick, Write::QuickYear}) {
        SCOPED_TRACE(Name(w));
        const QString out = Written(w, source);
        const QList<RawFrame> frames = RawFrames(out);
        EXPECT_EQ(FrameBytes(frames, "TIT2"), Frame("TIT2", title));
        EXPECT_EQ(FrameBytes(frames, "TCOM"), Frame("TCOM", composer));
        const QJsonObject probe = Ffprobe(out);
        EXPECT_EQ(probe.value("title").toString(), "Compressed Title");
        EXPECT_EQ(probe.value("composer").toString(), QString(3000, QLatin1Char('c')));
        const QJsonObject view = MutagenView({out})[0].toObject();
        EXPECT_EQ(view.value("TIT2").toString(), "Compressed Title");
        int version = 0;
        const auto taglib = TagLibView(out, &version);
        ASSERT_EQ(taglib.count("TIT2"), 1u);
        EXPECT_EQ(taglib.find("TIT2")->second, "Compressed Title");
    }
}

// Several v2.4 frames of one text ID read as the one frame a write leaves of them: their values
// joined with "/", repeats and empty ones left out.
TEST_F(OutsideTagsTest, RepeatedV24TextFramesReadAsAfterAWrite) {
    const QByteArray twoArtists("\3Ann\0Bob", 8);
    const QString source = Tagged(Tag(Frame24("TPE1", twoArtists) + Frame24("TIT2", TextBody("Title")) +
                                          Frame24("TPE1", QByteArray("\3Cy\0", 4)) + Frame24("TPE1", twoArtists) +
                                          Frame24("TPE1", TextBody("")),
                                      4));
    ReadId3v2Tag(source, 0);
    EXPECT_EQ(EditorTagSet.Artist, "Ann/Bob/Cy");
    ReadQuickTrackTag(source);
    EXPECT_EQ(QuickTagSet.Artist, "Ann/Bob/Cy");
    const QString out = Written(Write::Quick, source);
    EXPECT_EQ(FrameBytes(RawFrames(out), "TPE1"), Frame("TPE1", TextBody("Ann/Bob/Cy")));
    ReadQuickTrackTag(out);
    EXPECT_EQ(QuickTagSet.Artist, "Ann/Bob/Cy");
    // A window that shows the first frame's text (the filename window) keeps them joined too.
    ReadQuickTrackTag(source);
    QuickTagSet.Artist = QStringLiteral("Ann/Bob");
    const QString first = Scratch() + QStringLiteral("/first.mp3");
    ASSERT_TRUE(WriteQuickId3v2Tag(source, first));
    EXPECT_EQ(FrameBytes(RawFrames(first), "TPE1"), Frame("TPE1", TextBody("Ann/Bob/Cy")));
    // Shown without the blanks around the joined text, and left so, the frame a write joins
    // them into is kept with them.
    const QString padded = Tagged(Tag(Frame24("TPE1", TextBody("  Ann  ")) + Frame24("TPE1", TextBody("Bob ")), 4));
    for (const Write w : {Write::PanelAsRead, Write::Quick}) {
        SCOPED_TRACE(Name(w));
        EXPECT_EQ(FrameBytes(RawFrames(Written(w, padded)), "TPE1"), Frame("TPE1", TextBody("  Ann  /Bob ")));
    }
}

// Two frames of one text ID become one frame of their values joined, in a tag of a few frames
// and in one of many (each version): a tag with no repeated ID keeps every frame as it is.
TEST_F(OutsideTagsTest, RepeatedTextFramesJoinInTagsOfEverySize) {
    // Frames of another kind, each with a description of its own: none of them is a repeat.
    const auto many = [](int version, int n) {
        QByteArray frames;
        for (int i = 0; i < n; ++i) {
            const QByteArray body = QByteArray(1, '\0') + "note " + QByteArray::number(i) + QByteArray(1, '\0') + "x";
            frames += version == 4 ? Frame24("TXXX", body) : Frame("TXXX", body);
        }
        return frames;
    };
    for (const int version : {3, 4})
        for (const int others : {0, 2, 80}) {
            SCOPED_TRACE(QStringLiteral("v2.%1, %2 other frames").arg(version).arg(others).toStdString());
            const auto frame = [version](const char* id, const char* text) {
                return version == 4 ? Frame24(id, TextBody(text)) : Frame(id, TextBody(text));
            };
            const QByteArray rest = many(version, others);
            const QString repeated =
                Tagged(Tag(frame("TPE1", "Ann") + rest + frame("TIT2", "Title") + frame("TPE1", "Cy"), version));
            const QList<RawFrame> joined = RawFrames(Written(Write::Quick, repeated));
            EXPECT_EQ(FrameBytes(joined, "TPE1"), Frame("TPE1", TextBody("Ann/Cy")));
            EXPECT_EQ(std::count_if(joined.cbegin(), joined.cend(), [](const RawFrame& f) { return f.id == "TPE1"; }), 1);
            EXPECT_EQ(std::count_if(joined.cbegin(), joined.cend(), [](const RawFrame& f) { return f.id == "TXXX"; }),
                      others);
            const QString single = Tagged(Tag(frame("TPE1", "Ann") + rest + frame("TIT2", "Title"), version));
            const QList<RawFrame> kept = RawFrames(Written(Write::Quick, single));
            EXPECT_EQ(FrameBytes(kept, "TPE1"), Frame("TPE1", TextBody("Ann")));
            EXPECT_EQ(FrameBytes(kept, "TIT2"), Frame("TIT2", TextBody("Title")));
        }
}

// ---------------------------------------------------------------------------------------------
// Headers the walker does not read.

// A header that begins "ID3" with any version, revision or size byte no version the walker reads
// has is a tag all the same: no writer writes the file (it is left byte for byte), and each says
// why, as for a tag of an unknown version. The search for the audio starts after the size it
// declares (a size with a high bit set read as a plain number), never inside it, where a UTF-16
// byte-order mark (FF FE) reads as an MPEG frame header.
TEST_F(OutsideTagsTest, HeadersOfNoKnownVersionAreLeftAsTheyAreAndSaid) {
    const QByteArray audio = ReadAll(PlainMp3());
    // A UTF-16 title whose byte-order mark and first character make a Layer 1 frame header.
    const QByteArray frames = Frame("TIT2", QByteArray("\1\xFF\xFE\x90\x00T\0", 7)) + Frame("TPE1", TextBody("Artist")) +
                              QByteArray(2000, '\0');
    struct Case {
        quint8 version, revision;
        int sizeByte;  // the size byte (6 to 9) given a high bit, else -1
    };
    std::vector<Case> cases;
    for (const int version : {0, 1, 5, 6, 0x7F, 0x80, 0xFE, 0xFF}) cases.push_back({quint8(version), 0, -1});
    for (const int version : {2, 3, 4}) {
        cases.push_back({quint8(version), 0xFF, -1});
        for (int i = 6; i < 10; ++i) cases.push_back({quint8(version), 0, i});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("version %1 revision %2 size byte %3").arg(c.version).arg(c.revision).arg(c.sizeByte).toStdString());
        QByteArray tag = Tag(frames, c.version);
        tag[4] = char(c.revision);
        qint64 tagLength = tag.size();
        bool sizeInFile = true;
        if (c.sizeByte >= 0) {
            // The size written as a plain number: its bytes as they are (a high bit in one). One
            // of megabytes is declared only (larger than the file, whose audio is searched for
            // from its start then).
            const quint32 plain = quint32(frames.size()) | (0x80u << (8 * (9 - c.sizeByte)));
            for (int i = 0; i < 4; ++i) tag[6 + i] = char(plain >> (24 - 8 * i));
            sizeInFile = plain < 1024 * 1024;
            if (sizeInFile) tag.resize(10 + qsizetype(plain), '\0');
            tagLength = tag.size();
        }
        const QString source = Tagged(tag);
        const QByteArray before = ReadAll(source);
        const QString message = QStringLiteral("The tag of this file is of a version this program does not know (ID3v2.%1); "
                                               "it is left as it is.")
                                    .arg(c.version);
        const QString out = Scratch() + QStringLiteral("/out.mp3");
        ReadId3v2Tag(source, 0);
        EXPECT_FALSE(WriteId3v2Tag(source, out));
        EXPECT_EQ(Id3v2WriteRefusal(), message);
        // Its frames are not read (neither FFmpeg nor TagLib takes such a header for a tag).
        ReadQuickTrackTag(source);
        EXPECT_EQ(QuickTagSet.Artist, "");
        EXPECT_FALSE(WriteQuickId3v2Tag(source, out));
        EXPECT_EQ(Id3v2WriteRefusal(), message);
        EXPECT_FALSE(WriteFileNameId3v2Tag(source, out));
        EXPECT_EQ(Id3v2WriteRefusal(), message);
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_NE(DecideTagWrite(&WriteQuickId3v2Tag, source, false).outcome, TagWriteInPlace::Written);
        EXPECT_EQ(ReadAll(source), before);
        // The audio is found where it starts.
        if (sizeInFile) {
            EXPECT_EQ(AudioStart(source), tagLength + 1);
            EXPECT_EQ(AudioOf(source), audio);
        }
    }
}

// A tag declared larger than the file: no audio follows it, so no writer writes the file, and
// each says why.
TEST_F(OutsideTagsTest, TagsDeclaredLargerThanTheFileAreLeftAsTheyAreAndSaid) {
    QByteArray tag = Tag(Frame("TIT2", TextBody("Title")) + Frame("TPE1", TextBody("Artist")), 3);
    tag.replace(6, 4, Syncsafe(10 * 1024 * 1024));
    const QString source = Tagged(tag);
    const QByteArray before = ReadAll(source);
    const QString out = Scratch() + QStringLiteral("/out.mp3");
    ReadQuickTrackTag(source);
    EXPECT_FALSE(WriteQuickId3v2Tag(source, out));
    EXPECT_EQ(Id3v2WriteRefusal(), "The tag of this file is declared larger than the file; it is left as it is.");
    ReadId3v2Tag(source, 0);
    EXPECT_FALSE(WriteId3v2Tag(source, out));
    EXPECT_EQ(Id3v2WriteRefusal(), "The tag of this file is declared larger than the file; it is left as it is.");
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(ReadAll(source), before);
}

}  // namespace outside_tags
