// The window's one yield in a long loop: the message loop runs at most at the screen's rate
// (counted against the time the loop took), the bar and item text show the last item at the
// end, the caption is made only when it is shown, and Library > Exit during the loop ends it.

#include "tests/window/fixture.h"

#include "app/library/tracks_guard.h"
#include "tests/support/loop_passes.h"
#include "tests/support/support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

// The bar's value at each of its paints.
struct BarPaints : QObject {
    QList<int> values;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint) values << static_cast<QProgressBar*>(watched)->value();
        return false;
    }
};

class OneYield : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgram();
        base = StartProgram();
        ASSERT_TRUE(base);
        base->Main_Timer->stop();
        base->show();
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
        Base::EndProcess = [this](int) { ++ends; };
    }
    void TearDown() override { Base::EndProcess = [](int) {}; }

    std::unique_ptr<Base> base;
    int ends = 0;
};

// A loop that runs well past the blink, calling the yield at every item: the loop passes at
// most once per interval (plus the blink's end and the last item), the bar is painted no more
// often than that, the caption is made only at those passes, and at the end the bar and the
// item text show the last item.
TEST_F(OneYield, PassesAtTheScreensRateAndShowsTheLastItemAtTheEnd) {
    Base& w = *base;
    BarPaints bar;
    testsupport::PaintCounter label;
    w.ProgressBar1->installEventFilter(&bar);
    w.Label18->installEventFilter(&label);
    QElapsedTimer clock;
    clock.start();
    w.ShowProgressOverList(QStringLiteral("Working..."), 1 << 30);
    testsupport::LoopPasses counter;
    const unsigned passesBefore = w.YieldPasses();
    int captions = 0;
    int n = 0;
    // The loop's items are a few microseconds of work each; it ends once 4 blinks have gone.
    volatile unsigned sink = 0;
    for (bool last = false; !last;) {
        ++n;
        last = clock.elapsed() >= 4 * Base::kBlinkMs;
        for (unsigned k = 0; k < 2000; ++k) sink = sink + k;
        w.YieldToMessageLoop(n, last, [&] {
            ++captions;
            return QStringLiteral("Item ") + QString::number(n);
        });
    }
    const qint64 ms = clock.elapsed();
    const int passes = static_cast<int>(w.YieldPasses() - passesBefore);
    w.ProgressBar1->removeEventFilter(&bar);
    w.Label18->removeEventFilter(&label);

    EXPECT_GT(n, 1000) << "the items outnumber the passes by far";
    // No pass within the blink; then at most one per interval, and the last item's.
    EXPECT_GE(passes, 2);
    EXPECT_LE(passes, (ms - Base::kBlinkMs) / Base::kYieldIntervalMs + 2) << ms << " ms";
    // Every pass of the message loop was the yield's (a pass may hand out its events in two
    // rounds).
    EXPECT_GE(counter.passes, passes);
    EXPECT_LE(counter.passes, (ms - Base::kBlinkMs) / Base::kYieldIntervalMs + 4) << ms << " ms";
    EXPECT_EQ(captions, passes) << "a caption is made only when the loop yields";
    // At most a paint a pass, and the last item's own.
    EXPECT_LE(bar.values.size(), passes + 1);
    EXPECT_LE(label.paints, passes + 1);
    ASSERT_FALSE(bar.values.isEmpty());
    EXPECT_EQ(bar.values.last(), n) << "the last paint shows the last item";
    EXPECT_EQ(w.ProgressBar1->value(), n);
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Item ") + QString::number(n));
    w.HideProgressOverList();
}

// A loop over by the end of the blink paints no box: its last item sets the bar and the item
// text, and the message loop does not run.
TEST_F(OneYield, ALoopOverWithinTheBlinkSetsTheLastItemWithoutAPass) {
    Base& w = *base;
    w.ShowProgressOverList(QStringLiteral("Working..."), 3);
    testsupport::LoopPasses counter;
    const unsigned passesBefore = w.YieldPasses();
    for (int i = 1; i <= 3; ++i) w.YieldToMessageLoop(i, i == 3, [i] { return QStringLiteral("Item %1").arg(i); });
    EXPECT_EQ(w.YieldPasses(), passesBefore);
    EXPECT_EQ(counter.passes, 0);
    EXPECT_EQ(w.ProgressBar1->value(), 3);
    EXPECT_EQ(w.Label18->text(), QStringLiteral("Item 3"));
    w.HideProgressOverList();
}

// Library > Exit (posted before the loop, handed out by its first pass) ends the loop at that
// pass: no item after it is worked on, and the program ends once.
TEST_F(OneYield, ExitDuringTheLoopEndsItAtThatPass) {
    Base& w = *base;
    LibraryCommandGuard guard;
    ASSERT_TRUE(guard);
    w.ShowProgressOverList(QStringLiteral("Working..."), 1 << 30);
    int itemAtExit = 0, item = 0;
    QTimer::singleShot(0, &w, [&] {
        itemAtExit = item;
        w.mnu_Library_Exit_Click();
    });
    QElapsedTimer clock;
    clock.start();
    // The loop would run for a minute; Exit comes at its first pass, after the blink.
    while (clock.elapsed() < 60000) {
        if (LibraryCommandStopRequested) break;
        w.YieldToMessageLoop(item, false);
        if (LibraryCommandStopRequested) break;
        ++item;
    }
    EXPECT_EQ(ends, 1);
    EXPECT_GT(itemAtExit, 0);
    EXPECT_EQ(item, itemAtExit) << "no item after the exit";
    EXPECT_LT(clock.elapsed(), 60000);
    w.HideProgressOverList();
}

}  // namespace
