// The undo journal of the writes in place: what the next load finds after a cut at each step of
// a write (the journal written but not the file, the file half written, the file written but the
// journal not emptied), a journal entry the cut left unfinished, a file changed since by
// another program, and a file at the journal's name that is not the program's.

#include "platform/fs/fs.h"
#include "tests/support/support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// A track of 4 KB: a tag region of 600 bytes, the audio, and an ID3v1 block at its end.
QByteArray Track(char tag, char block) {
    QByteArray bytes = QByteArray(600, tag);
    for (int i = 0; i < 3368; ++i) bytes += char(i * 7 + 1);
    return bytes + QByteArray("TAG") + QByteArray(125, block);
}

ino_t InodeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_ino;
}

struct Written {
    QString track, journal;
    QByteArray before, after;
    QByteArray journalAtCut;  // the journal as the disk holds it once the track may change there
};

// Writes the track's tag and block in place inside a durability batch, keeping the journal as it
// stands before the batch's flush writes the track.
Written WriteOnce(const QString& dir) {
    Written w;
    w.track = dir + "/track.mp3";
    w.journal = dir + "/library.records.inplace";
    w.before = Track('o', 'p');
    w.after = Track('N', 'M');
    EXPECT_TRUE(WriteAll(w.track, w.before));
    fs::UseUndoJournal(w.journal);
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(3'600'000);
    {
        fs::DurabilityBatch batch;
        const std::vector<fs::InPlaceRegion> regions = {{0, w.before.left(600), w.after.left(600)},
                                                        {4096 - 128, w.before.right(128), w.after.right(128)}};
        EXPECT_EQ(fs::WriteInPlace(w.track, regions), fs::InPlaceOutcome::Written);
        w.journalAtCut = ReadAll(w.journal);
        EXPECT_EQ(ReadAll(w.track), w.before);
        EXPECT_TRUE(batch.End());
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
    fs::UseUndoJournal(QString());
    EXPECT_EQ(ReadAll(w.track), w.after);
    EXPECT_EQ(QFileInfo(w.journal).size(), 0);
    return w;
}

TEST(UndoJournal, TheLoadFinishesOrUndoesAWriteCutAtEachStep) {
    struct Case {
        const char* what;
        std::function<QByteArray(const Written&)> trackAtCut;
        std::function<QByteArray(const Written&)> journalAtCut;
        std::function<QByteArray(const Written&)> expected;
        int kept, restored, leftAlone;
    } cases[] = {
        {"the journal written, the track not", [](const Written& w) { return w.before; },
         [](const Written& w) { return w.journalAtCut; }, [](const Written& w) { return w.before; }, 1, 0, 0},
        {"the tag half written", [](const Written& w) { return w.after.left(300) + w.before.mid(300); },
         [](const Written& w) { return w.journalAtCut; }, [](const Written& w) { return w.before; }, 0, 1, 0},
        {"the tag written, the block not", [](const Written& w) { return w.after.left(600) + w.before.mid(600); },
         [](const Written& w) { return w.journalAtCut; }, [](const Written& w) { return w.before; }, 0, 1, 0},
        {"the track written, the journal not emptied", [](const Written& w) { return w.after; },
         [](const Written& w) { return w.journalAtCut; }, [](const Written& w) { return w.after; }, 1, 0, 0},
        // An entry cut short (or ended by the zeros of a length committed without its data) was
        // never flushed: no track was written after it, and whatever the track holds stays.
        {"the journal's entry cut short", [](const Written& w) { return w.after.left(300) + w.before.mid(300); },
         [](const Written& w) { return w.journalAtCut.chopped(5); },
         [](const Written& w) { return w.after.left(300) + w.before.mid(300); }, 0, 0, 0},
        {"the journal's entry ended by zeros", [](const Written& w) { return w.before; },
         [](const Written& w) { return w.journalAtCut.chopped(40) + QByteArray(40, '\0'); },
         [](const Written& w) { return w.before; }, 0, 0, 0},
        // A tag another program wrote since the cut is its own.
        {"the tag changed since by another program",
         [](const Written& w) { return QByteArray(300, 'N') + QByteArray(300, 'x') + w.before.mid(600); },
         [](const Written& w) { return w.journalAtCut; },
         [](const Written& w) { return QByteArray(300, 'N') + QByteArray(300, 'x') + w.before.mid(600); }, 0, 0, 1},
        {"the track cut shorter since", [](const Written& w) { return w.before.left(4000); },
         [](const Written& w) { return w.journalAtCut; }, [](const Written& w) { return w.before.left(4000); }, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Written w = WriteOnce(NewScratchFolder());
        const ino_t inode = InodeOf(w.track);
        ASSERT_TRUE(WriteAll(w.track, c.trackAtCut(w)));
        ASSERT_TRUE(WriteAll(w.journal, c.journalAtCut(w)));
        const fs::UndoJournalRecovery found = fs::FinishUndoJournal(w.journal);
        EXPECT_EQ(ReadAll(w.track), c.expected(w));
        EXPECT_EQ(InodeOf(w.track), inode);
        EXPECT_EQ(found.kept, c.kept);
        EXPECT_EQ(found.restored, c.restored);
        EXPECT_EQ(found.leftAlone, c.leftAlone);
        EXPECT_FALSE(found.foreign);
        EXPECT_EQ(QFileInfo(w.journal).size(), 0);
    }
}

TEST(UndoJournal, ATrackWrittenAgainInABatchGoesBackToItsFirstWriteWhenTheSecondIsCut) {
    const QString dir = NewScratchFolder();
    const QString track = dir + "/track.mp3", journal = dir + "/library.records.inplace";
    const QByteArray a = Track('a', 'a'), b = Track('b', 'a'), c = Track('c', 'a');
    ASSERT_TRUE(WriteAll(track, a));
    fs::UseUndoJournal(journal);
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(3'600'000);
    QByteArray journalAtCut;
    {
        fs::DurabilityBatch batch;
        ASSERT_EQ(fs::WriteInPlace(track, {{0, a.left(600), b.left(600)}}), fs::InPlaceOutcome::Written);
        // The second write starts from the first one on the disk: the batch flushes it first.
        ASSERT_EQ(fs::WriteInPlace(track, {{0, b.left(600), c.left(600)}}), fs::InPlaceOutcome::Written);
        EXPECT_EQ(ReadAll(track), b);
        journalAtCut = ReadAll(journal);
        EXPECT_TRUE(batch.End());
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
    fs::UseUndoJournal(QString());
    EXPECT_EQ(ReadAll(track), c);
    // The second write cut halfway through the tag.
    ASSERT_TRUE(WriteAll(track, c.left(200) + b.mid(200)));
    ASSERT_TRUE(WriteAll(journal, journalAtCut));
    EXPECT_EQ(fs::FinishUndoJournal(journal).restored, 1);
    EXPECT_EQ(ReadAll(track), b);
}

TEST(UndoJournal, AFileAtTheJournalsNameThatIsNotOursIsLeftAlone) {
    const QString dir = NewScratchFolder();
    const QString track = dir + "/track.mp3", journal = dir + "/library.records.inplace";
    const QByteArray before = Track('o', 'p');
    ASSERT_TRUE(WriteAll(track, before));
    for (const QByteArray& content : {QByteArray("my notes\n"), QByteArray(64, '\0')}) {
        ASSERT_TRUE(WriteAll(journal, content));
        EXPECT_TRUE(fs::FinishUndoJournal(journal).foreign);
        EXPECT_EQ(ReadAll(journal), content);
        fs::UseUndoJournal(journal);
        EXPECT_EQ(fs::WriteInPlace(track, {{0, before.left(600), QByteArray(600, 'N')}}), fs::InPlaceOutcome::NotUsed);
        fs::UseUndoJournal(QString());
        EXPECT_EQ(ReadAll(journal), content);
        EXPECT_EQ(ReadAll(track), before);
    }
    // A link at the journal's name is not followed.
    ASSERT_TRUE(QFile::remove(journal));
    ASSERT_TRUE(QFile::link(track, journal));
    fs::UseUndoJournal(journal);
    EXPECT_EQ(fs::WriteInPlace(track, {{0, before.left(600), QByteArray(600, 'N')}}), fs::InPlaceOutcome::NotUsed);
    fs::UseUndoJournal(QString());
    EXPECT_TRUE(fs::FinishUndoJournal(journal).foreign);
    EXPECT_EQ(ReadAll(track), before);
}

}  // namespace
