// Which parts of the screen picture to take again after a change.
//
// X reports a change as a list of rectangles. Each is cut to the screen and
// widened to even coordinates (one NV12 chroma sample covers 2 x 2 pixels, so
// converting a part alone gives the same pixels as converting the whole).
// Many small rectangles cost a server round trip each and become their
// bounding box; when most of the screen changed, the whole screen is taken.
#pragma once

#include <cstddef>
#include <vector>

namespace vorn {

// A rectangle of a picture, in pixels.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelRect&) const = default;
};

namespace PictureParts {

// More rectangles than this become their bounding box.
inline constexpr size_t kMostParts = 8;
// Parts covering more than this share of the screen become the whole screen.
inline constexpr double kMostShare = 0.5;

// `rect` cut to a width x height picture and widened to even coordinates
// (an edge of the picture may stay odd); empty when it misses the picture.
PixelRect evenCover(const PixelRect& rect, int width, int height);

// The parts to take again for the changed rectangles of a width x height
// screen: none for no change, else even covers, possibly merged.
std::vector<PixelRect> plan(const std::vector<PixelRect>& changed, int width, int height);

}  // namespace PictureParts
}  // namespace vorn
