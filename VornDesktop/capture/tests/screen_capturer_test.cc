// Real grabs of the test desktop's X server.
#include "test_window.h"

#include <algorithm>
#include <future>

#include <X11/extensions/XRes.h>

#include "capture/ScreenCapturer.h"
#include "vorn/core/Quality.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::FrameLog;
using testing::TestWindow;

struct MainMonitor {
  x11::Monitor monitor;
  static std::optional<MainMonitor> read() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    auto all = x11::monitors(display);
    XCloseDisplay(display);
    if (all.empty()) return std::nullopt;
    return MainMonitor{all.front()};
  }
};

class ScreenCapturerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto main = MainMonitor::read();
    if (!main) GTEST_SKIP() << "no X display";
    main_ = main->monitor;
  }

  std::unique_ptr<ScreenCapturer> make(CaptureShape shape, ScreenCapturer::Options options = {}) {
    return std::make_unique<ScreenCapturer>(
        shape, [this](const rtc::VideoFrame& frame) { log_.add(frame); }, nullptr,
        [this](const std::string& message) { stopped_ = message; }, options);
  }

  static CaptureResult<CaptureStarted> startOn(FrameCapture& capture,
                                               std::optional<uint32_t> target) {
    std::promise<CaptureResult<CaptureStarted>> done;
    capture.start(target, [&](CaptureResult<CaptureStarted> r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }

  static CaptureResult<bool> switchOn(FrameCapture& capture, std::optional<uint32_t> target) {
    std::promise<CaptureResult<bool>> done;
    capture.switchTo(target, [&](CaptureResult<bool> r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }

  // Returns once the capture has read the X events sent to it so far (the
  // damage of a draw the test has synced): the server answers the capture's
  // round trip only after those events.
  static void readEvents(ScreenCapturer& capture) { capture.catchUp(); }

  // Moves the clock on until the first picture came (at most a second).
  bool firstPicture(ManualClock& clock) {
    for (int ms = 0; ms < 1000 && log_.count() == 0; ++ms) clock.advance(1ms);
    return log_.count() > 0;
  }

  static void wait(FrameCapture& capture, void (FrameCapture::*op)(FrameCapture::Done)) {
    std::promise<void> done;
    (capture.*op)([&] { done.set_value(); });
    done.get_future().get();
  }

  // The picture's pixel for a point of the main monitor (root coordinates).
  testing::Yuv pixel(const rtc::VideoFrame& frame, int rootX, int rootY) const {
    const auto& buffer = *frame.buffer;
    const int x = (rootX - main_.x) * buffer.width() / main_.width;
    const int y = (rootY - main_.y) * buffer.height() / main_.height;
    return testing::yuvAt(buffer, x, y);
  }

  x11::Monitor main_;
  FrameLog log_;
  std::string stopped_;
};

TEST_F(ScreenCapturerTest, PaintedColoursSurviveCaptureAndConversion) {
  TestWindow window(main_.x + 100, main_.y + 100, 300, 200, 0xff0000);
  ASSERT_TRUE(window.ok());
  auto capture = make({.maxWidth = 100000, .fps = 30});
  auto started = startOn(*capture, std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_FALSE(started.value().missing);
  EXPECT_FALSE(started.value().audio.has_value());
  EXPECT_EQ(capture->displayID(), main_.id);
  EXPECT_EQ(capture->fullSize(), (PixelSize{main_.width, main_.height}));

  const int cx = main_.x + 250, cy = main_.y + 200;
  auto red = log_.waitFor(0, [&](auto& f) { return near(pixel(f, cx, cy), testing::kRed); });
  ASSERT_TRUE(red) << "no red picture";
  window.fill(0x0000ff);
  auto blue = log_.waitFor(0, [&](auto& f) { return near(pixel(f, cx, cy), testing::kBlue); });
  ASSERT_TRUE(blue) << "no blue picture";
  window.fill(0x00ff00);
  auto green = log_.waitFor(0, [&](auto& f) { return near(pixel(f, cx, cy), testing::kGreen); });
  EXPECT_TRUE(green) << "no green picture";
  auto latest = capture->latest();
  ASSERT_TRUE(latest);
  EXPECT_TRUE(near(pixel(*latest, cx, cy), testing::kGreen));
  capture->stop();
  EXPECT_FALSE(capture->latest());
}

TEST_F(ScreenCapturerTest, StillScreenSendsOnlyTheOncePerSecondRepeat) {
  ScreenCapturer::Options options;
  options.clock = std::make_shared<ManualClock>();
  auto capture = make({.maxWidth = 640, .fps = 60}, options);
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  options.clock->advance(20ms);
  ASSERT_EQ(log_.count(), 1u) << "the first picture";
  // 60 frame intervals a second pass, in small steps, with nothing changing.
  for (int step = 0; step < 258; ++step) options.clock->advance(10ms);
  auto frames = log_.frames();
  capture->stop();
  // The first picture, then re-sends 1.0 to 1.25 s apart (not 60 a second).
  ASSERT_GE(frames.size(), 2u);
  EXPECT_LE(frames.size(), 4u);
  for (size_t i = 1; i < frames.size(); ++i) {
    const auto gap = frames[i].timestampNs - frames[i - 1].timestampNs;
    EXPECT_GE(gap, 1'000'000'000) << "picture " << i;
    EXPECT_LE(gap, 1'250'000'000) << "picture " << i;
    EXPECT_EQ(frames[i].buffer, frames[0].buffer) << "a re-send is the same picture";
  }
}

// A change after a quiet time is taken without waiting for a frame slot (at
// 10 fps a slot can be up to 100 ms away), and a draw that comes in two
// parts within the settling time is one picture.
TEST_F(ScreenCapturerTest, AChangeAfterAQuietTimeIsTakenAtOnceAsOnePicture) {
  TestWindow left(main_.x + 100, main_.y + 100, 120, 120, 0x000000);
  TestWindow right(main_.x + 300, main_.y + 100, 120, 120, 0x000000);
  ASSERT_TRUE(left.ok() && right.ok());
  ScreenCapturer::Options options;
  options.clock = std::make_shared<ManualClock>();
  auto capture = make({.maxWidth = 100000, .fps = 10}, options);
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  ASSERT_TRUE(firstPicture(*options.clock)) << "the first picture";
  // A quiet time that ends between two of the 100 ms slots.
  for (int step = 0; step < 47; ++step) options.clock->advance(5ms);
  const size_t before = log_.count();
  const int64_t changedAtNs = std::chrono::nanoseconds(options.clock->now()).count();

  left.fill(0xff0000);
  readEvents(*capture);
  options.clock->advance(1ms);
  right.fill(0x0000ff);
  readEvents(*capture);
  options.clock->advance(1ms);

  auto frames = log_.frames();
  ASSERT_GT(frames.size(), before) << "no picture within 2 ms of the change";
  const auto& taken = frames[before];
  EXPECT_LE(taken.timestampNs - changedAtNs, 2'000'000);
  EXPECT_TRUE(near(pixel(taken, main_.x + 160, main_.y + 160), testing::kRed));
  EXPECT_TRUE(near(pixel(taken, main_.x + 360, main_.y + 160), testing::kBlue))
      << "the second part of the draw came in a picture of its own";
  capture->stop();
}

// Constant damage: pictures at the frame rate on average (a timer firing a
// millisecond late does not stretch the interval), and none closer together
// than a frame interval less the timers' millisecond grain.
TEST_F(ScreenCapturerTest, AScreenThatKeepsChangingIsTakenAtTheFrameRateAndNoFaster) {
  TestWindow square(main_.x + 100, main_.y + 100, 64, 64, 0x000000);
  ASSERT_TRUE(square.ok());
  ScreenCapturer::Options options;
  options.clock = std::make_shared<ManualClock>();
  constexpr int64_t kFps = 30, kIntervalNs = 1'000'000'000 / kFps;
  auto capture = make({.maxWidth = 640, .fps = kFps}, options);
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  ASSERT_TRUE(firstPicture(*options.clock)) << "the first picture";
  const size_t first = log_.count() - 1;
  // The square changes every millisecond.
  for (int ms = 0; ms < 600; ++ms) {
    square.fill(ms % 2 ? 0xffffff : 0x000000);
    readEvents(*capture);
    options.clock->advance(1ms);
  }
  const auto frames = log_.frames();
  capture->stop();
  const size_t gaps = frames.size() - 1 - first;
  ASSERT_GE(gaps, 10u) << "pictures stopped coming";
  for (size_t i = first + 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].timestampNs - frames[i - 1].timestampNs, kIntervalNs - 2'000'000)
        << "picture " << i << " came too soon";
  }
  const double meanGapNs =
      static_cast<double>(frames.back().timestampNs - frames[first].timestampNs) / gaps;
  EXPECT_LE(meanGapNs, kIntervalNs + 500'000) << "below the frame rate";
}

// A drawer at the frame rate gets its draws taken as they come (after the
// settling time), not held for the capture's slots: at once when its draws
// land just before the slots, after a few pictures when they land well
// before them. One a little faster than the frame rate cannot be kept up
// with: the pictures stay within the frame rate however early its draws come.
TEST_F(ScreenCapturerTest, PicturesFallInStepWithADrawerAtTheFrameRateAndNeverExceedIt) {
  constexpr int64_t kFps = 50, kIntervalMs = 1000 / kFps, kSettleMs = 2, kRunMs = 1000;
  struct Case {
    const char* name;
    int periodMs;     // Between two draws.
    int firstDrawMs;  // After the first picture (its slots are every 20 ms from it).
    int inStepFrom;   // The draws from this one on are each taken within the settling time; -1:
                      // none.
  };
  for (const Case& c : {Case{"at the frame rate, just before the slots", 20, 16, 0},
                        Case{"at the frame rate, well before the slots", 20, 7, 5},
                        Case{"a little faster than the frame rate", 19, 16, -1}}) {
    SCOPED_TRACE(c.name);
    TestWindow square(main_.x + 100, main_.y + 100, 64, 64, 0x000000);
    ASSERT_TRUE(square.ok());
    FrameLog log;
    ScreenCapturer::Options options;
    options.clock = std::make_shared<ManualClock>();
    ScreenCapturer capture(
        {.maxWidth = 640, .fps = kFps}, [&](const rtc::VideoFrame& f) { log.add(f); }, nullptr,
        nullptr, options);
    ASSERT_TRUE(startOn(capture, std::nullopt).ok());
    for (int ms = 0; ms < 1000 && log.count() == 0; ++ms) options.clock->advance(1ms);
    ASSERT_GE(log.count(), 1u) << "the first picture";
    const size_t first = log.count() - 1;
    std::vector<int64_t> drawsNs;
    for (int ms = 0; ms < kRunMs; ++ms) {
      if (ms >= c.firstDrawMs && (ms - c.firstDrawMs) % c.periodMs == 0) {
        square.fill(drawsNs.size() % 2 ? 0x000000 : 0xffffff);
        drawsNs.push_back(std::chrono::nanoseconds(options.clock->now()).count());
        readEvents(capture);
      }
      options.clock->advance(1ms);
    }
    capture.stop();
    const auto frames = log.frames();
    const size_t pictures = frames.size() - 1 - first;
    ASSERT_GE(pictures, 20u) << "pictures stopped coming";
    EXPECT_LE(pictures, static_cast<size_t>(kRunMs / kIntervalMs + 1)) << "above the frame rate";
    for (size_t i = first + 1; i < frames.size(); ++i) {
      EXPECT_GE(frames[i].timestampNs - frames[i - 1].timestampNs, (kIntervalMs - 2) * 1'000'000)
          << "picture " << i << " came too soon";
    }
    if (c.inStepFrom < 0) continue;
    // The last draw may not have settled when the run ends.
    for (size_t i = static_cast<size_t>(c.inStepFrom); i + 1 < drawsNs.size(); ++i) {
      const bool taken = std::any_of(frames.begin() + first + 1, frames.end(), [&](const auto& f) {
        return f.timestampNs >= drawsNs[i] && f.timestampNs - drawsNs[i] <= kSettleMs * 1'000'000;
      });
      EXPECT_TRUE(taken) << "draw " << i << " waited for a slot";
    }
  }
}

TEST_F(ScreenCapturerTest, MovingSquareGivesPictures) {
  TestWindow square(main_.x + 10, main_.y + 10, 64, 64, 0xffffff);
  auto capture = make({.maxWidth = 640, .fps = 30});
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  ASSERT_TRUE(log_.waitFor(0, [](auto&) { return true; }));
  // Every move is a new picture, well before the once-a-second re-send.
  for (int step = 1; step <= 20; ++step) {
    const auto seen = log_.frames();
    square.move(main_.x + 10 + step * 20, main_.y + 10);
    ASSERT_TRUE(log_.waitFor(
        seen.size(), [&](auto& f) { return f.buffer != seen.back().buffer; }, 900ms))
        << "no fresh picture after move " << step;
  }
  capture->stop();
}

TEST_F(ScreenCapturerTest, ReshapeChangesThePictureSizeInPlace) {
  auto capture = make({.maxWidth = 100000, .fps = 30});
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  EXPECT_EQ(capture->size(), (PixelSize{main_.width & ~1, main_.height & ~1}));
  ASSERT_TRUE(log_.waitFor(0, [](auto&) { return true; }));

  std::promise<void> reshaped;
  capture->reshape(640, 15, [&] { reshaped.set_value(); });
  reshaped.get_future().get();
  const Size wanted = captureSize(main_.width, main_.height, 640);
  EXPECT_EQ(capture->size(), (PixelSize{wanted.width, wanted.height}));
  EXPECT_EQ(capture->shape().maxWidth, 640);
  EXPECT_EQ(capture->shape().fps, 15);
  auto small = log_.waitFor(0, [&](auto& f) { return f.buffer->width() == wanted.width; });
  ASSERT_TRUE(small) << "no picture at the new size";
  EXPECT_EQ(small->buffer->height(), wanted.height);

  // The same values again change nothing: no fresh picture is taken, the next
  // one is the re-send of the last. First the screen must have gone quiet
  // (damage from the windows of earlier tests can come late on a loaded
  // machine): a re-send says the capturer has nothing new to take.
  capture->latest();  // The capture queue has done what the first reshape asked.
  bool quiet = false;
  for (int tries = 0; tries < 5 && !quiet; ++tries) {
    const auto seen = log_.frames();
    auto next = log_.waitFor(seen.size(), [](auto&) { return true; });
    quiet = next && next->buffer == seen.back().buffer;
  }
  ASSERT_TRUE(quiet) << "the screen never went still";
  const auto before = log_.frames();
  std::promise<void> again;
  capture->reshape(640, 15, [&] { again.set_value(); });
  again.get_future().get();
  auto next = log_.waitFor(before.size(), [](auto&) { return true; });
  ASSERT_TRUE(next) << "no re-send";
  EXPECT_EQ(next->buffer, before.back().buffer) << "only re-sends of the last picture";
  capture->stop();
}

TEST_F(ScreenCapturerTest, MissingDisplayFallsBackToTheMainOneAndSaysSo) {
  struct Case {
    const char* name;
    std::optional<uint32_t> target;
    bool missing;
  };
  for (const Case& c : {Case{"none", std::nullopt, false}, Case{"zero", 0u, false},
                        Case{"main", main_.id, false}, Case{"absent", 0x7ffffff0u, true}}) {
    SCOPED_TRACE(c.name);
    auto capture = make({.maxWidth = 640, .fps = 30});
    auto started = startOn(*capture, c.target);
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started.value().missing, c.missing);
    auto switched = switchOn(*capture, c.target);
    ASSERT_TRUE(switched.ok());
    EXPECT_EQ(switched.value(), c.missing);
    EXPECT_EQ(capture->displayID(), main_.id);
    capture->stop();
  }
}

TEST_F(ScreenCapturerTest, SwitchAfterStopRestartsTheCapture) {
  auto capture = make({.maxWidth = 640, .fps = 30});
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  capture->stop();
  const size_t before = log_.count();
  auto switched = switchOn(*capture, main_.id);
  ASSERT_TRUE(switched.ok());
  EXPECT_FALSE(switched.value());
  EXPECT_TRUE(log_.waitFor(before, [](auto&) { return true; }));
  capture->stop();
}

TEST_F(ScreenCapturerTest, ParentsWindowKeptAboveIsLeftOutWhileTheWindowUnderItShows) {
  TestWindow under(main_.x + 200, main_.y + 150, 400, 300, 0xff0000, TestWindow::Kind::ordinary);
  ScreenCapturer::Options options;
  options.parentPid = getpid();  // This test stands in for the agent's parent.
  auto capture = make({.maxWidth = 100000, .fps = 30}, options);
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  const int cx = main_.x + 400, cy = main_.y + 300;
  ASSERT_TRUE(log_.waitFor(0, [&](auto& f) { return near(pixel(f, cx, cy), testing::kRed); }));
  EXPECT_TRUE(capture->covers().empty());

  // Windows of "the parent" kept above the red one appear: they stay out,
  // whether override-redirect or kept above by the window manager.
  for (auto kind : {TestWindow::Kind::overlay, TestWindow::Kind::above}) {
    SCOPED_TRACE(kind == TestWindow::Kind::overlay ? "overlay" : "above");
    under.fill(0xff0000);
    {
      TestWindow cover(main_.x + 300, main_.y + 250, 200, 100, 0x0000ff, kind);
      wait(*capture, &FrameCapture::refreshWindows);
      const auto covers = capture->covers();
      ASSERT_EQ(covers.size(), 1u);
      if (kind == TestWindow::Kind::overlay) {
        EXPECT_EQ(covers[0], cover.id());
      }
      const size_t mark = log_.count();
      under.fill(0x00ff00);  // A change under the cover must still come through.
      auto green =
          log_.waitFor(mark, [&](auto& f) { return near(pixel(f, cx, cy), testing::kGreen); });
      ASSERT_TRUE(green) << "the cover hid the window under it";
      EXPECT_TRUE(near(pixel(*green, main_.x + 250, main_.y + 200), testing::kGreen));
    }
    // Gone again: nothing is left out any more.
    wait(*capture, &FrameCapture::refreshWindows);
    EXPECT_TRUE(capture->covers().empty());
  }
  capture->stop();
}

TEST_F(ScreenCapturerTest, ACoverRaisedOnAStillScreenLeavesThePictureAsItWas) {
  TestWindow under(main_.x + 200, main_.y + 150, 400, 300, 0xff0000, TestWindow::Kind::ordinary);
  ScreenCapturer::Options options;
  options.parentPid = getpid();
  auto capture = make({.maxWidth = 100000, .fps = 30}, options);
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  const int cx = main_.x + 400, cy = main_.y + 300;  // the red window
  const int bx = main_.x + 700, by = main_.y + 500;  // the desktop beside it
  auto before = log_.waitFor(0, [&](auto& f) { return near(pixel(f, cx, cy), testing::kRed); });
  ASSERT_TRUE(before);
  const auto background = pixel(*before, bx, by);

  // A cover over both, and then nothing moves on the screen.
  TestWindow cover(main_.x + 100, main_.y + 100, 800, 600, 0x0000ff, TestWindow::Kind::above);
  wait(*capture, &FrameCapture::refreshWindows);
  ASSERT_EQ(capture->covers().size(), 1u);
  const size_t mark = log_.count();
  auto after = log_.waitFor(mark, [&](auto&) { return true; });
  ASSERT_TRUE(after) << "no picture after the cover was left out";
  EXPECT_TRUE(near(pixel(*after, cx, cy), testing::kRed)) << "the window under the cover";
  EXPECT_TRUE(near(pixel(*after, bx, by), background)) << "the desktop under the cover";
  capture->stop();
}

TEST_F(ScreenCapturerTest, OtherProcessesOverlaysStayInThePicture) {
  TestWindow overlay(main_.x + 300, main_.y + 250, 200, 100, 0x0000ff);
  ScreenCapturer::Options options;
  options.parentPid = getppid();  // Not the window's process.
  auto capture = make({.maxWidth = 100000, .fps = 30}, options);
  ASSERT_TRUE(startOn(*capture, std::nullopt).ok());
  EXPECT_TRUE(capture->covers().empty());
  EXPECT_TRUE(log_.waitFor(
      0, [&](auto& f) { return near(pixel(f, main_.x + 400, main_.y + 300), testing::kBlue); }));
  capture->stop();
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Cuts every X connection of this process except `keep`'s (as a server that
// goes away would).
void killOurOtherConnections(Display* keep) {
  const XID keepBase = XCreatePixmap(keep, DefaultRootWindow(keep), 1, 1, 24) & ~0x1fffff;
  XResClientIdSpec all{0, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  ASSERT_EQ(XResQueryClientIds(keep, 1, &all, &count, &values), Success);
  for (long i = 0; i < count; ++i) {
    if (XResGetClientPid(&values[i]) != getpid()) continue;
    if ((values[i].spec.client & ~0x1fffff) == keepBase) continue;
    XKillClient(keep, values[i].spec.client);
  }
  XResClientIdsDestroy(count, values);
  XSync(keep, False);
}

TEST_F(ScreenCapturerTest, LosingTheXConnectionIsTheStreamStoppingByItself) {
  std::promise<std::string> stopped;
  std::atomic<bool> once{false};
  FrameLog log;
  ScreenCapturer capture(
      {.maxWidth = 640, .fps = 30}, [&](const rtc::VideoFrame& f) { log.add(f); }, nullptr,
      [&](const std::string& message) {
        if (!once.exchange(true)) stopped.set_value(message);
      });
  ASSERT_TRUE(startOn(capture, std::nullopt).ok());
  ASSERT_TRUE(log.waitFor(0, [](auto&) { return true; }));

  Display* killer = XOpenDisplay(nullptr);
  ASSERT_TRUE(killer);
  killOurOtherConnections(killer);
  XCloseDisplay(killer);
  auto message = stopped.get_future();
  ASSERT_EQ(message.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(message.get(), "截屏停了：和 X 服务器的连接断了");

  // The last picture keeps going out until stop; a new start connects anew.
  const size_t mark = log.count();
  EXPECT_TRUE(log.waitFor(
      mark, [](auto&) { return true; }, 2s));
  auto again = switchOn(capture, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error().message;
  TestWindow window(main_.x + 50, main_.y + 50, 100, 100, 0xff0000);
  EXPECT_TRUE(log.waitFor(log.count(), [](auto&) { return true; }));
  capture.stop();
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

using testing::ExtraMonitor;

TEST_F(ScreenCapturerTest, FollowsItsMonitorAndStopsWhenItGoes) {
  ExtraMonitor extra;
  extra.set(main_.x, main_.y, 800, 600);
  std::promise<std::string> stopped;
  std::atomic<bool> once{false};
  ScreenCapturer capture(
      {.maxWidth = 100000, .fps = 30}, [&](const rtc::VideoFrame& f) { log_.add(f); }, nullptr,
      [&](const std::string& message) {
        if (!once.exchange(true)) stopped.set_value(message);
      });
  auto started = startOn(capture, extra.id());
  ASSERT_TRUE(started.ok());
  EXPECT_FALSE(started.value().missing);
  EXPECT_EQ(capture.displayID(), extra.id());
  EXPECT_EQ(capture.fullSize(), (PixelSize{800, 600}));
  ASSERT_TRUE(log_.waitFor(0, [](auto& f) { return f.buffer->width() == 800; }));

  extra.set(main_.x, main_.y, 640, 480);
  EXPECT_TRUE(log_.waitFor(0, [](auto& f) { return f.buffer->width() == 640; }));
  EXPECT_EQ(capture.fullSize(), (PixelSize{640, 480}));
  EXPECT_EQ(capture.size(), (PixelSize{640, 480}));

  extra.remove();
  auto message = stopped.get_future();
  ASSERT_EQ(message.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(message.get(), "截屏停了：显示器不在了");
  capture.stop();
}

}  // namespace
}  // namespace vorn
