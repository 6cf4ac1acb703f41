#include "ModeTimings.h"

#include <algorithm>
#include <cmath>

namespace vorn::display {
namespace {

constexpr int kHBlank = 160;          // Fixed horizontal blanking, pixels.
constexpr int kHSync = 32;            // Horizontal sync width, pixels.
constexpr int kHBackPorch = 80;       // Sync ends this far before the line ends.
constexpr double kMinVBlankUs = 460;  // Minimum vertical blanking time.
constexpr int kVFrontPorch = 3;
constexpr int kMinVBackPorch = 6;
constexpr double kClockStepMHz = 0.25;

// The vertical sync width encodes the aspect ratio; other ratios use 10.
int vSyncWidth(int width, int height) {
  const auto is = [&](int a, int b) { return width * b == height * a; };
  if (is(4, 3)) return 4;
  if (is(16, 9)) return 5;
  if (is(16, 10)) return 6;
  if (is(5, 4) || is(15, 9)) return 7;
  return 10;
}

}  // namespace

ModeTimings ModeTimings::reducedBlanking(int width, int height, double refreshHz) {
  ModeTimings t;
  t.width = width;
  t.height = height;

  const int vSync = vSyncWidth(width, height);
  const double hPeriodEstUs = (1e6 / refreshHz - kMinVBlankUs) / height;
  const int vBlankLines = static_cast<int>(std::floor(kMinVBlankUs / hPeriodEstUs)) + 1;
  const int minVBlankLines = kVFrontPorch + vSync + kMinVBackPorch;
  t.vTotal = height + std::max(vBlankLines, minVBlankLines);
  t.vSyncStart = height + kVFrontPorch;
  t.vSyncEnd = t.vSyncStart + vSync;

  t.hTotal = width + kHBlank;
  t.hSyncEnd = t.hTotal - kHBackPorch;
  t.hSyncStart = t.hSyncEnd - kHSync;

  const double clockMHz = refreshHz * t.hTotal * t.vTotal / 1e6;
  t.pixelClockHz = kClockStepMHz * std::floor(clockMHz / kClockStepMHz) * 1e6;
  return t;
}

}  // namespace vorn::display
