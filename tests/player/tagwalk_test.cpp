// The player's two frame walks on small hand-built tags: where the frames start, which frames
// are passed over, which picture is taken, the TLEN rule, and damaged tags that must neither
// hang nor crash.

#include "app/player/tagwalk.h"
#include "tests/player/tagbuild.h"
#include "tests/support/support.h"

#include <QFile>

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
        {"an unknown frame ends the walk", Tag(Frame("XYZW", "?") + PictureFrame("image/jpeg", 3, red)), {}},
        {"padding ends the walk", Tag(QByteArray(12, '\0') + PictureFrame("image/jpeg", 3, red)), {}},
        {"no ID3v2.3 tag", PictureFrame("image/jpeg", 3, red), {}},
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

    const PlayListEntryTags stopped =
        ReadPlayListEntryTags(Write(Tag(TextFrame("TALB", "A") + Frame("ZZZZ", "") + TextFrame("TIT2", "T")) + kAudio));
    EXPECT_EQ(stopped.Album, QStringLiteral("A"));
    EXPECT_TRUE(stopped.Title.isEmpty());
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
