// Tags as other programs write them: mutagen's chapters and iTunes' frames, frames no reader of
// the program knows, tags that break the rules in ways mutagen and TagLib still read, several
// comments, the album artist and track texts that are not plain numbers. Each file is read as
// mutagen reads it, and every writer keeps every frame of before (in its v2.3 form) and every
// audio byte.

#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "app/tags/mpeg.h"
#include "tests/tags/tagtest.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class OtherWritersTest : public TagTest {};

// What mutagen reads of a file's ID3v2 tag, one line per frame (chapters with their embedded
// frames, frames mutagen does not know by their raw bytes), sorted.
const char* kDump = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
def line(f):
    i = f.FrameID
    if i == "APIC":
        return "APIC %d %s %s %d" % (f.type, f.mime, f.desc, len(f.data))
    if i in ("COMM", "USLT"):
        return "%s %s %s|%s" % (i, f.lang, f.desc, f.text if i == "USLT" else "/".join(f.text))
    if i == "TXXX":
        return "TXXX %s|%s" % (f.desc, "/".join(f.text))
    if i in ("CHAP", "CTOC"):
        subs = "; ".join(sorted(line(s) for s in f.sub_frames.values()))
        if i == "CHAP":
            return "CHAP %s %d-%d [%s]" % (f.element_id, f.start_time, f.end_time, subs)
        return "CTOC %s %d %s [%s]" % (f.element_id, int(f.flags), ",".join(f.child_element_ids), subs)
    if hasattr(f, "text"):
        return i + " " + "/".join(str(x) for x in f.text)
    return i + " " + f._pprint()
out = ["version %d" % t.version[1]]
out += [line(f) for f in t.values()]
out += ["raw %s" % bytes(u[:4]).decode("latin1") + " " + bytes(u[10:]).hex() for u in t.unknown_frames]
print("\n".join(sorted(out)))
)PY";

QStringList Dump(const QString& path) {
    return QString::fromUtf8(Mutagen(QString::fromLatin1(kDump), {path})).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The frame IDs TagLib reads, with their count.
std::map<std::string, int> TagLibIds(const QString& path, int* version) {
    std::map<std::string, int> out;
    for (const auto& frame : TagLibView(path, version)) ++out[frame.first];
    return out;
}

// Builds a file: a mutagen script given the path of a copy of the plain track and of a JPEG.
QString ByMutagen(const char* script) {
    const QString jpeg = Data() + QStringLiteral("cover.jpg");
    WriteAll(jpeg, Jpeg());
    const QString path = CopyTo(PlainMp3(), QStringLiteral("source.mp3"));
    Mutagen(QStringLiteral("import sys\nfrom mutagen.id3 import (ID3, APIC, CHAP, COMM, CTOC, CTOCFlags, GRP1, RVA2, TCMP, TDRC, TIT2, TPE1, TPE2, TRCK,\n                         TSOP)\npath, jpeg = sys.argv[1:3]\n") +
                QString::fromUtf8(script),
            {path, jpeg});
    return path;
}

QByteArray Utf16Le(const QString& text, bool bom = true) {
    QByteArray b = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (QChar c : text) b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return b;
}

QByteArray Picture(quint8 encoding, const QByteArray& description) {
    return QByteArray(1, char(encoding)) + QByteArray("image/jpeg\0\3", 12) + description + Jpeg();
}

struct Case {
    const char* name;
    std::function<QString()> make;
    // What the panel's read gives.
    QString title, artist, band, track, comment;
    bool cover;
    // mutagen lines every write keeps; the lines of the source that a v2.3 writer cannot
    // keep as they stand (its v2.4 or v2.2 form), left out of the comparison.
    QStringList kept, converted;
};

// A v2.4 frame whose size is written as a plain number (as iTunes once did).
QByteArray PlainSizeFrame(const char* id, const QByteArray& body) {
    QByteArray f(id, 4);
    const quint32 n = quint32(body.size());
    f.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return f + QByteArray(2, '\0') + body;
}

// The v2.4 sizes written as plain numbers, with a long text whose capitals read as a frame
// header where its size is read syncsafe.
QByteArray PlainSizesTag() {
    const auto frame = PlainSizeFrame;
    // 300 bytes: read syncsafe 172, where the text holds "TALB" and a size that fits.
    QByteArray text = QByteArray(1, '\0') + QByteArray(170, 'a');
    text += QByteArray("TALB\0\0\0\x05\0\0", 10) + QByteArray("\0ABCDTPE1 AND MORE CAPITALS IN A TEXT");
    text += QByteArray(300 - text.size(), 'z');
    return Tag(frame("TXXX", text) + frame("TIT2", TextBody("Plain")) + frame("TPE1", TextBody("Sizes")), 4, 0, 40);
}

const Case kCases[] = {
    {"mutagen chapters before the cover (v2.4)",
     [] {
         return ByMutagen(R"PY(
t = ID3()
t.add(TIT2(encoding=3, text="Episode"))
t.add(TPE1(encoding=3, text="Host"))
t.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=["ch0", "ch1"],
           sub_frames=[TIT2(encoding=3, text="Contents")]))
t.add(CHAP(element_id="ch0", start_time=0, end_time=1500, sub_frames=[TIT2(encoding=3, text="Intro")]))
t.add(CHAP(element_id="ch1", start_time=1500, end_time=3000,
           sub_frames=[TIT2(encoding=3, text="Long " * 40), TPE1(encoding=3, text=["Guest", "Other"]),
                       TDRC(encoding=3, text="2020-01-02"), TSOP(encoding=3, text="Sort")]))
t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=open(jpeg, "rb").read()))
t.save(path)
)PY");
     },
     "Episode", "Host", "", "", "", true,
     {"CTOC toc 3 ch0,ch1 [TIT2 Contents]", "CHAP ch0 0-1500 [TIT2 Intro]",
      "CHAP ch1 1500-3000 [TDAT 0201; TIT2 " + QString(QStringLiteral("Long ")).repeated(40) +
          "; TPE1 Guest/Other; TSOP Sort; TYER 2020]",
      "APIC 3 image/jpeg  5006"},
     {"version 4", "CHAP ch1"}},
    {"mutagen chapters before the cover (v2.3)",
     [] {
         return ByMutagen(R"PY(
t = ID3()
t.add(TIT2(encoding=1, text="Episode"))
t.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL, child_element_ids=["ch0"], sub_frames=[]))
t.add(CHAP(element_id="ch0", start_time=0, end_time=3000, sub_frames=[TIT2(encoding=1, text="Intro " * 30)]))
t.add(APIC(encoding=1, mime="image/jpeg", type=3, desc="front", data=open(jpeg, "rb").read()))
t.add(TPE1(encoding=1, text="Host"))
t.update_to_v23()
t.save(path, v2_version=3)
)PY");
     },
     "Episode", "Host", "", "", "", true, {"APIC 3 image/jpeg front 5006", "CTOC toc 2 ch0 []"}, {}},
    {"iTunes GRP1 and TCMP, RVA2 left in a v2.3 tag",
     [] {
         return ByMutagen(R"PY(
t = ID3()
t.add(TIT2(encoding=1, text="Song"))
t.add(GRP1(encoding=1, text="Group"))
t.add(TCMP(encoding=1, text="1"))
t.add(RVA2(desc="track", channel=1, gain=-3.5, peak=0.9))
t.add(TPE1(encoding=1, text="Artist"))
t.add(APIC(encoding=1, mime="image/jpeg", type=3, desc="", data=open(jpeg, "rb").read()))
t.update_to_v23()
t.save(path, v2_version=3)
)PY");
     },
     "Song", "Artist", "", "", "", true, {"GRP1 Group", "TCMP 1"}, {}},
    {"iTunes GRP1 and TCMP (v2.4)",
     [] {
         return ByMutagen(R"PY(
t = ID3()
t.add(GRP1(encoding=3, text="Grüppe"))
t.add(TCMP(encoding=3, text="1"))
t.add(TIT2(encoding=3, text="Song"))
t.save(path)
)PY");
     },
     "Song", "", "", "", "", false, {"GRP1 Grüppe", "TCMP 1"}, {"version 4"}},
    {"RGAD, NCON and XRVA",
     [] {
         return Tagged(Tag(Frame("TIT2", TextBody("Gain")) + Frame("RGAD", QByteArray("\0\0\0\0\x40\x20\0\0", 8)) +
                               Frame("NCON", QByteArray("\x01\x02\x03\x04\x05", 5)) +
                               Frame("XRVA", QByteArray("track\0\x01\xFF\x00\0", 10)) + Frame("TPE1", TextBody("Gained")) +
                               Frame("COMM", QByteArray("\0eng\0After", 10)) + Frame("APIC", Picture(0, QByteArray(1, '\0'))),
                           3, 0, 30));
     },
     "Gain", "Gained", "", "", "After", true,
     {"raw RGAD 0000000040200000", "raw NCON 0102030405", "raw XRVA 747261636b0001ff0000"}, {}},
    {"v2.2 IDs padded by a zero in a v2.3 tag",
     [] {
         return Tagged(Tag(Frame("TT2\0", TextBody("Old iTunes")) + Frame("TP1\0", TextBody("Artist")) +
                           Frame("TAL\0", TextBody("Album")) + Frame("TCP\0", TextBody("1")) +
                           Frame("TS2\0", TextBody("Sort Band")) + Frame("TRK\0", TextBody("3/9"))));
     },
     "Old iTunes", "Artist", "", "3/9", "", false, {"TCMP 1", "TSO2 Sort Band", "TALB Album"}, {}},
    {"extended-header flag without an extended header (v2.4)",
     [] {
         return Tagged(Tag(Frame24("TIT2", TextBody("Flagged")) + Frame24("TPE1", TextBody("Artist")) +
                               Frame24("TRCK", TextBody("A1")),
                           4, 0x40, 20));
     },
     "Flagged", "Artist", "", "A1", "", false, {"TRCK A1"}, {"version 4"}},
    {"extended-header flag without an extended header (v2.3)",
     [] { return Tagged(Tag(Frame("TIT2", TextBody("Flagged")) + Frame("TPE1", TextBody("Artist")), 3, 0x40)); },
     "Flagged", "Artist", "", "", "", false, {}, {}},
    {"v2.4 sizes as plain numbers with a long text",
     [] { return Tagged(PlainSizesTag()); }, "Plain", "Sizes", "", "", "", false, {}, {"version 4", "TXXX"}},
    {"v2.4 sizes as plain numbers inside a chapter",
     [] {
         // The chapter's title takes about 300 bytes: its plain size read syncsafe is less.
         const QByteArray title = TextBody(QByteArray(298, 'c'));
         QByteArray chapter("ch0\0", 4);
         for (const quint32 v : {0u, 1000u, 0xFFFFFFFFu, 0xFFFFFFFFu})
             chapter.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
         chapter += PlainSizeFrame("TIT2", title);
         return Tagged(Tag(PlainSizeFrame("TIT2", TextBody("Chaptered")) + PlainSizeFrame("CHAP", chapter), 4));
     },
     "Chaptered", "", "", "", "", false, {"CHAP ch0 0-1000 [TIT2 " + QString(298, QLatin1Char('c')) + "]"},
     {"version 4"}},
    {"LAME --tc comment and a cover with an empty UTF-16 description",
     [] {
         return Tagged(Tag(Frame("TIT2", TextBody("Lame")) +
                           Frame("COMM", QByteArray("\1eng\0\0", 6) + Utf16Le(QStringLiteral("Κείμενο"))) +
                           Frame("APIC", Picture(1, QByteArray(2, '\0')))));
     },
     "Lame", "", "", "", QStringLiteral("Κείμενο"), true, {"APIC 3 image/jpeg  5006"}, {}},
    {"several UTF-16 values in a v2.3 text frame",
     [] {
         return ByMutagen(R"PY(
t = ID3()
t.add(TPE1(encoding=1, text=["Кино", "Bach"]))
t.add(TIT2(encoding=1, text="Two"))
t.update_to_v23()
t.save(path, v2_version=3, v23_sep=None)
)PY");
     },
     "Two", QStringLiteral("Кино/Bach"), "", "", "", false, {QStringLiteral("TPE1 Кино/Bach")}, {}},
    {"two TPE1 values in a v2.4 tag",
     [] {
         return ByMutagen(R"PY(
t = ID3()
t.add(TPE1(encoding=3, text=["A", "B"]))
t.add(TIT2(encoding=3, text="Two"))
t.save(path)
)PY");
     },
     "Two", "A/B", "", "", "", false, {"TPE1 A/B"}, {"version 4"}},
    {"a comment beside iTunes' comments, a second comment, the album artist, a track of 150",
     [] {
         return ByMutagen(R"PY(
t = ID3()
t.add(TIT2(encoding=1, text="Many"))
t.add(COMM(encoding=0, lang="eng", desc="iTunNORM", text=" 0000044E 00000000 00009C2A"))
t.add(COMM(encoding=1, lang="eng", desc="", text="Mine"))
t.add(COMM(encoding=0, lang="eng", desc="iTunSMPB", text=" 00000000 00000210 0000078C"))
t.add(COMM(encoding=1, lang="fra", desc="", text="Deuxième"))
t.add(COMM(encoding=0, lang="eng", desc="iTunPGAP", text="0"))
t.add(TPE2(encoding=1, text="The Band"))
t.add(TRCK(encoding=1, text="123/150"))
t.update_to_v23()
t.save(path, v2_version=3)
)PY");
     },
     "Many", "", "The Band", "123/150", "Mine", false,
     {"COMM eng iTunNORM| 0000044E 00000000 00009C2A", "COMM eng iTunSMPB| 00000000 00000210 0000078C",
      "COMM eng iTunPGAP|0", QStringLiteral("COMM fra |Deuxième"), "COMM eng |Mine", "TPE2 The Band", "TRCK 123/150"},
     {}},
    {"only iTunes' comment",
     [] {
         return Tagged(Tag(Frame("TIT2", TextBody("Norm")) +
                           Frame("COMM", QByteArray("\0eng", 4) + "iTunNORM" + QByteArray(1, '\0') + " 0000044E 00000000")));
     },
     "Norm", "", "", "", " 0000044E 00000000", false, {"COMM eng iTunNORM| 0000044E 00000000"}, {}},
};

// The panel's write and the quick retag on a copy of each file: mutagen reads every frame of
// before, TagLib too, and the audio is the same.
TEST_F(OtherWritersTest, EveryWriterKeepsWhatOtherProgramsWrote) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString source = c.make();
        const QByteArray audio = AudioOf(source);
        ASSERT_FALSE(audio.isEmpty());
        ASSERT_EQ(audio, ReadAll(PlainMp3()));
        const QStringList before = Dump(source);
        int beforeVersion = 0;
        const auto beforeIds = TagLibIds(source, &beforeVersion);

        ReadId3v2Tag(source, 0);
        EXPECT_EQ(EditorTagSet.Title, c.title);
        EXPECT_EQ(EditorTagSet.Artist, c.artist);
        EXPECT_EQ(EditorTagSet.Band, c.band);
        EXPECT_EQ(EditorTagSet.Track, c.track);
        EXPECT_EQ(EditorTagSet.Comment, c.comment);
        EXPECT_FALSE(EditorTagSet.Comment.contains(QChar(0xFEFF)));
        EXPECT_EQ(EditorTagSet.CoverFile == source, c.cover);
        if (c.cover) {
            EXPECT_EQ(ReadAll(Data() + QStringLiteral("Cover.jpg")), Jpeg());
        }
        ReadId3v2Tag(source, 2);
        EXPECT_EQ(QuickTagSet.Title, c.title);
        EXPECT_EQ(QuickTagSet.Comment, c.comment);

        for (const bool quick : {false, true}) {
            SCOPED_TRACE(quick ? "quick retag" : "panel write");
            const QString track = CopyTo(source);
            if (quick) {
                ReadId3v2Tag(track, 2);
                ASSERT_TRUE(WriteQuickId3v2Tag(track, TempTagFile()));
            } else {
                // As the panel fills the set: the various-artists mark only, the comment as shown.
                ReadId3v2Tag(track, 0);
                EditorTagSet.Band = Tag2Panel.VaIndex == 1 ? QStringLiteral("Various Artists") : QString();
                ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile()));
            }
            ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
            EXPECT_EQ(AudioOf(track), audio);
            const QStringList after = Dump(track);
            EXPECT_TRUE(after.contains(QStringLiteral("version 3"))) << after.join('\n').toStdString();
            for (const QString& line : before) {
                bool converted = false;
                for (const QString& prefix : c.converted) converted = converted || line.startsWith(prefix);
                if (converted) continue;
                EXPECT_TRUE(after.contains(line)) << line.toStdString() << "\nafter:\n" << after.join('\n').toStdString();
            }
            for (const QString& line : c.kept)
                EXPECT_TRUE(after.contains(line)) << line.toStdString() << "\nafter:\n" << after.join('\n').toStdString();
            EXPECT_EQ(after.filter(QRegularExpression(QStringLiteral("^COMM "))).size(),
                      before.filter(QRegularExpression(QStringLiteral("^COMM "))).size());
            int version = 0;
            const auto ids = TagLibIds(track, &version);
            EXPECT_EQ(version, 3);
            // TagLib reads the same frames (of a v2.3 source, and but for v2.2 IDs padded by a zero,
            // which it does not map).
            if (beforeVersion == 3)
                for (const auto& [id, count] : beforeIds) {
                    if (id.size() == 4 && id[3] == '\0') continue;
                    const auto it = ids.find(id);
                    EXPECT_TRUE(it != ids.end() && it->second >= count) << id;
                }

            // Read again, the file gives the same texts.
            ReadId3v2Tag(track, 0);
            EXPECT_EQ(EditorTagSet.Title, c.title);
            EXPECT_EQ(EditorTagSet.Artist, c.artist);
            EXPECT_EQ(EditorTagSet.Track, c.track);
            EXPECT_EQ(EditorTagSet.Comment, c.comment);
            EXPECT_EQ(EditorTagSet.Band, c.band);
        }
    }
}

// The comment shown and edited is the one without a descriptor; a changed one replaces it and
// leaves iTunes' and the second comment alone. Switch 7 off removes only the shown comment.
TEST_F(OtherWritersTest, ChangedCommentReplacesOnlyTheShownOne) {
    const QByteArray norm = Frame("COMM", QByteArray("\0engiTunNORM\0 0000044E", 22));
    const QByteArray second = Frame("COMM", QByteArray("\0fra\0Deux", 9));
    const QString track = Tagged(Tag(norm + Frame("COMM", QByteArray("\0eng\0Mine", 9)) + second));
    struct Step {
        const char* name;
        QString comment;
        bool commentSwitch;
        const char* written;  // the new COMM frame's body, or null for none
    } steps[] = {
        {"changed", QStringLiteral("Yours"), true, "\0eng\0Yours"},
        {"unchanged", QStringLiteral("Mine"), true, "\0eng\0Mine"},
        {"switch off", QStringLiteral("Mine"), false, nullptr},
    };
    for (const Step& s : steps) {
        ReadId3v2Tag(track, 0);
        ASSERT_EQ(EditorTagSet.Comment, "Mine");
        EditorTagSet.Comment = s.comment;
        TagSelection[7] = s.commentSwitch;
        ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile())) << s.name;
        const QByteArray out = ReadAll(TempTagFile());
        EXPECT_EQ(out.count("COMM"), s.written ? 3 : 2) << s.name;
        EXPECT_TRUE(out.contains(norm)) << s.name;
        EXPECT_TRUE(out.contains(second)) << s.name;
        if (s.written) {
            const QByteArray body(s.written, 5 + s.comment.size());
            EXPECT_TRUE(out.contains(Frame("COMM", body))) << s.name;
        }
    }
}

// The album artist stays unless the writer sets one; the various-artists mark is written and
// removed by the writers alone.
TEST_F(OtherWritersTest, AlbumArtistIsKeptUnlessTheWriterSetsOne) {
    const QByteArray band = Frame("TPE2", TextBody("The Band"));
    const QByteArray various = Frame("TPE2", TextBody("Various Artists"));
    struct Case {
        const char* name;
        QByteArray old;
        QString written;  // Band given to the writer
        bool vaSwitch;
        QString expected;  // TPE2 as TagLib reads it afterwards, empty for none
    } cases[] = {
        {"kept", band, QString(), true, "The Band"},
        {"kept with its switch off", band, QString(), false, "The Band"},
        {"various artists set", band, QStringLiteral("Various Artists"), true, "Various Artists"},
        {"album artist given", various, QStringLiteral("Other Band"), true, "Other Band"},
        {"various artists removed", various, QString(), true, ""},
        {"various artists with its switch off", various, QString(), false, ""},
    };
    for (const Case& c : cases) {
        // Each row starts from empty tag sets, whatever the row before read.
        EditorTagSet = EditorTagSetType();
        Tag2Panel = Tag2PanelFields();
        const QString track = Tagged(Tag(Frame("TIT2", TextBody("T")) + c.old));
        TagSelection[6] = c.vaSwitch;
        EditorTagSet.Title = QStringLiteral("T");
        EditorTagSet.Band = c.written;
        ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile())) << c.name;
        int version = 0;
        const auto ids = TagLibIds(TempTagFile(), &version);
        EXPECT_EQ(ids.count("TPE2") ? ids.at("TPE2") : 0, c.expected.isEmpty() ? 0 : 1) << c.name;
        ReadId3v2Tag(TempTagFile(), 0);
        EXPECT_EQ(EditorTagSet.Band, c.expected) << c.name;
        // The quick retag keeps the album artist a read found; it marks various artists.
        ReadId3v2Tag(track, 2);
        ASSERT_TRUE(WriteQuickId3v2Tag(track, TempTagFile())) << c.name;
        ReadId3v2Tag(TempTagFile(), 0);
        EXPECT_EQ(EditorTagSet.Band, c.old == band ? "The Band" : c.vaSwitch ? "Various Artists" : "") << c.name;
    }
}

// An empty album-artist frame reads as no album artist (other empty texts read as "0"), so a
// write that keeps the album artist it read does not put "0" in its place.
TEST_F(OtherWritersTest, AnEmptyAlbumArtistDoesNotBecomeZero) {
    const QString track = Tagged(Tag(Frame("TIT2", TextBody("T")) + Frame("TPE2", TextBody(""))));
    ReadId3v2Tag(track, 0);
    EXPECT_EQ(EditorTagSet.Band, "");
    EXPECT_EQ(EditorTagSet.Title, "T");
    TagSelection[6] = true;
    ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile()));
    EXPECT_FALSE(ReadAll(TempTagFile()).contains(Frame("TPE2", TextBody("0"))));
    ReadId3v2Tag(TempTagFile(), 0);
    EXPECT_EQ(EditorTagSet.Band, "");
}

// Track texts are written as the writer gets them: a total of three digits, a record's side.
TEST_F(OtherWritersTest, TrackTextsAreWrittenAsGiven) {
    for (const char* text : {"123/150", "A1", "B2", "05/10", "7"}) {
        const QString track = Tagged(Tag(Frame("TRCK", TextBody(text))));
        ReadId3v2Tag(track, 2);
        ASSERT_TRUE(WriteQuickId3v2Tag(track, TempTagFile())) << text;
        ReadId3v2Tag(TempTagFile(), 0);
        EXPECT_EQ(EditorTagSet.Track, text);
        ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile())) << text;
        EXPECT_TRUE(ReadAll(TempTagFile()).contains(Frame("TRCK", TextBody(text)))) << text;
    }
}

}  // namespace
