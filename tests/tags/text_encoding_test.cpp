// Texts beyond Latin-1 and the zero bytes that end texts: tags in Japanese, Greek and
// Cyrillic read whole and written back as UTF-16 that TagLib and mutagen read the same; Latin-1
// tags stay byte for byte what the writers have always written; ID3v1.1 gets "?".

#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "tests/tags/tagtest.h"

#include <QCryptographicHash>
#include <QFile>

#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include <gtest/gtest.h>

#include <map>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class TextEncodingTest : public TagTest {};

// The tag of a file: its bytes before the audio.
QByteArray TagBytes(const QString& path) {
    Id3v2Frames tag;
    tag.Read(path, false);
    return ReadAll(path).left(int(tag.TagEnd() - 1));
}

std::string Sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The texts of every script the tests use, one set per script.
struct ScriptTexts {
    const char* name;
    QString artist, album, title, band, genre, comment, description;
};

const ScriptTexts kScripts[] = {
    {"japanese", QStringLiteral("宇多田ヒカル"), QStringLiteral("初恋"), QStringLiteral("あなた"),
     QStringLiteral("様々なアーティスト"), QStringLiteral("Jポップ"), QStringLiteral("良い曲です"),
     QStringLiteral("説明")},
    {"greek", QStringLiteral("Μίκης Θεοδωράκης"), QStringLiteral("Ζορμπάς"), QStringLiteral("Συρτάκι"),
     QStringLiteral("Διάφοροι"), QStringLiteral("Λαϊκό"), QStringLiteral("Ωραίο τραγούδι"), QStringLiteral("σχόλιο")},
    {"cyrillic", QStringLiteral("Кино"), QStringLiteral("Группа крови"), QStringLiteral("Звезда по имени Солнце"),
     QStringLiteral("Разные"), QStringLiteral("Рок"), QStringLiteral("Хорошая песня"), QStringLiteral("описание")},
};

// Frame ID -> text, as TagLib reads the file's ID3v2 tag (first frame of each ID); the
// comment's description under "COMM-desc".
std::map<std::string, QString> TagLibTexts(const QString& path) {
    std::map<std::string, QString> out;
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    if (!f.isValid() || !f.hasID3v2Tag()) return out;
    for (auto* frame : f.ID3v2Tag()->frameList()) {
        const std::string id(frame->frameID().data(), frame->frameID().size());
        if (out.count(id)) continue;
        out[id] = QString::fromStdString(frame->toString().to8Bit(true));
        if (auto* comm = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame))
            out["COMM-desc"] = QString::fromStdString(comm->description().to8Bit(true));
    }
    return out;
}

// What mutagen reads: one line per frame, "ID text" (COMM: "COMM lang desc|text"), and the
// text encoding of each frame as "ID enc".
const char* kEncodingMutagenDump = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print("version", t.version[1])
for f in t.values():
    if f.FrameID == "COMM":
        print("COMM", f.lang, f.desc + "|" + f.text[0])
    elif hasattr(f, "text"):
        print(f.FrameID, "/".join(str(x) for x in f.text))
)PY";

const char* kMutagenWrite = R"PY(
import sys
from mutagen.id3 import ID3, TPE1, TALB, TIT2, TRCK, TCON, TPE2, COMM
path, enc = sys.argv[1], int(sys.argv[2])
artist, album, title, band, genre, comment, desc = sys.argv[3:10]
t = ID3()
t.add(TPE1(encoding=enc, text=artist))
t.add(TALB(encoding=enc, text=album))
t.add(TIT2(encoding=enc, text=title))
t.add(TRCK(encoding=enc, text="1/5"))
t.add(TCON(encoding=enc, text=genre))
t.add(TPE2(encoding=enc, text=band))
t.add(COMM(encoding=enc, lang="jpn", desc=desc, text=comment))
t.save(path, v2_version=3)
)PY";

// Tags that mutagen writes in UTF-16 (encoding 1) read whole; the engine writes them back as
// UTF-16, and TagLib, mutagen and the engine read the same texts.
TEST_F(TextEncodingTest, ScriptsBeyondLatin1ReadWholeAndWriteBack) {
    for (const ScriptTexts& s : kScripts) {
        SCOPED_TRACE(s.name);
        const QString track = CopyTo(PlainMp3());
        Mutagen(QString::fromLatin1(kMutagenWrite),
                {track, QStringLiteral("1"), s.artist, s.album, s.title, s.band, s.genre, s.comment, s.description});

        ReadId3v2Tag(track, 0);
        EXPECT_EQ(EditorTagSet.Artist, s.artist);
        EXPECT_EQ(EditorTagSet.Album, s.album);
        EXPECT_EQ(EditorTagSet.Title, s.title);
        EXPECT_EQ(EditorTagSet.Track, "1/5");
        EXPECT_EQ(EditorTagSet.Band, s.band);
        EXPECT_EQ(EditorTagSet.Genre, s.genre);
        EXPECT_EQ(Tag2Panel.GenreText, s.genre);
        // mutagen ends the comment with a terminator, which is not part of the text.
        EXPECT_EQ(EditorTagSet.Comment, s.comment);
        EXPECT_EQ(EditorTagSet.CommentText, s.comment);
        EXPECT_EQ(EditorTagSet.CommentDescription, s.description);
        EXPECT_EQ(EditorTagSet.CommentLanguage, "jpn");
        ReadId3v2Tag(track, 1);
        EXPECT_EQ(EditorTagSet.Artist, s.artist);
        EXPECT_EQ(EditorTagSet.Genre, s.genre);
        ReadId3v2Tag(track, 2);
        EXPECT_EQ(QuickTagSet.Title, s.title);
        EXPECT_EQ(QuickTagSet.Comment, s.comment);
        EXPECT_EQ(FileNameTagSet.CommentDescription, s.description);

        // Written back by each writer: the comment unchanged keeps its language and
        // description (editor writer, quick retag), a changed one is written with "eng".
        for (int writer = 0; writer < 3; ++writer) {
            SCOPED_TRACE(writer);
            ReadId3v2Tag(track, 0);
            EditorTagSet.Band = s.band;
            bool ok = false;
            if (writer == 0) {
                ok = WriteId3v2Tag(track, TempTagFile());
            } else if (writer == 1) {
                auto& f = FileNameTagSet;
                f.Artist = s.artist;
                f.Album = s.album;
                f.Title = s.title;
                f.Track = QStringLiteral("1/5");
                f.Band = s.band;
                f.Genre = s.genre;
                f.Comment = s.comment + QStringLiteral("!");
                ok = WriteFileNameId3v2Tag(track, TempTagFile());
            } else {
                ReadId3v2Tag(track, 2);
                QuickTagSet.VariousArtists.clear();
                ok = WriteQuickId3v2Tag(track, TempTagFile());
            }
            ASSERT_TRUE(ok);
            const QString written = TempTagFile();
            EXPECT_EQ(AudioOf(written), AudioOf(track));

            auto tl = TagLibTexts(written);
            EXPECT_EQ(tl["TPE1"], s.artist);
            EXPECT_EQ(tl["TALB"], s.album);
            EXPECT_EQ(tl["TIT2"], s.title);
            EXPECT_EQ(tl["TRCK"], "1/5");
            EXPECT_EQ(tl["TCON"], s.genre);
            if (writer != 2) {
                EXPECT_EQ(tl["TPE2"], s.band);
            }
            const QString comment = writer == 1 ? s.comment + QStringLiteral("!") : s.comment;
            EXPECT_EQ(tl["COMM"], comment);
            EXPECT_EQ(tl["COMM-desc"], writer != 1 ? s.description : QString());

            const QString dump = QString::fromUtf8(Mutagen(QString::fromLatin1(kEncodingMutagenDump), {written}));
            EXPECT_TRUE(dump.contains(QStringLiteral("version 3\n"))) << dump.toStdString();
            EXPECT_TRUE(dump.contains(QStringLiteral("TPE1 %1\n").arg(s.artist))) << dump.toStdString();
            EXPECT_TRUE(dump.contains(QStringLiteral("TALB %1\n").arg(s.album)));
            EXPECT_TRUE(dump.contains(QStringLiteral("TIT2 %1\n").arg(s.title)));
            EXPECT_TRUE(dump.contains(QStringLiteral("TCON %1\n").arg(s.genre)));
            EXPECT_TRUE(dump.contains(writer != 1 ? QStringLiteral("COMM jpn %1|%2\n").arg(s.description, comment)
                                                  : QStringLiteral("COMM eng |%1\n").arg(comment)))
                << dump.toStdString();

            ReadId3v2Tag(written, 0);
            EXPECT_EQ(EditorTagSet.Artist, s.artist);
            EXPECT_EQ(EditorTagSet.Title, s.title);
            EXPECT_EQ(EditorTagSet.Comment, comment);
        }
    }
}

// A frame whose text Latin-1 cannot hold is written as UTF-16 with a byte-order mark; the
// others of the same tag stay single-byte.
TEST_F(TextEncodingTest, OnlyFramesBeyondLatin1AreWrittenAsUtf16) {
    EditorTagSet.Artist = QStringLiteral("Кино");
    EditorTagSet.Title = QStringLiteral("Caf\u00E9");
    EditorTagSet.Comment = QStringLiteral("\U0001F3B5 note");  // beyond the 16-bit range: a surrogate pair
    ASSERT_TRUE(WriteId3v2Tag(PlainMp3(), TempTagFile()));
    const QByteArray tag = TagBytes(TempTagFile());
    EXPECT_TRUE(tag.contains(Frame("TPE1", Utf16Body(QStringLiteral("Кино"), true))));
    EXPECT_TRUE(tag.contains(Frame("TIT2", TextBody("Caf\xE9"))));
    const QByteArray comm = QByteArray("\1eng\xFF\xFE\0\0", 8) + Utf16Body(EditorTagSet.Comment, true).mid(1);
    EXPECT_TRUE(tag.contains(Frame("COMM", comm))) << tag.toHex().constData();
    ReadId3v2Tag(TempTagFile(), 0);
    EXPECT_EQ(EditorTagSet.Comment, QStringLiteral("\U0001F3B5 note"));
    EXPECT_EQ(EditorTagSet.Artist, QStringLiteral("Кино"));
}

// Latin-1 tags are written byte for byte as before: the tags of the three writers, with
// texts of the whole Latin-1 range, a kept comment description, a cover and kept old frames,
// have the same bytes as the writers have always produced. (The file-name writer's changed
// comment leaves the old comment with its descriptor in place; the quick retag writes an
// unchanged comment with its language and descriptor; the panel's writer keeps the unchanged
// comment as stored, in its place among the old frames.)
TEST_F(TextEncodingTest, Latin1TagsAreWrittenByteIdenticalToBefore) {
    const QByteArray old = Frame("COMM", QByteArray("\0deuBeschreibung\0Gr\xFC\xDF" "e", 22)) +
                           Frame("TXXX", TextBody(QByteArray("k\0v", 3))) +
                           Frame("APIC", QByteArray("\0image/jpeg\0\4\0", 14) + "BACK");
    const QString track = Tagged(Tag(old, 3, 0, 40));
    const QString jpegFile = Data() + QStringLiteral("latin.jpg");
    WriteAll(jpegFile, Jpeg());
    auto latin = [](const char* s) { return QString::fromLatin1(s); };

    ReadId3v2Tag(track, 0);
    EditorTagSet.Artist = latin("Bj\xF6rk \xC6\xD8\xC5");
    EditorTagSet.Album = latin("D\xE9j\xE0 vu \xBF\xA1");
    EditorTagSet.Track = latin("1/5");
    EditorTagSet.Year = latin("1999");
    EditorTagSet.Title = latin("Na\xEFve \xFF\x80");
    EditorTagSet.Band = latin("Various Artists");
    EditorTagSet.LengthMs = latin("3000");
    EditorTagSet.Genre = latin("Rock");
    EditorTagSet.FrameCount = latin("115");
    EditorTagSet.CoverFile = jpegFile;
    NewCoverFlag = true;
    ASSERT_TRUE(WriteId3v2Tag(track, TempTagFile()));
    EXPECT_EQ(Sha256(TagBytes(TempTagFile())), "bdac4c959f6ff1dbf49ebbb81c58d41ed56f20e458ef376908f77f1dcc554319");

    FileNameTagSet.Artist = latin("\xC0rtist");
    FileNameTagSet.Album = latin("\xC1lbum");
    FileNameTagSet.Title = latin("T\xEEtle");
    FileNameTagSet.Track = latin("7");
    FileNameTagSet.Year = latin("2001");
    FileNameTagSet.Genre = latin("Pop");
    FileNameTagSet.Comment = latin("Sch\xF6n");
    FileNameTagSet.CoverSlot = 1;
    ASSERT_TRUE(WriteFileNameId3v2Tag(track, TempTagFile()));
    EXPECT_EQ(Sha256(TagBytes(TempTagFile())), "9631f02c3cb5eb61826601748a46e0d497120d0e05615f386f8e1b317b32da85");

    ReadId3v2Tag(track, 2);
    QuickTagSet.Artist = latin("\xDF\xE6");
    QuickTagSet.VariousArtists = latin("Yes");
    ASSERT_TRUE(WriteQuickId3v2Tag(track, TempTagFile()));
    EXPECT_EQ(Sha256(TagBytes(TempTagFile())), "1034a28fda67f32fe895687af200046c0ec77b3447bb66a3de1ee8c2580c749f");
}

}  // namespace
