// The options window's naming lists: the details of a renamed track's file name and of a
// relocated track's folders, their order, separators and preview.

#include "app/settings/options.h"
#include "app/settings/options_internal.h"

#include "app/library/global.h"
#include "app/settings/naming.h"
#include "app/core/services.h"
#include "app/settings/dialogs.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "app/tags/tables.h"
#include "platform/fs/fs.h"
#include "platform/ripper/ripper.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"

#include <QTreeWidget>

using namespace optionswindow;

// =============================================================================================
// Naming lists

int Options::ListLength(int Index) const { return Index < 2 ? 6 : 4; }

// Builds the sample text for list Index. Lists 0 and 1 (file names) join the ticked details with
// the chosen separator and end with ".mp3". Lists 2 and 3 (folders) add each ticked detail after
// "LIBRARY_FOLDER/" as its own folder. Any other Index does nothing.
void Options::MakePreview(int Index) {
    if (Index < 0 || Index > 3) return;
    const OptionsData& o = OptionsValues;
    const OptionsCheckList& list = o.Details_List[Index];
    // Only the first ListLength entries count: six for the file-name lists and four for the folder
    // lists, however many the list holds.
    const int count = std::min<int>(list.items.size(), ListLength(Index));
    QString preview;
    if (Index < 2) {
        int n = 0;
        // n counts the ticked details so that the separator goes between them and never after the
        // last one. For example, with "Artist" and "Title" ticked and " - " as the separator, the
        // preview is "Artist - Title.mp3".
        for (int p = 0; p < count; ++p) n += list.items.at(p).checked ? 1 : 0;
        const QString sep = SeparatorOf(o.Combo_Separator[Index].Text());
        for (int p = 0; p < count; ++p) {
            if (!list.items.at(p).checked) continue;
            preview += TrimOptionSpaces(list.items.at(p).text);
            if (n > 1) {
                preview += sep;
                --n;
            }
        }
        preview += QStringLiteral(".mp3");
    } else {
        preview = QStringLiteral("LIBRARY_FOLDER/");
        // Only list 2 shows the first-character folder. "A/" is a sample of it, shown while the
        // prefix box is ticked.
        if (Index == 2 && o.CheckPrefix.checked) preview += QStringLiteral("A/");
        for (int p = 0; p < count; ++p) {
            if (list.items.at(p).checked) preview += TrimOptionSpaces(list.items.at(p).text) + QLatin1Char('/');
        }
    }
    Label_Preview[Index]->setText(preview);
}

// Up is off at position 0 and Down is off at the last counted row. For a folder list, position 3
// turns Down off.
void Options::SetMoveButtons(int Index, int position) {
    CommandUp[Index]->setEnabled(position > 0);
    CommandDown[Index]->setEnabled(position < ListLength(Index) - 1);
}

// Records the current row in OptionsValues, because MoveItem moves the entry at that recorded
// position. It then updates the move buttons and the preview.
void Options::Details_List_Click(int Index) {
    QTreeWidgetItem* current = Details_List[Index]->currentItem();
    if (!current) return;
    const int position = Details_List[Index]->indexOfTopLevelItem(current);
    OptionsValues.Details_List[Index].selected = position;
    SetMoveButtons(Index, position);
    MakePreview(Index);
}

// Copies the row's tick into the values. For the file-name lists, at least one of the first six
// details stays ticked. With exactly one ticked, SingleCheckedItem holds its position. If
// unticking leaves none, the tick is restored in the values and SingleCheckedItem points at that
// item.
void Options::Details_List_ItemCheck(int Index, int Item) {
    OptionsCheckList& list = OptionsValues.Details_List[Index];
    // Item comes from indexOfTopLevelItem, which gives -1 for an item that is not a top-level row.
    // This check drops such values.
    if (Item < 0 || Item >= list.items.size()) return;
    list.items[Item].checked = Details_List[Index]->topLevelItem(Item)->checkState(0) == Qt::Checked;
    if (Index < 2) {
        int ticked = 0, last = -1;
        for (int p = 0; p < list.items.size() && p < 6; ++p) {
            if (list.items.at(p).checked) {
                ++ticked;
                last = p;
            }
        }
        if (ticked == 1) SingleCheckedItem[Index] = last;
        if (ticked == 0) {
            // The last ticked field cannot be taken away: the tick goes back at once.
            list.items[Item].checked = true;
            SingleCheckedItem[Index] = Item;
        }
    }
    OptionsValuesChanged();
}

// Swaps the selected entry with its neighbour (direction -1 is up, +1 is down), and the selection
// follows the moved entry. Nothing happens if there is no selection or if the move would leave the
// counted rows.
void Options::MoveItem(int Index, int direction) {
    OptionsCheckList& list = OptionsValues.Details_List[Index];
    const int n = std::min<int>(list.items.size(), ListLength(Index));
    const int p = list.selected;
    const int q = p + direction;
    if (p < 0 || p >= n || q < 0 || q >= n) return;
    if (Index < 2) {
        int ticked = 0, last = -1;
        for (int i = 0; i < n; ++i) {
            if (list.items.at(i).checked) {
                ++ticked;
                last = i;
            }
        }
        // When only one detail is ticked, SingleCheckedItem must follow it through the swap. If it
        // sits at p it ends at q; if it sits at q it ends at p.
        if (ticked == 1) {
            if (last == p) SingleCheckedItem[Index] = q;
            else if (last == q) SingleCheckedItem[Index] = p;
        }
    }
    std::swap(list.items[p], list.items[q]);
    list.selected = q;
    SetMoveButtons(Index, q);
    OptionsValuesChanged();
    // Focus returns from the clicked button to the list.
    Details_List[Index]->setFocus();
}

void Options::CommandUp_Click(int Index) { MoveItem(Index, -1); }

void Options::CommandDown_Click(int Index) { MoveItem(Index, +1); }

void Options::CommandDefault_Click(int Index) {
    if (Index < 0 || Index > 3) return;
    SetDefaultSchemeList(static_cast<qint16>(Index));
    // The file-name lists also get separator choice 5, and list 2 gets the prefix ticked again.
    if (Index < 2) OptionsValues.Combo_Separator[Index].Select(5);
    if (Index == 2) OptionsValues.CheckPrefix.checked = true;
    OptionsValuesChanged();
}

// The chosen index is always stored. While OptionsFilling is set, the preview and the focus change
// are skipped.
void Options::Combo_Separator_Click(int Index) {
    OptionsValues.Combo_Separator[Index].listIndex = Combo_Separator[Index]->currentIndex();
    if (OptionsFilling) return;
    MakePreview(Index);
    Details_List[Index]->setFocus();
}

void Options::CheckPrefix_Click() { MakePreview(2); }

// Copies lists 0 and 1 into FileNameSchemes 0 and 1, in list order. Each entry's text becomes the
// scheme entry's name and its tick becomes the used flag. IndexOr takes the separator from the
// combo and is given the scheme's current separator as the other value.
void Options::AcceptRenameOptions() {
    for (int L = 0; L < 2; ++L) {
        const OptionsCheckList& list = OptionsValues.Details_List[L];
        FileNameSchemeType& scheme = FileNameSchemes[L];
        for (int p = 0; p < 6 && p < list.items.size(); ++p) {
            scheme.entries[p].name = list.items.at(p).text;
            scheme.entries[p].used = list.items.at(p).checked;
        }
        scheme.separator = IndexOr(OptionsValues.Combo_Separator[L], scheme.separator);
    }
}

// Folder lists 2 and 3 go to FolderSchemes 0 and 1, four entries each. The prefix choice is stored
// as the text "True" or "False".
void Options::AcceptRelocateOptions() {
    for (int L = 0; L < 2; ++L) {
        const OptionsCheckList& list = OptionsValues.Details_List[L + 2];
        FolderSchemeType& scheme = FolderSchemes[L];
        for (int p = 0; p < 4 && p < list.items.size(); ++p) {
            scheme.entries[p].name = list.items.at(p).text;
            scheme.entries[p].used = list.items.at(p).checked;
        }
    }
    FolderPrefix = OptionsValues.CheckPrefix.checked ? QStringLiteral("True") : QStringLiteral("False");
}
