#include "capture/WindowCovers.h"

namespace vorn::WindowCovers {

// Keeps, in list order, the frames of windows owned by `parent` and kept above the rest; an
// unknown pid never matches.
std::vector<Window> covers(const std::vector<TopWindow>& windows, pid_t parent) {
  std::vector<Window> kept;
  for (const auto& window : windows) {
    if (window.pid <= 0 || window.pid != parent) continue;
    if (window.overrideRedirect || window.above) kept.push_back(window.frame);
  }
  return kept;
}

}  // namespace vorn::WindowCovers
