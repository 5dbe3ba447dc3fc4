// Quick Retag when another program puts a file at the track's path while the retag holds the
// track open: the retag writes on what the path names at its write, never on what it read
// before. The swap is made at the write-access question the retag asks of the open track, between
// its read and its rewrite.

#include "tests/tagedit/tagedit_fixture.h"

#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Run once at the next write-access question (faccessat) that asks about an open file.
std::function<void()> gAtQuestionOfOpenFile;

}  // namespace

// The C library's faccessat, with the step above before the question.
extern "C" int faccessat(int folder, const char* file, int mode, int flags) noexcept {
    using Real = int (*)(int, const char*, int, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "faccessat"));
    if (gAtQuestionOfOpenFile && (flags & AT_EMPTY_PATH) != 0) std::exchange(gAtQuestionOfOpenFile, nullptr)();
    return real(folder, file, mode, flags);
}

namespace tagedittest {
namespace {

using RetagSwapTest = TagEditTest;

ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
}

TEST_F(RetagSwapTest, AFilePutAtTheTrackAfterItsReadIsWrittenOnlyWhereItsTagChanges) {
    Track t{QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("1"), QStringLiteral("Title"),
            QStringLiteral("2001")};
    t.lengthMs = QStringLiteral("61000");
    const int row = Add(QStringLiteral("swap/1.mp3"), t);
    const QString path = RowPath(row);
    const QString other = QFileInfo(path).path() + QStringLiteral("/other.mp3");
    const auto retag = [&] {
        List().SetMultiSelect(false);
        List().SetSelectedItem(row);
        window->mnu_Retag_Track->trigger();
    };
    // The program's own output of the track, which a retag leaves as it is.
    retag();
    const QByteArray own = testsupport::ReadAll(path);
    struct Case {
        const char* what;
        bool padded;  // the track the retag reads has a padded tag: its read decides a rewrite
    } cases[] = {
        {"the track read needs no write", false},
        {"the track read needs a rewrite", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The track as the retag reads it, and the file another program puts at its path once
        // the retag has read it: the program's own output of the track, which needs no write.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(testsupport::WriteAll(path, own));
        if (c.padded) {
            ASSERT_TRUE(PadId3v2Tag(path));
        }
        ASSERT_TRUE(testsupport::WriteAll(other, own));
        const ino_t swapped = InodeOf(other);
        bool swappedIn = false;
        gAtQuestionOfOpenFile = [&] {
            swappedIn = ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
        };
        boxes.Clear();
        retag();
        gAtQuestionOfOpenFile = nullptr;
        ASSERT_TRUE(swappedIn);
        EXPECT_EQ(boxes.Count(), 0);
        // The file put there holds the retag's output already: it stays, not a copy of it.
        EXPECT_EQ(InodeOf(path), swapped);
        EXPECT_EQ(testsupport::ReadAll(path), own);
    }
}

}  // namespace
}  // namespace tagedittest
