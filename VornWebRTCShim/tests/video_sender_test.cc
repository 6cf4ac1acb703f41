// The video sender's degradation preference on a busy screen at a short rate:
// what gives, the frame rate or the size.
#include "EnginePeers.h"
#include "Gst.h"
#include "VideoSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorn::rtc::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280, kHeight = 720;

// Noise that changes completely with every picture, 30 a second: the worst
// a screen can do to an encoder.
class NoisyScreen {
 public:
  explicit NoisyScreen(std::shared_ptr<VideoSource> source) : source_(std::move(source)) {
    thread_ = std::thread([this] {
      auto pool = PixelBufferPool::create(kWidth, kHeight);
      uint32_t state = 12345;
      while (!stop_.load()) {
        auto buffer = pool->take();
        for (int y = 0; y < kHeight; ++y) {
          uint8_t* row = buffer->dataY() + y * buffer->strideY();
          for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = static_cast<uint8_t>(state >> 24);
          }
        }
        for (int y = 0; y < kHeight / 2; ++y)
          std::fill_n(buffer->dataUV() + y * buffer->strideUV(), kWidth, 128);
        if (!paused_.load()) source_->onFrame({buffer, uptimeNanoseconds()});
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~NoisyScreen() {
    stop_.store(true);
    thread_.join();
  }
  void pause() { paused_.store(true); }

 private:
  std::shared_ptr<VideoSource> source_;
  std::atomic<bool> stop_{false}, paused_{false};
  std::thread thread_;
};

struct Sender {
  std::shared_ptr<VideoSource> source = std::make_shared<VideoSource>(true);
  std::shared_ptr<VideoTrack> track = std::make_shared<VideoTrack>(source, "screen");
  GstElement* appsrc;
  std::shared_ptr<VideoSender> sender;

  explicit Sender(DegradationPreference preference, int64_t bitrateBps) {
    Gst::ensureInitialized();
    appsrc = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsrc", nullptr)));
    sender = std::make_shared<VideoSender>(track, GST_APP_SRC(appsrc));
    sender->useEncoder(makeX264Encoder({kVideoCodecH264Name, {{"profile-level-id", "42e01f"}}}),
                       std::nullopt, std::nullopt);
    set(preference, bitrateBps);
    sender->setSending(true);
  }
  ~Sender() {
    sender->stop();
    gst_object_unref(appsrc);
  }
  void set(DegradationPreference preference, int64_t bitrateBps) {
    auto parameters = sender->parameters();
    parameters.encodings.front().maxBitrateBps = bitrateBps;
    parameters.encodings.front().maxFramerate = 30;
    parameters.degradationPreference = preference;
    ASSERT_TRUE(sender->setParameters(parameters));
  }
  int width() const { return sender->counters().frameWidth; }
};

TEST(VideoSender, KeepingTheFrameRateAtAShortRateEncodesAtHalfSize) {
  // 300 kbit/s over 1280×720×30 is 0.011 bit/pixel, far below what keeps text readable.
  Sender s(DegradationPreference::MaintainFramerate, 300'000);
  NoisyScreen screen(s.source);
  ASSERT_TRUE(waitUntil([&] { return s.width() == kWidth / 2; }, 15s))
      << "still " << s.width() << " wide";
  EXPECT_EQ(s.sender->counters().frameHeight, kHeight / 2);
  // The screen stops, and resolution is what counts now (a still screen's
  // preference): its last picture comes again at its own size.
  screen.pause();
  std::this_thread::sleep_for(200ms);
  s.set(DegradationPreference::MaintainResolution, 300'000);
  EXPECT_TRUE(waitUntil([&] { return s.width() == kWidth; }, 5s)) << "still " << s.width();
}

TEST(VideoSender, KeepingTheResolutionNeverChangesTheSize) {
  Sender s(DegradationPreference::MaintainResolution, 300'000);
  NoisyScreen screen(s.source);
  ASSERT_TRUE(waitUntil([&] { return s.sender->counters().framesEncoded >= 1; }, 5s));
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 5s) {
    ASSERT_EQ(s.width(), kWidth);
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace
}  // namespace vorn::rtc::testing
