#include "Permissions.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vorn::Permissions {

Report check() {
  Report report;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return report;
  // Reading one pixel of the root window proves the picture is readable.
  Window root = DefaultRootWindow(display);
  XImage* pixel = XGetImage(display, root, 0, 0, 1, 1, AllPlanes, ZPixmap);
  report.screen = pixel != nullptr;
  if (pixel) XDestroyImage(pixel);
  int event, error, major, minor;
  report.accessibility = XTestQueryExtension(display, &event, &error, &major, &minor);
  XCloseDisplay(display);
  return report;
}

}  // namespace vorn::Permissions
