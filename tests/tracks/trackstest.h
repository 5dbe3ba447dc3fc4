#pragma once
// A real library on disk and a real offscreen main window for the track procedures: MP3
// files made with lame and tagged with the tag engine's own writer, a library file set in a
// scratch folder, and readers for what the procedures leave in the files (tests/support's
// library_support).

#include "app/library/base.h"

#include "platform/ui/ui.h"
#include "tests/support/library_support.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace trackstest {

// The track and record-file helpers shared with the other library tests.
using Tags = librarytest::TrackTags;
using librarytest::FreeIdBytes;
using librarytest::MakeTrack;
using librarytest::PlainMp3;
using librarytest::ReadFreeIds;
using librarytest::ReadRecords;
using librarytest::Record;
using librarytest::RecordBytes;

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
