/*
 * Implements the maintenance fixture. SetUp and TearDown reset ImportMode around the base fixture.
 * OpenNewLibrary wipes the scratch folder and reopens, and OpenLibrary sets the folder schemes.
 * Track and ThreeTracksAt build tagged, back-dated MP3s and add them through the window, and the
 * row, record, box and caption helpers read back what a command left. The capture helpers only see
 * captions set after they are connected, so they must be called before the command runs.
 */
#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maintest {

// Checks the effective user id, so a process that has switched to root also counts.
bool RunningAsRoot() { return ::geteuid() == 0; }

void MaintenanceTest::SetUp() {
    ImportMode = 0;
    LibraryWindowTest::SetUp();
}

void MaintenanceTest::TearDown() {
    LibraryWindowTest::TearDown();
    ImportMode = 0;
}

void MaintenanceTest::OpenNewLibrary() {
    // Closes only when a library is open (LibraryFile is not empty), before its folder is removed.
    if (!LibraryFile.isEmpty()) window->CloseLibrary();
    QDir(dir).removeRecursively();
    QDir().mkpath(DataFolder);
    OpenLibrary();
}

void MaintenanceTest::OpenLibrary() {
    LibraryWindowTest::OpenLibrary();
    if (HasFatalFailure()) return;
    // A failed ASSERT returns from this method, so the folder schemes below are left unset.
    ASSERT_EQ(QuarantineFolder, Music(QStringLiteral("Quarantaine")));
    // Folder schemes: artist albums in Artist/Album, various-artists albums in
    // "Various Artists"/Album, no first-letter folders.
    OptionsCheckList& artistAlbums = OptionsValues.Details_List[2];
    // Clearing before adding keeps repeated opens from stacking entries onto the list.
    artistAlbums.Clear();
    artistAlbums.Add(QStringLiteral("Artist"), true);
    artistAlbums.Add(QStringLiteral("Album"), true);
    artistAlbums.Add(QStringLiteral("Genre"), false);
    artistAlbums.Add(QStringLiteral("Year"), false);
    OptionsCheckList& variousAlbums = OptionsValues.Details_List[3];
    variousAlbums.Clear();
    variousAlbums.Add(QStringLiteral("Various Artists"), true);
    variousAlbums.Add(QStringLiteral("Album"), true);
    variousAlbums.Add(QStringLiteral("Genre"), false);
    variousAlbums.Add(QStringLiteral("Year"), false);
    OptionsValues.CheckPrefix.checked = false;
    // Forgets the messages shown while opening, so Boxes only reports what the test's own commands
    // show.
    boxes.Clear();
}

QString MaintenanceTest::Outside(const QString& relative) const { return dir + QStringLiteral("/outside/") + relative; }

void MaintenanceTest::Track(const QString& pathOrRelative, const QString& artist, const QString& album, const QString& track,
                            const QString& title, bool add) {
    // A leading '/' marks a full path (for example one from Outside); anything else is taken as
    // relative to the music folder.
    const QString path = pathOrRelative.startsWith(QLatin1Char('/')) ? pathOrRelative : Music(pathOrRelative);
    Tags tags(artist, album, title);
    tags.track = track;
    tags.year = QStringLiteral("2001");
    tags.genre = QStringLiteral("Pop");
    MakeTrack(path, tags);
    // Both file times become 1'600'000'000 seconds after the epoch, well before the test runs.
    Dated(path, 1'600'000'000);
    if (add) {
        EXPECT_TRUE(window->Add_MP3(path)) << path.toStdString();
    }
}

void MaintenanceTest::ThreeTracksAt(const QString& a1, const QString& a2, const QString& c1) {
    Track(a1, QStringLiteral("Abba"), QStringLiteral("Gold"), QStringLiteral("1"), QStringLiteral("a1"));
    Track(a2, QStringLiteral("Abba"), QStringLiteral("Gold"), QStringLiteral("2"), QStringLiteral("a2"));
    Track(c1, QStringLiteral("Cure"), QStringLiteral("Wish"), QStringLiteral("1"), QStringLiteral("c1"));
}

void MaintenanceTest::Dated(const QString& path, qint64 seconds) {
    // Access and modification time get the same value; flag 0 follows symbolic links.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

int MaintenanceTest::RowOfTitle(const QString& title) const {
    // Rows count from 1, so 0 is free to mean no match.
    for (int r = 1; r <= List().Count(); ++r)
        if (List().SubItem(r, FieldTitle) == title) return r;
    return 0;
}

int MaintenanceTest::SelectTitles(const QStringList& titles) {
    // Each title found is selected and only the first becomes current. Missing titles are skipped:
    // {"a1","x","c1"} with no x returns 2.
    List().SetSelectedItem(0);
    int found = 0;
    for (const QString& title : titles) {
        const int r = RowOfTitle(title);
        if (r == 0) continue;
        if (found == 0) List().SetSelectedItem(r);
        List().SetSelected(r, true);
        ++found;
    }
    return found;
}

void MaintenanceTest::ExpectRecordsMatchRows() const {
    const QList<Record> all = ReadRecords(records);
    for (int row = 1; row <= List().Count(); ++row) {
        // Each row's id must appear in exactly one record; a duplicated record gives found == 2
        // and fails.
        const qint32 id = TrackIdFromText(List().SubItem(row, FieldId));
        int found = 0;
        for (const Record& r : all) {
            if (r.id != id) continue;
            ++found;
            EXPECT_EQ(r.text, List().RowTexts(row).join(QLatin1Char('|'))) << "row " << row;
        }
        EXPECT_EQ(found, 1) << "row " << row << " id " << id;
    }
}


QList<ui::script::Shown> MaintenanceTest::Boxes(const QString& title) const {
    QList<ui::script::Shown> out;
    for (const ui::script::Shown& s : boxes.History())
        if (s.kind == QLatin1String("msgbox") && s.title == title) out.append(s);
    return out;
}

void MaintenanceTest::CaptureItemTexts(const QString& phase) {
    // The window is the context object, so the connection ends with the window. An empty phase
    // matches every phase, since startsWith("") is true.
    QObject::connect(window->Label18, &CaptionLabel::CaptionSet, window.get(), [this, phase](const QString& t) {
        if (!t.isEmpty() && window->Label17->text().startsWith(phase)) itemTexts.append(t);
    });
}

void MaintenanceTest::CapturePhaseTexts() {
    QObject::connect(window->Label17, &CaptionLabel::CaptionSet, window.get(), [this](const QString& t) {
        if (!t.isEmpty()) phaseTexts.append(t);
    });
}

}  // namespace maintest
