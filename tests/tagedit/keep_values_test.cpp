// What the album and filename windows keep when the user changes nothing: files as LAME, eyeD3
// and mutagen write them (an ID3v1.1 block only, front covers that are no plain JPEG, no genre,
// an empty album artist, an album with an album artist and a guest, track texts with totals),
// written by the album window's OK and the filename window's Write and read back with mutagen
// and TagLib.

#include "tests/tagedit/collection_fixture.h"
#include "tests/tagedit/super_tagging_fixture.h"

#include "app/tagedit/filename_tag.h"
#include "app/tags/id3.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

// mutagen's view of the ID3v1.1 block and of the ID3v2 tag's frames: "v1.<field>" for the
// block (title, artist, album, year, comment, track, genre byte), and per ID3v2 frame its text
// (APIC: every picture as "<mime>|<type>|<description>|<md5>" joined with "+").
const char kMutagenScript[] = R"(
import sys, json, hashlib
from mutagen.id3 import ID3, ID3NoHeaderError
out = []
for path in sys.argv[1:]:
    d = {}
    with open(path, "rb") as f:
        f.seek(-128, 2)
        block = f.read(128)
    if block[:3] == b"TAG":
        text = lambda b: b.split(b"\0")[0].decode("latin-1").strip()
        d["v1.title"] = text(block[3:33]); d["v1.artist"] = text(block[33:63])
        d["v1.album"] = text(block[63:93]); d["v1.year"] = text(block[93:97])
        d["v1.comment"] = text(block[97:125])
        d["v1.track"] = str(block[126]) if block[125] == 0 else ""
        d["v1.genre"] = str(block[127])
    try:
        tag = ID3(path, translate=False, load_v1=False)
        d["VERSION"] = str(tag.version[1])
        pictures = []
        for frame in tag.values():
            fid = frame.FrameID
            if fid == "APIC":
                pictures.append("%s|%d|%s|%s" % (frame.mime, frame.type, frame.desc, hashlib.md5(frame.data).hexdigest()))
            elif fid == "COMM":
                d.setdefault("COMM", str(frame.text[0]) if frame.text else "")
            elif hasattr(frame, "text") and fid not in d:
                d[fid] = "/".join(str(t) for t in frame.text)
        if pictures:
            d["APIC"] = "+".join(pictures)
    except ID3NoHeaderError:
        pass
    out.append(d)
print(json.dumps(out))
)";

TagDump Mutagen(const QString& path) { return PythonDumps(QString::fromLatin1(kMutagenScript), {path}).value(0); }

// TagLib's view of the same: the ID3v1 tag's fields and every picture's size and MIME type.
TagDump TagLibView(const QString& path) {
    TagDump d;
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    if (TagLib::ID3v1::Tag* v1 = f.ID3v1Tag()) {
        d[QStringLiteral("v1.title")] = QString::fromStdWString(v1->title().toWString());
        d[QStringLiteral("v1.artist")] = QString::fromStdWString(v1->artist().toWString());
        d[QStringLiteral("v1.album")] = QString::fromStdWString(v1->album().toWString());
        d[QStringLiteral("v1.year")] = QString::number(v1->year());
        d[QStringLiteral("v1.comment")] = QString::fromStdWString(v1->comment().toWString());
        d[QStringLiteral("v1.track")] = QString::number(v1->track());
        d[QStringLiteral("v1.genre")] = QString::number(v1->genreNumber());
    }
    if (TagLib::ID3v2::Tag* v2 = f.ID3v2Tag()) {
        QStringList pictures;
        for (TagLib::ID3v2::Frame* frame : v2->frameList("APIC")) {
            auto* p = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
            pictures << QStringLiteral("%1|%2|%3")
                            .arg(QString::fromStdWString(p->mimeType().toWString()))
                            .arg(int(p->type()))
                            .arg(p->picture().size());
        }
        if (!pictures.isEmpty()) d[QStringLiteral("APIC")] = pictures.join(QLatin1Char('+'));
        d[QStringLiteral("TCON")] = QString::fromStdWString(v2->genre().toWString());
        d[QStringLiteral("TPE2")] = v2->frameList("TPE2").isEmpty()
                                        ? QString()
                                        : QString::fromStdWString(v2->frameList("TPE2").front()->toString().toWString());
    }
    return d;
}

// Runs a mutagen script over `path` (its argument).
void Mutate(const QString& script, const QString& path) {
    static const QString kHead =
        QStringLiteral("import sys\nfrom mutagen.id3 import ID3, APIC, TALB, TIT2, TPE1, TPE2, TRCK\np = sys.argv[1]\n");
    const auto r = testsupport::Python(kHead + script, {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// The values of `keys` in a dump, for comparing two dumps on them.
QStringList Values(const TagDump& d, const QStringList& keys) {
    QStringList out;
    for (const QString& k : keys) out << k + QLatin1Char('=') + d.value(k, QStringLiteral("<none>"));
    return out;
}

const QStringList kV1Keys{"v1.title", "v1.artist", "v1.album", "v1.year", "v1.comment", "v1.track", "v1.genre"};

class KeepValuesTest : public AlbumTest {
protected:
    // An untagged track of LAME's at music/<relative>.
    QString Plain(const QString& relative) {
        const QString path = Music(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(librarytest::PlainMp3(), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }
    // A track that LAME tags with an ID3v1.1 block only.
    QString Id3v1Only(const QString& relative, const QString& title, int track) {
        const QString path = Music(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(testsupport::MakeMp3(path, 1.0,
                                         {"--id3v1-only", "--tt", title, "--ta", "Old Artist", "--tl", "Old Album",
                                          "--ty", "1999", "--tc", "Old comment", "--tn", QString::number(track),
                                          "--tg", "Rock"}));
        return path;
    }
    int AddFile(const QString& path) {
        EXPECT_TRUE(window->Add_MP3(path));
        return List().Count();
    }
};

// A file with only an ID3v1.1 block has an empty library row: the windows show the block's
// fields, and writing with nothing changed keeps every one of them (and gives the ID3v2.3 tag
// the same).
TEST_F(KeepValuesTest, AnId3v1OnlyFileKeepsItsFieldsThroughBothWindows) {
    const QString viaAlbum = Id3v1Only(QStringLiteral("v1/a.mp3"), QStringLiteral("First Song"), 8);
    const QString viaFilename = Id3v1Only(QStringLiteral("v1/b.mp3"), QStringLiteral("Second Song"), 9);
    const TagDump beforeAlbum = Mutagen(viaAlbum), beforeFilename = Mutagen(viaFilename);
    ASSERT_EQ(beforeAlbum.value("v1.title"), QStringLiteral("First Song"));
    ASSERT_EQ(beforeAlbum.value("v1.genre"), QStringLiteral("17"));
    ASSERT_FALSE(beforeAlbum.contains("VERSION"));
    const TagDump taglibAlbum = TagLibView(viaAlbum), taglibFilename = TagLibView(viaFilename);
    const int albumRow = AddFile(viaAlbum);
    const int filenameRow = AddFile(viaFilename);
    ASSERT_TRUE(List().Text(albumRow).isEmpty());

    List().SetSelectedItem(albumRow);
    album->Form_Activate();
    EXPECT_EQ(album->TextArtist->text(), QStringLiteral("Old Artist"));
    EXPECT_EQ(album->TextSong[0]->text(), QStringLiteral("First Song"));
    album->CommandOK_Click();

    FilenameTag* ft = OpenFilenameWindow();
    ASSERT_TRUE(ft);
    ClickRow(filenameRow);
    ASSERT_EQ(ft->LoadedTrack(), viaFilename);
    ft->FT_Command_Write_Tag->click();

    const struct {
        QString path;
        TagDump mutagenBefore, taglibBefore;
        QString title, track;
    } files[] = {{viaAlbum, beforeAlbum, taglibAlbum, QStringLiteral("First Song"), QStringLiteral("08")},
                 {viaFilename, beforeFilename, taglibFilename, QStringLiteral("Second Song"), QStringLiteral("09")}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.path.toStdString());
        const TagDump m = Mutagen(f.path);
        EXPECT_EQ(Values(m, kV1Keys), Values(f.mutagenBefore, kV1Keys));
        EXPECT_EQ(Values(TagLibView(f.path), kV1Keys), Values(f.taglibBefore, kV1Keys));
        EXPECT_EQ(m.value("TIT2"), f.title);
        EXPECT_EQ(m.value("TPE1"), QStringLiteral("Old Artist"));
        EXPECT_EQ(m.value("TALB"), QStringLiteral("Old Album"));
        EXPECT_EQ(m.value("TYER"), QStringLiteral("1999"));
        EXPECT_EQ(m.value("TRCK"), f.track);
        EXPECT_EQ(m.value("TCON"), QStringLiteral("Rock"));
    }
}

// Front covers as eyeD3 writes a PNG, and as mutagen writes them with the MIME types
// "image/JPEG" and "" (with a back cover beside): the filename window's Write with nothing
// changed keeps every picture byte for byte.
TEST_F(KeepValuesTest, TheFilenameWindowKeepsEveryPictureItDoesNotReplace) {
    const QString png = testsupport::NewScratchFolder() + QStringLiteral("/cover.png");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 40));
    ASSERT_TRUE(image.save(png, "PNG"));
    const QString jpeg = testsupport::NewScratchFolder() + QStringLiteral("/cover.jpg");
    WriteJpeg(jpeg, qRgb(10, 120, 30));

    QStringList paths;
    paths << Plain(QStringLiteral("pics/eyed3_png.mp3"));
    const auto eyed3 = testsupport::Run(QStringLiteral("eyeD3"),
                                        {"--quiet", "--to-v2.3", "-t", "Png", "--add-image", png + ":FRONT_COVER",
                                         paths[0]});
    ASSERT_EQ(eyed3.exitCode, 0) << eyed3.err.toStdString();
    const struct {
        const char* name;
        const char* mime;
    } mimes[] = {{"upper", "image/JPEG"}, {"empty", ""}};
    for (const auto& m : mimes) {
        paths << Plain(QStringLiteral("pics/%1.mp3").arg(QLatin1String(m.name)));
        ASSERT_NO_FATAL_FAILURE(Mutate(QStringLiteral(R"(
tag = ID3()
tag.add(TIT2(encoding=1, text=["Pictures"]))
data = open("%1", "rb").read()
tag.add(APIC(encoding=0, mime="%2", type=3, desc="", data=data))
tag.add(APIC(encoding=0, mime="%2", type=4, desc="back", data=data[::-1]))
tag.save(p, v2_version=3)
)")
                                                   .arg(jpeg, QLatin1String(m.mime)),
                                               paths.last()));
    }
    // "Discard other Pictures" and "Discard other frames" off, as the options start.
    TagSelection[11] = false;
    TagSelection[12] = false;
    FilenameTag* ft = OpenFilenameWindow();
    ASSERT_TRUE(ft);
    for (const QString& path : std::as_const(paths)) {
        SCOPED_TRACE(path.toStdString());
        const TagDump before = Mutagen(path);
        const QString taglibBefore = TagLibView(path).value("APIC");
        ASSERT_FALSE(before.value("APIC").isEmpty());
        ClickRow(AddFile(path));
        ASSERT_EQ(ft->LoadedTrack(), path);
        ft->FT_Command_Write_Tag->click();
        const TagDump after = Mutagen(path);
        EXPECT_EQ(after.value("VERSION"), QStringLiteral("3"));
        EXPECT_EQ(after.value("APIC"), before.value("APIC"));
        EXPECT_EQ(TagLibView(path).value("APIC"), taglibBefore);
    }
}

// A file without a genre gets none from the filename window (not the text "User defined" that
// its genre field starts with), and no genre byte other programs read as a genre; a genre the
// user gives is written.
TEST_F(KeepValuesTest, TheFilenameWindowWritesNoGenreIntoAFileThatHadNone) {
    const QString path = Plain(QStringLiteral("genre/none.mp3"));
    ASSERT_NO_FATAL_FAILURE(Mutate(QStringLiteral("tag = ID3()\ntag.add(TIT2(encoding=1, text=['No Genre']))\n"
                                                  "tag.save(p, v2_version=3)\n"),
                                   path));
    FilenameTag* ft = OpenFilenameWindow();
    ASSERT_TRUE(ft);
    ClickRow(AddFile(path));
    ASSERT_EQ(ft->LoadedTrack(), path);
    ft->FT_Command_Write_Tag->click();
    TagDump m = Mutagen(path);
    EXPECT_EQ(m.value("TIT2"), QStringLiteral("No Genre"));
    EXPECT_TRUE(!m.contains("TCON") || m.value("TCON") == QStringLiteral("Unknown")) << m.value("TCON").toStdString();
    EXPECT_NE(TagLibView(path).value("TCON"), QStringLiteral("User defined"));
    // 148 is the program's "Unknown"; 255 is "no genre". Neither is the user-defined 149.
    EXPECT_TRUE(m.value("v1.genre") == QStringLiteral("148") || m.value("v1.genre") == QStringLiteral("255"))
        << m.value("v1.genre").toStdString();

    // Typed over the field's first text, the genre is the user's.
    ClickRow(List().Count());
    ft->FT_Tag2_Text_Genre->setText(QStringLiteral("Chiptune"));
    ft->FT_Command_Write_Tag->click();
    EXPECT_EQ(Mutagen(path).value("TCON"), QStringLiteral("Chiptune"));
}

// An empty album-artist frame (mutagen leaves such frames out; other taggers write them, here
// built byte by byte) is no album artist: neither window writes "0" in its place.
TEST_F(KeepValuesTest, AnEmptyAlbumArtistStaysEmptyThroughBothWindows) {
    QStringList paths;
    for (const char* name : {"a", "b", "c"}) {
        paths << Plain(QStringLiteral("band/%1.mp3").arg(QLatin1String(name)));
        const auto r = testsupport::Python(QStringLiteral(R"(
import struct, sys
def frame(fid, text):
    body = b"\0" + text.encode("latin-1")
    return fid.encode() + struct.pack(">I", len(body)) + b"\0\0" + body
tag = frame("TPE1", "Artist") + frame("TALB", "Album") + frame("TIT2", "Song " + sys.argv[2]) + \
      frame("TRCK", sys.argv[3]) + frame("TPE2", "")
size = bytes([(len(tag) >> s) & 0x7F for s in (21, 14, 7, 0)])
audio = open(sys.argv[1], "rb").read()
open(sys.argv[1], "wb").write(b"ID3\3\0\0" + size + tag + audio)
)"),
                                           {paths.last(), QLatin1String(name), QString::number(paths.size())});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    QVector<int> rows;
    for (const QString& p : std::as_const(paths)) rows << AddFile(p);
    // The album window over the first two; the filename window on the third.
    List().SetSelectedItem(rows[0]);
    List().SetSelected(rows[1], true);
    album->Form_Activate();
    ASSERT_EQ(album->EntryCount, 2);
    album->TextYear->setText(QStringLiteral("2001"));
    album->CommandOK_Click();
    FilenameTag* ft = OpenFilenameWindow();
    ASSERT_TRUE(ft);
    ClickRow(rows[2]);
    ASSERT_EQ(ft->LoadedTrack(), paths[2]);
    ft->FT_Command_Write_Tag->click();
    for (const QString& p : std::as_const(paths)) {
        SCOPED_TRACE(p.toStdString());
        const TagDump m = Mutagen(p);
        EXPECT_EQ(m.value("VERSION"), QStringLiteral("3"));
        EXPECT_NE(m.value("TPE2"), QStringLiteral("0"));
        EXPECT_NE(TagLibView(p).value("TPE2"), QStringLiteral("0"));
    }
    EXPECT_EQ(Mutagen(paths[0]).value("TYER"), QStringLiteral("2001"));
}

// An album with an album artist and a guest on one track: Tag Album on the guest's track takes
// the whole album (by its album artist, not by the guest), and OK with nothing changed keeps
// every track's artist and number with its total.
TEST_F(KeepValuesTest, AnAlbumWithAnAlbumArtistIsTakenWholeAndKeepsItsNumbers) {
    struct Made {
        const char* artist;
        const char* band;
        const char* album;
        const char* track;
    } made[] = {{"The Band", "The Band", "Live", "8/10"},
                {"The Band feat. Guest", "The Band", "Live", "9/10"},
                {"The Band", "The Band", "Live", "10/10"},
                {"Someone", "Someone", "Live", "1/10"},
                {"The Band", "The Band", "Studio", "1/10"}};
    QVector<int> rows;
    QStringList paths;
    for (const Made& m : made) {
        paths << Plain(QStringLiteral("aa/%1.mp3").arg(paths.size()));
        ASSERT_NO_FATAL_FAILURE(Mutate(QStringLiteral("tag = ID3()\n"
                                                      "tag.add(TPE1(encoding=0, text=['%1']))\n"
                                                      "tag.add(TPE2(encoding=0, text=['%2']))\n"
                                                      "tag.add(TALB(encoding=0, text=['%3']))\n"
                                                      "tag.add(TRCK(encoding=0, text=['%4']))\n"
                                                      "tag.add(TIT2(encoding=0, text=['Song %5']))\n"
                                                      "tag.save(p, v2_version=3)\n")
                                           .arg(QLatin1String(m.artist), QLatin1String(m.band), QLatin1String(m.album),
                                                QLatin1String(m.track))
                                           .arg(paths.size()),
                                       paths.last()));
        rows << AddFile(paths.last());
    }
    ClickRow(rows[1]);
    int entries = 0;
    QStringList shownTitles;
    ASSERT_TRUE(WhileShown([&] { window->CommandAlbumTag_Click(); },
                           [&] {
                               entries = album->EntryCount;
                               shownTitles = Titles();
                               album->CommandOK_Click();
                           }));
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(shownTitles, (QStringList{"Song 1", "Song 2", "Song 3"}));
    const char* tracks[] = {"08/10", "09/10", "10/10"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(paths[k].toStdString());
        const TagDump m = Mutagen(paths[k]);
        EXPECT_EQ(m.value("TPE1"), QLatin1String(made[k].artist));
        EXPECT_EQ(m.value("TPE2"), QStringLiteral("The Band"));
        EXPECT_EQ(m.value("TRCK"), QLatin1String(tracks[k]));
        EXPECT_EQ(List().Text(rows[k]), QLatin1String(made[k].artist));
    }
    // The other artist's album of the same name and the band's other album are not touched.
    EXPECT_FALSE(Mutagen(paths[3]).contains("COMM"));
    EXPECT_FALSE(Mutagen(paths[4]).contains("COMM"));

    // Moved, a track takes the number of its new place; the others keep theirs.
    List().SetSelectedItem(rows[0]);
    List().SetSelected(rows[1], true);
    List().SetSelected(rows[2], true);
    album->Form_Activate();
    album->SelectedRow = 1;
    album->CommandUp_Click();
    album->CommandOK_Click();
    EXPECT_EQ(Mutagen(paths[1]).value("TRCK"), QStringLiteral("08/10"));
    EXPECT_EQ(Mutagen(paths[0]).value("TRCK"), QStringLiteral("09/10"));
    EXPECT_EQ(Mutagen(paths[2]).value("TRCK"), QStringLiteral("10/10"));
}

}  // namespace
}  // namespace tagedittest
