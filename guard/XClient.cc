/*
 * Wraps one Xlib display for the window code. open() returns null when no server answers. The
 * constructor hands the display to x11::trapErrors, and the destructor closes it before
 * x11::releaseErrors. sync() reports through x11::noErrorsSince, and longs() copies 32-bit
 * properties into a vector.
 */
#include "XClient.h"

#include "vorn/x11_errors.h"

#include <X11/Xatom.h>

namespace vorn::guard {

std::unique_ptr<XClient> XClient::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::unique_ptr<XClient>(new XClient(display));
}

XClient::XClient(Display* display) : display_(display) { x11::trapErrors(display_); }

XClient::~XClient() {
  XCloseDisplay(display_);
  x11::releaseErrors(display_);
}

Atom XClient::atom(const char* name) const { return XInternAtom(display_, name, False); }

bool XClient::sync() { return x11::noErrorsSince(display_); }

std::vector<long> XClient::longs(Window window, Atom property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> result;
  // Reads from offset 0 without deleting. A property longer than 65536 items is cut there and the
  // rest stays unread.
  if (XGetWindowProperty(display_, window, property, 0, 65536, False, type, &actualType, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    auto* values = reinterpret_cast<long*>(data);  // Xlib hands 32-bit items as longs.
    result.assign(values, values + count);
  }
  if (data) XFree(data);
  return result;
}

}  // namespace vorn::guard
