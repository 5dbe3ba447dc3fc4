// The file-call layer that the fault matrix's power-cut model stands on: it must hear of a name
// going exactly when the kernel took it away. A name heard of too early drops the data of a file
// that is still there, and the model then shows a whole track as empty.

#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/support/support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

using faultcalls::Calls;

class NamesGone : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        Calls().nameWent = [this](const struct stat& was) { gone.push_back(was.st_ino); };
        faultcalls::Arm();
    }
    void TearDown() override { faultcalls::Disarm(); }

    // A file with a few bytes at `name` in the scratch folder; its inode number.
    ino_t File(const QString& name) {
        const QString path = Path(name);
        faultcalls::Quietly([&] { testsupport::WriteAll(path, "bytes"); });
        struct stat st {};
        EXPECT_EQ(::lstat(Encoded(name).constData(), &st), 0);
        return st.st_ino;
    }
    QString Path(const QString& name) const { return scratch.path() + QLatin1Char('/') + name; }
    QByteArray Encoded(const QString& name) const { return QFile::encodeName(Path(name)); }

    QTemporaryDir scratch;
    std::vector<ino_t> gone;
};

TEST_F(NamesGone, ARenameOrUnlinkThatTookANameIsHeardOfWithTheFileItNamed) {
    const ino_t replaced = File("target.mp3");
    File("work");
    ASSERT_EQ(std::rename(Encoded("work").constData(), Encoded("target.mp3").constData()), 0);
    EXPECT_EQ(gone, std::vector<ino_t>{replaced});

    // Relative to a folder's descriptor too.
    const ino_t removed = File("other.mp3");
    const int folder = ::open(QFile::encodeName(scratch.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(::unlinkat(folder, "other.mp3", 0), 0);
    ::close(folder);
    EXPECT_EQ(gone, (std::vector<ino_t>{replaced, removed}));
}

TEST_F(NamesGone, ACallThatTookNoNameIsNotHeardOf) {
    File("track.mp3");
    // Nothing at the name.
    EXPECT_NE(::unlink(Encoded("missing.mp3").constData()), 0);
    ASSERT_EQ(std::rename(Encoded("track.mp3").constData(), Encoded("new.mp3").constData()), 0);
    // Two names of one file: the kernel leaves both.
    ASSERT_EQ(::link(Encoded("new.mp3").constData(), Encoded("second.mp3").constData()), 0);
    EXPECT_EQ(std::rename(Encoded("new.mp3").constData(), Encoded("second.mp3").constData()), 0);
    EXPECT_TRUE(QFile::exists(Path("new.mp3")));
    // Renamed without replacing: refused where a name is.
    EXPECT_NE(::renameat2(AT_FDCWD, Encoded("new.mp3").constData(), AT_FDCWD, Encoded("second.mp3").constData(),
                          RENAME_NOREPLACE),
              0);
    EXPECT_TRUE(gone.empty()) << gone.size() << " names heard of";
}

// What a move tries first when its source lies on another filesystem (a tag written in a data
// folder elsewhere): the kernel refuses the rename and the track keeps its name and its data.
TEST_F(NamesGone, ARenameRefusedAcrossFilesystemsIsNotHeardOf) {
    struct stat own {};
    ASSERT_EQ(::stat(QFile::encodeName(scratch.path()).constData(), &own), 0);
    QString elsewhere;
    for (const char* base : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
        struct stat other {};
        if (::stat(base, &other) == 0 && other.st_dev != own.st_dev && ::access(base, W_OK) == 0) {
            elsewhere = QString::fromLatin1(base);
            break;
        }
    }
    if (elsewhere.isEmpty()) GTEST_SKIP() << "no writable folder on another filesystem than " << scratch.path().toStdString();
    QTemporaryDir other(elsewhere + QStringLiteral("/faultmatrix-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QByteArray written = QFile::encodeName(other.path() + QStringLiteral("/Temp.mp3"));
    faultcalls::Quietly([&] { testsupport::WriteAll(QFile::decodeName(written), "new tag"); });
    File("track.mp3");
    errno = 0;
    EXPECT_NE(std::rename(written.constData(), Encoded("track.mp3").constData()), 0);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_TRUE(gone.empty()) << "a refused rename was taken for a name that went";
}

}  // namespace
