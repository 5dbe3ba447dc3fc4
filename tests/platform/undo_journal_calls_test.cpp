// The writes in place as the system sees them: the undo journal reaches the disk before any file
// it describes is written, once for all the writes a batch holds; a journal that cannot be
// flushed writes none of them.

#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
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
    // An ID3v2 tag of 100 bytes, then the audio.
    h.before = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x5a", 10) + QByteArray(90, 'o') + QByteArray(3000, 'a');
    fs::UseUndoJournal(h.journal);
    for (int i = 0; i < count; ++i) {
        h.tracks << dir + QStringLiteral("/%1.mp3").arg(i);
        EXPECT_TRUE(WriteAll(h.tracks.last(), h.before));
        EXPECT_EQ(fs::WriteInPlace(h.tracks.last(), {{10, h.before.mid(10, 90), QByteArray(90, 'N')}}),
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
            EXPECT_EQ(ReadAll(track), h.before.left(10) + QByteArray(90, 'N') + h.before.mid(100));
        }
        EXPECT_EQ(QFileInfo(h.journal).size(), fs::kNoteHeaderBytes);  // its header alone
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
    const fs::UndoJournalRecovery found =
        fs::FinishUndoJournal(h.journal, QFileInfo(h.journal).path(), [](const QString&) { return true; });
    EXPECT_EQ(found.kept, 3);
    EXPECT_EQ(found.restored, 0);
}

// Outside a batch: a write whose journal entry cannot be flushed writes nothing into the file;
// one whose entry is on the disk writes the file and flushes it.
TEST(InPlaceFlush, AnUnbatchedWriteWaitsForItsJournalOnTheDisk) {
    const QString dir = NewScratchFolder();
    const QString track = dir + "/track.mp3", journal = dir + "/library.records.inplace";
    const QByteArray before = QByteArray(100, 'o') + QByteArray(3000, 'a');
    ASSERT_TRUE(WriteAll(track, before));
    fs::UseUndoJournal(journal);
    // The journal made by a first write (its header on the disk).
    ASSERT_EQ(fs::WriteInPlace(track, {{0, before.left(100), QByteArray(100, 'b')}}), fs::InPlaceOutcome::Written);
    const QByteArray written = QByteArray(100, 'b') + before.mid(100);
    const qint64 emptied = QFileInfo(journal).size();
    {
        // A command whose place in the library's history is on the disk already: the journal's
        // flush fails, and the journal is left holding no entry (its header, whose flush failed
        // first, goes).
        fs::NoteCommand command;
        ASSERT_EQ(fs::SealNote(fs::NoteBinding("undo", dir + "/library.records"), "first").size(), 32);
        gFailSyncsWith = EIO;
        EXPECT_EQ(fs::WriteInPlace(track, {{0, written.left(100), QByteArray(100, 'N')}}), fs::InPlaceOutcome::Failed);
        gFailSyncsWith = 0;
    }
    EXPECT_EQ(ReadAll(track), written);
    EXPECT_LE(QFileInfo(journal).size(), emptied);
    gCalls.clear();
    ASSERT_EQ(fs::WriteInPlace(track, {{0, written.left(100), QByteArray(100, 'N')}}), fs::InPlaceOutcome::Written);
    fs::UseUndoJournal(QString());
    const qsizetype journalFlushed = gCalls.indexOf(QStringLiteral("data ") + FileIdOf(journal));
    ASSERT_GE(journalFlushed, 0) << Shown(gCalls);
    EXPECT_TRUE(DataFlushed(gCalls, journalFlushed, gCalls.size(), FileIdOf(track))) << Shown(gCalls);
}

// A torn file mended by the load is on the disk before its journal is emptied.
TEST(InPlaceFlush, AFileMendedByTheLoadIsFlushed) {
    const QString dir = NewScratchFolder();
    const QString track = dir + "/track.mp3", journal = dir + "/library.records.inplace";
    const QByteArray before = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x5a", 10) + QByteArray(90, 'o') +
                              QByteArray(3000, 'a');
    ASSERT_TRUE(WriteAll(track, before));
    fs::UseUndoJournal(journal);
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(3'600'000);
    QByteArray journalAtCut;
    {
        fs::DurabilityBatch batch;
        ASSERT_EQ(fs::WriteInPlace(track, {{10, before.mid(10, 90), QByteArray(90, 'N')}}), fs::InPlaceOutcome::Written);
        journalAtCut = ReadAll(journal);
        EXPECT_TRUE(batch.End());
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
    fs::UseUndoJournal(QString());
    ASSERT_TRUE(WriteAll(track, before.left(10) + QByteArray(45, 'N') + before.mid(55)));
    ASSERT_TRUE(WriteAll(journal, journalAtCut));
    gCalls.clear();
    const fs::UndoJournalRecovery found = fs::FinishUndoJournal(journal, dir, [](const QString&) { return true; });
    EXPECT_EQ(found.restored, 1);
    EXPECT_EQ(ReadAll(track), before);
    EXPECT_TRUE(DataFlushed(gCalls, -1, gCalls.size(), FileIdOf(track))) << Shown(gCalls);
}

}  // namespace
