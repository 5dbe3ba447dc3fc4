// Writing ID3v2.3 tags: the new file reads back in TagLib and mutagen, the audio is kept
// byte for byte, old frames follow the tag-selection switches, and the written file replaces
// the track safely.

#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "tests/tags/tagtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tagtest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Every test uses this path as the write target; the one-argument ReplaceTrackWithWrittenFile
// moves this file over the track, and the tests expect it to be gone afterwards.
QString Temp() { return TempTagFile(); }

// Empty fixture: all setup and shared tag state come from TagTest.
class WriteTest : public TagTest {};

// Frame ID -> text in TagLib's view of the tag (first frame of each ID).
std::map<std::string, std::string> TagLibFrames(const QString& path, int* version) {
    // Missing frame IDs stay absent, so a test indexing with operator[] gets an empty string and
    // its comparison fails.
    std::map<std::string, std::string> out;
    // The false argument skips reading audio properties, because only the tag is inspected.
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    *version = 0;
    // An unreadable file or one without an ID3v2 tag gives an empty map and version 0.
    if (!f.isValid() || !f.hasID3v2Tag()) return out;
    TagLib::ID3v2::Tag* tag = f.ID3v2Tag();
    *version = int(tag->header()->majorVersion());
    for (auto* frame : tag->frameList()) {
        const std::string id(frame->frameID().data(), frame->frameID().size());
        // to8Bit(true) gives UTF-8, so the accented artist compares against a UTF-8 literal;
        // count() keeps the first frame when an ID repeats.
        if (!out.count(id)) out[id] = frame->toString().to8Bit(true);
    }
    return out;
}

// Prints the minor version (3 for ID3v2.3), then one line per frame. For APIC it prints type, MIME
// and data length. For COMM it prints language, descriptor, "|" and text, so an empty descriptor
// gives "COMM eng  | Nice". Other text frames are printed slash-joined.
const char* kMutagenDump = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print("version", t.version[1])
for f in t.values():
    if f.FrameID in ("APIC",):
        print(f.FrameID, int(f.type), f.mime, len(f.data))
    elif f.FrameID == "COMM":
        print("COMM", f.lang, f.desc, "|", f.text[0])
    elif hasattr(f, "text"):
        print(f.FrameID, "/".join(str(x) for x in f.text))
)PY";

// Fills the editor set with one value per text field, including a non-ASCII artist so the text
// encoding is exercised.
void FillEditor() {
    EditorTagSet.Artist = QStringLiteral("Art\u00E9 One");
    EditorTagSet.Album = QStringLiteral("The Album");
    EditorTagSet.Track = QStringLiteral("4");
    EditorTagSet.Year = QStringLiteral("2001");
    EditorTagSet.Title = QStringLiteral("A Title");
    EditorTagSet.Band = QStringLiteral("Various Artists");
    EditorTagSet.LengthMs = QStringLiteral("3000");
    EditorTagSet.Genre = QStringLiteral("Rock");
    EditorTagSet.FrameCount = QStringLiteral("115");
    EditorTagSet.Comment = QStringLiteral("Nice");
}

// Runs the editor, file-name and quick writers on a fresh copy each, and checks that TagLib,
// mutagen and the program's own reader all agree.
TEST_F(WriteTest, ThreeWritersReadBackInTagLibAndMutagen) {
    const QString jpegFile = Data() + QStringLiteral("pick.jpg");
    WriteAll(jpegFile, Jpeg());
    for (int writer = 0; writer < 3; ++writer) {
        SCOPED_TRACE(writer);
        const QString track = CopyTo(PlainMp3());
        // The audio is captured before writing so that each rewrite can be compared with it byte
        // for byte.
        const QByteArray audio = AudioOf(track);
        bool ok = false;
        if (writer == 0) {
            FillEditor();
            EditorTagSet.CoverFile = jpegFile;
            // Without NewCoverFlag the editor writer ignores CoverFile and writes no new picture.
            NewCoverFlag = true;
            ok = WriteId3v2Tag(track, Temp());
        } else if (writer == 1) {
            auto& s = FileNameTagSet;
            s.Artist = QStringLiteral("Art\u00E9 One");
            s.Album = QStringLiteral("The Album");
            s.Title = QStringLiteral("A Title");
            s.Track = QStringLiteral("4");
            s.Year = QStringLiteral("2001");
            s.Band = QStringLiteral("Various Artists");
            s.LengthMs = QStringLiteral("3000");
            s.Genre = QStringLiteral("Rock");
            s.FrameCount = QStringLiteral("115");
            s.Comment = QStringLiteral("Nice");
            // The file-name writer takes its cover from the slot that CoverSlot selects, here slot
            // 2.
            s.CoverFiles[2] = jpegFile;
            s.CoverSlot = 2;
            ok = WriteFileNameId3v2Tag(track, Temp());
        } else {
            auto& s = QuickTagSet;
            s.Artist = QStringLiteral("Art\u00E9 One");
            s.Album = QStringLiteral("The Album");
            s.Title = QStringLiteral("A Title");
            s.Track = QStringLiteral("4");
            s.Year = QStringLiteral("2001");
            // The quick writer has no Band text; "Yes" here must come out as TPE2 "Various
            // Artists", as the checks below expect.
            s.VariousArtists = QStringLiteral("Yes");
            s.LengthMs = QStringLiteral("3000");
            s.Genre = QStringLiteral("Rock");
            s.FrameCount = QStringLiteral("115");
            s.Comment = QStringLiteral("Nice");
            ok = WriteQuickId3v2Tag(track, Temp());
        }
        ASSERT_TRUE(ok);
        // The written file is separate from the track until this call moves it over the track.
        ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
        EXPECT_FALSE(QFile::exists(Temp()));
        EXPECT_EQ(AudioOf(track), audio);

        int version = 0;
        auto frames = TagLibFrames(track, &version);
        EXPECT_EQ(version, 3);
        EXPECT_EQ(frames["TPE1"], "Art\u00e9 One");
        EXPECT_EQ(frames["TALB"], "The Album");
        EXPECT_EQ(frames["TIT2"], "A Title");
        EXPECT_EQ(frames["TRCK"], "4");
        EXPECT_EQ(frames["TDRC"], "2001");  // TagLib shows TYER as TDRC
        EXPECT_EQ(frames["TPE2"], "Various Artists");
        EXPECT_EQ(frames["TLEN"], "3000");
        EXPECT_EQ(frames["TCON"], "Rock");
        EXPECT_EQ(frames["COMM"], "Nice");
        // Only the quick writer writes no picture; the other two write exactly one APIC.
        EXPECT_EQ(frames.count("APIC"), writer == 2 ? 0u : 1u);

        const QString dump = QString::fromUtf8(Mutagen(QString::fromLatin1(kMutagenDump), {track}));
        EXPECT_TRUE(dump.contains(QStringLiteral("version 3\n"))) << dump.toStdString();
        EXPECT_TRUE(dump.contains(QStringLiteral("TPE1 Art\u00E9 One\n")));
        EXPECT_TRUE(dump.contains(QStringLiteral("TIT2 A Title\n")));
        EXPECT_TRUE(dump.contains(QStringLiteral("TDRC 2001\n")));  // mutagen shows TYER as TDRC
        EXPECT_TRUE(dump.contains(QStringLiteral("TPE2 Various Artists\n")));
        EXPECT_TRUE(dump.contains(QStringLiteral("TCON Rock\n")));
        EXPECT_TRUE(dump.contains(QStringLiteral("COMM eng  | Nice\n"))) << dump.toStdString();
        if (writer != 2) {
            // Type 3 and a data length equal to the JPEG's size show the cover was stored
            // unchanged.
            EXPECT_TRUE(dump.contains(QStringLiteral("APIC 3 image/jpeg %1\n").arg(Jpeg().size()))) << dump.toStdString();
        }

        // Our own reader gives the texts back; writing again leaves one tag.
        ReadId3v2Tag(track, 1);
        EXPECT_EQ(EditorTagSet.Title, "A Title");
        // With mode 1 the reader turns TPE2 "Various Artists" back into "Yes" for Band.
        EXPECT_EQ(EditorTagSet.Band, "Yes");
        ReadId3v2Tag(track, 0);
        EXPECT_EQ(EditorTagSet.FrameCount, "115");
        // A second write with NewCoverFlag off keeps the existing frames. The same size and a
        // single "ID3\x03" show the old tag was replaced, not stacked in front of it.
        const qint64 sizeOnce = QFileInfo(track).size();
        NewCoverFlag = false;
        ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
        ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
        EXPECT_EQ(QFileInfo(track).size(), sizeOnce);
        EXPECT_EQ(AudioOf(track), audio);
        EXPECT_EQ(ReadAll(track).count("ID3\x03"), 1);
    }
}

TEST_F(WriteTest, SwitchesAndEmptyTextsRemoveFrames) {
    FillEditor();
    const QString track = CopyTo(PlainMp3());
    ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
    ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
    // TagSelection index 3 controls TRCK; turning it off must drop the frame even though the
    // source tag has one.
    TagSelection[3] = false;  // no TRCK
    // An empty text removes its frame, here the TPE2 already in the source.
    EditorTagSet.Band.clear();
    ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
    int version = 0;
    // Reads the written file directly; the track is not replaced here.
    auto frames = TagLibFrames(Temp(), &version);
    EXPECT_EQ(frames.count("TRCK"), 0u);
    EXPECT_EQ(frames.count("TPE2"), 0u);
    EXPECT_EQ(frames.count("TPE1"), 1u);

    // An all-empty set on an untagged source: no tag (a tag holds a frame or is not written),
    // the audio alone.
    EditorTagSet = EditorTagSetType();
    // The untagged source itself is the input, so the output must equal it byte for byte.
    ASSERT_TRUE(WriteId3v2Tag(PlainMp3(), Temp()));
    EXPECT_EQ(ReadAll(Temp()), ReadAll(PlainMp3()));
}

TEST_F(WriteTest, CommentLanguageAndDescriptor) {
    // COMM body: encoding byte 0, language "deu", descriptor "old", text "Same", 12 bytes in all.
    const QString track = Tagged(Tag(Frame("COMM", QByteArray("\0deuold\0Same", 12))));
    ReadId3v2Tag(track, 0);
    ASSERT_EQ(EditorTagSet.Comment, "Same");
    ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
    // An unchanged comment is written back with its old language and descriptor: size 0x0C and two
    // zero flag bytes after the ID.
    EXPECT_TRUE(ReadAll(Temp()).contains(QByteArray("COMM\0\0\0\x0C\0\0\0deuold\0Same", 22)));
    EditorTagSet.Comment = QStringLiteral("Changed");
    ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
    // A changed comment gets language "eng" and an empty descriptor. The size is again 12: 1 + 3 +
    // 1 + 7.
    EXPECT_TRUE(ReadAll(Temp()).contains(QByteArray("COMM\0\0\0\x0C\0\0\0eng\0Changed", 22)));
    // The writer also records the language it used in the editor set.
    EXPECT_EQ(EditorTagSet.CommentLanguage, "eng");
}

TEST_F(WriteTest, OldFramesFollowTheSwitches) {
    const QByteArray front = Frame("APIC", QByteArray("\0image/jpeg\0\3\0", 14) + "OLDFRONT");
    const QByteArray back = Frame("APIC", QByteArray("\1image/jpeg\0\4\xFF\xFE\0\0", 16) + "OLDBACK");
    const QByteArray sylt = Frame("SYLT", QByteArray("\0eng\2\1\0la\0\0\0\0\1", 15));
    const QByteArray txxx = Frame("TXXX", TextBody(QByteArray("k\0v", 3)));
    const QByteArray priv = Frame("PRIV", "owner\0data", QByteArray("\x00\x80", 2));
    // The old TIT2 holds "old", which must vanish once the title is rewritten. "OLDFRONT" and
    // "OLDBACK" are upper case, so the case-sensitive check below does not see them.
    const QByteArray old = Frame("TIT2", TextBody("old")) + front + back + sylt + txxx + priv;
    // A frame the program does not know, and one after it.
    const QByteArray rgad = Frame("RGAD", "zz");
    const QByteArray after = Frame("TCOM", TextBody("kept"));
    const QString track = Tagged(Tag(old + rgad + after, 3, 0, 20));
    EditorTagSet.Title = QStringLiteral("new");

    struct Case {
        const char* name;
        // Going by the cases: index 8 off drops the front cover, 11 drops the other pictures, 12
        // drops every frame outside the known set (TXXX, PRIV, RGAD, TCOM), and 13 off drops SYLT.
        std::array<int, 4> switches;  // 8, 11, 12, 13
        bool newCover;
        QList<QByteArray> kept, dropped;
    } cases[] = {
        {"defaults", {1, 0, 0, 1}, false, {front, back, sylt, txxx, priv, rgad, after}, {}},
        {"new cover replaces front", {1, 0, 0, 1}, true, {back, sylt, txxx, priv}, {front}},
        {"cover switch off", {0, 0, 0, 1}, false, {back}, {front}},
        {"discard other pictures", {1, 1, 0, 1}, false, {front}, {back}},
        {"discard unlisted", {1, 0, 1, 1}, false, {front, back, sylt}, {txxx, priv, rgad, after}},
        {"no lyrics", {1, 0, 0, 0}, false, {front}, {sylt}},
    };
    const QString jpegFile = Data() + QStringLiteral("new.jpg");
    WriteAll(jpegFile, Jpeg());
    // Each case sets all four switches and the cover flag again, because the shared state from the
    // previous case would otherwise carry over.
    for (const auto& c : cases) {
        TagSelection[8] = c.switches[0];
        TagSelection[11] = c.switches[1];
        TagSelection[12] = c.switches[2];
        TagSelection[13] = c.switches[3];
        NewCoverFlag = c.newCover;
        EditorTagSet.CoverFile = jpegFile;
        ASSERT_TRUE(WriteId3v2Tag(track, Temp())) << c.name;
        const QByteArray out = ReadAll(Temp());
        for (const auto& k : c.kept) EXPECT_TRUE(out.contains(k)) << c.name << " keeps " << k.left(4).constData();
        for (const auto& d : c.dropped) EXPECT_FALSE(out.contains(d)) << c.name << " drops " << d.left(4).constData();
        EXPECT_FALSE(out.contains("old"));
        // The new JPEG's bytes appear exactly when the case asks for a new cover; a CoverFile
        // alone is not enough.
        EXPECT_EQ(out.contains(Jpeg()), c.newCover) << c.name;
        // The new tag is exactly its frames: no padding.
        Id3v2Frames written;
        ASSERT_TRUE(written.Read(Temp()));
        // The audio starts exactly where the parsed tag ends, so nothing lies between the last
        // frame and the first audio byte.
        EXPECT_EQ(AudioStart(Temp()), written.TagEnd());
        MpegInfo info;
        EXPECT_EQ(ReadMpegInfo(Temp(), info, 1), written.TagEnd());
    }
    // Kept frames come after the new ones in their old order.
    TagSelection = {true, true, true, true, true, true, true, true, true, true, true, false, false, true};
    NewCoverFlag = false;
    ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
    const QByteArray out = ReadAll(Temp());
    // The new TIT2 comes before the kept front cover, and the front cover before PRIV, as in the
    // source tag.
    EXPECT_LT(out.indexOf("TIT2"), out.indexOf(front));
    EXPECT_LT(out.indexOf(front), out.indexOf(priv));
}

TEST_F(WriteTest, FailuresLeaveTheTrack) {
    // A lower-case frame ID beginning with T makes the write fail.
    EXPECT_FALSE(WriteId3v2Tag(Tagged(Tag(Frame("Txyz", TextBody("a")))), Temp()));
    // No MPEG audio: false, and an existing target is not touched.
    WriteAll(Temp(), "keep");
    // 5000 bytes of 'x' hold no MPEG frame, so the writer finds no audio.
    const QString noAudio = Scratch() + QStringLiteral("/x.mp3");
    WriteAll(noAudio, QByteArray(5000, 'x'));
    EXPECT_FALSE(WriteQuickId3v2Tag(noAudio, Temp()));
    // The failed write left the prefilled target as it was.
    EXPECT_EQ(ReadAll(Temp()), "keep");
    // Source and target the same file: refused, the track stays whole.
    const QString track = CopyTo(PlainMp3());
    // Writing a track onto itself is refused before anything is written.
    EXPECT_FALSE(WriteId3v2Tag(track, track));
    EXPECT_EQ(ReadAll(track), ReadAll(PlainMp3()));
    // Nothing written: nothing replaced.
    QFile::remove(Temp());
    EXPECT_FALSE(ReplaceTrackWithWrittenFile(track));
    EXPECT_EQ(ReadAll(track), ReadAll(PlainMp3()));
}

TEST_F(WriteTest, MissingCoverFileWritesNoPicture) {
    const QByteArray front = Frame("APIC", QByteArray("\0image/jpeg\0\3\0", 14) + "OLDFRONT");
    const QString track = Tagged(Tag(front));
    EditorTagSet.Title = QStringLiteral("t");
    // Checks a path that does not exist and an empty path. In both cases NewCoverFlag asks for a
    // cover that cannot be read, so the old front cover stays and is the only APIC.
    for (const QString& picture : {Data() + QStringLiteral("none.jpg"), QString()}) {
        NewCoverFlag = true;
        EditorTagSet.CoverFile = picture;
        ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
        const QByteArray out = ReadAll(Temp());
        EXPECT_EQ(out.count("APIC"), 1);
        EXPECT_TRUE(out.contains(front));
    }
    // The writer must not create the missing cover file.
    EXPECT_FALSE(QFile::exists(Data() + QStringLiteral("none.jpg")));
    // The file-name writer: slot 2 without a file drops the old front cover; slot 1 keeps it.
    FileNameTagSet.Title = QStringLiteral("t");
    // Slot 2 with a missing file drops the old front cover, slot 1 keeps it, and slot 0 drops it,
    // as the assertions below check.
    FileNameTagSet.CoverSlot = 2;
    FileNameTagSet.CoverFiles[2] = Data() + QStringLiteral("none.jpg");
    ASSERT_TRUE(WriteFileNameId3v2Tag(track, Temp()));
    EXPECT_FALSE(ReadAll(Temp()).contains("APIC"));
    FileNameTagSet.CoverSlot = 1;
    ASSERT_TRUE(WriteFileNameId3v2Tag(track, Temp()));
    EXPECT_TRUE(ReadAll(Temp()).contains(front));
    FileNameTagSet.CoverSlot = 0;
    ASSERT_TRUE(WriteFileNameId3v2Tag(track, Temp()));
    EXPECT_FALSE(ReadAll(Temp()).contains("APIC"));
}

TEST_F(WriteTest, JunkBeforeAudioAndId3v1AtTheEnd) {
    // An ID3v1 tag is a fixed 128 bytes: "TAG" followed by 125 bytes.
    QByteArray v1("TAG", 3);
    v1 += QByteArray(125, 'v');
    const QString source = Scratch() + QStringLiteral("/j.mp3");
    const QByteArray v4 = Tag(Frame("TIT2", TextBody("four")), 4);
    // Layout: an ID3v2.4 tag, 300 junk bytes, the audio, then ID3v1. The new file must drop the
    // old tag and the junk and keep the audio and ID3v1 at its end.
    WriteAll(source, v4 + QByteArray(300, '\x11') + ReadAll(PlainMp3()) + v1);
    EditorTagSet.Title = QStringLiteral("t");
    ASSERT_TRUE(WriteId3v2Tag(source, Temp()));
    const QByteArray out = ReadAll(Temp());
    EXPECT_FALSE(out.contains("four"));
    EXPECT_FALSE(out.contains(QByteArray(300, '\x11')));
    EXPECT_TRUE(out.endsWith(ReadAll(PlainMp3()) + v1));
}

TEST_F(WriteTest, UnsynchronisedTagIsWrittenPlain) {
    // A kept frame whose body holds FF E0 is stored as FF 00 E0 under unsynchronisation.
    const QByteArray plainBody("own\0\xFF\xE0\xFF", 7);
    // Builds the stored form of the frame by inserting a zero after each FF, as unsynchronisation
    // does before a byte of E0 or above and after a trailing FF.
    QByteArray stored = Frame("PRIV", plainBody);
    stored.replace(QByteArray("\xFF\xE0", 2), QByteArray("\xFF\0\xE0", 3));
    stored.replace(QByteArray("\xE0\xFF", 2), QByteArray("\xE0\xFF\0", 3));
    // 0x80 is the unsynchronisation bit in the ID3v2 header flags.
    const QString track = Tagged(Tag(stored, 3, 0x80));
    EditorTagSet.Title = QStringLiteral("t");
    ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
    const QByteArray out = ReadAll(Temp());
    // The kept frame is written in its plain form, with the inserted zeros removed.
    EXPECT_TRUE(out.contains(Frame("PRIV", plainBody)));
    // Byte 5 is the header flags byte after "ID3" and the two version bytes; zero means the new
    // tag is not unsynchronised.
    EXPECT_EQ(quint8(out[5]), 0);
}

TEST_F(WriteTest, ReplaceAcrossFilesystemsKeepsPermissions) {
    // The data folder may lie on another filesystem than the track (here /dev/shm when it is
    // one); the written file still replaces the track, which keeps its permissions.
    const QString shm = QStringLiteral("/dev/shm");
    const QString track = CopyTo(PlainMp3());
    // Owner read and write only, so any group or other read bits found later would come from the
    // written file rather than the track.
    QFile::setPermissions(track, QFile::ReadOwner | QFile::WriteOwner);
    QString written = Temp();
    QString other;
    // /dev/shm is used only when it exists and lies on a different device from the track;
    // otherwise the write goes to Temp() on the same filesystem.
    struct stat a {}, b {};
    if (QFileInfo(shm).isDir() && ::stat(QFile::encodeName(shm).constData(), &a) == 0 &&
        ::stat(QFile::encodeName(track).constData(), &b) == 0 && a.st_dev != b.st_dev) {
        // The process ID keeps parallel runs from sharing a directory.
        other = QDir(shm).filePath(QStringLiteral("tunarium-test-%1").arg(::getpid()));
        QDir().mkpath(other);
        // The file keeps the name Temp.mp3 so that it is the file the tests expect to be written.
        written = other + QStringLiteral("/Temp.mp3");
    }
    EditorTagSet.Title = QStringLiteral("moved");
    ASSERT_TRUE(WriteId3v2Tag(track, written));
    const QByteArray expected = ReadAll(written);
    ASSERT_TRUE(ReplaceTrackWithWrittenFile(track, written));
    EXPECT_EQ(ReadAll(track), expected);
    EXPECT_FALSE(QFile::exists(written));
    // The group and other read bits stay clear, so the track kept its own mode after the replace.
    EXPECT_EQ(QFileInfo(track).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    if (!other.isEmpty()) QDir(other).removeRecursively();
}

// The written file is flushed to disk before it is renamed over the track, so that a crash
// leaves the old track or the new one, never a renamed file whose content is not yet on disk.
// The test program runs this test again under strace and reads the order of the calls.
TEST_F(WriteTest, WrittenFileIsOnDiskBeforeItReplacesTheTrack) {
    // The child run does one write and replace and then returns, while strace records its calls.
    if (qEnvironmentVariableIsSet("TUNARIUM_TRACE_CHILD")) {
        const QString track = CopyTo(PlainMp3());
        FillEditor();
        ASSERT_TRUE(WriteId3v2Tag(track, Temp()));
        ASSERT_TRUE(ReplaceTrackWithWrittenFile(track));
        return;
    }
    ASSERT_TRUE(testsupport::HaveTool(QStringLiteral("strace")));
    const QString log = Scratch() + QStringLiteral("/trace.txt");
    // The variable makes the child take the branch above; it is unset again so later tests in this
    // process are unaffected.
    qputenv("TUNARIUM_TRACE_CHILD", "1");
    // -f follows child processes and -y prints each file descriptor's path, so sync lines show
    // "/Temp.mp3>". -e keeps only sync and rename calls. /proc/<pid>/exe reruns this same binary,
    // limited to this test.
    const auto r = testsupport::Run(
        QStringLiteral("strace"),
        {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-e"),
         QStringLiteral("trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2"), QStringLiteral("-o"), log,
         QStringLiteral("/proc/%1/exe").arg(getpid()),
         QStringLiteral("--gtest_filter=WriteTest.WrittenFileIsOnDiskBeforeItReplacesTheTrack")});
    qunsetenv("TUNARIUM_TRACE_CHILD");
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QList<QByteArray> lines = ReadAll(log).split('\n');
    qsizetype synced = -1, renamed = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // Takes the first fsync or fdatasync on a descriptor whose path ends in /Temp.mp3.
        if (synced < 0 && (line.contains("fsync(") || line.contains("fdatasync(")) && line.contains("/Temp.mp3>"))
            synced = i;
        // Takes the first rename whose source argument ends in /Temp.mp3; the quote and comma also
        // match renameat, where the path is the second argument.
        if (renamed < 0 && line.contains("rename") && line.contains("/Temp.mp3\", ")) renamed = i;
    }
    ASSERT_GE(renamed, 0) << ReadAll(log).toStdString();
    EXPECT_GE(synced, 0) << "Temp.mp3 is never synced";
    // The sync's line index must be below the rename's, so the content reached the disk before the
    // rename.
    EXPECT_LT(synced, renamed);
}

}  // namespace
