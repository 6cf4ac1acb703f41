/*
 * Scales a request down to fit maxSide, keeping the aspect ratio, then raises each side to minSide
 * separately.
 */
#include "FitSize.h"

#include <algorithm>
#include <cmath>

namespace vorn::display::FitSize {

Size forRequest(int w, int h) {
  // For 5120×1000 the scale is 0.5, giving 2560×500; for 100×50 it is 1, giving 320×320.
  const double scale = std::min(static_cast<double>(maxSide) / std::max(w, h), 1.0);
  const auto side = [scale](int value) {
    return std::max(static_cast<int>(std::round(scale * value)), minSide);
  };
  return {side(w), side(h)};
}

}  // namespace vorn::display::FitSize
