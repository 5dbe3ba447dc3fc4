// Relocate and Rename in trees as users keep them: a symbolic link at the name a track is
// given, and names up to the filesystem's 255-byte limit, on one filesystem and across two.

#include "tests/tracks/trackstest.h"

#include "app/maintenance/tracks_files.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace trackstest;
using testsupport::ReadAll;

namespace {

Tags Song(const QString& artist, const QString& album, const QString& title) {
    return Tags{artist, album, QStringLiteral("1"), title, QStringLiteral("1979"), QStringLiteral("Pop")};
}

mode_t Kind(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A file name of exactly `bytes` bytes ending in ".mp3".
QString NameOfBytes(int bytes) { return QString(bytes - 4, QLatin1Char('n')) + QStringLiteral(".mp3"); }

class RealTreesTracksTest : public TracksTest {
protected:
    // A link to the track at the name Relocate (or Rename) gives it: a file no row names, asked
    // about; No keeps the track and the link, Yes puts the link into the trash and the track in
    // its place. The track is never lost, nor its row turned to the link.
    void ExpectALinkToTheTrackIsAClash(bool rename) {
        OpenLibrary();
        const int row = rename ? AddTrack(QStringLiteral("A/Abba/Gold/old.mp3"), Song("Abba", "Gold", "Waterloo"))
                               : AddTrack(QStringLiteral("Quarantaine/t.mp3"), Song("Abba", "Gold", "t"));
        const QString old = RowPath(row);
        const QByteArray track = ReadAll(old);
        const QString target = rename ? Music(QStringLiteral("A/Abba/Gold/Abba - Gold - 01 - Waterloo.mp3"))
                                      : Music(QStringLiteral("A/Abba/Gold/t.mp3"));
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_EQ(::symlink(QFile::encodeName(old).constData(), QFile::encodeName(target).constData()), 0);
        const auto run = [&] {
            if (rename) window->Rename_Track_File(row);
            else window->Relocate_Track_File(row, false);
        };

        boxes.Answer(ui::No);
        run();
        ASSERT_EQ(boxes.Count(), 1);
        EXPECT_EQ(boxes.Last().title, QStringLiteral("Confirm replacement"));
        EXPECT_EQ(Kind(old), S_IFREG);
        EXPECT_EQ(ReadAll(old), track);
        EXPECT_EQ(Kind(target), S_IFLNK);
        EXPECT_EQ(RowPath(row), old);

        boxes.Clear();
        boxes.Answer(ui::Yes);
        run();
        EXPECT_EQ(Kind(target), S_IFREG);
        EXPECT_EQ(ReadAll(target), track);
        EXPECT_EQ(Kind(old), 0);
        EXPECT_EQ(RowPath(row), target);
        EXPECT_EQ(Kind(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/" + QFileInfo(target).fileName()), S_IFLNK);
    }
};

TEST_F(RealTreesTracksTest, ALinkToTheTrackAtTheNameRelocateGivesIsAClash) { ExpectALinkToTheTrackIsAClash(false); }

TEST_F(RealTreesTracksTest, ALinkToTheTrackAtTheNameRenameGivesIsAClash) { ExpectALinkToTheTrackIsAClash(true); }

// Names of 248 to 255 bytes: relocated from another filesystem (a whole copy written beside
// its new name, whose work name must fit too) and renamed on one.
TEST_F(RealTreesTracksTest, NamesUpToTheLimitAreRelocatedAcrossFilesystemsAndRenamed) {
    OpenLibrary();
    QTemporaryDir other(QStringLiteral("/dev/shm/tunarium-long-XXXXXX"));
    struct stat a {}, b {};
    if (!other.isValid() || ::stat(QFile::encodeName(Music()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second filesystem (/dev/shm) to relocate from";
    for (const int bytes : {248, 251, 255}) {
        SCOPED_TRACE(bytes);
        const QString name = NameOfBytes(bytes);
        const QString source = other.path() + "/" + name;
        MakeTrack(source, Song("Abba", "Gold", QStringLiteral("t%1").arg(bytes)));
        const QByteArray content = ReadAll(source);
        ASSERT_TRUE(window->Add_MP3(source));
        const int row = List().Count();
        boxes.Clear();
        window->Relocate_Track_File(row, false);
        EXPECT_EQ(boxes.Count(), 0) << (boxes.Count() ? boxes.Last().text.toStdString() : std::string());
        const QString placed = Music(QStringLiteral("A/Abba/Gold/")) + name;
        EXPECT_EQ(ReadAll(placed), content);
        EXPECT_EQ(RowPath(row), placed);
        EXPECT_FALSE(QFileInfo::exists(source));
    }
    EXPECT_EQ(QDir(Music(QStringLiteral("A/Abba/Gold"))).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Rename to a name of 255 bytes: "Abba - Gold - 01 - " and a title of 232 characters.
    const QString title(232, QLatin1Char('w'));
    const int row = AddTrack(QStringLiteral("A/Abba/Gold/short.mp3"), Song("Abba", "Gold", title));
    const QByteArray content = ReadAll(RowPath(row));
    boxes.Clear();
    window->Rename_Track_File(row);
    const QString renamed = Music(QStringLiteral("A/Abba/Gold/Abba - Gold - 01 - ")) + title + ".mp3";
    ASSERT_EQ(QFile::encodeName(QFileInfo(renamed).fileName()).size(), 255);
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(ReadAll(renamed), content);
    EXPECT_EQ(RowPath(row), renamed);
}

// A free name for a second file of one name: " (2)" before the extension, the next number
// where a file or a link is, and the front shortened by whole characters where the name would
// pass 255 bytes.
TEST(FreeFileName, NumbersBeforeTheExtensionAndStaysWithinTheLimit) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("free")) + QStringLiteral("/");
    EXPECT_EQ(FreeFileName(folder, QStringLiteral("x.mp3")), folder + QStringLiteral("x (2).mp3"));
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(folder + QStringLiteral("x (2).mp3")).constData()), 0);
    EXPECT_EQ(FreeFileName(folder, QStringLiteral("x.mp3"), {folder + QStringLiteral("x (3).mp3")}),
              folder + QStringLiteral("x (4).mp3"));
    // 254 bytes of two-byte letters and ".mp3": the front loses whole letters.
    const QString wide = QString(125, QChar(0xe9)) + QStringLiteral(".mp3");
    const QString free = QFileInfo(FreeFileName(folder, wide)).fileName();
    EXPECT_LE(QFile::encodeName(free).size(), 255);
    EXPECT_EQ(free, QString(123, QChar(0xe9)) + QStringLiteral(" (2).mp3"));
}

}  // namespace
