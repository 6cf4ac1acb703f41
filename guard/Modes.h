// Display modes of a display (RandR): list, switch, restore. Main thread only.
#pragma once

#include "vorn/json_line.h"

#include <cstdint>
#include <optional>

namespace vorn::guard {

class Modes {
 public:
  Modes();
  ~Modes();
  // The "modes" message for the display (0: the main display).
  Json list(uint32_t display);
  // The "mode" message after switching the display to mode `id`.
  Json set(uint32_t display, int64_t id);
  // Puts back the saved mode of that display, or of every display when none is named.
  void restore(std::optional<uint32_t> display);

 private:
  struct State;
  State* state_;
};

}  // namespace vorn::guard
