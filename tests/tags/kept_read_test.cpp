// A track kept open from the read of its tag to its write (Quick Retag's way): the writer and the
// length take the open file and the walked tag only while the path names that file as it was
// read; a file written or replaced in between is read again, and a writer's second pass (the
// rebuild after the check) walks the tag anew.

#include "tests/tags/tagtest.h"

#include "app/tags/fileio.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tagtest {
namespace {

using KeptReadTest = TagTest;

// The program's own output for a tagged track: a repeat of the quick writer over it changes
// nothing.
QString QuickOutput(const QByteArray& title, const QString& audio = QString()) {
    const QString source = Tagged(Tag(Frame("TPE1", TextBody("Artist")) + Frame("TIT2", TextBody(title)) +
                                      Frame("TALB", TextBody("Album")), 3, 0, 64),
                                  audio);
    ReadQuickTrackTag(source);
    const QString out = Scratch() + QStringLiteral("own.mp3");
    EXPECT_TRUE(WriteQuickId3v2Tag(source, out));
    return out;
}

// Sets the file's time of change one second later than it is, as a write a moment later leaves
// it (a write within the same clock tick can keep the time).
void MarkWrittenLater(const QString& path) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    st.st_mtim.tv_sec += 1;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Writes `bytes` over the file's bytes at the 0-based offset, in place.
void WriteInPlace(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(offset));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    MarkWrittenLater(path);
}

TEST_F(KeptReadTest, TheWriterAndTheLengthReadAgainWhatChangedAfterTheRead) {
    const QString longer = Mp3({QStringLiteral("-b"), QStringLiteral("128")}, 7.0);
    struct Case {
        const char* what;
        bool inPlace;               // "Title" becomes "Tutle" in place, at the same size
        QByteArray replacedTitle;   // else, when not empty, a file with this title replaces it
        bool longerAudio;           // the replacing file holds 7 s of audio
        bool unchanged;             // the quick writer changes nothing in the file as it is now
        qint32 seconds;             // GetTrackSeconds of the file as it is now
    } cases[] = {
        {"nothing changed", false, {}, false, true, 3},
        {"another title written in place, same size", true, {}, false, false, 3},
        {"replaced by a renamed file of another length with the same tag", false, "Title", true, true, 7},
        {"replaced by a renamed file with another title", false, "Other", false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString other = c.replacedTitle.isEmpty() ? QString() : QuickOutput(c.replacedTitle, c.longerAudio ? longer : QString());
        const QString path = QuickOutput("Title");
        // The quick writer's tag set as the retag reads it, from the kept read.
        KeptTrackRead kept(path);
        ASSERT_TRUE(kept.IsOpen());
        kept.ReadTag(2);
        ASSERT_EQ(QuickTagSet.Title, QStringLiteral("Title"));
        if (c.inPlace) {
            const qint64 at = testsupport::ReadAll(path).indexOf("Title");
            ASSERT_GT(at, 10);
            WriteInPlace(path, at, "Tutle");
        } else if (!other.isEmpty()) {
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QFile::rename(other, path));
        }
        EXPECT_EQ(TagWriteChangesNothing(&WriteQuickId3v2Tag, path, false), c.unchanged);
        EXPECT_EQ(GetTrackSeconds(path), c.seconds);
    }
}

TEST_F(KeptReadTest, AWriteThatChangesNothingStandsForTheLookAtThePathOfTheReadRightAfterIt) {
    // The retag's way: the writer looks at the path, finds the file as it was read and leaves it
    // as it is; the length read right after it takes that look as its own, once.
    const QString other = QuickOutput("Title", Mp3({QStringLiteral("-b"), QStringLiteral("128")}, 7.0));
    const QString path = QuickOutput("Title");
    KeptTrackRead kept(path);
    ASSERT_TRUE(kept.IsOpen());
    kept.ReadTag(2);
    EXPECT_EQ(DecideTagWrite(&WriteQuickId3v2Tag, path, false).outcome, TagWriteInPlace::Unchanged);
    EXPECT_EQ(GetTrackSeconds(path), 3);
    // A file put in its place after that is measured anew.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
    EXPECT_EQ(GetTrackSeconds(path), 7);
    // A write that changes the file leaves no look standing: the length after it is the path's.
    const QString changed = QuickOutput("Title");
    const QString longer = QuickOutput("Other", Mp3({QStringLiteral("-b"), QStringLiteral("128")}, 7.0));
    KeptTrackRead second(changed);
    second.ReadTag(2);
    QuickTagSet.Title = QStringLiteral("Tutle");
    EXPECT_EQ(DecideTagWrite(&WriteQuickId3v2Tag, changed, false).outcome, TagWriteInPlace::Written);
    ASSERT_TRUE(QFile::remove(changed));
    ASSERT_TRUE(QFile::rename(longer, changed));
    EXPECT_EQ(GetTrackSeconds(changed), 7);
}

TEST_F(KeptReadTest, ALookAtThePathStandsOnceAndOnlyWhenItNamesTheReadUnchanged) {
    const auto look = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        return st;
    };
    const QString longer = Mp3({QStringLiteral("-b"), QStringLiteral("128")}, 7.0);
    const auto replace = [&](const QString& path) {
        const QString other = QuickOutput("Title", longer);
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::rename(other, path));
    };
    // A look that found the file as read stands for the next check once.
    const QString path = QuickOutput("Title");
    KeptTrackRead kept(path);
    EXPECT_TRUE(kept.TakeLook(look(path)));
    EXPECT_EQ(GetTrackSeconds(path), 3);
    replace(path);
    EXPECT_EQ(GetTrackSeconds(path), 7);
    // A look after the file was replaced, or at a link to the file read, stands for nothing.
    const QString again = QuickOutput("Title");
    KeptTrackRead second(again);
    replace(again);
    EXPECT_FALSE(second.TakeLook(look(again)));
    EXPECT_EQ(GetTrackSeconds(again), 7);
    const QString target = QuickOutput("Title");
    const QString link = Scratch() + QStringLiteral("link.mp3");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    KeptTrackRead third(link);
    ASSERT_TRUE(third.IsOpen());
    EXPECT_FALSE(third.TakeLook(look(link)));
}

TEST_F(KeptReadTest, OnlyALookThatStandsLetsTheReadBeSharedWhole) {
    // A holder that wrote nothing after a look at the path that found the file as read takes the
    // file's status from the open file; without such a look the path is looked at again.
    const QString longer = Mp3({QStringLiteral("-b"), QStringLiteral("128")}, 7.0);
    struct Case {
        const char* what;
        bool look;      // the path is looked at (lstat) and the look offered to the read
        bool replaced;  // before that look, another file took the path
        bool link;      // the read was opened through a link to the file
        bool whole;     // the read is then shared whole
    } cases[] = {
        {"no look", false, false, false, false},
        {"a look at the file as read", true, false, false, true},
        {"a look after the file was replaced", true, true, false, false},
        {"a look at a link", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = QuickOutput("Title");
        QString path = file;
        if (c.link) {
            path = Scratch() + QStringLiteral("link.mp3");
            QFile::remove(path);
            ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(path).constData()), 0);
        }
        KeptTrackRead kept(path);
        ASSERT_TRUE(kept.IsOpen());
        kept.ReadTag(2);
        if (c.replaced) {
            const QString other = QuickOutput("Title", longer);
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QFile::rename(other, path));
        }
        if (c.look) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            kept.TakeLook(st);
        }
        EXPECT_EQ(kept.ShareWholeAfterLook(), c.whole);
        EXPECT_EQ(KeptTrackRead::WholeOf(path), c.whole ? &kept : nullptr);
        // The length follows the file the path names.
        EXPECT_EQ(GetTrackSeconds(path), c.replaced ? 7 : 3);
    }
}

TEST_F(KeptReadTest, TheOpenLooksAtTheNameAndOpensNothingButARegularFile) {
    // The one look before the open tells whether the path names the file itself; a FIFO (as a
    // device would be) is refused by that look and never opened, whether it is at the name,
    // behind a link there or in a folder reached through a link (opening a device acts even
    // read-only and without waiting).
    const QString dir = Scratch() + QStringLiteral("/open/");
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("pipes")));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("folder.mp3")));
    const QString file = dir + QStringLiteral("file.mp3");
    ASSERT_TRUE(QFile::copy(PlainMp3(), file));
    const QString fifo = dir + QStringLiteral("pipes/pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto link = [&](const QString& target, const QString& name) {
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dir + name).constData()), 0);
        return dir + name;
    };
    struct Case {
        const char* what;
        QString path;
        bool open;    // a regular file was opened
        bool itself;  // the path named it itself, no link at its name
    } cases[] = {
        {"the file itself", file, true, true},
        {"a link at the name to the file", link(file, QStringLiteral("link.mp3")), true, false},
        {"a file in a folder reached through a link", link(dir, QStringLiteral("linked")) + QStringLiteral("/file.mp3"), true, true},
        {"a FIFO at the name", fifo, false, false},
        {"a link at the name to a FIFO", link(fifo, QStringLiteral("pipe-link.mp3")), false, false},
        {"a FIFO in a folder reached through a link",
         link(dir + QStringLiteral("pipes"), QStringLiteral("pipes-link")) + QStringLiteral("/pipe.mp3"), false, false},
        {"a folder", dir + QStringLiteral("folder.mp3"), false, false},
        {"nothing", dir + QStringLiteral("missing.mp3"), false, false},
    };
    // Every open of the FIFO, by any path, is told by the kernel.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(fifo).constData(), IN_OPEN), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptTrackRead kept(c.path);
        EXPECT_EQ(kept.IsOpen(), c.open);
        EXPECT_EQ(kept.OpenedItself(), c.itself);
        if (c.open) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
            EXPECT_EQ(kept.Status().st_ino, st.st_ino);
            EXPECT_EQ(kept.File().Size(), st.st_size);
        }
        char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    }
    ::close(watch);
}

TEST_F(KeptReadTest, TheOpenTrackIsReadOnlyAsItsPathIs) {
    // Asked of the open file or of its path, one answer (root may write any file: a track
    // without write permission is read-only to every other user).
    const bool root = ::geteuid() == 0;
    for (const mode_t mode : {mode_t(0644), mode_t(0444), mode_t(0400), mode_t(0200)}) {
        SCOPED_TRACE(mode);
        const QString path = CopyTo(PlainMp3());
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        KeptTrackRead kept(path);
        if (!kept.IsOpen()) {
            EXPECT_EQ(mode, mode_t(0200));  // no read permission: nothing kept, the path asked
            EXPECT_FALSE(root);
        }
        EXPECT_EQ(IsReadOnlyTrack(kept, path), IsReadOnlyTrack(path));
        EXPECT_EQ(IsReadOnlyTrack(kept, path), !root && (mode & S_IWUSR) == 0);
    }
}

TEST_F(KeptReadTest, TheRebuildAfterTheCheckWalksTheTagAgain) {
    // A v2.4 chapter holding 30,000 frames (the writer walks them to write them as v2.3): one
    // walk of its frames stays under the bound of 50,000 frames a tag may hold; a second walk
    // over the same reader would count them twice and refuse the tag.
    QByteArray chapter = QByteArray("ch1", 4) + QByteArray(16, '\0');
    for (int i = 0; i < 30000; ++i) chapter += Frame24("TXXX", QByteArray(1, '\0') + QByteArray::number(i) + '\0' + 'v');
    const QString path = Tagged(Tag(Frame24("TIT2", TextBody("Title")) + Frame24("CHAP", chapter), 4, 0, 1000));
    KeptTrackRead kept(path);
    kept.ReadTag(2);
    // The quick writer's tag has another size than the old one (its padding goes): the check
    // finds no write in place, and the rebuild writes the copy.
    EXPECT_EQ(WriteTagInPlace(&WriteQuickId3v2Tag, path, false), TagWriteInPlace::Rebuild);
    const QString out = Scratch() + QStringLiteral("rebuilt.mp3");
    ASSERT_TRUE(WriteQuickId3v2Tag(path, out)) << qPrintable(Id3v2WriteRefusal());
    const QByteArray chap = FrameBytes(RawFrames(out), "CHAP");
    EXPECT_EQ(chap.count("TXXX"), 30000);
    EXPECT_EQ(AudioOf(out), AudioOf(path));
}

}  // namespace
}  // namespace tagtest
