// gtest before the X headers: their macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "WindowGeometry.h"
#include "Windows.h"
#include "XTestWindows.h"

namespace vorn::guard {
namespace {

// Needs a real X display through XTestWindows and skips without one. TearDown calls
// windows.back(), so windows a failed test moved are still put back.
class WindowsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desk.ready()) GTEST_SKIP() << "no X display";
    const Rect m = desk.mainDisplay();
    // On a 1920x1080 display, left is 0,0,960,540, right is 960,0,960,540 and target is
    // 480,540,960,540: the sources share the top half and the target sits lower in the middle.
    left = {0, 0, m.w / 2, m.h / 2};
    right = {m.w / 2, 0, m.w / 2, m.h / 2};
    target = {m.w / 4, m.h / 2, m.w / 2, m.h / 2};
  }
  void TearDown() override { windows.back(); }

  Rect frameOf(Window w) { return desk.frame(w).value_or(Rect{}); }

  testing::XTestWindows desk;
  Windows windows;
  Rect left, right, target;
};

// Of the six windows, three are counted and moved. The one created with an empty type string moves
// like an ordinary window; the DIALOG keeps its frame, as do the minimised one and the one outside
// both sources.
TEST_F(WindowsX11, MovesOrdinaryWindowsProportionallyAndBack) {
  Window inLeft = desk.create(60, 70, 300, 200);
  Window inRight = desk.create(int(right.x) + 100, 80, 250, 150);
  Window untyped = desk.create(120, 140, 200, 120, "");
  Window dialog = desk.create(100, 300, 200, 100, "DIALOG");
  // Minimised: not counted below.
  desk.minimise(desk.create(200, 200, 200, 100));
  // Placed 60 below target.y, so it is in the lower half, which neither source rect covers.
  Window outside = desk.create(60, int(target.y) + 60, 200, 100);

  const Rect leftBefore = frameOf(inLeft), rightBefore = frameOf(inRight);
  const Rect untypedBefore = frameOf(untyped), dialogBefore = frameOf(dialog);
  const Rect outsideBefore = frameOf(outside);

  EXPECT_EQ(windows.moveIn(target, {left, right}), 3);
  EXPECT_EQ(frameOf(inLeft), WindowGeometry::map(leftBefore, left, target));
  EXPECT_EQ(frameOf(inRight), WindowGeometry::map(rightBefore, right, target));
  EXPECT_EQ(frameOf(untyped), WindowGeometry::map(untypedBefore, left, target));
  EXPECT_EQ(frameOf(dialog), dialogBefore);
  EXPECT_EQ(frameOf(outside), outsideBefore);

  // back() returns how many frames it restored; a second call finds nothing saved and returns 0.
  EXPECT_EQ(windows.back(), 3);
  EXPECT_EQ(frameOf(inLeft), leftBefore);
  EXPECT_EQ(frameOf(inRight), rightBefore);
  EXPECT_EQ(frameOf(untyped), untypedBefore);
  EXPECT_EQ(windows.back(), 0);
}

TEST_F(WindowsX11, SecondTargetTakesSavedWindowsAlong) {
  Window w = desk.create(60, 70, 300, 200);
  const Rect before = frameOf(w);
  const Rect m = desk.mainDisplay();
  const Rect otherTarget{m.w / 2, m.h / 2, m.w / 2, m.h / 2};

  ASSERT_EQ(windows.moveIn(target, {left}), 1);
  const Rect first = frameOf(w);
  // Already saved: not counted again, but re-targeted from the old area.
  EXPECT_EQ(windows.moveIn(otherTarget, {left}), 0);
  EXPECT_EQ(frameOf(w), WindowGeometry::map(first, target, otherTarget));
  // The same target again changes nothing.
  EXPECT_EQ(windows.moveIn(otherTarget, {left}), 0);
  EXPECT_EQ(frameOf(w), WindowGeometry::map(first, target, otherTarget));

  // back() restores the frame from before the first moveIn, not the one from the first target.
  EXPECT_EQ(windows.back(), 1);
  EXPECT_EQ(frameOf(w), before);
}

// A maximised window is counted, loses its maximised state, and is mapped from its maximised
// frame; back() then restores that frame.
TEST_F(WindowsX11, MaximisedWindowIsReleasedAndMoved) {
  Window w = desk.create(60, 70, 300, 200);
  desk.maximise(w);
  const Rect before = frameOf(w);
  const Rect whole = desk.mainDisplay();
  EXPECT_EQ(windows.moveIn(target, {whole}), 1);
  EXPECT_FALSE(desk.maximised(w));
  EXPECT_EQ(frameOf(w), WindowGeometry::map(before, whole, target));
  EXPECT_EQ(windows.back(), 1);
  EXPECT_EQ(frameOf(w), before);
}

TEST_F(WindowsX11, ClosedWindowStillCountsWhenPuttingBack) {
  Window closed = desk.create(60, 70, 300, 200);
  Window kept = desk.create(100, 90, 200, 150);
  const Rect keptBefore = frameOf(kept);
  ASSERT_EQ(windows.moveIn(target, {left}), 2);
  desk.destroy(closed);
  // The count is still 2 though one window is gone: destroyed windows are counted with the rest
  // when putting back.
  EXPECT_EQ(windows.back(), 2);
  EXPECT_EQ(frameOf(kept), keptBefore);
}

TEST_F(WindowsX11, NothingInTheSourcesMovesNothing) {
  desk.create(60, int(target.y) + 60, 200, 100);
  // An empty source list moves nothing even while a window is on screen, and leaves nothing for
  // back().
  EXPECT_EQ(windows.moveIn(target, {}), 0);
  EXPECT_EQ(windows.back(), 0);
}

}  // namespace
}  // namespace vorn::guard
