/*
 * Tests the still encoder on synthetic NV12 pictures. It checks that the size is scaled to the
 * longest edge, that WebP is chosen only on request, that a picture too large for stillMaxBytes is
 * shrunk down the ladder, and that the pointer is drawn. Two helpers build the pictures: flat
 * makes one colour and noisy makes blocky noise. JPEG results are decoded back to RGB with
 * libjpeg-turbo so their pixels can be read, and WebP results are checked through the WebP header.
 */
#include "capture/StillEncoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <random>

namespace vorn {
namespace {

// A flat NV12 picture of one full-range colour.
rtc::PixelBuffer flat(int width, int height, uint8_t y, uint8_t cb, uint8_t cr) {
  rtc::PixelBuffer buffer(width, height);
  for (int row = 0; row < height; ++row)
    std::fill_n(buffer.dataY() + row * buffer.strideY(), width, y);
  // The chroma plane has one row per two luma rows, rounded up, so an odd height such as 1 still
  // gets one chroma row.
  for (int row = 0; row < (height + 1) / 2; ++row) {
    uint8_t* uv = buffer.dataUV() + row * buffer.strideUV();
    // Each chroma row holds interleaved Cb, Cr pairs, one pair per 2 x 2 luma block.
    for (int col = 0; col < (width + 1) / 2; ++col) uv[2 * col] = cb, uv[2 * col + 1] = cr;
  }
  return buffer;
}

// Noise in 6 x 6 blocks, coarse enough to survive the shrinking to 1280 wide.
rtc::PixelBuffer noisy(int width, int height) {
  rtc::PixelBuffer buffer(width, height);
  // The fixed seed gives every run the same noise, so the step of the ladder the encoder lands on
  // is repeatable.
  std::mt19937 random(7);
  // One Y, Cb, Cr triple per 6 x 6 block; the +1 covers the partial block at the right and bottom
  // edges, e.g. 1920 x 1080 gives 321 x 181 triples.
  std::vector<uint8_t> blocks(static_cast<size_t>(width / 6 + 1) * (height / 6 + 1) * 3);
  for (auto& b : blocks) b = static_cast<uint8_t>(random());
  const int across = width / 6 + 1;
  auto block = [&](int col, int row, int k) {
    // The pixel's block column is col / 6 and its block row is row / 6; k picks the channel.
    return blocks[((row / 6) * across + col / 6) * 3 + k];
  };
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col)
      buffer.dataY()[row * buffer.strideY() + col] = block(col, row, 0);
  }
  for (int row = 0; row < (height + 1) / 2; ++row) {
    for (int col = 0; col < (width + 1) / 2; ++col) {
      // The chroma sample for (col, row) takes the block of luma pixel (2 col, 2 row), so colour
      // changes on the same block edges as brightness.
      buffer.dataUV()[row * buffer.strideUV() + 2 * col] = block(2 * col, 2 * row, 1);
      buffer.dataUV()[row * buffer.strideUV() + 2 * col + 1] = block(2 * col, 2 * row, 2);
    }
  }
  return buffer;
}

struct SizeCase {
  int width, height, wantWidth, wantHeight;
};

class StillSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(StillSizes, ScaleToTheLongestEdgeWithoutEnlarging) {
  const auto& c = GetParam();
  // Mid-grey in all three planes, no cursor, and false for JPEG.
  auto still = StillEncoder::encode(flat(c.width, c.height, 128, 128, 128), std::nullopt, false);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->width, c.wantWidth);
  EXPECT_EQ(still->height, c.wantHeight);
  // Every size must also come in under the byte limit.
  EXPECT_LE(still->data.size(), static_cast<size_t>(stillMaxBytes));
}

// 3024 x 1964 shrinks to 1280 wide with height 1964 * 1280 / 3024 = 831.3, kept as 831. The
// portrait case mirrors it, and 1280 x 800 is already within the limit. A 1 x 1 picture is
// expected back as 2 x 2.
INSTANTIATE_TEST_SUITE_P(Sizes, StillSizes,
                         testing::Values(SizeCase{3024, 1964, 1280, 831},
                                         SizeCase{1280, 800, 1280, 800},
                                         SizeCase{1964, 3024, 831, 1280}, SizeCase{1, 1, 2, 2}));

TEST(StillEncoder, ChoosesWebpOnlyWhenAsked) {
  auto picture = flat(320, 200, 200, 100, 150);
  auto webp = StillEncoder::encode(picture, std::nullopt, true);
  ASSERT_TRUE(webp);
  EXPECT_EQ(webp->mime, "image/webp");
  int w = 0, h = 0;
  // WebPGetInfo parses only the header; success shows the bytes are WebP, and the width shows 320
  // was kept unscaled.
  EXPECT_TRUE(WebPGetInfo(webp->data.data(), webp->data.size(), &w, &h));
  EXPECT_EQ(w, 320);
  auto jpeg = StillEncoder::encode(picture, std::nullopt, false);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->mime, "image/jpeg");
  // 0xff 0xd8 is the JPEG start-of-image marker.
  EXPECT_EQ(jpeg->data[0], 0xff);
  EXPECT_EQ(jpeg->data[1], 0xd8);
}

TEST(StillEncoder, NoisyPictureWalksDownTheLadderUntilItFits) {
  // Coarse noise does not fit as JPEG at 1280 x 720 even at the lowest
  // quality: the picture is shrunk to 0.75 or 0.5625 of that. WebP packs it
  // tighter and fits at one of the sizes of the ladder.
  struct Case {
    bool webp;
    std::vector<int> widths;
  };
  // JPEG may land only on 960 or 720 (0.75 and 0.5625 of 1280), while WebP may fit at any of the
  // three widths.
  for (const Case& c : {Case{false, {960, 720}}, Case{true, {1280, 960, 720}}}) {
    SCOPED_TRACE(c.webp ? "webp" : "jpeg");
    auto still = StillEncoder::encode(noisy(1920, 1080), std::nullopt, c.webp);
    ASSERT_TRUE(still);
    EXPECT_LE(still->data.size(), static_cast<size_t>(stillMaxBytes));
    EXPECT_NE(std::find(c.widths.begin(), c.widths.end(), still->width), c.widths.end())
        << still->width;
    // The 16:9 shape must survive every step: 1280 x 720, 960 x 540, 720 x 405.
    EXPECT_EQ(still->height * 16, still->width * 9);
  }
}

// Decompresses a JPEG still into tightly packed RGB of width * height * 3 bytes; a pitch of 0 lets
// libjpeg-turbo use width * 3. It is meant for JPEG data only.
std::vector<uint8_t> decode(const StillEncoder::Still& still) {
  tjhandle handle = tjInitDecompress();
  std::vector<uint8_t> rgb(static_cast<size_t>(still.width) * still.height * 3);
  tjDecompress2(handle, still.data.data(), still.data.size(), rgb.data(), still.width, 0,
                still.height, TJPF_RGB, 0);
  tjDestroy(handle);
  return rgb;
}

TEST(StillEncoder, DrawsTheVisiblePointerWithItsHotSpotOnThePosition) {
  StillEncoder::Cursor cursor;
  cursor.image.width = cursor.image.height = 16;
  cursor.image.pixels.assign(256, 0xffff0000);  // Opaque red.
  cursor.w = 0.25;                              // 16 px of a 64 px wide picture.
  cursor.h = 0.25;
  // The pointer sits at the picture's origin, so the red square should cover the top-left 16 x 16
  // pixels.
  cursor.state = CursorState{0, 0, true, "a"};
  // Full-range Y 255 with neutral chroma 128 is white.
  const auto picture = flat(64, 64, 255, 128, 128);  // White.
  struct Case {
    const char* name;
    bool visible;
    bool redAtCorner;
  };
  for (const Case& c : {Case{"visible", true, true}, Case{"hidden", false, false}}) {
    SCOPED_TRACE(c.name);
    cursor.state.visible = c.visible;
    auto still = StillEncoder::encode(picture, cursor, false);
    ASSERT_TRUE(still);
    auto rgb = decode(*still);
    // Pixel (4, 4) lies inside the 16 px square at the corner and (40, 40) lies well outside it;
    // the offset is (row * 64 + col) * 3.
    const uint8_t* corner = &rgb[(4 * 64 + 4) * 3];
    const uint8_t* away = &rgb[(40 * 64 + 40) * 3];
    // The thresholds are loose because JPEG is lossy; red means a high R with a low G.
    EXPECT_EQ(corner[0] > 200 && corner[1] < 80, c.redAtCorner);
    EXPECT_GT(away[1], 200);  // Stays white away from the pointer.
  }
}

}  // namespace
}  // namespace vorn
