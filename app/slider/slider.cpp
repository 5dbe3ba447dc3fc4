/*
 * Implements the slider's saved-property bag and the `cpvSlider` widget, which keeps a
 * whole-number value between `min_` and `max_` and maps it to the thumb's pixel position along the
 * rail. Qt mouse events become button and shift numbers and pass through the MouseDown, MouseMove
 * and MouseUp handlers, which clamp the thumb to the track, derive and snap the value, and call
 * `SetValue`, which raises the signals. A resize recomputes the outer size, the thumb's place
 * across and along the rail, and the rail rectangle. `DrawRail` only counts and schedules a
 * repaint; `paintEvent` draws the background, the rail and the thumb. The setters keep
 * `valueRange_` equal to `max_ - min_`.
 */
#include "app/slider/slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

// Whole numbers as the control makes them: the nearest one, halves to the even neighbour.
qint32 MakeWhole(double value) { return static_cast<qint32>(std::nearbyint(value)); }

// Guards the thumb placement: a range of 0 makes the division give infinity or NaN, and the thumb
// then keeps its old position.
bool Finite(double value) { return std::isfinite(value); }

// Only the left button (1) can start a drag in MouseDown; any button not listed here gives 0.
int ButtonNumber(Qt::MouseButton b) {
    return b == Qt::LeftButton ? 1 : b == Qt::RightButton ? 2 : b == Qt::MiddleButton ? 4 : 0;
}

// A bit mask of the held modifiers, for example Shift with Alt gives 1 | 4 = 5.
int ShiftNumber(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

// The edge flags of the rail styles (0 to 4); -1 draws no rail.
int EdgeFlags(qint32 railStyle) {
    // paintEvent tests bits 1 and 2 for the outer border and bits 4 and 8 for the inner one, so
    // style 0 (10 = 2 | 8) is sunken twice. Style 99 lands here as -1 and is drawn as a rail
    // picture instead.
    switch (railStyle) {
        case 0: return 10;  // sunken outer and sunken inner
        case 1: return 5;   // raised outer and raised inner
        case 2: return 2;   // sunken outer
        case 3: return 4;   // raised inner
        case 4: return 0;   // nothing
        default: return -1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Property bag

QVariant PropertyBag::ReadProperty(const QString& key, const QVariant& defaultValue) const {
    // A linear search in write order; Set keeps one entry per key, so the first match is the only
    // one.
    for (const auto& item : items_)
        if (item.first == key) return item.second;
    return defaultValue;
}

// An existing key is replaced in its old position and a new key is appended, which keeps Keys in
// first-write order.
PropertyBag& PropertyBag::Set(const QString& key, const QVariant& value) {
    for (auto& item : items_)
        if (item.first == key) {
            item.second = value;
            return *this;
        }
    items_.append({key, value});
    return *this;
}

void PropertyBag::WriteProperty(const QString& key, const QVariant& value, const QVariant& defaultValue) {
    // A value equal to its default is skipped, and an entry already stored under the key then
    // keeps its earlier value.
    if (value == defaultValue) return;
    Set(key, value);
}

QStringList PropertyBag::Keys() const {
    QStringList keys;
    for (const auto& item : items_) keys << item.first;
    return keys;
}

bool PropertyBag::Contains(const QString& key) const { return Keys().contains(key); }

// ---------------------------------------------------------------------------------------------
// Creation and properties

cpvSlider::cpvSlider(QWidget* parent) : QWidget(parent) {
    UserControl_Initialize();
    UserControl_InitProperties();
}

cpvSlider::cpvSlider(const PropertyBag& saved, QWidget* parent) : QWidget(parent) {
    UserControl_Initialize();
    UserControl_ReadProperties(saved);
}

void cpvSlider::UserControl_Initialize() {
    // The control never takes keyboard focus; the opaque-paint attribute is fitting because
    // paintEvent fills the whole rectangle itself.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Twips per pixel are 1440 per inch divided by the DPI, e.g. 96 DPI gives 15 and 120 DPI gives
    // 12; an unreported DPI counts as 96.
    const int dpiX = logicalDpiX() > 0 ? logicalDpiX() : 96;
    const int dpiY = logicalDpiY() > 0 ? logicalDpiY() : 96;
    pixelTwipsX_ = MakeWhole(1440.0 / dpiX);
    pixelTwipsY_ = MakeWhole(1440.0 / dpiY);
}

void cpvSlider::UserControl_InitProperties() {
    enabled_ = true;
    showValueTip_ = true;
    orientation_ = 1;
    railStyle_ = 0;
    min_ = 0;
    max_ = 10;
    value_ = 0;
    valueRange_ = 10;
    lastValue_ = 0;
    thumbPicture_ = DefaultThumb();
    railPicture_ = QPixmap();
    backColor_ = kDefaultBackColor;
    // The default value 0 equals the minimum, so the start position (left edge, or bottom when
    // vertical) is the value's place.
    MoveThumbToStart();
}

void cpvSlider::UserControl_ReadProperties(const PropertyBag& bag) {
    backColor_ = bag.ReadProperty(QStringLiteral("BackColor"), kDefaultBackColor).toUInt();
    enabled_ = bag.ReadProperty(QStringLiteral("Enabled"), true).toBool();
    orientation_ = bag.ReadProperty(QStringLiteral("Orientation"), 1).toInt();
    railStyle_ = bag.ReadProperty(QStringLiteral("RailStyle"), 0).toInt();
    showValueTip_ = bag.ReadProperty(QStringLiteral("ShowValueTip"), true).toBool();
    min_ = bag.ReadProperty(QStringLiteral("Min"), 0).toInt();
    max_ = bag.ReadProperty(QStringLiteral("Max"), 10).toInt();
    value_ = bag.ReadProperty(QStringLiteral("Value"), 0).toInt();
    // Only a missing key gets the default thumb. Since WriteProperties stores a thumb only when it
    // is non-null, a control with no thumb picture reloads with the built-in one.
    thumbPicture_ = bag.ReadProperty(QStringLiteral("SliderIcon"), QVariant()).value<QPixmap>();
    if (!bag.Contains(QStringLiteral("SliderIcon"))) thumbPicture_ = DefaultThumb();
    railPicture_ = bag.ReadProperty(QStringLiteral("RailPicture"), QVariant()).value<QPixmap>();
    // There is no range check here, so a saved Min not below Max gives a range of 0 or less.
    valueRange_ = max_ - min_;
    // SetValue compares with lastValue_, so assigning the loaded value again raises no event.
    lastValue_ = value_;
    // Both axes at once; the first layout settles the axis across the rail.
    PlaceThumbFromValue(true, true);
}

void cpvSlider::UserControl_WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty(QStringLiteral("BackColor"), backColor_, kDefaultBackColor);
    bag.WriteProperty(QStringLiteral("Enabled"), enabled_, true);
    // Pictures bypass the default check and are stored only when non-null.
    if (!thumbPicture_.isNull()) bag.Set(QStringLiteral("SliderIcon"), thumbPicture_);
    bag.WriteProperty(QStringLiteral("Orientation"), orientation_, 1);
    if (!railPicture_.isNull()) bag.Set(QStringLiteral("RailPicture"), railPicture_);
    bag.WriteProperty(QStringLiteral("RailStyle"), railStyle_, 0);
    bag.WriteProperty(QStringLiteral("ShowValueTip"), showValueTip_, true);
    bag.WriteProperty(QStringLiteral("Min"), min_, 0);
    bag.WriteProperty(QStringLiteral("Max"), max_, 10);
    bag.WriteProperty(QStringLiteral("Value"), value_, 0);
}

void cpvSlider::SetBackColor(quint32 New_BackColor) {
    backColor_ = New_BackColor;
    DrawRail();
}

// A maximum must exceed the minimum (with min 0, 0 is refused and 1 accepted); the thumb is not
// moved here.
bool cpvSlider::SetMax(qint32 New_Max) {
    if (New_Max <= min_) return false;
    max_ = New_Max;
    valueRange_ = New_Max - min_;
    return true;
}

bool cpvSlider::SetMin(qint32 New_Min) {
    if (New_Min >= max_) return false;
    min_ = New_Min;
    // The value goes to the new minimum before valueRange_ is updated; that is harmless because
    // value_ - min_ is 0 and the thumb lands at the start whatever the range.
    SetValue(New_Min);
    valueRange_ = max_ - New_Min;
    return true;
}

// An out-of-range value returns false with nothing changed. An unchanged value is stored without a
// redraw or signals, and ValueChanged is raised before ArrivedLast or ArrivedFirst.
bool cpvSlider::SetValue(qint32 New_Value) {
    if (New_Value < min_ || New_Value > max_) return false;
    value_ = New_Value;
    if (New_Value == lastValue_) return true;
    // During a drag ValueFromThumb has already snapped the thumb, so it is not placed again.
    if (!dragging_) PlaceThumbFromValue(orientation_ == 0, orientation_ == 1);
    DrawRail();
    // Set before the signals, so a slot that assigns the same value again returns at once without
    // raising events a second time.
    lastValue_ = New_Value;
    emit ValueChanged();
    if (value_ == max_) emit ArrivedLast();
    if (value_ == min_) emit ArrivedFirst();
    return true;
}

void cpvSlider::SetOrientation(qint32 New_Orientation) {
    orientation_ = New_Orientation;
    // The thumb is reset first; UserControl_Resize then places it along the new axis from the
    // value.
    MoveThumbToStart();
    UserControl_Resize();
}

void cpvSlider::SetRailStyle(qint32 New_RailStyle) {
    railStyle_ = New_RailStyle;
    UserControl_Resize();
}

void cpvSlider::SetSliderIcon(const QPixmap& New_SliderIcon) {
    thumbPicture_ = New_SliderIcon;
    UserControl_Resize();
}

void cpvSlider::SetRailPicture(const QPixmap& New_RailPicture) {
    railPicture_ = New_RailPicture;
    UserControl_Resize();
}

// ---------------------------------------------------------------------------------------------
// Placement and layout

double cpvSlider::TrackLength() const {
    // The travel is the control's length less the thumb's, e.g. width 116 with a 16-pixel thumb
    // gives L = 100.
    if (orientation_ == 0) return double(width()) - thumbPicture_.width();
    return double(height()) - thumbPicture_.height();
}

// For example L = 100, min 0, max 10 and value 3 give left 30 when horizontal; when vertical, top
// = 100 - 30 = 70, because the minimum sits at the bottom (top = L) and the maximum at the top.
void cpvSlider::PlaceThumbFromValue(bool horizontal, bool vertical) {
    const double R = valueRange_;
    if (horizontal) {
        const double L = double(width()) - thumbPicture_.width();
        const double left = L * (value_ - min_) / R;
        if (Finite(left)) thumb_.setX(float(left));
    }
    if (vertical) {
        const double L = double(height()) - thumbPicture_.height();
        const double top = L - L * (value_ - min_) / R;
        if (Finite(top)) thumb_.setY(float(top));
    }
}

void cpvSlider::MoveThumbToStart() {
    if (orientation_ == 0) {
        thumb_ = QPointF(0, 0);
    } else if (orientation_ == 1) {
        thumb_ = QPointF(0, float(height() - thumbPicture_.height()));
    }
}

// The inverse of PlaceThumbFromValue, rounded, and the thumb snaps to the rounded value's place.
// With L = 100 and R = 10, x 34 gives 3.4, so 3, and the thumb moves to 30; x 35 gives 3.5, which
// rounds to the even 4.
qint32 cpvSlider::ValueFromThumb() {
    if (orientation_ != 0 && orientation_ != 1) return 0;
    const double L = TrackLength();
    const double R = valueRange_;
    // A thumb as long as the rail leaves no track to measure: the value stays as it is.
    if (L <= 0 || R == 0) return value_;
    if (orientation_ == 0) {
        const qint32 v = MakeWhole(thumb_.x() / L * R + min_);
        thumb_.setX(float(L * (v - min_) / R));
        return v;
    }
    const qint32 v = MakeWhole((L - thumb_.y()) / L * R + min_);
    thumb_.setY(float(L - L * (v - min_) / R));
    return v;
}

void cpvSlider::UserControl_Resize() {
    if (orientation_ != 0 && orientation_ != 1) {
        DrawRail();
        return;
    }
    const bool horizontal = orientation_ == 0;
    const int W = thumbPicture_.width(), H = thumbPicture_.height();
    const int PW = railPicture_.width(), PH = railPicture_.height();
    // 1. Outer size (pixels here: the twips of the design divided by the twips per pixel).
    QSize size = this->size();
    // The rail picture is drawn 2 pixels in from each end, so it sets the length (PW + 4), and the
    // larger of picture and thumb sets the breadth.
    if (PictureRail()) {
        size = horizontal ? QSize(PW + 4, std::max(H, PH)) : QSize(std::max(W, PW), PH + 4);
    } else if (horizontal) {
        // Without a picture the breadth always follows the thumb, and a zero length becomes the
        // thumb's length.
        if (size.width() == 0) size.setWidth(W);
        size.setHeight(H);
    } else {
        if (size.height() == 0) size.setHeight(H);
        size.setWidth(W);
    }
    // The flag makes resizeEvent skip the nested layout that resize() can start during this call.
    if (size != this->size() && !resizing_) {
        resizing_ = true;
        resize(size);
        resizing_ = false;
    }
    // 2. Across the rail.
    if (horizontal)
        thumb_.setY(PictureRail() && H < PH ? (PH - H) * 0.5 : 0);
    else
        thumb_.setX(PictureRail() && W < PW ? (PW - W) * 0.5 : 0);
    // 3. Along the rail.
    PlaceThumbFromValue(horizontal, !horizontal);
    // 4. The rail: 4 pixels thick, centred across the thumb, 2 pixels past the thumb centre's ends.
    if (horizontal) {
        // With a 16 x 16 thumb and width 116 the rail spans x 6 to 109 and y 6 to 9, while the
        // thumb centre moves from 8 to 108.
        const int top = MakeWhole((H - 4) * 0.5);
        const int left = MakeWhole(W * 0.5 - 2);
        const int right = width() + left - W + 4;
        railRect_ = QRect(QPoint(left, top), QPoint(right - 1, top + 4 - 1));
    } else {
        const int left = MakeWhole((W - 4) * 0.5);
        const int top = MakeWhole(H * 0.5 - 2);
        const int bottom = height() + top - H + 4;
        railRect_ = QRect(QPoint(left, top), QPoint(left + 4 - 1, bottom - 1));
    }
    DrawRail();
}

void cpvSlider::resizeEvent(QResizeEvent*) {
    if (!resizing_) UserControl_Resize();
}

void cpvSlider::showEvent(QShowEvent*) { DrawRail(); }

// ---------------------------------------------------------------------------------------------
// Painting

QColor cpvSlider::OleColor(quint32 color) const {
    // With the high bit set, the low byte names a system colour taken from the palette, and an
    // unlisted one gives Window. Otherwise the low byte is red, then green, then blue, so 0x0000FF
    // is red.
    if (color & 0x80000000u) {
        const QPalette& p = palette();
        switch (color & 0xFF) {
            case 0x05: return p.color(QPalette::Base);
            case 0x08: return p.color(QPalette::Text);
            case 0x0F: return p.color(QPalette::Button);
            case 0x10: return p.color(QPalette::Dark);
            case 0x12: return p.color(QPalette::ButtonText);
            case 0x14: return p.color(QPalette::Light);
            default: return p.color(QPalette::Window);
        }
    }
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

// A raised grey button: white top and left edges, a black and then grey bottom and right edge, and
// ridges at x 5, 7 and 9, each with a grey line at x + 1.
QPixmap cpvSlider::DefaultThumb() {
    QPixmap picture(16, 16);
    picture.fill(QColor(192, 192, 192));
    QPainter p(&picture);
    p.setPen(QColor(255, 255, 255));
    p.drawLine(0, 0, 14, 0);
    p.drawLine(0, 0, 0, 14);
    p.setPen(QColor(0, 0, 0));
    p.drawLine(15, 0, 15, 15);
    p.drawLine(0, 15, 15, 15);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(14, 1, 14, 14);
    p.drawLine(1, 14, 14, 14);
    // The grip: three raised ridges across the middle.
    for (int x = 5; x <= 9; x += 2) {
        p.setPen(QColor(255, 255, 255));
        p.drawLine(x, 4, x, 11);
        p.setPen(QColor(128, 128, 128));
        p.drawLine(x + 1, 4, x + 1, 11);
    }
    return picture;
}

void cpvSlider::DrawRail() {
    // Nothing is painted here: the counter feeds DrawCount, and update() lets Qt merge several
    // requests into one paintEvent.
    ++drawCount_;
    update();
}

void cpvSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OleColor(backColor_));
    // Style 99 without a rail picture draws no rail at all.
    if (railStyle_ == 99) {
        if (!railPicture_.isNull()) {
            if (orientation_ == 0)
                p.drawPixmap(QPointF(2, (height() - railPicture_.height()) * 0.5), railPicture_);
            else
                p.drawPixmap(QPointF((width() - railPicture_.width()) * 0.5, 2), railPicture_);
        }
    } else if (const int flags = EdgeFlags(railStyle_); flags > 0 && railRect_.isValid()) {
        // The three-dimensional edge: the outer border on the rectangle, the inner one inside it.
        const QPalette& pal = palette();
        const QColor hilight = pal.color(QPalette::Light), light = pal.color(QPalette::Midlight);
        const QColor shadow = pal.color(QPalette::Dark), darkShadow = pal.color(QPalette::Shadow);
        auto border = [&p](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
            p.setPen(topLeft);
            p.drawLine(r.left(), r.top(), r.right(), r.top());
            p.drawLine(r.left(), r.top(), r.left(), r.bottom());
            p.setPen(bottomRight);
            p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
            p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        };
        // railRect_ stays an invalid rectangle until the first layout, so no edge is drawn before
        // it.
        if (flags & 1) border(railRect_, light, darkShadow);
        if (flags & 2) border(railRect_, shadow, hilight);
        const QRect inner = railRect_.adjusted(1, 1, -1, -1);
        if (flags & 4) border(inner, hilight, shadow);
        if (flags & 8) border(inner, darkShadow, light);
    }
    // The thumb is drawn last so that it covers the rail.
    if (!thumbPicture_.isNull()) p.drawPixmap(thumb_, thumbPicture_);
}

// ---------------------------------------------------------------------------------------------
// Mouse

void cpvSlider::UserControl_MouseDown(int button, int shift, double x, double y) {
    if (!enabled_ || button != 1) return;
    // Set before the call to UserControl_MouseMove below, which returns at once when no drag is
    // running.
    dragging_ = true;
    const int W = thumbPicture_.width(), H = thumbPicture_.height();
    // A press on the thumb keeps the grab offset, so the thumb does not jump. A press elsewhere
    // centres the thumb on the pointer at once: a thumb at x 30 and a click at 80 give 80 - 8 =
    // 72, then value 7 and the thumb at 70.
    if (x >= thumb_.x() && x < thumb_.x() + W && y >= thumb_.y() && y < thumb_.y() + H) {
        grabOffsetX_ = float(x - thumb_.x());
        grabOffsetY_ = float(y - thumb_.y());
    } else {
        grabOffsetX_ = W / 2.0f;
        grabOffsetY_ = H / 2.0f;
        UserControl_MouseMove(x, y);
    }
    // After a press beside the thumb, ValueChanged has already been raised when MouseDown is.
    emit MouseDown(shift);
}

void cpvSlider::UserControl_MouseMove(double x, double y) {
    if (!dragging_) return;
    const double L = TrackLength();
    if (orientation_ == 0) {
        const double p = x - grabOffsetX_;
        // The thumb is clamped to 0..L, so dragging past an end gives Min or Max.
        thumb_.setX(float(p < 0 ? 0 : p > L ? L : p));
    } else if (orientation_ == 1) {
        const double p = y - grabOffsetY_;
        thumb_.setY(float(p < 0 ? 0 : p > L ? L : p));
    }
    // dragging_ is true here, so SetValue leaves the snapped thumb where it is.
    SetValue(ValueFromThumb());
}

void cpvSlider::UserControl_MouseUp(int button, int shift, double x, double y) {
    if (button == 1 && x >= 0 && x < width() && y >= 0 && y < height()) emit Click();
    // dragging_ is cleared only after the signal, so slots connected to MouseUp still see
    // Dragging() as true.
    if (dragging_) emit MouseUp(shift);
    dragging_ = false;
}

void cpvSlider::mousePressEvent(QMouseEvent* event) {
    UserControl_MouseDown(ButtonNumber(event->button()), ShiftNumber(event->modifiers()), event->position().x(),
                          event->position().y());
}

void cpvSlider::mouseMoveEvent(QMouseEvent* event) {
    UserControl_MouseMove(event->position().x(), event->position().y());
}

void cpvSlider::mouseReleaseEvent(QMouseEvent* event) {
    UserControl_MouseUp(ButtonNumber(event->button()), ShiftNumber(event->modifiers()), event->position().x(),
                        event->position().y());
}
