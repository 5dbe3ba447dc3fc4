// The search panel's handlers: opening and closing, dragging by the title strip, the field
// choices, typing at each level, picking results and the play and add buttons.

#include "app/search/searches.h"
#include "app/library/store/records.h"
#include "app/window/base.h"
#include "platform/listview/listview.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>

namespace {

// The unique-add procedures of the level-2 and level-3 name lists, by field.
void (*const kAddLevel2[3])(QStringView) = {AddLevel2Artist, AddLevel2Album, AddLevel2Title};
// Both tables are indexed by search field, in the same order as the SearchArtist to SearchTitle
// loop in ChooseSearchResult, so each entry must stay at its field's position.
void (*const kAddLevel3[3])(QStringView) = {AddLevel3Artist, AddLevel3Album, AddLevel3Title};


// The largest multiple of 120 not above `offset` (the drag's step in twips).
int DragStep(double offset) { return static_cast<int>(std::floor(offset / 120.0)) * 120; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening, closing, dragging

void Base::mnu_Extra_Search_Click() {
    // The menu entry stays disabled while the panel is open and only Command1_Click enables it
    // again. Level 2 is cleared first, so a reopened panel shows only its level-1 state.
    mnu_Extra_Search->setEnabled(false);
    ClearSearchLevel2();
    // The panel is kept in view before it is shown, so it never appears outside the window's
    // client area.
    KeepInView(SearchBox);
    SearchBox->show();
    SearchBox->raise();
}

void Base::Command1_Click() {
    SearchBox->hide();
    mnu_Extra_Search->setEnabled(true);
}

void Base::SearchBox_MouseDown(int Button, int Shift, double X, double Y) {
    SearchBox->raise();
    // The press point, in twips relative to the panel, is the fixed origin of the whole drag.
    SearchDragX = static_cast<qint16>(std::lround(X));
    SearchDragY = static_cast<qint16>(std::lround(Y));
}

void Base::SearchBox_MouseMove(int Button, int Shift, double X, double Y) {
    // Button 0 means no button is held, so a move only drags while a button is down.
    if (Button == 0) return;
    // The origin stays: the moved panel moves the pointer back by the same step in its own
    // coordinates, so the panel follows the pointer.
    const double tpp = TwipsPerPixel();
    // Each axis is converted to twips, moved by whole 120-twip steps, and turned back into pixels.
    // For example, an offset of 250 gives 240, one of 119 gives 0, and one of -50 gives -120
    // because of the floor.
    const int left = static_cast<int>(std::lround(SearchBox->x() * tpp)) + DragStep(X - SearchDragX);
    SearchBox->move(ToPixels(left), SearchBox->y());
    const int top = static_cast<int>(std::lround(SearchBox->y() * tpp)) + DragStep(Y - SearchDragY);
    SearchBox->move(SearchBox->x(), ToPixels(top));
}

// ---------------------------------------------------------------------------------------------
// Field choices

void Base::OptionSearchOn_Click(int Index) {
    // SelectSearchOption emits clicked, which runs this handler again through the radio
    // connections. The busy flag stops that second run, and an index outside 0 to 2 is ignored.
    if (optionSearchBusy1_ || Index < 0 || Index > 2) return;
    optionSearchBusy1_ = true;
    ResetSearchFromLevel1();
    SelectSearchOption(OptionSearchOn[Index]);
    SearchOption1 = static_cast<qint16>(Index);
    SearchLevel1();
    // The level-2 buttons name the two other fields; the level-3 button the field that level 3
    // then searches, by the level-2 choice in force.
    OptionSearchOn2[0]->setText(SearchFieldName(Level2Field(Index, 0)));
    OptionSearchOn2[1]->setText(SearchFieldName(Level2Field(Index, 1)));
    // Level 3's caption depends on the level-2 choice still in force. When there is no third
    // field, the caption is left unchanged.
    const int third = Level3Field(Index, SearchOption2);
    if (third != SearchNoField) OptionSearchOn3[0]->setText(SearchFieldName(third));
    optionSearchBusy1_ = false;
}

void Base::OptionSearchOn2_Click(int Index) {
    // This uses the same re-entry guard as level 1, with its own flag, so changing level 2 does
    // not block a change of level 1.
    if (optionSearchBusy2_ || Index < 0 || Index > 1) return;
    optionSearchBusy2_ = true;
    ResetSearchFromLevel2();
    SelectSearchOption(OptionSearchOn2[Index]);
    SearchOption2 = static_cast<qint16>(Index);
    SearchLevel2();
    const int third = Level3Field(SearchOption1, Index);
    if (third != SearchNoField) OptionSearchOn3[0]->setText(SearchFieldName(third));
    optionSearchBusy2_ = false;
}

// ---------------------------------------------------------------------------------------------
// Typing

void Base::TextSearch_Change() {
    // Typing at level 1 drops every lower choice. Play and Add stay disabled until a level-1
    // result is picked, and level 0 makes both buttons do nothing.
    ClearSearchLevel2();
    SearchLevel1();
    CommandPlay->setText(QStringLiteral("Play Artist"));
    CommandAdd->setText(QStringLiteral("Add Artist"));
    CommandPlay->setEnabled(false);
    CommandAdd->setEnabled(false);
    CurrentSearchLevel = 0;
}

void Base::TextSearch2_Change() {
    ClearSearchLevel3();
    SearchLevel2();
    ShowLevel1Captions(this);
    // The level is the deepest one with a picked result. Typing at level 2 leaves the level-1 pick
    // in force, so Add and Play act on level 1.
    CurrentSearchLevel = 1;
}

void Base::TextSearch3_Change() {
    SearchLevel3();
    ShowLevel2Captions(this);
    CurrentSearchLevel = 2;
}

// Selecting the whole text on focus lets new typing replace the old search.
void Base::TextSearch_GotFocus() { TextSearch->setSelection(0, static_cast<int>(TextSearch->text().size())); }
void Base::TextSearch2_GotFocus() { TextSearch2->setSelection(0, static_cast<int>(TextSearch2->text().size())); }
void Base::TextSearch3_GotFocus() { TextSearch3->setSelection(0, static_cast<int>(TextSearch3->text().size())); }

// ---------------------------------------------------------------------------------------------
// Picking results

void Base::ChooseSearchResult(int level) {
    ui::TextListBox* const lists[3] = {ListSearchResult, ListSearchResult2, ListSearchResult3};
    QString* const chosen[3] = {&SearchText1, &SearchText2, &SearchText3};
    // Level runs from 1 to 3 and is used as a zero-based index. With no tracks listed there is
    // nothing to choose.
    if (MP3_List->Count() == 0) return;
    *chosen[level - 1] = lists[level - 1]->SelectedText();
    // An empty selection returns before anything is cleared, so the lower levels keep their
    // contents.
    if (chosen[level - 1]->isEmpty()) return;

    const int fields[3] = {Level1Field(SearchOption1), Level2Field(SearchOption1, SearchOption2),
                           Level3Field(SearchOption1, SearchOption2)};
    // The level below is cleared before it is refilled from the rows. Otherwise names from the
    // earlier choice would remain.
    if (level == 1) ClearSearchLevel2();
    else if (level == 2) ClearSearchLevel3();

    // The rows that carry the choices made so far give the names of the level below.
    if (level < 3 && fields[level - 1] != SearchNoField) {
        const listview::ListModel* rows = MP3_List->Model();
        const QString first = SearchText1.toLower();
        const QString second = SearchText2.toLower();
        const int column1 = SearchFieldColumn(fields[0]);
        // Column 2 is only read at level 2, so -1 is never used as a column.
        const int column2 = level == 2 ? SearchFieldColumn(fields[1]) : -1;
        const int n = rows->Count();
        for (int row = 0; row < n; ++row) {
            // Each row's cell is compared case-insensitively against the choice, which is lowered
            // once before the loop.
            if (!LowerCaseEquals(rows->Cell(row, column1), first)) continue;
            if (level == 2) {
                if (!LowerCaseEquals(rows->Cell(row, column2), second)) continue;
                // At level 2, only rows that match both choices add their level-3 value. The
                // unique-add procedures drop duplicates.
                kAddLevel3[fields[2]](rows->Cell(row, SearchFieldColumn(fields[2])));
            } else {
                // At level 1, each matching row adds its two other fields to their level-2 name
                // lists.
                for (int field = SearchArtist; field <= SearchTitle; ++field)
                    if (field != fields[0]) kAddLevel2[field](rows->Cell(row, SearchFieldColumn(field)));
            }
        }
    }

    // The first row that holds the choice becomes the selected row, shown in the tag panels.
    QString text = *chosen[level - 1];
    int where = fields[level - 1] == SearchArtist ? 0 : 1;
    int mode = 2;
    MP3Find(text, where, mode, true);

    if (level == 1) {
        // Only a picked level-1 result enables level 2 and the two buttons. Level 3's controls
        // wait for a level-2 pick.
        for (QWidget* w : std::initializer_list<QWidget*>{OptionSearchOn2[0], OptionSearchOn2[1], TextSearch2,
                                                          ListSearchResult2, LabelCount2})
            w->setEnabled(true);
        SearchLevel2();
        ShowLevel1Captions(this);
        CommandPlay->setEnabled(true);
        CommandAdd->setEnabled(true);
    } else if (level == 2) {
        for (QWidget* w : std::initializer_list<QWidget*>{OptionSearchOn3[0], TextSearch3, ListSearchResult3, LabelCount3})
            w->setEnabled(true);
        SearchLevel3();
        ShowLevel2Captions(this);
    } else {
        ShowLevel3Captions(this);
    }
    // This stored level decides which procedure CommandAdd_Click and CommandPlay_Click run.
    CurrentSearchLevel = static_cast<qint16>(level);
}

void Base::ListSearchResult_Click() { ChooseSearchResult(1); }
void Base::ListSearchResult2_Click() { ChooseSearchResult(2); }
void Base::ListSearchResult3_Click() { ChooseSearchResult(3); }

void Base::ListSearchResult_DblClick() {
    // The double click picks the entry as a single click does, then adds the choice to the play
    // list.
    if (MP3_List->Count() == 0) return;
    ListSearchResult_Click();
    CommandAdd_Click();
}

void Base::ListSearchResult2_DblClick() {
    if (MP3_List->Count() == 0) return;
    ListSearchResult2_Click();
    CommandAdd_Click();
}

void Base::ListSearchResult3_DblClick() {
    if (MP3_List->Count() == 0) return;
    ListSearchResult3_Click();
    CommandAdd_Click();
}

// ---------------------------------------------------------------------------------------------
// The buttons

void Base::CommandAdd_Click() {
    // Level 0, set by typing at level 1, and any other value outside 1 to 3 add nothing.
    switch (CurrentSearchLevel) {
        case 1: AddSearchLevel1ToPlayList(); break;
        case 2: AddSearchLevel2ToPlayList(); break;
        case 3: AddSearchLevel3ToPlayList(); break;
        default: break;
    }
}

void Base::CommandPlay_Click() {
    switch (CurrentSearchLevel) {
        case 1: PlaySearchLevel1(); break;
        case 2: PlaySearchLevel2(); break;
        case 3: PlaySearchLevel3(); break;
        default: break;
    }
}
