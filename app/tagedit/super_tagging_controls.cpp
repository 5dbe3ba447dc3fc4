// The album tagging window's controls: the rows of track entries and the album details, built
// and connected to their handlers, and the rows showing the entries (numbers, highlight, scroll
// range).

#include "app/tagedit/super_tagging.h"
#include "app/tagedit/super_tagging_internal.h"

#include "app/core/services.h"
#include "app/tagedit/tagedit_internal.h"
#include "platform/ui/ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace {

using supertagging::kHighlightBack;
using supertagging::kRowHeight;
using supertagging::kRowsTop;
using supertagging::Twips;

}  // namespace

// Builds the rows first and the album details second, then the connections. ConnectControls must
// come last, because every widget it connects is created by the two builders before it.
void SuperTagging::BuildControls() {
    // Twips(8235) is 8235 / 15 = 549 pixels, so the window is fixed at 800 by 519.
    setFixedSize(800, Twips(8235) - 30);
    BuildTrackRows();
    BuildAlbumDetails();
    // No button may be the default or auto-default. Otherwise Enter in a field would click one,
    // while the field key filters use Enter only to move the focus.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    ConnectControls();
}

void SuperTagging::BuildTrackRows() {
    Picture1 = new QFrame(this);
    Picture1->setGeometry(6, 6, 474, 540);
    LabelVA = new QLabel(QStringLiteral("Artists"), Picture1);
    LabelVA->setGeometry(34, 2, 200, 18);
    LabelTitles = new QLabel(QStringLiteral("Songtitles"), Picture1);
    LabelTitles->setGeometry(240, 2, 200, 18);
    // Row r lies at y = kRowsTop + r * kRowHeight (row 2 at 22 + 36 = 58). Each control is one
    // pixel shorter than the row, which leaves a gap between rows.
    for (int r = 0; r < kRows; ++r) {
        const int y = kRowsTop + r * kRowHeight;
        // Numbers the labels 01, 02, … for the unscrolled position; ShowRow renumbers them as the
        // bar moves.
        LabelNumber[r] = new QLabel(TwoDigits(r + 1), Picture1);
        LabelNumber[r]->setGeometry(4, y, 26, kRowHeight - 1);
        LabelNumber[r]->setAlignment(Qt::AlignCenter);
        LabelNumber[r]->setAutoFillBackground(true);
        TextVA[r] = new QLineEdit(Picture1);
        TextVA[r]->setGeometry(34, y, 200, kRowHeight - 1);
        TextSong[r] = new QLineEdit(Picture1);
        TextSong[r]->setGeometry(238, y, 212, kRowHeight - 1);
        // The unhighlighted branch of SetNumberColours reads only this window's palette. It can
        // therefore run here, before Picture2 is built by BuildAlbumDetails; the highlighted
        // branch needs Picture2.
        SetNumberColours(r, false);
        TextVA[r]->setEnabled(false);
        TextSong[r]->setEnabled(false);
        // The lambdas capture the visible row index, not an entry number. The entry behind a row
        // is VScroll1's value + row + 1.
        connect(TextSong[r], &QLineEdit::textChanged, this, [this, r] { TextSong_Change(r); });
        connect(TextVA[r], &QLineEdit::textChanged, this, [this, r] { TextVA_Change(r); });
        for (QLineEdit* box : {TextVA[r], TextSong[r]}) {
            // Enter moves to the same column in the next row. In the last row the box returns
            // itself, so the focus stays where it is.
            tagedit::InstallFieldKeys(box, [this, r, box]() -> QWidget* {
                return r + 1 < kRows ? (box == TextVA[r] ? TextVA[r + 1] : TextSong[r + 1]) : static_cast<QWidget*>(box);
            });
            // Getting the focus selects the row; losing it keeps the row as the selected one.
            struct RowFocus : QObject {
                SuperTagging* w;
                int row;
                RowFocus(QObject* parent, SuperTagging* win, int r) : QObject(parent), w(win), row(r) {}
                bool eventFilter(QObject*, QEvent* e) override {
                    if (e->type() == QEvent::FocusIn) w->RowGotFocus(row);
                    else if (e->type() == QEvent::FocusOut && !w->AlbumLoading) w->SelectedRow = static_cast<qint16>(row);
                    return false;
                }
            };
            rowFocusFilters_.append(new RowFocus(box, this, r));
            box->installEventFilter(rowFocusFilters_.last());
        }
    }
    VScroll1 = new QScrollBar(Qt::Vertical, Picture1);
    // The bar is as tall as the row block and starts disabled with an empty range; SetScrollRange
    // opens it once there are enough entries.
    VScroll1->setGeometry(454, kRowsTop, 16, kRows * kRowHeight);
    VScroll1->setRange(0, 0);
    VScroll1->setEnabled(false);
    // The rows follow the bar when its value is set, not while the thumb is dragged.
    VScroll1->setTracking(false);
    connect(VScroll1, &QScrollBar::valueChanged, this, [this] { VScroll1_Change(); });
    LabelName = new QLabel(QStringLiteral("Artist - Album - Tracknumber - Songtitle.mp3"), Picture1);
    // Plain text, so file names containing markup characters are shown as they are.
    LabelName->setTextFormat(Qt::PlainText);
    // The name label, the progress bar and the two buttons stack below the rows, each measured
    // from the block's bottom, kRowsTop + kRows * kRowHeight.
    LabelName->setGeometry(4, kRowsTop + kRows * kRowHeight + 2, 466, 18);
    ProgressBar1 = new ProgressBar(Picture1);
    ProgressBar1->setGeometry(4, kRowsTop + kRows * kRowHeight + 22, 466, 14);
    ProgressBar1->setTextVisible(false);
    // A placeholder range; ApplyAlbumTags sets the real maximum before showing the bar.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setVisible(false);
    cmdAddTracks = new QPushButton(QStringLiteral("Add Track(s)..."), Picture1);
    cmdAddTracks->setGeometry(4, kRowsTop + kRows * kRowHeight + 40, 120, 24);
    cmdRemoveTrack = new QPushButton(QStringLiteral("Remove Track"), Picture1);
    cmdRemoveTrack->setGeometry(130, kRowsTop + kRows * kRowHeight + 40, 120, 24);
}

void SuperTagging::BuildAlbumDetails() {
    Frame1 = new QGroupBox(QStringLiteral("Album Details"), this);
    Frame1->setGeometry(486, 4, 308, 500);
    // Labels sit 2 pixels lower than their 22-pixel line edits so the texts line up.
    auto label = [this](const QString& text, int y) {
        auto* l = new QLabel(text, Frame1);
        l->setGeometry(8, y + 2, 50, 18);
        return l;
    };
    auto text = [this](const QString& t, int y, int width = 236) {
        auto* e = new QLineEdit(t, Frame1);
        e->setGeometry(62, y, width, 22);
        return e;
    };
    LabelArtist = label(QStringLiteral("Artist"), 24);
    TextArtist = text(QStringLiteral("Artist"), 24);
    LabelAlbum = label(QStringLiteral("Album"), 52);
    TextAlbum = text(QStringLiteral("Album"), 52);
    LabelYear = label(QStringLiteral("Year"), 80);
    // The year box accepts at most four characters; "2010" is only its initial text.
    TextYear = text(QStringLiteral("2010"), 80, 50);
    TextYear->setAlignment(Qt::AlignCenter);
    TextYear->setMaxLength(4);
    LabelGenre = label(QStringLiteral("Genre"), 108);
    TextGenre = text(QStringLiteral("Genre"), 108, 110);
    Combo_Genre = new QComboBox(Frame1);
    Combo_Genre->setGeometry(176, 108, 122, 22);
    CheckVA = new QCheckBox(QStringLiteral("Various Artists"), Frame1);
    CheckVA->setGeometry(62, 136, 160, 20);
    LabelCover = label(QStringLiteral("Cover"), 162);
    ComboCover = new QComboBox(Frame1);
    // Twips(120) is 8 pixels and Twips(2640) is 176, so the cover combo and browse button share
    // the line at y 184.
    ComboCover->setGeometry(Twips(120), 184, 160, 22);
    CommandBrowseCover = new QPushButton(QStringLiteral("Browse Cover Art..."), Frame1);
    CommandBrowseCover->setGeometry(Twips(2640), 184, 124, 22);
    TagCover = new QLabel(Frame1);
    TagCover->setGeometry(90, 212, 128, 128);
    TagCover->setAlignment(Qt::AlignCenter);
    TagCover->setFrameShape(QFrame::Box);
    LabelTrackCount = new QLabel(QStringLiteral("Album Track Count"), Frame1);
    LabelTrackCount->setGeometry(8, 350, 120, 20);
    TextTrackCount = new QLineEdit(QStringLiteral("0"), Frame1);
    TextTrackCount->setGeometry(130, 348, 50, 22);
    // The track count is shown, not typed; the plus and minus buttons change it.
    TextTrackCount->setReadOnly(true);
    CommandTrackPlus = new QPushButton(QStringLiteral("+"), Frame1);
    CommandTrackPlus->setGeometry(200, 348, 44, 22);
    CommandTrackMin = new QPushButton(QStringLiteral("-"), Frame1);
    CommandTrackMin->setGeometry(252, 348, 44, 22);
    // Minus starts disabled because the count starts at 0.
    CommandTrackMin->setEnabled(false);
    Picture2 = new QFrame(Frame1);
    Picture2->setGeometry(8, 378, 292, 40);
    // Picture2's window colour, kHighlightBack, is also the background that SetNumberColours gives
    // a highlighted row number.
    Picture2->setAutoFillBackground(true);
    QPalette p2 = Picture2->palette();
    p2.setColor(QPalette::Window, kHighlightBack);
    Picture2->setPalette(p2);
    CommandUp = new QPushButton(QStringLiteral("Move Up"), Picture2);
    CommandUp->setGeometry(12, 8, 126, 24);
    CommandDown = new QPushButton(QStringLiteral("Move Down"), Picture2);
    CommandDown->setGeometry(154, 8, 126, 24);
    CommandOK = new QPushButton(QStringLiteral("OK"), Frame1);
    CommandOK->setGeometry(30, 440, 110, 28);
    CommandCancel = new QPushButton(QStringLiteral("Cancel"), Frame1);
    CommandCancel->setGeometry(168, 440, 110, 28);
}

void SuperTagging::ConnectControls() {
    connect(cmdAddTracks, &QPushButton::clicked, this, [this] { cmdAddTracks_Click(); });
    connect(CommandOK, &QPushButton::clicked, this, [this] { CommandOK_Click(); });
    connect(CommandCancel, &QPushButton::clicked, this, [this] { CommandCancel_Click(); });
    connect(CheckVA, &QCheckBox::clicked, this, [this] { CheckVA_Click(); });
    connect(Combo_Genre, &QComboBox::activated, this, [this] { Combo_Genre_Click(); });
    connect(ComboCover, &QComboBox::activated, this, [this] { ComboCover_Click(); });
    connect(CommandBrowseCover, &QPushButton::clicked, this, [this] { CommandBrowseCover_Click(); });
    connect(CommandUp, &QPushButton::clicked, this, [this] { CommandUp_Click(); });
    connect(CommandDown, &QPushButton::clicked, this, [this] { CommandDown_Click(); });
    connect(CommandTrackPlus, &QPushButton::clicked, this, [this] { CommandTrackPlus_Click(); });
    connect(CommandTrackMin, &QPushButton::clicked, this, [this] { CommandTrackMin_Click(); });
    // Each album box is tied to the member string it edits. AlbumTextChanged gets both on every
    // keystroke and again when editing finishes.
    const std::pair<QLineEdit*, QString*> albumBoxes[] = {
        {TextArtist, &AlbumArtist}, {TextAlbum, &AlbumName}, {TextGenre, &AlbumGenre}, {TextYear, &AlbumYear}};
    for (const auto& [box, field] : albumBoxes) {
        // The init-captures copy the structured bindings into the lambdas. The pointers name
        // members of this window and stay valid as long as it does.
        connect(box, &QLineEdit::textChanged, this, [this, box = box, field = field] { AlbumTextChanged(box, field); });
        connect(box, &QLineEdit::editingFinished, this, [this, box = box, field = field] { AlbumTextChanged(box, field); });
        // Enter in an album box moves the focus to OK; it does not click it.
        tagedit::InstallFieldKeys(box, [this] { return static_cast<QWidget*>(CommandOK); });
    }
}

// LastTwoDigits adds 100 and keeps the last two characters: 7 gives "107", shown as "07", and 123
// gives "223", shown as "23".
QString SuperTagging::TwoDigits(int n) { return tagedit::LastTwoDigits(n, 100); }

// A highlighted number is blue on Picture2's background. Otherwise it uses the window's text
// colour on its button colour.
void SuperTagging::SetNumberColours(int row, bool highlighted) {
    QPalette p = LabelNumber[row]->palette();
    p.setColor(QPalette::WindowText, highlighted ? QColor(0, 0, 255) : palette().color(QPalette::WindowText));
    p.setColor(QPalette::Window, highlighted ? Picture2->palette().color(QPalette::Window) : palette().color(QPalette::Button));
    LabelNumber[row]->setPalette(p);
}

// The number label follows the scroll position whether or not an entry exists. With the bar at 3,
// row 0 shows "04", and past EntryCount its boxes are cleared.
void SuperTagging::ShowRow(int row, int entry) {
    if (entry >= 1 && entry <= EntryCount) {
        TextVA[row]->setText(Entry(entry).EntryArtist);
        TextSong[row]->setText(Entry(entry).EntryTitle);
    } else {
        TextVA[row]->clear();
        TextSong[row]->clear();
    }
    LabelNumber[row]->setText(TwoDigits(VScroll1->value() + row + 1));
}

void SuperTagging::SelectRow(int row) {
    // The previous SelectedRow is unhighlighted first, so it must already hold a valid row index.
    SetNumberColours(SelectedRow, false);
    SelectedRow = static_cast<qint16>(row);
    const int p = VScroll1->value() + row + 1;
    // An empty list has no entry 1: nothing is highlighted and nothing can move.
    if (EntryCount == 0 || p > EntryCount) {
        LabelName->clear();
        CommandUp->setEnabled(false);
        CommandDown->setEnabled(false);
        return;
    }
    SetNumberColours(row, true);
    ShowEntryFileName(row);
    // The first entry cannot move up and the last cannot move down; with a single entry both stay
    // disabled.
    CommandUp->setEnabled(p != 1);
    CommandDown->setEnabled(p != EntryCount);
}

void SuperTagging::ShowEntryFileName(int row) {
    const int p = VScroll1->value() + row + 1;
    // A row beyond the entries clears the name label rather than reading a nonexistent entry.
    LabelName->setText(p >= 1 && p <= EntryCount ? Entry(p).EntryFileName : QString());
}

void SuperTagging::SetScrollRange(int count) {
    // Up to 25 entries the bar is only disabled; its range and value are left as they were. From
    // 26 up, the maximum is count − 25, so 30 entries give a maximum of 5.
    if (count < 26) {
        VScroll1->setEnabled(false);
    } else {
        VScroll1->setMaximum(count - 25);
        VScroll1->setEnabled(true);
    }
}

// A negative count leaves no entries.
void SuperTagging::ResizeEntries(int count) { entries_.resize(std::max(count, 0)); }

void SuperTagging::SwapEntries(int i, int j) {
    // Indices are 1-based; a pair with either index out of range is ignored.
    if (i < 1 || j < 1 || i > EntryCount || j > EntryCount) return;
    std::swap(Entry(i), Entry(j));
}

void SuperTagging::Settle() {
    // Zero or a negative setting means no wait.
    if (SettleMilliseconds > 0) WaitMilliseconds(SettleMilliseconds);
}

