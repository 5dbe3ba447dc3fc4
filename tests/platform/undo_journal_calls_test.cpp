// The writes in place as the system sees them: the undo journal reaches the disk before any file
// it describes is written, once for all the writes a batch holds; a journal that cannot be
// flushed writes none of them.

#include "platform/fs/fs.h"
#include "tests/platform/fs_call_log.h"
#include "tests/support/support.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace fscalls;
using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

struct HeldWrites {
    QString journal;
    QStringList tracks;
    QByteArray before;
};

// `count` tracks whose first 100 bytes a batch holds to write in place.
HeldWrites HoldWrites(int count) {
    HeldWrites h;
    const QString dir = NewScratchFolder();
    h.journal = dir + "/library.records.inplace";
    h.before = QByteArray(100, 'o') + QByteArray(3000, 'a');
    fs::UseUndoJournal(h.journal);
    for (int i = 0; i < count; ++i) {
        h.tracks << dir + QStringLiteral("/%1.mp3").arg(i);
        EXPECT_TRUE(WriteAll(h.tracks.last(), h.before));
        EXPECT_EQ(fs::WriteInPlace(h.tracks.last(), {{0, h.before.left(100), QByteArray(100, 'N')}}),
                  fs::InPlaceOutcome::Written);
    }
    fs::UseUndoJournal(QString());
    return h;
}

TEST(InPlaceFlush, TheJournalIsOnTheDiskOnceBeforeTheFilesItDescribes) {
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(3'600'000);
    for (const int count : {3, 40}) {
        SCOPED_TRACE(count);
        fs::DurabilityBatch batch;
        const HeldWrites h = HoldWrites(count);
        const QString journal = FileIdOf(h.journal);
        gCalls.clear();
        EXPECT_TRUE(batch.End());
        // The journal's own flush, then the files' (each, or their filesystem once).
        const qsizetype journalFlushed = gCalls.indexOf(QStringLiteral("data ") + journal);
        ASSERT_GE(journalFlushed, 0) << Shown(gCalls);
        EXPECT_EQ(gCalls.count(QStringLiteral("data ") + journal), 1) << Shown(gCalls);
        for (const QString& track : h.tracks) {
            EXPECT_FALSE(DataFlushed(gCalls, -1, journalFlushed, FileIdOf(track))) << Shown(gCalls);
            EXPECT_TRUE(DataFlushed(gCalls, journalFlushed, gCalls.size(), FileIdOf(track))) << Shown(gCalls);
            EXPECT_EQ(ReadAll(track), QByteArray(100, 'N') + h.before.mid(100));
        }
        EXPECT_EQ(QFileInfo(h.journal).size(), 0);
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
}

TEST(InPlaceFlush, AJournalThatCannotBeFlushedWritesNoFile) {
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(3'600'000);
    HeldWrites h;
    {
        fs::DurabilityBatch batch;
        h = HoldWrites(3);
        gFailSyncsWith = EIO;
        EXPECT_FALSE(batch.End());
        gFailSyncsWith = 0;
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
    for (const QString& track : h.tracks) {
        EXPECT_EQ(ReadAll(track), h.before);
        EXPECT_TRUE(fs::HeldWorkFileFor(track).isEmpty());
    }
    // The journal keeps its entries; the next load finds the files as they were.
    const fs::UndoJournalRecovery found = fs::FinishUndoJournal(h.journal);
    EXPECT_EQ(found.kept, 3);
    EXPECT_EQ(found.restored, 0);
}

}  // namespace
