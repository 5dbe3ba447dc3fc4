/*
 * Sets up the track-procedure fixture and its helpers. Setup routes the play-list path hook into
 * playListMoves so tests can see each requested move, and teardown restores a no-op hook and
 * clears the selected track path. The helpers load option schemes into the shared option values
 * and read results back from the library's record file.
 */
#include "tests/tracks/trackstest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/settings/options_data.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QDir>

namespace trackstest {

void TracksTest::SetUp() {
    LibraryWindowTest::SetUp();
    // Each (from, to) pair is appended in call order, so tests can compare the exact sequence of
    // moves.
    UpdatePlayListEntryPath = [this](const QString& from, const QString& to) { playListMoves.append({from, to}); };
}

void TracksTest::TearDown() {
    LibraryWindowTest::TearDown();
    // The setup lambda captured this, so it is replaced before the fixture goes away.
    UpdatePlayListEntryPath = [](const QString&, const QString&) {};
    SelectedTrackPath.clear();
}

void TracksTest::SetFileNameScheme(int list, const QList<QPair<QString, bool>>& entries, int separator) {
    OptionsCheckList& items = OptionsValues.Details_List[list];
    items.Clear();
    for (const auto& e : entries) items.Add(e.first, e.second);
    // The separator lists are filled only when empty, so Select can find index `separator`; a
    // failed Select fails the test.
    if (OptionsValues.Combo_Separator[list].items.isEmpty()) FillSeparatorLists();
    ASSERT_TRUE(OptionsValues.Combo_Separator[list].Select(separator));
}

void TracksTest::SetFolderScheme(int list, const QList<QPair<QString, bool>>& entries, bool prefix) {
    OptionsCheckList& items = OptionsValues.Details_List[list];
    items.Clear();
    for (const auto& e : entries) items.Add(e.first, e.second);
    OptionsValues.CheckPrefix.checked = prefix;
}

QString TracksTest::RecordText(qint32 id) const {
    QString text;
    for (const Record& r : ReadRecords(records))
        if (r.id == id) text = r.text;
    // If several records share the ID, the last one wins; with no match the result is an empty
    // string.
    return text;
}

int TracksTest::RecordCount(qint32 id) const {
    int n = 0;
    // The comparison adds 1 for each matching record and 0 otherwise.
    for (const Record& r : ReadRecords(records)) n += r.id == id;
    return n;
}


}  // namespace trackstest
