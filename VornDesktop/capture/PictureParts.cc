/*
 * Turns X's changed rectangles into the parts of the picture to convert again. evenCover clips
 * each rectangle to the screen with even edges. plan merges more than kMostParts covers into their
 * bounding box, and returns the whole screen once they cover more than kMostShare of it.
 */
#include "capture/PictureParts.h"

#include <algorithm>

namespace vorn::PictureParts {

PixelRect evenCover(const PixelRect& rect, int width, int height) {
  if (rect.empty()) return {};
  // Example: x 3, width 4 gives left 2 and right 8; a right past the edge is clamped to it, so it
  // may be odd.
  const int left = std::max(0, rect.x) & ~1;
  const int top = std::max(0, rect.y) & ~1;
  const int right = std::min(width, (rect.x + rect.width + 1) & ~1);
  const int bottom = std::min(height, (rect.y + rect.height + 1) & ~1);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

std::vector<PixelRect> plan(const std::vector<PixelRect>& changed, int width, int height) {
  std::vector<PixelRect> parts;
  for (const auto& rect : changed) {
    const PixelRect cover = evenCover(rect, width, height);
    if (!cover.empty()) parts.push_back(cover);
  }
  if (parts.empty()) return parts;
  const PixelRect whole{0, 0, width, height};
  if (parts.size() > kMostParts) {
    int left = width, top = height, right = 0, bottom = 0;
    for (const auto& part : parts) {
      left = std::min(left, part.x);
      top = std::min(top, part.y);
      right = std::max(right, part.x + part.width);
      bottom = std::max(bottom, part.y + part.height);
    }
    parts = {PixelRect{left, top, right - left, bottom - top}};
  }
  double area = 0;
  for (const auto& part : parts) area += static_cast<double>(part.width) * part.height;
  // Overlapping parts are each counted in full, so the sum can exceed the area they really cover.
  if (area > kMostShare * width * height) return {whole};
  return parts;
}

}  // namespace vorn::PictureParts
