// The main window's layout: the panels follow the window's size; in a normal window the tag
// row shows only when it is tall enough, the convert and MPEG panels only when it is wide
// enough. A maximised window cannot grow any further: where the screen keeps it smaller than
// the layout that shows every panel, it gets that layout and its panels scroll. All
// arithmetic is in twips of the window's outer size.

#include "app/window/base.h"

#include "platform/listview/listview.h"

#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// Design positions (twips) of the panels that the layout places.
constexpr int kTag1Left = 120, kTag1Width = 4095;
constexpr int kTag2Left = 4320;
constexpr int kConvertLeft = 13320, kConvertWidth = 2415;
constexpr int kMpegWidth = 2415;
// The MPEG panel follows the convert panel with the gap that separates the tag panels.
constexpr int kMpegLeft = kTag2Left - (kTag1Width + kTag1Left) + (kConvertWidth + kConvertLeft);
constexpr int kSearchWidth = 7095, kSearchHeight = 6855;
constexpr int kMinWidth = 15360, kMinHeight = 9000;
// The smallest window that shows every panel: the full layout's first height, and the width
// from which the MPEG panel shows.
constexpr int kAllPanelsHeight = 12005;
constexpr int kAllPanelsWidth = kMpegLeft + kMpegWidth + 360;

}  // namespace

MainLayout Base::ComputeLayout(int windowState, int W, int H) {
    MainLayout L;
    enum { Compact, Full } kind = Full;
    int d = 0;
    if (windowState == 0) {
        if (W < kMinWidth) W = kMinWidth;
        if (H <= kMinHeight) {
            H = kMinHeight;
            kind = Compact;
            d = 0;
        } else if (H >= 9001 && H <= 12004) {
            kind = Compact;
            d = H - 9000;
        } else {
            kind = Full;
        }
    } else if (windowState == 2) {
        // A maximised window is as large as the screen allows. A smaller screen would hide
        // the tag row (and the convert and MPEG panels) with no way to bring them back: the
        // panels keep the layout that shows them all and scroll instead.
        W = std::max(W, kAllPanelsWidth);
        H = std::max(H, kAllPanelsHeight);
        kind = Full;
    } else {
        return L;  // minimised: nothing changes
    }
    L.applied = true;
    L.windowWidth = W;
    L.windowHeight = H;
    const int e = H - 13215;
    switch (kind) {
        case Compact:
            L.playerTop = d + 4305;
            L.playlistTop = d + 3465;
            L.tagRowTop = d + 9360;
            L.tagRowVisible = false;
            L.libraryHeight = d + 3240;
            break;
        case Full:
            L.playerTop = e + 4680 + 840;
            L.playlistTop = e + 4680;
            L.tagRowTop = e + 9360;
            L.tagRowVisible = true;
            L.libraryHeight = L.playerTop - 5520 + 4455;
            break;
    }
    L.mpegLeft = kMpegLeft;
    L.libraryWidth = W - 15360 + 14880;
    L.listHeight = L.libraryHeight - 360;
    L.listWidth = L.libraryWidth - 240;
    L.playlistWidth = W - 15360 + 7800;
    L.playListWidth = L.playlistWidth - 240;
    // In the compact layout the convert and MPEG panels stay hidden with the row.
    L.convertVisible = kind == Full && W >= kConvertLeft + kConvertWidth + 360;
    L.mpegVisible = kind == Full && W >= L.mpegLeft + kMpegWidth + 360;
    L.searchTop = (H - kSearchHeight) / 2;
    L.searchLeft = (W - kSearchWidth) / 2;
    return L;
}

int Base::OuterWidthTwips() const {
    return static_cast<int>(std::lround(width() * TwipsPerPixel())) + kNonClientWidthTwips;
}

int Base::OuterHeightTwips() const {
    return static_cast<int>(std::lround(height() * TwipsPerPixel())) + kNonClientHeightTwips;
}

void Base::Form_Resize() {
    if (layingOut_ || !FrameLibrary) return;
    const Qt::WindowStates states = windowState();
    int state = 0;
    if (states & Qt::WindowMinimized)
        state = 1;
    else if (states & (Qt::WindowMaximized | Qt::WindowFullScreen))
        state = 2;
    ApplyLayout(ComputeLayout(state, OuterWidthTwips(), OuterHeightTwips()));
}

void Base::ShowAtStart() {
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on) {
        show();
        return;
    }
    const QRect area = on->availableGeometry();
    // A screen with no room for the layout that shows every panel gets a maximised window: its
    // panels keep that layout and scroll, so the tag panels are there from the first start.
    if (area.width() < ToPixels(kAllPanelsWidth) || area.height() < ToPixels(kAllPanelsHeight)) {
        showMaximized();
        return;
    }
    // Otherwise the window, its frame included, is centred in the available area (never above
    // or left of it, where the caption could not be reached).
    const QSize outer = size() + QSize(ToPixels(kNonClientWidthTwips), ToPixels(kNonClientHeightTwips));
    const QPoint topLeft(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                         area.y() + std::max(0, (area.height() - outer.height()) / 2));
    move(topLeft);
    show();
}

void Base::KeepInView(QWidget* panel) {
    // Only where the panels scroll: the window is smaller than the layout, and the layout's
    // place (centred on the layout's size) can lie partly below or right of what is seen.
    const QWidget* client = clientArea_ ? clientArea_->widget() : nullptr;
    if (!client || panel->parentWidget() != client) return;
    const QRect seen(client->mapFrom(clientArea_->viewport(), QPoint(0, 0)), clientArea_->viewport()->size());
    if (seen.contains(panel->geometry())) return;
    // Centred in the part that is seen, as far as it fits there, never outside the panels.
    QPoint at(seen.x() + (seen.width() - panel->width()) / 2, seen.y() + (seen.height() - panel->height()) / 2);
    at.setX(std::clamp(at.x(), 0, std::max(0, client->width() - panel->width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, client->height() - panel->height())));
    panel->move(at);
}

QSize Base::ScreenRoom() const {
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    return (on->availableGeometry().size() - frame).expandedTo(QSize(1, 1));
}

void Base::ApplyLayout(const MainLayout& L) {
    if (!L.applied) return;
    layingOut_ = true;
    const bool widthRaised = L.windowWidth > OuterWidthTwips();
    const bool heightRaised = L.windowHeight > OuterHeightTwips();
    // The minimum size of a normal window, as far as the screen has room for it: the window
    // never asks for more than the screen's available area.
    if ((widthRaised || heightRaised) && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        const QSize room = ScreenRoom();
        const int w = widthRaised ? std::max(width(), std::min(ToPixels(L.windowWidth - kNonClientWidthTwips), room.width()))
                                  : width();
        const int h = heightRaised ? std::max(height(), std::min(ToPixels(L.windowHeight - kNonClientHeightTwips), room.height()))
                                   : height();
        if (w != width() || h != height()) resize(w, h);
    }
    // The panels' client widget: the layout's size where the window is smaller than that,
    // else the visible area; the scroll area shows scroll bars for the part that is not seen.
    {
        const int minW = widthRaised ? ToPixels(L.windowWidth - kNonClientWidthTwips) : 0;
        const int minH = heightRaised ? ToPixels(L.windowHeight - kNonClientHeightTwips) - menuBar()->height() : 0;
        const QSize area = clientArea_->size();
        const int bar = clientArea_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, clientArea_);
        bool scrollX = minW > area.width(), scrollY = minH > area.height();
        if (scrollX && !scrollY) scrollY = minH > area.height() - bar;
        if (scrollY && !scrollX) scrollX = minW > area.width() - bar;
        const QSize visible(area.width() - (scrollY ? bar : 0), area.height() - (scrollX ? bar : 0));
        clientArea_->widget()->resize(std::max(minW, visible.width()), std::max(minH, visible.height()));
    }
    auto px = [this](int twips) { return ToPixels(twips); };
    auto size = [this](int twips) { return std::max(ToPixels(twips), 0); };
    auto setTop = [](QWidget* w, int top) { w->move(w->x(), top); };

    setTop(Player_Frame, px(L.playerTop));
    setTop(CD_Player_Frame, px(L.playerTop));
    setTop(FramePlaylist, px(L.playlistTop));
    for (QWidget* frame : {static_cast<QWidget*>(FrameTag1), static_cast<QWidget*>(FrameTag2),
                           static_cast<QWidget*>(FrameConvert), static_cast<QWidget*>(FrameMPEG)}) {
        setTop(frame, px(L.tagRowTop));
        frame->setVisible(L.tagRowVisible);
    }
    FrameMPEG->move(px(L.mpegLeft), FrameMPEG->y());
    FrameLibrary->resize(size(L.libraryWidth), size(L.libraryHeight));
    MP3_List->resize(size(L.listWidth), size(L.listHeight));
    LibShield->resize(size(L.libraryWidth), size(L.libraryHeight));
    FramePlaylist->resize(size(L.playlistWidth), FramePlaylist->height());
    Play_List->resize(size(L.playListWidth), Play_List->height());
    if (L.tagRowVisible) {
        FrameConvert->setVisible(L.convertVisible);
        FrameMPEG->setVisible(L.mpegVisible);
    }
    SearchBox->move(px(L.searchLeft), px(L.searchTop));
    KeepInView(SearchBox);
    PlayShield->setGeometry(PlayShield->x(), px(L.playlistTop), size(L.playlistWidth), PlayShield->height());
    layingOut_ = false;
}

void Base::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

void Base::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) Form_Resize();
}
