/*
 * Builds the on-disk fixtures that library tests open, and drives a real main window over them.
 * PlainMp3 encodes one untagged file per process with lame. MakeTrack either copies that file or
 * fills the tag engine's global EditorTagSet and writes a tagged copy through WriteId3v2Tag. The
 * record and free-ID helpers read and build the two binary files, and WriteLibraryFileSet writes
 * them beside a [GENERAL] key=value library file that names them. LibraryWindowTest joins these:
 * SetUp makes a scratch folder and an active window, OpenLibrary writes a set and opens it,
 * AddTrack and ClickRow act as a user would, and TearDown drops the window before resetting the
 * globals.
 */
#include "tests/support/library_support.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/tags/id3.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QTest>

#include <gtest/gtest.h>

namespace librarytest {

QString PlainMp3() {
    // The lambda runs once per process because it initialises a function-local static. A lame
    // failure is cached as "" too, so later calls never retry.
    static const QString path = [] {
        const QString p = testsupport::TempHome() + QStringLiteral("/plain.mp3");
        if (!testsupport::MakeMp3(p, 1.0, {QStringLiteral("-b"), QStringLiteral("64")})) return QString();
        return p;
    }();
    return path;
}

void MakeTrack(const QString& path, const std::optional<TrackTags>& tags) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // An ASSERT returns from MakeTrack only, so the calling test carries on unless it checks for a
    // fatal failure itself.
    ASSERT_FALSE(PlainMp3().isEmpty()) << "lame could not make the test track";
    // QFile::copy refuses to overwrite an existing file, so any earlier track at this path is
    // removed first.
    QFile::remove(path);
    if (!tags) {
        ASSERT_TRUE(QFile::copy(PlainMp3(), path));
        return;
    }
    // The global tag set is reset to defaults first, so no field from an earlier call's tags
    // reaches this track.
    EditorTagSet = EditorTagSetType{};
    EditorTagSet.Artist = tags->artist;
    EditorTagSet.Album = tags->album;
    EditorTagSet.Track = tags->track;
    EditorTagSet.Title = tags->title;
    EditorTagSet.Year = tags->year;
    EditorTagSet.Genre = tags->genre;
    // variousArtists travels as the Band text "Various Artists"; otherwise Band stays empty.
    EditorTagSet.Band = tags->variousArtists ? QStringLiteral("Various Artists") : QString();
    EditorTagSet.LengthMs = tags->lengthMs;
    NewCoverFlag = false;
    ASSERT_TRUE(WriteId3v2Tag(PlainMp3(), path));
}

QList<Record> ReadRecords(const QString& path) {
    // The records as the library holds them: a change still in the journal counts.
    QByteArray data;
    // If ReadTrackRecords gives nothing, the file's raw bytes are parsed instead.
    if (!ReadTrackRecords(path, &data)) data = testsupport::ReadAll(path);
    TrackRecordReader reader(data);
    QList<Record> out;
    QByteArrayView key, text;
    while (reader.Next(&key, &text)) out.append({TrackRecordKeyId(key), QString::fromUtf8(text)});
    return out;
}

QVector<qint32> ReadFreeIds(const QString& path) {
    const QByteArray data = testsupport::ReadAll(path);
    QVector<qint32> out;
    // Entries are 4-byte little-endian values, and a trailing group shorter than 4 bytes is
    // ignored: a 10-byte file gives 2 ids.
    for (qsizetype i = 0; i + 4 <= data.size(); i += 4)
        out.append(qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(data.constData()) + i));
    return out;
}

QByteArray RecordBytes(qint32 id, const QString& text) {
    QByteArray out;
    // EXPECT rather than ASSERT, so a failed build is recorded and whatever `out` holds is still
    // returned.
    EXPECT_TRUE(BuildTrackRecordBytes(id, text, &out));
    return out;
}

QByteArray FreeIdBytes(std::initializer_list<qint32> ids) {
    QByteArray out;
    for (const qint32 v : ids) {
        uchar b[4];
        // Mirrors ReadFreeIds: {5, 7} gives the 8 bytes 05 00 00 00 07 00 00 00.
        qToLittleEndian<qint32>(v, b);
        out.append(reinterpret_cast<const char*>(b), 4);
    }
    return out;
}

LibraryFileSet WriteLibraryFileSet(const QString& dir, const QString& libFolder, const QByteArray& records,
                                   const QByteArray& freeIds, int albumCount, int idCount, const QString& name) {
    LibraryFileSet s;
    s.otl = dir + QLatin1Char('/') + name;
    s.records = dir + QStringLiteral("/Trackfile001.tri");
    s.freeIds = dir + QStringLiteral("/IDfile001.tri");
    // The three-string arg fills %1 to %3. Each later int arg then takes the lowest marker left,
    // so albumCount fills %4 and idCount fills %5. Lines end in CRLF and BAK_FOLDER stays empty.
    const QString text = QStringLiteral("[GENERAL]\r\nALBUMLIB_NAME=%1\r\nFREEID_NAME=%2\r\nLIB_FOLDER=%3\r\n"
                                        "BAK_FOLDER=\r\nALBUM_COUNT=%4\r\nID_COUNT=%5\r\n")
                             .arg(s.records, s.freeIds, libFolder)
                             .arg(albumCount)
                             .arg(idCount);
    // The && stops at the first write that fails, leaving the later files unwritten and `written`
    // false.
    s.written = testsupport::WriteAll(s.otl, text.toUtf8()) && testsupport::WriteAll(s.records, records) &&
                testsupport::WriteAll(s.freeIds, freeIds);
    return s;
}

void ResetLibraryGlobals() {
    ClearLibraryGlobals();
    MenuRefreshPending = false;
    LibraryCommandBusy = false;
}

void LibraryWindowTest::SetUp() {
    dir = testsupport::NewScratchFolder(QStringLiteral("lib"));
    DataFolder = dir + QStringLiteral("/data/");
    QDir().mkpath(DataFolder);
    window = std::make_unique<Base>();
    window->show();
    // The window is shown and made active, as the program's start leaves it (asked for: a
    // display without a window manager, as Xvfb's, gives no window the focus by itself).
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

void LibraryWindowTest::TearDown() {
    window.reset();
    ResetLibraryGlobals();
}

void LibraryWindowTest::OpenLibrary(const QByteArray& recordData, const QByteArray& freeIdData, int albumCount,
                                    int idCount) {
    // The music folder is made first because the library file names it as LIB_FOLDER.
    QDir().mkpath(Music());
    const LibraryFileSet set = WriteLibraryFileSet(dir, Music(), recordData, freeIdData, albumCount, idCount);
    ASSERT_TRUE(set.written);
    otl = set.otl;
    records = set.records;
    freeIds = set.freeIds;
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    // The window keeps the library folder with a trailing "/", although the file set stores it
    // without one.
    ASSERT_EQ(LibraryFolder, Music() + QLatin1Char('/'));
    boxes.Clear();
}

int LibraryWindowTest::AddTrack(const QString& relative, const std::optional<TrackTags>& tags) {
    const QString path = Music(relative);
    MakeTrack(path, tags);
    EXPECT_TRUE(window->Add_MP3(path));
    // This is the list's count after the add, so the first track added to an empty library gives
    // 1.
    return List().Count();
}

QString LibraryWindowTest::Music(const QString& relative) const {
    const QString root = dir + QStringLiteral("/music");
    // Music() gives "<dir>/music"; Music("a/b.mp3") gives "<dir>/music/a/b.mp3".
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

listview::ListView& LibraryWindowTest::List() const { return *window->MP3_List; }

QString LibraryWindowTest::RowPath(int row) const {
    return List().SubItem(row, FieldFolder) + QLatin1Char('/') + List().SubItem(row, FieldFilename);
}

void LibraryWindowTest::ClickRow(int row) {
    List().SetSelectedItem(row);
    List().setFocus();
    // The window's focus and click handlers are called directly, in that order, after the row is
    // selected and the list focused.
    window->MP3_List_GotFocus();
    window->MP3_List_Click();
}

QString LibraryWindowTest::General(const QString& key) const {
    // Reads from the library file that OpenLibrary last wrote.
    return ini::Read(otl, QStringLiteral("GENERAL"), key);
}

}  // namespace librarytest
