// The search panel on a real offscreen main window over a small library of real, tagged MP3
// files: the flows of typing, picking results and changing fields at each level, opening,
// closing and resetting, dragging by the title strip, and the layout as placed.

#include "tests/search/search_support.h"

#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace mainwindow;
using searchtest::Items;

namespace {

TestLibrary* library = nullptr;

QVector<TrackSpec> PanelTracks() {
    QVector<TrackSpec> t = SampleTracks();
    auto track = [](const char* artist, const char* album, const char* title, const char* number) {
        TrackSpec s;
        s.artist = QString::fromUtf8(artist), s.album = QString::fromUtf8(album), s.title = QString::fromUtf8(title);
        s.track = QString::fromUtf8(number);
        return s;
    };
    t << track("brass harbour", "Shallows", "Flood", "1")   // the same artist in other letters
      << track("Brass Harbour", "Dry Dock", "Keel", "1")    // its row gets a trailing blank
      << track("Pianoforte", "Best Of", "FLOOD", "5");
    return t;
}

// The panel's state after an event.
struct PanelState {
    int level = 0;
    QString play, add;
    bool buttons = false;  // both buttons enabled
    bool level2 = false, level3 = false;  // radio buttons, text box and list of the level enabled
    QStringList list1, list2, list3;
};

class SearchPanel : public searchtest::SearchWindowTest {
protected:
    static void SetUpTestSuite() { library = new TestLibrary(MakeLibrary(PanelTracks())); }
    static void TearDownTestSuite() {
        delete library;
        library = nullptr;
    }
    void SetUp() override {
        Start(*library, 8);
        // A row whose Artist ends with a blank: the search compares whole fields, so it is not
        // the artist without the blank.
        GiveArtistATrailingBlank(QStringLiteral("Keel"));
        base->resize(1280, 900);
        base->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(base.get()));
    }

    PanelState State() const {
        PanelState s;
        s.level = CurrentSearchLevel;
        s.play = base->CommandPlay->text();
        s.add = base->CommandAdd->text();
        EXPECT_EQ(base->CommandPlay->isEnabled(), base->CommandAdd->isEnabled());
        s.buttons = base->CommandPlay->isEnabled();
        s.level2 = base->TextSearch2->isEnabled();
        for (QWidget* w : {static_cast<QWidget*>(base->OptionSearchOn2[0]), static_cast<QWidget*>(base->OptionSearchOn2[1]),
                           static_cast<QWidget*>(base->ListSearchResult2)})
            EXPECT_EQ(w->isEnabled(), s.level2);
        s.level3 = base->TextSearch3->isEnabled();
        for (QWidget* w : {static_cast<QWidget*>(base->OptionSearchOn3[0]), static_cast<QWidget*>(base->ListSearchResult3)})
            EXPECT_EQ(w->isEnabled(), s.level3);
        s.list1 = Items(base->ListSearchResult);
        s.list2 = Items(base->ListSearchResult2);
        s.list3 = Items(base->ListSearchResult3);
        return s;
    }

    // A mouse click on a result list's entry.
    void Pick(ui::TextListBox* list, const QString& text) {
        const auto found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        const QRect r = list->visualItemRect(found.first());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    // A mouse click on a radio button's circle.
    void ClickOption(QRadioButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    void Type(QLineEdit* box, const char* text) { QTest::keyClicks(box, QString::fromUtf8(text)); }

    // After a pick: the library list has the focus and the tag panels show the row selected,
    // whose field holds the chosen text.
    void ExpectRowShown(int column, const QString& chosen) {
        const int row = base->MP3_List->SelectedItem();
        ASSERT_GT(row, 0);
        EXPECT_EQ(base->MP3_List->SubItem(row, column).toLower(), chosen.toLower());
        EXPECT_EQ(base->focusWidget(), base->MP3_List);
        EXPECT_EQ(base->Tag2_Text_Artist->text(), base->MP3_List->Text(row).trimmed());
        EXPECT_EQ(base->Tag2_Text_Album->text(), base->MP3_List->SubItem(row, FieldAlbum));
        EXPECT_EQ(base->Tag2_Text_Title->text(), base->MP3_List->SubItem(row, FieldTitle));
    }

};

// The level-1 names in the order the library rows gave them.
QStringList Level1Names(const Base& base, int column) {
    QStringList names;
    for (int row = 1; row <= base.MP3_List->Count(); ++row) {
        const QString name = base.MP3_List->SubItem(row, column).trimmed();
        bool seen = false;
        for (const QString& n : names) seen = seen || n.toLower() == name.toLower();
        if (!seen) names << name;
    }
    return names;
}

TEST_F(SearchPanel, FlowsOfTypingPickingAndChoosingFields) {
    const QStringList artists = Level1Names(*base, FieldArtist);
    const QStringList albums = Level1Names(*base, FieldAlbum);
    ASSERT_EQ(artists.size(), 3);  // the level-1 names are trimmed and unique in any letter case
    EXPECT_FALSE(base->SearchBox->isVisible());

    struct Step {
        const char* event;
        std::function<void()> run;
        PanelState expected;
        std::function<void()> check;  // more checks after the event
    };
    const QString bh = QStringLiteral("Brass Harbour");
    const Step steps[] = {
        {"open the panel", [&] { base->mnu_Extra_Search->trigger(); },
         {1, "Play ", "Add  to PlayList", false, false, false, artists, {}, {}},
         [&] {
             EXPECT_TRUE(base->SearchBox->isVisible());
             EXPECT_FALSE(base->mnu_Extra_Search->isEnabled());
         }},
        {"type b at level 1", [&] { Type(base->TextSearch, "b"); },
         {0, "Play Artist", "Add Artist", false, false, false, {bh}, {}, {}}, {}},
        {"pick Brass Harbour", [&] { Pick(base->ListSearchResult, bh); },
         {1, "Play Brass Harbour", "Add Brass Harbour to PlayList", true, true, false, {bh}, {"Tides", "Shallows"}, {}},
         [&] {
             ExpectRowShown(FieldArtist, bh);
             EXPECT_EQ(SearchText1, bh);
             // Rows of the artist in any letter case gave their names; the one with a blank none.
             EXPECT_EQ(Level2TitleList.Items(), (QStringList{"Low Water", "Flood"}));
             EXPECT_EQ(base->LabelCount2->text(), QStringLiteral("Match count: 2"));
         }},
        {"level 2 on Title", [&] { ClickOption(base->OptionSearchOn2[1]); },
         {1, "Play Brass Harbour", "Add Brass Harbour to PlayList", true, true, false, {bh}, {"Low Water", "Flood"}, {}},
         [&] {
             EXPECT_EQ(SearchOption2, 1);
             EXPECT_EQ(base->OptionSearchOn3[0]->text(), QStringLiteral("Album"));
         }},
        {"pick Flood", [&] { Pick(base->ListSearchResult2, QStringLiteral("Flood")); },
         {2, "Play Brass Harbour - Flood", "Add Brass Harbour - Flood to PlayList", true, true, true, {bh},
          {"Low Water", "Flood"}, {"Tides", "Shallows"}},
         [&] { ExpectRowShown(FieldTitle, QStringLiteral("Flood")); }},
        {"type s at level 3", [&] { Type(base->TextSearch3, "s"); },
         {2, "Play Brass Harbour - Flood", "Add Brass Harbour - Flood to PlayList", true, true, true, {bh},
          {"Low Water", "Flood"}, {"Shallows"}}, {}},
        {"pick Shallows", [&] { Pick(base->ListSearchResult3, QStringLiteral("Shallows")); },
         {3, "Play Brass Harbour - Flood - Shallows", "Add Brass Harbour - Flood - Shallows to PlayList", true, true,
          true, {bh}, {"Low Water", "Flood"}, {"Shallows"}},
         [&] { ExpectRowShown(FieldAlbum, QStringLiteral("Shallows")); }},
        {"type l at level 2", [&] { Type(base->TextSearch2, "l"); },
         {1, "Play Brass Harbour", "Add Brass Harbour to PlayList", true, true, false, {bh}, {"Low Water"}, {}},
         [&] { EXPECT_EQ(Level3AlbumList.Count(), 0); }},
        {"level 1 on Album", [&] { ClickOption(base->OptionSearchOn[1]); },
         {0, "Play Artist", "Add Artist to PlayList", false, false, false, albums, {}, {}},
         [&] {
             EXPECT_EQ(SearchOption1, 1);
             EXPECT_TRUE(base->TextSearch->text().isEmpty());
             EXPECT_EQ(base->OptionSearchOn2[0]->text(), QStringLiteral("Artist"));
             EXPECT_EQ(base->OptionSearchOn2[1]->text(), QStringLiteral("Title"));
             // Level 2 stays on its second field (Title): level 3 searches the artists.
             EXPECT_TRUE(base->OptionSearchOn2[1]->isChecked());
             EXPECT_EQ(base->OptionSearchOn3[0]->text(), QStringLiteral("Artist"));
         }},
        {"a click on the selected field changes nothing",
         [&] {
             Type(base->TextSearch, "t");
             ClickOption(base->OptionSearchOn[1]);
         },
         {0, "Play Artist", "Add Artist", false, false, false, {"Tides"}, {}, {}},
         [&] { EXPECT_EQ(base->TextSearch->text(), QStringLiteral("t")); }},
        {"pick Tides by key",
         [&] { QTest::keyClick(base->ListSearchResult, Qt::Key_Down); },
         {1, "Play Tides", "Add Tides to PlayList", true, true, false, {"Tides"}, {"Low Water", "Flood"}, {}},
         [&] {
             ExpectRowShown(FieldAlbum, QStringLiteral("Tides"));
             EXPECT_EQ(Level2ArtistList.Items(), (QStringList{bh}));
         }},
        {"close", [&] { base->Command1->click(); },
         {1, "Play Tides", "Add Tides to PlayList", true, true, false, {"Tides"}, {"Low Water", "Flood"}, {}},
         [&] {
             EXPECT_FALSE(base->SearchBox->isVisible());
             EXPECT_TRUE(base->mnu_Extra_Search->isEnabled());
         }},
        {"reopen", [&] { base->mnu_Extra_Search->trigger(); },
         {1, "Play Tides", "Add Tides to PlayList", true, false, false, {"Tides"}, {}, {}},
         [&] {
             EXPECT_TRUE(base->SearchBox->isVisible());
             EXPECT_EQ(base->TextSearch->text(), QStringLiteral("t"));
             EXPECT_TRUE(base->OptionSearchOn[1]->isChecked());
             EXPECT_EQ(SearchText1, QStringLiteral("Tides"));
             EXPECT_EQ(Level2TitleList.Count(), 0);
         }},
        {"ResetSearch", [&] { ResetSearch(); },
         {0, "Play Artist", "Add Artist to PlayList", false, false, false, {}, {}, {}},
         [&] {
             EXPECT_TRUE(base->OptionSearchOn[0]->isChecked());
             EXPECT_EQ(SearchOption1, 0);
             EXPECT_EQ(base->LabelCount->text(), QStringLiteral("Match count: 0"));
             EXPECT_TRUE(base->SearchBox->isVisible());
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.event);
        step.run();
        const PanelState s = State();
        const PanelState& e = step.expected;
        EXPECT_EQ(s.level, e.level);
        EXPECT_EQ(s.play, e.play);
        EXPECT_EQ(s.add, e.add);
        EXPECT_EQ(s.buttons, e.buttons);
        EXPECT_EQ(s.level2, e.level2);
        EXPECT_EQ(s.level3, e.level3);
        EXPECT_EQ(s.list1, e.list1);
        EXPECT_EQ(s.list2, e.list2);
        EXPECT_EQ(s.list3, e.list3);
        if (step.check) step.check();
    }
}

// A double-click on a result makes the choice (its click handler runs for the click and
// again inside the double-click) and adds the matches once.
TEST_F(SearchPanel, DoubleClickChoosesAndAddsOnce) {
    base->mnu_Extra_Search->trigger();
    ui::TextListBox* list = base->ListSearchResult;
    const auto found = list->findItems(QStringLiteral("Pianoforte"), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    const QPoint at = list->visualItemRect(found.first()).center();
    // A double-click: the first press selects the entry, the second arrives as the double-click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(CurrentSearchLevel, 1);
    EXPECT_EQ(SearchText1, QStringLiteral("Pianoforte"));
    // Moonrise, Lanterns and FLOOD, once each; the first plays.
    ASSERT_EQ(PlayListCount, 3);
    QStringList titles;
    for (int i = 1; i <= PlayListCount; ++i) titles << base->Play_List->SubItem(i, 2);
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"FLOOD", "Lanterns", "Moonrise"}));
    EXPECT_TRUE(IsPlaying);

    // An entry deselected: the click stores an empty choice and changes nothing else.
    const QString play = base->CommandPlay->text();
    list->clearSelection();
    EXPECT_TRUE(SearchText1.isEmpty());
    EXPECT_EQ(CurrentSearchLevel, 1);
    EXPECT_EQ(base->CommandPlay->text(), play);
    EXPECT_EQ(Items(base->ListSearchResult2), (QStringList{"Night Music", "Best Of"}));
}

// The panel is dragged by its title strip in whole steps of 120 twips (the largest multiple
// not above the pointer's offset from the press); a press on the label starts no drag.
TEST_F(SearchPanel, DraggingByTheTitleStrip) {
    base->mnu_Extra_Search->trigger();
    QFrame* box = base->SearchBox;
    const double tpp = base->TwipsPerPixel();
    auto leftTwips = [&] { return static_cast<int>(std::lround(box->x() * tpp)); };
    auto topTwips = [&] { return static_cast<int>(std::lround(box->y() * tpp)); };

    // The handlers, by the twips of the offsets.
    struct Move {
        double dx, dy;
        int stepX, stepY;
    };
    const Move moves[] = {{-1, 0, -120, 0}, {119, 0, 0, 0}, {240, 0, 240, 0}, {120, -121, 120, -240}, {0, 0, 0, 0}};
    for (const Move& m : moves) {
        SCOPED_TRACE(testing::Message() << m.dx << "," << m.dy);
        const int left = leftTwips(), top = topTwips();
        base->SearchBox_MouseDown(1, 0, 600, 150);
        base->SearchBox_MouseMove(1, 0, 600 + m.dx, 150 + m.dy);
        EXPECT_EQ(leftTwips(), left + m.stepX);
        EXPECT_EQ(topTwips(), top + m.stepY);
    }
    // No button held: nothing moves.
    const QPoint before = box->pos();
    base->SearchBox_MouseMove(0, 0, 5000, 5000);
    EXPECT_EQ(box->pos(), before);

    // Real mouse events: a press on the strip, moves with the button held (the panel keeps
    // the pointer), then a release.
    auto send = [&](QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        const QPointF global = target->mapToGlobal(QPointF(local));
        QMouseEvent e(type, QPointF(local), global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    const QPoint strip(box->width() / 2, 5);
    ASSERT_LT(strip.y(), base->SubBox->y());
    base->ListSearchResult->raise();  // the press brings the panel to the front
    send(box, QEvent::MouseButtonPress, strip, Qt::LeftButton);
    const int pixelStep = base->ToPixels(120);
    QPoint p = box->pos();
    send(box, QEvent::MouseMove, strip + QPoint(pixelStep, 0), Qt::LeftButton);
    EXPECT_EQ(box->pos(), p + QPoint(pixelStep, 0));
    p = box->pos();
    send(box, QEvent::MouseMove, strip + QPoint(-1, 2 * pixelStep), Qt::LeftButton);
    EXPECT_EQ(box->pos(), p + QPoint(-pixelStep, 2 * pixelStep));
    send(box, QEvent::MouseButtonRelease, strip, Qt::NoButton);
    p = box->pos();
    send(box, QEvent::MouseMove, strip + QPoint(3 * pixelStep, 0), Qt::NoButton);
    EXPECT_EQ(box->pos(), p);

    // A press on the label (it reaches the panel, as the label leaves it unhandled) starts no
    // drag, and neither does one below the strip.
    for (QWidget* pressed : {static_cast<QWidget*>(base->Label32), static_cast<QWidget*>(base->SubBox)}) {
        SCOPED_TRACE(pressed->metaObject()->className());
        const QPoint inside(pressed->width() / 2, pressed->height() / 2);
        const QPoint panelPoint = pressed->mapTo(box, inside);
        p = box->pos();
        send(pressed, QEvent::MouseButtonPress, inside, Qt::LeftButton);
        send(box, QEvent::MouseMove, panelPoint + QPoint(3 * pixelStep, 3 * pixelStep), Qt::LeftButton);
        EXPECT_EQ(box->pos(), p);
        send(pressed, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    }
}

// The controls as placed (twips relative to their containers) and their colours.
TEST_F(SearchPanel, ControlsArePlacedAndColoured) {
    // A place in twips is met when every side lies within half a pixel of it.
    const double tpp = base->TwipsPerPixel();
    auto near = [tpp](const QWidget* w, const QRect& twips) {
        const QRect g = w->geometry();
        const int got[4] = {g.x(), g.y(), g.width(), g.height()};
        const int want[4] = {twips.x(), twips.y(), twips.width(), twips.height()};
        for (int i = 0; i < 4; ++i)
            if (std::abs(got[i] * tpp - want[i]) > tpp / 2) return false;
        return true;
    };
    struct Place {
        const QWidget* control;
        const QWidget* container;
        QRect rect;
        QColor background;  // invalid: not checked
    };
    Base& b = *base;
    const Place places[] = {
        {b.Label32, b.SearchBox, {120, 45, 855, 375}, {}},
        {b.SubBox, b.SearchBox, {0, 360, 7095, 6460}, QColor(255, 192, 128)},
        {b.Command1, b.SubBox, {5520, 6000, 1455, 375}, {}},
        {b.FrameSearch, b.SubBox, {120, 0, 6855, 5895}, QColor(255, 192, 128)},
        {b.Picture1, b.FrameSearch, {120, 240, 3255, 255}, {}},
        {b.OptionSearchOn[1], b.Picture1, {1080, 0, 1095, 255}, QColor(128, 128, 255)},
        {b.TextSearch, b.FrameSearch, {120, 480, 3255, 285}, {}},
        {b.LabelCount, b.FrameSearch, {120, 750, 3255, 255}, QColor(192, 192, 192)},
        {b.ListSearchResult, b.FrameSearch, {120, 990, 3255, 3540}, {}},
        {b.OptionSearchOn2[1], b.Picture4, {1080, 0, 2175, 255}, QColor(128, 128, 255)},
        {b.ListSearchResult2, b.FrameSearch, {3480, 990, 3255, 1395}, {}},
        {b.Picture6, b.FrameSearch, {3480, 2400, 3255, 255}, {}},
        {b.TextSearch3, b.FrameSearch, {3480, 2640, 3255, 285}, {}},
        {b.ListSearchResult3, b.FrameSearch, {3480, 3150, 3255, 1395}, {}},
        {b.CommandPlay, b.FrameSearch, {120, 4680, 6615, 495}, {}},
        {b.CommandAdd, b.FrameSearch, {120, 5280, 6615, 495}, {}},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.control->metaObject()->className());
        EXPECT_EQ(p.control->parentWidget(), p.container);
        EXPECT_TRUE(near(p.control, p.rect));
        if (p.background.isValid()) { EXPECT_EQ(p.control->palette().color(QPalette::Window), p.background); }
    }
    EXPECT_TRUE(near(b.SearchBox, QRect(b.SearchBox->x() * tpp, b.SearchBox->y() * tpp, 7095, 6855)));
    EXPECT_EQ(b.SearchBox->palette().color(QPalette::Window), QColor(0, 192, 192));
    EXPECT_EQ(b.TextSearch2->palette().color(QPalette::Base), QColor(0, 192, 192));
    EXPECT_EQ(b.ListSearchResult->palette().color(QPalette::Base), QColor(255, 255, 192));
    EXPECT_EQ(b.ListSearchResult2->palette().color(QPalette::Base), QColor(192, 255, 255));
    EXPECT_EQ(b.ListSearchResult3->palette().color(QPalette::Base), QColor(192, 255, 192));
    EXPECT_EQ(b.Label32->palette().color(QPalette::WindowText), QColor(192, 0, 192));
    EXPECT_EQ(b.OptionSearchOn[0]->palette().color(QPalette::WindowText), QColor(0, 0, 192));
    EXPECT_TRUE(b.Label32->font().bold());
    EXPECT_DOUBLE_EQ(b.LabelCount->font().pointSizeF(), 8.25);
}

// The panel at level 3 as it is painted: the colours of its parts in the picture. With
// TUNARIUM_SEARCH_PICTURE set the picture is saved there for a look by eye.
TEST_F(SearchPanel, PictureAtLevelThree) {
    base->mnu_Extra_Search->trigger();
    Pick(base->ListSearchResult, QStringLiteral("Brass Harbour"));
    ClickOption(base->OptionSearchOn2[1]);
    Pick(base->ListSearchResult2, QStringLiteral("Flood"));
    Pick(base->ListSearchResult3, QStringLiteral("Tides"));
    ASSERT_EQ(CurrentSearchLevel, 3);
    const QImage picture = base->SearchBox->grab().toImage();
    if (const QByteArray path = qgetenv("TUNARIUM_SEARCH_PICTURE"); !path.isEmpty()) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path)));
    }
    // The colour at a point of a control (fractions of its width and height) in the picture.
    auto colourIn = [&](const QWidget* w, double fx, double fy) {
        const QPoint at = w->mapTo(base->SearchBox, QPoint(static_cast<int>(w->width() * fx), static_cast<int>(w->height() * fy)));
        return QColor(picture.pixel(at * picture.devicePixelRatio()));
    };
    const QPoint strip(base->SearchBox->width() - 20, base->SubBox->y() / 2);
    EXPECT_EQ(QColor(picture.pixel(strip)), QColor(0, 192, 192)) << "title strip";
    EXPECT_EQ(colourIn(base->SubBox, 0.1, 0.97), QColor(255, 192, 128)) << "lower panel";
    EXPECT_EQ(colourIn(base->OptionSearchOn[2], 0.95, 0.5), QColor(128, 128, 255)) << "level-1 radio";
    EXPECT_EQ(colourIn(base->OptionSearchOn3[0], 0.95, 0.5), QColor(128, 128, 255)) << "level-3 radio";
    EXPECT_EQ(colourIn(base->LabelCount2, 0.95, 0.5), QColor(192, 192, 192)) << "count label";
    EXPECT_EQ(colourIn(base->TextSearch, 0.9, 0.5), QColor(0, 192, 192)) << "text box";
    EXPECT_EQ(colourIn(base->ListSearchResult, 0.5, 0.9), QColor(255, 255, 192)) << "level-1 list";
    EXPECT_EQ(colourIn(base->ListSearchResult2, 0.5, 0.9), QColor(192, 255, 255)) << "level-2 list";
    EXPECT_EQ(colourIn(base->ListSearchResult3, 0.5, 0.9), QColor(192, 255, 192)) << "level-3 list";
}

}  // namespace
