// Which display modes suit the desktop: a pure filter over the modes an output lists.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn::guard {

struct DisplayMode {
  int64_t id = 0;  // The RandR mode XID.
  int width = 0, height = 0;
  double refresh = 0;  // Hz.
  bool operator==(const DisplayMode&) const = default;
};

namespace ModeFilter {

// Keeps, in the given order, the modes within 0.5 Hz of the current refresh
// rate, at least 640x480, and the first of each size. (Every X mode is scaled
// the same way and usable for the desktop.)
std::vector<DisplayMode> usable(const std::vector<DisplayMode>& listed, const DisplayMode& current);

}  // namespace ModeFilter
}  // namespace vorn::guard
