/*
 * Builds the tagged MP3 files the tag-editing tests work on, reads them back in three ways, and
 * resets the tag windows' module-level state around each test. MakeTaggedTrack fills the global
 * EditorTagSet and Id3v1Record and hands them to WriteId3v2Tag and WriteId3v1Tag, the same writers
 * the tests check. AudioBytes, TagLibFrames and MutagenFrames let a test compare a written file's
 * audio and frames with what it had before. SetUp and TearDown both call ResetTagEditState, so
 * neither a test's leftovers nor an earlier test's affect the next one.
 */
#include "tests/tagedit/tagedit_fixture.h"

#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include <gtest/gtest.h>

namespace tagedittest {

void WriteJpeg(const QString& path, QRgb colour) {
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(colour);
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(image.save(path, "JPEG"));
}

void MakeTaggedTrack(const QString& path, const Track& t) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_FALSE(librarytest::PlainMp3().isEmpty()) << "lame could not make the test track";
    QFile::remove(path);
    // Cleared first so that no field of the previous track made in this process is written into
    // this one.
    EditorTagSet = EditorTagSetType{};
    EditorTagSet.Artist = t.artist;
    EditorTagSet.Album = t.album;
    EditorTagSet.Track = t.track;
    EditorTagSet.Title = t.title;
    EditorTagSet.Year = t.year;
    EditorTagSet.Genre = t.genre;
    EditorTagSet.Band = t.va ? QStringLiteral("Various Artists") : t.band;
    EditorTagSet.LengthMs = t.lengthMs;
    EditorTagSet.Comment = t.comment;
    EditorTagSet.CoverFile = t.coverFile;
    NewCoverFlag = !t.coverFile.isEmpty();
    // Every field is selected so the writer writes all the fields set above.
    TagSelection.fill(true);
    ASSERT_TRUE(WriteId3v2Tag(librarytest::PlainMp3(), path));
    // The ID3v1 block is written after the v2 tag, onto the file just made; its track byte comes
    // from toInt(), so "1/12" gives 0 because the slash makes the conversion fail, while "07"
    // gives 7.
    if (t.id3v1) {
        Id3v1Record = Id3v1RecordType();
        Id3v1Record.Artist = t.artist;
        Id3v1Record.Album = t.album;
        Id3v1Record.Title = t.v1Title;
        Id3v1Record.Year = t.year;
        Id3v1Record.Comment = QStringLiteral("v1 comment");
        Id3v1Record.Track = static_cast<quint8>(t.track.toInt());
        Id3v1Record.Genre = t.v1Genre;
        ASSERT_TRUE(WriteId3v1Tag(path));
    }
}

// The tag size is syncsafe: bytes 6 to 9 carry 7 bits each, so 00 00 02 01 reads as 2<<7 | 1 =
// 257. The zeros go right after the tag body, at offset 10 + size, and the header size is
// rewritten in the same syncsafe form.
bool PadId3v2Tag(const QString& path) {
    QByteArray bytes = testsupport::ReadAll(path);
    // A file that does not start with "ID3", or is shorter than a header, is left untouched.
    if (!bytes.startsWith("ID3") || bytes.size() < 10) return false;
    const auto at = [&](int i) { return quint32(quint8(bytes[i]) & 0x7F); };
    const quint32 size = (at(6) << 21) | (at(7) << 14) | (at(8) << 7) | at(9);
    const quint32 padded = size + 16;
    bytes.insert(qsizetype(10 + size), QByteArray(16, '\0'));
    for (int i = 0; i < 4; ++i) bytes[6 + i] = char((padded >> (7 * (3 - i))) & 0x7F);
    return testsupport::WriteAll(path, bytes);
}

// ReadMpegInfo's result is used as a 1-based offset, hence mid(first - 1); zero or below means no
// frame was found and the result is empty. The last 128 bytes are dropped only when they start
// with "TAG".
QByteArray AudioBytes(const QString& path) {
    MpegInfo info;
    const qint64 first = ReadMpegInfo(path, info, AudioStart(path));
    QByteArray all = testsupport::ReadAll(path);
    if (first <= 0) return {};
    if (all.size() >= 128 && all.mid(all.size() - 128, 3) == "TAG") all.chop(128);
    return all.mid(first - 1);
}

QMap<QString, QString> TagLibFrames(const QString& path, int* majorVersion) {
    QMap<QString, QString> out;
    // The second argument false opens the file without reading audio properties, since only the
    // tag is needed.
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    TagLib::ID3v2::Tag* tag = f.isValid() ? f.ID3v2Tag() : nullptr;
    if (!tag) return out;
    if (majorVersion) *majorVersion = tag->header()->majorVersion();
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
        const QString id = QString::fromLatin1(frame->frameID().data(), int(frame->frameID().size()));
        // Only the first frame of each ID is kept, so a repeated ID shows its first text.
        if (out.contains(id)) continue;
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
            out[id] = QString::number(picture->picture().size());
        else
            out[id] = QString::fromStdWString(frame->toString().toWString());
    }
    return out;
}

QMap<QString, QString> MutagenFrames(const QString& path) {
    // translate=False makes mutagen read the frames as stored, not upgraded to ID3v2.4. Each frame
    // prints as one "ID=text" line, multiple texts joined by "/", plus a VERSION line with the
    // minor version.
    static const char kScript[] = R"(
import sys
from mutagen.id3 import ID3
tag = ID3(sys.argv[1], translate=False)
print("VERSION=%d" % tag.version[1])
for frame in tag.values():
    fid = frame.FrameID
    if fid == "APIC":
        print("APIC=%d:%d" % (frame.type, len(frame.data)))
    elif fid == "COMM":
        print("COMM=%s" % frame.text[0])
    elif hasattr(frame, "text"):
        print("%s=%s" % (fid, "/".join(str(t) for t in frame.text)))
)";
    const auto r = testsupport::Python(QString::fromLatin1(kScript), {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QMap<QString, QString> out;
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The split is at the first '=', so a text containing '=' is kept whole; a line with no
        // key is skipped, and as in TagLibFrames the first frame of an ID wins.
        if (eq > 0 && !out.contains(line.left(eq))) out[line.left(eq)] = line.mid(eq + 1);
    }
    return out;
}

bool SetFolderLocked(const QString& folder, bool locked) {
    if (::geteuid() != 0) {
        const QFile::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        // Locking removes only the owner's write bit. Unlocking sets owner read, write and execute
        // and nothing else.
        return QFile::setPermissions(folder, locked ? open & ~QFileDevice::Permissions(QFileDevice::WriteOwner) : open);
    }
    // Root writes into any folder whatever its permissions: the immutable flag holds it.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read and written back with only the immutable bit changed. Setting it can fail
    // without the needed capability, and the result is then false.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

void ResetTagEditState() {
    ChosenPicturePath.clear();
    FilenameTaggingOpen = false;
    InitFilenameTag = nullptr;
    Id3v1Record = Id3v1RecordType();
    EditorTagSet = EditorTagSetType();
    QuickTagSet = QuickTagSetType();
    FileNameTagSet = FileNameTagSetType();
    Tag2Panel = Tag2PanelFields();
    NewCoverFlag = false;
}

void TagEditTest::SetUp() {
    LibraryWindowTest::SetUp();
    // The tag windows' module-level state starts as at program start, whatever an earlier
    // test in this process left there.
    ResetTagEditState();
    // Every field starts selected; a test that wants fewer clears them itself.
    TagSelection.fill(true);
    window->InitiateCombosAndArrays();
    // Slot 0 is a placeholder and PlayListCount is 0, so play list entries start at index 1;
    // FillPlayList appends after it.
    PlayListFiles = QVector<QString>(1);
    PlayListCount = 0;
    OpenLibrary();
}

void TagEditTest::TearDown() {
    PlayListFiles = QVector<QString>(1);
    PlayListCount = 0;
    ResetTagEditState();
    LibraryWindowTest::TearDown();
}

int TagEditTest::Add(const QString& relative, const Track& t) {
    const QString path = Music(relative);
    MakeTaggedTrack(path, t);
    // The new track is taken to be the library's last row, so its row number is the row count.
    EXPECT_TRUE(window->Add_MP3(path));
    return List().Count();
}

void TagEditTest::FillPlayList(const QStringList& paths) {
    PlayListFiles = QVector<QString>(1);
    window->Play_List->Clear();
    for (const QString& p : paths) {
        PlayListFiles.append(p);
        // Each row gets placeholder texts, so a test can see whether a writer refreshed the row.
        window->Play_List->AddRow({QStringLiteral("old artist"), QStringLiteral("old album"), QStringLiteral("old title"),
                                   QStringLiteral("00:00")});
    }
    PlayListCount = static_cast<qint16>(paths.size());
}

QString TagEditTest::StoredRecord(int row) const {
    // The track is found by the id shown in the row's id column. An empty string means no stored
    // record carries that id.
    const qint32 id = TrackIdFromText(List().SubItem(row, FieldId));
    for (const auto& r : librarytest::ReadRecords(records))
        if (r.id == id) return r.text;
    return QString();
}

}  // namespace tagedittest
