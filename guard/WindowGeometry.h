// Pure geometry of window arrangement: which area a window lies in and where
// it goes in the target area.
#pragma once

#include "Rect.h"

namespace vorn::guard::WindowGeometry {

// Whether the point lies in the area: the left and top edges belong to it,
// the right and bottom edges do not.
bool contains(const Rect& area, double x, double y);

// Whether the frame's centre lies in the area.
bool centreIn(const Rect& frame, const Rect& area);

// Maps a frame from the source area into the target area, keeping its relative
// position and proportion: it never grows past the target and is pushed inside
// it. Sides of the source of 1 or less count as 1. The result is integral:
// origin rounded down, far edges rounded up.
Rect map(const Rect& frame, const Rect& source, const Rect& target);

}  // namespace vorn::guard::WindowGeometry
