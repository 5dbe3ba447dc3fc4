#pragma once
// A real library on disk and a real offscreen main window for the track procedures: MP3
// files made with lame and tagged with the tag engine's own writer, a library file set in a
// scratch folder, and readers for what the procedures leave in the files (tests/support's
// library_support).

#include "app/window/base.h"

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

class TracksTest : public librarytest::LibraryWindowTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The file-name scheme `list` (0 A, 1 B): field words with ticks, and the separator index.
    static void SetFileNameScheme(int list, const QList<QPair<QString, bool>>& entries, int separator);
    // The folder scheme `list` (2 C, 3 D) and the first-letter folder switch.
    static void SetFolderScheme(int list, const QList<QPair<QString, bool>>& entries, bool prefix);
    // The record text of ID `id` ("" when missing) and how many records carry that key.
    QString RecordText(qint32 id) const;
    int RecordCount(qint32 id) const;

    QList<QPair<QString, QString>> playListMoves;  // what the play-list hook was asked
};

}  // namespace trackstest
