// The notes' one format: what a reader takes from a note's bytes, whatever a cut, a power cut or
// anyone else left at its name.

#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "tests/support/support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using testsupport::NewScratchFolder;
using testsupport::WriteAll;

namespace {

struct Walked {
    fs::NoteWalk walk;
    QList<QByteArray> bodies;
};

class NoteFormat : public ::testing::Test {
protected:
    void SetUp() override {
        const QString dir = NewScratchFolder();
        record = dir + "/library.records";
        ASSERT_TRUE(WriteAll(record, "records"));
        note = dir + "/library.records.note";
        binding = fs::NoteBinding("moves", record);
    }

    // The note of `bodies`, sealed for `binding`.
    QByteArray Note(const QList<QByteArray>& list, QByteArrayView forBinding = {}) const {
        const QByteArrayView b = forBinding.isEmpty() ? QByteArrayView(binding) : forBinding;
        QByteArray chain;
        QByteArray out = fs::NoteHeader(b, &chain);
        EXPECT_EQ(out.size(), fs::kNoteHeaderBytes);
        for (const QByteArray& body : list) out += fs::NoteEntry(b, &chain, body);
        return out;
    }

    // Where the header and each entry of the note of `list` end.
    static QList<qint64> Ends(const QList<QByteArray>& list) {
        QList<qint64> ends{fs::kNoteHeaderBytes};
        for (const QByteArray& body : list) ends.append(ends.last() + 4 + body.size() + 32);
        return ends;
    }

    Walked Walk(const QByteArray& bytes, const std::function<bool(QByteArrayView)>& accept = {}) const {
        Walked w;
        EXPECT_TRUE(WriteAll(note, bytes));
        const int fd = ::open(QFile::encodeName(note).constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        w.walk = fs::WalkNote(fd, bytes.size(), binding, [&](QByteArrayView body) {
            w.bodies.append(body.toByteArray());
            return !accept || accept(body);
        });
        ::close(fd);
        return w;
    }

    QString record, note;
    QByteArray binding;
    const QList<QByteArray> bodies{"a", QByteArray("old\0new", 7), QByteArray(70000, 'x'), "last"};
    // A small note, to be cut or changed at every byte.
    const QList<QByteArray> small{"a", QByteArray("old\0new", 7), "last"};
    // How many of its entries end by `at`.
    qsizetype WholeBy(qint64 at) const {
        const QList<qint64> ends = Ends(small);
        return std::count_if(ends.begin() + 1, ends.end(), [&](qint64 end) { return end <= at; });
    }
};

TEST_F(NoteFormat, EntriesComeBackInOrderAndAnAppendFollowsTheChain) {
    const QByteArray whole = Note(bodies);
    const Walked w = Walk(whole);
    EXPECT_EQ(w.walk.form, fs::NoteForm::Sealed);
    EXPECT_EQ(w.bodies, bodies);
    EXPECT_EQ(w.walk.entries, bodies.size());
    EXPECT_EQ(w.walk.wholeEnd, whole.size());
    // Little-endian lengths, the header first.
    EXPECT_TRUE(whole.startsWith(fs::NoteHeadLine()));
    EXPECT_EQ(whole.mid(fs::kNoteHeaderBytes, 4), QByteArray("\x01\0\0\0", 4));

    // One more entry, appended after the walk's chain, is read as the next.
    QByteArray chain = w.walk.chain;
    const QByteArray more = whole + fs::NoteEntry(binding, &chain, "more");
    EXPECT_EQ(Walk(more).bodies, bodies + QList<QByteArray>{"more"});

    // What the writer refuses to frame: nothing, or more than the bound.
    QByteArray unchanged = chain;
    EXPECT_TRUE(fs::NoteEntry(binding, &unchanged, "").isEmpty());
    EXPECT_TRUE(fs::NoteEntry(binding, &unchanged, QByteArray(fs::kMostNoteEntryBytes + 1, 'x')).isEmpty());
    EXPECT_EQ(unchanged, chain);
}

// A note cut at any byte (a kill, or a power cut that kept its first bytes) is the program's own,
// and gives the entries that were whole, never a part of one.
TEST_F(NoteFormat, ANoteCutAtEveryByteGivesItsWholeEntriesOnly) {
    const QByteArray whole = Note(small);
    const QList<qint64> ends = Ends(small);
    for (qint64 cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Walked w = Walk(whole.left(cut));
        const qsizetype entries = WholeBy(cut);
        EXPECT_EQ(w.walk.form, cut < fs::kNoteHeaderBytes ? fs::NoteForm::Empty : fs::NoteForm::Sealed);
        EXPECT_EQ(w.bodies, small.first(entries));
        // Its own bytes after a cut: zeros where the length is kept and the data lost, too (and a
        // byte that was 0 anyway is as written).
        qint64 kept = cut;
        while (kept < whole.size() && whole[kept] == '\0') ++kept;
        const qsizetype keptEntries = WholeBy(kept);
        const QByteArray cutBytes = whole.left(cut) + QByteArray(whole.size() - cut, '\0');
        // A seal that fails and does not end in 8 zeros is no torn append.
        const auto torn = std::find_if(ends.begin() + 1, ends.end(), [&](qint64 end) { return end > kept; });
        const bool sealTail = torn != ends.end() && cutBytes.mid(*torn - 8, 8).count('\0') != 8;
        const Walked zeroed = Walk(cutBytes);
        EXPECT_EQ(zeroed.walk.form, kept < fs::kNoteHeaderBytes ? fs::NoteForm::Empty
                                    : sealTail                  ? fs::NoteForm::Foreign
                                                                : fs::NoteForm::Sealed);
        EXPECT_EQ(zeroed.bodies, small.first(keptEntries));
    }
}

// Every byte changed anywhere: no entry at or after it is acted on, and the note is another's
// (a torn append ends in zeros).
TEST_F(NoteFormat, AByteChangedUnderTheSealsIsNeverActedOn) {
    const QByteArray whole = Note(small);
    const QList<qint64> ends = Ends(small);
    for (qint64 at = 0; at < whole.size(); ++at) {
        SCOPED_TRACE(at);
        QByteArray changed = whole;
        changed[at] = char(changed[at] ^ 0x20);
        const Walked w = Walk(changed);
        const qsizetype before = WholeBy(at);
        EXPECT_EQ(w.bodies, small.first(before));
        // A changed length may run past the note's end, as a cut append does; any other change
        // makes the note another's.
        const bool inLength = before < small.size() && at >= ends[before] && at < ends[before] + 4;
        if (!inLength) {
            EXPECT_EQ(w.walk.form, fs::NoteForm::Foreign);
        }
    }
}

TEST_F(NoteFormat, WhatIsNoNoteOfThisLibrarysCommandIsForeignAndWhatHoldsNoEntryIsEmpty) {
    const QByteArray whole = Note(bodies);
    const QByteArray otherBinding = fs::NoteBinding("writing", record);
    QByteArray otherVersion = whole;
    otherVersion[14] = char(fs::kNoteFormatVersion + 1);
    QByteArray tooLong = whole;  // the second entry's length beyond the bound (the note is smaller)
    const qint64 second = fs::kNoteHeaderBytes + 4 + bodies[0].size() + 32;
    QByteArray beyond;
    fs::PutNoteNumber(&beyond, quint64(fs::kMostNoteEntryBytes) + 1, 4);
    tooLong.replace(second, 4, beyond);
    QByteArray oneSwapped = Note({bodies[0]});  // entries moved about: the chain no longer holds
    oneSwapped += Note({bodies[1], bodies[0]}).mid(fs::kNoteHeaderBytes);
    const QByteArray noEntries = Note({});
    const QByteArray otherNoEntries = Note({}, otherBinding);
    struct Case {
        const char* what;
        QByteArray bytes;
        fs::NoteForm form;
        const char* reason;
    } cases[] = {
        {"no byte", {}, fs::NoteForm::Empty, ""},
        {"zeros only", QByteArray(500, '\0'), fs::NoteForm::Empty, ""},
        {"a header alone", noEntries, fs::NoteForm::Sealed, ""},
        {"another kind's header alone", otherNoEntries, fs::NoteForm::Empty, ""},
        {"another kind's header and zeros", otherNoEntries + QByteArray(100, '\0'), fs::NoteForm::Empty, ""},
        {"another kind's note", Note(bodies, otherBinding), fs::NoteForm::Foreign, "not written by this program"},
        {"another magic", "Tunarium moves in progress\n" + whole, fs::NoteForm::Foreign, "not a note of this program"},
        {"another version", otherVersion, fs::NoteForm::Foreign, "format 2"},
        {"another version's header alone", otherVersion.left(fs::kNoteHeaderBytes), fs::NoteForm::Foreign, "format 2"},
        {"a length beyond the bound", tooLong, fs::NoteForm::Foreign, "longer than"},
        {"entries from another place of the chain", oneSwapped, fs::NoteForm::Foreign, "not written by this program"},
        {"bytes after zeros", whole + QByteArray(8, '\0') + "x", fs::NoteForm::Foreign, "not this program's"},
        {"zeros before the header", QByteArray(48, '\0') + whole, fs::NoteForm::Foreign, "not a note of this program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Walked w = Walk(c.bytes);
        EXPECT_EQ(w.walk.form, c.form);
        EXPECT_TRUE(w.walk.reason.contains(QLatin1String(c.reason))) << w.walk.reason.toStdString();
        if (c.form != fs::NoteForm::Sealed) {
            EXPECT_TRUE(w.walk.chain.isEmpty());
        }
    }
    // Of a note that another library's key or binding sealed, no entry is given.
    EXPECT_TRUE(Walk(Note(bodies, otherBinding)).bodies.isEmpty());

    // An entry its note's reader does not take makes the note another's.
    const Walked refused = Walk(whole, [](QByteArrayView body) { return body != QByteArrayView("old\0new", 7); });
    EXPECT_EQ(refused.walk.form, fs::NoteForm::Foreign);

    // A note larger than the bound is not read at all.
    ASSERT_TRUE(WriteAll(note, whole));
    const int fd = ::open(QFile::encodeName(note).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, fs::kMostNoteBytes + 1), 0);
    int given = 0;
    const fs::NoteWalk large = fs::WalkNote(fd, fs::kMostNoteBytes + 1, binding, [&](QByteArrayView) { return ++given, true; });
    ::close(fd);
    EXPECT_EQ(large.form, fs::NoteForm::Foreign);
    EXPECT_EQ(given, 0);
}

}  // namespace
