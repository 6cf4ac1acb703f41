// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include "LayoutPlan.h"
// clang-format on

namespace vorn::display {
namespace {

CrtcPlacement crtc(RRCrtc id, int x, int y, unsigned w, unsigned h, std::vector<RROutput> outs) {
  CrtcPlacement p;
  p.crtc = id;
  p.mode = 100 + id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.outputs = std::move(outs);
  return p;
}

Layout screen(int w, int h, std::vector<CrtcPlacement> crtcs) {
  Layout l;
  l.width = w;
  l.height = h;
  l.mmWidth = w / 4;  // 101.6 dpi, easy to check.
  l.mmHeight = h / 4;
  l.primary = 7;
  l.crtcs = std::move(crtcs);
  return l;
}

struct PlaceCase {
  const char* what;
  Layout current;
  RRCrtc ours;
  Size size;
  // Expected places of the other CRTCs, in order, and the screen size.
  std::vector<std::pair<int, int>> places;
  int width, height;
};

TEST(LayoutPlan, OthersMoveAsABlockToTheRightTopAligned) {
  const PlaceCase cases[] = {
      {"one monitor",
       screen(1920, 1080, {crtc(1, 0, 0, 1920, 1080, {7})}),
       9,
       {2560, 1440},
       {{2560, 0}},
       4480,
       1440},
      {"two side by side, offset",
       screen(3000, 1300, {crtc(1, 0, 200, 1920, 1080, {7}), crtc(2, 1920, 0, 1080, 1300, {8})}),
       9,
       {1280, 720},
       {{1280, 200}, {3200, 0}},
       4280,
       1300},
      {"block not at the origin",
       screen(4000, 2000, {crtc(1, 500, 300, 1000, 800, {7}), crtc(2, 1500, 900, 800, 600, {8})}),
       9,
       {320, 320},
       {{320, 0}, {1320, 600}},
       2120,
       1200},
      {"our own CRTC is left out and resizing moves the block again",
       screen(3200, 1440, {crtc(9, 0, 0, 1280, 720, {5}), crtc(1, 1280, 0, 1920, 1080, {7})}),
       9,
       {2560, 1440},
       {{2560, 0}},
       4480,
       1440},
      {"no other monitors", screen(800, 600, {}), 9, {1024, 768}, {}, 1024, 768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout target = LayoutPlan::besideAtOrigin(c.current, c.ours, c.size, c.current);
    ASSERT_EQ(target.crtcs.size(), c.places.size());
    for (size_t i = 0; i < c.places.size(); ++i) {
      EXPECT_EQ(target.crtcs[i].x, c.places[i].first);
      EXPECT_EQ(target.crtcs[i].y, c.places[i].second);
      EXPECT_NE(target.crtcs[i].crtc, c.ours);
    }
    EXPECT_EQ(target.width, c.width);
    EXPECT_EQ(target.height, c.height);
    EXPECT_EQ(target.mmWidth, c.width / 4);  // The density stays.
    EXPECT_EQ(target.primary, c.current.primary);
  }
}

TEST(LayoutPlan, RestoredIsExactlyTheSavedArrangement) {
  const Layout saved =
      screen(3000, 1300, {crtc(1, 0, 200, 1920, 1080, {7}), crtc(2, 1920, 0, 1080, 1300, {8})});
  Layout shown = LayoutPlan::besideAtOrigin(saved, 9, {2560, 1440}, saved);
  shown.crtcs.push_back(crtc(9, 0, 0, 2560, 1440, {5}));
  EXPECT_EQ(LayoutPlan::restored(saved, shown, 9), saved);
  // Without a CRTC of its own (a monitor over added area) the same holds.
  EXPECT_EQ(
      LayoutPlan::restored(saved, LayoutPlan::besideAtOrigin(saved, None, {900, 900}, saved), None),
      saved);
}

TEST(LayoutPlan, RestoredKeepsWhatAppearedMeanwhileOnScreen) {
  const Layout saved = screen(1920, 1080, {crtc(1, 0, 0, 1920, 1080, {7})});
  Layout shown = LayoutPlan::besideAtOrigin(saved, 9, {1280, 720}, saved);
  shown.crtcs.push_back(crtc(9, 0, 0, 1280, 720, {5}));
  shown.crtcs.push_back(crtc(3, 3200, 0, 1024, 768, {6}));  // Turned on by someone else.
  const Layout target = LayoutPlan::restored(saved, shown, 9);
  ASSERT_EQ(target.crtcs.size(), 2u);
  EXPECT_EQ(target.crtcs[0], saved.crtcs[0]);
  EXPECT_EQ(target.crtcs[1].x, 3200);
  EXPECT_EQ(target.width, 4224);
  EXPECT_EQ(target.mmWidth, 1056);
}

// What a killed helper left: its display at the origin, the others to its
// right. Without its CRTC the others go back to the origin as a block.
TEST(LayoutPlan, WithoutTheLeftDisplayTheOthersGoBackToTheOrigin) {
  const Layout saved =
      screen(3000, 1300, {crtc(1, 0, 200, 1920, 1080, {7}), crtc(2, 1920, 0, 1080, 1300, {8})});
  Layout left = LayoutPlan::besideAtOrigin(saved, 9, {2560, 1440}, saved);
  left.crtcs.push_back(crtc(9, 0, 0, 2560, 1440, {5}));
  EXPECT_EQ(LayoutPlan::withoutCrtcs(left, {9}), saved);
  // A monitor over added area had no CRTC: the block still moves back.
  EXPECT_EQ(
      LayoutPlan::withoutCrtcs(LayoutPlan::besideAtOrigin(saved, None, {900, 900}, saved), {}),
      saved);
  // Nothing left over: nothing moves.
  EXPECT_EQ(LayoutPlan::withoutCrtcs(saved, {}), saved);
  // Nothing at all remains: the screen keeps its size.
  const Layout alone = screen(1280, 720, {crtc(9, 0, 0, 1280, 720, {5})});
  const Layout empty = LayoutPlan::withoutCrtcs(alone, {9});
  EXPECT_TRUE(empty.crtcs.empty());
  EXPECT_EQ(empty.width, 1280);
}

TEST(LayoutPlan, MirroringIsTheSameAreaTwiceOrOneCrtcOnSeveralOutputs) {
  const std::pair<Layout, bool> cases[] = {
      {screen(1920, 1080, {crtc(1, 0, 0, 1920, 1080, {7}), crtc(2, 0, 0, 1920, 1080, {8})}), true},
      {screen(1920, 1080, {crtc(1, 0, 0, 1920, 1080, {7, 8})}), true},
      {screen(3840, 1080, {crtc(1, 0, 0, 1920, 1080, {7}), crtc(2, 1920, 0, 1920, 1080, {8})}),
       false},
      {screen(1920, 1080, {crtc(1, 0, 0, 1920, 1080, {7}), crtc(2, 0, 0, 1280, 720, {8})}), false},
      {screen(1920, 1080, {}), false},
  };
  for (const auto& [layout, expected] : cases) EXPECT_EQ(LayoutPlan::mirrored(layout), expected);
}

}  // namespace
}  // namespace vorn::display
