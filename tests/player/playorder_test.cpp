// The play list's arrays and random play order: appends, the delete cases, and long random
// runs of appends and deletes in both modes.

#include "app/player/player.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Empties the list and puts back one-element arrays. Slot 0 of both is never an entry, so entry
// numbers and play positions start at 1 and each array's size is PlayListCount + 1.
void Reset(bool random) {
    PlayListCount = 0;
    PlayListIndex = 0;
    RandomPlay = random;
    PlayListFiles = QVector<QString>(1);
    PlayOrder = QVector<qint16>(1);
}

// Slots 1 .. PlayListCount hold each entry number once.
bool IsPermutation() {
    // With PlayListCount 0 the copy is empty and the check passes. For example, {3, 1, 2} sorts to
    // {1, 2, 3} and passes, while {1, 1, 3} fails at index 1.
    QVector<qint16> taken(PlayOrder.begin() + 1, PlayOrder.begin() + 1 + PlayListCount);
    std::sort(taken.begin(), taken.end());
    for (int i = 0; i < taken.size(); ++i)
        if (taken[i] != i + 1) return false;
    return true;
}

// QVector::value gives an empty QString for an entry number outside the array, so a position with
// no valid entry yields an empty name.
QString CurrentFile() { return PlayListFiles.value(EntryAtPosition(CurrentPlayPosition())); }

TEST(PlayOrder, AppendsTakeRandomSlotsBelowTheLastOtherThanTheCurrent) {
    for (int run = 0; run < 50; ++run) {
        Reset(true);
        ASSERT_TRUE(AppendPlayListEntry(QStringLiteral("a")));
        EXPECT_EQ(PlayOrder[1], 1);
        // Marks slot 1 as current, so later random appends must avoid it.
        PlayListIndex = 1;
        AppendPlayListEntry(QStringLiteral("b"));
        EXPECT_EQ(PlayOrder[2], 2);
        // With the current slot 1, the third entry always goes to slot 2.
        AppendPlayListEntry(QStringLiteral("c"));
        EXPECT_EQ(PlayOrder.mid(1), (QVector<qint16>{1, 3, 2}));
        for (int n = 4; n <= 12; ++n) {
            const QVector<qint16> before = PlayOrder;
            // Moves the current slot across 1 .. n-1 from run to run; for example, run 5 and n 4
            // give 1 + 5 % 3 = 3.
            PlayListIndex = qint16(1 + run % (n - 1));
            AppendPlayListEntry(QStringLiteral("e%1").arg(n));
            // The slot that received entry n; searching from 1 skips the unused slot 0.
            const int slot = PlayOrder.indexOf(qint16(n), 1);
            EXPECT_NE(slot, n);
            EXPECT_NE(slot, PlayListIndex);
            // The new entry swaps places: whatever held the chosen slot before now sits in the
            // last slot n.
            EXPECT_EQ(PlayOrder[n], before[slot]);
            EXPECT_TRUE(IsPermutation());
        }
        // Twelve entries plus the unused slot 0.
        EXPECT_EQ(PlayListFiles.size(), 13);
        EXPECT_EQ(PlayOrder.size(), 13);
    }
    // The random order grows with random play off too.
    Reset(false);
    for (int n = 1; n <= 3; ++n) AppendPlayListEntry(QStringLiteral("x"));
    EXPECT_TRUE(IsPermutation());
}

TEST(PlayOrder, AFullListTakesNoMoreEntries) {
    Reset(false);
    PlayListCount = kMaxPlayListEntries;
    PlayListFiles.resize(kMaxPlayListEntries + 1);
    PlayOrder.resize(kMaxPlayListEntries + 1);
    // The count and arrays already describe a full list, so the refused append must leave both
    // count and storage as they are.
    EXPECT_FALSE(AppendPlayListEntry(QStringLiteral("one more")));
    EXPECT_EQ(PlayListCount, kMaxPlayListEntries);
    EXPECT_EQ(PlayListFiles.size(), kMaxPlayListEntries + 1);
}

TEST(PlayOrder, DeleteCases) {
    struct Case {
        const char* name;
        bool random;
        QVector<qint16> order;  // taken 1 .. m
        qint16 index;
        qint16 deleted;
        QVector<qint16> orderAfter;
        qint16 indexAfter;
    } cases[] = {
        {"sequential, before the current entry", false, {1, 3, 2}, 3, 1, {1, 2}, 2},
        {"sequential, after the current entry", false, {2, 1, 3}, 1, 3, {2, 1}, 1},
        {"sequential, the only entry", false, {1}, 1, 1, {}, 1},
        {"sequential, index beyond the count counts as 1", false, {1, 2}, 3, 2, {1}, 1},
        {"random, current entry above the deleted one", true, {2, 3, 1}, 1, 1, {2, 1}, 2},
        {"random, current entry below the deleted one", true, {1, 3, 2}, 1, 2, {1, 2}, 1},
        {"random, current slot is the last slot", true, {3, 1, 2}, 3, 1, {2, 1}, 2},
        {"random, current entry is the last entry", true, {3, 1, 2}, 1, 2, {2, 1}, 1},
        {"random, the current last entry itself", true, {1, 2, 3}, 3, 3, {1, 2}, 2},
        {"random, the only entry", true, {1}, 1, 1, {}, 2},
    };
    const QStringList names = {QString(), "a", "b", "c"};
    for (const Case& c : cases) {
        Reset(c.random);
        // The list has m entries. The files get slot 0 plus the first m names, so entry k is named
        // by the k-th letter.
        const int m = c.order.size();
        PlayListCount = qint16(m);
        PlayListFiles = names.mid(0, m + 1).toVector();
        PlayOrder = QVector<qint16>{0} + c.order;
        PlayListIndex = c.index;
        // Taken before the delete so the test can check that the same file stays current
        // afterwards.
        const QString current = CurrentFile();
        RemovePlayListEntry(c.deleted);
        EXPECT_EQ(PlayListCount, m - 1) << c.name;
        // Only the first m - 1 slots are compared, since the array may keep its old size; for m 1
        // this compares two empty vectors.
        EXPECT_EQ(PlayOrder.mid(1, m - 1), c.orderAfter) << c.name;
        EXPECT_EQ(PlayListIndex, c.indexAfter) << c.name;
        EXPECT_TRUE(IsPermutation()) << c.name;
        // Skipped when the deleted entry was the current one or the list is now empty, since then
        // no file can stay current.
        if (current != names[c.deleted] && PlayListCount > 0) { EXPECT_EQ(CurrentFile(), current) << c.name; }
    }
}

TEST(PlayOrder, RandomAppendsAndDeletesKeepThePermutationAndTheCurrentEntry) {
    // A fixed seed makes every run take the same steps, so a reported failing step can be
    // repeated.
    QRandomGenerator rng(17);
    for (bool random : {false, true}) {
        Reset(random);
        int made = 0;
        for (int step = 0; step < 3000; ++step) {
            // Appends while fewer than two entries exist, otherwise on two steps in three; deletes
            // take the remaining third.
            if (PlayListCount < 2 || rng.bounded(3) != 0) {
                AppendPlayListEntry(QStringLiteral("f%1").arg(++made));
                // The first entry becomes current, so a current file exists from then on.
                if (PlayListCount == 1) PlayListIndex = 1;
            } else {
                const QString current = CurrentFile();
                // An entry number in 1 .. PlayListCount, not a play position.
                const qint16 d = qint16(1 + rng.bounded(int(PlayListCount)));
                const QString deleted = PlayListFiles[d];
                RemovePlayListEntry(d);
                if (deleted != current) { ASSERT_EQ(CurrentFile(), current) << step; }
            }
            ASSERT_TRUE(IsPermutation()) << step;
            // Random moves of the current position, as the player makes them.
            if (rng.bounded(4) == 0) PlayListIndex = qint16(1 + rng.bounded(int(PlayListCount)));
        }
    }
}

}  // namespace

namespace {

// The first entry holding `path`, walked as the play list's users define it.
qint16 WalkedFirst(const QString& path) {
    // The size bound keeps the walk inside the array when the count runs ahead of the stored
    // files.
    for (qint16 i = 1; i <= PlayListCount && i < PlayListFiles.size(); ++i)
        if (PlayListFiles[i] == path) return i;
    return 0;
}

// Random appends, deletes, renames, clears and whole lists put in place, each followed by
// lookups: the index always answers as a walk over the entries does.
TEST(PlayListPaths, TheFirstEntryOfAPathFollowsEveryChange) {
    Reset(true);
    QRandomGenerator rng(20261214);
    // Only 40 paths exist, so appended entries repeat and a path often has several entries.
    const auto name = [&] { return QStringLiteral("/m/%1.mp3").arg(rng.bounded(40)); };  // many repeats
    for (int step = 0; step < 4000; ++step) {
        const int what = rng.bounded(100);
        // When a delete is drawn on an empty list, the chain falls through to the rename branch
        // instead.
        if (what < 45) {
            AppendPlayListEntry(name());
        } else if (what < 60 && PlayListCount > 0) {
            RemovePlayListEntry(static_cast<qint16>(rng.bounded(1, PlayListCount + 1)));
        } else if (what < 85) {
            const QString from = name(), to = name();
            const qint16 before = WalkedFirst(from);
            // A rename succeeds exactly when the walk finds an entry, and then that first entry
            // holds the new path.
            EXPECT_EQ(RenameFirstPlayListEntry(from, to), before != 0);
            if (before != 0) EXPECT_EQ(PlayListFiles[before], to);
        } else if (what < 90) {
            // Emptied and filled again with as many other entries (the list's storage stays).
            const qint16 n = PlayListCount;
            // Only the count drops; the arrays keep their size and the appends write over the old
            // slots.
            PlayListCount = 0;
            for (qint16 i = 0; i < n; ++i) AppendPlayListEntry(name());
        } else if (what < 92) {
            QVector<QString> other(1);
            for (int i = 0; i < 30; ++i) other.append(name());
            // The whole array is replaced with no notification, yet the lookups below must still
            // agree with the walk.
            PlayListFiles = other;
            PlayListCount = 30;
        } else if (what < 94 && PlayListCount > 0) {
            // Written in place and told.
            PlayListFiles[rng.bounded(1, PlayListCount + 1)] = name();
            PlayListEntriesChanged();
        }
        // Checks three random paths after every step, so each kind of change is followed by
        // lookups against the freshly changed list.
        for (int k = 0; k < 3; ++k) {
            const QString path = name();
            ASSERT_EQ(FirstPlayListEntryOf(path), WalkedFirst(path)) << "step " << step << " " << path.toStdString();
        }
    }
    Reset(true);
    // After the reset the list is empty, so every lookup gives 0.
    EXPECT_EQ(FirstPlayListEntryOf(QStringLiteral("/m/1.mp3")), 0);
}

}  // namespace
