// Every writer run a second time with nothing changed leaves the track as it is: the same bytes,
// modification time and inode, no work file beside it or in the data folder, and the row and
// its record as they were.

#include "tests/tagedit/super_tagging_fixture.h"

#include "app/core/folders.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/tagedit.h"
#include "tests/support/support.h"

#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tagedittest {
namespace {

// What a write could change of a track and around it.
struct TrackState {
    QByteArray bytes;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    QStringList besideTrack, inDataFolder, row;
    QString record;
    bool operator==(const TrackState&) const = default;
};

class UnchangedWriteTest : public AlbumTest {
protected:
    void TearDown() override {
        FilenameTaggingOpen = false;
        AlbumTest::TearDown();
    }
    // A track with both tags, as another program wrote them.
    int AddTrack(const QString& name) {
        Track t{QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("3"), QStringLiteral("Song"),
                QStringLiteral("2001")};
        t.lengthMs = QStringLiteral("3000");
        return Add(QStringLiteral("same/") + name, t);
    }
    TrackState StateOf(int row) const {
        const QString path = RowPath(row);
        TrackState s;
        s.bytes = testsupport::ReadAll(path);
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.inode = st.st_ino;
        const QDir::Filters all = QDir::Files | QDir::Hidden | QDir::System;
        s.besideTrack = QDir(QFileInfo(path).absolutePath()).entryList(all, QDir::Name);
        s.inDataFolder = QDir(DataFolder).entryList(all, QDir::Name);
        s.row = List().RowTexts(row);
        s.record = StoredRecord(row);
        return s;
    }
    void SelectOnly(int row) {
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, false);
        List().SetSelected(row, true);
        List().SetSelectedItem(row);
    }
};

TEST_F(UnchangedWriteTest, EveryWriterLeavesATrackItWouldWriteAsItIsUntouched) {
    struct WriterCase {
        const char* name;
        std::function<void(int row)> write;
    } cases[] = {
        {"Quick Retag > Track", [&](int row) { SelectOnly(row); window->mnu_Retag_Track->trigger(); }},
        {"Quick Retag > All", [&](int row) { SelectOnly(row); window->mnu_Retag_All->trigger(); }},
        {"Tag Selection (both tags)",
         [&](int row) {
             SelectOnly(row);
             boxes.Input(QStringLiteral("Artist"));
             window->mnu_Tag_sel_Artist->trigger();
         }},
        {"the panel's Write", [&](int row) { ClickRow(row); window->Command_Write_Tag2->click(); }},
        {"the album window (both tags)",
         [&](int row) {
             SelectOnly(row);
             album->Form_Activate();
             album->CommandOK_Click();
         }},
        {"the filename window (both tags)",
         [&](int row) {
             FilenameTag* ft = OpenFilenameWindow();
             ASSERT_TRUE(ft);
             ClickRow(row);
             ft->FT_Command_Write_Tag->click();
         }},
    };
    int n = 0;
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = AddTrack(QStringLiteral("%1.mp3").arg(++n));
        // The first write makes the program's own output of the track; the second changes
        // nothing.
        c.write(row);
        const TrackState first = StateOf(row);
        ASSERT_NE(first.bytes, QByteArray());
        const int recordWrites = TrackRecordBatch::Writes();
        c.write(row);
        EXPECT_TRUE(StateOf(row) == first);
        EXPECT_EQ(TrackRecordBatch::Writes(), recordWrites);
        for (const auto& shown : boxes.History()) EXPECT_NE(shown.title, QStringLiteral("Tag update error"));
    }
}

}  // namespace
}  // namespace tagedittest
