#include "FitSize.h"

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

}  // namespace
}  // namespace vorn::display
