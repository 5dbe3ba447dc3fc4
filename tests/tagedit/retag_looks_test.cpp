// Quick Retag's looks at a track's path: a retag that changes nothing looks at the path once, at
// its open; when another program puts a file at the track's path while the retag holds the track
// open, the retag writes on what the path names at its write, never on what it read before. The
// swap is made at the write-access question the retag asks of the open track, between its read
// and its rewrite.

#include "tests/tagedit/tagedit_fixture.h"

#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Run once at the next write-access question (faccessat) that asks about an open file.
std::function<void()> gAtQuestionOfOpenFile;
// The path whose looks (a status by its name) are counted, and their count.
QByteArray gLookedAt;
int gLooks = 0;

void CountLook(int folder, const char* path, int flags) {
    if (!gLookedAt.isEmpty() && folder == AT_FDCWD && (flags & AT_EMPTY_PATH) == 0 && path && gLookedAt == path) ++gLooks;
}

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library's calls, each with the step above first.
extern "C" int faccessat(int folder, const char* file, int mode, int flags) noexcept {
    static const auto real = Real<int (*)(int, const char*, int, int)>("faccessat");
    if (gAtQuestionOfOpenFile && (flags & AT_EMPTY_PATH) != 0) std::exchange(gAtQuestionOfOpenFile, nullptr)();
    return real(folder, file, mode, flags);
}

extern "C" int stat(const char* path, struct stat* st) noexcept {
    static const auto real = Real<int (*)(const char*, struct stat*)>("stat");
    CountLook(AT_FDCWD, path, 0);
    return real(path, st);
}

extern "C" int lstat(const char* path, struct stat* st) noexcept {
    static const auto real = Real<int (*)(const char*, struct stat*)>("lstat");
    CountLook(AT_FDCWD, path, 0);
    return real(path, st);
}

extern "C" int fstatat(int folder, const char* path, struct stat* st, int flags) noexcept {
    static const auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    CountLook(folder, path, flags);
    return real(folder, path, st, flags);
}

extern "C" int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* st) noexcept {
    static const auto real = Real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    CountLook(folder, path, flags);
    return real(folder, path, flags, mask, st);
}

namespace tagedittest {
namespace {

class RetagLooksTest : public TagEditTest {
protected:
    // Quick Retag > Track of the row.
    void Retag(int row) {
        List().SetMultiSelect(false);
        List().SetSelectedItem(row);
        window->mnu_Retag_Track->trigger();
    }
    // A track of the library at `relative` as the retag writes it (retagged once): a retag
    // leaves it as it is. Its row.
    int AddOwnOutput(const QString& relative) {
        Track t{QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("1"), QStringLiteral("Title"),
                QStringLiteral("2001")};
        t.lengthMs = QStringLiteral("61000");
        const int row = Add(relative, t);
        Retag(row);
        return row;
    }
};

ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
}

TEST_F(RetagLooksTest, ARetagThatChangesNothingLooksAtTheTrackOnce) {
    // The look before the open serves the decision that nothing changes: no second look at the
    // path after the read.
    const int row = AddOwnOutput(QStringLiteral("looks/1.mp3"));
    const QString path = RowPath(row);
    const QByteArray own = testsupport::ReadAll(path);
    for (QAction* command : {window->mnu_Retag_Track, window->mnu_Retag_All}) {
        SCOPED_TRACE(command->text().toStdString());
        List().SetSelectedItem(row);
        gLookedAt = QFile::encodeName(path);
        gLooks = 0;
        command->trigger();
        gLookedAt.clear();
        EXPECT_EQ(gLooks, 1);
        EXPECT_EQ(testsupport::ReadAll(path), own);
    }
}

TEST_F(RetagLooksTest, AFilePutAtTheTrackAfterItsReadIsWrittenOnlyWhereItsTagChanges) {
    const int row = AddOwnOutput(QStringLiteral("swap/1.mp3"));
    const QString path = RowPath(row);
    const QString other = QFileInfo(path).path() + QStringLiteral("/other.mp3");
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
        Retag(row);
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
