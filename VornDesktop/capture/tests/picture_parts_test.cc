/*
 * Checks PictureParts::plan against a table of changed rectangles on a 100 x 60 screen, each case
 * run as its own named test. The expected parts show the rules: edges widen outward to even
 * coordinates, rectangles are cut to the screen, empty or outside ones are dropped, many small
 * parts merge into their box, and a change over most of the screen becomes the whole screen.
 */
#include "capture/PictureParts.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct PlanCase {
  const char* name;
  std::vector<PixelRect> changed;
  std::vector<PixelRect> parts;  // On a 100 x 60 screen.
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class PartsPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(PartsPlan, CoversTheChangeWithEvenParts) {
  EXPECT_EQ(PictureParts::plan(GetParam().changed, 100, 60), GetParam().parts);
}

// In odd_edges_widen, {11, 21, 3, 3} spans 11..14 by 21..24; the odd left and top edges move down
// to 10 and 20, giving {10, 20, 4, 4}.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartsPlan,
    testing::Values(
        PlanCase{"nothing", {}, {}},
        PlanCase{"even_rect_stays", {{10, 20, 8, 4}}, {{10, 20, 8, 4}}},
        PlanCase{"odd_edges_widen", {{11, 21, 3, 3}}, {{10, 20, 4, 4}}},
        PlanCase{"one_pixel", {{7, 7, 1, 1}}, {{6, 6, 2, 2}}},
        PlanCase{"cut_to_screen", {{-5, -3, 20, 10}}, {{0, 0, 16, 8}}},
        PlanCase{"outside_dropped", {{100, 0, 10, 10}, {0, -10, 5, 10}}, {}},
        PlanCase{"empty_dropped", {{4, 4, 0, 3}}, {}},
        PlanCase{"odd_screen_edge_kept", {{95, 55, 10, 10}}, {{94, 54, 6, 6}}},
        PlanCase{"few_parts_kept", {{0, 0, 2, 2}, {50, 50, 2, 2}}, {{0, 0, 2, 2}, {50, 50, 2, 2}}},
        PlanCase{"many_parts_become_their_box",
                 {{10, 10, 2, 2},
                  {14, 10, 2, 2},
                  {18, 10, 2, 2},
                  {22, 10, 2, 2},
                  {26, 10, 2, 2},
                  {30, 10, 2, 2},
                  {34, 10, 2, 2},
                  {38, 10, 2, 2},
                  {42, 12, 2, 2}},
                 {{10, 10, 34, 4}}},
        PlanCase{"most_of_the_screen_is_whole", {{0, 0, 80, 40}}, {{0, 0, 100, 60}}},
        PlanCase{"half_of_the_screen_stays", {{0, 0, 50, 60}}, {{0, 0, 50, 60}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
