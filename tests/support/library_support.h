#pragma once
// Library files on disk for the tests that open a library: a plain MP3 made once with lame,
// tracks tagged by the tag engine's own writer, the library file set (library file,
// track-record file, free-ID file), and readers and builders for the record files.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <initializer_list>
#include <optional>

namespace librarytest {

// The tags written into a test track (empty texts are not written).
struct TrackTags {
    QString artist{}, album{}, track{}, title{}, year{}, genre{};
    bool variousArtists = false;
    QString lengthMs{};  // TLEN
};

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

}  // namespace librarytest
