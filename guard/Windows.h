// Moves ordinary application windows into an area and back.
//
// Backend: EWMH on the running window manager (Windows_x11.cc). Ordinary
// windows are the managed clients (_NET_CLIENT_LIST) of type normal, or
// untyped top-levels that are not transient, and not hidden (minimised).
// Frames include the window manager's decorations (_NET_FRAME_EXTENTS).
// Rectangles are pixels with the origin at the main display's top-left corner.
//
// Used only on the "vorn.windows" queue (one thread at a time); owns its own
// X connection, opened on first use.
#pragma once

#include "Rect.h"

#include <memory>
#include <vector>

namespace vorn::guard {

class Windows {
 public:
  Windows();
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Windows whose centre lies in one of the `from` areas move proportionally
  // into `to`; windows moved before and still inside an earlier, different
  // target move along into `to`. Returns how many windows this call added, or
  // -1 without a usable display or EWMH window manager.
  int moveIn(const Rect& to, const std::vector<Rect>& from);
  // Puts every moved window back to the frame it had before its first move,
  // the last moved first; returns how many it tried.
  int back();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorn::guard
