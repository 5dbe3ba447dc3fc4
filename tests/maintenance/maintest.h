#pragma once
// A real library on disk and a real offscreen main window for the maintenance commands: MP3
// files made once with lame, copied and tagged with the tag engine's own writer, a library
// file set in a scratch folder, and readers for what the commands leave in the files.

#include "app/window/base.h"
#include "platform/ui/ui.h"
#include "tests/support/library_support.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <memory>
#include <ostream>
#include <utility>
#include <optional>

// Readable QString values in test failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace maintest {

// The tags written into a test track (empty texts are not written); the length is stored as
// TLEN, so that no duration is measured.
struct Tags : librarytest::TrackTags {
    explicit Tags(QString artist_ = {}, QString album_ = {}, QString title_ = {}, bool variousArtists_ = false) {
        artist = std::move(artist_);
        album = std::move(album_);
        title = std::move(title_);
        variousArtists = variousArtists_;
        lengthMs = QStringLiteral("1000");
    }
};

// The track and record-file helpers shared with the other library tests.
using librarytest::MakeTrack;
using librarytest::PlainMp3;
using librarytest::ReadFreeIds;
using librarytest::ReadRecords;
using librarytest::Record;

// The line break of the program's messages.
inline const QString kBreak = QStringLiteral("\n\r");

// Limits the size of files this process writes, from the moment it is armed until it goes (a
// full disk, also for root).
class FileSizeLimit {
public:
    FileSizeLimit() = default;
    ~FileSizeLimit() {
        if (armed_) ::setrlimit(RLIMIT_FSIZE, &old_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // True when the limit is in force.
    bool Arm(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        armed_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        return armed_;
    }

private:
    rlimit old_{};
    bool armed_ = false;
};

// Where the home trash keeps a file named `name` that was moved there (the test's data folder).
inline QString HomeTrashFile(const QString& name) {
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/") + name;
}

// True when the tests run as root (permission-based failures cannot be made then).
bool RunningAsRoot();

class MaintenanceTest : public librarytest::LibraryWindowTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates an empty library (library folder `dir/music`) and opens it, with artist albums
    // in Artist/Album, various-artists albums in "Various Artists"/Album, no letter folders.
    void OpenLibrary();
    // Closes the library, empties the scratch folder and opens a new empty library (a case
    // of a table starts from nothing).
    void OpenNewLibrary();
    // A path outside the library (in the scratch folder).
    QString Outside(const QString& relative) const;
    // Every row's record equals the row joined with "|".
    void ExpectRecordsMatchRows() const;
    // The message boxes shown with `title`.
    QList<ui::script::Shown> Boxes(const QString& title) const;
    // Collects the item texts shown while the phase text starts with `phase` (every phase
    // when empty).
    void CaptureItemTexts(const QString& phase = QString());
    // Collects the phase texts shown.
    void CapturePhaseTexts();

    // A track at `music/<relative>` (or at a full path) tagged `artist`, `album`, `track` and
    // `title` (its name in the checks), of 2001 and Pop, its times those of a file of long ago;
    // added to the library unless `add` is false.
    void Track(const QString& pathOrRelative, const QString& artist, const QString& album, const QString& track,
               const QString& title, bool add = true);
    // Tracks a1 and a2 of Abba's "Gold" and c1 of Cure's "Wish" (see Track), at the given places.
    void ThreeTracksAt(const QString& a1 = QStringLiteral("Abba/Gold/a1.mp3"), const QString& a2 = QStringLiteral("Abba/Gold/a2.mp3"),
                       const QString& c1 = QStringLiteral("Cure/Wish/c1.mp3"));
    // Sets both times of the file at `path` to `seconds` since the epoch.
    static void Dated(const QString& path, qint64 seconds);
    // The row of the track titled `title` (0: none; a rename gives it another file name).
    int RowOfTitle(const QString& title) const;
    // Selects the rows of the tracks titled `titles`, the first of them found current; how many
    // of them were found.
    int SelectTitles(const QStringList& titles);

    QStringList itemTexts;
    QStringList phaseTexts;
};

}  // namespace maintest
