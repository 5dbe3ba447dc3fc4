#include "app/slider/slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {
constexpr int kThumbLength = 10;
}

cpvSlider::cpvSlider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
    setFocusPolicy(Qt::NoFocus);
}

void cpvSlider::SetValue(qint32 value) {
    value = std::clamp(value, min_, std::max(min_, max_));
    if (value == value_) return;
    value_ = value;
    update();
    emit ValueChanged();
}

void cpvSlider::SetMin(qint32 min) {
    min_ = min;
    if (max_ < min_) max_ = min_;
    SetValue(value_);
    update();
}

void cpvSlider::SetMax(qint32 max) {
    max_ = std::max(max, min_);
    SetValue(value_);
    update();
}

QSize cpvSlider::sizeHint() const { return orientation_ == Qt::Horizontal ? QSize(120, 18) : QSize(18, 120); }

QRect cpvSlider::ThumbRect() const {
    const int span = (orientation_ == Qt::Horizontal ? width() : height()) - kThumbLength;
    const double part = max_ > min_ ? double(value_ - min_) / double(max_ - min_) : 0.0;
    if (orientation_ == Qt::Horizontal) return QRect(int(part * std::max(span, 0)), 0, kThumbLength, height());
    // Vertical sliders have their maximum at the top.
    return QRect(0, int((1.0 - part) * std::max(span, 0)), width(), kThumbLength);
}

qint32 cpvSlider::ValueAt(const QPoint& pos) const {
    const int span = std::max((orientation_ == Qt::Horizontal ? width() : height()) - kThumbLength, 1);
    const int at = (orientation_ == Qt::Horizontal ? pos.x() : pos.y()) - kThumbLength / 2;
    double part = std::clamp(double(at) / span, 0.0, 1.0);
    if (orientation_ == Qt::Vertical) part = 1.0 - part;
    return min_ + qint32(part * (max_ - min_) + 0.5);
}

void cpvSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette pal = palette();
    QRect groove = rect();
    if (orientation_ == Qt::Horizontal)
        groove = QRect(kThumbLength / 2, height() / 2 - 2, width() - kThumbLength, 4);
    else
        groove = QRect(width() / 2 - 2, kThumbLength / 2, 4, height() - kThumbLength);
    p.setPen(pal.color(QPalette::Dark));
    p.setBrush(pal.color(isEnabled() ? QPalette::Base : QPalette::Window));
    p.drawRect(groove.adjusted(0, 0, -1, -1));
    const QRect thumb = ThumbRect();
    p.setBrush(pal.color(QPalette::Button));
    p.setPen(pal.color(QPalette::Shadow));
    p.drawRect(thumb.adjusted(0, 0, -1, -1));
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(thumb.topLeft() + QPoint(1, 1), thumb.topRight() + QPoint(-2, 1));
    p.drawLine(thumb.topLeft() + QPoint(1, 1), thumb.bottomLeft() + QPoint(1, -2));
}

namespace {
int ButtonNumber(Qt::MouseButton b) { return b == Qt::LeftButton ? 1 : b == Qt::RightButton ? 2 : b == Qt::MiddleButton ? 4 : 0; }
int ShiftNumber(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}
}  // namespace

void cpvSlider::mousePressEvent(QMouseEvent* event) {
    emit MouseDown(ButtonNumber(event->button()), ShiftNumber(event->modifiers()));
    if (event->button() != Qt::LeftButton || !isEnabled()) return;
    dragging_ = true;
    SetValue(ValueAt(event->position().toPoint()));
}

void cpvSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) SetValue(ValueAt(event->position().toPoint()));
}

void cpvSlider::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasDragging = dragging_;
    dragging_ = false;
    emit MouseUp(ButtonNumber(event->button()), ShiftNumber(event->modifiers()));
    if (wasDragging) emit Click();
}
