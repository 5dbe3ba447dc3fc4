#pragma once
// A real library on disk and a real offscreen main window for the track procedures: MP3
// files made with lame and tagged with the tag engine's own writer, a library file set in a
// scratch folder, and readers for what the procedures leave in the files.

#include "app/library/base.h"

#include "platform/ui/ui.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace trackstest {

// The tags written into a test track (empty texts are not written).
struct Tags {
    QString artist{}, album{}, track{}, title{}, year{}, genre{};
    bool variousArtists = false;
    QString lengthMs{};  // TLEN
};

// An untagged 1-second MP3 file made once per test program.
QString PlainMp3();
// Writes an MP3 file at `path` (folders made): tagged by the tag engine, or untagged.
void MakeTrack(const QString& path, const std::optional<Tags>& tags);

// A record of the track-record file.
struct Record {
    qint32 id = 0;
    QString text;
};
QList<Record> ReadRecords(const QString& path);
// The free-ID file's entries.
QVector<qint32> ReadFreeIds(const QString& path);
// One complete record's bytes.
QByteArray RecordBytes(qint32 id, const QString& text);
QByteArray FreeIdBytes(std::initializer_list<qint32> ids);

class TracksTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a library file set with the given record and free-ID file contents and opens it
    // in the window. The library folder is `dir/music`.
    void OpenLibrary(const QByteArray& records = {}, const QByteArray& freeIds = {}, int albumCount = 0,
                     int idCount = 0);
    // Makes a track at `music/<relative>` and adds it with Add_MP3; returns its row.
    int AddTrack(const QString& relative, const std::optional<Tags>& tags);
    // The library folder path of `relative` (no trailing "/" for "").
    QString Music(const QString& relative = QString()) const;

    // The file-name scheme `list` (0 A, 1 B): field words with ticks, and the separator index.
    static void SetFileNameScheme(int list, const QList<QPair<QString, bool>>& entries, int separator);
    // The folder scheme `list` (2 C, 3 D) and the first-letter folder switch.
    static void SetFolderScheme(int list, const QList<QPair<QString, bool>>& entries, bool prefix);

    listview::ListView& List() const;
    QString RowPath(int row) const;
    // The record text of ID `id` ("" when missing) and how many records carry that key.
    QString RecordText(qint32 id) const;
    int RecordCount(qint32 id) const;
    QString General(const QString& key) const;

    ui::script::Session boxes;
    std::unique_ptr<Base> window;
    QString dir, otl, records, freeIds;
    QList<QPair<QString, QString>> playListMoves;  // what the play-list hook was asked
};

}  // namespace trackstest
