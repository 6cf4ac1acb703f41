// A private X connection for one guard service, used on one thread only.
//
// X errors on this connection never end the process: they are recorded and
// read with sync(). Errors on other connections go to whichever handler was
// installed before (the process-wide Xlib handler is chained, not replaced).
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::guard {

class XClient {
 public:
  // Opens $DISPLAY; nothing when the server cannot be reached.
  static std::unique_ptr<XClient> open();
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const;

  // Waits until the server handled every request; false when any request
  // since the last sync() failed.
  bool sync();

  // A 32-bit property as a list of longs (atoms, windows, cardinals); empty
  // when missing or of another format.
  std::vector<long> longs(Window window, Atom property, Atom type = AnyPropertyType);

 private:
  explicit XClient(Display* display);
  Display* display_;
};

}  // namespace vorn::guard
