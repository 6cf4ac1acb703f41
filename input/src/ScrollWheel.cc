#include "ScrollWheel.h"

#include <algorithm>
#include <cmath>

namespace vorn::input {

WheelClicks ScrollWheel::add(double pixels) {
  if (!std::isfinite(pixels) || pixels == 0) return {};
  pixels = std::clamp(pixels, -kMaxDelta, kMaxDelta);
  if ((carried_ < 0 && pixels > 0) || (carried_ > 0 && pixels < 0)) carried_ = 0;
  carried_ += pixels;
  double whole = std::trunc(carried_ / kPixelsPerClick);
  carried_ -= whole * kPixelsPerClick;
  if (whole == 0) return {};
  return {whole < 0 ? negative_ : positive_, static_cast<int>(std::fabs(whole))};
}

}  // namespace vorn::input
