// PlayList > Scan Duplicates... and its window.

#include "app/player/dupscan.h"

#include "app/player/player.h"

#include "app/window/base.h"
#include "app/core/services.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QSessionManager>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

// Finds play-list entries that share a title and artist and lets the user remove the extra copies.
// The menu handler builds the window and calls Form_Load, whose first scan sets DupFound and then
// DupScanDone; the handler shows the window modally only when a group was found. Each scan copies
// artist, title and path for entries 1 to PlayListCount into 1-based vectors and records one
// caption and one first entry per group. ShowDuplicateGroup lists the rows of CurrentGroup and
// keeps their entry numbers in GroupRowEntries, which the click and remove handlers read back.
bool DupScanDone = false;
bool DupFound = false;

FrmScanDups::FrmScanDups(Base* owner) : QDialog(owner), owner_(owner) {
    setWindowTitle(QStringLiteral("Scan (and remove) duplicate tracks from current playlist"));
    Text0 = new QPlainTextEdit(this);
    Text0->setReadOnly(true);
    Text0->setFixedHeight(70);
    Text1 = new QLineEdit(this);
    Text1->setReadOnly(true);
    List_Tracks = new QTreeWidget(this);
    List_Tracks->setColumnCount(4);
    List_Tracks->setHeaderLabels({QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Title"),
                                  QStringLiteral("Time")});
    List_Tracks->setRootIsDecorated(false);
    List_Tracks->setColumnWidth(0, 160);
    List_Tracks->setColumnWidth(1, 150);
    List_Tracks->setColumnWidth(2, 180);
    cmdPrev = new QPushButton(QStringLiteral("&Previous"), this);
    cmdNext = new QPushButton(QStringLiteral("&Next"), this);
    cmdRescan = new QPushButton(QStringLiteral("&Restart Scan"), this);
    cmdRemove = new QPushButton(QStringLiteral("Re&move Checked Tracks"), this);
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    // With auto-default off, no button becomes the dialog's default, so Enter presses none of
    // them.
    for (QPushButton* b : {cmdPrev, cmdNext, cmdRescan, cmdRemove, cmdClose}) b->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdPrev);
    buttons->addWidget(cmdNext);
    buttons->addStretch();
    buttons->addWidget(cmdRescan);
    buttons->addWidget(cmdRemove);
    buttons->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text0);
    layout->addWidget(Text1);
    layout->addWidget(List_Tracks, 1);
    layout->addLayout(buttons);
    resize(640, 360);

    connect(cmdPrev, &QPushButton::clicked, this, [this] { cmdPrev_Click(); });
    connect(cmdNext, &QPushButton::clicked, this, [this] { cmdNext_Click(); });
    connect(cmdRescan, &QPushButton::clicked, this, [this] { cmdRescan_Click(); });
    connect(cmdRemove, &QPushButton::clicked, this, [this] { cmdRemove_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
    connect(List_Tracks, &QTreeWidget::itemClicked, this, [this] { List_Tracks_Click(); });
    // An ending application or desktop session may close the window.
    qApp->installEventFilter(new QuitWatcher(this, [this] { closing_ = true; }));
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { closing_ = true; });
}

// DupScanDone is set whether or not a group was found; the menu handler waits for it.
void FrmScanDups::Form_Load() {
    ScanDuplicates();
    if (DupFound) {
        CurrentGroup = 1;
        ShowDuplicateGroup();
    }
    DupScanDone = true;
}

void FrmScanDups::ScanDuplicates() {
    // The vectors get n + 1 slots so that entry numbers 1 to n index them directly and slot 0
    // stays unused.
    const qint16 n = PlayListCount;
    GroupCount = 0;
    CurrentGroup = 0;
    // A placeholder at index 0 keeps group k at index k in both vectors.
    GroupCaptions = {QString()};
    GroupFirstEntry = {0};
    DupArtists = QVector<QString>(n + 1);
    DupTitles = QVector<QString>(n + 1);
    DupGrouped = QVector<bool>(n + 1, false);
    DupPaths = QVector<QString>(n + 1);
    // Counted in full integers: the list may hold as many entries as 16 bits count.
    for (int i = 1; i <= n; ++i) {
        DupArtists[i] = owner_->Play_List->Text(i);
        DupTitles[i] = owner_->Play_List->SubItem(i, 2);
        DupPaths[i] = PlayListFiles.value(i);
    }
    // Entries with the same artist and title make a group, the groups in the order of their
    // first entries. Each entry is looked up by its two texts: comparing every entry with every
    // later one took seconds on a full list, and every Remove scans again.
    constexpr int kGroupMade = -1;
    QHash<std::pair<QString, QString>, int> entries;  // (title, artist) -> entries with them
    entries.reserve(n);
    // The first pass counts the entries for each (title, artist) pair.
    for (int i = 1; i <= n; ++i) ++entries[{DupTitles[i], DupArtists[i]}];
    for (int i = 1; i <= n; ++i) {
        // The second pass walks the entries in order. For entries 2, 5 and 9 sharing texts, entry
        // 2 finds count 3, makes the group and stores -1; entries 5 and 9 then find -1 and are
        // only marked as grouped.
        int& count = entries[{DupTitles[i], DupArtists[i]}];
        if (count == 1) continue;  // no other entry has its texts
        DupGrouped[i] = true;
        if (count == kGroupMade) continue;
        // The first entry of a group.
        count = kGroupMade;
        // DupFound is only ever set here, so every caller clears it before scanning.
        DupFound = true;
        ++GroupCount;
        GroupCaptions.append(QStringLiteral(" '") + DupTitles[i] + QStringLiteral("' by '") + DupArtists[i] +
                             QStringLiteral("' "));
        GroupFirstEntry.append(i);
        // Callers set CurrentGroup again after the scan.
        CurrentGroup = 1;
    }
}

void FrmScanDups::ShowDuplicateGroup() {
    // An out-of-range group number leaves the list and texts as they were.
    if (CurrentGroup < 1 || CurrentGroup > GroupCount) return;
    const qint16 f = GroupFirstEntry[CurrentGroup];
    List_Tracks->clear();
    GroupRowCount = 1;
    // Row k of the list (counted from 1) shows entry GroupRowEntries[k]; index 0 is a placeholder.
    GroupRowEntries = {0, f};
    Text0->setPlainText(ui::NormalizeLineBreaks(
        QStringLiteral("Track") + GroupCaptions[CurrentGroup] +
        QStringLiteral("occurs more than once in the current playlist.\r\n"
                       "Click a track from the list below to view filename.\r\n"
                       "Check box(es) to select for removal.")));
    Text1->setText(QStringLiteral("Filename: ") + GetFileNamePart(DupPaths.value(f)));
    auto addRow = [this](qint16 entry) {
        auto* item = new QTreeWidgetItem(List_Tracks);
        for (int c = 0; c < 4; ++c) item->setText(c, owner_->Play_List->SubItem(entry, c));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    };
    addRow(f);
    // Later members are found by comparing the texts again. The size bound keeps j inside the last
    // scan's vectors if PlayListCount has grown since then.
    for (int j = f + 1; j <= PlayListCount && j < DupTitles.size(); ++j) {
        if (DupTitles[j] == DupTitles[f] && DupArtists[j] == DupArtists[f]) {
            ++GroupRowCount;
            GroupRowEntries.append(j);
            addRow(j);
        }
    }
    // Because Prev and Next are disabled at the ends, clicking them never moves CurrentGroup past
    // 1 or GroupCount.
    cmdPrev->setEnabled(CurrentGroup > 1);
    cmdNext->setEnabled(CurrentGroup < GroupCount);
}

void FrmScanDups::cmdPrev_Click() {
    --CurrentGroup;
    ShowDuplicateGroup();
}

void FrmScanDups::cmdNext_Click() {
    ++CurrentGroup;
    ShowDuplicateGroup();
}

void FrmScanDups::List_Tracks_Click() {
    QTreeWidgetItem* item = List_Tracks->currentItem();
    if (!item) return;
    // The list's 0-based index plus 1 gives the 1-based row used by GroupRowEntries.
    const int row = List_Tracks->indexOfTopLevelItem(item) + 1;
    if (row < 1 || row > GroupRowCount) return;
    Text1->setText(QStringLiteral("Filename: ") + GetFileNamePart(DupPaths.value(GroupRowEntries[row])));
}

// The user is told first, then the window unloads.
void FrmScanDups::ClosingMessage() {
    ui::MsgBox(QStringLiteral("No more duplicates found in the current playlist.\r\nThe window will be closed."),
               ui::OKOnly + ui::Exclamation, QStringLiteral("Scan Result"));
    Unload();
}

// DupFound is cleared because ScanDuplicates can only set it.
void FrmScanDups::cmdRescan_Click() {
    DupFound = false;
    ScanDuplicates();
    if (DupFound) {
        CurrentGroup = 1;
        ShowDuplicateGroup();
    } else {
        ClosingMessage();
    }
}

void FrmScanDups::cmdRemove_Click() {
    // The group number and row count are taken before deletions and rescans change them.
    const qint16 g = CurrentGroup;
    const qint16 r = GroupRowCount;
    int ticked = 0;
    for (int i = 1; i <= r; ++i)
        if (List_Tracks->topLevelItem(i - 1)->checkState(0) == Qt::Checked) ++ticked;
    if (ticked == 0) return;
    if (ticked == r) {
        ui::MsgBox(QStringLiteral("Removing all instances of a duplicate track is not allowed.\r\n"
                                  "At least one track from the list must be unchecked."),
                   ui::OKOnly + ui::Exclamation, QStringLiteral("Can't remove all tracks"));
        return;
    }
    // From the highest entry number down, so the lower numbers stay valid.
    const QVector<qint16> entries = GroupRowEntries;
    QVector<bool> checked(r + 1, false);
    for (int i = 1; i <= r; ++i) checked[i] = List_Tracks->topLevelItem(i - 1)->checkState(0) == Qt::Checked;
    int deleted = 0;
    for (int i = r; i >= 1; --i) {
        if (!checked[i]) continue;
        owner_->Playlist_Track_Delete(entries[i]);
        ++deleted;
    }
    // Two or more remaining rows keep the group, and the same group number is shown after the
    // rescan. One remaining row ends the group. If other groups existed, the rescan shows group g,
    // or g - 1 when g was the last: with three groups and the third gone, GroupCount becomes 2 and
    // group 2 shows. Otherwise the window closes.
    const int left = r - deleted;
    const qint16 groupsBefore = GroupCount;
    if (left >= 2) {
        DupFound = false;
        ScanDuplicates();
        CurrentGroup = g;
        ShowDuplicateGroup();
    } else if (groupsBefore > 1) {
        DupFound = false;
        ScanDuplicates();
        CurrentGroup = g > GroupCount ? static_cast<qint16>(g - 1) : g;
        ShowDuplicateGroup();
    } else {
        ClosingMessage();
    }
}

void FrmScanDups::cmdClose_Click() { Unload(); }

// Setting closing_ lets reject and closeEvent pass. done ends the exec loop of the menu handler.
void FrmScanDups::Unload() {
    closing_ = true;
    unloaded_ = true;
    done(QDialog::Rejected);
    hide();
}

void FrmScanDups::reject() {
    // Escape counts as the close box: only the program's own unloads close the window.
    if (closing_) QDialog::reject();
}

void FrmScanDups::closeEvent(QCloseEvent* event) {
    // The close box and the system menu are refused; a desktop session that ends closes it.
    if (!closing_ && !qGuiApp->isSavingSession()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void Base::mnu_Playlist_Duplicates_Click() {
    // With fewer than two entries there can be no pair, so nothing is opened.
    if (PlayListCount < 2) return;
    DupScanDone = false;
    DupFound = false;
    // QPointer turns null if the window is destroyed in the meantime, so the final delete then
    // deletes nothing.
    QPointer<FrmScanDups> window = new FrmScanDups(this);
    window->Form_Load();
    while (!DupScanDone) QCoreApplication::processEvents();
    if (DupFound) {
        // exec blocks until Unload calls done, or until a closing session lets the close through.
        window->exec();
    } else {
        ui::MsgBox(QStringLiteral("No duplicate tracks found in current playlist."), ui::OKOnly + ui::Information,
                   QStringLiteral("Scan result"));
    }
    delete window.data();
}
