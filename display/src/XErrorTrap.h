// Catches X protocol errors instead of letting Xlib end the process.
// One trap at a time, on the thread that owns the connection.
#pragma once

#include <X11/Xlib.h>

namespace vorn::display {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to process every request sent so far; true when
  // none of the requests since the trap was set (or last checked) failed.
  bool ok();

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
  int errorsBefore_;
};

}  // namespace vorn::display
