// Video timings for a mode of any size, computed with the VESA coordinated
// video timings formula for reduced blanking. The active width is kept exact
// (not rounded to character cells) because the viewer's width can be any
// number; blanking is added on top of it.
#pragma once

#include <string>

namespace vorn::display {

struct ModeTimings {
  int width = 0, height = 0;
  double pixelClockHz = 0;
  int hSyncStart = 0, hSyncEnd = 0, hTotal = 0;
  int vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
  // Reduced blanking uses a positive horizontal and a negative vertical sync.

  double refreshHz() const { return pixelClockHz / (static_cast<double>(hTotal) * vTotal); }

  // Timings for width × height at about refreshHz; both sides above 0.
  static ModeTimings reducedBlanking(int width, int height, double refreshHz = 60.0);
};

}  // namespace vorn::display
