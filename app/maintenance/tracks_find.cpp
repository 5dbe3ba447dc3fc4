// Finding a library row by a field's text and making it the one selected row.

#include "app/window/base.h"
#include "app/library/store/records.h"
#include "platform/listview/listview.h"

namespace {

// The first row from `start` on whose Artist (sub-items false) or one of whose other fields
// (sub-items true) equals `text` as a whole, ignoring letter case; 0 when none does.
int FindWholeText(const listview::ListView& list, const QString& text, bool subItems, int start) {
    const listview::ListModel* model = list.Model();
    const int firstColumn = subItems ? 1 : 0;
    const int lastColumn = subItems ? model->Columns() - 1 : 0;
    return model->FindCellIgnoringCase(text, firstColumn, lastColumn, std::max(start, 1) - 1) + 1;
}

}  // namespace

void Base::MP3Find(const QString& Track, int iWaarde, int iType, bool Focus) {
    if (MP3_List->Count() == 0) return;
    const bool subItems = iWaarde != 0;
    // Without a selected row the search starts at the first row.
    const int start = iType == 1 ? 1 : std::max(MP3_List->SelectedItem(), 1);
    int found = FindWholeText(*MP3_List, Track, subItems, start);
    if (found == 0 && iType == 2 && start > 1) found = FindWholeText(*MP3_List, Track, subItems, 1);

    // Selecting while only single selection is allowed leaves this the only selected row.
    MP3_List->SetMultiSelect(false);
    if (found > 0) {
        MP3_List->EnsureVisible(found);
        MP3_List->SetSelectedItem(found);
    } else {
        MP3_List->SetSelectedItem(1);
    }
    MP3_List->SetMultiSelect(true);

    if (Focus) {
        MP3_List->setFocus();
        MP3_List_Click();
    }
}
