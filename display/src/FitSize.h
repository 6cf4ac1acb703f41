// The size a viewer's request turns into: never larger than asked, the
// longer side at most maxSide, each side at least minSide.
#pragma once

namespace vorn::display {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

namespace FitSize {

inline constexpr int minSide = 320;
inline constexpr int maxSide = 2560;

// The display size for a request of w × h pixels; both must be above 0.
// Scales down to fit maxSide keeping the aspect ratio (nearest, halves away
// from zero), then raises each side to minSide on its own, so very small
// requests lose their aspect ratio.
Size forRequest(int w, int h);

}  // namespace FitSize
}  // namespace vorn::display
