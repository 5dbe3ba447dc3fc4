// The change journal beside the track-record file: a single record change is appended to it,
// the records as the library holds them include it, a torn tail is passed over, a journal of a
// replaced record file is not used, and the whole rewrites take its records in.

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "tests/support/failing_flush.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <functional>
#include <csignal>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::NewScratchFolder;
using testsupport::FileInode;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

QByteArray Rec(int id, const QString& text) {
    QByteArray out;
    EXPECT_TRUE(BuildTrackRecordBytes(id, text, &out));
    return out;
}

// Runs `step` in a child process, as the next run of the program would (it knows nothing of
// the journal but what the disk holds); true when it returned true.
bool InNextRun(const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // What this process knows of the journal is forgotten (it is read for another file).
        const QString records = TrackRecordFile;
        TrackRecordFile = records + QStringLiteral(".elsewhere");
        FoldTrackRecordJournal(true);
        TrackRecordFile = records;
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class RecordJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = NewScratchFolder(QStringLiteral("journal"));
        TrackRecordFile = dir + QStringLiteral("/Trackfile001.tri");
        journal = TrackRecordJournalPath(TrackRecordFile);
        ASSERT_TRUE(WriteAll(TrackRecordFile, Rec(1, "one") + Rec(2, "two") + Rec(3, "three")));
        // Each test starts as a new run does: nothing of the journal is known.
        ASSERT_TRUE(FoldTrackRecordJournal(true));
    }
    void TearDown() override { TrackRecordFile.clear(); }
    QByteArray Held() const {
        QByteArray data;
        EXPECT_TRUE(ReadTrackRecords(TrackRecordFile, &data));
        return data;
    }
    QString dir, journal;
};

TEST_F(RecordJournalTest, AChangeGoesToTheJournalAndTheRewritesTakeItIn) {
    const QByteArray before = ReadAll(TrackRecordFile);
    const quint64 inode = FileInode(TrackRecordFile);
    ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("a much longer second text")));
    ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("2")));
    ASSERT_TRUE(ReplaceTrackRecord(3, QStringLiteral("drei")));
    EXPECT_FALSE(ReplaceTrackRecord(9, QStringLiteral("nine")));  // no record of 9
    // The record file is as it was; the journal holds the changes, the newest of each ID counts.
    EXPECT_EQ(ReadAll(TrackRecordFile), before);
    EXPECT_EQ(FileInode(TrackRecordFile), inode);
    EXPECT_EQ(Held(), Rec(1, "one") + Rec(2, "2") + Rec(3, "drei"));
    EXPECT_EQ(CompareStoredTrackRecord(2, QStringLiteral("2")), StoredTrackRecord::Same);
    EXPECT_EQ(CompareStoredTrackRecord(2, QStringLiteral("two")), StoredTrackRecord::Other);
    EXPECT_EQ(CompareStoredTrackRecord(1, QStringLiteral("one")), StoredTrackRecord::Same);

    // Each whole rewrite puts the journal's records in first and empties it; an append adds its
    // record behind the file's bytes and leaves the journal as it is.
    struct Step {
        const char* name;
        std::function<bool()> run;
        QByteArray after;
        bool rewrites;
    };
    const Step steps[] = {
        {"fold", [] { return FoldTrackRecordJournal(); }, Rec(1, "one") + Rec(2, "2") + Rec(3, "drei"), true},
        {"append", [] { return AppendTrackRecord(4, QStringLiteral("four")); },
         Rec(1, "one") + Rec(2, "2") + Rec(3, "drei") + Rec(4, "four"), false},
        {"clear", [] { return ClearTrackRecord(4); }, Rec(1, "one") + Rec(2, "2") + Rec(3, "drei") + Rec(4, ""), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QByteArray fileBefore = ReadAll(TrackRecordFile);
        ASSERT_TRUE(ReplaceTrackRecord(1, QStringLiteral("uno ") + QLatin1String(step.name)));
        const QByteArray journalBefore = ReadAll(journal);
        const QByteArray expected = Rec(1, QStringLiteral("uno ") + QLatin1String(step.name)) + step.after.mid(Rec(1, "one").size());
        ASSERT_TRUE(step.run());
        if (step.rewrites) {
            EXPECT_EQ(ReadAll(TrackRecordFile), expected);
            EXPECT_EQ(ReadAll(journal), QByteArray("TRJ1"));
        } else {
            EXPECT_EQ(ReadAll(TrackRecordFile), fileBefore + Rec(4, "four"));
            EXPECT_EQ(ReadAll(journal), journalBefore);
        }
        EXPECT_EQ(Held(), expected);
    }
}

// An append leaves every byte before it as it was, so the journal, which names the record file's
// content when it was written, holds for the file with records appended behind that content: in
// this run, in the next one and in the load's fold. An Import changes each record it appends;
// folding the journal before each append made every imported track rewrite the whole file.
// A file that no longer begins with the named content (cut, or put in place from outside) does
// not take the journal's records.
TEST_F(RecordJournalTest, AppendsLeaveTheJournalHoldingForTheGrownFile) {
    ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("changed")));
    const QByteArray base = ReadAll(TrackRecordFile);
    const quint64 inode = FileInode(TrackRecordFile);
    const QByteArray journalBytes = ReadAll(journal);
    for (int id = 4; id <= 6; ++id) ASSERT_TRUE(AppendTrackRecord(id, QStringLiteral("new %1").arg(id)));
    // Appended in place behind the file's bytes; the journal as it was.
    const QByteArray appended = Rec(4, "new 4") + Rec(5, "new 5") + Rec(6, "new 6");
    EXPECT_EQ(ReadAll(TrackRecordFile), base + appended);
    EXPECT_EQ(FileInode(TrackRecordFile), inode);
    EXPECT_EQ(ReadAll(journal), journalBytes);
    // An appended record changes through the journal too, and appends go on behind it.
    ASSERT_TRUE(ReplaceTrackRecord(5, QStringLiteral("five")));
    ASSERT_TRUE(AppendTrackRecord(7, QStringLiteral("new 7")));
    const QByteArray expected = Rec(1, "one") + Rec(2, "changed") + Rec(3, "three") + Rec(4, "new 4") + Rec(5, "five") +
                                Rec(6, "new 6") + Rec(7, "new 7");
    EXPECT_EQ(ReadAll(TrackRecordFile), base + appended + Rec(7, "new 7"));
    EXPECT_EQ(Held(), expected);
    EXPECT_EQ(CompareStoredTrackRecord(5, QStringLiteral("five")), StoredTrackRecord::Same);
    // The next run (a kill or a power cut after the appends) has every change and every record.
    const QByteArray grown = ReadAll(TrackRecordFile);
    const QByteArray journalGrown = ReadAll(journal);
    ASSERT_TRUE(InNextRun([&] {
        QByteArray data;
        return ReadTrackRecords(TrackRecordFile, &data) && data == expected;
    }));
    // An append cut by a crash: the records before it, and the journal's changes, stand.
    ASSERT_TRUE(WriteAll(TrackRecordFile, grown + Rec(8, "cut off").left(9)));
    EXPECT_TRUE(Held().startsWith(expected));
    // A file cut back before the content the journal names, or put in place from outside with
    // other bytes there, does not take its records.
    const struct {
        const char* name;
        QByteArray file;
    } others[] = {
        {"cut back", base.left(base.size() - Rec(3, "three").size())},
        {"other content", Rec(1, "one") + Rec(2, "two") + Rec(3, "three!") + appended},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        ASSERT_TRUE(WriteAll(TrackRecordFile, other.file));
        ASSERT_TRUE(WriteAll(journal, journalGrown));
        EXPECT_TRUE(InNextRun([&] {
            QByteArray data;
            return ReadTrackRecords(TrackRecordFile, &data) && data == other.file;
        }));
    }
    // The load's fold puts the changes into the grown file and empties the journal.
    ASSERT_TRUE(WriteAll(TrackRecordFile, grown));
    ASSERT_TRUE(WriteAll(journal, journalGrown));
    ASSERT_TRUE(InNextRun([] { return FoldTrackRecordJournal(true); }));
    EXPECT_EQ(ReadAll(TrackRecordFile), expected);
    EXPECT_EQ(ReadAll(journal), QByteArray("TRJ1"));
}

// The records of a command's batch are appended to the journal together, in one write, beside a
// record file that stays as it was; the next load, or a batch that would take the journal past
// its bound, folds them in with one rewrite.
TEST_F(RecordJournalTest, ABatchIsAppendedToTheJournalAndFoldedWithOneRewrite) {
    const QByteArray before = ReadAll(TrackRecordFile);
    const quint64 inode = FileInode(TrackRecordFile);
    const int writes = TrackRecordBatch::Writes();
    {
        TrackRecordBatch batch;
        ASSERT_TRUE(QueueTrackRecord(3, QStringLiteral("drei")));
        ASSERT_TRUE(QueueTrackRecord(1, QStringLiteral("uno")));
        ASSERT_TRUE(QueueTrackRecord(1, QStringLiteral("eins")));
        EXPECT_FALSE(QueueTrackRecord(9, QStringLiteral("nine")));
    }
    EXPECT_EQ(TrackRecordBatch::Writes(), writes + 1);
    EXPECT_EQ(ReadAll(TrackRecordFile), before);
    EXPECT_EQ(FileInode(TrackRecordFile), inode);
    const QByteArray entries = ReadAll(journal);
    // The magic, the identity, the group's header and its two entries.
    EXPECT_EQ(entries.size(), 4 + 12 + 8 + 2 * 8 + Rec(1, "eins").size() + Rec(3, "drei").size());
    EXPECT_EQ(Held(), Rec(1, "eins") + Rec(2, "two") + Rec(3, "drei"));
    EXPECT_EQ(CompareStoredTrackRecord(3, QStringLiteral("drei")), StoredTrackRecord::Same);

    // The next run's load folds them in.
    ASSERT_TRUE(InNextRun([] { return FoldTrackRecordJournal(true); }));
    EXPECT_EQ(ReadAll(TrackRecordFile), Rec(1, "eins") + Rec(2, "two") + Rec(3, "drei"));
    EXPECT_EQ(ReadAll(journal), QByteArray("TRJ1"));

    // A batch larger than the journal's bound is written into the record file at once, with what
    // the journal holds: one rewrite, no append.
    QByteArray records;
    for (int id = 1; id <= 1000; ++id) records += Rec(id, QStringLiteral("Artist|Album|%1|Title").arg(id));
    ASSERT_TRUE(WriteAll(TrackRecordFile, records));
    ASSERT_TRUE(FoldTrackRecordJournal(true));
    ASSERT_TRUE(ReplaceTrackRecord(1000, QStringLiteral("single")));
    // (300 changed records are more than an eighth of the file.)
    ASSERT_GT(300 * Rec(300, "batch 300").size(), records.size() / 8);
    const quint64 beforeBatch = FileInode(TrackRecordFile);
    const int writesBefore = TrackRecordBatch::Writes();
    {
        TrackRecordBatch batch;
        for (int id = 1; id <= 300; ++id) ASSERT_TRUE(QueueTrackRecord(id, QStringLiteral("batch %1").arg(id)));
        EXPECT_EQ(FileInode(TrackRecordFile), beforeBatch);
    }
    EXPECT_EQ(TrackRecordBatch::Writes(), writesBefore + 1);
    EXPECT_NE(FileInode(TrackRecordFile), beforeBatch);
    EXPECT_EQ(ReadAll(journal), QByteArray("TRJ1"));
    QByteArray expected;
    for (int id = 1; id <= 1000; ++id) {
        if (id <= 300)
            expected += Rec(id, QStringLiteral("batch %1").arg(id));
        else
            expected += id == 1000 ? Rec(id, "single") : Rec(id, QStringLiteral("Artist|Album|%1|Title").arg(id));
    }
    EXPECT_EQ(ReadAll(TrackRecordFile), expected);
}

// A batch's append cut anywhere by a crash or a power cut: the whole entries before the cut stand,
// no record is taken from a part of one, and the next run's change goes behind the whole ones.
// The records of one batch are written as one group: a cut anywhere inside it leaves the records
// as they were before the batch, all of them (a renumbering of rows taken in part would give one
// track two IDs); whole, every one of them is taken.
TEST_F(RecordJournalTest, ABatchAppendCutAnywhereKeepsNoneOfTheBatch) {
    struct Case {
        const char* name;
        bool changeBefore;  // a single change is in the journal before the batch
    };
    for (const Case c : {Case{"the journal's first entries", false}, Case{"behind an entry", true}}) {
        SCOPED_TRACE(c.name);
        const QByteArray original = Rec(1, "one") + Rec(2, "two") + Rec(3, "three");
        ASSERT_TRUE(WriteAll(TrackRecordFile, original));
        ASSERT_TRUE(FoldTrackRecordJournal(true));
        if (c.changeBefore) {
            ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("zwei")));
        }
        // (A journal not made yet is made with its magic.)
        const QByteArray prior = QFileInfo::exists(journal) ? ReadAll(journal) : QByteArray("TRJ1");
        {
            TrackRecordBatch batch;
            ASSERT_TRUE(QueueTrackRecord(1, QStringLiteral("first of the batch")));
            ASSERT_TRUE(QueueTrackRecord(3, QStringLiteral("last of the batch")));
        }
        const QByteArray appended = ReadAll(journal).mid(prior.size());
        const QByteArray two = c.changeBefore ? Rec(2, "zwei") : Rec(2, "two");
        // The identity (on a new journal), the group's header, then the entries.
        ASSERT_EQ(appended.size(),
                  (c.changeBefore ? 0 : 12) + 8 + 8 + Rec(1, "first of the batch").size() + 8 + Rec(3, "last of the batch").size());
        for (qsizetype cut = 0; cut <= appended.size(); ++cut) {
            SCOPED_TRACE(cut);
            ASSERT_TRUE(WriteAll(journal, prior + appended.left(cut)));
            const bool whole = cut == appended.size();
            const QByteArray one = whole ? Rec(1, "first of the batch") : Rec(1, "one");
            const QByteArray three = whole ? Rec(3, "last of the batch") : Rec(3, "three");
            ASSERT_EQ(Held(), one + two + three);
            // Every few cut points the next run adds a change (the others are alike).
            if (cut % 7 != 0 && !whole) continue;
            ASSERT_TRUE(InNextRun([] { return ReplaceTrackRecord(3, QStringLiteral("next run")); }));
            EXPECT_EQ(Held(), one + two + Rec(3, "next run"));
        }
        ASSERT_TRUE(FoldTrackRecordJournal(true));
    }
}

// A write cut by a crash or a power cut leaves a torn tail: the entries before it stand, the
// tail is passed over and cut off before the next change is added behind it.
TEST_F(RecordJournalTest, ATornTailIsPassedOverAndCutOff) {
    struct Case {
        const char* name;
        std::function<QByteArray(const QByteArray& first, const QByteArray& second)> tear;
    };
    const auto flip = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes[at] ^ 0x40);
        return bytes;
    };
    const Case cases[] = {
        {"cut in the length", [](const QByteArray& f, const QByteArray& s) { return f + s.left(2); }},
        {"cut in the checksum", [](const QByteArray& f, const QByteArray& s) { return f + s.left(6); }},
        {"cut in the record", [](const QByteArray& f, const QByteArray& s) { return f + s.left(s.size() - 1); }},
        {"zeros where the entry was", [](const QByteArray& f, const QByteArray& s) { return f + QByteArray(s.size(), '\0'); }},
        {"checksum damaged", [&](const QByteArray& f, const QByteArray& s) { return f + flip(s, 5); }},
        {"record damaged", [&](const QByteArray& f, const QByteArray& s) { return f + flip(s, s.size() - 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(TrackRecordFile, Rec(1, "one") + Rec(2, "two") + Rec(3, "three")));
        ASSERT_TRUE(FoldTrackRecordJournal(true));
        ASSERT_TRUE(ReplaceTrackRecord(1, QStringLiteral("first change")));
        const QByteArray first = ReadAll(journal);
        ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("second change")));
        const QByteArray second = ReadAll(journal).mid(first.size());
        ASSERT_TRUE(WriteAll(journal, c.tear(first, second)));
        // As the next run reads it: the first change stands, the torn second one is not there.
        EXPECT_EQ(Held(), Rec(1, "first change") + Rec(2, "two") + Rec(3, "three"));
        // The next run's change is added behind the first entry, not behind the torn tail.
        ASSERT_TRUE(InNextRun([] { return ReplaceTrackRecord(3, QStringLiteral("third change")); }));
        EXPECT_EQ(Held(), Rec(1, "first change") + Rec(2, "two") + Rec(3, "third change"));
        ASSERT_TRUE(FoldTrackRecordJournal(true));
        EXPECT_EQ(ReadAll(TrackRecordFile), Rec(1, "first change") + Rec(2, "two") + Rec(3, "third change"));
    }
}

// The journal names the content of the record file it changes: once that file has been
// replaced (by a rewrite whose emptying of the journal a power cut lost, or from outside), its
// records are not used; the same file copied elsewhere with its journal keeps them.
TEST_F(RecordJournalTest, AJournalOfAReplacedRecordFileIsNotUsed) {
    const QByteArray original = ReadAll(TrackRecordFile);
    ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("changed")));
    const QByteArray journalBytes = ReadAll(journal);
    // Copied elsewhere (a new inode, a new time): still the file the journal was written for.
    const QString copyDir = NewScratchFolder(QStringLiteral("copied"));
    ASSERT_TRUE(WriteAll(copyDir + QStringLiteral("/Trackfile001.tri"), original));
    ASSERT_TRUE(WriteAll(TrackRecordJournalPath(copyDir + QStringLiteral("/Trackfile001.tri")), journalBytes));
    QByteArray copied;
    ASSERT_TRUE(ReadTrackRecords(copyDir + QStringLiteral("/Trackfile001.tri"), &copied));
    EXPECT_EQ(copied, Rec(1, "one") + Rec(2, "changed") + Rec(3, "three"));

    ASSERT_TRUE(FoldTrackRecordJournal());
    EXPECT_EQ(ReadAll(TrackRecordFile), Rec(1, "one") + Rec(2, "changed") + Rec(3, "three"));
    // The emptying did not reach the disk: the old journal names the old file and is not used.
    ASSERT_TRUE(ClearTrackRecord(2));
    ASSERT_TRUE(WriteAll(journal, journalBytes));
    EXPECT_EQ(Held(), Rec(1, "one") + Rec(2, "") + Rec(3, "three"));
    ASSERT_TRUE(InNextRun([] { return FoldTrackRecordJournal(true); }));
    EXPECT_EQ(ReadAll(TrackRecordFile), Rec(1, "one") + Rec(2, "") + Rec(3, "three"));
    // A record file put in place from outside while this run has changes in the journal: they
    // are not written into it.
    ASSERT_TRUE(FoldTrackRecordJournal(true));
    ASSERT_TRUE(ReplaceTrackRecord(3, QStringLiteral("mine")));
    const QByteArray theirs = Rec(1, "theirs") + Rec(2, "two") + Rec(3, "three");
    ASSERT_TRUE(WriteAll(TrackRecordFile + QStringLiteral(".copy"), theirs));
    ASSERT_TRUE(QFile::remove(TrackRecordFile));
    ASSERT_TRUE(QFile::rename(TrackRecordFile + QStringLiteral(".copy"), TrackRecordFile));
    EXPECT_EQ(Held(), theirs);
    ASSERT_TRUE(FoldTrackRecordJournal());
    EXPECT_EQ(ReadAll(TrackRecordFile), theirs);
    // The next change starts the journal anew for this file.
    ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("new")));
    EXPECT_EQ(Held(), Rec(1, "theirs") + Rec(2, "new") + Rec(3, "three"));
}

// The flush of the journal's cut fails after a fold: the journal on the disk may still hold the
// records the record file took in, and name content the file begins with (here its first
// entry changed nothing). Until it is emptied it is read only for that very content, and the
// record file is not appended to, cut or rewritten before it has been emptied; once the disk
// takes flushes again, the next change empties it first, so a record changed since is never
// given the old journal's text (in this run or the next).
TEST_F(RecordJournalTest, AJournalLeftOnTheDiskAfterAFoldIsNeverReadOverLaterChanges) {
    ASSERT_TRUE(ReplaceTrackRecord(1, QStringLiteral("one")));
    ASSERT_TRUE(AppendTrackRecord(4, QStringLiteral("four")));
    ASSERT_TRUE(ReplaceTrackRecord(4, QStringLiteral("vier")));
    const QByteArray entries = ReadAll(journal);
    const QByteArray folded = Rec(1, "one") + Rec(2, "two") + Rec(3, "three") + Rec(4, "vier");
    {
        failingflush::FailingDisk disk([](long, int fd) {
            char link[4096];
            const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
            const ssize_t n = ::readlink(proc.constData(), link, sizeof link - 1);
            return !(n > 0 && QByteArray(link, n).endsWith(".journal"));
        });
        ASSERT_TRUE(FoldTrackRecordJournal());
        EXPECT_EQ(ReadAll(TrackRecordFile), folded);
        // What the disk holds after a cut that did not reach it.
        ASSERT_TRUE(WriteAll(journal, entries));
        EXPECT_EQ(Held(), folded);
        // Nothing is appended, cut or rewritten while the journal cannot be emptied.
        EXPECT_FALSE(AppendTrackRecord(5, QStringLiteral("five")));
        EXPECT_FALSE(DeleteTrackRecord(4));
        EXPECT_FALSE(ReplaceTrackRecord(2, QStringLiteral("zwei")));
        EXPECT_EQ(ReadAll(TrackRecordFile), folded);
    }
    ASSERT_TRUE(WriteAll(journal, entries));
    // The disk takes flushes again: the cut of record 4 and a new track in its slot.
    ASSERT_TRUE(DeleteTrackRecord(4));
    ASSERT_TRUE(AppendTrackRecord(4, QStringLiteral("another track")));
    const QByteArray now = Rec(1, "one") + Rec(2, "two") + Rec(3, "three") + Rec(4, "another track");
    EXPECT_EQ(ReadAll(TrackRecordFile), now);
    EXPECT_EQ(ReadAll(journal), QByteArray("TRJ1"));
    EXPECT_EQ(Held(), now);
    ASSERT_TRUE(InNextRun([&] {
        QByteArray data;
        return ReadTrackRecords(TrackRecordFile, &data) && data == now;
    }));
}

// A run killed after its change reached the journal: the next run has it, and its first whole
// rewrite (the library load's) puts it into the record file.
TEST_F(RecordJournalTest, AChangeOfAKilledRunIsFoldedByTheNextRun) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool ok = ReplaceTrackRecord(2, QStringLiteral("from the killed run"));
        ::kill(::getpid(), SIGKILL);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadAll(TrackRecordFile), Rec(1, "one") + Rec(2, "two") + Rec(3, "three"));
    EXPECT_EQ(Held(), Rec(1, "one") + Rec(2, "from the killed run") + Rec(3, "three"));
    ASSERT_TRUE(FoldTrackRecordJournal(true));
    EXPECT_EQ(ReadAll(TrackRecordFile), Rec(1, "one") + Rec(2, "from the killed run") + Rec(3, "three"));
    EXPECT_EQ(ReadAll(journal), QByteArray("TRJ1"));
}

// The journal is folded once it holds more than an eighth of the record file: the rewrites
// grow with the number of changes over the file's size, never one per change or per batch,
// whether the changes come one at a time or in batches.
TEST_F(RecordJournalTest, TheJournalIsFoldedPastAnEighthOfTheRecordFile) {
    QByteArray records;
    for (int id = 1; id <= 1000; ++id) records += Rec(id, QStringLiteral("Artist|Album|%1|Title").arg(id).repeated(3));
    const qint64 fileSize = records.size();
    const int changes = 300;
    const qint64 entry = Rec(1, QStringLiteral("change 100").repeated(8)).size() + 8;
    ASSERT_GT(fileSize / 8, 4096);
    for (const int batchSize : {1, 7}) {
        SCOPED_TRACE(batchSize);
        ASSERT_TRUE(WriteAll(TrackRecordFile, records));
        ASSERT_TRUE(FoldTrackRecordJournal(true));
        quint64 inode = FileInode(TrackRecordFile);
        int rewrites = 0;
        for (int k = 0; k < changes; k += batchSize) {
            if (batchSize == 1) {
                ASSERT_TRUE(ReplaceTrackRecord(1 + k % 1000, QStringLiteral("change %1").arg(k).repeated(8)));
            } else {
                TrackRecordBatch batch;
                for (int j = k; j < std::min(k + batchSize, changes); ++j)
                    ASSERT_TRUE(QueueTrackRecord(1 + j % 1000, QStringLiteral("change %1").arg(j).repeated(8)));
            }
            if (FileInode(TrackRecordFile) != inode) {
                ++rewrites;
                inode = FileInode(TrackRecordFile);
            }
            EXPECT_LE(QFileInfo(journal).size(), fileSize / 8 + 28 + entry);
        }
        const qint64 perRewrite = fileSize / 8 + 24 + entry;
        EXPECT_GE(rewrites, changes * entry / perRewrite - 1);
        EXPECT_LE(rewrites, changes * entry / (fileSize / 8 - batchSize * entry) + 1);
        QByteArray expected;
        TrackRecordReader reader(records);
        QByteArrayView key, text;
        for (int id = 1; reader.Next(&key, &text); ++id) {
            int last = -1;
            for (int k = 0; k < changes; ++k)
                if (1 + k % 1000 == id) last = k;
            expected += last < 0 ? Rec(id, QString::fromUtf8(text)) : Rec(id, QStringLiteral("change %1").arg(last).repeated(8));
        }
        EXPECT_EQ(Held(), expected);
    }
}

// A file at the journal's name that is not the program's journal is the user's: a change goes
// into the record file itself, and the file is left byte for byte as it was (never cut, added to
// or replaced), whatever it holds, a link included. The library is told why.
TEST_F(RecordJournalTest, AFileAtTheJournalsNameThatIsNoJournalIsLeftAlone) {
    const QString usersFile = dir + QStringLiteral("/users notes.txt");
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"a text of the user's", [&] { return WriteAll(journal, "my notes, not a journal\n"); }},
        {"four bytes, the size of an empty journal", [&] { return WriteAll(journal, "abcd"); }},
        {"a symbolic link to the user's file",
         [&] {
             return WriteAll(usersFile, "the user's own") &&
                    ::symlink(QFile::encodeName(usersFile).constData(), QFile::encodeName(journal).constData()) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(TrackRecordFile, Rec(1, "one") + Rec(2, "two") + Rec(3, "three")));
        QFile::remove(journal);
        ASSERT_TRUE(c.make());
        const QByteArray before = ReadAll(journal);
        ASSERT_TRUE(FoldTrackRecordJournal(true));
        EXPECT_FALSE(UnusableTrackRecordJournal(TrackRecordFile).isEmpty());
        ASSERT_TRUE(ReplaceTrackRecord(2, QStringLiteral("second")));
        {
            TrackRecordBatch batch;
            ASSERT_TRUE(QueueTrackRecord(3, QStringLiteral("third")));
        }
        EXPECT_EQ(ReadAll(TrackRecordFile), Rec(1, "one") + Rec(2, "second") + Rec(3, "third"));
        EXPECT_EQ(Held(), Rec(1, "one") + Rec(2, "second") + Rec(3, "third"));
        EXPECT_EQ(ReadAll(journal), before);
        if (QFileInfo(journal).isSymLink()) {
            EXPECT_EQ(ReadAll(usersFile), QByteArray("the user's own"));
        }
    }
    QFile::remove(journal);
    EXPECT_TRUE(UnusableTrackRecordJournal(TrackRecordFile).isEmpty());
}

// A journal larger than the program lets one grow (its fold point and one batch) is never read
// whole: a run whose memory would not hold it loads the records, and changes them, all the
// same; the file is left as it is, and the library is told why.
TEST_F(RecordJournalTest, AJournalLargerThanItGrowsIsNotReadWhole) {
    const QByteArray records = Rec(1, "one") + Rec(2, "two") + Rec(3, "three");
    ASSERT_TRUE(WriteAll(TrackRecordFile, records));
    // 1.5 GB, mostly a hole, behind the journal's magic.
    constexpr qint64 kHuge = 1536LL << 20;
    ASSERT_TRUE(WriteAll(journal, "TRJ1"));
    ASSERT_EQ(::truncate(QFile::encodeName(journal).constData(), kHuge), 0);
    EXPECT_FALSE(UnusableTrackRecordJournal(TrackRecordFile).isEmpty());
    const bool ran = InNextRun([&] {
        // This run's memory holds far less than the journal.
        struct rlimit limit {};
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return false;
        qint64 sizeKb = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:")) sizeKb = line.mid(7).trimmed().split(' ').value(0).toLongLong();
        if (sizeKb <= 0) return false;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(sizeKb * 1024 + (256LL << 20));
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
        QByteArray data;
        if (!FoldTrackRecordJournal(true) || !ReadTrackRecords(TrackRecordFile, &data) || data != records) return false;
        return ReplaceTrackRecord(2, QStringLiteral("second"));
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(ReadAll(TrackRecordFile), Rec(1, "one") + Rec(2, "second") + Rec(3, "three"));
    EXPECT_EQ(QFileInfo(journal).size(), kHuge);
}

}  // namespace
