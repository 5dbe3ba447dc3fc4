// The command transaction as the system sees it. This program stands in for the system's name
// and flush calls (tests/platform/fs_call_log.cpp) and reads the order of the calls one
// transaction makes: what a power cut leaves is decided by that order (a name reaches the disk
// with its folder's flush, a file's bytes with its own).
//
// Each test drives the transaction directly with the steps a command takes (a note, a second
// name, a replaced track, a queued record, a held removal), not one command: every command that
// writes goes through these steps.

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/library_place.h"
#include "platform/fs/fs.h"
#include "platform/fs/moves_note.h"
#include "tests/platform/fs_call_log.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>

using namespace fscalls;
using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// A record file of the records `texts` (IDs 1, 2, ...), as the record writer builds them.
QByteArray RecordFileOf(const QStringList& texts) {
    QByteArray out;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QByteArray record;
        if (!BuildTrackRecordBytes(qint32(i + 1), texts.at(i), &record)) return {};
        out += record;
    }
    return out;
}

// The batches flush only when told to (or at their end) while a test runs: what one batch second
// holds is then all the test's steps.
class NoTimedFlushes {
public:
    NoTimedFlushes() { fs::DurabilityBatch::SetSyncInterval(qint64(3600) * 1000); }
    ~NoTimedFlushes() { fs::DurabilityBatch::SetSyncInterval(was_); }

private:
    qint64 was_ = fs::DurabilityBatch::SyncInterval();
};

class Transaction : public ::testing::Test {
protected:
    void SetUp() override {
        dir = QFileInfo(NewScratchFolder(QStringLiteral("transaction"))).canonicalFilePath();
        TrackRecordFile = dir + QStringLiteral("/Trackfile001.tri");
        ASSERT_TRUE(WriteAll(TrackRecordFile, RecordFileOf({QStringLiteral("one"), QStringLiteral("two")})));
        ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/Old")));
        ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/New")));
        gCalls.clear();
    }
    void TearDown() override {
        gCalls.clear();
        TrackRecordFile.clear();
    }

    // The first call at which the records reach the disk: the journal's flush, or the record
    // file's new name.
    qsizetype RecordsOnDisk(const QStringList& calls) const {
        const QString journal = FileIdOf(TrackRecordJournalPath(TrackRecordFile));
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (!journal.isEmpty() && calls[i] == QStringLiteral("data ") + journal) return i;
            if (calls[i].startsWith(QStringLiteral("name ") + TrackRecordFile + QLatin1Char(' '))) return i;
        }
        return -1;
    }

    QString StoredRecords() const {
        QByteArray data;
        return ReadTrackRecords(TrackRecordFile, &data) ? QString::fromLatin1(data) : QString();
    }

    QString dir;
    NoTimedFlushes noTimedFlushes;
};

// The old name of a moved track goes only once the record naming the new one is on the disk, and
// its removal is flushed (its folder) before the command ends.
TEST_F(Transaction, AnOldNameGoesAfterTheRecordThatNamesTheNewOneAndItsRemovalIsFlushed) {
    const QString oldPath = dir + QStringLiteral("/Old/a.mp3");
    const QString newPath = dir + QStringLiteral("/New/a.mp3");
    ASSERT_TRUE(WriteAll(oldPath, "audio"));
    {
        CommandTransaction command;
        ASSERT_EQ(txn::PlaceSecondName(oldPath, newPath), fs::MoveOutcome::Moved);
        ASSERT_TRUE(txn::QueueRecord(1, QStringLiteral("one moved")));
        ASSERT_TRUE(txn::HoldingRemovals());
        txn::HoldRemoval({oldPath, newPath, 1, QStringLiteral("one moved"), {QStringLiteral("one")}, true, true, {}, {}});
        EXPECT_TRUE(QFileInfo::exists(oldPath)) << "held, not removed at once";
        ASSERT_TRUE(command.End());
    }
    const QStringList calls = gCalls;
    const qsizetype removed = calls.indexOf(QStringLiteral("unlink ") + oldPath);
    ASSERT_GE(removed, 0) << Shown(calls);
    const qsizetype records = RecordsOnDisk(calls);
    ASSERT_GE(records, 0) << Shown(calls);
    EXPECT_LT(records, removed) << "the old name went before the record naming the new one was on disk\n" << Shown(calls);
    EXPECT_TRUE(FolderFlushed(calls, removed, calls.size(), dir + QStringLiteral("/Old"), FileIdOf(newPath)))
        << "the removal was not flushed before the command ended\n" << Shown(calls);
    EXPECT_FALSE(QFileInfo::exists(oldPath));
    EXPECT_TRUE(StoredRecords().contains(QStringLiteral("one moved")));
}

// A second name is made only once its pair in the moves note is on the disk (whatever else a
// filesystem commits meanwhile, the name cannot come back without its pair), and the pairs a
// command notes ahead for a batch second are flushed together, not one flush a track; a pair not
// noted ahead is flushed before its own name.
TEST_F(Transaction, ASecondNameIsMadeOnlyOnceItsPairIsOnDiskAndPairsNotedAheadCostOneFlush) {
    QStringList olds, news;
    for (int i = 1; i <= 6; ++i) {
        olds << dir + QStringLiteral("/Old/t%1.mp3").arg(i);
        news << dir + QStringLiteral("/New/t%1.mp3").arg(i);
        ASSERT_TRUE(WriteAll(olds.last(), QByteArray("audio ") + QByteArray::number(i)));
    }
    QStringList calls;
    {
        CommandTransaction command;
        // The first pair makes the note (its own name is flushed at once).
        ASSERT_EQ(txn::PlaceSecondName(olds[0], news[0]), fs::MoveOutcome::Moved);
        gCalls.clear();
        QList<QPair<QString, QString>> ahead;
        for (int i = 1; i < 5; ++i) ahead.append({olds[i], news[i]});
        ASSERT_TRUE(txn::NoteMoves(ahead));
        for (int i = 1; i < 6; ++i) ASSERT_EQ(txn::PlaceSecondName(olds[i], news[i]), fs::MoveOutcome::Moved);
        ASSERT_TRUE(command.End());
        calls = gCalls;
    }
    const QString note = FileIdOf(movesnote::NotePath(txn::OpenLibraryPlace()));
    ASSERT_FALSE(note.isEmpty());
    QList<qsizetype> noteFlushes;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i] == QStringLiteral("data ") + note) noteFlushes << i;
    const auto made = [&](int i) { return Find(calls, QStringLiteral("name ") + news[i] + QLatin1Char(' '), 0); };
    // One flush for the four pairs noted ahead, one for the pair that was not.
    ASSERT_EQ(noteFlushes.size(), 2) << Shown(calls);
    for (int i = 1; i < 5; ++i) {
        ASSERT_GE(made(i), 0) << Shown(calls);
        EXPECT_LT(noteFlushes[0], made(i)) << "a name noted ahead was made before its pair was on disk\n" << Shown(calls);
    }
    EXPECT_GT(noteFlushes[1], made(4)) << Shown(calls);
    EXPECT_LT(noteFlushes[1], made(5)) << "a name was made before its pair was on disk\n" << Shown(calls);
}

// A record change reaches the disk after the track it describes and the folder that holds the
// track's new name (btrfs can make a replaced track's rename durable only with that flush).
TEST_F(Transaction, ARecordReachesTheDiskAfterTheTrackItDescribesAndItsFolder) {
    const QString track = dir + QStringLiteral("/Old/a.mp3");
    ASSERT_TRUE(WriteAll(track, "tag one"));
    // The journal is there already (an earlier change): the record is appended to it in place,
    // and an append is flushed before anything else of a batch flush.
    ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("two changed")));
    ASSERT_TRUE(QFileInfo::exists(TrackRecordJournalPath(TrackRecordFile)));
    QStringList calls;
    {
        CommandTransaction command;
        gCalls.clear();
        ASSERT_TRUE(fs::ReplaceFileWithData(track, "tag two"));
        ASSERT_TRUE(txn::QueueRecord(1, QStringLiteral("one retagged")));
        ASSERT_TRUE(command.End());
        calls = gCalls;
    }
    const QString id = FileIdOf(track);
    const qsizetype named = FirstName(calls, id);
    ASSERT_GE(named, 0) << Shown(calls);
    const qsizetype records = RecordsOnDisk(calls);
    ASSERT_GE(records, 0) << Shown(calls);
    EXPECT_TRUE(DataFlushed(calls, -1, records, id)) << "the record went ahead of the track's bytes\n" << Shown(calls);
    EXPECT_TRUE(FolderFlushed(calls, named, records, dir + QStringLiteral("/Old"), id))
        << "the record went ahead of the track's new name\n" << Shown(calls);
    EXPECT_TRUE(StoredRecords().contains(QStringLiteral("one retagged"))) << Shown(calls);
}

// Only the folders the transaction changed are flushed: the folders it made and the one that got
// them, never one above (the library's parents, the home).
TEST_F(Transaction, OnlyTheFoldersItChangedAreFlushed) {
    const QString top = dir + QStringLiteral("/Library");
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/A/B")));
    // The tree is older than the batch by the clock that stamps the folders (the batch tells a
    // folder it changed by its change time): that clock moves on past the tree's time first.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(top + QStringLiteral("/A")).constData(), &st), 0);
    const auto after = [&st](const struct timespec& t) {
        return t.tv_sec != st.st_ctim.tv_sec ? t.tv_sec > st.st_ctim.tv_sec : t.tv_nsec > st.st_ctim.tv_nsec;
    };
    for (struct timespec now {}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && !after(now);) {
    }
    QStringList calls;
    {
        CommandTransaction command(CommandTransaction::Records::AtOnce);
        gCalls.clear();
        ASSERT_TRUE(txn::MakeFolder(top + QStringLiteral("/A/B/C/D")));
        ASSERT_TRUE(fs::ReplaceFileWithData(top + QStringLiteral("/A/B/C/D/t.mp3"), "audio"));
        ASSERT_TRUE(command.End());
        calls = gCalls;
    }
    QSet<QString> flushed;
    for (const QString& call : std::as_const(calls))
        if (call.startsWith(QStringLiteral("folder "))) flushed.insert(call.mid(7));
    for (const QString& changed : {QStringLiteral("/A/B/C/D"), QStringLiteral("/A/B/C"), QStringLiteral("/A/B")})
        EXPECT_TRUE(flushed.contains(top + changed)) << changed.toStdString() << " not flushed\n" << Shown(calls);
    for (QString above = top + QStringLiteral("/A"); above.size() > 1; above = QFileInfo(above).path())
        EXPECT_FALSE(flushed.contains(above)) << above.toStdString() << " was flushed\n" << Shown(calls);
    for (const QString& call : std::as_const(calls)) EXPECT_FALSE(call.startsWith(QStringLiteral("syncfs "))) << Shown(calls);
}

// A record change of the command that cannot be saved makes its End false, with the reason, as a
// failed flush does: the record file turns into a file of the user's (no record file: the store
// never writes into it) before the held records are written, or before a record queued outside a
// record batch is written at once. A failure of an earlier command is not the next one's.
TEST_F(Transaction, EndIsFalseWhenARecordChangeOfTheCommandCouldNotBeSaved) {
    const QByteArray records = ReadAll(TrackRecordFile);
    const auto foreign = [this] { ASSERT_TRUE(WriteAll(TrackRecordFile, "the user's own notes\n")); };
    const struct {
        const char* name;
        CommandTransaction::Records records;
        bool turnsForeignFirst;  // before the record is queued, else between the queue and End
    } cases[] = {
        {"held, the batch's write fails", CommandTransaction::Records::Held, false},
        {"at once, the write fails", CommandTransaction::Records::AtOnce, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(TrackRecordFile, records));
        CommandTransaction command(c.records);
        if (c.turnsForeignFirst) foreign();
        const bool queued = txn::QueueRecord(1, QStringLiteral("one changed"));
        EXPECT_EQ(queued, !c.turnsForeignFirst);
        if (!c.turnsForeignFirst) foreign();
        QString reason;
        EXPECT_FALSE(command.End(&reason));
        EXPECT_EQ(reason, QStringLiteral("The library file could not be written."));
        EXPECT_FALSE(command.RecordsSaved());
        // Asked again, the same.
        EXPECT_FALSE(command.End());
        EXPECT_EQ(ReadAll(TrackRecordFile), QByteArray("the user's own notes\n"));
    }
    // The next command, whose record is saved, ends well.
    ASSERT_TRUE(WriteAll(TrackRecordFile, records));
    CommandTransaction next;
    ASSERT_TRUE(txn::QueueRecord(2, QStringLiteral("two changed")));
    QString reason;
    EXPECT_TRUE(next.End(&reason)) << reason.toStdString();
    EXPECT_TRUE(next.RecordsSaved());
    EXPECT_TRUE(StoredRecords().contains(QStringLiteral("two changed")));
}

// Transactions nest, and each End answers for what was done since its transaction began: an
// inner End writes the records held so far and flushes the running batch, so that when it says
// true its scope's files and records are on the disk before the outer command goes on (the load
// lets go of its note of the tracks being written on that answer); a flush of its scope that
// failed makes it false with the system's reason, and a flush that failed before it began is the
// outer command's to report, not the inner one's.
TEST_F(Transaction, AnInnerEndAnswersForItsOwnScopeAndPutsItOnTheDisk) {
    const struct {
        const char* name;
        bool failBefore;  // a flush of the outer command fails before the inner one begins
        bool failInside;  // the inner one's flush fails
        bool record;      // the inner one changes a record besides its file
        CommandTransaction::Records outerRecords;
    } cases[] = {
        {"all flushed", false, false, true, CommandTransaction::Records::AtOnce},
        {"all flushed, the outer command holds records too", false, false, true, CommandTransaction::Records::Held},
        {"a file alone, flushed", false, false, false, CommandTransaction::Records::AtOnce},
        {"the inner flush fails", false, true, true, CommandTransaction::Records::AtOnce},
        {"an earlier flush of the outer command failed", true, false, true, CommandTransaction::Records::AtOnce},
    };
    const QByteArray records = ReadAll(TrackRecordFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(TrackRecordFile, records));
        const QString before = dir + QStringLiteral("/New/before.txt");
        const QString inside = dir + QStringLiteral("/New/inside.txt");
        CommandTransaction outer(c.outerRecords);
        ASSERT_TRUE(fs::ReplaceFileWithData(before, "outer"));
        if (c.failBefore) {
            gFailSyncsWith = EIO;
            fs::DurabilityBatch::FlushNow();
            gFailSyncsWith = 0;
            ASSERT_TRUE(fs::DurabilityBatch::Failed());
        }
        gCalls.clear();
        bool innerEnded = false;
        QString reason;
        {
            CommandTransaction inner(CommandTransaction::Records::Held);
            // A file the batch holds until its flush.
            ASSERT_TRUE(fs::ReplaceFileAtFlush(inside, "inner"));
            if (c.record) ASSERT_TRUE(txn::QueueRecord(2, QStringLiteral("two changed")));
            gFailSyncsWith = c.failInside ? EIO : 0;
            innerEnded = inner.End(&reason);
            gFailSyncsWith = 0;
        }
        const QStringList calls = gCalls;
        EXPECT_EQ(innerEnded, !c.failInside) << reason.toStdString();
        if (c.failInside) {
            EXPECT_FALSE(reason.isEmpty());
        } else {
            // On the disk before the outer command ends: the file's data and name, then the record.
            const qsizetype data = calls.indexOf(QStringLiteral("data ") + FileIdOf(inside));
            ASSERT_GE(data, 0) << Shown(calls);
            EXPECT_GE(Find(calls, QStringLiteral("folder ") + dir + QStringLiteral("/New"), data), 0) << Shown(calls);
        }
        if (!c.failInside && c.record) {
            EXPECT_TRUE(StoredRecords().contains(QStringLiteral("two changed")));
            const qsizetype data = calls.indexOf(QStringLiteral("data ") + FileIdOf(inside));
            // The journal's last flush (its first may be its making).
            const QString journal = QStringLiteral("data ") + FileIdOf(TrackRecordJournalPath(TrackRecordFile));
            const qsizetype records = std::max(calls.lastIndexOf(journal), RecordsOnDisk(calls));
            EXPECT_LT(data, records) << Shown(calls);
            EXPECT_TRUE(FolderFlushed(calls, data, records, dir + QStringLiteral("/New"), FileIdOf(inside))) << Shown(calls);
        }
        EXPECT_EQ(outer.End(), !c.failBefore && !c.failInside);
        QFile::remove(before);
        QFile::remove(inside);
    }
}

// Outside a transaction (a command of a single track) a folder made for a new name is on the disk
// in its parent when it is made: the name placed in it next is flushed with its own folder only.
TEST_F(Transaction, AFolderMadeOutsideATransactionIsFlushedInItsParentAtOnce) {
    const QString made = dir + QStringLiteral("/New/Artist/Album");
    gCalls.clear();
    bool created = false;
    ASSERT_TRUE(txn::MakeFolder(made, &created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(gCalls.contains(QStringLiteral("folder ") + dir + QStringLiteral("/New/Artist"))) << Shown(gCalls);
}

}  // namespace
