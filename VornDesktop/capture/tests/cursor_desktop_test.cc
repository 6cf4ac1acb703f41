// The pointer on a real X server: the tracker's reports and the pointer drawn
// into captured pictures.
#include "test_window.h"

#include <X11/cursorfont.h>
#include <glib.h>

#include <future>

#include "capture/CursorTracker.h"
#include "capture/ScreenCapturer.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;

// Moves the pointer for a test and puts it back afterwards.
class Pointer {
 public:
  // Saves the current pointer position for the destructor to restore; with no display,
  // construction and destruction do nothing and ok is false.
  Pointer() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    Window root, child;
    int wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x_, &y_, &wx, &wy, &mask);
  }
  ~Pointer() {
    if (!display_) return;
    moveTo(x_, y_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_; }
  void moveTo(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    // XSync makes the warp reach the server before the test samples the pointer.
    XSync(display_, False);
  }

 private:
  Display* display_;
  int x_ = 0, y_ = 0;
};

// A window of its own connection showing the crosshair pointer.
class CrosshairWindow {
 public:
  // Override-redirect places and maps the window exactly where asked, without a window manager
  // moving it; its cursor attribute gives the pointer another shape while over it.
  CrosshairWindow(int x, int y) : display_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xff0000;
    attributes.cursor = XCreateFontCursor(display_, XC_crosshair);
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, 200, 200, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWCursor, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~CrosshairWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

 private:
  Display* display_;
  Window window_;
};

struct Report {
  CursorState state;
  std::optional<CursorImage> image;
};

// Skips when no X server is reachable; every test here uses the first monitor listed.
class CursorDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Display* display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "no X display";
    auto all = x11::monitors(display);
    XCloseDisplay(display);
    ASSERT_FALSE(all.empty());
    main_ = all.front();
  }

  // Runs the main loop until a report satisfies `test`.
  std::optional<Report> runUntil(const std::function<bool(const Report&)>& test,
                                 std::chrono::milliseconds timeout = 3s) {
    // Each report is tested once: seen_ moves past the reports already looked at, so the next wait
    // starts after the report this one returned.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Runs pending main-loop work without blocking; the tracker's reports come in through it.
      g_main_context_iteration(nullptr, FALSE);
      for (size_t i = seen_; i < reports_.size(); ++i) {
        if (test(reports_[i])) {
          seen_ = i + 1;
          return reports_[i];
        }
      }
      seen_ = reports_.size();
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  // The callback appends to reports_, which runUntil then scans.
  std::shared_ptr<CursorTracker> track(uint32_t id) {
    return CursorTracker::create(id,
                                 [this](const CursorState& s, const std::optional<CursorImage>& i) {
                                   reports_.push_back({s, i});
                                 });
  }

  x11::Monitor main_;
  std::vector<Report> reports_;
  size_t seen_ = 0;
};

TEST_F(CursorDesktopTest, TrackerReportsPositionShapeAndShapeChanges) {
  Pointer pointer;
  ASSERT_TRUE(pointer.ok());
  // A quarter of the monitor's width and height from its corner, so the first report should give
  // 0.25 on both axes.
  pointer.moveTo(main_.x + main_.width / 4, main_.y + main_.height / 4);
  auto tracker = track(main_.id);
  tracker->start();
  auto first = runUntil([](const Report& r) { return r.image.has_value(); });
  ASSERT_TRUE(first);
  // The image id ends in the monitor size, e.g. "-1920x1080" for a 1920 x 1080 monitor.
  const std::string size = "-" + std::to_string(main_.width) + "x" + std::to_string(main_.height);
  EXPECT_TRUE(first->image->id.ends_with(size)) << first->image->id;
  EXPECT_FALSE(first->image->png.empty());
  EXPECT_NEAR(first->state.x, 0.25, 0.001);
  EXPECT_NEAR(first->state.y, 0.25, 0.001);
  EXPECT_TRUE(first->state.visible);

  // Over a window with another pointer shape: a new id, with its image.
  CrosshairWindow crosshair(main_.x + 500, main_.y + 400);
  // (600, 500) is 100 px inside the 200 x 200 crosshair window placed at (500, 400).
  pointer.moveTo(main_.x + 600, main_.y + 500);
  auto cross =
      runUntil([&](const Report& r) { return r.image && r.image->id != first->image->id; });
  ASSERT_TRUE(cross) << "no report of the crosshair";
  EXPECT_EQ(cross->state.id, cross->image->id);

  // Back to the first shape: reported again with the same id.
  pointer.moveTo(main_.x + 100, main_.y + 100);
  // A shape seen before comes back under its earlier id rather than a new one.
  auto back = runUntil([&](const Report& r) { return r.image && r.image->id == first->image->id; });
  EXPECT_TRUE(back);

  // After setDisplay the image comes again.
  tracker->setDisplay(main_.id);
  auto again = runUntil([&](const Report& r) { return r.image.has_value(); });
  EXPECT_TRUE(again);
  tracker->stop();
  g_main_context_iteration(nullptr, FALSE);
}

// Blocks until start reports, turning its callback into a return value.
CaptureResult<CaptureStarted> startOn(ScreenCapturer& capture) {
  std::promise<CaptureResult<CaptureStarted>> done;
  capture.start(std::nullopt,
                [&](CaptureResult<CaptureStarted> r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

TEST_F(CursorDesktopTest, PointerIsInThePictureOnlyWhenAskedFor) {
  Pointer pointer;
  ASSERT_TRUE(pointer.ok());
  // Picture coordinates are monitor coordinates: full size, no scaling.
  TestWindow red(main_.x + 100, main_.y + 100, 300, 300, 0xff0000);
  const int px = main_.x + 250, py = main_.y + 250;
  pointer.moveTo(px, py);
  for (bool shows : {true, false}) {
    SCOPED_TRACE(shows ? "shown" : "left out");
    testing::FrameLog log;
    ScreenCapturer capture(
        {.maxWidth = 100000, .fps = 30, .showsCursor = shows},
        [&](const rtc::VideoFrame& f) { log.add(f); }, nullptr, nullptr);
    ASSERT_TRUE(startOn(capture).ok());
    // Waits for a frame showing red at (150, 150), inside the window and 100 px from the pointer,
    // so the window is known to be drawn.
    auto frame = log.waitFor(
        0, [&](auto& f) { return near(testing::yuvAt(*f.buffer, 150, 150), testing::kRed); });
    ASSERT_TRUE(frame);
    int notRed = 0;
    // Checks the 17 x 17 = 289 samples around the pointer's position against red with tolerance
    // 20; a drawn pointer should change more than 5, and without it none may differ.
    for (int dy = -8; dy <= 8; ++dy) {
      for (int dx = -8; dx <= 8; ++dx) {
        notRed += !near(testing::yuvAt(*frame->buffer, px - main_.x + dx, py - main_.y + dy),
                        testing::kRed, 20);
      }
    }
    if (shows) {
      EXPECT_GT(notRed, 5);
    } else {
      EXPECT_EQ(notRed, 0);
    }
    capture.stop();
  }
}

}  // namespace
}  // namespace vorn
