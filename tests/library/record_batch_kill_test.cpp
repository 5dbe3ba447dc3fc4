// Relocate and Rename of many tracks killed right after their batch's records reached the
// journal, before the old names they hold went: the next load has every track at its new name,
// once. This program stands in for the system's flush calls (tests/support/failing_flush.h) so
// that a forked run can end with SIGKILL the moment the journal holding its records has been
// flushed.

#include "tests/tracks/trackstest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"
#include "tests/support/failing_flush.h"
#include "tests/support/support.h"

#include <QDir>
#include <QCoreApplication>
#include <QDirIterator>
#include <QEvent>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True when `fd` is the record file's journal holding entries (more than its magic and the
// record file's identity).
bool IsJournalWithEntries(int fd) {
    char link[4096];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(proc.constData(), link, sizeof link - 1);
    if (n <= 0) return false;
    const QByteArray target(link, static_cast<qsizetype>(n));
    struct stat st {};
    return target.endsWith(".journal") && ::fstat(fd, &st) == 0 && st.st_size > 16;
}

// Lets every flush through, and ends the process the moment the journal with entries has been flushed.
bool KillAfterTheJournal(long, int fd) {
    if (IsJournalWithEntries(fd)) ::kill(::getpid(), SIGKILL);
    return true;
}

}  // namespace

using namespace trackstest;

namespace {

using RecordBatchKill = TracksTest;

// The paths of the regular files under `folder`.
QStringList FilesUnder(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    out.sort();
    return out;
}

TEST_F(RecordBatchKill, AKillBetweenTheJournalAndTheOldNamesLeavesEveryTrackOnceAtItsNewName) {
    struct Case {
        const char* name;
        void (Base::*command)();
        QStringList before, after;  // in the music folder
    };
    const Case cases[] = {
        {"rename",
         &Base::mnu_Library_Rename_All_Click,
         {"R/x.mp3", "R/y.mp3", "R/z.mp3"},
         {"R/Abba - Gold - 01 - One.mp3", "R/Cure - Wish - 02 - Two.mp3", "R/Queen - Jazz - 03 - Three.mp3"}},
        {"relocate",
         &Base::mnu_Library_Relocate_Selection_Click,
         {"G/x.mp3", "G/y.mp3", "G/z.mp3"},
         {"A/Abba/Gold/x.mp3", "C/Cure/Wish/y.mp3", "Q/Queen/Jazz/z.mp3"}},
    };
    const Tags tags[] = {Tags{"Abba", "Gold", "1", "One", "2000", "Pop"}, Tags{"Cure", "Wish", "2", "Two", "2000", "Pop"},
                         Tags{"Queen", "Jazz", "3", "Three", "2000", "Pop"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLibrary();
        const QStringList others = FilesUnder(Music());  // left by the cases before
        QList<QByteArray> bytes;
        for (int k = 0; k < 3; ++k) {
            AddTrack(c.before.at(k), tags[k]);
            bytes << testsupport::ReadAll(Music(c.before.at(k)));
        }
        for (int r = 1; r <= 3; ++r) List().SetSelected(r, true);
        List().SetSelectedItem(1);
        boxes.Answer(ui::Yes);  // Rename > All asks first

        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            testsupport::QuietForkedChild(window.get());
            static failingflush::FailingDisk disk(KillAfterTheJournal);
            (window.get()->*c.command)();
            ::_exit(3);  // the journal was never flushed with the records
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // Killed with both names of each track on the disk.
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(QFileInfo(Music(c.before.at(k))).isFile()) << c.before.at(k).toStdString();
            EXPECT_TRUE(QFileInfo(Music(c.after.at(k))).isFile()) << c.after.at(k).toStdString();
        }

        window->LoadLibraryFile(otl);
        ASSERT_EQ(List().Count(), 3);
        QStringList rows;
        for (int r = 1; r <= 3; ++r) {
            rows << RowPath(r);
            EXPECT_EQ(RecordText(TrackIdFromText(List().SubItem(r, FieldId))), List().RowTexts(r).join(QLatin1Char('|')));
        }
        rows.sort();
        QStringList expected;
        for (const QString& path : c.after) expected << Music(path);
        EXPECT_EQ(rows.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
        QStringList files = others + expected;
        files.sort();
        EXPECT_EQ(FilesUnder(Music()).join(QLatin1Char('\n')).toStdString(), files.join(QLatin1Char('\n')).toStdString());
        for (int k = 0; k < 3; ++k) EXPECT_EQ(testsupport::ReadAll(Music(c.after.at(k))), bytes.at(k));
    }
}

}  // namespace
