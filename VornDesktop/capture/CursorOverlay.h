// Draws a pointer image into a BGRx picture (X grabs never contain the pointer).
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

// A pointer image: premultiplied ARGB, one 32-bit value per pixel, row by row.
struct PointerImage {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  std::vector<uint32_t> pixels;
};

namespace CursorOverlay {

// Blends `image` over the picture so that its hot spot lands on (x, y),
// given in the picture's pixels; parts outside the picture are cut off.
void draw(uint8_t* picture, int width, int height, int stride, const PointerImage& image, int x,
          int y);

}  // namespace CursorOverlay
}  // namespace vorn
