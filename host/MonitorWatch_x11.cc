#include "MonitorWatch.h"

#include "vorn/x11_display_id.h"

#include <glib-unix.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vorn::host {
namespace {

class X11MonitorWatch final : public MonitorWatch {
 public:
  X11MonitorWatch(Display* display, std::function<void(const Json&)> changed)
      : display_(display), changed_(std::move(changed)) {
    int error = 0;
    XRRQueryExtension(display_, &randrBase_, &error);
    XRRSelectInput(display_, DefaultRootWindow(display_),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // A lost server ends the watch, not the host.
    XSetIOErrorExitHandler(display_, &X11MonitorWatch::lost, this);
    list_ = read();
    XFlush(display_);
    source_ = g_unix_fd_add(
        ConnectionNumber(display_), G_IO_IN,
        [](int, GIOCondition, gpointer self) -> gboolean {
          return static_cast<X11MonitorWatch*>(self)->events();
        },
        this);
  }

  ~X11MonitorWatch() override {
    if (source_) g_source_remove(source_);
    if (display_ && !dead_) XCloseDisplay(display_);
  }

  Json monitors() const override { return list_; }

 private:
  static void lost(Display*, void* self) {
    auto* watch = static_cast<X11MonitorWatch*>(self);
    watch->dead_ = true;
  }

  Json read() {
    Json list = Json::array();
    for (const auto& m : x11::monitors(display_)) {
      list.push_back({{"id", m.id},
                      {"name", m.name},
                      {"x", m.x},
                      {"y", m.y},
                      {"w", m.width},
                      {"h", m.height},
                      {"primary", m.primary}});
    }
    return list;
  }

  gboolean events() {
    bool randr = false;
    while (!dead_ && XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == randrBase_ + RRScreenChangeNotify || event.type == randrBase_ + RRNotify) {
        XRRUpdateConfiguration(&event);
        randr = true;
      }
    }
    if (dead_) {
      source_ = 0;
      if (!list_.empty()) {
        list_ = Json::array();
        changed_(list_);
      }
      return G_SOURCE_REMOVE;
    }
    if (randr) {
      Json now = read();
      if (now != list_) {
        list_ = std::move(now);
        changed_(list_);
      }
    }
    return G_SOURCE_CONTINUE;
  }

  Display* display_;
  std::function<void(const Json&)> changed_;
  int randrBase_ = 0;
  bool dead_ = false;
  guint source_ = 0;
  Json list_ = Json::array();
};

}  // namespace

std::unique_ptr<MonitorWatch> makeX11MonitorWatch(std::function<void(const Json&)> changed) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  int event = 0, error = 0;
  if (!XRRQueryExtension(display, &event, &error)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<X11MonitorWatch>(display, std::move(changed));
}

}  // namespace vorn::host
