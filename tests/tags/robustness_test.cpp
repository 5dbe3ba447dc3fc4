// Damaged and hostile files: every reader and writer finishes, never crashes, never loops
// and never allocates more than the file holds. The cases run in a child process with a
// bounded address space and an alarm, so that a crash, a hang or a huge allocation fails
// the test instead of the test program.

#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "tests/tags/tagtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Builds an ID3v2.3 frame header for `id` whose four size bytes are all 0xFF, so the frame claims
// 4294967295 body bytes. Two zero flag bytes follow, and then only `start` as its real body, so a
// reader must stop at the file's end instead of trusting the claimed size.
QByteArray Huge(const char* id, const QByteArray& start) {
    QByteArray f(id, 4);
    f += QByteArray("\xFF\xFF\xFF\xFF\0\0", 6);
    return f + start;
}

// One damaged file. `name` becomes its scratch file name and is the key WalksStopAtTheEnd looks it
// up by; `bytes` is the whole content.
struct BadFile {
    const char* name;
    QByteArray bytes;
};

QList<BadFile> BadFiles() {
    // Real MPEG audio from the plain track, cut to 4000 bytes, follows most tags so the audio
    // walkers still find frames after the damage.
    const QByteArray audio = ReadAll(PlainMp3()).left(4000);
    QByteArray garbage("ID3", 3);
    // The fixed seed makes the 3000 random bytes the same on every run, so a failure repeats.
    QRandomGenerator rng(1234);
    for (int i = 0; i < 3000; ++i) garbage.append(char(rng.bounded(256)));
    QByteArray garbage3 = garbage;
    // In an ID3v2 header, byte 3 is the major version and byte 5 the flags. This copy therefore
    // parses as a plain v2.3 header with random bytes behind it, instead of failing at the header.
    garbage3[3] = 3;
    garbage3[5] = 0;
    const QByteArray title = Frame("TIT2", TextBody("ok"));
    // Each size byte 0x7F is the largest syncsafe digit, so the tag claims 0x0FFFFFFF = 268435455
    // bytes. One readable TIT2 follows, which WalksStopAtTheEnd expects to be read.
    QByteArray pastEnd("ID3\3\0\0\x7F\x7F\x7F\x7F", 10);
    pastEnd += title;
    return {
        {"empty", QByteArray()},
        {"ID3 only", QByteArray("ID3")},
        {"header cut", QByteArray("ID3\3\0\x40\0\0", 8)},
        {"tag size past the end", pastEnd + audio.left(100)},
        {"tag size past the end, no audio", pastEnd},
        {"huge TIT2", Tag(title + Huge("TIT2", "\0abc")) + audio},
        {"huge APIC", Tag(title + Huge("APIC", QByteArray("\0image/jpeg\0\3\0", 14) + "data")) + audio},
        {"huge COMM", Tag(title + Huge("COMM", "\0eng\0text")) + audio},
        {"huge SYLT", Tag(title + Huge("SYLT", QByteArray("\0eng\2\1\0a\0\0\0\0\1", 13))) + audio},
        {"huge TXXX", Tag(title + Huge("TXXX", "x")) + audio},
        {"huge frame, tag past the end", QByteArray("ID3\3\0\0\x7F\x7F\x7F\x7F", 10) + Huge("APIC", "\0image/jpeg\0\3")},
        {"APIC without terminators", Tag(Frame("APIC", QByteArray("\1image/jpeg", 11))) + audio},
        {"APIC utf16 description cut", Tag(Frame("APIC", QByteArray("\1image/jpeg\0\3\xFF\xFE" "a", 16))) + audio},
        {"COMM descriptor without end", Tag(Frame("COMM", "\0engdescription")) + audio},
        {"COMM utf16 odd", Tag(Frame("COMM", QByteArray("\1eng\xFF\xFE\0\0\xFF\xFE" "a", 11))) + audio},
        {"COMM shorter than its head", Tag(Frame("COMM", "\0e")) + audio},
        {"TIT2 utf16 odd size", Tag(Frame("TIT2", QByteArray("\1\xFF\xFE" "a\0b", 6))) + audio},
        {"TIT2 size 0", Tag(Frame("TIT2", QByteArray())) + audio},
        {"SYLT entry cut", Tag(Frame("SYLT", QByteArray("\0eng\2\1\0abc\0\0", 12))) + audio},
        {"SYLT utf16 cut", Tag(Frame("SYLT", QByteArray("\1eng\2\1\xFF\xFE\0\0\xFF\xFE" "a", 13))) + audio},
        {"extended header cut", QByteArray("ID3\3\0\x40\0\0\0\x20\0\0\0\x0A\x80", 15)},
        {"unsynchronised, cut", QByteArray("ID3\3\0\x80\0\0\x10\0TIT2\0\0\0\x05\0\0\0\xFF", 20)},
        {"garbage after ID3", garbage},
        {"garbage after an ID3v2.3 header", garbage3},
        {"sync at the very end", QByteArray(5000, '\0') + QByteArray("\xFF\xFB\x90", 3)},
        {"frames cut", audio.left(1000)},
        {"Xing count 0xFFFFFFFF", [] {
             // The frame is 417 bytes: a 4-byte header followed by zeros. The Xing block written
             // at offset 36 carries a frame count of 0xFFFFFFFF, and the frame is doubled so that
             // a second header follows the first.
             QByteArray f = QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(413, '\0');
             f.replace(36, 12, QByteArray("Xing\0\0\0\1\xFF\xFF\xFF\xFF", 12));
             return f + f;
         }()},
        {"ID3v1 only", QByteArray("TAG") + QByteArray(125, '\xFF')},
        {"v2.4 huge frame", Tag(Frame24("TIT2", TextBody("ok")) + QByteArray("TALB\x7F\x7F\x7F\x7F\0\0\0a", 11), 4) + audio},
        {"v2.4 frame size not syncsafe, huge", Tag(QByteArray("TIT2\xFF\xFF\xFF\xFF\0\0\0a", 11), 4) + audio},
        {"v2.4 data length and group bytes past the body", Tag(Frame24("TIT2", "", 0x41) + Frame24("TPE1", "ab", 0x41), 4) + audio},
        {"v2.4 unsynchronised frame ending in FF", Tag(QByteArray("TIT2\0\0\0\x02\0\x02\0\xFF", 12), 4, 0x80) + audio},
        {"v2.4 extended header huge", Tag(QByteArray("\x7F\x7F\x7F\x7F\x01\0", 6) + Frame24("TIT2", TextBody("ok")), 4, 0x40) + audio},
        {"v2.4 extended header cut", QByteArray("ID3\4\0\x40\0\0\0\x02\0\0", 12)},
        {"v2.4 footer past the end", QByteArray("ID3\4\0\x10\0\0\0\x0A", 10) + Frame24("TIT2", "")},
        {"v2.4 encodings cut", Tag(Frame24("TIT2", "\1\xFF") + Frame24("TALB", "\2\0") + Frame24("TPE1", "\3\xC3") +
                                   Frame24("COMM", "\2eng\0a") + Frame24("COMM", "\3eng") +
                                   Frame24("APIC", "\2image/jpeg\0\3\0") + Frame24("SYLT", "\3eng\2\1\0ab"), 4) + audio},
        {"v2.2 huge frame", Tag(Frame22("TT2", TextBody("ok")) + QByteArray("TAL\xFF\xFF\xFF\0a", 8), 2) + audio},
        {"v2.2 picture cut", Tag(Frame22("PIC", "\0J") + Frame22("PIC", "\0JPG"), 2) + audio},
        {"v2.2 unsynchronised, cut", QByteArray("ID3\2\0\x80\0\0\x10\0TT2\0\0\x05\0\xFF", 17)},
        {"v2.2 compressed", Tag(Frame22("TT2", TextBody("ok")), 2, 0x40) + audio},
    };
}

// Runs every reader and writer on the file; returns normally.
void Exercise(const QString& path) {
    // Return values are ignored throughout, because the test only needs each call to return. Each
    // of the modes 0, 1, 2 and 7 is tried on the same file.
    ReadId3v2Tag(path, 0);
    ReadId3v2Tag(path, 1);
    ReadId3v2Tag(path, 2);
    ReadId3v2Tag(path, 7);
    {
        // Every frame found goes to every frame reader whatever its ID, so each reader meets
        // damaged bodies of other frame types as well as its own.
        Id3v2Frames tag;
        tag.Read(path);
        for (const Id3v2Frame& frame : tag.Frames()) {
            ReadTextFrame(frame);
            ReadCommentFrame(frame);
            ReadFileNameCommentFrame(frame);
            ExtractCoverPicture(frame, DataFolder + QStringLiteral("walk.jpg"));
            ReadSyltFrame(frame);
        }
    }
    AudioStart(path);
    ReadSyncedLyricsFromTag(path);
    ReadId3v1Tag(path);
    BuildMpegInfoText(path);
    GetTrackSeconds(path);
    GetTrackTimeText(path);
    CountMpegFrames(path);
    GetFrameDuration(path);
    IsMpegAudioFile(path);
    // The writers below read these global tag sets, so non-empty values are set before they run.
    EditorTagSet.Title = QStringLiteral("t");
    EditorTagSet.Comment = QStringLiteral("c");
    FileNameTagSet.Title = QStringLiteral("t");
    QuickTagSet.Title = QStringLiteral("t");
    WriteId3v2Tag(path, TempTagFile());
    WriteFileNameId3v2Tag(path, TempTagFile());
    WriteQuickId3v2Tag(path, TempTagFile());
    CopyAudioWithoutId3v2(path, DataFolder + QStringLiteral("Play00.mp3"));
    // Its only argument is the damaged file itself, and it runs after every other call on that
    // file.
    WriteId3v1Tag(path);
}

TEST(Robustness, BadFilesInABoundedChild) {
    Data();
    const QString dir = Scratch();
    QStringList paths;
    // Every case is written to disk before the child starts, so a failure inside the child comes
    // from the readers and writers alone. A name such as "huge TIT2" becomes huge_TIT2.mp3.
    for (const BadFile& b : BadFiles()) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(b.name).replace(' ', '_') + ".mp3";
        WriteAll(path, b.bytes);
        paths << path;
    }
    // All cases share one child. The lambda always returns 0, so any other rc means the child did
    // not get through the last file. 60 and 256 MiB are the bounds handed to the child.
    const int rc = RunInBoundedChild(
        [&] {
            for (const QString& path : paths) Exercise(path);
            return 0;
        },
        60, 256LL * 1024 * 1024);
    EXPECT_EQ(rc, 0);
}

// A FIFO named like a track (a catalogued "pipe.mp3") never blocks a reader or writer: every
// one returns at once with its failure, and nothing waits for a writer to open the FIFO.
TEST(Robustness, FifoFailsAtOnce) {
    Data();
    const QString dir = Scratch();
    const QString fifo = dir + QStringLiteral("/pipe.mp3");
    // The FIFO is made with mode 0600 before the child starts; if mkfifo fails, the test stops
    // here.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString track = CopyTo(PlainMp3());
    // The track's bytes are saved so the parent can show afterwards that the writes from it, and
    // the refused replacement, left it unchanged.
    const QByteArray trackBytes = ReadAll(track);
    const int failures = RunInBoundedChild(
        [&] {
            int bad = 0;
            // Each wrong result is counted and named on stderr instead of stopping the run, so one
            // child run reports every failing call.
            auto expect = [&bad](bool ok, const char* what) {
                if (!ok) {
                    fprintf(stderr, "unexpected result: %s\n", what);
                    ++bad;
                }
            };
            Id3v2Frames tag;
            expect(!tag.Read(fifo) && tag.Frames().empty(), "Id3v2Frames::Read");
            expect(!ExtractFrontCover(fifo, DataFolder + QStringLiteral("c.jpg")), "ExtractFrontCover");
            for (int mode : {0, 1, 2, 7}) ReadId3v2Tag(fifo, mode);
            // ReadId3v2Tag returns nothing to check, so after the four modes the tag sets must
            // still hold empty titles.
            expect(EditorTagSet.Title.isEmpty() && QuickTagSet.Title.isEmpty(), "ReadId3v2Tag");
            expect(!ReadSyncedLyricsFromTag(fifo), "lyrics");
            ReadId3v1Tag(fifo);
            expect(Id3v1Record.Track == 0, "ReadId3v1Tag");
            MpegInfo info;
            expect(ReadMpegInfo(fifo, info, 1) == 0 && !info.Valid, "ReadMpegInfo");
            MpegFrameHeader header;
            ParseMpegFrameHeader(fifo, header, 1);
            expect(!header.Valid, "ParseMpegFrameHeader");
            expect(CountMpegFrames(fifo) == 0 && GetFrameDuration(fifo) == 0, "frames");
            expect(!IsMpegAudioFile(fifo) && !IsTrackFile(fifo) && !IsMpeg1Layer3(fifo), "MPEG checks");
            BuildMpegInfoText(fifo);
            // The length label is expected to be the bare caption "Time:" with nothing after it.
            expect(MpegInfoPanel.labLength == QLatin1String("Time:"), "BuildMpegInfoText");
            expect(GetTrackSeconds(fifo) == 0, "GetTrackSeconds");
            GetTrackTimeText(fifo);
            // Titles are set so the writers below have fields to write and can fail only on the
            // FIFO as their source.
            EditorTagSet.Title = QStringLiteral("t");
            FileNameTagSet.Title = QStringLiteral("t");
            QuickTagSet.Title = QStringLiteral("t");
            expect(!WriteId3v2Tag(fifo, TempTagFile()), "WriteId3v2Tag");
            expect(!WriteFileNameId3v2Tag(fifo, TempTagFile()), "WriteFileNameId3v2Tag");
            expect(!WriteQuickId3v2Tag(fifo, TempTagFile()), "WriteQuickId3v2Tag");
            expect(!WriteId3v1Tag(fifo), "WriteId3v1Tag");
            expect(!CopyAudioWithoutId3v2(fifo, DataFolder + QStringLiteral("Play00.mp3")), "CopyAudioWithoutId3v2");
            // A FIFO as the picture to embed gives no picture; the track is written.
            EditorTagSet.CoverFile = fifo;
            // With the cover marked as new, the writer is asked to embed the FIFO. The write must
            // succeed and leave no APIC frame in the output.
            NewCoverFlag = true;
            expect(WriteId3v2Tag(track, TempTagFile()) && !ReadAll(TempTagFile()).contains("APIC"), "cover FIFO");
            // The file-name writer is pointed at picture slot 2, which holds the FIFO; it must
            // still write the track.
            FileNameTagSet.CoverSlot = 2;
            FileNameTagSet.CoverFiles[2] = fifo;
            expect(WriteFileNameId3v2Tag(track, TempTagFile()), "chosen picture FIFO");
            // A FIFO never takes a track's place, nor is put in place of one.
            expect(!ReplaceTrackWithWrittenFile(fifo), "replace a FIFO");
            expect(!ReplaceTrackWithWrittenFile(track, fifo), "replace with a FIFO");
            // The count of wrong results becomes the child's result.
            return bad;
        },
        20);
    EXPECT_EQ(failures, 0);
    // The source track must be unchanged byte for byte. The FIFO must still exist and still not be
    // a regular file, so no replace step put a file in its place.
    EXPECT_EQ(ReadAll(track), trackBytes);
    QFileInfo info(fifo);
    EXPECT_FALSE(info.isFile());
    EXPECT_TRUE(info.exists());
}

TEST(Robustness, WalksStopAtTheEnd) {
    Data();
    const QList<BadFile> files = BadFiles();
    // Writes the case of that name to f.mp3 under Scratch() and returns the path; a name with no
    // case gives an empty path.
    auto path = [&](const char* name) {
        for (const BadFile& b : files)
            if (qstrcmp(b.name, name) == 0) {
                const QString p = Scratch() + QStringLiteral("/f.mp3");
                WriteAll(p, b.bytes);
                return p;
            }
        return QString();
    };
    // Frames before the damage are read; the damaged frame and what follows are not.
    for (const char* name : {"tag size past the end", "huge TIT2", "huge APIC", "huge COMM", "huge TXXX", "v2.4 huge frame",
                             "v2.2 huge frame"}) {
        // Each of these cases holds a readable TIT2 "ok" before the damaged frame or inside the
        // oversized tag, so mode 1 must still deliver that title.
        ReadId3v2Tag(path(name), 1);
        EXPECT_EQ(EditorTagSet.Title, "ok") << name;
    }
    // The APIC frame claims 4294967295 bytes but holds only a few, so mode 0 must not leave a
    // Cover.jpg in DataFolder.
    ReadId3v2Tag(path("huge APIC"), 0);
    EXPECT_FALSE(QFile::exists(DataFolder + QStringLiteral("Cover.jpg")));
    // A picture frame that claims more than the file holds is no cover.
    EXPECT_FALSE(ExtractFrontCover(path("huge frame, tag past the end"), DataFolder + QStringLiteral("x.jpg")));
    // The writer keeps the frames before the damage and the whole audio.
    EditorTagSet = EditorTagSetType();
    const QString huge = path("huge TXXX");
    ASSERT_TRUE(WriteId3v2Tag(huge, TempTagFile()));
    // The audio must come through whole, even though the TXXX before it claims to run past the
    // end, and the damaged TXXX is dropped.
    EXPECT_EQ(AudioOf(TempTagFile()), AudioOf(huge));
    EXPECT_FALSE(ReadAll(TempTagFile()).contains("TXXX"));
    // A Xing count of 0xFFFFFFFF gives a large, not a negative, length.
    EXPECT_GT(GetTrackSeconds(path("Xing count 0xFFFFFFFF")), 100000000);
}

}  // namespace
