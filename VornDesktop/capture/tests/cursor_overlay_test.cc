/*
 * Checks CursorOverlay::draw on a 4 x 4 grey BGRx picture. A 2 x 2 pointer of one premultiplied
 * ARGB colour is blended over the picture, with its hot spot at the given point, and pointer
 * pixels falling outside the picture are cut off.
 */
#include "capture/CursorOverlay.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

// A 4 x 4 grey picture (BGRx) with a 2 x 2 pointer whose hot spot is (1, 1).
struct Picture {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(4 * 4 * 4, 100);
  // Byte 0 of each 4-byte pixel is blue and byte 2 is red, as in BGRx order.
  uint8_t blue(int x, int y) const { return pixels[(y * 4 + x) * 4]; }
  uint8_t red(int x, int y) const { return pixels[(y * 4 + x) * 4 + 2]; }
};

PointerImage pointer(uint32_t pixel) {
  PointerImage image;
  image.width = image.height = 2;
  image.hotX = image.hotY = 1;
  image.pixels.assign(4, pixel);
  return image;
}

struct BlendCase {
  const char* name;
  uint32_t pixel;  // Premultiplied ARGB.
  int red, blue;   // Expected at a covered point.
};

class Blending : public testing::TestWithParam<BlendCase> {};

TEST_P(Blending, MixesPremultipliedOver) {
  Picture picture;
  // Stride 16 is 4 pixels of 4 bytes; with hot spot (1, 1) placed at (2, 2), the pointer covers
  // pixels (1, 1) to (2, 2).
  CursorOverlay::draw(picture.pixels.data(), 4, 4, 16, pointer(GetParam().pixel), 2, 2);
  EXPECT_NEAR(picture.red(1, 1), GetParam().red, 1);
  EXPECT_NEAR(picture.blue(1, 1), GetParam().blue, 1);
  EXPECT_EQ(picture.red(0, 0), 100);  // Outside the pointer.
  EXPECT_EQ(picture.red(3, 3), 100);
}

// halfRed: red is 0x80 = 128 plus 100 × (255 − 128) / 255 ≈ 50, which gives 178; blue is only that
// 50.
INSTANTIATE_TEST_SUITE_P(Pixels, Blending,
                         testing::Values(BlendCase{"opaqueRed", 0xffff0000, 255, 0},
                                         BlendCase{"transparent", 0x00000000, 100, 100},
                                         BlendCase{"halfRed", 0x80800000, 128 + 50, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CursorOverlay, CutsOffWhatLeavesThePicture) {
  Picture picture;
  // At (0, 0) the pointer spans (−1, −1) to (0, 0), so only pixel (0, 0) is inside; at (4, 4) only
  // (3, 3) is.
  CursorOverlay::draw(picture.pixels.data(), 4, 4, 16, pointer(0xffff0000), 0, 0);
  EXPECT_EQ(picture.red(0, 0), 255);
  EXPECT_EQ(picture.red(1, 1), 100);
  Picture corner;
  CursorOverlay::draw(corner.pixels.data(), 4, 4, 16, pointer(0xffff0000), 4, 4);
  EXPECT_EQ(corner.red(3, 3), 255);
  EXPECT_EQ(corner.red(2, 2), 100);
}

}  // namespace
}  // namespace vorn
