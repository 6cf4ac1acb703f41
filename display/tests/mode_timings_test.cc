/*
 * Checks ModeTimings::reducedBlanking two ways: against three fixed expected modes, and for six
 * arbitrary sizes. For the arbitrary sizes it checks that the mode keeps the requested size, has
 * strictly ordered sync and total values on both axes, and refreshes within half a hertz of 60.
 */
#include "ModeTimings.h"

#include <gtest/gtest.h>

namespace vorn::display {
namespace {

// One expected mode: the active size, the pixel clock in MHz, then horizontal and vertical sync
// start, sync end and total.
struct Known {
  int w, h;
  double clockMHz;
  int hss, hse, ht, vss, vse, vt;
};

// Published reduced-blanking modelines for common sizes.
TEST(ModeTimings, MatchesPublishedReducedBlankingModes) {
  const Known cases[] = {
      {1920, 1080, 138.50, 1968, 2000, 2080, 1083, 1088, 1111},
      {2560, 1440, 241.50, 2608, 2640, 2720, 1443, 1448, 1481},
      {1920, 1200, 154.00, 1968, 2000, 2080, 1203, 1209, 1235},
  };
  for (const auto& c : cases) {
    const auto t = ModeTimings::reducedBlanking(c.w, c.h);
    // The clock is listed in MHz and compared in Hz, e.g. 138.50 gives 138500000; the streamed
    // size names the failing case.
    EXPECT_DOUBLE_EQ(t.pixelClockHz, c.clockMHz * 1e6) << c.w << "x" << c.h;
    EXPECT_EQ(t.hSyncStart, c.hss);
    EXPECT_EQ(t.hSyncEnd, c.hse);
    EXPECT_EQ(t.hTotal, c.ht);
    EXPECT_EQ(t.vSyncStart, c.vss);
    EXPECT_EQ(t.vSyncEnd, c.vse);
    EXPECT_EQ(t.vTotal, c.vt);
  }
}

// Any viewer size must give a well-formed mode of exactly that size near 60 Hz.
TEST(ModeTimings, KeepsOddSizesExactAndWellFormed) {
  const std::pair<int, int> sizes[] = {{1366, 768}, {2560, 427}, {320, 320},
                                       {427, 2560}, {1001, 333}, {2559, 1439}};
  for (auto [w, h] : sizes) {
    const auto t = ModeTimings::reducedBlanking(w, h);
    EXPECT_EQ(t.width, w);
    EXPECT_EQ(t.height, h);
    // Each axis must run active < sync start < sync end < total, so the front porch, the sync and
    // the back porch each take at least one pixel or line.
    EXPECT_LT(w, t.hSyncStart);
    EXPECT_LT(t.hSyncStart, t.hSyncEnd);
    EXPECT_LT(t.hSyncEnd, t.hTotal);
    EXPECT_LT(h, t.vSyncStart);
    EXPECT_LT(t.vSyncStart, t.vSyncEnd);
    EXPECT_LT(t.vSyncEnd, t.vTotal);
    EXPECT_NEAR(t.refreshHz(), 60.0, 0.5) << w << "x" << h;
  }
}

}  // namespace
}  // namespace vorn::display
