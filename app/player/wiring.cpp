// The player's controls on the main window: buttons, sliders, the mute image, the loop and
// random switches, the play list's events and menu items, and the play-list path hook.

#include "app/player/player.h"
#include "app/player/cover_window.h"

#include "app/window/base.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/slider/slider.h"
#include "platform/listview/listview.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace {

// Passes the play list's focus, key and double-click events and the cover's double-click to
// the window's handlers. The event's type is looked at first: most events pass untouched. The
// watched controls are held weakly, so that an event sent while one of them is destroyed
// finds nothing of it.
class PlayerEvents : public QObject {
public:
    explicit PlayerEvents(Base* base)
        : QObject(base), base_(base), list_(base->Play_List), listArea_(base->Play_List->viewport()),
          cover_(base->Cover_Play) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
            if (watched == list_.data()) base_->Play_List_GotFocus();
            break;
        case QEvent::KeyRelease:
            if (watched == list_.data()) {
                const auto* key = static_cast<QKeyEvent*>(event);
                if (!key->isAutoRepeat()) base_->Play_List_KeyUp(key->key(), 0);
            }
            break;
        case QEvent::MouseButtonDblClick:
            if (watched == listArea_.data()) base_->Play_List_DblClick();
            else if (watched == cover_.data()) base_->Cover_Play_DblClick();
            break;
        default:
            break;
        }
        return false;
    }

private:
    Base* base_;
    QPointer<QObject> list_;
    QPointer<QObject> listArea_;
    QPointer<QObject> cover_;
};

}  // namespace

void Base::ConnectPlayerControls() {
    Cover_Pict = new QLabel(Player_Frame);
    Cover_Pict->hide();
    lblLibPlay->setText(QStringLiteral("Playing from Library !!!"));

    connect(Play_Track, &QPushButton::clicked, this, [this] { Play_Track_Click(); });
    connect(Pause_Track, &QPushButton::clicked, this, [this] { Pause_Track_Click(); });
    connect(Stop_Track, &QPushButton::clicked, this, [this] { Stop_Track_Click(); });
    connect(Next_Track, &QPushButton::clicked, this, [this] { Next_Track_Click(); });
    connect(Previous_Track, &QPushButton::clicked, this, [this] { Previous_Track_Click(); });

    connect(Time_Slider, &cpvSlider::Click, this, [this] { Time_Slider_Click(); });
    connect(Time_Slider, &cpvSlider::MouseDown, this, [this](int shift) { Time_Slider_MouseDown(shift); });
    connect(Time_Slider, &cpvSlider::MouseUp, this, [this](int shift) { Time_Slider_MouseUp(shift); });
    connect(Time_Slider, &cpvSlider::ValueChanged, this, [this] { Time_Slider_ValueChanged(); });
    connect(Volume_Slider, &cpvSlider::Click, this, [this] { Volume_Slider_Click(); });
    connect(Volume_Slider, &cpvSlider::ValueChanged, this, [this] { Volume_Slider_ValueChanged(); });
    connect(Balance_Slider, &cpvSlider::Click, this, [this] { Balance_Slider_Click(); });
    connect(Balance_Slider, &cpvSlider::ValueChanged, this, [this] { Balance_Slider_ValueChanged(); });
    connect(mute, &QToolButton::clicked, this, [this] { mute_Click(); });
    // The switches' handlers run also when code sets them.
    connect(CheckLoop, &QCheckBox::toggled, this, [this] { CheckLoop_Click(); });
    connect(CheckRandom, &QCheckBox::toggled, this, [this] { CheckRandom_Click(); });

    connect(Play_List, &QAbstractItemView::clicked, this, [this] { Play_List_Click(); });
    filters_.Own(new PlayerEvents(this), {Play_List, Play_List->viewport(), Cover_Play});
    Cover_Play->setToolTip(QStringLiteral("DoubleClick for larger image"));

    // A double click on the player cover opens the cover and lyrics window.
    ShowPlayCoverWindow = &ShowPlayCover;

    // A track file that got a new path: the first play-list entry with the old path follows.
    UpdatePlayListEntryPath = [](const QString& oldPath, const QString& newPath) {
        RenameFirstPlayListEntry(oldPath, newPath);
    };
    // Library > Move: every entry of a moved track follows it.
    UpdatePlayListPaths = [](const QHash<QString, QString>& moved) { RenamePlayListEntries(moved); };
}
