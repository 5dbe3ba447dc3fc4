// Events of the library list: a click shows the row's tags and MPEG information, a right
// click plays the row, a double click adds it to the play list, a column click sorts.

#include "app/window/base.h"

#include "app/cd/cd.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/core/services.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSet>

int Base::ButtonNumber(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return 1;
        case Qt::RightButton: return 2;
        case Qt::MiddleButton: return 4;
        default: return 0;
    }
}

int Base::ShiftNumber(Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

void Base::ShowMpegInfoPanel() {
    const MpegInfoPanelCaptions& c = MpegInfoPanel;
    labSize->setText(c.labSize);
    labLength->setText(c.labLength);
    LabFramesCount->setText(c.LabFramesCount);
    labBitRate->setText(c.labBitRate);
    LabFrameSize->setText(c.LabFrameSize);
    labLayer->setText(c.labLayer);
    labFreqChan->setText(c.labFreqChan);
    labChannels->setText(c.labChannels);
    LabTagSize->setText(c.LabTagSize);
}

void Base::MP3_List_Click() {
    const int row = MP3_List->SelectedItem();
    if (row == 0) return;
    const QString folder = MP3_List->SubItem(row, FieldFolder);
    const QString file = MP3_List->SubItem(row, FieldFilename);
    const QString path = folder + QLatin1Char('/') + file;
    if (!FileExists(path)) {
        ui::MsgBox(path, ui::OKOnly, QStringLiteral("File not found"));
        return;
    }
    Show_Tag1(path);
    ReadId3v2Tag(path, 0);
    BuildMpegInfoText(path);
    ShowMpegInfoPanel();
    SelectedTrackPath = path;
    if (Tag2_Text_Comment->text().isEmpty()) Tag2_Text_Comment->setText(DefaultTagComment);
    if (FilenameTaggingOpen && InitFilenameTag) InitFilenameTag(path, folder, file, true, row);
}

void Base::MP3_List_MouseUp(int Button, int Shift, double X, double Y) {
    Q_UNUSED(Shift);
    Q_UNUSED(X);
    Q_UNUSED(Y);
    if (Button != 2 || PlayListLoading) return;
    const int row = MP3_List->SelectedItem();
    if (row == 0) return;
    // While the CD player holds the player, library rows do not play.
    if (!mnu_Extra_CD_Player->isEnabled() && !RipperMenuLock) return;
    const QString path = MP3_List->SubItem(row, FieldFolder) + QLatin1Char('/') + MP3_List->SubItem(row, FieldFilename);
    const QString extension = path.right(3).toLower();
    if (extension == QLatin1String("wav") || extension == QLatin1String("wma")) {
        ui::MsgBox(path, ui::OKOnly, QStringLiteral("Not Mpeg 1/Layer 3"));
        return;
    }
    if (!IsPlayableTrack(path)) return;
    LibraryPlayRow = row;
    LibraryPlayPath = path;
    Play_Library_Track(row, path);
}

void Base::MP3_List_ColumnClick(int column) {
    const int key = column - 1;
    int order = MP3_List->SortOrder();
    if (key == LastSortColumn) order = order == listview::SortAscending ? listview::SortDescending : listview::SortAscending;
    LastSortColumn = static_cast<qint16>(key);
    // The sorting switch goes off while the key and direction change, so the rows are put in
    // order once, when it goes on again.
    MP3_List->SetSorted(false);
    MP3_List->SetSortKey(key);
    MP3_List->SetSortOrder(order);
    MP3_List->SetSorted(true);
}

void Base::MP3_List_DblClick() {
    if (PlayListLoading || MP3_List->SelectedItem() == 0) return;
    mnu_Track_Add_Click();
    QApplication::beep();
}

void Base::MP3_List_GotFocus() { ActiveTagList = 1; }

void Base::MP3_List_KeyUp(int KeyCode, int Shift) {
    Q_UNUSED(KeyCode);
    Q_UNUSED(Shift);
    MP3_List_Click();
}

namespace {

// The keys pressed in the library list and not yet released there. A box that a list event
// shows closes on the press of Enter or Escape, and that key's release then comes to the list,
// which has the keyboard again: taken for a key of the list's, it would show the box again,
// for ever. A key is the list's only when the list had its press; a key the list lost the
// keyboard over is forgotten. Kept on the list itself, for as long as the list lives.
class ListKeysDown : public QObject {
public:
    static ListKeysDown* Of(QObject* list) {
        // Found by its name: a class without its own meta-object is no type for findChild.
        auto* keys = dynamic_cast<ListKeysDown*>(list->findChild<QObject*>(Name(), Qt::FindDirectChildrenOnly));
        return keys ? keys : new ListKeysDown(list);
    }

    QSet<int> keys;

private:
    explicit ListKeysDown(QObject* list) : QObject(list) { setObjectName(Name()); }
    static QString Name() { return QStringLiteral("ListKeysDown"); }
};

}  // namespace

bool Base::eventFilter(QObject* watched, QEvent* event) {
    if (MP3_List && watched == MP3_List) {
        switch (event->type()) {
        case QEvent::FocusIn:
            MP3_List_GotFocus();
            break;
        case QEvent::FocusOut:
            ListKeysDown::Of(MP3_List)->keys.clear();
            break;
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat()) ListKeysDown::Of(MP3_List)->keys.insert(key->key());
            break;
        }
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() && ListKeysDown::Of(MP3_List)->keys.remove(key->key()))
                MP3_List_KeyUp(key->key(), ShiftNumber(key->modifiers()));
            break;
        }
        default:
            break;
        }
    } else if (MP3_List && watched == MP3_List->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        listButton_ = mouse->button();
        MP3_List_MouseUp(ButtonNumber(mouse->button()), ShiftNumber(mouse->modifiers()), mouse->position().x(),
                         mouse->position().y());
    }
    return QMainWindow::eventFilter(watched, event);
}
