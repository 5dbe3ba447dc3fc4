/*
 * Checks the core service helpers: second counts formatted as times, slash-separated path
 * splitting and joining, special folders looked up against environment variables, the file and
 * folder dialogs, and the message-loop wait. The dialog test queues canned answers on a scripted
 * session before making the calls, then reads back the session's record of every dialog shown. The
 * answers are used in the order the calls are made.
 */
#include "app/core/services.h"
#include "app/settings/dialogs.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>

// The minutes form keeps counting minutes past 59, while the duration form adds an hours field
// from 3600 on. For example, 3725 is 62 minutes 5 seconds, so "62:05", and 1 hour 2 minutes 5
// seconds, so "01:02:05". The last case is the largest qint32.
TEST(TimeFormats, MinutesSecondsAndDurations) {
    struct Case {
        qint32 seconds;
        const char* minSec;
        const char* duration;
    };
    const Case cases[] = {
        {0, "00:00", "00:00"},          {5, "00:05", "00:05"},
        {59, "00:59", "00:59"},         {125, "02:05", "02:05"},
        {3599, "59:59", "59:59"},       {3600, "60:00", "01:00:00"},
        {3725, "62:05", "01:02:05"},    {6005, "100:05", "01:40:05"},
        {36000, "600:00", "10:00:00"},  {360000, "6000:00", "100:00:00"},
        {2147483647, "35791394:07", "596523:14:07"},
    };
    for (const Case& c : cases) {
        // The streamed second count names the failing case.
        EXPECT_EQ(FormatMinSec(c.seconds), c.minSec) << c.seconds;
        EXPECT_EQ(FormatDuration(c.seconds), c.duration) << c.seconds;
    }
}

TEST(PathHelpers, SplitAndJoinWithSlashes) {
    EXPECT_EQ(GetFileNamePart("/music/Aster/a.mp3"), "a.mp3");
    EXPECT_EQ(GetFileNamePart("a.mp3"), "a.mp3");
    // A path ending in a slash has an empty file name part.
    EXPECT_EQ(GetFileNamePart("/music/"), "");
    EXPECT_EQ(GetParentFolder("/music/Aster/a.mp3"), "/music/Aster");
    EXPECT_EQ(GetParentFolder("/a.mp3"), "");
    // Only the trailing slash is dropped, so a folder path's parent is the folder itself.
    EXPECT_EQ(GetParentFolder("/music/"), "/music");
    EXPECT_EQ(AddTrailingBackslash("/music"), "/music/");
    EXPECT_EQ(AddTrailingBackslash("/music/"), "/music/");
    // An empty path still gets the slash.
    EXPECT_EQ(AddTrailingBackslash(""), "/");
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists("/no/such/drive/file.mp3"));
    // Everything from the first NUL character on is cut away.
    EXPECT_EQ(TrimAtNull(QStringLiteral("abc") + QChar(0) + "def"), "abc");
}

TEST(SpecialFolders, AreTheUsersFolders) {
    EXPECT_EQ(GetSpecialFolder(13), qEnvironmentVariable("HOME") + "/Music");
    EXPECT_EQ(GetSpecialFolder(28), qEnvironmentVariable("XDG_DATA_HOME"));
    EXPECT_EQ(GetSpecialFolder(39), qEnvironmentVariable("HOME") + "/Pictures");
    EXPECT_EQ(GetSpecialFolder(7), "");
}

TEST(Dialogs, FileDialogResultsAndFolderPicker) {
    ui::script::Session boxes;
    // The filter is a description and a pattern, each ended by a NUL character.
    const QString filter = QStringLiteral("Orvo's MP3 Tunarium Library Files (*.otl)") + QChar(0) + "*.otl" + QChar(0);
    // Four answers are queued: a three-file pick, a one-file pick, an empty save answer and a
    // folder. The fifth call has nothing queued.
    boxes.Files({"/music/Dir/a.mp3", "/music/Dir/b.mp3", "/music/Dir/c.mp3"})
        .Files({"/music/Dir/a.mp3"})
        .File("")
        .Folder("/music/Backup");
    // Several picked files come back as their shared folder followed by each bare name, all joined
    // by "|". A single file comes back as its full path.
    EXPECT_EQ(ShowFileDialog(nullptr, 1, "Add", "", filter, "/music", "mp3", true), "/music/Dir|a.mp3|b.mp3|c.mp3");
    EXPECT_EQ(ShowFileDialog(nullptr, 1, "Add", "", filter, "/music", "mp3", true), "/music/Dir/a.mp3");
    EXPECT_EQ(ShowFileDialog(nullptr, 2, "Save", "list.m3u", filter, "/music", "m3u", false), "");
    EXPECT_EQ(BrowseForFolder(), "/music/Backup");
    EXPECT_EQ(BrowseForFolder(), "") << "cancelled";
    // The unanswered fifth dialog is recorded too.
    ASSERT_EQ(boxes.Count(), 5);
    // History entry 2 is the save dialog, with its mode and its suggested file name.
    EXPECT_EQ(boxes.History().at(2).mode, 2);
    EXPECT_EQ(boxes.History().at(2).text, "list.m3u");
    EXPECT_EQ(boxes.History().at(0).filter, filter);
}

// A wait lets the message loop run (a timer due within it fires) and sleeps between events: a
// loop that only polled would keep the processor busy for the whole wait.
TEST(Waits, RunTheMessageLoopAndSleepBetweenItsEvents) {
    bool fired = false;
    // This timer can only fire if the wait runs the event loop.
    QTimer::singleShot(20, [&] { fired = true; });
    QElapsedTimer wall;
    wall.start();
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    WaitMilliseconds(300);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    // Process CPU time in milliseconds: seconds times 1000 plus nanoseconds over 1e6. A negative
    // nanosecond difference after a second rolls over is balanced by the seconds term.
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_GE(wall.elapsed(), 300);
    EXPECT_TRUE(fired);
    // Under half the wait's length in CPU time means the wait slept rather than polled.
    EXPECT_LT(cpuMs, 150) << "the wait kept the processor busy";

    // No time at all still yields once.
    fired = false;
    // A zero-delay timer needs one pass of the event loop, so this shows that a zero wait still
    // processes events.
    QTimer::singleShot(0, [&] { fired = true; });
    WaitMilliseconds(0);
    EXPECT_TRUE(fired);
}
