// Display modes of a display: list, switch, restore.
//
// Backend: RandR (Modes_x11.cc). A display is a RandR monitor (display-id rule
// of x11_display_id.h, 0 = the main display); its modes are those its first
// output lists, filtered by ModeFilter. The mode a display had before its first
// switch is saved and put back by restore(). X keeps a switched mode after the
// process ends, so the owner must call restore() at end of input and on
// termination signals.
//
// Main thread only; owns its own X connection, opened on first use.
#pragma once

#include "vorn/json_line.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace vorn::guard {

class Modes {
 public:
  Modes();
  ~Modes();
  Modes(const Modes&) = delete;
  Modes& operator=(const Modes&) = delete;

  // The "modes" message for the display (0: the main display); an unknown
  // display gives an empty list and "w", "h" 0.
  Json list(uint32_t display);
  // The "mode" message after switching the display to mode `id`; "ok" false
  // without "w"/"h" when the display has no such usable mode.
  Json set(uint32_t display, int64_t id);
  // Puts back the saved mode of that display, or of every display when none
  // is named, and forgets it whether or not that worked.
  void restore(std::optional<uint32_t> display);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorn::guard
