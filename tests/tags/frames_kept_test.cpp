// What the writers keep of tags other programs write: comments in two languages, several
// genres, two frames of a kind, empty frames, v2.2 people lists and IDs, sort orders,
// compressed frames, deeply nested chapters and tags of millions of empty frames; no empty
// tag is written, and ID3v1 genre bytes read as other programs read them. Each written file is
// read with mutagen and with TagLib.

#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"
#include "tests/tags/tagtest.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <unistd.h>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class FramesKeptTest : public TagTest {};

// mutagen's view of a file's ID3v2 tag, one sorted line per frame ("none" without a tag).
const char* kKeptDump = R"PY(
import sys
from mutagen.id3 import ID3, ID3NoHeaderError
try:
    t = ID3(sys.argv[1], translate=False)
except ID3NoHeaderError:
    print("version 0")
    sys.exit(0)
def line(f):
    i = f.FrameID
    if i == "COMM":
        return "COMM %s %s|%s" % (f.lang, f.desc, "/".join(f.text))
    if i == "TCON":
        return "TCON " + "/".join(f.genres)
    if i == "IPLS":
        return "IPLS " + ";".join("%s=%s" % (r, n) for r, n in f.people)
    if i == "TXXX":
        return "TXXX %s|%s" % (f.desc, "/".join(f.text))
    if hasattr(f, "text"):
        return i + " " + "/".join(str(x) for x in f.text)
    return i
out = ["version %d" % t.version[1]] + [line(f) for f in t.values()]
print("\n".join(sorted(out)))
)PY";

QStringList KeptDump(const QString& path) {
    return QString::fromUtf8(Mutagen(QString::fromLatin1(kKeptDump), {path})).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A copy of the plain track with a tag made by a mutagen script (`t` is an empty ID3 tag; the
// script saves it to `path`).
QString KeptByMutagen(const char* script) {
    const QString path = CopyTo(PlainMp3(), QStringLiteral("source.mp3"));
    Mutagen(QStringLiteral("import sys\nfrom mutagen.id3 import ID3, COMM, TCON, TIT2, TSOA, TSOP, TSOT\npath = sys.argv[1]\nt = ID3()\n") +
                QString::fromUtf8(script),
            {path});
    return path;
}

// The values TagLib reads for a frame ID, in their order.
QStringList TagLibValues(const QString& path, const char* id) {
    int version = 0;
    QStringList out;
    for (const auto& [frameId, text] : TagLibView(path, &version))
        if (frameId == id) out << text;
    return out;
}

enum class Writer { Panel, Quick };

// Writes the track through a writer as it is used: read, (change), write, put in place.
void WriteThrough(Writer writer, const QString& track, const std::function<void()>& change = {}) {
    if (writer == Writer::Panel) {
        ReadId3v2Tag(track, 0);
        // As the panel fills the set: the various-artists mark only.
        EditorTagSet.Band = Tag2Panel.VaIndex == 1 ? QStringLiteral("Various Artists") : QString();
        if (change) change();
        ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile()));
    } else {
        ReadId3v2Tag(track, 2);
        if (change) change();
        ASSERT_TRUE(WriteQuickId3v2Tag(track, TempTagFile()));
    }
    ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
}

// The comments mutagen reads, one per line.
std::string Comments(const QString& path) {
    return KeptDump(path).filter(QStringLiteral("COMM")).join(QLatin1Char('\n')).toStdString();
}

const char* Name(Writer w) { return w == Writer::Panel ? "panel write" : "quick retag"; }

// Two comments without a descriptor in two languages (TagLib writes "XXX", eyeD3 and mid3v2
// "eng"): a changed comment replaces the one shown, in its language; the other stays. A blank
// comment beside a real one is not the one shown, and the default comment does not replace it.
TEST_F(FramesKeptTest, CommentsInTwoLanguages) {
    const QString twoLanguages = KeptByMutagen(R"PY(
t.add(TIT2(encoding=1, text="Song"))
t.add(COMM(encoding=1, lang="XXX", desc="", text="First"))
t.add(COMM(encoding=1, lang="eng", desc="", text="Second"))
t.add(COMM(encoding=0, lang="eng", desc="iTunNORM", text=" 0000044E"))
t.save(path, v2_version=3)
)PY");
    const QString blankFirst = KeptByMutagen(R"PY(
t.add(TIT2(encoding=1, text="Song"))
t.add(COMM(encoding=1, lang="XXX", desc="", text=" "))
t.add(COMM(encoding=1, lang="eng", desc="", text="Real"))
t.save(path, v2_version=3)
)PY");
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        // Unchanged, then changed: the XXX comment is the one shown and written.
        QString track = CopyTo(twoLanguages);
        WriteThrough(w, track);
        EXPECT_EQ(Comments(track), "COMM XXX |First\nCOMM eng iTunNORM| 0000044E\nCOMM eng |Second");
        WriteThrough(w, track, [w] {
            ASSERT_EQ(w == Writer::Panel ? EditorTagSet.Comment : QuickTagSet.Comment, "First");
            (w == Writer::Panel ? EditorTagSet.Comment : QuickTagSet.Comment) = QStringLiteral("Changed");
        });
        EXPECT_EQ(Comments(track), "COMM XXX |Changed\nCOMM eng iTunNORM| 0000044E\nCOMM eng |Second");
        QStringList comments = TagLibValues(track, "COMM");
        comments.sort();
        EXPECT_EQ(comments.join(QLatin1Char('|')).toStdString(), " 0000044E|Changed|Second");

        // The blank comment is not shown; every write keeps both as they were.
        track = CopyTo(blankFirst);
        ReadId3v2Tag(track, 0);
        EXPECT_EQ(EditorTagSet.Comment, "Real");
        ReadId3v2Tag(track, 2);
        EXPECT_EQ(QuickTagSet.Comment, "Real");
        WriteThrough(w, track);
        EXPECT_EQ(Comments(track), "COMM XXX | \nCOMM eng |Real");
        comments = TagLibValues(track, "COMM");
        comments.sort();
        EXPECT_EQ(comments.join(QLatin1Char('|')).toStdString(), " |Real");
    }
}

// Several genres of a v2.3 TCON read as the names (as a v2.4 TCON of several values reads),
// and a genre left as read is written as read.
TEST_F(FramesKeptTest, SeveralGenresInAV23Tag) {
    struct Case {
        const char* tcon;
        const char* shown;
        const char* mutagen;
    } cases[] = {
        {"(17)(0)", "Rock/Blues", "TCON Rock/Blues"},
        {"(4)Eurodisco", "Disco/Eurodisco", "TCON Disco/Eurodisco"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tcon);
        const QString source = KeptByMutagen(
            QStringLiteral("t.add(TIT2(encoding=0, text='Song'))\nt.add(TCON(encoding=0, text='%1'))\nt.save(path, "
                           "v2_version=3)\n")
                .arg(QLatin1String(c.tcon))
                .toUtf8()
                .constData());
        const QStringList taglibBefore = TagLibValues(source, "TCON");
        ReadId3v2Tag(source, 0);
        EXPECT_EQ(EditorTagSet.Genre, c.shown);
        EXPECT_EQ(Tag2Panel.GenreText, c.shown);
        ReadId3v2Tag(source, 1);
        EXPECT_EQ(EditorTagSet.Genre, c.shown);
        ReadId3v2Tag(source, 2);
        EXPECT_EQ(QuickTagSet.Genre, c.shown);
        for (const Writer w : {Writer::Panel, Writer::Quick}) {
            SCOPED_TRACE(Name(w));
            const QString track = CopyTo(source);
            WriteThrough(w, track);
            EXPECT_TRUE(KeptDump(track).contains(QLatin1String(c.mutagen))) << KeptDump(track).join('\n').toStdString();
            EXPECT_EQ(TagLibValues(track, "TCON"), taglibBefore);
        }
    }
    // A v2.4 genre of two numbers is written in the v2.3 form, and reads the same.
    const QString v24 = KeptByMutagen("t.add(TIT2(encoding=3, text='Song'))\nt.add(TCON(encoding=3, text=['17', '0']))\nt.save(path)\n");
    ReadId3v2Tag(v24, 0);
    EXPECT_EQ(EditorTagSet.Genre, "Rock/Blues");
    WriteThrough(Writer::Panel, v24);
    EXPECT_TRUE(KeptDump(v24).contains(QStringLiteral("TCON Rock/Blues"))) << KeptDump(v24).join('\n').toStdString();
    EXPECT_TRUE(ReadAll(v24).contains(Frame("TCON", TextBody("(17)(0)"))));
}

// Two frames of a kind (two TPE1, as in mutagen's own test file): the first is shown, as
// TagLib shows it, and a write that leaves it as read writes one frame of the ID (v2.3 holds
// one) with both values joined with "/", as mutagen merges them. An empty frame is never
// written as "0".
TEST_F(FramesKeptTest, RepeatedAndEmptyTextFrames) {
    const QString source = Tagged(Tag(Frame("TPE1", TextBody("First")) + Frame("TIT2", TextBody("")) +
                                      Frame("TPE1", TextBody("Second")) + Frame("TALB", TextBody("")) +
                                      Frame("TYER", TextBody(""))));
    ReadId3v2Tag(source, 0);
    EXPECT_EQ(EditorTagSet.Artist, TagLibValues(source, "TPE1").value(0));
    EXPECT_EQ(EditorTagSet.Artist, "First");
    EXPECT_EQ(EditorTagSet.Title, "");
    EXPECT_EQ(EditorTagSet.Album, "");
    EXPECT_EQ(EditorTagSet.Year, "");
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        const QString track = CopyTo(source);
        WriteThrough(w, track);
        const QStringList lines = KeptDump(track);
        EXPECT_TRUE(lines.contains(QStringLiteral("TPE1 First/Second"))) << lines.join('\n').toStdString();
        EXPECT_EQ(TagLibValues(track, "TPE1"), QStringList({"First/Second"}));
        EXPECT_EQ(ReadAll(track).count(Frame("TPE1", TextBody("First/Second"))), 1);
        for (const char* id : {"TIT2", "TALB", "TYER"}) {
            EXPECT_FALSE(TagLibValues(track, id).contains(QStringLiteral("0"))) << id;
            EXPECT_FALSE(lines.contains(QLatin1String(id) + QStringLiteral(" 0"))) << id;
        }
        // A changed artist replaces both: v2.3 holds one frame of an ID.
        WriteThrough(w, track, [w] { (w == Writer::Panel ? EditorTagSet.Artist : QuickTagSet.Artist) = QStringLiteral("New"); });
        EXPECT_EQ(TagLibValues(track, "TPE1"), QStringList({"New"}));
    }
}

// A v2.2 people list becomes an IPLS of role/name pairs; v2.2 IDs padded by a blank in a v2.3
// tag ("TT2 ") read and are written as those padded by a zero; the sort orders of a v2.4 tag
// stay.
TEST_F(FramesKeptTest, V22PeopleListsPaddedIdsAndSortOrders) {
    const QString v22 = Tagged(Tag(Frame22("TT2", TextBody("Two")) +
                                       Frame22("IPL", TextBody(QByteArray("producer\0Pat Producer\0engineer\0Eve Engineer", 44))),
                                   2));
    const QString blanks = Tagged(Tag(Frame("TT2 ", TextBody("Padded")) + Frame("TP1 ", TextBody("Artist")) +
                                      Frame("TS2 ", TextBody("Sort Band"))));
    const QString sorts = KeptByMutagen(R"PY(
t.add(TIT2(encoding=3, text="Song"))
t.add(TSOA(encoding=3, text="Album, The"))
t.add(TSOP(encoding=3, text="Artist, The"))
t.add(TSOT(encoding=3, text="Song, The"))
t.save(path)
)PY");
    ReadId3v2Tag(blanks, 0);
    EXPECT_EQ(EditorTagSet.Title, "Padded");
    EXPECT_EQ(EditorTagSet.Artist, "Artist");
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        QString track = CopyTo(v22);
        WriteThrough(w, track);
        QStringList lines = KeptDump(track);
        EXPECT_TRUE(lines.contains(QStringLiteral("IPLS producer=Pat Producer;engineer=Eve Engineer")))
            << lines.join('\n').toStdString();
        // TagLib reads a v2.3 IPLS as its v2.4 TIPL.
        int version = 0;
        const auto view = TagLibView(track, &version);
        EXPECT_EQ(version, 3);
        EXPECT_EQ(view.count("TIPL") + view.count("IPLS"), 1u);

        track = CopyTo(blanks);
        WriteThrough(w, track);
        lines = KeptDump(track);
        for (const char* line : {"TIT2 Padded", "TPE1 Artist", "TSO2 Sort Band"})
            EXPECT_TRUE(lines.contains(QLatin1String(line))) << line << "\n" << lines.join('\n').toStdString();
        EXPECT_EQ(TagLibValues(track, "TIT2"), QStringList({"Padded"}));
        EXPECT_EQ(TagLibValues(track, "TSO2"), QStringList({"Sort Band"}));

        track = CopyTo(sorts);
        WriteThrough(w, track);
        lines = KeptDump(track);
        for (const char* line : {"version 3", "TSOA Album, The", "TSOP Artist, The", "TSOT Song, The"})
            EXPECT_TRUE(lines.contains(QLatin1String(line))) << line << "\n" << lines.join('\n').toStdString();
        for (const char* id : {"TSOA", "TSOP", "TSOT"}) EXPECT_EQ(TagLibValues(track, id).size(), 1) << id;
    }
}

// A v2.4 frame stored with zlib compression and a data length indicator.
QByteArray CompressedFrame24(const char* id, const QByteArray& body) {
    const QByteArray zlib = qCompress(body).mid(4);  // without Qt's own size prefix
    const QByteArray stored = Syncsafe(quint32(body.size())) + zlib;
    return QByteArray(id, 4) + Syncsafe(quint32(stored.size())) + QByteArray("\0\x09", 2) + stored;
}

// Compressed v2.4 frames are read (as mutagen and TagLib read them) and written in v2.3's
// compressed form, which both read back.
TEST_F(FramesKeptTest, CompressedV24FramesAreReadAndWrittenBack) {
    const QString source = Tagged(Tag(CompressedFrame24("TIT2", QByteArray("\3", 1) + QStringLiteral("Gepackt ü").toUtf8()) +
                                          CompressedFrame24("TXXX", QByteArray("\3key\0value", 10)) +
                                          Frame24("TPE1", TextBody("Plain")),
                                      4));
    ASSERT_EQ(TagLibValues(source, "TIT2"), QStringList({QStringLiteral("Gepackt ü")}));
    ReadId3v2Tag(source, 0);
    EXPECT_EQ(EditorTagSet.Title, QStringLiteral("Gepackt ü"));
    EXPECT_EQ(EditorTagSet.Artist, "Plain");
    for (const Writer w : {Writer::Panel, Writer::Quick}) {
        SCOPED_TRACE(Name(w));
        const QString track = CopyTo(source);
        WriteThrough(w, track);
        const QStringList lines = KeptDump(track);
        for (const QString& line : {QStringLiteral("version 3"), QStringLiteral("TIT2 Gepackt ü"),
                                    QStringLiteral("TXXX key|value"), QStringLiteral("TPE1 Plain")})
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();
        EXPECT_EQ(TagLibValues(track, "TIT2"), QStringList({QStringLiteral("Gepackt ü")}));
        EXPECT_EQ(TagLibValues(track, "TXXX").size(), 1);
    }
}

// Chapters nested far deeper than any tagger nests them: the write fails (or keeps the tag),
// never overflows the stack, and takes no quadratic time; a tag of three levels is written.
TEST_F(FramesKeptTest, DeeplyNestedChapters) {
    // `levels` chapters, each inside the one before, around a title. Written in one pass from
    // the outside in (each header carries the size of all it holds), so that building 50,000
    // levels copies each byte once.
    const auto nested = [](int levels) {
        const QByteArray inner = Frame24("TIT2", TextBody("deep"));
        const QByteArray chapterStart = QByteArray("c\0", 2) + QByteArray(8, '\0') + QByteArray(8, '\xFF');
        std::vector<quint32> sizes(static_cast<size_t>(levels));
        quint32 held = quint32(inner.size());
        for (int i = levels - 1; i >= 0; --i) {
            sizes[size_t(i)] = quint32(chapterStart.size()) + held;
            held = 10 + sizes[size_t(i)];
        }
        QByteArray frames = Frame24("TIT2", TextBody("Nested"));
        frames.reserve(frames.size() + qsizetype(held));
        for (int i = 0; i < levels; ++i) frames += "CHAP" + Syncsafe(sizes[size_t(i)]) + QByteArray(2, '\0') + chapterStart;
        frames += inner;
        return Tag(frames, 4);
    };
    const QString shallow = Tagged(nested(3));
    EditorTagSet.Title = QStringLiteral("Nested");
    ASSERT_TRUE(WriteId3v2Tag(shallow, TempTagFile()));
    int version = 0;
    EXPECT_EQ(TagLibView(TempTagFile(), &version).count("CHAP"), 1u);
    EXPECT_EQ(version, 3);

    for (const int levels : {65, 50000}) {
        SCOPED_TRACE(levels);
        const QString track = Tagged(nested(levels));
        const QByteArray before = ReadAll(track);
        const int result = RunInBoundedChild(
            [&] {
                ReadId3v2Tag(track, 0);
                if (EditorTagSet.Title != QLatin1String("Nested")) return 3;
                const bool written = WriteId3v2Tag(track, TempTagFile());
                const bool quick = WriteQuickId3v2Tag(track, TempTagFile());
                return written || quick ? 2 : 0;
            },
            30);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadAll(track), before);
    }
}

// A tag of 5,000,000 empty frames (50 MB): frames of size 0 are not kept, so the walk takes
// little memory, and the frames after them are read.
TEST_F(FramesKeptTest, MillionsOfEmptyFramesTakeLittleMemory) {
    const QByteArray empty = Frame("TXXX", QByteArray());
    QByteArray frames;
    frames.reserve(empty.size() * 5000000 + 100);
    for (int i = 0; i < 5000000; ++i) frames += empty;
    frames += Frame("TIT2", TextBody("After"));
    const QString track = Tagged(Tag(frames));
    frames = QByteArray();
    const int result = RunInBoundedChild(
        [&] {
            ReadId3v2Tag(track, 0);
            if (EditorTagSet.Title != QLatin1String("After")) return 1;
            EditorTagSet.Title = QStringLiteral("New");
            return WriteId3v2Tag(track, TempTagFile()) ? 0 : 2;
        },
        120, qint64(400) << 20);
    EXPECT_EQ(result, 0);
    // The empty frames are not written again.
    EXPECT_LT(QFileInfo(TempTagFile()).size(), QFileInfo(track).size() - 40000000);
    EXPECT_EQ(TagLibValues(TempTagFile(), "TIT2"), QStringList({"New"}));
}

// Untagged and ID3v1-only files (lame --id3v1-only) get no ID3v2 tag without a frame: the
// quick retag of such a file with nothing to write leaves the file's bytes as they were.
TEST_F(FramesKeptTest, NoTagWithoutAFrame) {
    const QString v1only = Mp3({QStringLiteral("-b"), QStringLiteral("128"), QStringLiteral("--id3v1-only"),
                                QStringLiteral("--tt"), QStringLiteral("Old Title")});
    for (const QString& source : {PlainMp3(), v1only}) {
        const QString track = CopyTo(source);
        ReadId3v2Tag(track, 2);
        ASSERT_TRUE(WriteQuickId3v2Tag(track, TempTagFile()));
        ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
        EXPECT_EQ(ReadAll(track), ReadAll(source));
        // mutagen reads the ID3v1 block where there is no ID3v2 tag.
        EXPECT_FALSE(KeptDump(track).join('\n').contains(QStringLiteral("version 3")));
        int version = -1;
        TagLibView(track, &version);
        EXPECT_EQ(version, 0);
    }
    TagLib::MPEG::File f(QFile::encodeName(v1only).constData(), false);
    ASSERT_TRUE(f.hasID3v1Tag());
    EXPECT_EQ(f.ID3v1Tag()->title().to8Bit(), "Old Title");
}

// The ID3v1 genre byte: "Unknown", "User Defined" and no genre at all are written as 255 (no
// genre for TagLib and mutagen), and 255 reads as "Unknown".
TEST_F(FramesKeptTest, Id3v1GenreBytes) {
    const char* mutagenGenre = R"PY(
import sys
from mutagen.id3 import ParseID3v1
d = open(sys.argv[1], "rb").read()[-128:]
t = ParseID3v1(d)
print(t["TCON"].genres[0] if t and "TCON" in t else "none")
)PY";
    struct Case {
        const char* name;
        int genre;  // the record's genre, -1: as a read of an untagged file leaves it
        quint8 byte;
        const char* shown;  // by TagLib and mutagen
    } cases[] = {
        {"unknown", 148, 255, ""}, {"user defined", 149, 255, ""}, {"absent", -1, 255, ""}, {"rock", 17, 17, "Rock"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString track = CopyTo(PlainMp3());
        ReadId3v1Tag(track);
        Id3v1Record.Title = QStringLiteral("T");
        if (c.genre >= 0) Id3v1Record.Genre = quint8(c.genre);
        ASSERT_TRUE(WriteId3v1Tag(track));
        const QByteArray bytes = ReadAll(track);
        EXPECT_EQ(quint8(bytes.at(bytes.size() - 1)), c.byte);
        TagLib::MPEG::File f(QFile::encodeName(track).constData(), false);
        ASSERT_TRUE(f.hasID3v1Tag());
        EXPECT_EQ(f.ID3v1Tag()->genre().to8Bit(), c.shown);
        const QString m = QString::fromUtf8(Mutagen(QString::fromLatin1(mutagenGenre), {track})).trimmed();
        EXPECT_EQ(m, *c.shown ? QString::fromLatin1(c.shown) : QStringLiteral("none"));
        // Our own round trip is unchanged.
        ReadId3v1Tag(track);
        EXPECT_EQ(Id3v1Record.Genre, c.genre == 149 || c.genre < 0 ? 148 : c.genre);
    }
}

// A writer reads the source on one open: the tag's end, the audio start and the audio copy
// come from one file, not from four opens that another program's write could fall between.
// The test program runs this test again under strace and counts the opens of the source.
TEST_F(FramesKeptTest, WriterOpensTheSourceOnce) {
    const QByteArray traced = qgetenv("TUNARIUM_TRACE_TRACK");
    if (!traced.isEmpty()) {
        const QString track = QString::fromUtf8(traced);
        EditorTagSet.Title = QStringLiteral("New");
        ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile()));
        ReadId3v2Tag(track, 2);
        ASSERT_TRUE(WriteQuickId3v2Tag(track, TempTagFile()));
        return;
    }
    ASSERT_TRUE(testsupport::HaveTool(QStringLiteral("strace")));
    const QString track = Tagged(Tag(Frame("TIT2", TextBody("Old")) + Frame("TPE1", TextBody("A"))));
    const QString log = Scratch() + QStringLiteral("/trace.txt");
    qputenv("TUNARIUM_TRACE_TRACK", track.toUtf8());
    const auto r = testsupport::Run(QStringLiteral("strace"),
                                    {QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=open,openat"),
                                     QStringLiteral("-o"), log, QStringLiteral("/proc/%1/exe").arg(getpid()),
                                     QStringLiteral("--gtest_filter=FramesKeptTest.WriterOpensTheSourceOnce")});
    qunsetenv("TUNARIUM_TRACE_TRACK");
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // The two writes, and the quick read between them (one open).
    qsizetype opens = 0;
    for (const QByteArray& line : ReadAll(log).split('\n'))
        if (line.contains("\"" + track.toUtf8() + "\"")) ++opens;
    EXPECT_EQ(opens, 3) << ReadAll(log).toStdString();
}

}  // namespace
