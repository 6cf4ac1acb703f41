/*
 * Implements the cursor source over its own X connection, which connect() opens lazily at the
 * start of every query and which must have XFixes. An I/O error on that connection only sets dead_
 * through the exit handler. Each query checks dead_ after its request, and the next connect()
 * drops the broken connection and opens a new one. Monitor bounds are cached per display id.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "capture/CursorSource.h"
#include "capture/PointerImage_x11.h"
#include "vorn/x11_display_id.h"
#include "vorn/x11_errors.h"

namespace vorn {

namespace {

class X11CursorSource final : public CursorSource {
 public:
  // A dead connection is not closed here, matching connect(), which also only forgets it.
  ~X11CursorSource() override {
    if (display_ && !dead_) {
      x11::releaseErrors(display_);
      XCloseDisplay(display_);
    }
  }

  Rect bounds(uint32_t displayID) override {
    if (!connect()) return {};
    // Monitors change rarely; they are re-read once a second, not 60 times.
    if (++boundsAge_ >= 60 || cachedFor_ != displayID || !cached_) {
      boundsAge_ = 0;
      cachedFor_ = displayID;
      cached_ =
          displayID == 0 ? x11::monitorOrMain(display_, 0) : x11::findMonitor(display_, displayID);
    }
    if (!cached_) return {};
    return Rect{static_cast<double>(cached_->x), static_cast<double>(cached_->y),
                static_cast<double>(cached_->width), static_cast<double>(cached_->height)};
  }

  std::optional<Location> location() override {
    if (!connect()) return std::nullopt;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy,
                       &mask)) {
      return std::nullopt;  // The pointer is on another screen.
    }
    // The I/O error handler may have run during the query, leaving its outputs unusable.
    if (dead_) return std::nullopt;
    return Location{static_cast<double>(x), static_cast<double>(y)};
  }

  std::optional<PointerImage> shape() override {
    if (!connect()) return std::nullopt;
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (!image || dead_) return std::nullopt;
    PointerImage shape = pointerImageOf(*image);
    XFree(image);
    return shape;
  }

 private:
  static void lost(Display*, void* data) { static_cast<X11CursorSource*>(data)->dead_ = true; }

  bool connect() {
    if (dead_) {
      // A broken connection is only forgotten; the next sample connects anew.
      x11::releaseErrors(display_);
      display_ = nullptr;
      dead_ = false;
      cached_.reset();
    }
    if (display_) return true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(display_, &event, &error)) {
      XCloseDisplay(display_);
      display_ = nullptr;
      return false;
    }
    // XFixes requires this version exchange before its other requests are used.
    XFixesQueryVersion(display_, &major, &minor);
    x11::trapErrors(display_);
    // The handler is given this object's address, through which lost() sets dead_.
    XSetIOErrorExitHandler(display_, &X11CursorSource::lost, this);
    return true;
  }

  Display* display_ = nullptr;
  bool dead_ = false;
  std::optional<x11::Monitor> cached_;
  uint32_t cachedFor_ = 0;
  int boundsAge_ = 0;
};

}  // namespace

std::unique_ptr<CursorSource> CursorSource::x11() { return std::make_unique<X11CursorSource>(); }

}  // namespace vorn
