// Moves ordinary application windows into an area and back (EWMH).
// Used only on the "vorn.windows" queue.
#pragma once

#include "Rect.h"

#include <vector>

namespace vorn::guard {

class Windows {
 public:
  Windows();
  ~Windows();
  // Windows lying in the `from` areas move proportionally into `to`; returns
  // how many moved, or -1 without a usable display or EWMH window manager.
  int moveIn(const Rect& to, const std::vector<Rect>& from);
  // Puts every moved window back to its saved frame; returns how many.
  int back();

 private:
  struct State;
  State* state_;
};

}  // namespace vorn::guard
