// What the person at the test desktop sees, as one JSON line: for every RandR
// monitor, the share of a grid of root-window pixels (XGetImage) that have
// the given colour; how many mapped windows of the class given are there; and
// whether xscreensaver reports the screen locked.
// Usage: vorn-root-probe R G B WM_CLASS
#include "vorn/x11_display_id.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool locked(Display* display) {
  Atom status = XInternAtom(display, "_SCREENSAVER_STATUS", False);
  Atom lock = XInternAtom(display, "LOCK", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  bool result = false;
  if (XGetWindowProperty(display, DefaultRootWindow(display), status, 0, 3, False, AnyPropertyType,
                         &type, &format, &items, &after, &data) == Success &&
      data) {
    result = format == 32 && items >= 1 && reinterpret_cast<long*>(data)[0] == long(lock);
    XFree(data);
  }
  return result;
}

// Mapped windows with that WM_CLASS class, anywhere below the root.
int windowsOfClass(Display* display, Window window, const std::string& wanted) {
  int count = 0;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    XWindowAttributes attributes;
    if (hint.res_class && wanted == hint.res_class &&
        XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
      ++count;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) count += windowsOfClass(display, children[i], wanted);
    if (children) XFree(children);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: vorn-root-probe R G B WM_CLASS\n");
    return 2;
  }
  const int want[3] = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window rootWindow = DefaultRootWindow(display);
  nlohmann::json report = {{"locked", locked(display)},
                           {"windows", windowsOfClass(display, rootWindow, argv[4])},
                           {"monitors", nlohmann::json::array()}};
  for (auto& monitor : vorn::x11::monitors(display)) {
    XImage* image = XGetImage(display, rootWindow, monitor.x, monitor.y, monitor.width,
                              monitor.height, AllPlanes, ZPixmap);
    int matching = 0, total = 0;
    for (int gy = 0; gy < 10 && image; ++gy) {
      for (int gx = 0; gx < 10; ++gx) {
        unsigned long pixel =
            XGetPixel(image, monitor.width * (2 * gx + 1) / 20, monitor.height * (2 * gy + 1) / 20);
        int rgb[3] = {int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
        bool same = true;
        for (int c = 0; c < 3; ++c) same = same && std::abs(rgb[c] - want[c]) <= 12;
        matching += same;
        ++total;
      }
    }
    if (image) XDestroyImage(image);
    report["monitors"].push_back({{"name", monitor.name},
                                  {"x", monitor.x},
                                  {"y", monitor.y},
                                  {"w", monitor.width},
                                  {"h", monitor.height},
                                  {"covered", total ? double(matching) / total : 0.0}});
  }
  std::printf("%s\n", report.dump().c_str());
  XCloseDisplay(display);
  return 0;
}
