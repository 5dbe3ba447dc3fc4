#pragma once
// A real offscreen main window with a library of real MP3 files for the tag editing tests:
// tracks tagged with both tag versions (and optionally a cover), readers for what TagLib and
// mutagen see in a file, and the audio bytes of a file for byte-for-byte checks.

#include "app/window/base.h"
#include "tests/support/library_support.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace tagedittest {

// What a test track carries.
struct Track {
    QString artist{}, album{}, track{}, title{}, year{}, genre = QStringLiteral("Rock");
    bool va = false;
    QString band{};            // TPE2 other than "Various Artists"
    QString lengthMs{};        // TLEN; "" writes none
    QString comment{};         // COMM
    QString coverFile{};       // a picture to embed
    bool id3v1 = true;         // an ID3v1.1 block
    QString v1Title = QStringLiteral("v1 title");
    quint8 v1Genre = 17;
};

// A small JPEG picture of one colour (made by Qt), written to `path`.
void WriteJpeg(const QString& path, QRgb colour);

// Writes an MP3 file at `path` (folders made) carrying the track's tags.
void MakeTaggedTrack(const QString& path, const Track& t);

// Adds 16 bytes of padding to the ID3v2 tag of the file at `path`, as other taggers leave room in
// theirs: the writers, which write none, then have a track to rewrite. False without a tag.
bool PadId3v2Tag(const QString& path);

// The audio bytes of a file: from its first MPEG frame after any ID3v2 tag, without a
// trailing ID3v1 block.
QByteArray AudioBytes(const QString& path);

// Text frames as TagLib reads them (frame ID -> text, TYER shown by TagLib as TDRC) and
// whether the tag is version 2.3; "APIC" holds the front cover's byte count.
QMap<QString, QString> TagLibFrames(const QString& path, int* majorVersion = nullptr);
// Text frames as mutagen reads them: "ID=text" per frame (COMM as "COMM=text", APIC as
// "APIC=<type>:<bytes>").
QMap<QString, QString> MutagenFrames(const QString& path);

// Sets immutable (or back) a folder, so that not even root can create or rename entries in
// it; false when the filesystem does not allow it (the test is then skipped).
bool SetFolderLocked(const QString& folder, bool locked);

// Puts the tag windows' module-level state (chosen picture, tag sets, filename window hook)
// back as it is at program start.
void ResetTagEditState();

class TagEditTest : public librarytest::LibraryWindowTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes a track at `music/<relative>` and adds it to the library; returns its row.
    int Add(const QString& relative, const Track& t);
    // Puts `paths` into the play list (entries and rows).
    void FillPlayList(const QStringList& paths);
    // The record text of the row's track as read from the record file.
    QString StoredRecord(int row) const;
};

}  // namespace tagedittest
