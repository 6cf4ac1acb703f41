#include "FitSize.h"
#include "ModeName.h"

#include <gtest/gtest.h>

namespace vorn::display {
namespace {

struct Case {
  int w, h;
  Size expected;
};

TEST(FitSize, ScalesClampsAndRaisesEachSide) {
  const Case cases[] = {
      {3840, 2160, {2560, 1440}},  // Too large: longer side to 2560, aspect kept.
      {1440, 900, {1440, 900}},    // Fits: never larger than asked.
      {2560, 2560, {2560, 2560}},  // Exactly the largest.
      {200, 100, {320, 320}},      // Too small: each side raised on its own.
      {6000, 1000, {2560, 427}},   // 426.67 rounds to nearest.
      {1000, 6000, {427, 2560}},
      {5120, 1, {2560, 320}},  // 0.5 rounds away from zero, then raised.
      {1366, 300, {1366, 320}},
      {5121, 2561, {2560, 1280}},  // 1280.25 rounds down.
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitSize::forRequest(c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
}

// Mode names carry their maker's process id, so that a later helper finds
// what a killed one left.
TEST(ModeName, NamesItsMakerAndOnlyItsOwnNames) {
  EXPECT_EQ(ModeName::make({1280, 720}, 4321, 3), "1280x720-vorn4321.3");
  EXPECT_EQ(ModeName::owner(ModeName::make({320, 2560}, 7, 1)), 7);
  const std::pair<const char*, std::optional<pid_t>> cases[] = {
      {"1920x1080-vorn12.1", 12},
      {"1920x1080", std::nullopt},
      {"1920x1080_60.00", std::nullopt},
      {"1920x1080-vorn", std::nullopt},
      {"1920x1080-vorn12", std::nullopt},
      {"1920x1080-vorn12.", std::nullopt},
      {"1920x1080-vorn0.1", std::nullopt},
      {"1920x1080-vorn-5.1", std::nullopt},
      {"1920x1080-vornab.1", std::nullopt},
      {"x-vorn12.1", std::nullopt},
      {"1920x1080-vorn99999999999.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, owner] : cases) EXPECT_EQ(ModeName::owner(name), owner) << name;
}

}  // namespace
}  // namespace vorn::display
