// Rectangles of the guard's protocol: pixels, origin at the top-left corner of
// the main display, y growing downwards.
#pragma once

#include "vorn/json_line.h"

#include <optional>

namespace vorn::guard {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// An object with numbers "x", "y", "w", "h" and w, h > 0; anything else gives nothing.
inline std::optional<Rect> rectOf(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = JsonLine::number(value, "x"), y = JsonLine::number(value, "y");
  auto w = JsonLine::number(value, "w"), h = JsonLine::number(value, "h");
  if (!x || !y || !w || !h || !(*w > 0) || !(*h > 0)) return std::nullopt;
  return Rect{*x, *y, *w, *h};
}

}  // namespace vorn::guard
