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
// Every point on ext4 and btrfs; XFS too when FAULTMATRIX_IMAGE_POINTS is set (0: every point,
// n: at most n), as scripts/real-image-cuts sets it. Needs root and loop devices; skipped with the
// reason otherwise.

#include "platform/fs/notes.h"
#include "tests/faultmatrix/note_key_kills.h"
#include "tests/support/loop_mount.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>
#include <sys/stat.h>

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
    void Unmount() {
        if (mounted) testsupport::UnmountImage(mount);
        mounted = false;
    }
    QString KeyFolder() const { return mount + "/data/OrvoTunarium"; }
    QStringList Names() const {
        return QDir(KeyFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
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
    if (QLatin1String(kind->name) == QLatin1String("Xfs") && !qEnvironmentVariableIsSet("FAULTMATRIX_IMAGE_POINTS"))
        GTEST_SKIP() << "the key's making is cut on ext4 and btrfs; on XFS with FAULTMATRIX_IMAGE_POINTS set (scripts/real-image-cuts)";
    QString said;
    const QStringList failures = notekeykills::CutAtEveryPoint(*kind, pristine, images, mount, mount + "/Library.tri", [&] {
        QStringList problems;
        if (const QString left = JudgeLeft(); !left.isEmpty()) problems << left;
        if (const QString failure = JudgeStart(1); !failure.isEmpty()) problems << "start: " + failure;
        // The key the start made or took is kept: the next start uses it and says nothing.
        else if (const QString again = JudgeStart(0); !again.isEmpty()) problems << "second start: " + again;
        return problems;
    }, &said);
    std::printf("[note key image cuts] %s: %s\n", kind->type, qPrintable(said));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(RealImages, NoteKeyImageCuts,
                         ::testing::Values(&testsupport::Ext4Image(), &testsupport::BtrfsImage(), &testsupport::XfsImage()),
                         [](const ::testing::TestParamInfo<const ImageKind*>& info) { return std::string(info.param->name); });

}  // namespace
