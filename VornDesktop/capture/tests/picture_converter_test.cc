/*
 * Tests PictureConverter, which turns BGRx screen pixels into a YUV picture with a Y plane and an
 * interleaved UV plane of half the rows, optionally scaled. convert builds a picture from the
 * whole screen; update converts again only the parts PictureParts::plan gives for changed
 * rectangles; picture returns the latest one. The tests compare colours with full-range BT.601
 * values, check scaling, buffer reuse and refusal of bad sizes, and check that part-by-part
 * updates end equal to a whole conversion without altering pictures already handed out.
 */
#include "capture/PictureConverter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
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
  // Row 10, column 10 of Y; the UV plane has half the rows and interleaves Cb and Cr, so bytes 10
  // and 11 of row 5 are the Cb and Cr for that same area.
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
      // Columns 0 to 99 become red, since byte 2 is red in BGRx.
      p[0] = 0, p[1] = 0, p[2] = 255;
    }
  }
  auto buffer = converter.convert(pixels.data(), 200, 100, 200 * 4, 100, 50);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->width(), 100);
  EXPECT_EQ(buffer->height(), 50);
  // At half scale, column 10 of 100 comes from the red half (Y ≈ 76) and column 90 from the blue
  // half (Y ≈ 29).
  EXPECT_NEAR(buffer->dataY()[buffer->strideY() * 25 + 10], 76, 2);
  EXPECT_NEAR(buffer->dataY()[buffer->strideY() * 25 + 90], 29, 2);
}

TEST(PictureConverter, ReusesPooledBuffersOfOneSize) {
  PictureConverter converter;
  auto pixels = solid(32, 32, 1, 2, 3);
  // The first buffer is released when the lambda returns, so the pool can give the same buffer to
  // the next convert of that size.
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
  // Null pixels, a zero input width and an output width of 1 are each refused.
  EXPECT_FALSE(converter.convert(nullptr, 4, 4, 16, 4, 4));
  EXPECT_FALSE(converter.convert(pixels.data(), 0, 4, 16, 4, 4));
  EXPECT_FALSE(converter.convert(pixels.data(), 4, 4, 16, 1, 4));
}

std::vector<uint8_t> noise(int width, int height, unsigned seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  std::mt19937 random(seed);
  for (auto& byte : pixels) byte = static_cast<uint8_t>(random());
  return pixels;
}

// Pixels of two pictures of one size that differ by more than `tolerance`.
int differing(const rtc::PixelBuffer& a, const rtc::PixelBuffer& b, int tolerance = 0) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      count +=
          std::abs(a.dataY()[y * a.strideY() + x] - b.dataY()[y * b.strideY() + x]) > tolerance;
    }
  }
  // Rounding up covers the last chroma row and the last Cb/Cr pair of an odd-sized picture.
  for (int y = 0; y < (a.height() + 1) / 2; ++y) {
    for (int x = 0; x < (a.width() + 1) / 2 * 2; ++x) {
      count +=
          std::abs(a.dataUV()[y * a.strideUV() + x] - b.dataUV()[y * b.strideUV() + x]) > tolerance;
    }
  }
  return count;
}

// Copies `part` of `from` into `to` (both width x height BGRx pictures).
void paste(std::vector<uint8_t>& to, const std::vector<uint8_t>& from, int width,
           const PixelRect& part) {
  for (int row = part.y; row < part.y + part.height; ++row) {
    const size_t start = (static_cast<size_t>(row) * width + part.x) * 4;
    // Each row of the part is part.width × 4 contiguous bytes at the same offset in both pictures,
    // since they share a width.
    std::copy_n(from.begin() + start, part.width * 4, to.begin() + start);
  }
}

struct UpdateCase {
  const char* name;
  int width, height;  // The screen; the output is the same or smaller.
  int outWidth, outHeight;
  std::vector<PixelRect> changed;
  // Each picture handed out stays held, as by an encoder still reading it.
  bool holdPictures = false;
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class PartialUpdate : public testing::TestWithParam<UpdateCase> {};

// After changes converted part by part, the picture is the one a converter
// that sees the final screen whole makes.
TEST_P(PartialUpdate, EqualsConvertingTheWholeScreen) {
  const auto& c = GetParam();
  auto screen = noise(c.width, c.height, 1);
  PictureConverter partial;
  ASSERT_TRUE(
      partial.convert(screen.data(), c.width, c.height, c.width * 4, c.outWidth, c.outHeight));
  // Pictures held, each with what it showed when handed out.
  std::vector<std::pair<std::shared_ptr<rtc::PixelBuffer>, rtc::PixelBuffer>> held;
  unsigned seed = 2;
  for (const auto& rect : c.changed) {
    if (c.holdPictures) {
      auto picture = partial.picture();
      ASSERT_TRUE(picture);
      held.emplace_back(picture, *picture);
    }
    // A new seed for each change makes the pasted noise differ from what was there.
    paste(screen, noise(c.width, c.height, seed++), c.width, rect);
    // Only the changed rectangle is converted again, split into parts by plan for this screen
    // size.
    const auto parts = PictureParts::plan({rect}, c.width, c.height);
    ASSERT_TRUE(partial.update(screen.data(), c.width, c.height, c.width * 4, parts, c.outWidth,
                               c.outHeight));
  }
  auto got = partial.picture();
  PictureConverter whole;
  auto want = whole.convert(screen.data(), c.width, c.height, c.width * 4, c.outWidth, c.outHeight);
  ASSERT_TRUE(got && want);
  // Zero tolerance: the part-by-part picture must match a whole conversion exactly, including
  // chroma at part edges and after scaling.
  EXPECT_EQ(differing(*got, *want), 0);
  for (const auto& [picture, shown] : held) EXPECT_EQ(differing(*picture, shown), 0);
}

// The cases cover single-pixel parts, full-width and full-height parts, parts touching the edges,
// a 321 x 181 screen scaled into 320 x 180, a 640 x 360 screen scaled to 426 x 240, and
// whole-screen parts while earlier pictures are held.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialUpdate,
    testing::Values(
        UpdateCase{"one_small_part", 320, 180, 320, 180, {{33, 17, 21, 9}}},
        UpdateCase{"parts_at_odd_places",
                   320,
                   180,
                   320,
                   180,
                   {{1, 1, 1, 1}, {301, 99, 19, 81}, {0, 179, 320, 1}, {77, 0, 3, 180}}},
        UpdateCase{"odd_sized_screen", 321, 181, 320, 180, {{319, 179, 2, 2}, {5, 5, 7, 7}}},
        UpdateCase{"scaled_output", 640, 360, 426, 240, {{100, 100, 50, 30}, {0, 0, 9, 9}}},
        UpdateCase{"parts_while_pictures_are_held",
                   320,
                   180,
                   320,
                   180,
                   {{33, 17, 21, 9}, {0, 0, 320, 180}, {301, 99, 19, 81}},
                   true},
        UpdateCase{"scaled_parts_while_pictures_are_held",
                   640,
                   360,
                   426,
                   240,
                   {{100, 100, 50, 30}, {0, 0, 640, 360}, {0, 0, 9, 9}},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// before is still held when update runs, so the update must go to a different buffer, and before
// must still equal a fresh conversion of first.
TEST(PictureConverter, PicturesHandedOutAreNotWrittenAgain) {
  auto first = noise(64, 32, 7), second = noise(64, 32, 8);
  PictureConverter converter;
  auto before = converter.convert(first.data(), 64, 32, 64 * 4, 64, 32);
  PictureConverter reference;
  auto kept = reference.convert(first.data(), 64, 32, 64 * 4, 64, 32);
  const PixelRect whole{0, 0, 64, 32};
  // A single rectangle covering the whole picture is passed straight in as the parts.
  converter.update(second.data(), 64, 32, 64 * 4, std::span(&whole, 1), 64, 32);
  auto after = converter.picture();
  ASSERT_TRUE(before && after && kept);
  EXPECT_NE(before.get(), after.get());
  EXPECT_EQ(differing(*before, *kept), 0);
}

}  // namespace
}  // namespace vorn
