// A write whose result would be the track as it is: the engine tells it from the tags alone
// (the new tag against the old tag region, the ID3v1.1 record against the block the track ends
// with), and any one byte of either tag that differs makes it a write.

#include "tests/tags/tagtest.h"

#include "app/tags/id3.h"

#include <QFile>

#include <sys/stat.h>

namespace tagtest {
namespace {

using UnchangedWriteTest = TagTest;

QByteArray V1Block(const QByteArray& title) {
    QByteArray block("TAG", 3);
    block += title.leftJustified(30, '\0') + QByteArray("Artist").leftJustified(30, '\0') +
             QByteArray("Album").leftJustified(30, '\0') + "2001" + QByteArray(28, '\0') + '\0' + char(3) + char(17);
    return block;
}

// The program's own output for a track with both tags: the quick writer's copy of it.
QString OwnOutput() {
    const QString source = Tagged(Tag(Frame("TPE1", TextBody("Artist")) + Frame("TIT2", TextBody("Title")) +
                                      Frame("TALB", TextBody("Album")) + Frame("TRCK", TextBody("3/12")),
                                      3, 0, 64));
    QFile f(source);
    EXPECT_TRUE(f.open(QIODevice::Append) && f.write(V1Block("Title")) == 128);
    f.close();
    ReadQuickTrackTag(source);
    const QString out = Scratch() + QStringLiteral("own.mp3");
    EXPECT_TRUE(WriteQuickId3v2Tag(source, out));
    return out;
}

// The modification time in nanoseconds.
qint64 ModifiedNs(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The tag sets as the writers' callers fill them: the quick tag set and the ID3v1.1 record read
// from the track.
void ReadBothTags(const QString& path) {
    ReadQuickTrackTag(path);
    ReadId3v1Tag(path);
}

TEST_F(UnchangedWriteTest, OwnOutputIsLeftAsItIsAndAnyChangedByteOfEitherTagIsWritten) {
    const QString own = OwnOutput();
    const QByteArray bytes = testsupport::ReadAll(own);
    ReadBothTags(own);
    EXPECT_TRUE(TagWriteChangesNothing(&WriteQuickId3v2Tag, own, false));
    EXPECT_TRUE(TagWriteChangesNothing(&WriteQuickId3v2Tag, own, true));

    const qsizetype v2Title = bytes.indexOf("Title");
    const qsizetype v1Title = bytes.size() - 125;
    ASSERT_GT(v2Title, 10);
    ASSERT_LT(v2Title, bytes.indexOf("\xFF\xFB"));
    struct Case {
        const char* what;
        qsizetype at;
        bool withTag1;
        bool unchanged;
    } cases[] = {
        {"a letter of the ID3v2 title", v2Title + 1, false, false},
        {"the ID3v2 header's flags", 5, false, false},
        {"the last byte of the ID3v2 tag", bytes.indexOf("\xFF\xFB") - 1, false, false},
        {"a letter of the ID3v1.1 title, the block written", v1Title + 1, true, false},
        {"the ID3v1.1 genre, the block written", bytes.size() - 1, true, false},
        // Without the ID3v1.1 record the block is copied with the audio as it stands.
        {"a letter of the ID3v1.1 title, the block not written", v1Title + 1, false, true},
        {"a byte of the audio", bytes.size() - 1000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tag sets hold what the track held before the byte changed on disk.
        const QString copy = CopyTo(own);
        QByteArray changed = bytes;
        changed[c.at] = char(changed[c.at] ^ 0x01);
        ASSERT_TRUE(testsupport::WriteAll(copy, changed));
        ReadBothTags(own);
        EXPECT_EQ(TagWriteChangesNothing(&WriteQuickId3v2Tag, copy, c.withTag1), c.unchanged);
    }
}

TEST_F(UnchangedWriteTest, ATrackTheWriterWouldChangeIsWritten) {
    // The first write of another program's tag (padding, a total in another form) changes it.
    const QString source = Tagged(Tag(Frame("TIT2", TextBody("Title")) + Frame("TRCK", TextBody("3/12")), 3, 0, 64));
    ReadQuickTrackTag(source);
    EXPECT_FALSE(TagWriteChangesNothing(&WriteQuickId3v2Tag, source, false));
    // The program's own output without an ID3v1.1 block: the record would be appended.
    const QString out = Scratch() + QStringLiteral("out.mp3");
    ASSERT_TRUE(WriteQuickId3v2Tag(source, out));
    ReadBothTags(out);
    EXPECT_TRUE(TagWriteChangesNothing(&WriteQuickId3v2Tag, out, false));
    EXPECT_FALSE(TagWriteChangesNothing(&WriteQuickId3v2Tag, out, true));
    // A changed field of the tag set.
    ReadBothTags(out);
    QuickTagSet.Title = QStringLiteral("Titlf");
    EXPECT_FALSE(TagWriteChangesNothing(&WriteQuickId3v2Tag, out, false));
}

TEST_F(UnchangedWriteTest, AnId3v11RecordAsStoredIsNotWrittenAgain) {
    const QString own = OwnOutput();
    ReadId3v1Tag(own);
    const QByteArray before = testsupport::ReadAll(own);
    const qint64 modified = ModifiedNs(own);
    ASSERT_TRUE(WriteId3v1Tag(own));
    EXPECT_EQ(testsupport::ReadAll(own), before);
    EXPECT_EQ(ModifiedNs(own), modified);
    Id3v1Record.Title = QStringLiteral("Titlf");
    ASSERT_TRUE(WriteId3v1Tag(own));
    EXPECT_EQ(testsupport::ReadAll(own).right(128).mid(3, 5), QByteArray("Titlf"));
}

}  // namespace
}  // namespace tagtest
