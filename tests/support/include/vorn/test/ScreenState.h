// What the person at the test desktop sees, read from the X server
// independently of the code under test.
//
// Windows may vanish while they are looked at: the caller's connection must
// have its errors trapped (vorn/x11_errors.h), or Xlib ends the process.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vorn::test {

// The screen locker's state as xscreensaver publishes it on the root window.
bool screenLocked(Display* display);

// How many failed unlocks xscreensaver has counted since it locked.
long unlockFailures(Display* display);

struct ShownWindow {
  Window window = 0;
  std::string name, className;  // WM_CLASS; empty when the window has none.
  int width = 0, height = 0;
};

// The viewable windows: the root's children, or with `deep` every viewable
// window below the root, parents before their children.
std::vector<ShownWindow> shownWindows(Display* display, bool deep);

}  // namespace vorn::test
