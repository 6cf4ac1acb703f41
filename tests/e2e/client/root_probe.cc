// What the person at the test desktop sees, as one JSON line: for every RandR
// monitor, the share of a grid of root-window pixels (XGetImage) that have
// the given colour; how many mapped windows of the class given are there; and
// whether xscreensaver reports the screen locked.
// Usage: vorn-root-probe R G B WM_CLASS
#include "vorn/test/ScreenState.h"
#include "vorn/x11_display_id.h"
#include "vorn/x11_errors.h"

#include <X11/Xutil.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: vorn-root-probe R G B WM_CLASS\n");
    return 2;
  }
  const int want[3] = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  vorn::x11::trapErrors(display);  // Windows may go while they are looked at.
  Window rootWindow = DefaultRootWindow(display);
  const std::string wanted = argv[4];
  auto windows = vorn::test::shownWindows(display, /*deep=*/true);
  nlohmann::json report = {
      {"locked", vorn::test::screenLocked(display)},
      {"windows", std::count_if(windows.begin(), windows.end(),
                                [&](auto& w) { return w.className == wanted; })},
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
