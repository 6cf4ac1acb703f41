// The video sender's degradation preference on a busy screen at a short rate:
// what gives, the frame rate or the size.
#include "EnginePeers.h"
#include "FixedRate.h"
#include "Gst.h"
#include "VideoSender.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
    sender->useEncoder(makeBaselineX264(), std::nullopt, std::nullopt);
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

// Lets each picture's encoding end only when the test says, and keeps the
// time stamps of the pictures encoded, in order.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int64_t> encoded;
  int letGo = 0;
  bool open = false;

  void enter(int64_t timestampNs) {
    std::unique_lock<std::mutex> lock(mutex);
    encoded.push_back(timestampNs);
    changed.notify_all();
    changed.wait(lock, [&] { return letGo > 0 || open; });
    if (letGo > 0) --letGo;
  }
  void letOneGo() {
    std::lock_guard<std::mutex> lock(mutex);
    ++letGo;
    changed.notify_all();
  }
  void openForGood() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool waitForEncoded(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return encoded.size() >= count; });
  }
  std::vector<int64_t> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return encoded;
  }
};

class GatedEncoder : public VideoEncoder {
 public:
  explicit GatedEncoder(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  void setCallback(EncodedImageCallback) override {}
  int startEncode(const VideoEncoderSettings&, int) override { return kVideoCodecOk; }
  int releaseEncoder() override { return kVideoCodecOk; }
  int setBitrate(uint32_t, uint32_t) override { return kVideoCodecOk; }
  int encode(const VideoFrame& frame, const CodecSpecificInfo*,
             const std::vector<FrameType>&) override {
    gate_->enter(frame.timestampNs);
    return kVideoCodecOk;
  }
  std::string implementationName() const override { return "gated"; }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(VideoSender, PicturesArrivingDuringAnEncodeLeaveOnlyTheNewestWaiting) {
  Gst::ensureInitialized();
  GstElement* appsrc =
      GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsrc", nullptr)));
  auto source = std::make_shared<VideoSource>(true);
  auto sender = std::make_shared<VideoSender>(std::make_shared<VideoTrack>(source, "screen"),
                                              GST_APP_SRC(appsrc));
  auto gate = std::make_shared<Gate>();
  sender->useEncoder(std::make_unique<GatedEncoder>(gate), std::nullopt, std::nullopt);
  auto picture = [&](int64_t timestampNs) {
    source->onFrame({std::make_shared<PixelBuffer>(64, 64), timestampNs});
  };
  const int64_t t = uptimeNanoseconds();
  picture(t + 1);
  ASSERT_TRUE(gate->waitForEncoded(1));
  // Three pictures while the first is being encoded: only the newest is worth sending.
  picture(t + 2);
  picture(t + 3);
  picture(t + 4);
  gate->letOneGo();
  ASSERT_TRUE(gate->waitForEncoded(2));
  // One more after that: it comes next, so the two older ones were let go, not queued.
  picture(t + 5);
  gate->letOneGo();
  ASSERT_TRUE(gate->waitForEncoded(3));
  EXPECT_EQ(gate->seen(), (std::vector<int64_t>{t + 1, t + 4, t + 5}));
  gate->openForGood();
  sender->stop();
  gst_object_unref(appsrc);
}

// An encoder that makes every picture `bytes` long, whatever the rate: the
// worst an encoder can do to a narrow link. A key frame when asked for; the
// times (uptime) it made them go to `keyTimesNs`.
struct KeyTimes {
  std::mutex mutex;
  std::vector<int64_t> ns;
};

class OversizedEncoder : public VideoEncoder {
 public:
  OversizedEncoder(size_t bytes, std::shared_ptr<KeyTimes> keyTimes)
      : bytes_(bytes), keyTimes_(std::move(keyTimes)) {}
  void setCallback(EncodedImageCallback callback) override { callback_ = std::move(callback); }
  int startEncode(const VideoEncoderSettings&, int) override { return kVideoCodecOk; }
  int releaseEncoder() override { return kVideoCodecOk; }
  int setBitrate(uint32_t, uint32_t) override { return kVideoCodecOk; }
  int encode(const VideoFrame& frame, const CodecSpecificInfo*,
             const std::vector<FrameType>& frameTypes) override {
    EncodedImage image;
    image.buffer.assign(bytes_, 0);
    image.encodedWidth = frame.buffer->width();
    image.encodedHeight = frame.buffer->height();
    bool key = std::find(frameTypes.begin(), frameTypes.end(), FrameType::Key) != frameTypes.end();
    image.frameType = key ? FrameType::Key : FrameType::Delta;
    if (key) {
      std::lock_guard<std::mutex> guard(keyTimes_->mutex);
      keyTimes_->ns.push_back(uptimeNanoseconds());
    }
    if (callback_) callback_(image, nullptr);
    return kVideoCodecOk;
  }
  std::string implementationName() const override { return "oversized"; }

 private:
  size_t bytes_;
  std::shared_ptr<KeyTimes> keyTimes_;
  EncodedImageCallback callback_;
};

// A small picture 30 times a second, each one new.
class TickingScreen {
 public:
  explicit TickingScreen(std::shared_ptr<VideoSource> source) : source_(std::move(source)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        source_->onFrame({std::make_shared<PixelBuffer>(64, 64), uptimeNanoseconds()});
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~TickingScreen() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::shared_ptr<VideoSource> source_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct OversizedSender {
  std::shared_ptr<VideoSource> source = std::make_shared<VideoSource>(true);
  std::shared_ptr<KeyTimes> keyTimes = std::make_shared<KeyTimes>();
  GstElement* appsrc;
  std::shared_ptr<VideoSender> sender;

  OversizedSender(size_t pictureBytes, int64_t bitrateBps) {
    Gst::ensureInitialized();
    appsrc = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsrc", nullptr)));
    sender = std::make_shared<VideoSender>(std::make_shared<VideoTrack>(source, "screen"),
                                           GST_APP_SRC(appsrc));
    sender->useEncoder(std::make_unique<OversizedEncoder>(pictureBytes, keyTimes), std::nullopt,
                       std::nullopt);
    auto parameters = sender->parameters();
    parameters.encodings.front().maxBitrateBps = bitrateBps;
    parameters.encodings.front().maxFramerate = 30;
    sender->setParameters(parameters);
    sender->setSending(true);
  }
  ~OversizedSender() {
    sender->stop();
    gst_object_unref(appsrc);
  }
  std::vector<int64_t> keyFrameTimes() {
    std::lock_guard<std::mutex> guard(keyTimes->mutex);
    return keyTimes->ns;
  }
};

TEST(VideoSender, AnEncoderOvershootingTheRateIsHeldToIt) {
  // 50 kB pictures, 30 a second, would be 12 Mbit/s: at 1 Mbit/s the sender
  // lets only as many go as the rate carries, skipping the others.
  constexpr int64_t kBps = 1'000'000;
  constexpr size_t kPictureBytes = 50'000;
  OversizedSender s(kPictureBytes, kBps);
  TickingScreen screen(s.source);
  ASSERT_TRUE(waitUntil([&] { return s.sender->counters().framesEncoded >= 1; }, 10s));
  const auto from = s.sender->counters();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const auto to = s.sender->counters();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double bytes = static_cast<double>(to.bytesEncoded - from.bytesEncoded);
  // The rate over the window, and what may run ahead of it: a fifth of a
  // second's worth and the picture that crossed the line.
  EXPECT_LE(bytes, kBps / 8.0 * (seconds + 0.2) + kPictureBytes) << "in " << seconds << " s";
  EXPECT_GE(to.framesEncoded - from.framesEncoded, 3u) << "pictures still go";
}

TEST(VideoSender, KeyFramesAskedForInABurstComeOncePerIntervalAndNoneIsLost) {
  OversizedSender s(1'000, 20'000'000);
  TickingScreen screen(s.source);
  // The connection's first picture is a key frame.
  ASSERT_TRUE(waitUntil([&] { return s.keyFrameTimes().size() >= 1; }, 10s));
  // A receiver that keeps asking while that key frame is on its way.
  for (int i = 0; i < 20; ++i) s.sender->requestKeyFrame();
  // Answered once, at the end of the interval after the last key frame.
  ASSERT_TRUE(waitUntil([&] { return s.keyFrameTimes().size() >= 2; }, 10s));
  auto times = s.keyFrameTimes();
  EXPECT_GE(times[1] - times[0], 990'000'000) << "a second apart at least";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(s.keyFrameTimes().size(), 2u) << "the burst made one key frame";
  EXPECT_GE(s.sender->counters().framesEncoded, 10u) << "delta pictures between";
}

// Encoded access units as the sender pushes them, and what a decoder makes of them.
struct AccessUnits {
  GstElement* pipeline;
  GstElement* appsrc;
  GstElement* appsink;

  AccessUnits() {
    Gst::ensureInitialized();
    pipeline = gst_parse_launch(
        "appsrc name=in is-live=true do-timestamp=true format=time "
        "caps=video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out sync=false",
        nullptr);
    appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    appsink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  ~AccessUnits() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(appsrc);
    gst_object_unref(appsink);
    gst_object_unref(pipeline);
  }
  std::vector<uint8_t> next() {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink), 5 * GST_SECOND);
    if (!sample) return {};
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    gst_sample_unref(sample);
    return bytes;
  }
  // Pictures an H.264 decoder gets out of these access units.
  static int decoded(const std::vector<std::vector<uint8_t>>& units) {
    GstElement* decode = gst_parse_launch(
        "appsrc name=in format=time caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
        "h264parse ! openh264dec ! appsink name=out sync=false",
        nullptr);
    if (!decode) return -1;
    GstElement* in = gst_bin_get_by_name(GST_BIN(decode), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(decode), "out");
    gst_element_set_state(decode, GST_STATE_PLAYING);
    GstClockTime pts = 0;
    for (const auto& unit : units) {
      GstBuffer* buffer = gst_buffer_new_memdup(unit.data(), unit.size());
      GST_BUFFER_PTS(buffer) = pts;
      pts += GST_SECOND / 30;
      gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    int pictures = 0;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND)) {
      ++pictures;
      gst_sample_unref(sample);
    }
    gst_element_set_state(decode, GST_STATE_NULL);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(decode);
    return pictures;
  }
};

// A sender with x264 whose access units the test reads back, fed moving
// 320×240 pictures.
struct PaddingRig {
  AccessUnits units;
  std::shared_ptr<VideoSource> source = std::make_shared<VideoSource>(true);
  std::shared_ptr<VideoSender> sender = std::make_shared<VideoSender>(
      std::make_shared<VideoTrack>(source, "screen"), GST_APP_SRC(units.appsrc));
  std::shared_ptr<PixelBufferPool> pool = PixelBufferPool::create(320, 240);

  PaddingRig() {
    sender->useEncoder(makeBaselineX264(), std::nullopt, std::nullopt);
    sender->setSending(true);
  }
  // Picture i (a ramp shifted by i), taken at takenNs; its access unit.
  std::vector<uint8_t> picture(int i, int64_t takenNs = uptimeNanoseconds()) {
    auto buffer = pool->take();
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        buffer->dataY()[y * buffer->strideY() + x] = static_cast<uint8_t>((x + 10 * i) & 0xff);
    for (int y = 0; y < 120; ++y) std::fill_n(buffer->dataUV() + y * buffer->strideUV(), 320, 128);
    source->onFrame({buffer, takenNs});
    return units.next();
  }
};

TEST(VideoSender, AProbePadsTheNextPictureWithDataDecodersSkip) {
  PaddingRig rig;
  std::vector<std::vector<uint8_t>> seen;
  for (int i = 0; i < 6; ++i) {
    if (i == 3) rig.sender->requestProbe(60'000);
    seen.push_back(rig.picture(i));
    ASSERT_FALSE(seen.back().empty()) << "picture " << i;
  }
  rig.sender->stop();
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto& unit = seen[i];
    if (i != 3) {
      EXPECT_LT(unit.size(), 30'000u) << "picture " << i << " is not padded";
      continue;
    }
    EXPECT_GE(unit.size(), 60'000u) << "the probe's picture";
    EXPECT_EQ(unit.back(), 0x80) << "a filler unit ends the access unit";
  }
  EXPECT_EQ(AccessUnits::decoded(seen), static_cast<int>(seen.size()));
}

TEST(VideoSender, AProbeAskedForLongBeforeTheNextPictureIsDropped) {
  // The screen stood still after the request: by the time it moves the
  // congestion controller no longer paces a probe, and would send the padded
  // picture within a picture's share, a burst into the link.
  PaddingRig rig;
  ASSERT_FALSE(rig.picture(0).empty());
  rig.sender->requestProbe(60'000);
  auto late = rig.picture(1, uptimeNanoseconds() + VideoSender::kProbeLifetimeNs + 100'000'000);
  auto next = rig.picture(2, uptimeNanoseconds() + VideoSender::kProbeLifetimeNs + 200'000'000);
  rig.sender->stop();
  ASSERT_FALSE(late.empty());
  EXPECT_LT(late.size(), 30'000u) << "not padded";
  EXPECT_LT(next.size(), 30'000u) << "nor the one after";
}

}  // namespace
}  // namespace vorn::rtc::testing
