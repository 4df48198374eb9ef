// The progress gauge: nested ranges, the wrap beyond a range's end, and a repaint only when
// the percentage shown changes.
#include "ui/QNGauge.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(QNGauge, NestedRangesWrapAndGiveTheOuterOneBack) {
    // Each case runs Steps on a fresh gauge and states the depth, percent, progress and visibility
    // expected afterwards; wrapping treats a range of 10 as the positions 0 through 10, so 8 plus
    // 5 lands on 2 and 1 minus 2 lands on 10.
    const struct {
        const char* Name;
        std::function<void(TQNGauge&)> Steps;
        int Depth, Percent;
        int64_t Progress;
        bool Visible;
    } cases[] = {
        {"a range shows its progress", [](TQNGauge& g) { g.PushRange(200, 50); }, 1, 25, 50, true},
        {"steps add up", [](TQNGauge& g) { g.PushRange(10, 0); g.AddProgress(3); g.AddProgress(4); }, 1, 70, 7, true},
        {"beyond the end wraps round", [](TQNGauge& g) { g.PushRange(10, 8); g.AddProgress(5); }, 1, 20, 2, true},
        {"below the start wraps to the end", [](TQNGauge& g) { g.PushRange(10, 1); g.AddProgress(-2); }, 1, 100, 10, true},
        {"an inner range gives the outer one back",
         [](TQNGauge& g) { g.PushRange(4, 1); g.PushRange(100, 90); g.PopRange(); }, 1, 25, 1, true},
        {"the last range popped hides the gauge", [](TQNGauge& g) { g.PushRange(4, 1); g.PopRange(); }, 0, 25, 0, false},
        {"an empty range shows nothing done", [](TQNGauge& g) { g.PushRange(0, 0); g.AddProgress(5); }, 1, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TQNGauge gauge;
        c.Steps(gauge);
        EXPECT_EQ(gauge.Depth(), c.Depth);
        EXPECT_EQ(gauge.Progress(), c.Progress);
        // With every range popped there is no range to take a percentage of, so Percent goes
        // unchecked there.
        if (c.Depth > 0) {
            EXPECT_EQ(gauge.Percent(), c.Percent);
        }
        EXPECT_EQ(!gauge.isHidden(), c.Visible);
    }
}

// Each of the hundred one-point rises in the percentage shown costs one repaint, and the steps
// between those rises cost none.
TEST(QNGauge, AMillionStepsAskForAHundredPaints) {
    TQNGauge gauge;
    // One step is a millionth of this range, so every 10000 steps move the percentage by one.
    gauge.PushRange(1000000, 0);
    for (int i = 0; i < 1000000; ++i) gauge.AddProgress(1);
    EXPECT_EQ(gauge.Percent(), 100);
    EXPECT_EQ(gauge.Repaints(), 100);
}

}  // namespace
