// A small X client for the capture tests: solid-colour top-level windows on
// their own connection, and waiting for pictures to arrive.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vorn/rtc/Media.h"

namespace vorn::testing {

// Each window opens its own display connection and closes it in the destructor. When XOpenDisplay
// fails, ok() is false and the destructor does nothing.
class TestWindow {
 public:
  enum class Kind {
    overlay,   // Override-redirect: placed exactly, no window manager involved.
    ordinary,  // Managed, at the position asked for.
    above,     // Managed and kept above (_NET_WM_STATE_ABOVE).
  };

  // rgb is passed straight through as the window's background pixel value.
  TestWindow(int x, int y, int width, int height, unsigned long rgb, Kind kind = Kind::overlay)
      : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    const bool managed = kind != Kind::overlay;
    XSetWindowAttributes attributes{};
    // Only overlay windows bypass the window manager, which then neither frames nor moves them.
    attributes.override_redirect = !managed;
    attributes.background_pixel = rgb;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    if (managed) {
      XSizeHints hints{};
      // USPosition and USSize mark the geometry as chosen by the user, so the window manager keeps
      // x and y rather than placing the window itself.
      hints.flags = USPosition | USSize;
      hints.x = x, hints.y = y, hints.width = width, hints.height = height;
      XSetWMNormalHints(display_, window_, &hints);
    }
    if (kind == Kind::above) {
      Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
      Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
      // This is set before the map request, because the window manager reads _NET_WM_STATE when it
      // first manages the window.
      XChangeProperty(display_, window_, state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&above), 1);
    }
    // Format-32 property data is passed as unsigned long, as Xlib expects. The pid lets code that
    // picks windows by process, as WindowCovers::covers does, recognise these windows as this
    // process's own.
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapRaised(display_, window_);
    // XSync waits until the server has processed the creation and the map, so the window exists
    // before the constructor returns.
    XSync(display_, False);
    // A managed window is shown only once the window manager has framed and
    // mapped it, some time after the map request.
    if (managed) waitUntilShown();
  }
  ~TestWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool ok() const { return display_ != nullptr; }
  Window id() const { return window_; }

  // Clearing repaints the new background right away, and the sync puts the change on the server
  // before a test starts waiting for the picture.
  void fill(unsigned long rgb) {
    XSetWindowBackground(display_, window_, rgb);
    XClearWindow(display_, window_);
    XSync(display_, False);
  }
  void move(int x, int y) {
    XMoveWindow(display_, window_, x, y);
    XSync(display_, False);
  }
  void raise() {
    XRaiseWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  // Polls every 5 ms for up to 5 seconds. On timeout, or if XGetWindowAttributes fails, it returns
  // silently, so the window may still be unmapped afterwards.
  void waitUntilShown() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    XWindowAttributes attributes{};
    while (XGetWindowAttributes(display_, window_, &attributes) &&
           attributes.map_state != IsViewable && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Display* display_;
  Window window_ = 0;
};

// An output-less RandR monitor for one test; removed again at the end.
class ExtraMonitor {
 public:
  // The monitor's name atom is fixed, so the id stays the same across repeated set calls.
  ExtraMonitor() : display_(XOpenDisplay(nullptr)) {
    if (display_) name_ = XInternAtom(display_, "VORN-CAPTURE-TEST", False);
  }
  ~ExtraMonitor() {
    if (!display_) return;
    remove();
    XCloseDisplay(display_);
  }
  // The monitor is identified by its name atom.
  uint32_t id() const { return static_cast<uint32_t>(name_); }
  // Redefining a monitor is removing it and adding it again (the server
  // refuses to replace one in place).
  void set(int x, int y, int width, int height) {
    if (added_) remove();
    added_ = true;
    // Allocated with zero outputs, so the monitor is tied to no real output.
    XRRMonitorInfo* info = XRRAllocateMonitor(display_, 0);
    info->name = name_;
    info->x = x, info->y = y, info->width = width, info->height = height;
    // The physical size in millimetres is given as a quarter of the pixel size, e.g. 1920 px gives
    // 480 mm.
    info->mwidth = width / 4, info->mheight = height / 4;
    XRRSetMonitor(display_, DefaultRootWindow(display_), info);
    XRRFreeMonitors(info);
    XSync(display_, False);
  }
  void remove() {
    // Does nothing when no monitor is added, so both the destructor and a second remove are
    // harmless.
    if (!added_) return;
    added_ = false;
    XRRDeleteMonitor(display_, DefaultRootWindow(display_), name_);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Atom name_ = 0;
  bool added_ = false;
};

// Collects delivered pictures.
class FrameLog {
 public:
  // The copy is stored under the lock, and the notify wakes every waitFor so it rescans.
  void add(const rtc::VideoFrame& frame) {
    std::lock_guard<std::mutex> guard(mutex_);
    frames_.push_back(frame);
    changed_.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_.size();
  }
  // Returns a copy taken under the lock, so the caller can read it while pictures keep arriving.
  std::vector<rtc::VideoFrame> frames() {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_;
  }
  // Waits until a picture after the first `after` ones satisfies `test`.
  std::optional<rtc::VideoFrame> waitFor(
      size_t after, const std::function<bool(const rtc::VideoFrame&)>& test,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // The predicate, which calls test, runs with mutex_ held, so test must not call count() or
    // frames() because the mutex is not recursive. Each wakeup rescans from `after`, and the
    // result is nullopt when the timeout passes with no match.
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<rtc::VideoFrame> found;
    changed_.wait_for(lock, timeout, [&] {
      for (size_t i = after; i < frames_.size(); ++i) {
        if (test(frames_[i])) {
          found = frames_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<rtc::VideoFrame> frames_;
};

struct Yuv {
  int y, cb, cr;
};

inline Yuv yuvAt(const rtc::PixelBuffer& buffer, int x, int y) {
  // Chroma is stored once per 2 x 2 block, so the row is y / 2 and the byte offset is (x / 2) * 2,
  // e.g. (5, 3) reads row 1 at bytes 4 and 5.
  const uint8_t* uv = buffer.dataUV() + (y / 2) * buffer.strideUV() + (x / 2) * 2;
  return {buffer.dataY()[y * buffer.strideY() + x], uv[0], uv[1]};
}

// Every channel must lie within the tolerance, which is 4 by default.
inline bool near(const Yuv& a, const Yuv& b, int tolerance = 4) {
  return std::abs(a.y - b.y) <= tolerance && std::abs(a.cb - b.cb) <= tolerance &&
         std::abs(a.cr - b.cr) <= tolerance;
}

// Full-range BT.601 of the test colours.
inline constexpr Yuv kRed{76, 85, 255};
inline constexpr Yuv kBlue{29, 255, 107};
inline constexpr Yuv kGreen{150, 44, 21};

}  // namespace vorn::testing
