// The system audio device: ring, conversion, pacing thread and its lifecycle.
#include "AudioCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Delegate that checks each block is one bus of 480 mono 16-bit frames (960 bytes) with sample
// times advancing by 480, and keeps the samples for the tests.
class Sink : public rtc::AudioDeviceDelegate {
 public:
  int deliverRecordedData(uint32_t*, const rtc::AudioTimeStamp& stamp, int bus, uint32_t frames,
                          const rtc::AudioBuffer& buffer) override {
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(frames, 480u);
    EXPECT_EQ(buffer.dataByteSize, 960u);
    EXPECT_EQ(stamp.flags, 3u);
    // Each recording thread counts its sample time from 0 in steps of one block.
    if (stamp.sampleTime == 0) {
      // starts therefore counts how many recording threads have delivered.
      ++starts;
    } else {
      EXPECT_EQ(stamp.sampleTime, lastSampleTime + 480);
    }
    lastSampleTime = stamp.sampleTime;
    auto* samples = static_cast<const int16_t*>(buffer.data);
    blocks.emplace_back(samples, samples + frames);
    changed.notify_all();
    return 0;
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(mutex);
    return blocks.size();
  }
  // Waits up to three seconds for at least n blocks and returns false on timeout.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, 3s, [&] { return blocks.size() >= n; });
  }
  std::vector<int16_t> all() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<int16_t> out;
    for (auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<int16_t>> blocks;
  std::atomic<int> starts{0};
  // Read and written only under mutex inside deliverRecordedData.
  double lastSampleTime = 0;
};

// frames is the value count divided by channels. The floats are copied as raw bytes, so with
// interleaved false the values must already be laid out plane after plane.
rtc::AudioSamples floats(std::vector<float> values, int channels, bool interleaved = true) {
  rtc::AudioSamples s;
  s.format = rtc::AudioSamples::Format::Float32;
  s.channels = channels;
  s.interleaved = interleaved;
  s.frames = values.size() / static_cast<size_t>(channels);
  s.data.resize(values.size() * 4);
  std::memcpy(s.data.data(), values.data(), s.data.size());
  return s;
}

rtc::AudioSamples ints(size_t count, int16_t value) {
  rtc::AudioSamples s;
  s.format = rtc::AudioSamples::Format::Int16;
  s.channels = 1;
  s.frames = count;
  s.data.resize(count * 2);
  for (size_t i = 0; i < count; ++i) std::memcpy(s.data.data() + 2 * i, &value, 2);
  return s;
}

// Order matters: startRecording fails without a delegate or before initializeRecording, as
// RecordingLifecycle checks.
struct Recording {
  std::shared_ptr<CaptureAudioDevice> device = CaptureAudioDevice::create();
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  Recording() {
    device->initializeWithDelegate(sink);
    device->initializeRecording();
    EXPECT_TRUE(device->startRecording());
  }
  ~Recording() { device->terminateDevice(); }
};

// Samples after the leading silence of an idle ring.
std::vector<int16_t> sound(const std::vector<int16_t>& all) {
  auto first = std::find_if(all.begin(), all.end(), [](int16_t s) { return s != 0; });
  return {first, all.end()};
}

TEST(CaptureAudioDevice, ConvertsTheFirstChannelOfFloatSoundWithClamping) {
  Recording r;
  // Only the left values 0.5, 1.5, -1.5 and -0.25 count. Scaled by 32767 and truncated they give
  // 16383 and -8191, while ±1.5 clamps to ±32767.
  r.device->push(floats({0.5f, 0.9f, 1.5f, 0.1f, -1.5f, 0.2f, -0.25f, 0.3f}, 2));
  ASSERT_TRUE(r.sink->waitFor(5));
  auto got = sound(r.sink->all());
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 4),
            (std::vector<int16_t>{16383, 32767, -32767, -8191}));
}

TEST(CaptureAudioDevice, PlanarSoundUsesTheFirstPlaneAndIntegersAreCopied) {
  Recording r;
  r.device->push(floats({0.5f, -0.5f, 0.9f, 0.9f}, 2, false));  // Planes: L = {0.5, -0.5}.
  ASSERT_TRUE(r.sink->waitFor(3));
  r.device->push(ints(3, 1234));
  // Waits for three more blocks beyond the count at this moment.
  ASSERT_TRUE(r.sink->waitFor(r.sink->count() + 3));
  auto got = sound(r.sink->all());
  std::vector<int16_t> nonzero;
  std::copy_if(got.begin(), got.end(), std::back_inserter(nonzero), [](int16_t s) { return s; });
  // Zeros are filtered out because silence may fall between and around the two pushes.
  EXPECT_EQ(nonzero, (std::vector<int16_t>{16383, -16383, 1234, 1234, 1234}));
}

TEST(CaptureAudioDevice, SilenceWhenOffOrDryAndSoundIsConsumedEitherWay) {
  Recording r;
  ASSERT_TRUE(r.sink->waitFor(3));
  r.device->setOn(false);
  // 960 samples are two blocks' worth.
  r.device->push(ints(960, 500));
  ASSERT_TRUE(r.sink->waitFor(r.sink->count() + 4));
  EXPECT_EQ(r.device->stored(), 0);  // Consumed while off: never replayed.
  r.device->setOn(true);
  ASSERT_TRUE(r.sink->waitFor(r.sink->count() + 3));
  auto all = r.sink->all();
  // Nothing pushed while off reached the sink, and none of it was kept for after setOn(true).
  EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](int16_t s) { return s == 0; }));
}

TEST(CaptureAudioDevice, KeepsAtMostTwoCaptureBlocksWaiting) {
  struct Case {
    size_t block;
    int64_t maxStored;
  };
  // The cases fit twice the block size held between 2880 and 24000 samples. Three pushes of 2000
  // store min(6000, 4000) = 4000, while three of 480 store all 1440.
  for (Case c : {Case{480, 2880}, Case{2000, 4000}, Case{1440, 2880}, Case{30000, 24000}}) {
    auto device = CaptureAudioDevice::create();
    for (int i = 0; i < 3; ++i) device->push(ints(c.block, 7));
    EXPECT_EQ(device->maxStored(), c.maxStored) << c.block;
    EXPECT_EQ(device->stored(), std::min<int64_t>(3 * c.block, c.maxStored)) << c.block;
  }
}

TEST(CaptureAudioDevice, IgnoresUnusableBlocks) {
  auto device = CaptureAudioDevice::create();
  rtc::AudioSamples empty = ints(0, 0);
  // One float is four bytes, fewer than the eight a stereo float frame needs.
  rtc::AudioSamples shortStereo = floats({0.5f}, 1);
  shortStereo.channels = 2;  // Fewer bytes than one frame.
  rtc::AudioSamples noChannels = ints(4, 1);
  noChannels.channels = 0;
  for (auto* s : {&empty, &shortStereo, &noChannels}) device->push(*s);
  EXPECT_EQ(device->stored(), 0);
}

TEST(CaptureAudioDevice, RecordingLifecycle) {
  auto device = CaptureAudioDevice::create();
  auto sink = std::make_shared<Sink>();
  EXPECT_FALSE(device->startRecording());  // No delegate.
  device->initializeWithDelegate(sink);
  EXPECT_FALSE(device->startRecording());  // Not initialised for recording.
  EXPECT_TRUE(device->initializeRecording());
  EXPECT_TRUE(device->startRecording());
  EXPECT_TRUE(device->startRecording());  // Already recording: no second thread.
  EXPECT_TRUE(device->isRecording());
  ASSERT_TRUE(sink->waitFor(5));
  // The second startRecording call did not add a thread.
  EXPECT_EQ(sink->starts, 1);
  EXPECT_TRUE(device->stopRecording());
  EXPECT_FALSE(device->isRecording());
  // At most the block in flight comes after the stop, however late it is.
  const size_t stopped = sink->count();
  std::this_thread::sleep_for(90ms);  // Nine blocks' time for any that should not come.
  size_t after = sink->count();
  EXPECT_LE(after, stopped + 1);
  // A new start runs a new thread whose sample times start at 0 again.
  EXPECT_TRUE(device->startRecording());
  ASSERT_TRUE(sink->waitFor(after + 3));
  EXPECT_EQ(sink->starts, 2);
  device->terminateDevice();
  EXPECT_FALSE(device->isInitialized());
}

TEST(CaptureAudioDevice, DeliversTenMillisecondBlocksAtAbsoluteDeadlines) {
  Recording r;
  auto start = std::chrono::steady_clock::now();
  // At ten milliseconds per block, 50 blocks take about 500 ms. The 400 ms bound allows for timing
  // slack but fails if blocks come faster than their deadlines.
  ASSERT_TRUE(r.sink->waitFor(50));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // 50 blocks take about half a second (deadlines do not drift).
  EXPECT_GT(elapsed, 400ms);
}

}  // namespace
}  // namespace vorn
