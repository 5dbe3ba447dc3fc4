// The main window's layout for a range of window sizes and states, against the layout
// rules worked out by hand in twips (15 twips to a pixel at 96 dpi).

#include "tests/window/fixture.h"

#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QFrame>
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
        // Narrower and lower than the minimum: snaps back to it.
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
        EXPECT_EQ(base->OuterWidthTwips(), c.finalW);
        EXPECT_EQ(base->OuterHeightTwips(), c.finalH);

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
    // Maximised windows have no minimum size; below 9000 the short layout puts the play list
    // level with the player and gives the library 840 more than the compact layout would.
    const MainLayout low = Base::ComputeLayout(2, 12000, 7500);
    ASSERT_TRUE(low.applied);
    EXPECT_EQ(low.windowWidth, 12000);
    EXPECT_EQ(low.windowHeight, 7500);
    EXPECT_EQ(low.playerTop, 2805);
    EXPECT_EQ(low.playlistTop, 2805);
    EXPECT_EQ(low.tagRowTop, 9360);
    EXPECT_FALSE(low.tagRowVisible);
    EXPECT_EQ(low.libraryHeight, 1740 + 840);
    EXPECT_EQ(low.libraryWidth, 11520);
    const MainLayout middle = Base::ComputeLayout(2, 12000, 10000);
    EXPECT_EQ(middle.playerTop, 5305);
    EXPECT_EQ(middle.playlistTop, 4465);
    EXPECT_EQ(middle.libraryHeight, 4240);
    const MainLayout tall = Base::ComputeLayout(2, 20000, 15000);
    EXPECT_EQ(tall.playerTop, 15000 - 13215 + 5520);
    EXPECT_TRUE(tall.tagRowVisible && tall.convertVisible && tall.mpegVisible);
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
}
