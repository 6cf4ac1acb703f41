/*
 * Blends a premultiplied ARGB pointer image into a picture of 4-byte pixels, clipping rows and
 * columns to the picture; the fourth byte of each pixel is left alone.
 */
#include "capture/CursorOverlay.h"

#include <algorithm>

namespace vorn::CursorOverlay {

void draw(uint8_t* picture, int width, int height, int stride, const PointerImage& image, int x,
          int y) {
  // A pixel buffer shorter than width times height draws nothing.
  if (!picture || image.pixels.size() < static_cast<size_t>(image.width) * image.height) return;
  const int left = x - image.hotX;
  const int top = y - image.hotY;
  const int fromRow = std::max(0, -top), toRow = std::min(image.height, height - top);
  // E.g. x=2 and hotX=5 give left=-3, so drawing starts at image column 3.
  const int fromCol = std::max(0, -left), toCol = std::min(image.width, width - left);
  for (int row = fromRow; row < toRow; ++row) {
    uint8_t* out = picture + static_cast<size_t>(top + row) * stride;
    const uint32_t* in = image.pixels.data() + static_cast<size_t>(row) * image.width;
    for (int col = fromCol; col < toCol; ++col) {
      const uint32_t pixel = in[col];
      const uint32_t alpha = pixel >> 24;
      if (alpha == 0) continue;
      uint8_t* target = out + static_cast<size_t>(left + col) * 4;
      const uint32_t keep = 255 - alpha;
      // Premultiplied "over": out = source + target * (1 - alpha).
      target[0] = static_cast<uint8_t>((pixel & 0xff) + (target[0] * keep + 127) / 255);
      target[1] = static_cast<uint8_t>(((pixel >> 8) & 0xff) + (target[1] * keep + 127) / 255);
      target[2] = static_cast<uint8_t>(((pixel >> 16) & 0xff) + (target[2] * keep + 127) / 255);
    }
  }
}

}  // namespace vorn::CursorOverlay
