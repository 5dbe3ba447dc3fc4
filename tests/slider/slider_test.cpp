// The slider control on a real offscreen surface: the value, range and event-order rules,
// placement and layout, real mouse presses, drags and releases, and the saved properties.

#include "app/slider/slider.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records the control's events in the order raised.
struct EventLog {
    explicit EventLog(cpvSlider* s) {
        QObject::connect(s, &cpvSlider::Click, [this] { events << QStringLiteral("Click"); });
        QObject::connect(s, &cpvSlider::ArrivedFirst, [this] { events << QStringLiteral("ArrivedFirst"); });
        QObject::connect(s, &cpvSlider::ArrivedLast, [this] { events << QStringLiteral("ArrivedLast"); });
        QObject::connect(s, &cpvSlider::ValueChanged, [this] { events << QStringLiteral("ValueChanged"); });
        QObject::connect(s, &cpvSlider::MouseDown, [this](int) { events << QStringLiteral("MouseDown"); });
        QObject::connect(s, &cpvSlider::MouseUp, [this](int) { events << QStringLiteral("MouseUp"); });
    }
    QStringList Take() {
        QStringList taken = events;
        events.clear();
        return taken;
    }
    QStringList events;
};

// The shown window the sliders are placed on.
QWidget* Host() {
    static QWidget* host = [] {
        auto* w = new QWidget;
        w->resize(600, 400);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }();
    return host;
}

// A shown slider of the given saved properties and size (pixels), placed on the host.
std::unique_ptr<cpvSlider> Shown(const PropertyBag& bag, int width, int height) {
    auto s = std::make_unique<cpvSlider>(bag, Host());
    s->setGeometry(10, 10, width, height);
    s->show();
    return s;
}

PropertyBag Horizontal(int min, int max, int value = 0) {
    return PropertyBag()
        .Set(QStringLiteral("Orientation"), 0)
        .Set(QStringLiteral("Min"), min)
        .Set(QStringLiteral("Max"), max)
        .Set(QStringLiteral("Value"), value);
}

TEST(Slider, ValueRuleRaisesItsEventsInOrderAndRefusesValuesOutsideTheRange) {
    cpvSlider s;  // a newly placed control: 0 .. 10, value 0
    EXPECT_EQ(s.Min(), 0);
    EXPECT_EQ(s.Max(), 10);
    EXPECT_EQ(s.Value(), 0);
    EventLog log(&s);
    struct Case {
        qint32 value;
        bool accepted;
        QStringList events;
        qint32 after;
    } cases[] = {
        {5, true, {"ValueChanged"}, 5},
        {5, true, {}, 5},  // the same value again: no event
        {10, true, {"ValueChanged", "ArrivedLast"}, 10},
        {0, true, {"ValueChanged", "ArrivedFirst"}, 0},
        {11, false, {}, 0},
        {-1, false, {}, 0},
    };
    for (const Case& c : cases) {
        const int draws = s.DrawCount();
        EXPECT_EQ(s.SetValue(c.value), c.accepted) << c.value;
        EXPECT_EQ(log.Take(), c.events) << c.value;
        EXPECT_EQ(s.Value(), c.after) << c.value;
        // A repaint only with an event.
        EXPECT_EQ(s.DrawCount() > draws, !c.events.isEmpty()) << c.value;
    }
}

TEST(Slider, RangeRules) {
    auto s = Shown(Horizontal(0, 50), 116, 16);
    EventLog log(s.get());
    // A new minimum takes the value with it, through the value rule.
    EXPECT_TRUE(s->SetMin(-50));
    EXPECT_EQ(s->Value(), -50);
    EXPECT_EQ(log.Take(), (QStringList{"ValueChanged", "ArrivedFirst"}));
    EXPECT_FLOAT_EQ(s->ThumbPosition().x(), 0);
    // A maximum below the value is accepted as it is: no clamp, no event.
    EXPECT_TRUE(s->SetValue(40));
    log.Take();
    EXPECT_TRUE(s->SetMax(20));
    EXPECT_EQ(s->Value(), 40);
    EXPECT_TRUE(log.Take().isEmpty());
    // Refused: a maximum not above the minimum, a minimum not below the maximum.
    EXPECT_FALSE(s->SetMax(-50));
    EXPECT_FALSE(s->SetMin(20));
    EXPECT_EQ(s->Min(), -50);
    EXPECT_EQ(s->Max(), 20);
    EXPECT_TRUE(log.Take().isEmpty());
}

TEST(Slider, PlacementAndLayout) {
    // Vertical, 0 .. 100, 144 pixels high, 16-pixel thumb: value 80 at 128 - 128 x 0.8.
    auto v = Shown(PropertyBag().Set(QStringLiteral("Max"), 100), 30, 144);
    EXPECT_EQ(v->width(), 16);  // the width follows the thumb
    EXPECT_FLOAT_EQ(v->ThumbPosition().y(), 128);
    v->SetValue(80);
    EXPECT_FLOAT_EQ(v->ThumbPosition().y(), 25.6f);
    EXPECT_EQ(v->RailRect(), QRect(QPoint(6, 6), QPoint(9, 137)));

    auto h = Shown(Horizontal(0, 100, 30), 116, 40);
    EXPECT_EQ(h->height(), 16);  // the height follows the thumb
    EXPECT_FLOAT_EQ(h->ThumbPosition().x(), 30);
    EXPECT_FLOAT_EQ(h->ThumbPosition().y(), 0);
    EXPECT_EQ(h->RailRect(), QRect(QPoint(6, 6), QPoint(109, 9)));

    // A rail picture sizes the control only with rail style 99.
    QPixmap rail(60, 24);
    rail.fill(Qt::darkGray);
    h->SetRailPicture(rail);
    EXPECT_EQ(h->size(), QSize(116, 16));
    h->SetRailStyle(99);
    EXPECT_EQ(h->size(), QSize(64, 24));
    EXPECT_FLOAT_EQ(h->ThumbPosition().y(), 4);  // centred across the taller rail
    h->SetRailPicture(QPixmap());
    h->resize(116, 16);
    EXPECT_EQ(h->height(), 16);  // style 99 without a picture: normal sizing
    for (int style : {0, 1, 2, 3, 4, 99, 7}) {
        h->SetRailStyle(style);
        h->repaint();  // every style paints (style 4 and unknown styles draw no rail)
    }
    // A new orientation puts the thumb at the start.
    h->SetOrientation(1);
    EXPECT_FLOAT_EQ(h->ThumbPosition().x(), 0);
}

TEST(Slider, MousePressBesideTheThumbCentresItAndDragsClampAtTheEnds) {
    // 116 pixels wide with a 16-pixel thumb: 100 pixels of track for 0 .. 100.
    auto s = Shown(Horizontal(0, 100), 116, 16);
    EventLog log(s.get());
    QTest::mousePress(s.get(), Qt::LeftButton, {}, QPoint(58, 8));
    EXPECT_EQ(s->Value(), 50);
    EXPECT_FLOAT_EQ(s->ThumbPosition().x(), 50);
    EXPECT_EQ(log.Take(), (QStringList{"ValueChanged", "MouseDown"}));
    // Past the right end: clamped, ArrivedLast once.
    QTest::mouseMove(s.get(), QPoint(300, 8));
    QTest::mouseMove(s.get(), QPoint(400, 8));
    EXPECT_EQ(s->Value(), 100);
    EXPECT_EQ(log.Take(), (QStringList{"ValueChanged", "ArrivedLast"}));
    // Released outside: no Click, MouseUp.
    QTest::mouseRelease(s.get(), Qt::LeftButton, {}, QPoint(400, 8));
    EXPECT_EQ(log.Take(), (QStringList{"MouseUp"}));
    EXPECT_FALSE(s->Dragging());

    // Grabbing the thumb keeps the pointer's place in it; past the left end ArrivedFirst.
    QTest::mousePress(s.get(), Qt::LeftButton, {}, QPoint(110, 8));
    EXPECT_EQ(log.Take(), (QStringList{"MouseDown"}));
    QTest::mouseMove(s.get(), QPoint(80, 8));
    EXPECT_EQ(s->Value(), 70);
    QTest::mouseMove(s.get(), QPoint(-20, 8));
    EXPECT_EQ(s->Value(), 0);
    EXPECT_EQ(log.Take(), (QStringList{"ValueChanged", "ValueChanged", "ArrivedFirst"}));
    QTest::mouseRelease(s.get(), Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_EQ(log.Take(), (QStringList{"Click", "MouseUp"}));

    // A right button starts nothing; a control whose Enabled is off still raises Click.
    QTest::mouseClick(s.get(), Qt::RightButton, {}, QPoint(58, 8));
    EXPECT_TRUE(log.Take().isEmpty());
    s->SetEnabled(false);
    QTest::mouseClick(s.get(), Qt::LeftButton, {}, QPoint(58, 8));
    EXPECT_EQ(s->Value(), 0);
    EXPECT_EQ(log.Take(), (QStringList{"Click"}));
}

TEST(Slider, DraggedValuesRoundHalvesToEvenAndSnapTheThumb) {
    auto s = Shown(Horizontal(0, 10), 116, 16);  // 10 pixels per value step
    QTest::mousePress(s.get(), Qt::LeftButton, {}, QPoint(4, 8));  // on the thumb, 4 pixels in
    struct Case {
        int x;
        qint32 value;
    } cases[] = {{29, 2}, {39, 4}, {49, 4}, {50, 5}};  // thumb at 25, 35, 45, 46
    for (const Case& c : cases) {
        QTest::mouseMove(s.get(), QPoint(c.x, 8));
        EXPECT_EQ(s->Value(), c.value) << c.x;
        EXPECT_FLOAT_EQ(s->ThumbPosition().x(), c.value * 10.0f) << c.x;
    }
    QTest::mouseRelease(s.get(), Qt::LeftButton, {}, QPoint(50, 8));

    // A thumb as long as the control leaves no track: the value stays as it is.
    auto full = Shown(Horizontal(0, 10, 3), 16, 16);
    EventLog log(full.get());
    QTest::mousePress(full.get(), Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseMove(full.get(), QPoint(15, 8));
    QTest::mouseRelease(full.get(), Qt::LeftButton, {}, QPoint(15, 8));
    EXPECT_EQ(full->Value(), 3);
    EXPECT_EQ(log.Take(), (QStringList{"MouseDown", "Click", "MouseUp"}));
}

TEST(Slider, SavedPropertiesAreReadWithoutChecksAndWrittenInOrderWithoutDefaults) {
    // Defaults only: nothing but the thumb picture is written.
    PropertyBag defaults;
    cpvSlider().UserControl_WriteProperties(defaults);
    EXPECT_EQ(defaults.Keys(), QStringList{"SliderIcon"});

    QPixmap rail(30, 8);
    rail.fill(Qt::gray);
    PropertyBag saved;
    saved.Set(QStringLiteral("Value"), 500)  // above Max: read as it is
        .Set(QStringLiteral("Max"), 100)
        .Set(QStringLiteral("Min"), -5)
        .Set(QStringLiteral("ShowValueTip"), false)
        .Set(QStringLiteral("RailStyle"), 3)
        .Set(QStringLiteral("RailPicture"), rail)
        .Set(QStringLiteral("Orientation"), 0)
        .Set(QStringLiteral("Enabled"), false)
        .Set(QStringLiteral("BackColor"), 0xFF8080u);
    cpvSlider s(saved);
    EXPECT_EQ(s.Value(), 500);
    EXPECT_EQ(s.Min(), -5);
    EXPECT_EQ(s.Max(), 100);
    EXPECT_FALSE(s.Enabled());
    EXPECT_FALSE(s.ShowValueTip());
    EXPECT_EQ(s.RailStyle(), 3);
    EXPECT_EQ(s.Orientation(), 0);
    EXPECT_EQ(s.OleColor(s.BackColor()), QColor(0x80, 0x80, 0xFF));
    EXPECT_EQ(s.RailPicture().size(), QSize(30, 8));
    EXPECT_EQ(s.SliderIcon().size(), QSize(16, 16));  // the built-in thumb
    // The read value counts as reported: assigning it again raises nothing.
    EventLog log(&s);
    EXPECT_FALSE(s.SetValue(500));  // outside the range now that a value is assigned
    EXPECT_TRUE(s.SetValue(100));
    EXPECT_EQ(log.Take(), (QStringList{"ValueChanged", "ArrivedLast"}));

    PropertyBag written;
    s.UserControl_WriteProperties(written);
    EXPECT_EQ(written.Keys(), (QStringList{"BackColor", "Enabled", "SliderIcon", "Orientation", "RailPicture",
                                          "RailStyle", "ShowValueTip", "Min", "Max", "Value"}));
    EXPECT_EQ(written.ReadProperty(QStringLiteral("Value"), 0).toInt(), 100);
    EXPECT_EQ(written.ReadProperty(QStringLiteral("BackColor"), 0).toUInt(), 0xFF8080u);
    // Missing keys read as their defaults.
    cpvSlider fresh{PropertyBag()};
    EXPECT_EQ(fresh.Orientation(), 1);
    EXPECT_EQ(fresh.Max(), 10);
    EXPECT_TRUE(fresh.Enabled());
    EXPECT_EQ(fresh.BackColor(), cpvSlider::kDefaultBackColor);
}

}  // namespace
