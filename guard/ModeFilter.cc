#include "ModeFilter.h"

#include <cmath>
#include <set>
#include <string>

namespace vorn::guard::ModeFilter {

std::vector<DisplayMode> usable(const std::vector<DisplayMode>& listed,
                                const DisplayMode& current) {
  std::vector<DisplayMode> kept;
  std::set<std::string> sizes;
  for (const auto& mode : listed) {
    if (!(std::fabs(mode.refresh - current.refresh) < 0.5)) continue;
    if (mode.width < 640 || mode.height < 480) continue;
    if (!sizes.insert(std::to_string(mode.width) + "x" + std::to_string(mode.height)).second) {
      continue;
    }
    kept.push_back(mode);
  }
  return kept;
}

}  // namespace vorn::guard::ModeFilter
