// capture_load: what the screen capture itself costs while the screen
// changes, on the test desktop: a small window redrawn at 250 Hz on a still
// screen (like a clock in a corner) and the whole screen changing, captured
// at 60 fps with the pointer drawn in, at full size and scaled to 1280 wide.
// Prints pictures per second and the capture thread's CPU (cores and
// milliseconds per picture); the encoder is not involved.
//
//   capture_load [seconds per case, default 5] [only cases whose name holds this]
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "capture/ScreenCapturer.h"

namespace {

using namespace vorn;

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Redraws a width x height window at (x, y) `hz` times a second in changing
// colours until stopped.
class Painter {
 public:
  Painter(int x, int y, int width, int height, int hz)
      : thread_([=, this] { run(x, y, width, height, hz); }) {}
  ~Painter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(int x, int y, int width, int height, int hz) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    const auto period = std::chrono::microseconds(1000000 / hz);
    auto next = std::chrono::steady_clock::now();
    for (unsigned long step = 0; !stop_; ++step) {
      XSetForeground(display, gc, (step * 0x3f1d07ul) & 0xffffff);
      XFillRectangle(display, window, gc, 0, 0, width, height);
      XSetForeground(display, gc, ~(step * 0x3f1d07ul) & 0xffffff);
      XFillRectangle(display, window, gc, static_cast<int>(step % width), 0, 7, height);
      XSync(display, False);
      next += period;
      std::this_thread::sleep_until(next);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Figures {
  double picturesPerSecond = 0, cores = 0, msPerPicture = 0;
};

Figures measure(int64_t maxWidth, double seconds) {
  std::mutex lock;
  int pictures = 0;
  double firstCpu = -1, lastCpu = 0;
  auto firstAt = std::chrono::steady_clock::now(), lastAt = firstAt;
  const auto warmUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  ScreenCapturer capture(
      {.maxWidth = maxWidth, .fps = 60, .showsCursor = true},
      [&](const rtc::VideoFrame&) {
        // On the capture's own thread: its CPU time is the capture's cost.
        const double cpu = threadCpuSeconds();
        const auto now = std::chrono::steady_clock::now();
        if (now < warmUp) return;
        std::lock_guard<std::mutex> guard(lock);
        if (firstCpu < 0) {
          firstCpu = cpu;
          firstAt = now;
          return;
        }
        ++pictures;
        lastCpu = cpu;
        lastAt = now;
      },
      nullptr, nullptr);
  std::promise<bool> started;
  capture.start(std::nullopt, [&](auto result) { started.set_value(result.ok()); });
  if (!started.get_future().get()) return {};
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.5));
  capture.stop();
  std::lock_guard<std::mutex> guard(lock);
  const double wall = std::chrono::duration<double>(lastAt - firstAt).count();
  if (pictures < 1 || wall <= 0) return {};
  return {pictures / wall, (lastCpu - firstCpu) / wall, (lastCpu - firstCpu) * 1000 / pictures};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  Display* probe = XOpenDisplay(nullptr);
  if (!probe) {
    std::fprintf(stderr, "capture_load: no X display\n");
    return 1;
  }
  const int width = DisplayWidth(probe, DefaultScreen(probe));
  const int height = DisplayHeight(probe, DefaultScreen(probe));
  XCloseDisplay(probe);
  std::printf("capture_load: %dx%d screen, 60 fps, pointer drawn in, %.0f s per case\n", width,
              height, seconds);
  std::printf("%-44s %9s %10s %14s\n", "case", "pictures/s", "cores", "ms/picture");
  struct Case {
    const char* name;
    bool whole;
    int64_t maxWidth;
  };
  for (const Case& c : {Case{"small window at 250 Hz, full size", false, 100000},
                        Case{"small window at 250 Hz, 1280 wide", false, 1280},
                        Case{"whole screen changing, full size", true, 100000},
                        Case{"whole screen changing, 1280 wide", true, 1280}}) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    Painter painter(c.whole ? 0 : width - 260, c.whole ? 0 : 20, c.whole ? width : 200,
                    c.whole ? height : 60, c.whole ? 60 : 250);
    const Figures f = measure(c.maxWidth, seconds);
    std::printf("%-44s %9.1f %10.3f %14.2f\n", c.name, f.picturesPerSecond, f.cores,
                f.msPerPicture);
  }
  return 0;
}
