// The tag writers on a disk whose flushes fail (tests/support/failing_flush.h). A track's own
// replacement flushes at once and its failure is said as a failed tag write; the flush that a
// command's batch makes at its end (the library's records) is the one checked here: every
// writer says that not everything reached the disk, with the system's reason.

#include "tests/tagedit/tagedit_fixture.h"
#include "tests/support/failing_flush.h"

#include "app/tagedit/filename_tag.h"
#include "app/tagedit/super_tagging.h"
#include "app/tags/id3.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <functional>
#include <cstring>
#include <cstdio>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A flush of a track file (an MP3 file or its work copy) or of a folder: these pass, so that
// the tracks are written and only the batch's own flush fails.
bool OfATrackOrAFolder(long call, int fd) {
    if (call == SYS_syncfs) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return true;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    const char* name = std::strrchr(path, '/');
    return std::strstr(path, ".mp3") != nullptr ||
           !fs::KeyOfNameBeside(QFile::decodeName(name ? name + 1 : path)).isEmpty();
}

}  // namespace

namespace tagedittest {
namespace {

const QString kReason = QString::fromLocal8Bit(std::strerror(EIO));

// Every flush but a track's or a folder's fails while it lives.
struct FailingDisk : failingflush::FailingDisk {
    FailingDisk() : failingflush::FailingDisk(&OfATrackOrAFolder) {}
};
const int& gFailedFlushes = failingflush::gFailed;

class TagFlushFailure : public TagEditTest {
protected:
    void SetUp() override {
        TagEditTest::SetUp();
        for (int i = 1; i <= 2; ++i) {
            Track t{QStringLiteral("Artist %1").arg(i), QStringLiteral("Album"), QString::number(i),
                    QStringLiteral("Title %1").arg(i), QStringLiteral("2001")};
            rows << Add(QStringLiteral("flush/%1.mp3").arg(i), t);
        }
        for (const int r : rows) List().SetSelected(r, true);
        boxes.Clear();
    }
    // The boxes that said the disk failed, each with the system's reason.
    int DiskFailureBoxes() const {
        int n = 0;
        for (const auto& s : boxes.History()) {
            if (!s.text.startsWith(QStringLiteral("Not everything could be written to the disk:"))) continue;
            EXPECT_TRUE(s.text.endsWith(kReason)) << s.text.toStdString();
            ++n;
        }
        return n;
    }
    QVector<int> rows;
};

TEST_F(TagFlushFailure, QuickRetagAllSaysSo) {
    {
        FailingDisk disk;
        window->mnu_Retag_All->trigger();
        EXPECT_GT(gFailedFlushes, 0);
    }
    EXPECT_EQ(DiskFailureBoxes(), 1);
}

TEST_F(TagFlushFailure, QuickRetagOfASelectionAndOfAnAlbumSaySo) {
    for (QAction* command : {window->mnu_Retag_Selection, window->mnu_Retag_Album}) {
        SCOPED_TRACE(command->text().toStdString());
        boxes.Clear();
        {
            FailingDisk disk;
            command->trigger();
            EXPECT_GT(gFailedFlushes, 0);
        }
        EXPECT_EQ(DiskFailureBoxes(), 1);
    }
}

TEST_F(TagFlushFailure, TagSelectionSaysSo) {
    boxes.Input(QStringLiteral("New Artist"));
    {
        FailingDisk disk;
        window->mnu_Tag_sel_Artist->trigger();
        EXPECT_GT(gFailedFlushes, 0);
    }
    EXPECT_EQ(DiskFailureBoxes(), 1);
}

// The writers of one track: the panel's Write, Quick Retag > Track, the filename window's Write
// and the album window's OK.
TEST_F(TagFlushFailure, TheOneTrackWritersAndTheTagWindowsSaySo) {
    const struct {
        const char* name;
        std::function<void()> write;
    } writers[] = {
        {"panel", [&] {
             ClickRow(rows[0]);
             window->Tag2_Text_Title->setText(QStringLiteral("Changed"));
             window->Command_Write_Tag2->click();
         }},
        {"retag track", [&] {
             List().SetSelectedItem(rows[0]);
             window->mnu_Retag_Track->trigger();
         }},
        {"filename window", [&] {
             window->mnu_Extra_Filename_Tag->trigger();
             auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
             ASSERT_TRUE(ft);
             ft->FT_Check_Autoselect->setChecked(false);
             ClickRow(rows[1]);
             ft->FT_Command_Write_Tag->click();
             ft->Command2_Click();
         }},
        {"album window", [&] {
             SuperTagging* album = window->AlbumTagWindow();
             album->SettleMilliseconds = 0;
             AlbumConvertMode = false;
             List().SetSelectedItem(rows[0]);
             List().SetSelected(rows[1], true);
             album->Form_Activate();
             album->TextAlbum->setText(QStringLiteral("Other Album"));
             album->CommandOK_Click();
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        boxes.Clear();
        {
            FailingDisk disk;
            w.write();
            EXPECT_GT(gFailedFlushes, 0);
        }
        EXPECT_EQ(DiskFailureBoxes(), 1);
    }
}

}  // namespace
}  // namespace tagedittest
