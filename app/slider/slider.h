#pragma once
// The slider control `cpvSlider`: a value between `Min` and `Max`, shown as a groove with a
// thumb, horizontal or vertical. The user moves it by clicking or dragging; the control then
// reports `ValueChanged` for every change and `Click` when the button is released.

#include <QWidget>

class cpvSlider : public QWidget {
    Q_OBJECT
public:
    explicit cpvSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    qint32 Value() const { return value_; }
    qint32 Min() const { return min_; }
    qint32 Max() const { return max_; }
    // The value is kept within Min..Max; a change reports ValueChanged.
    void SetValue(qint32 value);
    // Changing the range keeps the value inside it.
    void SetMin(qint32 min);
    void SetMax(qint32 max);
    Qt::Orientation Orientation() const { return orientation_; }

signals:
    void ValueChanged();
    void Click();
    void MouseDown(int button, int shift);
    void MouseUp(int button, int shift);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

private:
    qint32 ValueAt(const QPoint& pos) const;
    QRect ThumbRect() const;

    Qt::Orientation orientation_;
    qint32 min_ = 0;
    qint32 max_ = 100;
    qint32 value_ = 0;
    bool dragging_ = false;
};
