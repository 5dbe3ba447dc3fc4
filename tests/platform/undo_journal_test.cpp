// The undo journal of the writes in place: what the next load finds after a cut at each step of
// a write (the journal written but not the file, the file half written, the file written but the
// journal not emptied), a journal entry the cut left unfinished, a file changed since by
// another program, and a file at the journal's name that is not the program's.

#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "tests/support/support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// A track of 4 KB: an ID3v2 tag of 600 bytes, the audio, and an ID3v1 block at its end.
QByteArray Track(char tag, char block) {
    QByteArray bytes = QByteArray("ID3\x03\x00\x00\x00\x00\x04\x4e", 10) + QByteArray(590, tag);
    for (int i = 0; i < 3368; ++i) bytes += char(i * 7 + 1);
    return bytes + QByteArray("TAG") + QByteArray(125, block);
}

// The length of a journal that holds no entry: its header alone.
constexpr qint64 kEmptyJournal = fs::kNoteHeaderBytes;

// Finishes the journal beside the library in the journal's folder whose rows name every track.
fs::UndoJournalRecovery Finish(const QString& journal) {
    return fs::FinishUndoJournal(journal, QFileInfo(journal).path(), [](const QString&) { return true; });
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
    EXPECT_EQ(QFileInfo(w.journal).size(), kEmptyJournal);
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
         [](const Written& w) { return w.after.left(300) + QByteArray(300, 'x') + w.before.mid(600); },
         [](const Written& w) { return w.journalAtCut; },
         [](const Written& w) { return w.after.left(300) + QByteArray(300, 'x') + w.before.mid(600); }, 0, 0, 1},
        {"the track cut shorter since", [](const Written& w) { return w.before.left(4000); },
         [](const Written& w) { return w.journalAtCut; }, [](const Written& w) { return w.before.left(4000); }, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Written w = WriteOnce(NewScratchFolder());
        const ino_t inode = InodeOf(w.track);
        ASSERT_TRUE(WriteAll(w.track, c.trackAtCut(w)));
        ASSERT_TRUE(WriteAll(w.journal, c.journalAtCut(w)));
        const fs::UndoJournalRecovery found = Finish(w.journal);
        EXPECT_EQ(ReadAll(w.track), c.expected(w));
        EXPECT_EQ(InodeOf(w.track), inode);
        EXPECT_EQ(found.kept, c.kept);
        EXPECT_EQ(found.restored, c.restored);
        EXPECT_EQ(found.leftAlone, c.leftAlone);
        EXPECT_FALSE(found.foreign);
        EXPECT_EQ(QFileInfo(w.journal).size(), kEmptyJournal);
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
    EXPECT_EQ(Finish(journal).restored, 1);
    EXPECT_EQ(ReadAll(track), b);
}

TEST(UndoJournal, AFileAtTheJournalsNameThatIsNotOursIsLeftAlone) {
    const QString dir = NewScratchFolder();
    const QString track = dir + "/track.mp3", journal = dir + "/library.records.inplace";
    const QByteArray before = Track('o', 'p');
    ASSERT_TRUE(WriteAll(track, before));
    for (const QByteArray& content : {QByteArray("my notes\n"), QByteArray(64, '\0')}) {
        ASSERT_TRUE(WriteAll(journal, content));
        EXPECT_TRUE(Finish(journal).foreign);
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
    EXPECT_TRUE(Finish(journal).foreign);
    EXPECT_EQ(ReadAll(track), before);
}

}  // namespace

namespace {

// A torn write (the tag written, the block not) as a cut leaves it, with the journal of the
// program's own at the cut: what the recovery acts on when every rule lets it.
struct Torn {
    QString library, track, journal;
    QByteArray before, torn, journalAtCut;
};

// Writes `track` in place under the journal `journal`, then leaves the track torn and the journal
// as it stood at the cut.
Torn TearWrite(const QString& library, const QString& track, const QString& journal,
               std::vector<fs::InPlaceRegion> regions = {}) {
    Torn t{library, track, journal, Track('o', 'p'), {}, {}};
    const QByteArray after = Track('N', 'M');
    if (regions.empty())
        regions = {{0, t.before.left(600), after.left(600)}, {4096 - 128, t.before.right(128), after.right(128)}};
    EXPECT_TRUE(WriteAll(track, t.before));
    fs::UseUndoJournal(journal);
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(3'600'000);
    {
        fs::DurabilityBatch batch;
        EXPECT_EQ(fs::WriteInPlace(track, regions), fs::InPlaceOutcome::Written);
        t.journalAtCut = ReadAll(journal);
        EXPECT_TRUE(batch.End());
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
    fs::UseUndoJournal(QString());
    t.torn = t.before;
    t.torn.replace(regions.front().offset, regions.front().after.size(), regions.front().after);
    EXPECT_TRUE(WriteAll(track, t.torn));
    EXPECT_TRUE(WriteAll(journal, t.journalAtCut));
    return t;
}

TEST(UndoJournal, AnEntryActsOnlyOnARowsTrackWithOneNameInsideTheLibraryAndItsTagRegions) {
    struct Case {
        const char* what;
        // Sets the scene after the torn write: the library folder the load passes, and whether the
        // track is a row's.
        std::function<void(const Torn&, QString* library, bool* isRow)> scene;
        bool linkedFolder = false;  // the track was written through a linked folder in the library
        bool audioRegion = false;   // the entry's region lies in the audio
    } cases[] = {
        {"the track is a row's, inside the library", [](const Torn&, QString*, bool*) {}},
        {"no row names the track", [](const Torn&, QString*, bool* isRow) { *isRow = false; }},
        {"the track lies outside the library",
         [](const Torn&, QString* library, bool*) { *library = NewScratchFolder("otherlibrary"); }},
        {"the track has a second name",
         [](const Torn& t, QString*, bool*) {
             ASSERT_EQ(::link(QFile::encodeName(t.track).constData(), QFile::encodeName(t.library + "/snapshot.mp3").constData()), 0);
         }},
        {"the track is another file now (another inode)",
         [](const Torn& t, QString*, bool*) {
             ASSERT_TRUE(QFile::rename(t.track, t.track + ".old"));
             ASSERT_TRUE(WriteAll(t.track, t.torn));
         }},
        {"a folder on the way is a link", [](const Torn&, QString*, bool*) {}, true},
        {"the region lies in the audio", [](const Torn&, QString*, bool*) {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString library = NewScratchFolder("library");
        QString folder = library;
        if (c.linkedFolder) {
            // The track lies in a folder outside the library that a link inside it reaches.
            const QString outside = NewScratchFolder("outside");
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(library + "/linked").constData()), 0);
            folder = library + "/linked";
        }
        std::vector<fs::InPlaceRegion> regions;
        if (c.audioRegion) {
            const QByteArray before = Track('o', 'p');
            regions = {{1000, before.mid(1000, 100), QByteArray(100, 'z')}};
        }
        const Torn t = TearWrite(library, folder + "/track.mp3", library + "/library.records.inplace", regions);
        QString libraryFolder = library;
        bool isRow = true;
        c.scene(t, &libraryFolder, &isRow);
        QStringList asked;
        const fs::UndoJournalRecovery found = fs::FinishUndoJournal(t.journal, libraryFolder, [&](const QString& file) {
            asked << file;
            return isRow;
        });
        const bool acts = std::string(c.what) == "the track is a row's, inside the library";
        EXPECT_EQ(found.restored, acts ? 1 : 0);
        EXPECT_EQ(found.leftAlone, acts ? 0 : 1);
        EXPECT_EQ(ReadAll(t.track), acts ? t.before : t.torn);
        // A row's track that is another file now is named, and the journal kept for it.
        const bool replaced = std::string(c.what) == "the track is another file now (another inode)";
        EXPECT_EQ(found.foreign, replaced);
        EXPECT_EQ(found.reason.contains(QFileInfo(t.track).absoluteFilePath()), replaced) << found.reason.toStdString();
        EXPECT_EQ(ReadAll(t.journal), replaced ? t.journalAtCut : t.journalAtCut.left(kEmptyJournal));
        EXPECT_EQ(asked, QStringList{QFileInfo(t.track).absoluteFilePath()});
    }
}

TEST(UndoJournal, AJournalNotSealedForThisLibraryByThisUserIsNeitherActedOnNorEmptied) {
    const QString library = NewScratchFolder("library");
    const Torn t = TearWrite(library, library + "/track.mp3", library + "/library.records.inplace");
    const QString keyFile =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/OrvoTunarium/notes.key";
    struct Case {
        const char* what;
        std::function<QString()> plant;  // the journal to finish, with the torn track's entry
        bool journalEmptied;             // a journal of the program's own whose entry is not whole
    } cases[] = {
        // Another library's journal beside this one's record file.
        {"the journal of another library",
         [&] {
             const QString other = library + "/other.records.inplace";
             EXPECT_TRUE(WriteAll(other, t.journalAtCut));
             return other;
         },
         false},
        // A byte of the entry changed (the region's old bytes): the entry's seal fails, and it
        // does not end in the zeros of a cut append.
        {"an entry's byte changed",
         [&] {
             QByteArray changed = t.journalAtCut;
             changed[changed.size() - 200] = char(changed[changed.size() - 200] ^ 0x20);
             EXPECT_TRUE(WriteAll(t.journal, changed));
             return t.journal;
         },
         false},
        // The same journal under another user's key.
        {"another key",
         [&] {
             EXPECT_TRUE(WriteAll(t.journal, t.journalAtCut));
             EXPECT_TRUE(QFile::remove(keyFile));
             return t.journal;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteAll(t.track, t.torn));
        const QString journal = c.plant();
        const QByteArray planted = ReadAll(journal);
        const fs::UndoJournalRecovery found =
            fs::FinishUndoJournal(journal, library, [](const QString&) { return true; });
        EXPECT_EQ(ReadAll(t.track), t.torn);
        EXPECT_EQ(found.restored, 0);
        EXPECT_EQ(found.foreign, !c.journalEmptied);
        EXPECT_EQ(found.reason.isEmpty(), c.journalEmptied);
        EXPECT_EQ(ReadAll(journal), c.journalEmptied ? planted.left(kEmptyJournal) : planted);
        // No write is made in place beside a journal that is not the program's.
        if (!c.journalEmptied) {
            fs::UseUndoJournal(journal);
            EXPECT_EQ(fs::WriteInPlace(t.track, {{0, t.torn.left(600), t.before.left(600)}}), fs::InPlaceOutcome::NotUsed);
            fs::UseUndoJournal(QString());
            EXPECT_EQ(ReadAll(journal), planted);
        }
    }
}

// A journal that holds no entry (emptied to its header in another home, under another key, or
// for another library) is nothing to say and nothing to keep: the load passes over it, and the
// next write in place makes its header anew. Another user's, which cannot be written, is passed
// over too, and the tracks are written whole beside it.
TEST(UndoJournal, AJournalThatHoldsNoEntryIsNotSaidWhoeverSealedItAndWritesInPlaceGoOn) {
    const QString library = NewScratchFolder("library");
    const QString keyFile =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/OrvoTunarium/notes.key";
    const Written w = WriteOnce(library);
    const QByteArray emptied = ReadAll(w.journal);
    ASSERT_EQ(emptied.size(), kEmptyJournal);
    const QByteArray otherEmptied = ReadAll(WriteOnce(NewScratchFolder("other")).journal);
    ASSERT_EQ(otherEmptied.size(), kEmptyJournal);
    ASSERT_NE(otherEmptied, emptied);
    struct Case {
        const char* what;
        std::function<bool()> plant;
        bool writable;
    } cases[] = {
        {"another library's emptied journal", [&] { return WriteAll(w.journal, otherEmptied); }, true},
        {"an emptied journal under another key", [&] { return WriteAll(w.journal, emptied) && QFile::remove(keyFile); }, true},
        {"another user's emptied journal",
         [&] { return WriteAll(w.journal, emptied) && ::chown(QFile::encodeName(w.journal).constData(), 65534, 65534) == 0; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.writable && ::geteuid() != 0) {
            std::printf("[  SKIPPED ] %s: needs root to give a file to another user\n", c.what);
            continue;
        }
        QFile::remove(w.journal);
        ASSERT_TRUE(c.plant());
        const QByteArray planted = ReadAll(w.journal);
        const fs::UndoJournalRecovery found = Finish(w.journal);
        EXPECT_FALSE(found.foreign);
        EXPECT_TRUE(found.reason.isEmpty()) << found.reason.toStdString();
        EXPECT_EQ(found.failed, 0);
        ASSERT_TRUE(WriteAll(w.track, w.before));
        fs::UseUndoJournal(w.journal);
        EXPECT_EQ(fs::WriteInPlace(w.track, {{0, w.before.left(600), w.after.left(600)}}),
                  c.writable ? fs::InPlaceOutcome::Written : fs::InPlaceOutcome::NotUsed);
        fs::UseUndoJournal(QString());
        if (c.writable) {
            EXPECT_EQ(ReadAll(w.track).left(600), w.after.left(600));
            // Its header is this library's now: the next load finds an empty journal of its own.
            EXPECT_EQ(QFileInfo(w.journal).size(), kEmptyJournal);
            EXPECT_FALSE(Finish(w.journal).foreign);
        } else {
            EXPECT_EQ(ReadAll(w.journal), planted);
        }
    }
}

TEST(UndoJournal, ATrackWithASecondNameOrChangedSinceItWasReadIsNotWrittenInPlace) {
    const QString dir = NewScratchFolder();
    const QString track = dir + "/track.mp3", journal = dir + "/library.records.inplace";
    const QByteArray before = Track('o', 'p'), after = Track('N', 'M');
    fs::UseUndoJournal(journal);
    // Its old bytes are not those the caller read.
    ASSERT_TRUE(WriteAll(track, before));
    QByteArray read = before.left(600);
    read[300] = 'x';
    EXPECT_EQ(fs::WriteInPlace(track, {{0, read, after.left(600)}}), fs::InPlaceOutcome::NotUsed);
    EXPECT_EQ(ReadAll(track), before);
    // A second name (a snapshot made with cp -al) keeps its bytes: the track is rebuilt.
    const QString snapshot = dir + "/snapshot.mp3";
    ASSERT_EQ(::link(QFile::encodeName(track).constData(), QFile::encodeName(snapshot).constData()), 0);
    EXPECT_EQ(fs::WriteInPlace(track, {{0, before.left(600), after.left(600)}}), fs::InPlaceOutcome::NotUsed);
    EXPECT_EQ(ReadAll(snapshot), before);
    fs::UseUndoJournal(QString());
    EXPECT_LE(QFileInfo(journal).size(), kEmptyJournal);
}

// A held write's file changed by another program before the batch's flush: the flush leaves it
// as the other program made it, and says which file kept its bytes.
TEST(UndoJournal, AHeldWriteIsNotMadeIntoAFileChangedBeforeTheFlush) {
    struct Case {
        const char* what;
        std::function<QByteArray(const QString& track, const QByteArray& before)> change;
    } cases[] = {
        {"its tag's bytes",
         [](const QString& track, const QByteArray& before) {
             QByteArray other = before;
             other[100] = 'q';
             EXPECT_TRUE(WriteAll(track, other));  // in place: the same inode and size
             return other;
         }},
        {"another file at its name",
         [](const QString& track, const QByteArray& before) {
             EXPECT_TRUE(QFile::rename(track, track + ".old"));
             EXPECT_TRUE(WriteAll(track, before));
             return before;
         }},
        {"its size",
         [](const QString& track, const QByteArray& before) {
             EXPECT_TRUE(WriteAll(track, before + "x"));
             return before + "x";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = NewScratchFolder();
        const QString track = dir + "/track.mp3";
        const QByteArray before = Track('o', 'p'), after = Track('N', 'M');
        ASSERT_TRUE(WriteAll(track, before));
        struct stat held {};
        ASSERT_EQ(::stat(QFile::encodeName(track).constData(), &held), 0);
        fs::UseUndoJournal(dir + "/library.records.inplace");
        const qint64 interval = fs::DurabilityBatch::SyncInterval();
        fs::DurabilityBatch::SetSyncInterval(3'600'000);
        QStringList lost;
        fs::SetHeldCopiesNamedHandler([&](const QStringList& l) { lost += l; });
        QByteArray expected;
        {
            fs::DurabilityBatch batch;
            ASSERT_EQ(fs::WriteInPlace(track, {{0, before.left(600), after.left(600)}}), fs::InPlaceOutcome::Written);
            // Held: the file's bytes and time are as they were until the flush changes them.
            struct stat now {};
            ASSERT_EQ(::stat(QFile::encodeName(track).constData(), &now), 0);
            EXPECT_EQ(now.st_mtim.tv_sec, held.st_mtim.tv_sec);
            EXPECT_EQ(now.st_mtim.tv_nsec, held.st_mtim.tv_nsec);
            expected = c.change(track, before);
            EXPECT_FALSE(batch.End());
        }
        fs::SetHeldCopiesNamedHandler({});
        fs::DurabilityBatch::SetSyncInterval(interval);
        fs::UseUndoJournal(QString());
        EXPECT_EQ(ReadAll(track), expected);
        EXPECT_EQ(lost, QStringList{QFileInfo(track).absoluteFilePath()});
    }
}

// A held write's time is the time its bytes changed: not set when it is held, given by the
// write at the flush.
TEST(UndoJournal, AHeldWritesTimeIsTheTimeItsBytesChanged) {
    const QString dir = NewScratchFolder();
    const QString track = dir + "/track.mp3";
    const QByteArray before = Track('o', 'p'), after = Track('N', 'M');
    ASSERT_TRUE(WriteAll(track, before));
    const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(track).constData(), old, 0), 0);
    fs::UseUndoJournal(dir + "/library.records.inplace");
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    fs::DurabilityBatch::SetSyncInterval(3'600'000);
    struct timespec flushed {};
    {
        fs::DurabilityBatch batch;
        ASSERT_EQ(fs::WriteInPlace(track, {{0, before.left(600), after.left(600)}}), fs::InPlaceOutcome::Written);
        EXPECT_EQ(fs::ModifiedSeconds(track), 1'000'000'000);
        ::clock_gettime(CLOCK_REALTIME, &flushed);
        EXPECT_TRUE(batch.End());
    }
    fs::DurabilityBatch::SetSyncInterval(interval);
    fs::UseUndoJournal(QString());
    EXPECT_EQ(ReadAll(track), after.left(600) + before.mid(600));
    EXPECT_GE(fs::ModifiedSeconds(track), flushed.tv_sec);
}

// The journal's bound: a file at its name larger than any journal (its header the program's own)
// is not read, acted on or emptied.
TEST(UndoJournal, AJournalBeyondItsBoundIsNotRead) {
    const QString library = NewScratchFolder("library");
    const Torn t = TearWrite(library, library + "/track.mp3", library + "/library.records.inplace");
    const int fd = ::open(QFile::encodeName(t.journal).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const qint64 size = (qint64(256) << 20) + 1;
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk
    ::close(fd);
    const fs::UndoJournalRecovery found = fs::FinishUndoJournal(t.journal, library, [](const QString&) { return true; });
    EXPECT_TRUE(found.foreign);
    EXPECT_EQ(found.restored, 0);
    EXPECT_EQ(ReadAll(t.track), t.torn);
    EXPECT_EQ(QFileInfo(t.journal).size(), size);
}

// A region that cannot be written (a file size limit stands in for a failing disk): the regions
// written before it get their old bytes back, and a torn file that cannot be mended keeps its
// journal for the next load.
TEST(UndoJournal, AFailedRegionWriteIsTakenBackAndAFileNotMendedKeepsItsJournal) {
    const QString library = NewScratchFolder("library");
    const QString track = library + "/track.mp3", journal = library + "/library.records.inplace";
    const QByteArray before = Track('o', 'p'), after = Track('N', 'M');
    ASSERT_TRUE(WriteAll(track, before));
    const int written = testsupport::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {3000, 3000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        fs::UseUndoJournal(journal);
        const fs::InPlaceOutcome outcome =
            fs::WriteInPlace(track, {{0, before.left(600), after.left(600)}, {4096 - 128, before.right(128), after.right(128)}});
        return outcome == fs::InPlaceOutcome::Failed ? 0 : 11;
    });
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ReadAll(track), before);
    // The next run's load finds the track whole and empties the journal, before its own command.
    EXPECT_EQ(fs::FinishUndoJournal(journal, library, [](const QString&) { return true; }).kept, 1);

    const Torn t = TearWrite(library, track, journal);
    // Torn in both regions: the block's old bytes cannot go back.
    QByteArray both = t.torn;
    both.replace(4096 - 128, 128, after.right(128).left(64) + before.right(64));
    ASSERT_TRUE(WriteAll(track, both));
    const int mended = testsupport::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {3000, 3000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        const fs::UndoJournalRecovery found = fs::FinishUndoJournal(journal, library, [](const QString&) { return true; });
        // Named in the one message, with what to do.
        return found.failed == 1 && found.restored == 0 && found.reason.contains(track) && found.reason.contains("The next load tries again")
                   ? 0
                   : 11;
    });
    EXPECT_EQ(mended, 0);
    EXPECT_EQ(ReadAll(journal), t.journalAtCut);
    // The next load mends it.
    EXPECT_EQ(fs::FinishUndoJournal(journal, library, [](const QString&) { return true; }).restored, 1);
    EXPECT_EQ(ReadAll(track), before);
    EXPECT_EQ(QFileInfo(journal).size(), kEmptyJournal);
}

// A journal is read one entry at a time: its holes cost no memory, whatever lengths its bytes
// claim, and the whole entries before them still act.
TEST(UndoJournal, AJournalIsReadAsAStreamAndItsHolesCostNoMemory) {
    const QString library = NewScratchFolder("library");
    for (const bool claimed : {false, true}) {
        SCOPED_TRACE(claimed ? "an entry's head that claims 60 MB over a hole" : "a hole after the entry");
        const Torn t = TearWrite(library, library + "/track.mp3", library + "/library.records.inplace");
        const int fd = ::open(QFile::encodeName(t.journal).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (claimed) {
            QByteArray head(4 + 32, '\x5a');
            const quint32 length = 60u << 20;
            for (int i = 0; i < 4; ++i) head[i] = char((length >> (8 * i)) & 0xff);
            ASSERT_EQ(::pwrite(fd, head.constData(), size_t(head.size()), off_t(t.journalAtCut.size())), head.size());
        }
        ASSERT_EQ(::ftruncate(fd, qint64(250) << 20), 0);  // sparse: no disk
        ::close(fd);
        const int result = testsupport::RunInChild([&] {
            struct rusage before {}, after {};
            ::getrusage(RUSAGE_SELF, &before);
            const fs::UndoJournalRecovery found = fs::FinishUndoJournal(t.journal, library, [](const QString&) { return true; });
            ::getrusage(RUSAGE_SELF, &after);
            if (found.restored != 1 || found.foreign) return 1;
            return after.ru_maxrss - before.ru_maxrss < 32 * 1024 ? 0 : 2;  // KB
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadAll(t.track), t.before);
        EXPECT_EQ(QFileInfo(t.journal).size(), kEmptyJournal);
    }
}

// A journal the last version left after a cut (its first line and that line's seal, then per
// write the body's length, least significant byte first, the body's seal and the body) is still
// finished after an update: the torn track gets its old bytes back, and the journal is emptied
// whole. One whose first line is not sealed for this library is left as it is.
TEST(UndoJournal, AJournalTheLastVersionLeftIsStillFinished) {
    const QString library = NewScratchFolder("library");
    const Torn t = TearWrite(library, library + "/track.mp3", library + "/library.records.inplace");
    const QByteArray after = Track('N', 'M');
    const auto number = [](QByteArray* out, quint64 n, int bytes) {
        for (int i = 0; i < bytes; ++i) out->append(char((n >> (8 * i)) & 0xff));
    };
    QByteArray body;
    number(&body, InodeOf(t.track), 8);
    number(&body, quint64(t.before.size()), 8);
    const QByteArray path = QFile::encodeName(t.track);
    number(&body, quint64(path.size()), 4);
    body += path;
    number(&body, 2, 4);
    for (const auto& [offset, length] : {std::pair<qint64, qsizetype>{0, 600}, {4096 - 128, 128}}) {
        number(&body, quint64(offset), 8);
        number(&body, quint64(length), 4);
        body += t.before.mid(offset, length) + after.mid(offset, length);
    }
    const QByteArray magic = "Tunarium tags written in place\n";
    // Sealed for this library, for another one, and for this one with the entry's seal changed
    // (its header's holds): only the first is acted on.
    enum Sealed { Ours, AnotherLibrarys, EntryChanged };
    for (const Sealed sealed : {Ours, AnotherLibrarys, EntryChanged}) {
        SCOPED_TRACE(sealed == Ours ? "sealed for this library"
                     : sealed == AnotherLibrarys ? "sealed for another library"
                                                 : "its entry's seal changed");
        const bool ours = sealed == Ours;
        const QByteArray binding =
            fs::NoteBinding("undo", library + (sealed == AnotherLibrarys ? "/other.records" : "/library.records"));
        QByteArray journal = magic + fs::SealNote(binding, magic);
        number(&journal, quint64(body.size()), 4);
        QByteArray entrySeal = fs::SealNote(binding, body);
        if (sealed == EntryChanged) entrySeal[5] = char(entrySeal[5] ^ 0x40);
        journal += entrySeal + body;
        ASSERT_TRUE(WriteAll(t.track, t.torn));
        ASSERT_TRUE(WriteAll(t.journal, journal));
        const fs::UndoJournalRecovery found = Finish(t.journal);
        EXPECT_EQ(found.restored, ours ? 1 : 0);
        EXPECT_EQ(ReadAll(t.track), ours ? t.before : t.torn);
        if (sealed == EntryChanged) continue;
        EXPECT_EQ(found.foreign, !ours);
        EXPECT_EQ(ReadAll(t.journal), ours ? QByteArray() : journal);
    }
    // One larger than any note, whose first bytes are this library's, is not the program's: it is
    // kept as it is and never read through.
    {
        const QByteArray binding = fs::NoteBinding("undo", library + "/library.records");
        QByteArray journal = magic + fs::SealNote(binding, magic);
        number(&journal, quint64(body.size()), 4);
        journal += fs::SealNote(binding, body) + body;
        ASSERT_TRUE(WriteAll(t.track, t.torn));
        ASSERT_TRUE(WriteAll(t.journal, journal));
        ASSERT_EQ(::truncate(QFile::encodeName(t.journal).constData(), fs::kMostNoteBytes + 1), 0);
        const fs::UndoJournalRecovery found = Finish(t.journal);
        EXPECT_EQ(found.restored, 0);
        EXPECT_TRUE(found.foreign);
        EXPECT_EQ(ReadAll(t.track), t.torn);
        EXPECT_EQ(QFileInfo(t.journal).size(), fs::kMostNoteBytes + 1);
    }
    // An emptied one of the last version holds nothing: a write in place goes on beside it.
    ASSERT_TRUE(WriteAll(t.journal, magic + fs::SealNote(fs::NoteBinding("undo", library + "/library.records"), magic)));
    fs::UseUndoJournal(t.journal);
    EXPECT_EQ(fs::WriteInPlace(t.track, {{0, t.torn.left(600), t.before.left(600)}}), fs::InPlaceOutcome::Written);
    fs::UseUndoJournal(QString());
    EXPECT_EQ(ReadAll(t.track).left(600), t.before.left(600));
    EXPECT_EQ(QFileInfo(t.journal).size(), kEmptyJournal);
}

}  // namespace

namespace undojournalhistory {

// A write in place that failed leaves its entry in the journal (its file may be torn, for the next
// load to judge); a later command of the same run does not write its own entries after it, as
// they are bound to another place in the library's history: its track is rebuilt instead, and the
// journal stays as it was.
TEST(UndoJournal, AJournalHoldingAnEarlierCommandsWriteTakesNoWriteOfALaterOne) {
    const QString library = NewScratchFolder("library");
    const QString track = library + "/track.mp3", journal = library + "/library.records.inplace";
    ASSERT_TRUE(WriteAll(library + "/library.records", {}));
    const QByteArray before = Track('o', 'p'), after = Track('N', 'M');
    ASSERT_TRUE(WriteAll(track, before));
    const int result = testsupport::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        const rlim_t most = limit.rlim_max;
        limit.rlim_cur = 3000;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        fs::UseUndoJournal(journal);
        if (fs::WriteInPlace(track, {{0, before.left(600), after.left(600)}, {4096 - 128, before.right(128), after.right(128)}}) !=
            fs::InPlaceOutcome::Failed)
            return 11;
        const QByteArray kept = ReadAll(journal);
        limit.rlim_cur = most;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        if (fs::WriteInPlace(track, {{0, before.left(600), after.left(600)}}) != fs::InPlaceOutcome::NotUsed) return 12;
        return ReadAll(journal) == kept && ReadAll(track) == before ? 0 : 13;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace undojournalhistory
