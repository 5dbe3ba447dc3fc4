// A write whose result would be the track as it is: the engine tells it from the tags alone
// (the new tag against the old tag region, the ID3v1.1 record against the block the track ends
// with), and any one byte of either tag that differs makes it a write.

#include "tests/tags/tagtest.h"

#include "app/tags/fileio.h"
#include "app/tags/id3.h"
#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"

#include <QFile>
#include <QFileInfo>

#include <functional>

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
QString OwnOutput(const QString& name = QStringLiteral("own.mp3")) {
    const QString source = Tagged(Tag(Frame("TPE1", TextBody("Artist")) + Frame("TIT2", TextBody("Title")) +
                                      Frame("TALB", TextBody("Album")) + Frame("TRCK", TextBody("3/12")),
                                      3, 0, 64));
    QFile f(source);
    EXPECT_TRUE(f.open(QIODevice::Append) && f.write(V1Block("Title")) == 128);
    f.close();
    ReadQuickTrackTag(source);
    const QString out = Scratch() + name;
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

// A tag that fills exactly the room of the old one is written into the track in place, under the
// undo journal: the result is byte for byte the writer's rebuilt copy, in the same file (inode,
// mode), the audio untouched; a tag of another size is left to the rebuild. Inside a durability
// batch the write waits for the batch's flush, the program's readers reading the new tag
// meanwhile.
// The length of an undo journal that holds no entry: its header alone.
constexpr qint64 kEmptyJournal = fs::kNoteHeaderBytes;

class InPlaceWriteTest : public TagTest {
protected:
    void SetUp() override {
        TagTest::SetUp();
        journal = Scratch() + QStringLiteral("records.inplace");
        fs::UseUndoJournal(journal);
    }
    void TearDown() override { fs::UseUndoJournal(QString()); }
    QString journal;
};

struct stat StatusOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st;
}

// The tag sets read from the track, then changed by `change`.
void ReadAndChange(const QString& path, const std::function<void()>& change) {
    ReadQuickTrackTag(path);
    ReadId3v1Tag(path);
    change();
}

// What the rebuild gives: the writer's copy, its ID3v1.1 block written when `withTag1`.
QByteArray Rebuilt(const QString& track, bool withTag1) {
    const QString out = Scratch() + QStringLiteral("rebuilt.mp3");
    QFile::remove(out);
    EXPECT_TRUE(WriteQuickId3v2Tag(track, out));
    if (withTag1) {
        EXPECT_TRUE(WriteId3v1Tag(out));
    }
    return testsupport::ReadAll(out);
}

TEST_F(InPlaceWriteTest, ATagOfTheSameSizeIsWrittenInPlaceAsTheRebuildWritesIt) {
    struct Case {
        const char* what;
        bool withTag1;
        std::function<void()> change;
        TagWriteInPlace outcome;
    } cases[] = {
        {"the ID3v2 title, same length", false, [] { QuickTagSet.Title = QStringLiteral("Tyxle"); }, TagWriteInPlace::Written},
        {"both titles, same length", true,
         [] {
             QuickTagSet.Title = QStringLiteral("Tyxle");
             Id3v1Record.Title = QStringLiteral("Tyxle");
         },
         TagWriteInPlace::Written},
        {"the ID3v1.1 title alone", true, [] { Id3v1Record.Title = QStringLiteral("Another title"); }, TagWriteInPlace::Written},
        {"nothing", true, [] {}, TagWriteInPlace::Unchanged},
        {"the ID3v2 title, longer", false, [] { QuickTagSet.Title = QStringLiteral("A longer title"); }, TagWriteInPlace::Rebuild},
        {"the ID3v2 artist, shorter", false, [] { QuickTagSet.Artist = QStringLiteral("Art"); }, TagWriteInPlace::Rebuild},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString track = OwnOutput(QStringLiteral("track.mp3"));
        ASSERT_EQ(::chmod(QFile::encodeName(track).constData(), 0640), 0);
        const QByteArray before = testsupport::ReadAll(track);
        const struct stat old = StatusOf(track);
        ReadAndChange(track, c.change);
        const QByteArray rebuilt = Rebuilt(track, c.withTag1);
        ReadAndChange(track, c.change);
        ASSERT_EQ(WriteTagInPlace(&WriteQuickId3v2Tag, track, c.withTag1), c.outcome);
        const struct stat now = StatusOf(track);
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(now.st_mode, old.st_mode);
        if (c.outcome == TagWriteInPlace::Written) {
            EXPECT_EQ(testsupport::ReadAll(track), rebuilt);
            EXPECT_NE(rebuilt, before);
        } else {
            // Another size is left to the rebuild; nothing to change writes nothing.
            EXPECT_EQ(testsupport::ReadAll(track), before);
            EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
        }
        // The journal is emptied (to its header, when it was made) once the track is on the disk.
        EXPECT_LE(QFileInfo(journal).size(), kEmptyJournal);
    }
}

TEST_F(InPlaceWriteTest, ATrackWithoutAnId3v11BlockOrAJournalIsRebuilt) {
    const QString track = OwnOutput(QStringLiteral("track.mp3"));
    const QByteArray v2Only = testsupport::ReadAll(track).chopped(128);
    ASSERT_TRUE(testsupport::WriteAll(track, v2Only));
    // The block would be appended: the file grows.
    ReadAndChange(track, [] { Id3v1Record.Title = QStringLiteral("T"); });
    EXPECT_EQ(WriteTagInPlace(&WriteQuickId3v2Tag, track, true), TagWriteInPlace::Rebuild);
    // No library open: no journal, no write in place.
    fs::UseUndoJournal(QString());
    ReadAndChange(track, [] { QuickTagSet.Title = QStringLiteral("Tyxle"); });
    EXPECT_EQ(WriteTagInPlace(&WriteQuickId3v2Tag, track, false), TagWriteInPlace::Rebuild);
    EXPECT_EQ(testsupport::ReadAll(track), v2Only);
}

TEST_F(InPlaceWriteTest, AUsersFileAtTheJournalsNameIsLeftAloneAndTheTrackRebuilt) {
    const QString track = OwnOutput(QStringLiteral("track.mp3"));
    const QByteArray before = testsupport::ReadAll(track);
    for (const QByteArray& content : {QByteArray("my own notes\n"), QByteArray(100, '\0')}) {
        ASSERT_TRUE(testsupport::WriteAll(journal, content));
        ReadAndChange(track, [] { QuickTagSet.Title = QStringLiteral("Tyxle"); });
        EXPECT_EQ(WriteTagInPlace(&WriteQuickId3v2Tag, track, false), TagWriteInPlace::Rebuild);
        EXPECT_EQ(testsupport::ReadAll(journal), content);
        EXPECT_EQ(testsupport::ReadAll(track), before);
    }
}

TEST_F(InPlaceWriteTest, InABatchTheWriteWaitsForTheFlushAndItsReadersReadTheNewTag) {
    const QString a = OwnOutput(QStringLiteral("a.mp3"));
    const QString b = OwnOutput(QStringLiteral("b.mp3"));
    const QByteArray before = testsupport::ReadAll(a);
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(3'600'000);
    QByteArray rebuiltA, rebuiltB;
    {
        fs::DurabilityBatch batch;
        const auto change = [] { QuickTagSet.Title = QStringLiteral("Tyxle"); };
        ReadAndChange(a, change);
        rebuiltA = Rebuilt(a, false);
        ReadAndChange(a, change);
        ASSERT_EQ(WriteTagInPlace(&WriteQuickId3v2Tag, a, false), TagWriteInPlace::Written);
        // On the disk the track is as it was, its journal entry waiting with it; the program's
        // readers read the new tag, and the track is its own held copy.
        EXPECT_EQ(testsupport::ReadAll(a), before);
        EXPECT_GT(QFileInfo(journal).size(), kEmptyJournal);
        EXPECT_EQ(fs::HeldWorkFileFor(a), a);
        ReadQuickTrackTag(a);
        EXPECT_EQ(QuickTagSet.Title, QStringLiteral("Tyxle"));
        tagio::ReadFile reader(a);
        EXPECT_EQ(reader.ReadAt(1, before.size()), rebuiltA);
        // A second write of the same track starts from the first one's result.
        ReadAndChange(a, [] { QuickTagSet.Title = QStringLiteral("Tyxlf"); });
        rebuiltA = Rebuilt(a, false);
        ReadAndChange(a, [] { QuickTagSet.Title = QStringLiteral("Tyxlf"); });
        ASSERT_EQ(WriteTagInPlace(&WriteQuickId3v2Tag, a, false), TagWriteInPlace::Written);
        ReadAndChange(b, change);
        rebuiltB = Rebuilt(b, false);
        ReadAndChange(b, change);
        ASSERT_EQ(WriteTagInPlace(&WriteQuickId3v2Tag, b, false), TagWriteInPlace::Written);
        EXPECT_TRUE(batch.End());
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
    EXPECT_EQ(testsupport::ReadAll(a), rebuiltA);
    EXPECT_EQ(testsupport::ReadAll(b), rebuiltB);
    EXPECT_TRUE(fs::HeldWorkFileFor(a).isEmpty());
    EXPECT_EQ(QFileInfo(journal).size(), kEmptyJournal);
}

}  // namespace
}  // namespace tagtest
