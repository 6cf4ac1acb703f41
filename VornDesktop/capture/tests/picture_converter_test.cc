#include "capture/PictureConverter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vorn {
namespace {

std::vector<uint8_t> solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
    pixels[i + 3] = 0;  // X leaves the fourth byte undefined.
  }
  return pixels;
}

struct ColourCase {
  const char* name;
  uint8_t r, g, b;
  int y, cb, cr;  // Full-range BT.601.
};

class ColourConversion : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourConversion, GivesFullRangeValues) {
  const auto& c = GetParam();
  PictureConverter converter;
  auto pixels = solid(64, 32, c.r, c.g, c.b);
  auto buffer = converter.convert(pixels.data(), 64, 32, 64 * 4, 64, 32);
  ASSERT_TRUE(buffer);
  EXPECT_NEAR(buffer->dataY()[buffer->strideY() * 10 + 10], c.y, 2);
  EXPECT_NEAR(buffer->dataUV()[buffer->strideUV() * 5 + 10], c.cb, 2);
  EXPECT_NEAR(buffer->dataUV()[buffer->strideUV() * 5 + 11], c.cr, 2);
}

INSTANTIATE_TEST_SUITE_P(Colours, ColourConversion,
                         testing::Values(ColourCase{"white", 255, 255, 255, 255, 128, 128},
                                         ColourCase{"black", 0, 0, 0, 0, 128, 128},
                                         ColourCase{"red", 255, 0, 0, 76, 85, 255},
                                         ColourCase{"green", 0, 255, 0, 150, 44, 21},
                                         ColourCase{"blue", 0, 0, 255, 29, 255, 107},
                                         ColourCase{"grey", 128, 128, 128, 128, 128, 128}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureConverter, ScalesToTheWantedSizeKeepingContent) {
  PictureConverter converter;
  // Left half red, right half blue.
  auto pixels = solid(200, 100, 0, 0, 255);
  for (int row = 0; row < 100; ++row) {
    for (int col = 0; col < 100; ++col) {
      uint8_t* p = &pixels[(static_cast<size_t>(row) * 200 + col) * 4];
      p[0] = 0, p[1] = 0, p[2] = 255;
    }
  }
  auto buffer = converter.convert(pixels.data(), 200, 100, 200 * 4, 100, 50);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->width(), 100);
  EXPECT_EQ(buffer->height(), 50);
  EXPECT_NEAR(buffer->dataY()[buffer->strideY() * 25 + 10], 76, 2);
  EXPECT_NEAR(buffer->dataY()[buffer->strideY() * 25 + 90], 29, 2);
}

TEST(PictureConverter, ReusesPooledBuffersOfOneSize) {
  PictureConverter converter;
  auto pixels = solid(32, 32, 1, 2, 3);
  const void* first = [&] {
    auto buffer = converter.convert(pixels.data(), 32, 32, 128, 32, 32);
    return static_cast<const void*>(buffer.get());
  }();
  auto again = converter.convert(pixels.data(), 32, 32, 128, 32, 32);
  EXPECT_EQ(static_cast<const void*>(again.get()), first);
}

TEST(PictureConverter, RefusesEmptyInputAndTinyOutput) {
  PictureConverter converter;
  auto pixels = solid(4, 4, 0, 0, 0);
  EXPECT_FALSE(converter.convert(nullptr, 4, 4, 16, 4, 4));
  EXPECT_FALSE(converter.convert(pixels.data(), 0, 4, 16, 4, 4));
  EXPECT_FALSE(converter.convert(pixels.data(), 4, 4, 16, 1, 4));
}

}  // namespace
}  // namespace vorn
