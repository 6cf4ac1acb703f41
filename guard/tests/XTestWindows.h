// Test windows managed by the desktop's window manager, read back independently
// of the code under test.
#pragma once

#include "Rect.h"

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::guard::testing {

class XTestWindows {
 public:
  XTestWindows();
  ~XTestWindows();  // Destroys every window it made.
  bool ready() const { return display_ != nullptr; }

  // A managed top-level with its frame's corner near (x, y) (pixels from the
  // main display's corner); type is an EWMH type suffix ("NORMAL", "DIALOG")
  // or empty for an untyped window. Waits until the window manager framed it.
  Window create(int x, int y, int width, int height, const std::string& type = "NORMAL");
  void destroy(Window window);
  // Minimises the window and waits until it is hidden.
  void minimise(Window window);
  // Maximises the window and waits until it is.
  void maximise(Window window);
  bool maximised(Window window);
  // The frame with decorations, in the protocol's coordinates.
  std::optional<Rect> frame(Window window);
  // The main display's rectangle, from (0, 0).
  Rect mainDisplay() const { return main_; }

 private:
  bool managed(Window window);
  Display* display_ = nullptr;
  std::vector<Window> made_;
  Rect main_;
  int originX_ = 0, originY_ = 0;
};

}  // namespace vorn::guard::testing
