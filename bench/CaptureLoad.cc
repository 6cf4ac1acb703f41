// capture_load: what the screen capture itself costs while the screen
// changes, on the test desktop: a small window redrawn at 250 Hz on a still
// screen (like a clock in a corner) and the whole screen changing, captured
// at 60 fps with the pointer drawn in, at full size and scaled to 1280 wide.
// Prints pictures per second, the capture thread's CPU (cores and
// milliseconds per picture) and how long a draw waits for the first picture
// handed out after it (the pictures' age; with a drawer at the frame rate,
// whether the pictures fall in step with its draws); the encoder is not
// involved.
//
//   capture_load [seconds per case, default 5] [only cases whose name holds this]
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
      {
        std::lock_guard<std::mutex> guard(drawsLock_);
        draws_.push_back(std::chrono::steady_clock::now());
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  std::atomic<bool> stop_{false};
  std::mutex drawsLock_;
  std::vector<std::chrono::steady_clock::time_point> draws_;
  std::thread thread_;

 public:
  std::vector<std::chrono::steady_clock::time_point> draws() {
    std::lock_guard<std::mutex> guard(drawsLock_);
    return draws_;
  }
};

struct Figures {
  double picturesPerSecond = 0, cores = 0, msPerPicture = 0;
  std::vector<std::chrono::steady_clock::time_point> delivered;
};

Figures measure(int64_t maxWidth, double seconds) {
  std::vector<std::chrono::steady_clock::time_point> delivered;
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
        delivered.push_back(now);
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
  return {pictures / wall, (lastCpu - firstCpu) / wall, (lastCpu - firstCpu) * 1000 / pictures,
          delivered};
}

// How long each draw waited for the first picture handed out after it (ms):
// the median and 95th percentile.
std::pair<double, double> drawToPicture(
    const std::vector<std::chrono::steady_clock::time_point>& draws,
    const std::vector<std::chrono::steady_clock::time_point>& delivered) {
  std::vector<double> waits;
  for (const auto& draw : draws) {
    auto next = std::upper_bound(delivered.begin(), delivered.end(), draw);
    if (delivered.empty() || draw < delivered.front() || next == delivered.end()) continue;
    waits.push_back(std::chrono::duration<double, std::milli>(*next - draw).count());
  }
  if (waits.empty()) return {0, 0};
  std::sort(waits.begin(), waits.end());
  return {waits[waits.size() / 2], waits[waits.size() * 95 / 100]};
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
  std::printf("%-44s %9s %10s %14s %18s\n", "case", "pictures/s", "cores", "ms/picture",
              "draw→picture ms");
  struct Case {
    const char* name;
    bool whole;
    int64_t maxWidth;
    int hz = 0;  // Of the drawing: 250 for the small window, 60 for the whole screen.
  };
  for (const Case& c : {Case{"small window at 250 Hz, full size", false, 100000},
                        Case{"small window at 250 Hz, 1280 wide", false, 1280},
                        Case{"whole screen changing, full size", true, 100000},
                        Case{"whole screen changing, 1280 wide", true, 1280},
                        Case{"small window at 60 Hz, full size", false, 100000, 60}}) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    Painter painter(c.whole ? 0 : width - 260, c.whole ? 0 : 20, c.whole ? width : 200,
                    c.whole ? height : 60,
                    c.hz      ? c.hz
                    : c.whole ? 60
                              : 250);
    const Figures f = measure(c.maxWidth, seconds);
    const auto [p50, p95] = drawToPicture(painter.draws(), f.delivered);
    std::printf("%-44s %9.1f %10.3f %14.2f %8.1f / %5.1f\n", c.name, f.picturesPerSecond, f.cores,
                f.msPerPicture, p50, p95);
  }
  return 0;
}
