#include "tests/tracks/trackstest.h"

#include "app/library/global.h"
#include "app/library/records.h"
#include "app/library/tracks_hooks.h"
#include "app/settings/options_data.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>

namespace trackstest {

void TracksTest::SetUp() {
    dir = testsupport::NewScratchFolder(QStringLiteral("lib"));
    DataFolder = dir + QStringLiteral("/data/");
    QDir().mkpath(DataFolder);
    window = std::make_unique<Base>();
    window->show();
    UpdatePlayListEntryPath = [this](const QString& from, const QString& to) { playListMoves.append({from, to}); };
}

void TracksTest::TearDown() {
    window.reset();
    UpdatePlayListEntryPath = [](const QString&, const QString&) {};
    librarytest::ResetLibraryGlobals();
    SelectedTrackPath.clear();
}

void TracksTest::OpenLibrary(const QByteArray& recordData, const QByteArray& freeIdData, int albumCount,
                             int idCount) {
    QDir().mkpath(Music());
    const librarytest::LibraryFileSet set =
        librarytest::WriteLibraryFileSet(dir, Music(), recordData, freeIdData, albumCount, idCount);
    ASSERT_TRUE(set.written);
    otl = set.otl;
    records = set.records;
    freeIds = set.freeIds;
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    ASSERT_EQ(LibraryFolder, Music() + QLatin1Char('/'));
    boxes.Clear();
}

int TracksTest::AddTrack(const QString& relative, const std::optional<Tags>& tags) {
    const QString path = Music(relative);
    MakeTrack(path, tags);
    EXPECT_TRUE(window->Add_MP3(path));
    return List().Count();
}

QString TracksTest::Music(const QString& relative) const {
    const QString root = dir + QStringLiteral("/music");
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

void TracksTest::SetFileNameScheme(int list, const QList<QPair<QString, bool>>& entries, int separator) {
    OptionsCheckList& items = OptionsValues.Details_List[list];
    items.Clear();
    for (const auto& e : entries) items.Add(e.first, e.second);
    if (OptionsValues.Combo_Separator[list].items.isEmpty()) FillSeparatorLists();
    ASSERT_TRUE(OptionsValues.Combo_Separator[list].Select(separator));
}

void TracksTest::SetFolderScheme(int list, const QList<QPair<QString, bool>>& entries, bool prefix) {
    OptionsCheckList& items = OptionsValues.Details_List[list];
    items.Clear();
    for (const auto& e : entries) items.Add(e.first, e.second);
    OptionsValues.CheckPrefix.checked = prefix;
}

listview::ListView& TracksTest::List() const { return *window->MP3_List; }

QString TracksTest::RowPath(int row) const {
    return List().SubItem(row, FieldFolder) + QLatin1Char('/') + List().SubItem(row, FieldFilename);
}

QString TracksTest::RecordText(qint32 id) const {
    QString text;
    for (const Record& r : ReadRecords(records))
        if (r.id == id) text = r.text;
    return text;
}

int TracksTest::RecordCount(qint32 id) const {
    int n = 0;
    for (const Record& r : ReadRecords(records)) n += r.id == id;
    return n;
}

QString TracksTest::General(const QString& key) const { return ini::Read(otl, QStringLiteral("GENERAL"), key); }

}  // namespace trackstest
