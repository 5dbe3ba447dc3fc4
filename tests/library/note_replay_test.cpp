// A note acts only for the command that wrote it: each of the program's notes, written by its own
// writer inside a command and kept (a restore, another member of a shared folder), is acted on when
// the load finds it before any later command; put back after a later command, it is left as it is
// and said once, and nothing it names changes.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/txn/command_transaction.h"
#include "app/library/txn/library_place.h"
#include "platform/fs/fs.h"
#include "platform/fs/library_move_note.h"
#include "platform/fs/notes.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace maintest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class NoteReplay : public MaintenanceTest {
public:
    // For the writers of the table below.
    QString Track(const QString& relative) const { return Music(relative); }
    QString Main() const { return Music() + "/"; }
    QString Moved() const { return dir + "/moved/"; }

protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
        AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
        AddTrack("Abba/Gold/a2.mp3", Tags("Abba", "Gold", "a2"));
    }
    void Reload() {
        window->CloseLibrary();
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        ASSERT_EQ(List().Count(), 2);
    }
    // A later command that writes a note of its own (the tracks it is writing), through the
    // command transaction, and ends.
    void LaterCommand() {
        CommandTransaction later(CommandTransaction::Records::AtOnce);
        txn::NoteTrackWrite(Music("Abba/Gold/a2.mp3"));
        ASSERT_TRUE(later.End());
    }
};

// One kind of note: its name beside the record file, how its writer writes it inside a command
// (the note's bytes kept while the command runs), and the title of the box that says it was left.
struct Kind {
    const char* what;
    const char* suffix;
    std::function<QByteArray(NoteReplay& t, const QString& note)> writeAndKeep;
    QString title;
};

TEST_F(NoteReplay, ANoteKeptFromAnEarlierCommandAndPutBackAfterALaterOneIsLeftAndSaidOnce) {
    const std::vector<Kind> kinds = {
        {"the undo journal of tags written in place", ".inplace",
         [](NoteReplay& t, const QString& note) {
             CommandTransaction command(CommandTransaction::Records::AtOnce);
             const QString track = t.Track("Abba/Gold/a1.mp3");
             const QByteArray bytes = ReadAll(track);
             // A few bytes inside the tag's frames, written in place under the journal.
             fs::InPlaceRegion region;
             region.offset = 20;
             region.before = bytes.mid(20, 4);
             region.after = QByteArray(4, 'Z');
             EXPECT_EQ(fs::WriteInPlace(track, {region}), fs::InPlaceOutcome::Written);
             const QByteArray kept = ReadAll(note);
             EXPECT_TRUE(command.End());
             return kept;
         },
         QStringLiteral("Library journal")},
        {"the note of moves in progress", ".moves",
         [](NoteReplay& t, const QString& note) {
             CommandTransaction command(CommandTransaction::Records::AtOnce);
             EXPECT_TRUE(txn::NoteMoves({{t.Track("Abba/Gold/a1.mp3"), t.Track("Abba/Gold/a1 (moved).mp3")}}));
             const QByteArray kept = ReadAll(note);
             EXPECT_TRUE(command.End());
             return kept;
         },
         QStringLiteral("Library note")},
        {"the note of the tracks being written", ".writing",
         [](NoteReplay& t, const QString& note) {
             CommandTransaction command(CommandTransaction::Records::AtOnce);
             txn::NoteTrackWrite(t.Track("Abba/Gold/a1.mp3"));
             EXPECT_TRUE(fs::DurabilityBatch::FlushNow());
             const QByteArray kept = ReadAll(note);
             EXPECT_TRUE(command.End());
             return kept;
         },
         QStringLiteral("Library note")},
        {"the note of a library move", ".library-move",
         [](NoteReplay& t, const QString& note) {
             CommandTransaction command(CommandTransaction::Records::AtOnce);
             librarymove::MoveNote move;
             QString reason;
             EXPECT_TRUE(move.Start(txn::OpenLibraryPlace(), t.Main(), t.Moved(), &reason)) << reason.toStdString();
             EXPECT_TRUE(move.Step('D', t.Moved() + "Abba", QString(), QString(), &reason)) << reason.toStdString();
             const QByteArray kept = ReadAll(note);
             move.Close();
             EXPECT_TRUE(command.End());
             librarymove::EndMoveNote(txn::OpenLibraryPlace());
             return kept;
         },
         QStringLiteral("Move report")},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const QString note = TrackRecordFile + kind.suffix;
        const QByteArray kept = kind.writeAndKeep(*this, note);
        ASSERT_FALSE(kept.isEmpty());
        // The command ended: its note holds nothing more.
        EXPECT_LT(ReadAll(note).size(), kept.size());

        // Put back before any later command: the note is this command's, and the load takes it.
        ASSERT_TRUE(WriteAll(note, kept));
        Reload();
        if (HasFatalFailure()) return;
        for (const auto& box : Boxes(kind.title)) EXPECT_FALSE(box.text.contains("left as it is")) << box.text.toStdString();
        EXPECT_LT(ReadAll(note).size(), kept.size());

        // A later command wrote a note of its own; the earlier note is put back.
        LaterCommand();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WriteAll(note, kept));
        const QByteArray a1 = ReadAll(Music("Abba/Gold/a1.mp3"));
        Reload();
        if (HasFatalFailure()) return;
        // Not acted on: said once, naming it, and left as it was.
        const auto said = Boxes(kind.title);
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said.at(0).text.contains(note)) << said.at(0).text.toStdString();
        EXPECT_TRUE(said.at(0).text.contains("left as it is")) << said.at(0).text.toStdString();
        EXPECT_EQ(ReadAll(note), kept);
        EXPECT_EQ(ReadAll(Music("Abba/Gold/a1.mp3")), a1);
        ExpectRecordsMatchRows();
        // The note is the user's to remove; the library goes on.
        ASSERT_TRUE(QFile::remove(note));
        Reload();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(Boxes(kind.title).isEmpty());
    }
}

// The issue's own case: a moves note put back after its command ended and a later one ran would
// take away a second name the user has since made of a track; it stays.
TEST_F(NoteReplay, AMovesNotePutBackAfterALaterCommandLeavesTheUsersSecondName) {
    const QString note = TrackRecordFile + ".moves";
    const QString track = Music("Abba/Gold/a1.mp3"), second = Music("Abba/Gold/mine.mp3");
    QByteArray kept;
    {
        CommandTransaction command(CommandTransaction::Records::AtOnce);
        ASSERT_TRUE(txn::NoteMoves({{track, second}}));
        kept = ReadAll(note);
        ASSERT_TRUE(command.End());
    }
    LaterCommand();
    ASSERT_EQ(::link(QFile::encodeName(track).constData(), QFile::encodeName(second).constData()), 0);
    ASSERT_TRUE(WriteAll(note, kept));
    Reload();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_TRUE(QFileInfo::exists(track));
    EXPECT_EQ(Boxes("Library note").size(), 1);
}

}  // namespace
