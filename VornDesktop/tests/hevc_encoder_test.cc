// The HEVC encoder's key-frame, parameter-set and rate rules, driven with a
// software session in place of the hardware.
#include "HevcEncoder.h"
#include "X265Session.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using testing::X265Record;

// Drives a DesktopHevcEncoder whose sessions come from x265Maker and collects every delivered
// image. The record shows what the encoder asked of its sessions.
struct Harness {
  std::shared_ptr<X265Record> record = std::make_shared<X265Record>();
  DesktopHevcEncoder encoder{testing::x265Maker(record)};
  std::vector<rtc::EncodedImage> images;
  std::map<int, std::shared_ptr<rtc::PixelBufferPool>> pools;

  Harness(int width = 320, int height = 240) {
    // Every delivery must carry HEVC codec info.
    encoder.setCallback([this](const rtc::EncodedImage& image, const rtc::CodecSpecificInfo* info) {
      EXPECT_NE(dynamic_cast<const HevcCodecInfo*>(info), nullptr);
      images.push_back(image);
      return true;
    });
    rtc::VideoEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.startBitrate = 1000;
    settings.maxFramerate = 30;
    // The settings size is only a start value, since sessions follow the picture size, as
    // EncodesAtThePictureSizeNotTheSettingsSize checks.
    encoder.startEncode(settings, 4);
  }
  int frame(int width, int height, std::vector<rtc::FrameType> types = {rtc::FrameType::Delta}) {
    // One pool per size, keyed as width*100000+height, e.g. 32000240 for 320x240.
    auto& pool = pools[width * 100000 + height];
    if (!pool) pool = rtc::PixelBufferPool::create(width, height);
    auto buffer = pool->take();
    // Luma is seven times the number of images so far, so successive frames differ; the uint8 cast
    // wraps larger values.
    std::fill(buffer->dataY(), buffer->dataY() + buffer->strideY() * height,
              static_cast<uint8_t>(images.size() * 7));
    std::fill(buffer->dataUV(), buffer->dataUV() + buffer->strideUV() * (height / 2), 128);
    return encoder.encode({buffer, rtc::uptimeNanoseconds()}, nullptr, types);
  }
};

// Key frames must begin with the parameter sets; after a start code this tests the header byte of
// the first unit.
bool startsWithVps(const rtc::EncodedImage& image) {
  auto& b = image.buffer;
  return b.size() > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1 && (b[4] & 0x7e) == 0x40;
}

// The session hands out length-prefixed units, so a leading 00 00 00 01 shows the encoder rewrote
// them with start codes.
bool annexB(const rtc::EncodedImage& image) {
  auto& b = image.buffer;
  return b.size() > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1;
}

TEST(DesktopHevcEncoder, KeyFramesCarryParameterSetsAndComeWhenDue) {
  Harness h;
  struct Step {
    int width, height;
    std::vector<rtc::FrameType> types;
    bool key;
    int sessions;
  };
  // Expected key flag and session count after each frame in turn. A requested key frame keeps the
  // session, while a size change makes a new one.
  std::vector<Step> steps{
      {320, 240, {rtc::FrameType::Delta}, true, 1},   // First frame after creation.
      {320, 240, {rtc::FrameType::Delta}, false, 1},  // Same size keeps the session.
      {320, 240, {rtc::FrameType::Key}, true, 1},     // The receiver asked for one.
      {320, 240, {rtc::FrameType::Delta}, false, 1},
      {640, 360, {rtc::FrameType::Delta}, true, 2},  // New size: new session.
      {640, 360, {rtc::FrameType::Delta}, false, 2},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    auto& s = steps[i];
    ASSERT_EQ(h.frame(s.width, s.height, s.types), rtc::kVideoCodecOk);
    ASSERT_EQ(h.images.size(), i + 1);
    auto& image = h.images.back();
    EXPECT_EQ(image.frameType == rtc::FrameType::Key, s.key);
    EXPECT_EQ(startsWithVps(image), s.key);
    EXPECT_TRUE(annexB(image));
    EXPECT_EQ(image.encodedWidth, s.width);
    EXPECT_EQ(image.encodedHeight, s.height);
    EXPECT_EQ(image.contentType, rtc::VideoContentType::Screenshare);
    EXPECT_EQ(h.record->sessionsMade, s.sessions);
  }
}

TEST(DesktopHevcEncoder, FailedSubmissionRebuildsWithAKeyFrame) {
  Harness h;
  ASSERT_EQ(h.frame(320, 240), rtc::kVideoCodecOk);
  ASSERT_EQ(h.frame(320, 240), rtc::kVideoCodecOk);
  // The third submission fails and returns an error. The next frame comes from a second session as
  // a key frame with parameter sets.
  h.record->failNextSubmissions = 1;
  EXPECT_EQ(h.frame(320, 240), rtc::kVideoCodecError);
  ASSERT_EQ(h.frame(320, 240), rtc::kVideoCodecOk);
  EXPECT_EQ(h.record->sessionsMade, 2);
  EXPECT_EQ(h.images.back().frameType, rtc::FrameType::Key);
  EXPECT_TRUE(startsWithVps(h.images.back()));
}

TEST(DesktopHevcEncoder, NoSessionMeansAnErrorForThatFrame) {
  Harness h;
  // With no session the frame fails, and the next successful frame is still a key frame.
  h.record->refuseSessions = true;
  EXPECT_EQ(h.frame(320, 240), rtc::kVideoCodecError);
  h.record->refuseSessions = false;
  EXPECT_EQ(h.frame(320, 240), rtc::kVideoCodecOk);
  EXPECT_EQ(h.images.back().frameType, rtc::FrameType::Key);
}

TEST(DesktopHevcEncoder, EncodesAtThePictureSizeNotTheSettingsSize) {
  Harness h(1920, 1080);
  ASSERT_EQ(h.frame(320, 240), rtc::kVideoCodecOk);
  ASSERT_EQ(h.record->specs.size(), 1u);
  EXPECT_EQ(h.record->specs[0].width, 320);
  EXPECT_EQ(h.record->specs[0].height, 240);
  EXPECT_TRUE(h.record->specs[0].lowLatencyRateControl);
}

TEST(DesktopHevcEncoder, RatesHaveAFloorAndAPeakLimit) {
  struct Case {
    uint32_t kbps, fps;
    int64_t bps, framerate;
  };
  // Requests below 100 kbps become 100000 bps, and a zero frame rate becomes 1. The peak sent to
  // the session is 1.5 times the rate in bytes per second, e.g. 2500000 * 3 / 2 / 8 = 468750.
  for (Case c : {Case{50, 0, 100000, 1}, Case{100, 30, 100000, 30}, Case{2500, 60, 2500000, 60}}) {
    Harness h;
    ASSERT_EQ(h.frame(320, 240), rtc::kVideoCodecOk);
    h.encoder.setBitrate(c.kbps, c.fps);
    EXPECT_EQ(h.encoder.bitrateBps(), c.bps);
    EXPECT_EQ(h.encoder.framerate(), c.framerate);
    std::lock_guard<std::mutex> guard(h.record->mutex);
    auto& last = h.record->rates.back();
    EXPECT_EQ(last, (std::vector<int64_t>{c.bps, c.bps * 3 / 2 / 8, c.framerate}));
  }
  Harness start;
  rtc::VideoEncoderSettings settings;
  settings.startBitrate = 99;
  settings.maxFramerate = 0;
  // startEncode applies the same floors: 99 kbps gives 100000 bps, and a zero maximum frame rate
  // gives 1.
  start.encoder.startEncode(settings, 1);
  EXPECT_EQ(start.encoder.bitrateBps(), 100000);
  EXPECT_EQ(start.encoder.framerate(), 1);
}

TEST(DesktopHevcEncoder, WithoutCallbackFramesAreEncodedAndDropped) {
  Harness h;
  h.encoder.setCallback(nullptr);
  EXPECT_EQ(h.frame(320, 240), rtc::kVideoCodecOk);
  EXPECT_EQ(h.frame(320, 240), rtc::kVideoCodecOk);
  EXPECT_TRUE(h.images.empty());
  // Both frames still reached the session even though no image was delivered.
  EXPECT_EQ(h.record->forced.size(), 2u);
}

// A session whose length prefixes do not match its data.
class BrokenSession : public rtc::HevcSession {
 public:
  void setRates(int64_t, int64_t, int64_t) override {}
  int encode(const rtc::PixelBuffer&, int64_t, bool, OutputHandler handler) override {
    rtc::HevcOutput out;
    out.parameterSets = {{0x40, 0x01}};
    // The prefix claims nine bytes but only two follow.
    out.data = {0, 0, 0, 9, 0x26, 0x01};
    handler(0, false, &out);
    return 0;
  }
  void completeFrames() override {}
};

TEST(DesktopHevcEncoder, MismatchedLengthPrefixesDropTheFrame) {
  DesktopHevcEncoder encoder(
      [](const rtc::HevcSessionSpec&) { return std::make_unique<BrokenSession>(); });
  int delivered = 0;
  encoder.setCallback([&](const rtc::EncodedImage&, const rtc::CodecSpecificInfo*) {
    ++delivered;
    return true;
  });
  auto buffer = std::make_shared<rtc::PixelBuffer>(64, 64);
  // The broken output is not an error for encode, but no image is delivered.
  EXPECT_EQ(encoder.encode({buffer, 1}, nullptr, {}), rtc::kVideoCodecOk);
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace vorn
