#include "tests/maintenance/maintest.h"

#include "app/library/global.h"
#include "app/library/records.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>

#include <unistd.h>

namespace maintest {

bool RunningAsRoot() { return ::geteuid() == 0; }

void MaintenanceTest::SetUp() {
    dir = testsupport::NewScratchFolder(QStringLiteral("lib"));
    DataFolder = dir + QStringLiteral("/data/");
    QDir().mkpath(DataFolder);
    ImportMode = 0;
    window = std::make_unique<Base>();
    window->show();
}

void MaintenanceTest::TearDown() {
    window.reset();
    librarytest::ResetLibraryGlobals();
    ImportMode = 0;
}

void MaintenanceTest::OpenLibrary() {
    QDir().mkpath(Music());
    const librarytest::LibraryFileSet set =
        librarytest::WriteLibraryFileSet(dir, Music(), QByteArray(), QByteArray(), 0, 0);
    ASSERT_TRUE(set.written);
    otl = set.otl;
    records = set.records;
    freeIds = set.freeIds;
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    ASSERT_EQ(LibraryFolder, Music() + QLatin1Char('/'));
    ASSERT_EQ(QuarantineFolder, Music(QStringLiteral("Quarantaine")));
    // Folder schemes: artist albums in Artist/Album, various-artists albums in
    // "Various Artists"/Album, no first-letter folders.
    OptionsCheckList& artistAlbums = OptionsValues.Details_List[2];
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
    boxes.Clear();
}

int MaintenanceTest::AddTrack(const QString& relative, const std::optional<Tags>& tags) {
    const QString path = Music(relative);
    MakeTrack(path, tags);
    EXPECT_TRUE(window->Add_MP3(path));
    return List().Count();
}

QString MaintenanceTest::Music(const QString& relative) const {
    const QString root = dir + QStringLiteral("/music");
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString MaintenanceTest::Outside(const QString& relative) const { return dir + QStringLiteral("/outside/") + relative; }

listview::ListView& MaintenanceTest::List() const { return *window->MP3_List; }

QString MaintenanceTest::RowPath(int row) const {
    return List().SubItem(row, FieldFolder) + QLatin1Char('/') + List().SubItem(row, FieldFilename);
}

void MaintenanceTest::ExpectRecordsMatchRows() const {
    const QList<Record> all = ReadRecords(records);
    for (int row = 1; row <= List().Count(); ++row) {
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

QString MaintenanceTest::General(const QString& key) const { return ini::Read(otl, QStringLiteral("GENERAL"), key); }

QList<ui::script::Shown> MaintenanceTest::Boxes(const QString& title) const {
    QList<ui::script::Shown> out;
    for (const ui::script::Shown& s : boxes.History())
        if (s.kind == QLatin1String("msgbox") && s.title == title) out.append(s);
    return out;
}

void MaintenanceTest::CaptureItemTexts(const QString& phase) {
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
