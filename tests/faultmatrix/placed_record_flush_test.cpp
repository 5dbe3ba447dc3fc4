// A track put into its album folder by a command that holds no durability batch (Add MP3,
// Relocate of one track): the record that names the new place is written through a new record
// file, which takes the old one's name before its folder is flushed. When that flush fails the
// write reports a failure although the new record is in place; the new name of the track must
// not be taken back then, or the record names a file that is gone.

#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <ostream>

namespace {

using namespace maintest;
using faultcalls::Calls;

// The path an open descriptor names.
QString PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    return n > 0 ? QFile::decodeName(QByteArray(target, static_cast<int>(n))) : QString();
}

class PlacedRecordFlush;

struct PlacingCommand {
    const char* name;
    const char* relative;  // where the track is placed
    int newRows;           // rows the command adds
    std::function<void(PlacedRecordFlush&)> build;
    std::function<void(PlacedRecordFlush&)> run;
};

void PrintTo(const PlacingCommand& c, std::ostream* os) { *os << c.name; }

class PlacedRecordFlush : public MaintenanceTest, public ::testing::WithParamInterface<PlacingCommand> {
public:
    using MaintenanceTest::boxes;
    using MaintenanceTest::List;
    using MaintenanceTest::Music;
    using MaintenanceTest::Outside;
    using MaintenanceTest::window;

protected:
    void TearDown() override {
        faultcalls::Disarm();
        MaintenanceTest::TearDown();
    }
    // Every row names an existing, whole file of its track.
    void ExpectRowsNameWholeFiles(const char* when) {
        for (int r = 1; r <= List().Count(); ++r) {
            const QString path = RowPath(r);
            EXPECT_TRUE(QFileInfo(path).isFile()) << when << ": row " << r << " names a missing file " << path.toStdString();
            EXPECT_EQ(QFileInfo(path).size(), QFileInfo(Outside("new.mp3")).size()) << when << ": " << path.toStdString();
        }
    }
};

TEST_P(PlacedRecordFlush, AFailedFlushOfTheRecordsFolderIsSaidAndTheRowNamesItsFile) {
    const PlacingCommand& command = GetParam();
    OpenLibrary();
    ASSERT_FALSE(HasFatalFailure());
    MakeTrack(Outside("new.mp3"), Tags(QStringLiteral("Band"), QStringLiteral("Disc"), QStringLiteral("new")));
    command.build(*this);
    ASSERT_FALSE(HasFatalFailure());
    const int rowsBefore = List().Count();
    const QString placed = Music(QString::fromLatin1(command.relative));
    const QString recordsFolder = QFileInfo(TrackRecordFile).absolutePath();
    // From the moment the track has its new name the disk fails to flush the record file's
    // folder: the flush that would make the record naming that name last.
    bool failing = false;
    Calls().failFlush = [&](int fd) {
        failing = failing || QFileInfo::exists(placed);
        return failing && PathOf(fd) == recordsFolder;
    };
    faultcalls::Arm();
    command.run(*this);
    const int failed = Calls().failedFlushes;
    faultcalls::Disarm();
    ASSERT_GT(failed, 0) << "the record's folder was never flushed after the track was placed";

    EXPECT_FALSE(Boxes(QStringLiteral("Relocate failure")).isEmpty()) << "the failure is not said";
    EXPECT_EQ(List().Count(), rowsBefore + command.newRows);
    ExpectRowsNameWholeFiles("after the run");
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    ExpectRowsNameWholeFiles("after a restart");
}

const PlacingCommand kPlacingCommands[] = {
    {"AddMp3", "Band/Disc/new.mp3", 1, [](PlacedRecordFlush&) {},
     [](PlacedRecordFlush& test) {
         test.boxes.File(test.Outside("new.mp3"));
         test.window->mnu_Library_Add_MP3_Click();
     }},
    {"RelocateTrack", "Band/Disc/t.mp3", 0,
     [](PlacedRecordFlush& test) {
         const QString track = test.Music(QStringLiteral("misc/t.mp3"));
         QDir().mkpath(QFileInfo(track).absolutePath());
         QFile::copy(test.Outside("new.mp3"), track);
         EXPECT_TRUE(test.window->Add_MP3(track));
     },
     [](PlacedRecordFlush& test) {
         test.List().SetSelectedItem(test.List().Count());
         test.window->mnu_Library_Relocate_Track_Click();
     }},
};

INSTANTIATE_TEST_SUITE_P(WithoutABatch, PlacedRecordFlush, ::testing::ValuesIn(kPlacingCommands),
                         [](const ::testing::TestParamInfo<PlacingCommand>& info) { return std::string(info.param.name); });

}  // namespace
