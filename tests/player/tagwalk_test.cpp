// The player's two frame walks on small hand-built tags: where the frames start, which frames
// are passed over, which picture is taken, the TLEN rule, tags of versions 2.2 and 2.4 and
// unsynchronised tags, and damaged tags that must neither hang nor crash.

#include "app/player/tagwalk.h"
#include "app/tags/id3frames.h"
#include "app/player/playlist_format.h"
#include "app/core/services.h"
#include "app/tags/mpeg.h"
#include "tests/player/tagbuild.h"
#include "tests/support/support.h"

#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace tagbuild;

namespace {

const QByteArray kAudio = QByteArray(400, '\x55');

QString Write(const QByteArray& bytes) {
    static int n = 0;
    const QString path = testsupport::NewScratchFolder(QStringLiteral("walk")) + QStringLiteral("/t%1.mp3").arg(++n);
    EXPECT_TRUE(testsupport::WriteAll(path, bytes));
    return path;
}

// The picture the cover walk writes for the file ("" when none).
QByteArray Cover(const QString& path) {
    const QString target = path + QStringLiteral(".jpg");
    QFile::remove(target);
    const bool written = ExtractFrontCover(path, target);
    EXPECT_EQ(written, QFile::exists(target));
    return written ? testsupport::ReadAll(target) : QByteArray();
}

TEST(TagWalk, CoverRules) {
    const QByteArray red = Jpeg(Qt::red), blue = Jpeg(Qt::blue);
    struct Case {
        const char* name;
        QByteArray tag;
        QByteArray expected;
    } cases[] = {
        {"extended header with CRC: frames from byte 25",
         Tag(PictureFrame("image/jpeg", 3, red), 20, true), red},
        {"PNG before JPEG", Tag(PictureFrame("image/png", 3, blue) + PictureFrame("image/jpg", 3, red)), red},
        {"picture type 0 is no front cover", Tag(PictureFrame("image/jpeg", 0, red)), {}},
        {"type 0 passed over for a later front cover",
         Tag(PictureFrame("image/jpeg", 0, blue) + PictureFrame("image/jpeg", 3, red)), red},
        {"known frames passed over", Tag(TextFrame("TPE1", "A") + Frame("WXXX", "x") + Frame("PRIV", "p") +
                                          PictureFrame("image/jpeg", 3, red)), red},
        {"a frame of another program is passed over", Tag(Frame("XYZW", "?") + PictureFrame("image/jpeg", 3, red)), red},
        {"an ID of lower-case letters is stepped over by its size",
         Tag(Frame("rgad", "?") + PictureFrame("image/jpeg", 3, red)), red},
        {"padding ends the walk", Tag(QByteArray(12, '\0') + PictureFrame("image/jpeg", 3, red)), {}},
        {"no ID3v2 tag", PictureFrame("image/jpeg", 3, red), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Cover(Write(c.tag + kAudio)), c.expected) << c.name;
}

TEST(TagWalk, PlayListTexts) {
    const QString path = Write(Tag(TextFrame("TPE1", "  First  ") + TextFrame("TALB", "Album") +
                                       PictureFrame("image/png", 3, "png") + TextFrame("TIT2", "Title") +
                                       TextFrame("TLEN", "125400") + TextFrame("TPE1", "Second"),
                                   30, true) +
                               kAudio);
    const PlayListEntryTags tags = ReadPlayListEntryTags(path);
    EXPECT_EQ(tags.Artist, QStringLiteral("Second"));  // later frames win
    EXPECT_EQ(tags.Album, QStringLiteral("Album"));
    EXPECT_EQ(tags.Title, QStringLiteral("Title"));
    EXPECT_EQ(tags.Time, QStringLiteral("02:05"));

    // A frame of another program is walked over, whatever the case of its ID's letters.
    const PlayListEntryTags past =
        ReadPlayListEntryTags(Write(Tag(TextFrame("TALB", "A") + Frame("ZZZZ", "") + TextFrame("TIT2", "T")) + kAudio));
    EXPECT_EQ(past.Album, QStringLiteral("A"));
    EXPECT_EQ(past.Title, QStringLiteral("T"));
    const PlayListEntryTags lower =
        ReadPlayListEntryTags(Write(Tag(TextFrame("TALB", "A") + Frame("zzzz", "") + TextFrame("TIT2", "T")) + kAudio));
    EXPECT_EQ(lower.Album, QStringLiteral("A"));
    EXPECT_EQ(lower.Title, QStringLiteral("T"));
    EXPECT_TRUE(ReadPlayListEntryTags(Write(kAudio)).Artist.isEmpty());
}

TEST(TagWalk, TlenText) {
    struct Case {
        const char* tlen;
        const char* time;
    } cases[] = {{"500", ""},          {"501", "00:01"},  {"1500", "00:02"}, {"2500", "00:02"}, {"3725000", "01:02:05"},
                 {"abc", ""},          {"", ""},     {"7/12", ""},      {"-5000", ""},     {"2147483647", "596:31:24"},
                 {"2147483648", ""},   {"4294967296000", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(TlenDurationText(QString::fromLatin1(c.tlen)), QString::fromLatin1(c.time)) << c.tlen;
}

// A tag of version 2.2 or 2.4 around the same frames, unsynchronised or not: header bytes,
// frames in the version's layout, the texts in UTF-8 where the version has it.
QByteArray VersionTag(int version, bool unsync, const QByteArray& jpeg) {
    const QString artist = QStringLiteral("Кино");
    QByteArray frames;
    auto add = [&](const char* id4, const char* id3, const QByteArray& body) {
        if (version == 2) {
            const quint32 n = quint32(body.size());
            frames += QByteArray(id3, 3) + char(n >> 16) + char(n >> 8) + char(n) + body;
        } else if (version == 4) {
            // Unsynchronised frame by frame, each with a data length indicator.
            const QByteArray data = unsync ? testsupport::Id3Unsynchronise(testsupport::Id3Syncsafe(quint32(body.size())) + body) : body;
            frames += QByteArray(id4, 4) + testsupport::Id3Syncsafe(quint32(data.size())) + char(0) + char(unsync ? 3 : 0) + data;
        } else {
            frames += Frame(id4, body);
        }
    };
    QByteArray utf16("\1\xFF\xFE", 3);
    for (QChar c : artist) utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    add("TPE1", "TP1", version == 4 ? "\3" + artist.toUtf8() + QByteArray(1, '\0') + "Other" : utf16);
    add("TALB", "TAL", QByteArray("\0Album", 6));
    add("TIT2", "TT2", QByteArray("\0Title", 6));
    add("TLEN", "TLE", QByteArray("\0" "125400", 7));
    add("APIC", "PIC", version == 2 ? QByteArray("\0JPG\3\0", 6) + jpeg : QByteArray("\0image/jpeg\0\3\0", 14) + jpeg);
    QByteArray content = version == 3 && unsync ? testsupport::Id3Unsynchronise(frames) : frames;
    content += QByteArray(20, '\0');
    return QByteArray("ID3", 3) + char(version) + char(0) + char(unsync ? 0x80 : 0) + testsupport::Id3Syncsafe(quint32(content.size())) +
           content;
}

TEST(TagWalk, TagsOfEveryVersion) {
    const QByteArray red = Jpeg(Qt::red);
    for (int version : {2, 3, 4}) {
        for (bool unsync : {false, true}) {
            SCOPED_TRACE(version * 10 + unsync);
            const QString path = Write(VersionTag(version, unsync, red) + kAudio);
            const PlayListEntryTags tags = ReadPlayListEntryTags(path);
            // The v2.4 tag holds two artists: they read joined by a slash.
            EXPECT_EQ(tags.Artist, version == 4 ? QStringLiteral("Кино/Other") : QStringLiteral("Кино"));
            EXPECT_EQ(tags.Album, QStringLiteral("Album"));
            EXPECT_EQ(tags.Title, QStringLiteral("Title"));
            EXPECT_EQ(tags.Time, QStringLiteral("02:05"));
            EXPECT_EQ(Cover(path), red);
        }
    }
}

// A tag as mutagen writes it by default (ID3v2.4, UTF-8).
TEST(TagWalk, MutagenDefaultTag) {
    const QByteArray red = Jpeg(Qt::red);
    const QString path = Write(kAudio);
    const QString picture = path + QStringLiteral(".src.jpg");
    ASSERT_TRUE(testsupport::WriteAll(picture, red));
    const auto r = testsupport::Python(QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3, TPE1, TALB, TIT2, TLEN, APIC
t = ID3()
t.add(TPE1(encoding=3, text="宇多田ヒカル"))
t.add(TALB(encoding=3, text="Ζορμπάς"))
t.add(TIT2(encoding=3, text="Звезда"))
t.add(TLEN(encoding=3, text="61000"))
t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="Обложка", data=open(sys.argv[2], "rb").read()))
t.save(sys.argv[1])
)PY"),
                                        {path, picture});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const PlayListEntryTags tags = ReadPlayListEntryTags(path);
    EXPECT_EQ(tags.Artist, QStringLiteral("宇多田ヒカル"));
    EXPECT_EQ(tags.Album, QStringLiteral("Ζορμπάς"));
    EXPECT_EQ(tags.Title, QStringLiteral("Звезда"));
    EXPECT_EQ(tags.Time, QStringLiteral("01:01"));
    EXPECT_EQ(Cover(path), red);
}

TEST(TagWalk, DamagedTagsNeitherHangNorCrash) {
    const QByteArray red = Jpeg(Qt::red);
    const QByteArray whole = Tag(TextFrame("TPE1", "A") + PictureFrame("image/jpeg", 3, red), 10);
    QList<QByteArray> damaged;
    for (int cut : {3, 10, 14, 20, 40, int(whole.size()) - 5}) damaged << whole.left(cut);
    // Frame sizes FFFFFFFFh and past the end, in both walks' frames.
    damaged << Tag(Frame("TPE1", "A", 0xFFFFFFFFll) + TextFrame("TALB", "B"));
    damaged << Tag(Frame("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + red, 0xFFFFFFFFll));
    damaged << Tag(Frame("TLEN", QByteArray("\0", 1) + "1000", 0x7FFFFFF0ll));
    damaged << Tag(Frame("TIT2", "", 0xFFFFFFF6ll) + TextFrame("TPE1", "A"));
    // A tag size far beyond the file, and frames of size 0 all the way.
    QByteArray huge = Tag(TextFrame("TPE1", "A"));
    huge[6] = huge[7] = huge[8] = huge[9] = '\x7F';
    damaged << huge;
    damaged << Tag(QByteArray(2000, 'T'));
    for (const QByteArray& bytes : damaged) {
        const QString path = Write(bytes);
        ReadPlayListEntryTags(path);
        Cover(path);
    }
    // The picture of a frame that claims more bytes than the file has: only what exists.
    const QByteArray cut = Tag(PictureFrame("image/jpeg", 3, red)).left(200);
    const QByteArray got = Cover(Write(cut));
    EXPECT_TRUE(red.startsWith(got));
}

}  // namespace

// A play-list row reads each file once: the texts of the tag walk and, for a tag without a
// usable TLEN, the length GetTrackSeconds measures, over CBR, VBR and MPEG-2 audio under tags
// of several versions and none.
TEST(TagWalk, PlayListRowIsTagAndLength) {
    ASSERT_TRUE(testsupport::HaveTool(QStringLiteral("lame")));
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("row"));
    const struct {
        const char* name;
        QStringList lame;
        int rate, channels;
    } audios[] = {
        {"CBR without Info header", {"-b", "128", "-t"}, 44100, 2},
        {"CBR with Info header", {"-b", "128"}, 44100, 2},
        {"VBR with Xing header", {"-V", "4"}, 44100, 2},
        {"MPEG-2 at 16 kbit/s", {"-b", "16", "-t"}, 22050, 1},
    };
    const auto v24Text = [](const char* id, const QByteArray& text) {
        const QByteArray body = "\3" + text;
        return QByteArray(id, 4) + testsupport::Id3Syncsafe(quint32(body.size())) + QByteArray(2, '\0') + body;
    };
    const auto v24Tag = [](const QByteArray& frames) {
        return QByteArray("ID3\4\0\0", 6) + testsupport::Id3Syncsafe(quint32(frames.size() + 10)) + frames + QByteArray(10, '\0');
    };
    const QByteArray red = Jpeg(Qt::red);
    const struct {
        const char* name;
        QByteArray tag;
    } tags[] = {
        {"no tag", {}},
        {"v2.3 with TLEN", Tag(TextFrame("TPE1", "A") + TextFrame("TLEN", "125400"), 30)},
        {"v2.3 without TLEN", Tag(TextFrame("TPE1", "A") + TextFrame("TALB", "B") + TextFrame("TIT2", "C"), 30)},
        {"v2.3 with a TLEN of 0", Tag(TextFrame("TIT2", "C") + TextFrame("TLEN", "0"))},
        {"v2.3 with a bad TLEN", Tag(TextFrame("TLEN", "12a"))},
        {"v2.4 with TLEN, unsynchronised", VersionTag(4, true, red)},
        {"v2.4 without TLEN", v24Tag(v24Text("TPE1", "Кино") + v24Text("TIT2", "Звезда"))},
        {"v2.2 with TLEN", VersionTag(2, false, red)},
    };
    int measured = 0;
    for (const auto& audio : audios) {
        const QString mp3 = folder + QStringLiteral("/audio%1.mp3").arg(measured);
        ASSERT_TRUE(testsupport::MakeMp3(mp3, 3.4, audio.lame, audio.rate, audio.channels)) << audio.name;
        const QByteArray bytes = testsupport::ReadAll(mp3);
        for (const auto& tag : tags) {
            SCOPED_TRACE(std::string(audio.name) + ", " + tag.name);
            const QString path = Write(tag.tag + bytes);
            PlayListEntryTags expected = ReadPlayListEntryTags(path);
            if (expected.Time.isEmpty()) {
                expected.Time = FormatDuration(GetTrackSeconds(path));
                EXPECT_EQ(expected.Time, QStringLiteral("00:03"));
                ++measured;
            }
            const PlayListEntryTags row = ReadPlayListEntryRow(path);
            EXPECT_EQ(row.Artist, expected.Artist);
            EXPECT_EQ(row.Album, expected.Album);
            EXPECT_EQ(row.Title, expected.Title);
            EXPECT_EQ(row.Time, expected.Time);
            // The play list's check and row on one open: the same answer and the same row.
            PlayListEntryTags accepted;
            accepted.Artist = QStringLiteral("untouched");
            const bool taken = ReadAcceptedPlayListEntryRow(path, &accepted);
            EXPECT_EQ(taken, playlistfile::AcceptPath(path));
            EXPECT_EQ(taken, audio.rate == 44100);
            EXPECT_EQ(accepted.Artist, taken ? row.Artist : QStringLiteral("untouched"));
            if (taken) {
                EXPECT_TRUE(accepted.Album == row.Album && accepted.Title == row.Title && accepted.Time == row.Time);
            }
        }
    }
    EXPECT_EQ(measured, 4 * 5);
    // A file that is gone: no texts and no length.
    const PlayListEntryTags gone = ReadPlayListEntryRow(folder + QStringLiteral("/gone.mp3"));
    EXPECT_TRUE(gone.Artist.isEmpty() && gone.Title.isEmpty());
    EXPECT_EQ(gone.Time, FormatDuration(GetTrackSeconds(folder + QStringLiteral("/gone.mp3"))));
}

// Paths the play list does not take are neither taken nor read by the one-open row read; a
// track behind a tag larger than the check's first read is.
TEST(TagWalk, AcceptedRowOnlyForTrackFiles) {
    ASSERT_TRUE(testsupport::HaveTool(QStringLiteral("lame")));
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("accept"));
    const QString mp3 = folder + QStringLiteral("/tone.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(mp3, 2.2, {"-b", "128", "-t"}));
    const QByteArray audio = testsupport::ReadAll(mp3);
    const QString fifo = folder + QStringLiteral("/fifo.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char* name;
        QString path;
        bool taken;
        const char* title;
    } cases[] = {
        {"track behind a 20 KB tag", Write(Tag(TextFrame("TIT2", "Big"), 20000) + audio), true, "Big"},
        {"track without a tag", Write(audio), true, ""},
        {"text file", Write(QByteArray(9000, 'x')), false, ""},
        {"tag without audio", Write(Tag(TextFrame("TIT2", "None"), 100)), false, ""},
        {"folder", folder, false, ""},
        {"FIFO", fifo, false, ""},
        {"missing file", folder + QStringLiteral("/gone.mp3"), false, ""},
        {"empty path", QString(), false, ""},
    };
    // The same through the list's file check, which opens each file from its folder kept open
    // (the second path of a folder on) and hands the row read the descriptor.
    playlistfile::FileCheck check;
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (round ? ", opened by the list's check" : ""));
            PlayListEntryTags row;
            qint64 size = -1;
            const int fd = round ? check.Open(c.path, &size) : -1;
            EXPECT_EQ(round ? ReadAcceptedPlayListEntryRow(fd, size, c.path, &row)
                            : ReadAcceptedPlayListEntryRow(c.path, &row),
                      c.taken);
            EXPECT_EQ(playlistfile::AcceptPath(c.path), c.taken);
            EXPECT_EQ(row.Title, QString::fromUtf8(c.title));
            EXPECT_EQ(row.Time, QString::fromLatin1(c.taken ? "00:02" : ""));
        }
    }
}
