// The x264 encoder's rate control and refinement, on pictures made here.
#include "FixedRate.h"
#include "vorn/rtc/DefaultCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace vorn::rtc {
namespace {

constexpr int kWidth = 640, kHeight = 360;

// A picture of fresh noise: the worst content, it always wants more bits.
std::shared_ptr<PixelBuffer> noise(uint32_t seed) {
  auto picture = std::make_shared<PixelBuffer>(kWidth, kHeight);
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint8_t>(state);
  };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) picture->dataY()[y * picture->strideY() + x] = next();
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth; ++x) picture->dataUV()[y * picture->strideUV() + x] = 128;
  return picture;
}

// A page of small text: cells of 8 × 16 pixels on white, each with a few
// dark strokes of its own; `scroll` pixels further down the page.
std::shared_ptr<PixelBuffer> text(int scroll = 0) {
  auto picture = std::make_shared<PixelBuffer>(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      int row = y + scroll;
      uint32_t cell = static_cast<uint32_t>((row / 16) * 997 + (x / 8)) * 2654435761u;
      int cx = x % 8, cy = row % 16;
      bool inGlyph = cx >= 1 && cx <= 5 && cy >= 3 && cy <= 13;
      bool stroke = inGlyph && (((cell >> (cx + 3)) & 1 && (cy == 3 || cy == 8 || cy == 13)) ||
                                ((cell >> (cy + 8)) & 1 && (cx == 1 || cx == 5)));
      picture->dataY()[y * picture->strideY() + x] = stroke ? 20 : 235;
    }
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth; ++x) picture->dataUV()[y * picture->strideUV() + x] = 128;
  return picture;
}

struct Encoded {
  int64_t bytes = 0;
  int qp = -1;
};

class X264Encoding : public ::testing::Test {
 protected:
  void start(unsigned kbps, unsigned fps) {
    encoder_ = testing::makeBaselineX264();
    encoder_->setCallback([this](const EncodedImage& image, const CodecSpecificInfo*) {
      out_.push_back({static_cast<int64_t>(image.buffer.size()), image.qp});
      return true;
    });
    ASSERT_EQ(testing::startAtFixedRate(*encoder_, kWidth, kHeight, kbps, fps), kVideoCodecOk);
  }
  std::unique_ptr<VideoEncoder> encoder_;
  std::vector<Encoded> out_;
};

TEST_F(X264Encoding, TheRateHoldsWhateverTheFrameRateTheScreenGives) {
  // Told 60 frames a second, given 15 or 30: busy content still gets the rate.
  for (int64_t fps : {15, 30, 60}) {
    start(1000, 60);
    const int seconds = 2;
    for (int i = 0; i < seconds * fps; ++i)
      encoder_->encode(
          {noise(static_cast<uint32_t>(i)), 1'000'000'000LL + i * 1'000'000'000LL / fps}, nullptr,
          {FrameType::Delta});
    ASSERT_EQ(out_.size(), static_cast<size_t>(seconds * fps));
    int64_t bytes = 0;
    for (size_t i = 1; i < out_.size(); ++i) bytes += out_[i].bytes;  // Without the key frame.
    double kbps = bytes * 8.0 / seconds / 1000;
    EXPECT_GT(kbps, 700) << fps << " fps";
    EXPECT_LT(kbps, 1150) << fps << " fps";
    out_.clear();
  }
}

// x264 keeps the frame rate it was opened with and lets a picture shown for
// a shorter time be coarser: told the preset's 60 while the screen gives 30,
// scrolling text would come out coarser than told 30, at a rate with room
// for both.
TEST_F(X264Encoding, ScrollingTextGetsTheQuantiserOfTheFrameRateTheScreenGives) {
  const int fps = 30, seconds = 3;
  double meanQp[2] = {};
  unsigned told[2] = {30, 60};
  for (int run = 0; run < 2; ++run) {
    start(20000, told[run]);
    for (int i = 0; i < seconds * fps; ++i)
      encoder_->encode({text(3 * i), 1'000'000'000LL + i * 1'000'000'000LL / fps}, nullptr,
                       {FrameType::Delta});
    ASSERT_EQ(out_.size(), static_cast<size_t>(seconds * fps));
    // The last second, once the encoder knows the pictures' rate.
    int sum = 0;
    for (int i = (seconds - 1) * fps; i < seconds * fps; ++i) sum += out_[i].qp;
    meanQp[run] = static_cast<double>(sum) / fps;
    out_.clear();
  }
  EXPECT_NEAR(meanQp[1], meanQp[0], 1.0) << "told 30: " << meanQp[0] << ", told 60: " << meanQp[1];
}

// A still screen gives the same picture once a second (the repeat). Making up
// for such long pictures must never drive the quantiser to 0 (with it the
// viewer stopped showing pictures).
TEST_F(X264Encoding, APictureASecondIsNeverCodedLossless) {
  start(20000, 60);
  for (int i = 0; i < 6; ++i)
    encoder_->encode({text(), 1'000'000'000LL + i * 1'000'000'000LL}, nullptr, {FrameType::Delta});
  ASSERT_EQ(out_.size(), 6u);
  for (size_t i = 0; i < out_.size(); ++i) EXPECT_GT(out_[i].qp, 0) << "picture " << i;
}

TEST_F(X264Encoding, RefiningAStillPictureSharpensItWithinTheRate) {
  const unsigned kbps = 8000;
  start(kbps, 30);
  auto picture = text();
  int64_t t = 1'000'000'000;
  // Busy content, then the text stops still: it came out blurred.
  for (int i = 0; i < 10; ++i, t += 33'000'000)
    encoder_->encode({noise(static_cast<uint32_t>(i)), t}, nullptr, {FrameType::Delta});
  encoder_->encode({picture, t}, nullptr, {FrameType::Delta});
  int blurred = out_.back().qp;
  // The same picture again, 120 ms apart.
  const int64_t gapNs = 120'000'000;
  for (int pass = 0; pass < 3; ++pass) {
    t += gapNs;
    encoder_->refine({picture, t});
  }
  ASSERT_EQ(out_.size(), 14u);
  int finest = blurred;
  int64_t spent = 0;
  for (size_t i = 11; i < out_.size(); ++i) {
    // The first pass mostly refills the rate buffer the busy picture emptied.
    if (i > 11) {
      EXPECT_LT(out_[i].qp, blurred) << "pass " << i - 10;
    }
    finest = std::min(finest, out_[i].qp);
    spent += out_[i].bytes;
  }
  EXPECT_LE(finest, blurred - 10);
  // Each pass takes at most what the link carried during twice its pause.
  EXPECT_LE(spent, 3 * static_cast<int64_t>(kbps * 1000 / 8 * 2 * gapNs / 1e9) * 12 / 10);
}

// The benchmarks' quality switch: off, the encoder says nothing; on, closing
// it gives the means of x264's own PSNR and SSIM over the pictures it made,
// which tell sharp text at a high rate from noise at a low one.
TEST_F(X264Encoding, TheQualitySwitchReportsPsnrAndSsimWhenTheEncoderCloses) {
  struct Case {
    const char* switchValue;
    bool busy;
    unsigned kbps;
  };
  const Case cases[] = {{nullptr, false, 8000}, {"1", false, 8000}, {"1", true, 300}};
  std::vector<double> psnr, ssim;
  for (const auto& c : cases) {
    if (c.switchValue) {
      setenv("VORN_ENCODER_QUALITY", c.switchValue, 1);
    } else {
      unsetenv("VORN_ENCODER_QUALITY");
    }
    start(c.kbps, 30);
    int64_t t = 1'000'000'000;
    for (int i = 0; i < 12; ++i, t += 33'000'000)
      encoder_->encode({c.busy ? noise(static_cast<uint32_t>(i)) : text(), t}, nullptr,
                       {FrameType::Delta});
    ::testing::internal::CaptureStderr();
    encoder_->releaseEncoder();
    std::string said = ::testing::internal::GetCapturedStderr();
    unsetenv("VORN_ENCODER_QUALITY");
    if (!c.switchValue) {
      EXPECT_EQ(said, "");
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m,
                                  std::regex("x264 画质：12 帧，PSNR Y 平均 ([0-9.]+) dB，SSIM Y "
                                             "平均 (0\\.[0-9]+)（([0-9.]+) dB）")))
        << said;
    psnr.push_back(std::stod(m[1]));
    ssim.push_back(std::stod(m[2]));
    EXPECT_GT(std::stod(m[3]), 0.0);
  }
  ASSERT_EQ(psnr.size(), 2u);
  // Text at a high rate against noise at a low one.
  EXPECT_GT(psnr[0], 35.0);
  EXPECT_GT(ssim[0], 0.95);
  EXPECT_LT(psnr[1], psnr[0] - 10);
  EXPECT_LT(ssim[1], ssim[0] - 0.2);
}

}  // namespace
}  // namespace vorn::rtc
