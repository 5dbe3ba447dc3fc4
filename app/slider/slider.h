#pragma once
// The slider control `cpvSlider`: a horizontal or vertical rail with a picture thumb that the
// user drags, holding a whole-number `Value` between `Min` and `Max`. The control paints the
// rail (a three-dimensional edge or a rail picture) and the thumb on its own surface, works in
// pixels inside that surface, and raises its events synchronously from inside the assignment
// or mouse handler that causes them.
//
// Assigning an invalid value (error 380 of the property procedures) returns false and leaves
// the control unchanged.

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <utility>

// The saved properties of a placed control, one key per property in the order written.
class PropertyBag {
public:
    // The stored value of the key, or `defaultValue` when the key is missing.
    QVariant ReadProperty(const QString& key, const QVariant& defaultValue) const;
    // Stores the value under the key; a value equal to its default is not stored.
    void WriteProperty(const QString& key, const QVariant& value, const QVariant& defaultValue);
    // Sets a key as a host's saved form data holds it (no default check).
    PropertyBag& Set(const QString& key, const QVariant& value);
    // The keys in the order they were written.
    QStringList Keys() const;
    bool Contains(const QString& key) const;

private:
    QList<std::pair<QString, QVariant>> items_;
};

class cpvSlider : public QWidget {
    Q_OBJECT
public:
    // The default surface colour: the system's button-face colour (an OLE system colour).
    static constexpr quint32 kDefaultBackColor = 0x8000000Fu;

    // A newly placed control: the defaults of every property.
    explicit cpvSlider(QWidget* parent = nullptr);
    // A control loaded from its saved properties (no range checks, no events).
    explicit cpvSlider(const PropertyBag& saved, QWidget* parent = nullptr);

    // ---- Properties
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool New_Enabled) { enabled_ = New_Enabled; }
    quint32 BackColor() const { return backColor_; }
    void SetBackColor(quint32 New_BackColor);
    qint32 Max() const { return max_; }
    bool SetMax(qint32 New_Max);
    qint32 Min() const { return min_; }
    bool SetMin(qint32 New_Min);
    qint32 Value() const { return value_; }
    bool SetValue(qint32 New_Value);
    qint32 Orientation() const { return orientation_; }
    void SetOrientation(qint32 New_Orientation);
    qint32 RailStyle() const { return railStyle_; }
    void SetRailStyle(qint32 New_RailStyle);
    QPixmap SliderIcon() const { return thumbPicture_; }
    void SetSliderIcon(const QPixmap& New_SliderIcon);
    QPixmap RailPicture() const { return railPicture_; }
    void SetRailPicture(const QPixmap& New_RailPicture);
    bool ShowValueTip() const { return showValueTip_; }
    void SetShowValueTip(bool New_ShowValueTip) { showValueTip_ = New_ShowValueTip; }

    // Saving: the keys "BackColor", "Enabled", "SliderIcon", "Orientation", "RailPicture",
    // "RailStyle", "ShowValueTip", "Min", "Max", "Value" in this order, defaults left out.
    void UserControl_WriteProperties(PropertyBag& bag) const;

    // ---- State the host and the tests look at
    QPointF ThumbPosition() const { return thumb_; }    // left and top, pixels
    QRect RailRect() const { return railRect_; }
    bool Dragging() const { return dragging_; }
    int DrawCount() const { return drawCount_; }          // how often DrawRail ran
    // The colour an OLE colour stands for (system colours from the palette).
    QColor OleColor(quint32 color) const;
    // The built-in 16 x 16 thumb picture.
    static QPixmap DefaultThumb();

signals:
    void Click();
    void ArrivedFirst();
    void ArrivedLast();
    void ValueChanged();
    void MouseDown(int shift);
    void MouseUp(int shift);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void UserControl_Initialize();
    void UserControl_InitProperties();
    void UserControl_ReadProperties(const PropertyBag& bag);
    void UserControl_Resize();
    void DrawRail();
    void UserControl_MouseDown(int button, int shift, double x, double y);
    void UserControl_MouseMove(double x, double y);
    void UserControl_MouseUp(int button, int shift, double x, double y);
    qint32 ValueFromThumb();
    void MoveThumbToStart();
    // The thumb's place along the rail for the current value.
    void PlaceThumbFromValue(bool horizontal, bool vertical);
    // The rail length the thumb travels (L), in pixels.
    double TrackLength() const;
    bool PictureRail() const { return railStyle_ == 99 && !railPicture_.isNull(); }

    bool dragging_ = false;
    float grabOffsetX_ = 0;
    float grabOffsetY_ = 0;
    QRect railRect_;
    qint32 valueRange_ = 10;
    qint32 lastValue_ = 0;
    qint32 pixelTwipsX_ = 15;
    qint32 pixelTwipsY_ = 15;
    bool enabled_ = true;
    qint32 orientation_ = 1;
    qint32 railStyle_ = 0;
    bool showValueTip_ = true;
    qint32 min_ = 0;
    qint32 max_ = 10;
    qint32 value_ = 0;
    quint32 backColor_ = kDefaultBackColor;
    QPixmap thumbPicture_;
    QPixmap railPicture_;
    QPointF thumb_;
    int drawCount_ = 0;
    bool resizing_ = false;
};
