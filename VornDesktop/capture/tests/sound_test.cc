// System sound through the capturer: a tone played into the desktop's
// (PulseAudio) default sink arrives at the sound callback.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "capture/ScreenCapturer.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Plays a sine tone on the default sink until stopped.
class TonePlayer {
 public:
  // Playback runs on its own thread so the constructor returns at once; if the stream cannot be
  // opened, the thread just ends and no tone plays.
  explicit TonePlayer(double hertz) {
    thread_ = std::thread([this, hertz] {
      // Mono 32-bit float at 48 kHz, the same format the test later expects from the capturer.
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
      int error = 0;
      pa_simple* out = pa_simple_new(nullptr, "vorn-capture-test", PA_STREAM_PLAYBACK, nullptr,
                                     "tone", &spec, nullptr, nullptr, &error);
      if (!out) return;
      // 480 samples are 10 ms at 48000 Hz; done_ is checked only between blocks, so a stop takes
      // effect once the current write returns.
      std::vector<float> block(480);
      int64_t n = 0;
      while (!done_) {
        // n keeps counting across blocks, so the sine runs on without a phase jump between them.
        for (auto& sample : block) sample = 0.5f * std::sin(2 * M_PI * hertz * n++ / 48000.0);
        if (pa_simple_write(out, block.data(), block.size() * sizeof(float), &error) < 0) break;
      }
      pa_simple_free(out);
    });
  }
  ~TonePlayer() {
    // done_ must be set before the join, or the thread's loop would never end and the join would
    // hang.
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Sound blocks as they arrive, flattened to mono floats.
struct Heard {
  std::mutex mutex;
  std::vector<float> samples;
  rtc::AudioSamples first;
  bool any = false;
  // Keeps the first block whole for the format checks and takes only the first channel of each
  // interleaved frame.
  void add(const rtc::AudioSamples& block) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!any) first = block, any = true;
    const auto* values = reinterpret_cast<const float*>(block.data.data());
    for (size_t i = 0; i < block.frames; ++i) samples.push_back(values[i * block.channels]);
  }
};

// Frequency from the rising zero crossings of the loud part of the signal.
double frequencyOf(const std::vector<float>& samples, int rate) {
  // Leading samples quieter than 0.1 are skipped, so silence before the sink wakes does not count.
  size_t start = 0;
  while (start < samples.size() && std::fabs(samples[start]) < 0.1f) ++start;
  std::vector<size_t> rising;
  for (size_t i = start + 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) rising.push_back(i);
  }
  // With fewer than 10 rising crossings it returns 0, which fails the 440 ± 3 check.
  if (rising.size() < 10) return 0;
  // N crossings span N - 1 periods; for example, 45 crossings 4800 samples apart give 44 * 48000 /
  // 4800 = 440 Hz.
  return (rising.size() - 1) * static_cast<double>(rate) / (rising.back() - rising.front());
}

// Waits for the start callback through a promise, so the result is read synchronously.
CaptureResult<CaptureStarted> startOn(ScreenCapturer& capture) {
  std::promise<CaptureResult<CaptureStarted>> done;
  capture.start(std::nullopt,
                [&](CaptureResult<CaptureStarted> r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

TEST(SystemSound, ToneInTheDefaultSinkArrivesAtItsFrequency) {
  // Skips when neither variable points the process at a sound server.
  if (!std::getenv("PULSE_SERVER") && !std::getenv("XDG_RUNTIME_DIR")) {
    GTEST_SKIP() << "no PulseAudio";
  }
  Heard heard;
  ScreenCapturer capture(
      {.maxWidth = 640, .fps = 5, .audio = true}, nullptr,
      [&](const rtc::AudioSamples& block) { heard.add(block); }, nullptr);
  auto started = startOn(capture);
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(started.value().audio, std::optional<bool>(true));
  {
    // The null sink wakes from suspension first: wait for half a second of tone.
    TonePlayer tone(440);
    // Polls for at most 100 × 50 ms = 5 s. For a 0.5 sine, |v| > 0.25 holds on two thirds of the
    // samples, so 16000 loud samples mean about 24000 samples, half a second at 48 kHz.
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(50ms);
      // The lock is held only while counting, so the sound callback can keep adding between polls.
      std::lock_guard<std::mutex> guard(heard.mutex);
      const auto loud = std::count_if(heard.samples.begin(), heard.samples.end(),
                                      [](float v) { return std::fabs(v) > 0.25f; });
      if (loud > 16000) break;
    }
  }
  capture.stop();
  std::lock_guard<std::mutex> guard(heard.mutex);
  ASSERT_TRUE(heard.any);
  EXPECT_EQ(heard.first.format, rtc::AudioSamples::Format::Float32);
  EXPECT_EQ(heard.first.sampleRate, 48000);
  EXPECT_EQ(heard.first.channels, 1);
  EXPECT_NEAR(frequencyOf(heard.samples, 48000), 440, 3);
}

// Points PULSE_SERVER at a socket that does not exist, so sound cannot start; start is still
// expected to succeed with audio false while pictures keep coming.
TEST(SystemSound, WithoutPulseAudioThePicturesRunAlone) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string previous = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/vorn-no-pulse", 1);
  // Stderr is captured to check that a single line is logged and what it begins with.
  testing::internal::CaptureStderr();
  std::atomic<int> pictures{0};
  {
    ScreenCapturer capture(
        {.maxWidth = 640, .fps = 5, .audio = true}, [&](const rtc::VideoFrame&) { ++pictures; },
        nullptr, nullptr);
    auto started = startOn(capture);
    // The variable is restored right after start, before any assertion can return early, so later
    // tests see the original server.
    if (saved) {
      setenv("PULSE_SERVER", previous.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ(started.value().audio, std::optional<bool>(false));
    // Waits at most 50 × 20 ms = 1 s for the first picture.
    for (int i = 0; i < 50 && pictures == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GT(pictures.load(), 0);
    capture.stop();
  }
  const std::string log = testing::internal::GetCapturedStderr();
  // rfind from position 0 matches only if the log begins with this text.
  EXPECT_EQ(log.rfind("带声音截不了屏，只截画面：开始截屏失败（", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// What the capturer told about its sound, in order.
struct SoundEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> live;
  // Records each live or lost report in order and wakes anyone waiting in waitFor.
  void add(bool now) {
    std::lock_guard<std::mutex> guard(mutex);
    live.push_back(now);
    changed.notify_all();
  }
  // False if fewer than count reports arrived within the limit.
  bool waitFor(size_t count, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return live.size() >= count; });
  }
};

// Asks the sound server to end this program's clients, as when it goes away
// for them. False when it could not be asked.
bool endOurClients() {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "vorn-sound-test");
  // NOAUTOSPAWN keeps this connection from starting a server when none is running.
  bool ok = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  // Drives the loop by hand until the context is ready; ok turns false if the state leaves the
  // good states or an iteration fails.
  while (ok && pa_context_get_state(context) != PA_CONTEXT_READY) {
    ok = PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
         pa_mainloop_iterate(loop, 1, nullptr) >= 0;
  }
  // Runs the loop until the operation finishes; a null operation, from a failed request, is
  // skipped.
  auto finish = [&](pa_operation* operation) {
    while (operation && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      pa_mainloop_iterate(loop, 1, nullptr);
    }
    if (operation) pa_operation_unref(operation);
  };
  std::vector<uint32_t> ours;
  if (ok) {
    finish(pa_context_get_client_info_list(
        context,
        [](pa_context*, const pa_client_info* info, int eol, void* data) {
          // The callback is called once more with eol set at the end of the list.
          if (eol || !info) return;
          const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
          // Picks this process's clients by their PID property and leaves out this helper's own
          // context by its name.
          if (pid && std::atoi(pid) == getpid() && std::string(info->name) != "vorn-sound-test") {
            static_cast<std::vector<uint32_t>*>(data)->push_back(info->index);
          }
        },
        &ours));
    for (uint32_t index : ours) finish(pa_context_kill_client(context, index, nullptr, nullptr));
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  // True only if the connection worked and at least one client was asked to end.
  return ok && !ours.empty();
}

// The sound server ends our connection (as when it goes away): the loss is
// told, and the capturer connects again by itself.
TEST(SystemSound, ALostStreamIsToldAndTakenUpAgain) {
  if (!std::getenv("PULSE_SERVER") && !std::getenv("XDG_RUNTIME_DIR")) {
    GTEST_SKIP() << "no PulseAudio";
  }
  std::atomic<int> blocks{0};
  SoundEvents events;
  ScreenCapturer capture(
      {.maxWidth = 640, .fps = 5, .audio = true}, nullptr,
      [&](const rtc::AudioSamples&) { ++blocks; }, nullptr);
  capture.setSoundListener([&](bool live) { events.add(live); });
  auto started = startOn(capture);
  ASSERT_TRUE(started.ok()) << started.error().message;
  ASSERT_EQ(started.value().audio, std::optional<bool>(true));
  // Capturing begins after start, so only the loss and reconnect lines end up in the log.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(endOurClients());
  // Waits up to 20 s for two reports: the loss and the reconnect.
  EXPECT_TRUE(events.waitFor(2, std::chrono::seconds(20)));
  capture.stop();
  const std::string log = testing::internal::GetCapturedStderr();
  std::lock_guard<std::mutex> guard(events.mutex);
  // Exactly one loss, then one recovery, in that order.
  EXPECT_EQ(events.live, (std::vector<bool>{false, true}));
  EXPECT_NE(log.find("系统声音断了："), std::string::npos) << log;
  EXPECT_NE(log.find("系统声音又接上了"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorn
