// The main window's layout for a range of window sizes and states, against the layout
// rules worked out by hand in twips (15 twips to a pixel at 96 dpi).

#include "tests/window/fixture.h"

#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QGroupBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgram();
        base = StartProgram();
        ASSERT_TRUE(base);
        base->Main_Timer->stop();
        ASSERT_DOUBLE_EQ(base->TwipsPerPixel(), 15.0) << "the tests assume 96 dpi";
    }
    std::unique_ptr<Base> base;
    ui::script::Session boxes;
};

// Twips to pixels at 96 dpi, rounded to the nearest.
int Px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

// The screen's available area as an outer window size in twips.
QSize ScreenRoomTwips() {
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    return QSize(room.width() * 15 + Base::kNonClientWidthTwips, room.height() * 15 + Base::kNonClientHeightTwips);
}

// The outer size a window asked to be `asked` ends with when the minimum rule wants `wanted`
// and the screen has room for `room`: it grows to the minimum, but not beyond the screen, and
// never shrinks.
int Grown(int asked, int wanted, int room) { return asked >= wanted ? wanted : std::max(asked, std::min(wanted, room)); }

struct Expected {
    int W, H;              // the outer size asked for
    int finalW, finalH;    // after the minimum size
    int playerTop, playlistTop, tagTop;
    bool tagRow, convert, mpeg;
    int libraryHeight, libraryWidth, playlistWidth;
    int searchTop, searchLeft;
};

}  // namespace

TEST_F(Layout, NormalWindowFollowsItsSize) {
    const Expected cases[] = {
        // The minimum: compact with d = 0, the tag row below the window's edge.
        {15360, 9000, 15360, 9000, 4305, 3465, 9360, false, false, false, 3240, 14880, 7800, 1072, 4132},
        // Narrower and lower than the minimum: snaps back to it as far as the screen lets
        // the window grow (the panels keep the minimum's places and scroll).
        {14010, 7995, 15360, 9000, 4305, 3465, 9360, false, false, false, 3240, 14880, 7800, 1072, 4132},
        // Compact with d = 1500.
        {16005, 10500, 16005, 10500, 5805, 4965, 10860, false, false, false, 4740, 15525, 8445, 1822, 4455},
        // Compact up to 12004 (the last height in whole pixels below it).
        {15360, 12000, 15360, 12000, 7305, 6465, 12360, false, false, false, 6240, 14880, 7800, 2572, 4132},
        // Full from 12005 on: the tag row shows, the convert panel only from 16095.
        {16080, 12015, 16080, 12015, 4320, 3480, 8160, true, false, false, 3255, 15600, 8520, 2580, 4492},
        // The design height: the design positions; convert shown, MPEG not yet.
        {16095, 13215, 16095, 13215, 5520, 4680, 9360, true, true, false, 4455, 15615, 8535, 3180, 4500},
        // Wide enough for the MPEG panel.
        {18615, 14100, 18615, 14100, 6405, 5565, 10245, true, true, true, 5340, 18135, 11055, 3622, 5760},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.W).arg(c.H).toStdString());
        base->resize(Px(c.W - Base::kNonClientWidthTwips), Px(c.H - Base::kNonClientHeightTwips));
        QCoreApplication::processEvents();
        EXPECT_EQ(base->OuterWidthTwips(), Grown(c.W, c.finalW, ScreenRoomTwips().width()));
        EXPECT_EQ(base->OuterHeightTwips(), Grown(c.H, c.finalH, ScreenRoomTwips().height()));

        EXPECT_EQ(base->Player_Frame->geometry(), QRect(Px(120), Px(c.playerTop), Px(6975), Px(3735)));
        EXPECT_EQ(base->CD_Player_Frame->geometry(), QRect(Px(3720), Px(c.playerTop), Px(3390), Px(3735)));
        EXPECT_EQ(base->FramePlaylist->geometry(), QRect(Px(7200), Px(c.playlistTop), Px(c.playlistWidth), Px(4575)));
        EXPECT_EQ(base->Play_List->geometry(), QRect(Px(120), Px(240), Px(c.playlistWidth - 240), Px(4215)));
        EXPECT_EQ(base->PlayShield->geometry(), QRect(Px(7200), Px(c.playlistTop), Px(c.playlistWidth), Px(4575)));
        EXPECT_EQ(base->FrameLibrary->geometry(), QRect(Px(120), Px(120), Px(c.libraryWidth), Px(c.libraryHeight)));
        EXPECT_EQ(base->LibShield->geometry(), QRect(Px(120), Px(120), Px(c.libraryWidth), Px(c.libraryHeight)));
        EXPECT_EQ(base->MP3_List->geometry(),
                  QRect(Px(120), Px(240), Px(c.libraryWidth - 240), Px(c.libraryHeight - 360)));
        EXPECT_EQ(base->FrameTag1->geometry(), QRect(Px(120), Px(c.tagTop), Px(4095), Px(2895)));
        EXPECT_EQ(base->FrameTag2->geometry(), QRect(Px(4320), Px(c.tagTop), Px(8895), Px(2895)));
        EXPECT_EQ(base->FrameConvert->geometry(), QRect(Px(13320), Px(c.tagTop), Px(2415), Px(2895)));
        EXPECT_EQ(base->FrameMPEG->geometry(), QRect(Px(15840), Px(c.tagTop), Px(2415), Px(2895)));
        EXPECT_EQ(!base->FrameTag1->isHidden(), c.tagRow);
        EXPECT_EQ(!base->FrameTag2->isHidden(), c.tagRow);
        EXPECT_EQ(!base->FrameConvert->isHidden(), c.convert);
        EXPECT_EQ(!base->FrameMPEG->isHidden(), c.mpeg);
        EXPECT_EQ(base->SearchBox->geometry(), QRect(Px(c.searchLeft), Px(c.searchTop), Px(7095), Px(6855)));
    }
}

TEST_F(Layout, MaximisedAndMinimisedStates) {
    // A maximised window cannot grow: one smaller than the layout that shows every panel
    // (18615 x 12005) keeps that layout and scrolls; a larger one is laid out for its size.
    struct Maximised {
        int W, H;
        int layoutW, layoutH;
        int playerTop, playlistTop, tagTop, libraryHeight, libraryWidth;
    };
    const Maximised cases[] = {
        {12000, 7500, 18615, 12005, 4310, 3470, 8150, 3245, 18135},    // lower than the old minimum
        {12000, 10000, 18615, 12005, 4310, 3470, 8150, 3245, 18135},   // the normal window's compact band
        {20000, 12004, 20000, 12005, 4310, 3470, 8150, 3245, 19520},   // wide, one twip too low
        {16095, 13215, 18615, 13215, 5520, 4680, 9360, 4455, 18135},   // tall, too narrow for the MPEG panel
        {20000, 15000, 20000, 15000, 7305, 6465, 11145, 6240, 19520},  // room for everything
    };
    for (const Maximised& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.W).arg(c.H).toStdString());
        const MainLayout L = Base::ComputeLayout(2, c.W, c.H);
        ASSERT_TRUE(L.applied);
        EXPECT_EQ(L.windowWidth, c.layoutW);
        EXPECT_EQ(L.windowHeight, c.layoutH);
        EXPECT_EQ(L.playerTop, c.playerTop);
        EXPECT_EQ(L.playlistTop, c.playlistTop);
        EXPECT_EQ(L.tagRowTop, c.tagTop);
        EXPECT_TRUE(L.tagRowVisible && L.convertVisible && L.mpegVisible);
        EXPECT_EQ(L.libraryHeight, c.libraryHeight);
        EXPECT_EQ(L.libraryWidth, c.libraryWidth);
        EXPECT_EQ(L.searchTop, (c.layoutH - 6855) / 2);
        EXPECT_EQ(L.searchLeft, (c.layoutW - 7095) / 2);
    }
    EXPECT_FALSE(Base::ComputeLayout(1, 20000, 15000).applied);

    // A minimised window keeps every panel where it was.
    base->resize(Px(16095 - Base::kNonClientWidthTwips), Px(13215 - Base::kNonClientHeightTwips));
    QCoreApplication::processEvents();
    const QRect library = base->FrameLibrary->geometry();
    const QRect player = base->Player_Frame->geometry();
    base->setWindowState(Qt::WindowMinimized);
    base->resize(base->width() - 200, base->height() - 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(base->FrameLibrary->geometry(), library);
    EXPECT_EQ(base->Player_Frame->geometry(), player);

    // A real maximised window is laid out from the size it got.
    base->setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
    if (!(base->windowState() & Qt::WindowMaximized)) GTEST_SKIP() << "the platform does not maximise";
    const MainLayout expected = Base::ComputeLayout(2, base->OuterWidthTwips(), base->OuterHeightTwips());
    EXPECT_EQ(base->Player_Frame->y(), Px(expected.playerTop));
    EXPECT_EQ(base->FrameLibrary->height(), std::max(Px(expected.libraryHeight), 0));
    // The test screen is narrower than that layout: every panel shows and the panels scroll.
    EXPECT_FALSE(base->FrameTag1->isHidden());
    EXPECT_FALSE(base->FrameMPEG->isHidden());
    auto* area = qobject_cast<QScrollArea*>(base->centralWidget());
    ASSERT_NE(area, nullptr);
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
}

TEST_F(Layout, TheWindowNeverOutgrowsItsScreenAndItsPanelsScroll) {
    // The test screen (800 x 600 pixels) is smaller than the layout's minimum (1016 x 568
    // pixels of client area at 96 dpi, menus included).
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    ASSERT_LT(room.width(), Px(15360 - Base::kNonClientWidthTwips)) << "the test needs a screen below the minimum";
    auto* area = qobject_cast<QScrollArea*>(base->centralWidget());
    ASSERT_NE(area, nullptr);
    QWidget* client = area->widget();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->isAncestorOf(base->FrameLibrary));
    EXPECT_TRUE(client->isAncestorOf(base->FrameTag1));

    const QSize minimumClient(Px(15360 - Base::kNonClientWidthTwips),
                              Px(9000 - Base::kNonClientHeightTwips) - base->menuBar()->height());
    // A window made small grows only as far as the screen lets it; a new one starts on it.
    for (const QSize asked : {QSize(300, 200), QSize(640, 400), QSize(10, 10)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(asked.width()).arg(asked.height()).toStdString());
        base->resize(asked);
        QCoreApplication::processEvents();
        EXPECT_LE(base->width(), room.width());
        EXPECT_LE(base->height(), room.height());
        EXPECT_LE(base->frameGeometry().width(), room.width());
        EXPECT_LE(base->frameGeometry().height(), room.height());
        EXPECT_LE(base->minimumSize().width(), room.width());
        EXPECT_LE(base->minimumSize().height(), room.height());
        EXPECT_LE(base->minimumSizeHint().width(), room.width());
        EXPECT_LE(base->minimumSizeHint().height(), room.height());
        // The panels keep the minimum layout and scroll.
        EXPECT_EQ(client->size(), minimumClient);
        EXPECT_EQ(base->Player_Frame->y(), Px(4305));
        EXPECT_EQ(base->FrameLibrary->width(), Px(14880));
        EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        // Scrolled to the end, the library frame's right edge and the player's bottom edge are seen.
        const QPoint right = base->FrameLibrary->mapTo(area->viewport(), QPoint(base->FrameLibrary->width(), 0));
        const QPoint bottom = base->Player_Frame->mapTo(area->viewport(), QPoint(0, base->Player_Frame->height()));
        EXPECT_LE(right.x(), area->viewport()->width());
        EXPECT_LE(bottom.y(), area->viewport()->height());
        EXPECT_GE(right.x(), 0);
    }
    auto fresh = std::make_unique<Base>();
    EXPECT_LE(fresh->width(), room.width());
    EXPECT_LE(fresh->height(), room.height());
    fresh.reset();

    // A window as large as the minimum or larger scrolls nothing: its panels fill it.
    base->resize(Px(16095 - Base::kNonClientWidthTwips), Px(13215 - Base::kNonClientHeightTwips));
    QCoreApplication::processEvents();
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(client->size(), area->size());
    EXPECT_EQ(client->pos(), QPoint(0, 0));

    // A maximised window on a tiny screen is laid out where every panel shows and no size is
    // negative.
    const MainLayout tiny = Base::ComputeLayout(2, 6000, 4000);
    EXPECT_EQ(tiny.windowWidth, 18615);
    EXPECT_EQ(tiny.windowHeight, 12005);
    EXPECT_TRUE(tiny.tagRowVisible && tiny.convertVisible && tiny.mpegVisible);
    for (const int size : {tiny.libraryHeight, tiny.libraryWidth, tiny.listHeight, tiny.listWidth, tiny.playlistWidth,
                           tiny.playListWidth})
        EXPECT_GT(size, 0);
}

namespace {

// What `label` paints now, beside what a label of the same size, font, colours and alignment
// paints for `text`: the two pictures are the same when the label shows that text.
bool PaintsText(QLabel* label, const QString& text) {
    QLabel reference(label->parentWidget());  // a sibling: the same inherited font and colours
    reference.setTextFormat(label->textFormat());
    reference.setAlignment(label->alignment());
    reference.setGeometry(label->geometry());
    reference.setText(text);
    return label->grab().toImage() == reference.grab().toImage();
}

}  // namespace

// The progress box's item label: a command sets a caption per item; every one is reported to
// listeners and read back at once, and the label shows the last one set once the message loop
// has run. A caption set "now" is shown at once.
TEST_F(Layout, ProgressCaptionsShowTheLastTextSet) {
    base->resize(1200, 860);
    base->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(base.get()));
    base->ShowProgressOverList(QStringLiteral("Sorting Library File"), 3);
    QApplication::processEvents();
    CaptionLabel* label = base->Label18;
    const QLabel* shown = label;  // what the label paints
    QStringList reported;
    QObject::connect(label, &CaptionLabel::CaptionSet, base.get(), [&](const QString& t) { reported << t; });

    const QStringList items = {QStringLiteral("Saving Track 1 from 3: a.mp3"), QStringLiteral("Saving Track 2 from 3: b.mp3"),
                               QStringLiteral("Saving Track 3 from 3: c.mp3")};
    for (const QString& item : items) {
        label->SetCaption(item);
        EXPECT_EQ(label->text(), item);
    }
    EXPECT_EQ(reported, items);
    QApplication::processEvents();
    EXPECT_EQ(shown->text(), QStringLiteral("Saving Track 3 from 3: c.mp3"));
    EXPECT_TRUE(PaintsText(label, QStringLiteral("Saving Track 3 from 3: c.mp3")));
    EXPECT_FALSE(PaintsText(label, QStringLiteral("Saving Track 2 from 3: b.mp3")));

    // A caption set now is shown before the loop runs, also after stored ones.
    label->SetCaption(QStringLiteral("stored"));
    label->SetCaption(QStringLiteral("at once"), true);
    EXPECT_EQ(shown->text(), QStringLiteral("at once"));
    EXPECT_TRUE(PaintsText(label, QStringLiteral("at once")));
    QApplication::processEvents();
    EXPECT_EQ(shown->text(), QStringLiteral("at once"));
    EXPECT_EQ(label->text(), QStringLiteral("at once"));

    // A caption copied into the label's own buffer: a text read back before stays as it was,
    // also the one the label shows.
    label->SetCaptionCopy(u"Saving Track 1 from 2: first.mp3");
    QApplication::processEvents();
    const QString readBefore = label->text();
    label->SetCaptionCopy(u"Saving Track 2 from 2: second.mp3");
    label->SetCaptionCopy(u"Saving Track 2 from 2: s.mp3");
    EXPECT_EQ(readBefore, QStringLiteral("Saving Track 1 from 2: first.mp3"));
    EXPECT_EQ(shown->text(), readBefore);
    EXPECT_EQ(label->text(), QStringLiteral("Saving Track 2 from 2: s.mp3"));
    EXPECT_EQ(reported.mid(reported.size() - 2),
              (QStringList{"Saving Track 2 from 2: second.mp3", "Saving Track 2 from 2: s.mp3"}));
    QApplication::processEvents();
    EXPECT_EQ(shown->text(), QStringLiteral("Saving Track 2 from 2: s.mp3"));

    // An empty caption clears the label.
    label->SetCaption(QString());
    EXPECT_TRUE(label->text().isEmpty());
    QApplication::processEvents();
    EXPECT_TRUE(shown->text().isEmpty());
    EXPECT_TRUE(PaintsText(label, QString()));
    base->HideProgressOverList();
}
