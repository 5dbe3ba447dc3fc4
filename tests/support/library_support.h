#pragma once
// Library files on disk for the tests that open a library: a plain MP3 made once with lame,
// tracks tagged by the tag engine's own writer, the library file set (library file,
// track-record file, free-ID file), and readers and builders for the record files.

#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/ui/ui.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>

namespace librarytest {

// The tags written into a test track (empty texts are not written).
struct TrackTags {
    QString artist{}, album{}, track{}, title{}, year{}, genre{};
    bool variousArtists = false;
    QString lengthMs{};  // TLEN
};

// The name of a work file that the file helpers make beside the file named `base` (no folder),
// with the random part `random`.
inline QString WorkName(const QString& base, const QString& random = QStringLiteral("a1B2c3D4")) {
    return QStringLiteral(".tunarium-work~") + fs::WorkNameKey(base) + QLatin1Char('~') + random;
}

// An untagged 1-second MP3 file made once per test program ("" when lame failed).
QString PlainMp3();
// Writes an MP3 file at `path` (folders made): tagged by the tag engine, or untagged.
void MakeTrack(const QString& path, const std::optional<TrackTags>& tags);

// A record of the track-record file.
struct Record {
    qint32 id = 0;
    QString text;
};
QList<Record> ReadRecords(const QString& path);
// The free-ID file's entries.
QVector<qint32> ReadFreeIds(const QString& path);
// One complete record's bytes (an empty text makes a free slot).
QByteArray RecordBytes(qint32 id, const QString& text);
// A free-ID file holding `ids`.
QByteArray FreeIdBytes(std::initializer_list<qint32> ids);

// A library file set in one folder: the library file and its "Trackfile001.tri" and
// "IDfile001.tri".
struct LibraryFileSet {
    QString otl, records, freeIds;
    bool written = false;  // every file was written
};
// Writes the set into `dir` with the library file `name`, the library folder `libFolder` (as
// stored) and the given record and free-ID file contents.
LibraryFileSet WriteLibraryFileSet(const QString& dir, const QString& libFolder, const QByteArray& records,
                                   const QByteArray& freeIds, int albumCount, int idCount,
                                   const QString& name = QStringLiteral("Lib.otl"));

// Puts the open-library globals back to "no library open".
void ResetLibraryGlobals();

// A real offscreen main window over a library file set in a scratch folder (the library
// folder is `dir/music`), with message boxes answered by script.
class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes a library file set with the given record and free-ID file contents and opens it.
    void OpenLibrary(const QByteArray& recordData = {}, const QByteArray& freeIdData = {}, int albumCount = 0,
                     int idCount = 0);
    // Makes a track at `music/<relative>` and adds it with Add_MP3; returns its row.
    int AddTrack(const QString& relative, const std::optional<TrackTags>& tags);
    // The library folder path of `relative` (no trailing "/" for "").
    QString Music(const QString& relative = QString()) const;
    listview::ListView& List() const;
    // Folder and file name of a row joined.
    QString RowPath(int row) const;
    // A GENERAL key of the library file.
    QString General(const QString& key) const;
    // Clicks a library row as the user does: selects it, gives the list the focus, shows it.
    void ClickRow(int row);

    ui::script::Session boxes;
    std::unique_ptr<Base> window;
    QString dir, otl, records, freeIds;
};

}  // namespace librarytest
