// Pictures taken by their damage alone (grabbing and converting only what
// changed) against the same screen taken whole, on the test desktop's X server.
#include <X11/extensions/Xfixes.h>

#include <future>

#include "capture/CursorOverlay.h"
#include "capture/ScreenCapturer.h"
#include "test_window.h"
#include "vorn/x11_errors.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::ExtraMonitor;
using testing::FrameLog;
using testing::TestWindow;

// What the screen looks like now, taken whole as a capture's first picture
// is: the monitor grabbed, the pointer drawn in, converted and scaled at once.
class WholePicture {
 public:
  WholePicture() : display_(XOpenDisplay(nullptr)) {
    if (display_) x11::trapErrors(display_);
  }
  ~WholePicture() {
    if (!display_) return;
    grabber_.reset();
    x11::releaseErrors(display_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  std::shared_ptr<rtc::PixelBuffer> take(const x11::Monitor& monitor, PixelSize out) {
    if (!grabber_) grabber_ = std::make_unique<ScreenGrabber>(display_);
    auto pixels = grabber_->grab(DefaultRootWindow(display_), monitor.x, monitor.y, monitor.width,
                                 monitor.height);
    if (!pixels.data) return nullptr;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display_)) {
      PointerImage pointer{image->width, image->height, image->xhot, image->yhot, {}};
      for (size_t i = 0; i < size_t{image->width} * image->height; ++i) {
        pointer.pixels.push_back(static_cast<uint32_t>(image->pixels[i]));
      }
      CursorOverlay::draw(const_cast<uint8_t*>(pixels.data), pixels.width, pixels.height,
                          pixels.stride, pointer, image->x - monitor.x, image->y - monitor.y);
      XFree(image);
    }
    return PictureConverter().convert(pixels.data, pixels.width, pixels.height, pixels.stride,
                                      static_cast<int>(out.width), static_cast<int>(out.height));
  }

  void warpPointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_;
  std::unique_ptr<ScreenGrabber> grabber_;
};

// Samples of two pictures of one size that differ by more than 1 (the
// converter's rounding).
int differing(const rtc::PixelBuffer& a, const rtc::PixelBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return -1;
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      count += std::abs(a.dataY()[y * a.strideY() + x] - b.dataY()[y * b.strideY() + x]) > 1;
    }
  }
  for (int y = 0; y < a.height() / 2; ++y) {
    for (int x = 0; x < a.width(); ++x) {
      count += std::abs(a.dataUV()[y * a.strideUV() + x] - b.dataUV()[y * b.strideUV() + x]) > 1;
    }
  }
  return count;
}

// A capture of one monitor and the means to change the screen under it.
struct Scene {
  ScreenCapturer& capture;
  FrameLog& log;
  WholePicture& whole;
  ExtraMonitor& extra;
  x11::Monitor monitor;  // The captured monitor, in root coordinates.
  std::vector<std::unique_ptr<TestWindow>> windows;

  TestWindow& window(int x, int y, int width, int height, unsigned long rgb) {
    windows.push_back(
        std::make_unique<TestWindow>(monitor.x + x, monitor.y + y, width, height, rgb));
    return *windows.back();
  }
  void pointer(int x, int y) { whole.warpPointer(monitor.x + x, monitor.y + y); }
  void reshape(int width, int height) {
    extra.set(monitor.x, monitor.y, width, height);
    monitor.width = width;
    monitor.height = height;
  }

  // Waits until the capture's latest picture is the screen taken whole;
  // every new picture (the re-send at the latest) is a new look. On a
  // timeout, the differing samples of the last look.
  int agreement() {
    int last = -1;
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t seen = log.count();
      auto latest = capture.latest();
      auto want = whole.take(monitor, capture.size());
      if (latest && want) {
        last = differing(*latest->buffer, *want);
        if (last == 0) return 0;
      }
      log.waitFor(
          seen, [](auto&) { return true; }, 1500ms);
    }
    return last;
  }
};

struct DamageCase {
  const char* name;
  int64_t maxWidth;
  bool ownMonitor;  // On an output-less monitor that the case may reshape.
  // Changes the screen; `agree` after each step checks the picture.
  std::function<void(Scene&, const std::function<void(const char*)>& agree)> steps;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamageCapture : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageCapture, PicturesEqualTheScreenTakenWhole) {
  const DamageCase& c = GetParam();
  WholePicture whole;
  if (!whole.ok()) GTEST_SKIP() << "no X display";
  Display* probe = XOpenDisplay(nullptr);
  auto all = x11::monitors(probe);
  XCloseDisplay(probe);
  ASSERT_FALSE(all.empty());
  ExtraMonitor extra;
  x11::Monitor monitor = all.front();
  if (c.ownMonitor) {
    monitor.width = 800, monitor.height = 600;
    extra.set(monitor.x, monitor.y, monitor.width, monitor.height);
    monitor.id = extra.id();
  }
  // The pointer starts well away from where the cases draw.
  whole.warpPointer(monitor.x + 700, monitor.y + 500);
  FrameLog log;
  ScreenCapturer capture(
      {.maxWidth = c.maxWidth, .fps = 60, .showsCursor = true},
      [&](const rtc::VideoFrame& f) { log.add(f); }, nullptr, nullptr);
  std::promise<CaptureResult<CaptureStarted>> started;
  capture.start(monitor.id, [&](auto result) { started.set_value(std::move(result)); });
  ASSERT_TRUE(started.get_future().get().ok());
  Scene scene{capture, log, whole, extra, monitor, {}};
  ASSERT_EQ(scene.agreement(), 0) << "the first picture";
  c.steps(scene, [&](const char* step) { EXPECT_EQ(scene.agreement(), 0) << "after " << step; });
  capture.stop();
}

void smallChanges(Scene& s, const std::function<void(const char*)>& agree) {
  auto& a = s.window(101, 51, 33, 17, 0xff0000);
  auto& b = s.window(301, 203, 3, 5, 0x00ff00);
  auto& c = s.window(450, 77, 120, 1, 0x0000ff);
  agree("three small windows");
  for (unsigned long rgb : {0x123456ul, 0xfedcbaul, 0x808080ul}) {
    a.fill(rgb);
    b.fill(rgb ^ 0xffffff);
    agree("filled");
  }
  c.fill(0xffff00);
  agree("a thin one filled");
}

void pointerAcrossChanges(Scene& s, const std::function<void(const char*)>& agree) {
  auto& w = s.window(201, 101, 150, 99, 0xff0000);
  agree("a window");
  // Over the window while it changes, off it, and over unchanged background.
  s.pointer(251, 151);
  agree("pointer over the window");
  w.fill(0x0000ff);
  agree("window changed under the pointer");
  s.pointer(257, 153);
  w.fill(0x00ff00);
  agree("moved a little while the window changed");
  s.pointer(51, 31);
  agree("pointer over still background");
  s.pointer(349, 199);
  agree("pointer on the window's edge");
  s.pointer(0, 0);
  agree("pointer in the corner");
}

void windowMoved(Scene& s, const std::function<void(const char*)>& agree) {
  auto& w = s.window(11, 11, 101, 61, 0xff00ff);
  agree("a window");
  for (int step = 1; step <= 4; ++step) {
    w.move(s.monitor.x + 11 + step * 37, s.monitor.y + 11 + step * 23);
    agree("moved");
  }
  w.move(s.monitor.x + 400, s.monitor.y + 301);
  agree("moved far");
}

void monitorReshaped(Scene& s, const std::function<void(const char*)>& agree) {
  auto& w = s.window(101, 101, 51, 51, 0x00ffff);
  agree("a window");
  s.reshape(640, 480);
  agree("the monitor made smaller");
  w.fill(0xff8000);
  agree("filled on the smaller monitor");
  s.reshape(1024, 768);
  agree("the monitor made larger");
  w.move(s.monitor.x + 901, s.monitor.y + 601);
  agree("moved into the added area");
}

// Changes all over the screen, then small ones after them and together with
// them: the kept copy stays right whichever way the parts are taken.
void allOverThenSmall(Scene& s, const std::function<void(const char*)>& agree) {
  auto& cover = s.window(0, 0, s.monitor.width, s.monitor.height, 0x204060);
  agree("a window over the whole monitor");
  for (unsigned long rgb : {0x406080ul, 0x608020ul, 0x802040ul}) {
    cover.fill(rgb);
    agree("filled whole");
  }
  auto& small = s.window(301, 203, 17, 9, 0x00ff00);
  agree("a small window after whole changes");
  for (unsigned long rgb : {0xff0000ul, 0x0000fful}) {
    small.fill(rgb);
    agree("the small window filled");
  }
  cover.fill(0xc0c0c0);
  small.fill(0xffff00);
  agree("whole and small together");
  small.fill(0x00ffff);
  agree("the small window filled after a whole change");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamageCapture,
    ::testing::Values(DamageCase{"small_changes", 100000, false, smallChanges},
                      DamageCase{"small_changes_scaled", 1280, false, smallChanges},
                      DamageCase{"pointer_across_changes", 100000, false, pointerAcrossChanges},
                      DamageCase{"pointer_across_changes_scaled", 960, false, pointerAcrossChanges},
                      DamageCase{"window_moved", 100000, false, windowMoved},
                      DamageCase{"monitor_reshaped", 100000, true, monitorReshaped},
                      DamageCase{"all_over_then_small", 100000, false, allOverThenSmall},
                      DamageCase{"all_over_then_small_scaled", 1280, false, allOverThenSmall}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
