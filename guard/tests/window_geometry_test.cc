/*
 * Table-driven checks of WindowGeometry::map, which places a frame from a source area into a
 * target area, and of centreIn, which tells whether a frame's centre lies in an area. Rects are x,
 * y, w, h, and each case's name becomes its test name. The map cases cover proportional scaling,
 * clamping into the target, tiny source sides and rounding to whole pixels.
 */
#include "WindowGeometry.h"

#include <gtest/gtest.h>

namespace vorn::guard {
namespace {

struct MapCase {
  const char* name;
  Rect frame, source, target, expected;
};

class MapTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapTest, MapsIntoTarget) {
  const auto& c = GetParam();
  EXPECT_EQ(WindowGeometry::map(c.frame, c.source, c.target), c.expected);
}

// A worked case, "proportional": a 1000-wide source mapped onto a 500-wide target halves
// everything. Frame 100,100,400,300 becomes x 2000 + 50, y 0 + 50, w 200, h 150. In
// "pushedToFarEdge" the halved frame 450,450,200,200 would end at 650, past 500, so it moves back
// to 300,300.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapTest,
    ::testing::Values(
        MapCase{"proportional",
                {100, 100, 400, 300},
                {0, 0, 1000, 1000},
                {2000, 0, 500, 500},
                {2050, 50, 200, 150}},
        // Larger than the target: shrunk to the target, pushed back to its far edge.
        MapCase{"shrunkAndPushedIn",
                {500, 500, 3000, 3000},
                {0, 0, 1000, 1000},
                {0, 0, 1000, 1000},
                {0, 0, 1000, 1000}},
        MapCase{"pushedToFarEdge",
                {900, 900, 400, 400},
                {0, 0, 1000, 1000},
                {0, 0, 500, 500},
                {300, 300, 200, 200}},
        // Left of and above the source: pulled to the target's origin.
        MapCase{"pulledToOrigin",
                {-100, -50, 200, 100},
                {0, 0, 1000, 1000},
                {10, 20, 500, 500},
                {10, 20, 100, 50}},
        // A source side of 1 or less scales as 1.
        MapCase{"thinSource", {0, 0, 0.25, 10}, {0, 0, 0.5, 100}, {0, 0, 200, 200}, {0, 0, 50, 20}},
        MapCase{
            "sameArea", {10, 20, 300, 200}, {0, 0, 800, 600}, {0, 0, 800, 600}, {10, 20, 300, 200}},
        // Fractions: origin rounded down, far edges rounded up.
        MapCase{"integral", {1, 1, 1, 1}, {0, 0, 4, 4}, {0, 0, 6, 6}, {1, 1, 2, 2}},
        MapCase{"integralOffset", {1, 0, 1, 3}, {0, 0, 3, 3}, {0.5, 0, 2, 2}, {1, 0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CentreCase {
  const char* name;
  Rect frame;
  bool inside;
};

class CentreTest : public ::testing::TestWithParam<CentreCase> {};

// Area 0..100 is half-open. In onRightEdge the frame 90,40,20,20 has its centre at x 100, which is
// outside; in onLeftEdge the frame -10,40,20,20 has its centre at x 0, which is inside.
TEST_P(CentreTest, EdgesBelongLeftAndTopOnly) {
  const Rect area{0, 0, 100, 100};
  EXPECT_EQ(WindowGeometry::centreIn(GetParam().frame, area), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Cases, CentreTest,
                         ::testing::Values(CentreCase{"middle", {40, 40, 20, 20}, true},
                                           CentreCase{"onLeftEdge", {-10, 40, 20, 20}, true},
                                           CentreCase{"onTopEdge", {40, -10, 20, 20}, true},
                                           CentreCase{"onRightEdge", {90, 40, 20, 20}, false},
                                           CentreCase{"onBottomEdge", {40, 90, 20, 20}, false},
                                           CentreCase{"outside", {200, 200, 20, 20}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::guard
