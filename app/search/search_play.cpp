// Playing and adding the library tracks that carry the texts chosen in the search panel.

#include "app/search/searches.h"
#include "app/core/services.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/window/base.h"
#include "platform/listview/listview.h"

#include <QVector>

namespace {

struct SearchMatch {
    qint32 row;    // 1-based row of the library list
    QString path;  // its track path
};

}  // namespace

void Base::PlayOrAddSearchMatches(int level, bool play) {
    if (MP3_List->Count() == 0) return;
    // The field and the lower-cased chosen text of each level up to `level`; options that
    // name no field match no row.
    const int fields[3] = {Level1Field(SearchOption1), Level2Field(SearchOption1, SearchOption2),
                           Level3Field(SearchOption1, SearchOption2)};
    const QString texts[3] = {SearchText1.toLower(), SearchText2.toLower(), SearchText3.toLower()};
    bool valid = true;
    for (int l = 0; l < level; ++l) valid = valid && fields[l] != SearchNoField;

    QVector<SearchMatch> matches;
    const listview::ListModel* rows = MP3_List->Model();
    const int n = rows->Count();
    for (int row = 0; valid && row < n; ++row) {
        bool match = true;
        for (int l = 0; match && l < level; ++l) match = LowerCaseEquals(rows->Cell(row, SearchFieldColumn(fields[l])), texts[l]);
        if (!match) continue;
        matches.append({row + 1, rows->CellText(row, FieldFolder) + QLatin1Char('/') + rows->CellText(row, FieldFilename)});
    }

    if (play) {
        Stop_Track_Click();
        if (PlayListCount > 0) {
            PlayListCount = 0;
            PlayListIndex = 0;
            Play_List->Clear();
        }
    }
    for (const SearchMatch& m : matches) {
        if (!FileExists(m.path)) continue;
        // A full play list takes no more entries.
        if (!Add_To_PlayList(m.path, m.row)) break;
        if (PlayListCount == 1) {
            PlayListIndex = 1;
            Play_Track_Click();
        }
    }
    MenuRefreshPending = true;
}

void Base::AddSearchLevel1ToPlayList() { PlayOrAddSearchMatches(1, false); }
void Base::AddSearchLevel2ToPlayList() { PlayOrAddSearchMatches(2, false); }
void Base::AddSearchLevel3ToPlayList() { PlayOrAddSearchMatches(3, false); }
void Base::PlaySearchLevel1() { PlayOrAddSearchMatches(1, true); }
void Base::PlaySearchLevel2() { PlayOrAddSearchMatches(2, true); }
void Base::PlaySearchLevel3() { PlayOrAddSearchMatches(3, true); }
