// The note a Library > Move keeps beside the record file, as the next load finds it: a note this
// program did not write for this library (by hand, another user's, another library's, a FIFO at
// its name) is neither acted on nor removed, and said once, while the library opens; a note it
// wrote acts only on names the move itself made inside the library's old and new main folders.
// And the folders the move makes: the first it cannot make stops it, with the system's reason.

#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "platform/fs/fs.h"
#include "platform/fs/note_format.h"
#include "platform/fs/notes.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

using namespace maintest;

namespace {

constexpr char kMagic[] = "Tunarium library move 2\n";

QByteArray Entry(char kind, const QString& a, const QString& b = QString()) {
    QByteArray e(1, kind);
    e += QFile::encodeName(a) + '\0';
    if (!b.isNull()) e += QFile::encodeName(b) + '\0';
    return e;
}

// A note as the move writes it, each part sealed after the one before, bound to `recordFile`: in
// the notes' one format, or (`lastVersion`) as the last version wrote it: its first line, then
// per part its length (most significant byte first), its entries and its seal.
QByteArray SealedNote(const QList<QByteArray>& parts, const QString& recordFile, bool lastVersion) {
    const QByteArray binding = fs::NoteBinding("library-move", recordFile);
    QByteArray note, seal;
    if (!lastVersion) {
        note = fs::NoteHeader(binding, &seal);
        for (const QByteArray& entries : parts) note += fs::NoteEntry(binding, &seal, entries);
        return note;
    }
    note = kMagic;
    for (const QByteArray& entries : parts) {
        const quint32 n = quint32(entries.size());
        QByteArray part;
        part.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n)).append(entries);
        seal = fs::SealNote(binding, seal + part);
        note += part + seal;
    }
    return note;
}

// Every file and folder below `root` (links not followed), with the bytes of each file.
QMap<QString, QByteArray> TreeOf(const QString& root) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo& info = it.fileInfo();
        tree.insert(path, info.isSymLink() ? QByteArray("link")
                          : info.isDir()   ? QByteArray("folder")
                          : info.isFile()  ? testsupport::ReadAll(path)
                                           : QByteArray("other"));
    }
    return tree;
}

class MoveNoteTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        OpenLibrary();
        AddTrack("Abba/Gold/a1.mp3", Tags("Abba", "Gold", "a1"));
        AddTrack("Abba/Gold/a2.mp3", Tags("Abba", "Gold", "a2"));
        AddTrack("Cure/Wish/c1.mp3", Tags("Cure", "Wish", "c1"));
        ASSERT_TRUE(testsupport::WriteAll(Music("Abba/Gold/Folder.jpg"), "picture"));
    }
    QString Note() const { return TrackRecordFile + ".library-move"; }
    QString Main() const { return Music() + "/"; }
    // The library loaded again, as after a restart.
    void Reload() {
        window->CloseLibrary();
        boxes.Clear();
        window->OpenLibrary(otl);
        ASSERT_EQ(LibraryFile, otl);
        ASSERT_EQ(List().Count(), 3);
    }
};

// The same notes in the notes' one format and as the last version wrote them.
class MoveNoteFormats : public MoveNoteTest, public ::testing::WithParamInterface<bool> {
protected:
    bool LastVersion() const { return GetParam(); }
    QByteArray Sealed(const QList<QByteArray>& parts, const QString& recordFile) const {
        return SealedNote(parts, recordFile, LastVersion());
    }
    // Where the first part's seal lies in the note of `head` and more parts.
    qsizetype FirstSealAt(const QByteArray& head) const {
        return LastVersion() ? qsizetype(sizeof kMagic - 1) + 4 + head.size() : fs::kNoteHeaderBytes + 4 + head.size();
    }
};

INSTANTIATE_TEST_SUITE_P(OneAndLastVersions, MoveNoteFormats, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "LastVersion" : "OneFormat"; });

// A note at its name that is not this program's for this library: the library opens as it is,
// the note stays as it was, one box says so; the move refuses to start over it.
TEST_P(MoveNoteFormats, ANoteThisProgramDidNotWriteForThisLibraryIsLeftAndSaidOnce) {
    // What a planted note asks for: the user's equal copy of a1 in a folder of theirs goes.
    const QString theirs = dir + "/theirs/Abba/Gold/a1.mp3";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(theirs).path()));
    ASSERT_TRUE(QFile::copy(Music("Abba/Gold/a1.mp3"), theirs));
    const QByteArray steps = Entry('T', Music("Abba/Gold/a1.mp3"), theirs);
    const QByteArray head = Entry('M', Main(), dir + "/theirs/");
    QByteArray unsealed = Sealed({head, steps}, TrackRecordFile);
    unsealed[unsealed.size() - 1] = char(unsealed.at(unsealed.size() - 1) ^ 1);
    unsealed[FirstSealAt(head)] ^= 1;  // the first part's seal
    struct Case {
        const char* what;
        QByteArray note;  // empty: a FIFO at the note's name
    } cases[] = {
        {"seals that do not hold", unsealed},
        {"sealed for another library's record file", Sealed({head, steps}, dir + "/other.otr")},
        {"sealed for a move of another main folder", Sealed({Entry('M', dir + "/else/", dir + "/theirs/"), steps}, TrackRecordFile)},
        {"an earlier version's note, with its steps", QByteArray("Tunarium library move\n") + steps},
        {"a FIFO (the load would wait on it for ever)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Note());
        if (c.note.isEmpty()) ASSERT_EQ(::mkfifo(QFile::encodeName(Note()).constData(), 0600), 0);
        else ASSERT_TRUE(testsupport::WriteAll(Note(), c.note));
        const auto before = TreeOf(Music()).toStdMap();
        const auto before2 = TreeOf(dir + "/theirs");
        Reload();
        if (HasFatalFailure()) return;
        const auto said = Boxes("Move report");
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said.at(0).text.startsWith("A note of a library move was left as it is:")) << said.at(0).text.toStdString();
        EXPECT_TRUE(said.at(0).text.contains(Note())) << said.at(0).text.toStdString();
        EXPECT_EQ(TreeOf(Music()).toStdMap(), before);
        EXPECT_EQ(TreeOf(dir + "/theirs"), before2);
        EXPECT_EQ(LibraryFolder, Main());
        // The move does not write over it.
        boxes.Clear();
        boxes.Answer(ui::OK).Folder(dir + "/moved");
        window->mnu_Library_Move_Click();
        EXPECT_EQ(Boxes("Move report").size(), 1);
        EXPECT_EQ(LibraryFolder, Main());
        EXPECT_FALSE(QFileInfo::exists(dir + "/moved/Abba"));
        if (!c.note.isEmpty()) EXPECT_EQ(testsupport::ReadAll(Note()), c.note);
        else EXPECT_TRUE(QFileInfo(Note()).isFile() == false && QFileInfo::exists(Note()));
    }
}

// A note whose first write a power cut lost (its size without its bytes: zeros) had nothing done
// after it: the load says nothing, and the next move writes its note over it.
TEST_F(MoveNoteTest, ANoteOfZerosOnlyIsOneWhoseFirstWriteWasLost) {
    ASSERT_TRUE(testsupport::WriteAll(Note(), QByteArray(120, '\0')));
    Reload();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Boxes("Move report").isEmpty());
    boxes.Answer(ui::OK).Folder(dir + "/moved");
    window->mnu_Library_Move_Click();
    EXPECT_TRUE(Boxes("Move report").isEmpty());
    EXPECT_EQ(LibraryFolder, dir + "/moved/");
    EXPECT_TRUE(testsupport::ReadAll(Note()).isEmpty());
}

// A note this program wrote acts only on what the move made: each crafted step below asks the
// take-back for a change outside the library's two main folders, through a link, or of a name the
// move never makes; the one step of the move's own is taken back.
TEST_P(MoveNoteFormats, ANoteOfThisProgramActsOnlyOnNamesTheMoveMadeInsideTheLibrary) {
    const QString moved = dir + "/moved";
    // The move's own step: a2's new name, a hard link of it, in the folders the move made.
    ASSERT_TRUE(QDir().mkpath(moved + "/Abba/Gold"));
    ASSERT_EQ(::link(QFile::encodeName(Music("Abba/Gold/a2.mp3")).constData(), QFile::encodeName(moved + "/Abba/Gold/a2.mp3").constData()), 0);
    // A file of the user's at a1's new name, with other bytes, and a private one beside it that a
    // picture step would carry into the row's folder.
    ASSERT_TRUE(testsupport::WriteAll(moved + "/Abba/Gold/a1.mp3", "the user's own"));
    const QString secret = moved + "/Abba/Gold/secret.txt";
    ASSERT_TRUE(testsupport::WriteAll(secret, "private"));
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    // The user's own copies of a1 and c1 outside the library, one of them reached through a link
    // at the new name's folder, with a work-file name beside it.
    const QString copy = dir + "/mine/a1.mp3";
    ASSERT_TRUE(QDir().mkpath(dir + "/mine/Wish"));
    ASSERT_TRUE(QFile::copy(Music("Abba/Gold/a1.mp3"), copy));
    ASSERT_TRUE(QFile::copy(Music("Cure/Wish/c1.mp3"), dir + "/mine/Wish/c1.mp3"));
    ASSERT_TRUE(QFile::link(dir + "/mine", moved + "/Cure"));
    const QString work = dir + "/mine/Wish/.tunarium-work~" + fs::WorkNameKey("c1.mp3") + "~abcdefgh";
    ASSERT_TRUE(testsupport::WriteAll(work, "theirs"));
    // An unrelated tree of empty folders.
    ASSERT_TRUE(QDir().mkpath(dir + "/tree/x/y"));
    const QList<QByteArray> parts{
        Entry('M', Main(), moved + "/"),
        Entry('D', dir + "/tree"),
        Entry('D', moved + "/Abba"),
        Entry('P', Music("Abba/Gold/secret.txt"), secret) + Entry('P', Music("Abba/Gold/Folder.jpg"), dir + "/mine/a1.mp3"),
        Entry('T', Music("Abba/Gold/a1.mp3"), copy) + Entry('T', Music("Abba/Gold/a1.mp3"), moved + "/Abba/Gold/a1.mp3"),
        Entry('T', Music("Cure/Wish/c1.mp3"), dir + "/mine/Wish/c1.mp3") + Entry('T', Music("Cure/Wish/c1.mp3"), moved + "/Cure/Wish/c1.mp3"),
        Entry('T', Music("Abba/Gold/a2.mp3"), moved + "/Abba/Gold/a2.mp3"),
    };
    ASSERT_TRUE(testsupport::WriteAll(Note(), Sealed(parts, TrackRecordFile)));
    auto outside = TreeOf(dir);
    for (auto it = outside.begin(); it != outside.end();)
        it = it.key() == moved + "/Abba/Gold/a2.mp3" || it.key() == otl || it.key().startsWith(TrackRecordFile) ? outside.erase(it) : ++it;
    Reload();
    if (HasFatalFailure()) return;
    // Taken back: the move's own new name went, nothing else changed.
    EXPECT_FALSE(QFileInfo::exists(moved + "/Abba/Gold/a2.mp3"));
    auto after = TreeOf(dir);
    for (auto it = after.begin(); it != after.end();)
        it = it.key() == otl || it.key().startsWith(TrackRecordFile) ? after.erase(it) : ++it;
    EXPECT_EQ(after, outside);
    EXPECT_EQ(testsupport::ReadAll(secret), "private");
    EXPECT_FALSE(QFileInfo::exists(Music("Abba/Gold/secret.txt")));
    for (int r = 1; r <= List().Count(); ++r) EXPECT_TRUE(QFileInfo(RowPath(r)).isFile()) << RowPath(r).toStdString();
    const auto report = Boxes("Move report");
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report.at(0).text, "A library move that was cut off was taken back: the library stays in " + Main());
    EXPECT_TRUE(testsupport::ReadAll(Note()).isEmpty());
    EXPECT_EQ(LibraryFolder, Main());
}

// The peak of this process's resident memory since `ResetPeakMemory`, in bytes (VmHWM); -1 when
// the system does not say.
qint64 PeakMemory() {
    const QByteArray status = testsupport::ReadAll(QStringLiteral("/proc/self/status"));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
void ResetPeakMemory() { testsupport::WriteAll(QStringLiteral("/proc/self/clear_refs"), "5"); }

// A note of holes costs nothing to read: the program's own note whose tail a power cut left
// as zeros, one of zeros only, and one whose last part claims more bytes than any part of the
// move's, each 240 MB long with nothing on the disk but its first bytes. The load takes back the
// noted step (or finds nothing to do) and empties the note, within a few MB of memory.
TEST_P(MoveNoteFormats, ANoteOfHolesIsReadInMemoryByWhatItHolds) {
    const QString moved = dir + "/moved";
    const QByteArray head = Entry('M', Main(), moved + "/");
    const QByteArray step = Entry('T', Music("Abba/Gold/a2.mp3"), moved + "/Abba/Gold/a2.mp3");
    constexpr qint64 kLength = qint64(240) << 20;
    struct Case {
        const char* what;
        QByteArray start;  // the note's bytes before its holes
        bool takenBack;    // the noted step is taken back
    } cases[] = {
        {"a sealed note, then holes", Sealed({head, step}, TrackRecordFile), true},
        {"holes only", {}, false},
        // 200 MB in the last version's parts (more than any part); 60 MB, over the holes, in the one format's.
        {"a last part that claims 200 MB or 60 MB, then holes",
         Sealed({head, step}, TrackRecordFile) + (LastVersion() ? QByteArray("\x0c\x80\0\0", 4) : QByteArray("\0\0\xc0\x03", 4)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkpath(moved + "/Abba/Gold"));
        QFile::remove(moved + "/Abba/Gold/a2.mp3");
        ASSERT_EQ(::link(QFile::encodeName(Music("Abba/Gold/a2.mp3")).constData(), QFile::encodeName(moved + "/Abba/Gold/a2.mp3").constData()), 0);
        ASSERT_TRUE(testsupport::WriteAll(Note(), c.start));
        ASSERT_EQ(::truncate(QFile::encodeName(Note()).constData(), kLength), 0);
        window->CloseLibrary();
        ResetPeakMemory();
        const qint64 before = PeakMemory();
        Reload();
        if (HasFatalFailure()) return;
        const qint64 peak = PeakMemory();
        if (before > 0 && peak > 0) EXPECT_LT(peak - before, qint64(32) << 20) << "peak memory grew by " << (peak - before);
        EXPECT_EQ(QFileInfo::exists(moved + "/Abba/Gold/a2.mp3"), !c.takenBack);
        const auto report = Boxes("Move report");
        ASSERT_EQ(report.size(), c.takenBack ? 1 : 0);
        if (c.takenBack)
            EXPECT_EQ(report.at(0).text, "A library move that was cut off was taken back: the library stays in " + Main());
        EXPECT_EQ(QFileInfo(Note()).size(), 0);
        EXPECT_EQ(LibraryFolder, Main());
    }
}

// The first folder the move cannot make stops it: one report with the folder and the system's
// reason, every track where it was, and no note.
TEST_F(MoveNoteTest, TheFirstFolderTheMoveCannotMakeStopsItWithTheSystemsReason) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> block;  // makes the target's "Abba" folder impossible
        QString folder, reason;                     // the folder named, below the target, and why
    } cases[] = {
        {"a file in the way", [](const QString& to) { testsupport::WriteAll(to + "/Abba", "a file"); }, "/Abba/Gold", "Not a directory"},
        {"a folder that takes no new names",
         [](const QString& to) {
             QDir().mkpath(to + "/Abba");
             ::chmod(QFile::encodeName(to + "/Abba").constData(), 0555);
         },
         "/Abba/Gold", "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (::geteuid() == 0 && QString(c.reason) == "Permission denied") continue;  // no mode stops root
        const QString to = dir + "/moved-" + QString::number(&c - cases);
        ASSERT_TRUE(QDir().mkpath(to));
        c.block(to);
        const auto before = TreeOf(to);
        boxes.Clear();
        boxes.Answer(ui::OK).Folder(to);
        window->mnu_Library_Move_Click();
        const auto report = Boxes("Move report");
        ASSERT_EQ(report.size(), 1);
        EXPECT_TRUE(report.at(0).text.contains("This folder could not be made: " + to + c.folder + ": " + c.reason))
            << report.at(0).text.toStdString();
        EXPECT_EQ(LibraryFolder, Main());
        for (int r = 1; r <= List().Count(); ++r) EXPECT_TRUE(RowPath(r).startsWith(Main())) << RowPath(r).toStdString();
        EXPECT_EQ(TreeOf(to), before);
        EXPECT_TRUE(testsupport::ReadAll(Note()).isEmpty());
        ::chmod(QFile::encodeName(to + "/Abba").constData(), 0755);
    }
}

}  // namespace
