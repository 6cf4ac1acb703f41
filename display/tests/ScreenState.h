// What a test compares before and after: the screen size and every monitor
// as XRRGetMonitors lists it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <vorn/x11_display_id.h>

#include <ostream>
#include <string>
#include <vector>

namespace vorn::display::testing {

struct ScreenState {
  int width = 0, height = 0, mmWidth = 0, mmHeight = 0;
  RROutput primaryOutput = None;
  std::vector<x11::Monitor> monitors;
  friend bool operator==(const ScreenState&, const ScreenState&) = default;

  static ScreenState read(Display* display);
};

std::ostream& operator<<(std::ostream& out, const ScreenState& state);

// A second CRTC showing the same area as the first active one: a mirror.
// Undone when it goes out of scope. ok() is false when the server has no
// free output for it.
class Mirror {
 public:
  explicit Mirror(Display* display);
  ~Mirror();
  bool ok() const { return crtc_ != None; }

 private:
  Display* display_;
  RROutput output_ = None;
  RRCrtc crtc_ = None;
  RRMode mode_ = None;
};

// Every spare output shows a 640×480 area in a row to the right of the
// screen, so that no output is left for a new display. Undone when it goes
// out of scope; count() tells how many it took.
class BusyOutputs {
 public:
  explicit BusyOutputs(Display* display);
  ~BusyOutputs();
  size_t count() const { return crtcs_.size(); }

 private:
  Display* display_;
  int width_, height_, mmWidth_, mmHeight_;
  RRMode mode_ = None;
  std::vector<std::pair<RROutput, RRCrtc>> crtcs_;
};

// Turns a CRTC off as another program would.
void turnOffOutput(Display* display, RROutput output);

}  // namespace vorn::display::testing
