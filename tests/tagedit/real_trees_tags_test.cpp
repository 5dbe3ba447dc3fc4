// The tag writers in trees as users keep them: read-only tracks (run in an unprivileged child,
// as root ignores permissions), the user's own files named like work files beside a track, a
// link at a track's name, and Tag Selection writing both tags or neither.

#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/folders.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tagedittest {
namespace {

using testsupport::ReadAll;

// A user id and group of the child's own, which owns nothing else on the machine.
constexpr uid_t kChildUser = 47011;
constexpr gid_t kChildGroup = 47011;

class RealTreesTagsTest : public TagEditTest {
protected:
    Track Sample(int i) {
        Track t{QStringLiteral("Artist %1").arg(i), QStringLiteral("Album"), QString::number(i),
                QStringLiteral("Title %1").arg(i), QStringLiteral("2001")};
        t.lengthMs = QStringLiteral("61000");
        return t;
    }
    // The writers of the window on `row`: the panels' two Write buttons, Quick Retag and Tag
    // Selection (the artist), each named.
    QList<QPair<QString, std::function<void()>>> Writers(int row) {
        return {
            {QStringLiteral("Write ID3v1.1"),
             [this, row] {
                 ClickRow(row);
                 window->Tag1_Text_Title->setText(QStringLiteral("v1 new"));
                 window->Command_Write_Tag1->click();
             }},
            {QStringLiteral("Write ID3v2.3"),
             [this, row] {
                 ClickRow(row);
                 window->Tag2_Text_Title->setText(QStringLiteral("v2 new"));
                 window->Command_Write_Tag2->click();
             }},
            {QStringLiteral("Quick Retag"),
             [this, row] {
                 List().SetMultiSelect(false);
                 List().SetSelectedItem(row);
                 window->mnu_Retag_Track->trigger();
             }},
            {QStringLiteral("Tag Selection"),
             [this, row] {
                 List().SetMultiSelect(false);
                 List().SetSelectedItem(row);
                 List().SetMultiSelect(true);
                 List().SetSelected(row, true);
                 boxes.Input(QStringLiteral("New Artist"));
                 window->mnu_Tag_sel_Artist->trigger();
             }},
        };
    }
};

// Runs `body` in a forked child as a user of its own (the scratch tree handed to that user
// first) and gives back what it wrote to its pipe; "skip: ..." when the child could not become
// that user.
QByteArray RunAsUnprivilegedChild(const std::function<QByteArray()>& body) {
    QDirIterator it(testsupport::TempHome(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    ::lchown(QFile::encodeName(testsupport::TempHome()).constData(), kChildUser, kChildGroup);
    while (it.hasNext()) ::lchown(QFile::encodeName(it.next()).constData(), kChildUser, kChildGroup);
    int ends[2];
    if (::pipe(ends) != 0) return "skip: no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "skip: no fork";
    if (pid == 0) {
        ::close(ends[0]);
        testsupport::QuietForkedChild(nullptr, 60);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kChildGroup) != 0 || ::setuid(kChildUser) != 0) {
            (void)!::write(ends[1], "skip: cannot drop to a user of its own", 38);
            ::_exit(0);
        }
        const QByteArray report = body();
        (void)!::write(ends[1], report.constData(), size_t(report.size()));
        ::_exit(0);
    }
    ::close(ends[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, int(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The scratch tree is this user's again (the notes' key among it: a key in a folder of
    // another user's is never used).
    QDirIterator back(testsupport::TempHome(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    ::lchown(QFile::encodeName(testsupport::TempHome()).constData(), ::geteuid(), ::getegid());
    while (back.hasNext()) ::lchown(QFile::encodeName(back.next()).constData(), ::geteuid(), ::getegid());
    if (!WIFEXITED(status)) report += "\nthe child ended by signal " + QByteArray::number(WTERMSIG(status));
    return report;
}

// A track the user made read-only (0444) is refused by every writer, with one message naming
// it, and stays byte for byte; a writable track beside it is written by the same user.
TEST_F(RealTreesTagsTest, EveryWriterRefusesAReadOnlyTrackWithOneMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the scratch tree to a user of its own";
    const int locked = Add(QStringLiteral("ro/1.mp3"), Sample(1));
    const int open = Add(QStringLiteral("ro/2.mp3"), Sample(2));
    const QString lockedPath = RowPath(locked), openPath = RowPath(open);
    const QByteArray report = RunAsUnprivilegedChild([&] {
        QByteArray out;
        if (::chmod(QFile::encodeName(lockedPath).constData(), 0444) != 0) return QByteArray("chmod failed");
        const QByteArray before = ReadAll(lockedPath);
        for (const auto& [name, run] : Writers(locked)) {
            boxes.Clear();
            run();
            int readOnly = 0, others = 0;
            for (const auto& shown : boxes.History()) {
                if (shown.kind != QStringLiteral("msgbox")) continue;
                if (shown.title == QStringLiteral("Read-only track") &&
                    shown.text == "The following track is read-only; its tags were not written:\n\r" + lockedPath)
                    ++readOnly;
                else
                    ++others;
            }
            out += name.toUtf8() + ": " + QByteArray::number(readOnly) + " read-only, " + QByteArray::number(others) +
                   " other boxes, " + (ReadAll(lockedPath) == before ? "unchanged" : "changed") + "\n";
        }
        const QByteArray openBefore = ReadAll(openPath);
        boxes.Clear();
        Writers(open).at(1).second();
        out += QByteArray("writable: ") + (ReadAll(openPath) != openBefore ? "written" : "not written") + "\n";
        return out;
    });
    if (report.startsWith("skip: ")) GTEST_SKIP() << report.mid(6).toStdString();
    EXPECT_EQ(report, "Write ID3v1.1: 1 read-only, 0 other boxes, unchanged\n"
                      "Write ID3v2.3: 1 read-only, 0 other boxes, unchanged\n"
                      "Quick Retag: 1 read-only, 0 other boxes, unchanged\n"
                      "Tag Selection: 1 read-only, 0 other boxes, unchanged\n"
                      "writable: written\n");
}

// A command over many tracks names the read-only ones in one message at its end, not in one box
// per track (a collection the user cannot write asked for a click per track), and writes the
// others: Quick Retag > All, Quick Retag > Selection and Tag Selection over three read-only
// tracks and a writable one.
TEST_F(RealTreesTagsTest, ACommandOverManyTracksNamesTheReadOnlyOnesInOneMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the scratch tree to a user of its own";
    QStringList locked;
    for (int i = 1; i <= 3; ++i) locked << RowPath(Add(QStringLiteral("many-ro/%1.mp3").arg(i), Sample(i)));
    const int open = Add(QStringLiteral("many-ro/4.mp3"), Sample(4));
    const QString openPath = RowPath(open);
    const QByteArray report = RunAsUnprivilegedChild([&] {
        QByteArray out;
        QList<QByteArray> before;
        for (const QString& path : std::as_const(locked)) {
            if (::chmod(QFile::encodeName(path).constData(), 0444) != 0) return QByteArray("chmod failed");
            before << ReadAll(path);
        }
        const auto selectAll = [this] {
            List().SetMultiSelect(false);
            List().SetSelectedItem(1);
            List().SetMultiSelect(true);
            for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, true);
        };
        const QList<QPair<QByteArray, std::function<void()>>> commands = {
            {"Quick Retag > All", [&] { selectAll(); window->mnu_Retag_All->trigger(); }},
            {"Quick Retag > Selection", [&] { selectAll(); window->mnu_Retag_Selection->trigger(); }},
            {"Tag Selection",
             [&] {
                 selectAll();
                 boxes.Input(QStringLiteral("New Artist"));
                 window->mnu_Tag_sel_Artist->trigger();
             }},
        };
        const QString expected = "3 tracks are read-only; their tags were not written:\n\r" + locked.join("\n\r");
        // A written track is replaced by its rewritten copy: another file under its name (its
        // tag is padded before each command, so that Quick Retag has it to rewrite).
        const auto inode = [&openPath] {
            struct stat st {};
            return ::stat(QFile::encodeName(openPath).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        for (const auto& [name, run] : commands) {
            if (!PadId3v2Tag(openPath)) return QByteArray("could not pad the tag");
            const ino_t openBefore = inode();
            boxes.Clear();
            run();
            int readOnly = 0, others = 0;
            for (const auto& shown : boxes.History()) {
                if (shown.kind != QStringLiteral("msgbox")) continue;
                if (shown.title == QStringLiteral("Read-only track") && shown.text == expected) ++readOnly;
                else ++others;
            }
            bool unchanged = true;
            for (int i = 0; i < locked.size(); ++i) unchanged = unchanged && ReadAll(locked.at(i)) == before.at(i);
            out += name + ": " + QByteArray::number(readOnly) + " read-only, " + QByteArray::number(others) +
                   " other boxes, " + (unchanged ? "unchanged" : "changed") + ", writable " +
                   (inode() != openBefore ? "written" : "not written") + "\n";
        }
        return out;
    });
    if (report.startsWith("skip: ")) GTEST_SKIP() << report.mid(6).toStdString();
    EXPECT_EQ(report.toStdString(), "Quick Retag > All: 1 read-only, 0 other boxes, unchanged, writable written\n"
                      "Quick Retag > Selection: 1 read-only, 0 other boxes, unchanged, writable written\n"
                      "Tag Selection: 1 read-only, 0 other boxes, unchanged, writable written\n");
}

// The user's files named like work files beside a track ("03.mp3.~backup", "03.mp3.~abc123")
// stay through every writer; a work file of the program's own beside it goes.
TEST_F(RealTreesTagsTest, TheUsersFilesBesideATrackStayThroughEveryWriter) {
    const int row = Add(QStringLiteral("w/03.mp3"), Sample(3));
    const QString folder = QFileInfo(RowPath(row)).path();
    const QStringList users = {"03.mp3.~backup", "03.mp3.~abc123", "03.mp3.~Ab12Cd"};
    for (const auto& [name, run] : Writers(row)) {
        SCOPED_TRACE(name.toStdString());
        for (const QString& file : users) ASSERT_TRUE(testsupport::WriteAll(folder + "/" + file, "the user's"));
        ASSERT_TRUE(testsupport::WriteAll(folder + "/" + librarytest::WorkName("03.mp3"), "a cut copy"));
        boxes.Clear();
        run();
        for (const QString& file : users) EXPECT_EQ(ReadAll(folder + "/" + file), "the user's") << file.toStdString();
        if (name != QStringLiteral("Write ID3v1.1")) {  // patched in place: no copy is made beside the track
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + librarytest::WorkName("03.mp3")));
        }
    }
}

// Quick Retag > All over a folder of several tracks takes away the work files that a killed run
// left beside each of them (the folder is listed once for the whole command), and no user's file.
TEST_F(RealTreesTagsTest, RetagAllTakesAwayTheLeftoversOfEveryTrackOfAFolder) {
    const int first = Add(QStringLiteral("many/01.mp3"), Sample(1));
    Add(QStringLiteral("many/02.mp3"), Sample(2));
    Add(QStringLiteral("many/03.mp3"), Sample(3));
    const QString folder = QFileInfo(RowPath(first)).path();
    for (const char* name : {"01.mp3", "02.mp3", "03.mp3"})
        ASSERT_TRUE(testsupport::WriteAll(folder + "/" + librarytest::WorkName(name), "a cut copy"));
    ASSERT_TRUE(testsupport::WriteAll(folder + "/02.mp3.~backup", "the user's"));
    List().SetSelectedItem(first);
    window->mnu_Retag_All->trigger();
    for (const char* name : {"01.mp3", "02.mp3", "03.mp3"})
        EXPECT_FALSE(QFileInfo::exists(folder + "/" + librarytest::WorkName(name))) << name;
    EXPECT_EQ(ReadAll(folder + "/02.mp3.~backup"), "the user's");
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{"01.mp3", "02.mp3", "02.mp3.~backup", "03.mp3"}));
}

// Tag Selection writes both tags in one replacement: when the track cannot be replaced (its
// folder takes no new name), neither tag changes, the ID3v1.1 block included.
TEST_F(RealTreesTagsTest, TagSelectionWritesBothTagsOrNeither) {
    const int row = Add(QStringLiteral("both/1.mp3"), Sample(1));
    const QString path = RowPath(row);
    const QByteArray before = ReadAll(path);
    ASSERT_EQ(before.right(128).left(3), "TAG");
    if (!SetFolderLocked(QFileInfo(path).path(), true)) GTEST_SKIP() << "folders cannot be locked here";
    Writers(row).at(3).second();
    SetFolderLocked(QFileInfo(path).path(), false);
    EXPECT_EQ(ReadAll(path), before);
    int failures = 0;
    for (const auto& shown : boxes.History()) failures += shown.title == QStringLiteral("Tag update error");
    EXPECT_EQ(failures, 1);

    // Written: both tags.
    boxes.Clear();
    Writers(row).at(3).second();
    EXPECT_EQ(MutagenFrames(path).value(QStringLiteral("TPE1")), QStringLiteral("New Artist"));
    EXPECT_EQ(ReadAll(path).right(128).mid(33, 10), QByteArray("New Artist"));
}

// A row whose file is a link (the user's own, in the library tree) is written through it: the
// file it names takes the new tag, and the link stays a link.
TEST_F(RealTreesTagsTest, AWriterKeepsTheUsersLinkAndWritesTheFileItNames) {
    const int row = Add(QStringLiteral("l/real.mp3"), Sample(1));
    const QString real = RowPath(row);
    const QString link = QFileInfo(real).path() + QStringLiteral("/link.mp3");
    ASSERT_EQ(::symlink("real.mp3", QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(window->Add_MP3(link));
    const int linkRow = List().Count();
    boxes.Clear();
    Writers(linkRow).at(1).second();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(MutagenFrames(real).value(QStringLiteral("TIT2")), QStringLiteral("v2 new"));
}

// A track of a 255-byte name on another filesystem than the data folder (where the writers
// build the new file): the new file is copied beside the track under a work name that fits.
TEST_F(RealTreesTagsTest, AWriterReplacesATrackOfA255ByteNameOnAnotherFilesystem) {
    QTemporaryDir other(QStringLiteral("/dev/shm/tunarium-tags-XXXXXX"));
    struct stat a {}, b {};
    if (!other.isValid() || ::stat(QFile::encodeName(DataFolder).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second filesystem (/dev/shm)";
    const QString path = other.path() + "/" + QString(251, QLatin1Char('n')) + ".mp3";
    MakeTaggedTrack(path, Sample(1));
    const QByteArray audio = AudioBytes(path);
    ASSERT_TRUE(window->Add_MP3(path));
    const int row = List().Count();
    boxes.Clear();
    Writers(row).at(1).second();
    EXPECT_EQ(boxes.Count(), 0) << (boxes.Count() ? boxes.Last().text.toStdString() : std::string());
    EXPECT_EQ(MutagenFrames(path).value(QStringLiteral("TIT2")), QStringLiteral("v2 new"));
    EXPECT_EQ(AudioBytes(path), audio);
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

}  // namespace
}  // namespace tagedittest
