// The note key's making on real filesystems: killed before each of its calls (each file call and
// each flush), then another program's flush on the same filesystem, then a power cut. The key's
// data folder lies on a loop-mounted image; the key is made in a child process (a fork of this
// one, which never reads the key itself) that ends at the entry of its n-th file call
// (faultmatrix_calls.cpp) or of its n-th flush (flush_kill.cpp). This process then writes and
// flushes a file of its own on the image and copies the image: the copy is what the disk holds
// had the power gone then. The copy holds no key or a whole one (a work file beside it at most).
// With the copy mounted in its place, the next start (a process of its own) has a key with which
// every note of the program is sealed and checked (the Library > Move note, the moves note of
// Relocate and Rename, the tag writers' undo journal and writing note), no name but the key's is
// left in its folder, a whole key left by the cut is the one used, and at most one box is said;
// a start after it uses the same key and says nothing.
//
// Every point on ext4, btrfs and XFS (FAULTMATRIX_IMAGE_POINTS=n: at most n of them). Needs root
// and loop devices; skipped with the reason otherwise.

#include "platform/fs/notes.h"
#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/faultmatrix/flush_kill.h"
#include "tests/support/loop_mount.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using faultcalls::Calls;
using testsupport::ImageKind;
using testsupport::ReadAll;

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// The notes the commands seal, each bound to a record file on the image.
const char* const kNoteKinds[] = {"library-move", "moves", "undo", "writing"};

class NoteKeyImageCuts : public ::testing::TestWithParam<const ImageKind*> {
protected:
    void SetUp() override {
        kind = GetParam();
        if (const QString refused = testsupport::ImagesRefused(*kind); !refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
        images = testsupport::NewScratchFolder(QStringLiteral("images"));
        mount = images + "/mnt";
        const QString image = images + "/work.img";
        const QString made = testsupport::MakeImage(*kind, image);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        if (const QString refused = testsupport::MountImage(*kind, image, mount); !refused.isEmpty())
            GTEST_SKIP() << "cannot mount a loop-mounted " << kind->type << " image: " << refused.toStdString();
        mounted = true;
        // The user's data folder, without the program's folder in it yet.
        ASSERT_TRUE(QDir().mkpath(mount + "/data"));
        Unmount();
        pristine = images + "/pristine.img";
        ASSERT_TRUE(QFile::rename(image, pristine));
        dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", Native(mount + "/data"));
    }
    void TearDown() override {
        if (!dataHome.isNull()) qputenv("XDG_DATA_HOME", dataHome);
        Unmount();
        if (!images.isEmpty()) QDir(images).removeRecursively();
    }
    void Mount(const QString& image) {
        const QString refused = testsupport::MountImage(*kind, image, mount);
        ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
        mounted = true;
    }
    void Unmount() {
        if (mounted) testsupport::UnmountImage(mount);
        mounted = false;
    }
    QString KeyFolder() const { return mount + "/data/OrvoTunarium"; }
    QStringList Names() const {
        return QDir(KeyFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Makes the key in a child process that ends at the entry of file call `call` or of flush
    // `flush` (0: never). The child's exit: 0 when it ran through and a note was sealed.
    int MakeKey(int call, int flush, int* fileCalls = nullptr, int* flushes = nullptr) {
        int pipes[2];
        if (::pipe(pipes) != 0) return -1;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            ::close(pipes[0]);
            ::alarm(60);
            Calls().killAt = call;
            faultcalls::Arm();
            flushkill::Arm(flush);
            const bool sealed = fs::SealNote(fs::NoteBinding("moves", mount + "/Library.tri"), "entry").size() == 32;
            const int counts[2] = {Calls().fileCalls, flushkill::Flushes()};
            flushkill::Disarm();
            faultcalls::Disarm();
            ::_exit(::write(pipes[1], counts, sizeof counts) == sizeof counts && sealed ? 0 : 1);
        }
        ::close(pipes[1]);
        int counts[2] = {0, 0};
        const bool read = ::read(pipes[0], counts, sizeof counts) == ssize_t(sizeof counts);
        ::close(pipes[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (read && fileCalls) *fileCalls = counts[0];
        if (read && flushes) *flushes = counts[1];
        if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? -SIGKILL : -2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    // Another program writes a file of its own on the image's filesystem and flushes it.
    void AnotherProgramsFlush() {
        const int fd = ::open(Native(mount + "/another-program.txt").constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "saved\n", 6), 6);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }

    // What the cut left, as it stands: no key, or a whole key of the user's alone (a work file
    // beside it the next start clears). "" when so.
    QString JudgeLeft() const {
        struct stat st {};
        if (::lstat(Native(KeyFolder() + "/notes.key").constData(), &st) != 0) return QString();
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 077) != 0)
            return QStringLiteral("the key is there but not the user's alone with one name");
        return st.st_size == 32 ? QString() : QStringLiteral("the key holds %1 bytes").arg(st.st_size);
    }

    // A start in a process of its own: every note kind is sealed and its seal holds, no name but
    // the key's is left in its folder (but a key set aside, when said now or by an earlier start:
    // it stays for the user), a whole key that stood
    // there is the one used, and at most `mostNotices` boxes are said. "" when all holds.
    QString JudgeStart(int mostNotices) const {
        const QString key = KeyFolder() + "/notes.key";
        struct stat st {};
        const bool whole = ::lstat(Native(key).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                           (st.st_mode & 077) == 0 && st.st_size == 32;
        const QByteArray before = whole ? ReadAll(key) : QByteArray();
        const QStringList namesBefore = Names();
        const int result = testsupport::RunInChild(
            [&] {
                int notices = 0;
                fs::SetNoteKeyNoticeHandler([&](const QString&) { ++notices; });
                for (const char* noteKind : kNoteKinds) {
                    const QByteArray binding = fs::NoteBinding(noteKind, mount + "/Library.tri");
                    const QByteArray seal = fs::SealNote(binding, "entry");
                    if (seal.size() != 32 || !fs::NoteSealHolds(binding, "entry", seal)) return 1;
                }
                for (const QString& name : Names())
                    if (name != QLatin1String("notes.key") &&
                        !(name.startsWith("notes.key.set-aside-") && (notices > 0 || namesBefore.contains(name))))
                        return 2;
                if (whole && ReadAll(key) != before) return 3;
                return notices <= mostNotices ? 0 : 4;
            },
            0, 30);
        switch (result) {
            case 0: return QString();
            case 1: return QStringLiteral("a note could not be sealed");
            case 2: return QStringLiteral("names left: ") + Names().join(' ');
            case 3: return QStringLiteral("the whole key was replaced");
            case 4: return QStringLiteral("more boxes than %1 were said").arg(mostNotices);
            default: return QStringLiteral("the start ended with %1").arg(result);
        }
    }

    const ImageKind* kind = nullptr;
    QString images, mount, pristine;
    QByteArray dataHome;
    bool mounted = false;
};

TEST_P(NoteKeyImageCuts, KilledBeforeAnyCallThenAnotherProgramsFlushThenACutTheNextStartSealsEveryNote) {
    // The making's file calls and flushes, counted once.
    const QString work = images + "/work.img";
    ASSERT_TRUE(testsupport::SparseCopy(pristine, work));
    Mount(work);
    int fileCalls = 0, flushes = 0;
    ASSERT_EQ(MakeKey(0, 0, &fileCalls, &flushes), 0) << "the key was not made";
    Unmount();
    ASSERT_GT(fileCalls, 2) << "the key's making made fewer file calls than it writes and names";
    ASSERT_GT(flushes, 0) << "the key's making flushed nothing";

    struct Point {
        int call, flush;
    };
    QVector<Point> points;
    for (int k = 1; k <= fileCalls; ++k) points.append({k, 0});
    for (int f = 1; f <= flushes; ++f) points.append({0, f});
    QStringList failures;
    for (const int i : testsupport::ImageCutPoints(int(points.size()), 0)) {
        const Point& p = points.at(i - 1);
        const QString at = p.call ? QStringLiteral("kill before file call %1 of %2").arg(p.call).arg(fileCalls)
                                  : QStringLiteral("kill before flush %1 of %2").arg(p.flush).arg(flushes);
        ASSERT_TRUE(testsupport::SparseCopy(pristine, work));
        Mount(work);
        const int ended = MakeKey(p.call, p.flush);
        if (ended != -SIGKILL) failures << at + QStringLiteral(": the making was not killed (%1)").arg(ended);
        AnotherProgramsFlush();
        const QString cut = images + "/cut.img";
        ASSERT_TRUE(testsupport::SparseCopy(work, cut));
        Unmount();
        Mount(cut);
        if (const QString left = JudgeLeft(); !left.isEmpty()) failures << at + ", cut: " + left;
        if (const QString failure = JudgeStart(1); !failure.isEmpty()) failures << at + ", cut, start: " + failure;
        // The key the start made or took is kept: the next start uses it and says nothing.
        else if (const QString again = JudgeStart(0); !again.isEmpty()) failures << at + ", cut, second start: " + again;
        Unmount();
        QFile::remove(cut);
    }
    std::printf("[note key image cuts] %s: %lld kill points (%d file calls, %d flushes), each cut after another program's "
                "flush\n",
                kind->type, static_cast<long long>(points.size()), fileCalls, flushes);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(RealImages, NoteKeyImageCuts,
                         ::testing::Values(&testsupport::Ext4Image(), &testsupport::BtrfsImage(), &testsupport::XfsImage()),
                         [](const ::testing::TestParamInfo<const ImageKind*>& info) { return std::string(info.param->name); });

}  // namespace
