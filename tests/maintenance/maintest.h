#pragma once
// A real library on disk and a real offscreen main window for the maintenance commands: MP3
// files made once with lame, copied and tagged with the tag engine's own writer, a library
// file set in a scratch folder, and readers for what the commands leave in the files.

#include "app/library/base.h"
#include "platform/ui/ui.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <optional>

// Readable QString values in test failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace maintest {

// The tags written into a test track (empty texts are not written).
struct Tags {
    explicit Tags(QString artist_ = {}, QString album_ = {}, QString title_ = {}, bool variousArtists_ = false)
        : artist(std::move(artist_)), album(std::move(album_)), title(std::move(title_)),
          variousArtists(variousArtists_) {}
    QString artist, album, title, track;
    bool variousArtists = false;
    QString lengthMs = QStringLiteral("1000");  // TLEN, so that no duration is measured
};

// An untagged 1-second MP3 file, made once per test program.
QString PlainMp3();
// Writes an MP3 file at `path` (folders made): tagged by the tag engine, or untagged.
void MakeTrack(const QString& path, const std::optional<Tags>& tags);

struct Record {
    qint32 id = 0;
    QString text;
};
QList<Record> ReadRecords(const QString& path);
QVector<qint32> ReadFreeIds(const QString& path);

// The line break of the program's messages.
inline const QString kBreak = QStringLiteral("\n\r");

// True when the tests run as root (permission-based failures cannot be made then).
bool RunningAsRoot();

class MaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates an empty library (library folder `dir/music`) and opens it.
    void OpenLibrary();
    // Makes a track at `music/<relative>` and adds it with Add_MP3; returns its row.
    int AddTrack(const QString& relative, const std::optional<Tags>& tags);
    // The library folder path of `relative`.
    QString Music(const QString& relative = QString()) const;
    // A path outside the library (in the scratch folder).
    QString Outside(const QString& relative) const;

    listview::ListView& List() const;
    QString RowPath(int row) const;
    // Every row's record equals the row joined with "|".
    void ExpectRecordsMatchRows() const;
    QString General(const QString& key) const;
    // The message boxes shown with `title`.
    QList<ui::script::Shown> Boxes(const QString& title) const;
    // Collects the item texts shown while the phase text starts with `phase` (every phase
    // when empty).
    void CaptureItemTexts(const QString& phase = QString());
    // Collects the phase texts shown.
    void CapturePhaseTexts();

    ui::script::Session boxes;
    std::unique_ptr<Base> window;
    QString dir, otl, records, freeIds;
    QStringList itemTexts;
    QStringList phaseTexts;
};

}  // namespace maintest
