// Viewer fractions to screen pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "vorn/json_line.h"

namespace vorn::input {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Pixel {
  int x = 0, y = 0;
  bool operator==(const Pixel&) const = default;
};

namespace Geometry {

// The pixel for a message's "x" and "y" (fractions of the display's width and
// height, clamped into [0, 1]): 0 is the first pixel, 1 the last one, values
// between are rounded to the nearest pixel. Nothing when either is missing,
// not a number or not finite.
std::optional<Pixel> pointIn(const Json& message, const PixelRect& display);

// The display id of a "display" command: the unsigned 32-bit value of the
// number "id" (fractions cut off, negative values wrapped), or 0 (the main
// display) when it is missing, not a number or too large to wrap.
uint32_t displayIdFrom(const Json& message);

}  // namespace Geometry
}  // namespace vorn::input
