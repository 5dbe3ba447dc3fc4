// The library's history of commands that binds each note to the command that wrote it: a note
// holds for the command that sealed it and for none after; the load's recovery and a seal outside
// any command move nothing on; a library without a history takes the notes of earlier versions
// until its first command; a new identity drops every earlier note; and what stands at the
// history's name that is not the program's is left as it is and said once.

#include "platform/fs/fs.h"
#include "platform/fs/notes.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace notehistorytest {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

struct Library {
    QString folder = NewScratchFolder();
    QString record = folder + "/Trackfile001.tri";
    QByteArray binding;
    QStringList notices;

    Library() {
        EXPECT_TRUE(WriteAll(record, QByteArray()));
        binding = fs::NoteBinding("moves", record);
        fs::SetNoteKeyNoticeHandler([this](const QString& text) { notices.append(text); });
    }
    ~Library() { fs::SetNoteKeyNoticeHandler(nullptr); }
    QString History() const { return fs::NoteHistoryPath(record); }
    // The seal of `bytes` as one command (a durability batch of its own) writes it.
    QByteArray SealedByACommand(const QByteArray& bytes) const {
        fs::DurabilityBatch command;
        return fs::SealNote(binding, bytes);
    }
    bool Holds(const QByteArray& bytes, const QByteArray& seal) const { return fs::NoteSealHolds(binding, bytes, seal); }
};

TEST(NoteHistory, ANoteHoldsForTheCommandThatSealedItAndForNoneAfter) {
    Library lib;
    // One command: every note it seals holds, and the history moved on once.
    QByteArray first, second;
    {
        fs::DurabilityBatch command;
        first = fs::SealNote(lib.binding, "first");
        second = fs::SealNote(lib.binding, "second");
        // An inner batch is the same command.
        fs::DurabilityBatch inner;
        EXPECT_TRUE(fs::NoteSealHolds(lib.binding, "first", fs::SealNote(lib.binding, "first")));
    }
    ASSERT_EQ(first.size(), 32);
    EXPECT_TRUE(lib.Holds("first", first));
    EXPECT_TRUE(lib.Holds("second", second));
    const QByteArray history = ReadAll(lib.History());
    EXPECT_EQ(history.size(), 128);

    // A seal outside any command takes the command in force and moves nothing on.
    const QByteArray outside = fs::SealNote(lib.binding, "outside");
    EXPECT_TRUE(lib.Holds("outside", outside));
    EXPECT_EQ(ReadAll(lib.History()), history);

    // The next command: the earlier one's notes, kept and put back, hold no more.
    const QByteArray later = lib.SealedByACommand("later");
    EXPECT_TRUE(lib.Holds("later", later));
    EXPECT_FALSE(lib.Holds("first", first));
    EXPECT_FALSE(lib.Holds("second", second));
    EXPECT_FALSE(lib.Holds("outside", outside));

    // A command outside a batch (NoteCommand): its notes are one command's.
    QByteArray a, b;
    {
        fs::NoteCommand command;
        a = fs::SealNote(lib.binding, "a");
        b = fs::SealNote(lib.binding, "b");
    }
    EXPECT_TRUE(lib.Holds("a", a));
    EXPECT_TRUE(lib.Holds("b", b));
    EXPECT_FALSE(lib.Holds("later", later));

    // The load's recovery inside its own command: what it seals is the cut command's, whose
    // notes still hold after it.
    {
        fs::DurabilityBatch load;
        fs::NoteRecovery recovery;
        const QByteArray mended = fs::SealNote(lib.binding, "mended");
        EXPECT_TRUE(fs::NoteSealHolds(lib.binding, "mended", mended));
    }
    EXPECT_TRUE(lib.Holds("a", a));

    // Another library's notes never hold here, nor this one's there.
    Library other;
    const QByteArray there = other.SealedByACommand("a");
    EXPECT_FALSE(lib.Holds("a", there));
    EXPECT_FALSE(other.Holds("a", a));
    EXPECT_TRUE(lib.notices.isEmpty()) << lib.notices.join('\n').toStdString();
}

TEST(NoteHistory, NotesOfEarlierVersionsHoldOnlyUntilTheLibrarysFirstCommand) {
    Library lib;
    // Written before the history was kept: no history, and such a note holds.
    const QByteArray earlier = fs::SealNote(lib.binding, "earlier");
    ASSERT_EQ(earlier.size(), 32);
    EXPECT_FALSE(QFile::exists(lib.History()));
    EXPECT_TRUE(lib.Holds("earlier", earlier));
    // The load's recovery of such a note writes no history either.
    {
        fs::DurabilityBatch load;
        fs::NoteRecovery recovery;
        EXPECT_TRUE(lib.Holds("earlier", fs::SealNote(lib.binding, "earlier")));
    }
    EXPECT_FALSE(QFile::exists(lib.History()));
    // The first command makes the history: the earlier note never acts again.
    EXPECT_EQ(lib.SealedByACommand("now").size(), 32);
    EXPECT_TRUE(QFile::exists(lib.History()));
    struct stat st {};
    ASSERT_EQ(::lstat(Native(lib.History()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(lib.Holds("earlier", earlier));
    // Nor when the history is taken away again (a library of the same name made anew).
    ASSERT_TRUE(QFile::remove(lib.History()));
    const QByteArray kept = fs::SealNote(lib.binding, "kept");  // unbound again: no history
    ASSERT_TRUE(fs::MakeNoteHistoryAnew(lib.record));
    EXPECT_FALSE(lib.Holds("kept", kept));
    EXPECT_FALSE(lib.Holds("earlier", earlier));
}

TEST(NoteHistory, ANewIdentityDropsEveryNoteOfTheLibraryBefore) {
    Library lib;
    // A few commands, then Library > New over the same record file's name.
    for (int i = 0; i < 3; ++i) lib.SealedByACommand("step");
    const QByteArray before = lib.SealedByACommand("before");
    ASSERT_TRUE(lib.Holds("before", before));
    ASSERT_TRUE(fs::MakeNoteHistoryAnew(lib.record));
    EXPECT_FALSE(lib.Holds("before", before));
    const QByteArray after = lib.SealedByACommand("after");
    EXPECT_TRUE(lib.Holds("after", after));
    // Made anew twice in a row, from either slot: the newest identity is in force.
    ASSERT_TRUE(fs::MakeNoteHistoryAnew(lib.record));
    EXPECT_FALSE(lib.Holds("after", after));
    EXPECT_TRUE(lib.Holds("again", lib.SealedByACommand("again")));
}

TEST(NoteHistory, WhatStandsAtTheHistorysNameDecidesWhetherNotesAreWrittenThere) {
    struct Case {
        const char* what;
        std::function<bool(const QString& history)> plant;
        bool leftAsItIs;  // else the next command writes it anew and seals its notes
        bool needsRoot = false;
    } cases[] = {
        {"an empty file (a making cut before its bytes)", [](const QString& h) { return WriteAll(h, {}); }, false},
        {"zeros (a making whose size a power cut kept)", [](const QString& h) { return WriteAll(h, QByteArray(128, '\0')); }, false},
        {"a slot's start (a making cut in its write)",
         [](const QString& h) { return WriteAll(h, QByteArray("TNHIST1\n") + QByteArray(20, 'x')); }, false},
        {"a history sealed under another key (another computer)",
         [](const QString& h) { return WriteAll(h, (QByteArray("TNHIST1\n") + QByteArray(56, 'k')).repeated(2)); }, false},
        {"a user's text", [](const QString& h) { return WriteAll(h, "my own notes\n"); }, true},
        {"a file larger than a history", [](const QString& h) { return WriteAll(h, QByteArray(129, '\0')); }, true},
        {"a FIFO", [](const QString& h) { return ::mkfifo(Native(h).constData(), 0600) == 0; }, true},
        {"a folder", [](const QString& h) { return QDir().mkdir(h); }, true},
        {"a symbolic link", [](const QString& h) { return ::symlink("/nowhere", Native(h).constData()) == 0; }, true},
        {"a second name",
         [](const QString& h) {
             const QString other = h + ".other";
             return WriteAll(other, {}) && ::link(Native(other).constData(), Native(h).constData()) == 0;
         },
         true},
        {"another user's file",
         [](const QString& h) { return WriteAll(h, {}) && ::lchown(Native(h).constData(), 65534, 65534) == 0; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("[ SKIPPED  ] %s: giving a file to another user needs root\n", c.what);
            continue;
        }
        Library lib;
        ASSERT_TRUE(c.plant(lib.History()));
        struct stat before {};
        ::lstat(Native(lib.History()).constData(), &before);
        const QByteArray bytes = S_ISREG(before.st_mode) ? ReadAll(lib.History()) : QByteArray();
        // No note holds beside it meanwhile, not even one of an earlier version.
        EXPECT_FALSE(lib.Holds("x", fs::SealNote(lib.binding, "x")));
        const QByteArray first = lib.SealedByACommand("first");
        const QByteArray second = lib.SealedByACommand("second");
        struct stat after {};
        ::lstat(Native(lib.History()).constData(), &after);
        if (c.leftAsItIs) {
            EXPECT_TRUE(first.isEmpty());
            EXPECT_TRUE(second.isEmpty());
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(ReadAll(lib.History()), bytes);
            }
            // Said once, naming the file.
            ASSERT_EQ(lib.notices.size(), 1) << lib.notices.join('\n').toStdString();
            EXPECT_TRUE(lib.notices.first().contains(lib.History()));
        } else {
            EXPECT_TRUE(lib.Holds("second", second));
            EXPECT_FALSE(lib.Holds("first", first));
            EXPECT_EQ(ReadAll(lib.History()).size(), 128);
            EXPECT_TRUE(lib.notices.isEmpty()) << lib.notices.join('\n').toStdString();
        }
    }
}

}  // namespace notehistorytest
