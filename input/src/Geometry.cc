#include "Geometry.h"

#include <algorithm>
#include <cmath>

namespace vorn::input {

std::optional<Pixel> Geometry::pointIn(const Json& message, const PixelRect& display) {
  auto x = JsonLine::number(message, "x");
  auto y = JsonLine::number(message, "y");
  if (!x || !y) return std::nullopt;
  double fx = std::clamp(*x, 0.0, 1.0);
  double fy = std::clamp(*y, 0.0, 1.0);
  int lastX = std::max(display.width - 1, 0);
  int lastY = std::max(display.height - 1, 0);
  return Pixel{display.x + static_cast<int>(std::lround(fx * lastX)),
               display.y + static_cast<int>(std::lround(fy * lastY))};
}

uint32_t Geometry::displayIdFrom(const Json& message) {
  auto id = JsonLine::number(message, "id");
  if (!id) return 0;
  double whole = std::trunc(*id);
  // Outside the 64-bit range the conversion would be undefined.
  if (whole >= 0x1p63 || whole < -0x1p63) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(whole));
}

}  // namespace vorn::input
