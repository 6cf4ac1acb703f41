#include "ModeFilter.h"

#include <gtest/gtest.h>

namespace vorn::guard {
namespace {

using Modes = std::vector<DisplayMode>;

struct FilterCase {
  const char* name;
  Modes listed;
  DisplayMode current;
  Modes expected;
};

class ModeFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ModeFilterTest, KeepsUsableModes) {
  const auto& c = GetParam();
  EXPECT_EQ(ModeFilter::usable(c.listed, c.current), c.expected);
}

const DisplayMode k1080at60{1, 1920, 1080, 60.0};

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeFilterTest,
    ::testing::Values(
        FilterCase{"refreshWithinHalfHertz",
                   {{1, 1920, 1080, 60.0},
                    {2, 1600, 900, 59.6},
                    {3, 1280, 720, 60.49},
                    {4, 1024, 768, 60.5},
                    {5, 800, 600, 75.0}},
                   k1080at60,
                   {{1, 1920, 1080, 60.0}, {2, 1600, 900, 59.6}, {3, 1280, 720, 60.49}}},
        FilterCase{"atLeast640x480",
                   {{1, 640, 480, 60}, {2, 639, 480, 60}, {3, 640, 479, 60}, {4, 720, 400, 60}},
                   k1080at60,
                   {{1, 640, 480, 60}}},
        // The first mode of a size wins, in the listed order.
        FilterCase{"onePerSize",
                   {{7, 1280, 1024, 60.02}, {8, 1280, 1024, 59.9}, {9, 1024, 1280, 60}},
                   k1080at60,
                   {{7, 1280, 1024, 60.02}, {9, 1024, 1280, 60}}},
        FilterCase{"nothingListed", {}, k1080at60, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::guard
