// Reports the text caret of the focused editable field (AT-SPI2) on "vorn.caret".
#pragma once

namespace vorn::guard {

class CaretWatch {
 public:
  CaretWatch();
  ~CaretWatch();
  // Switches the watch; reports go through emit() on the main thread.
  void set(bool on);

 private:
  struct State;
  State* state_;
};

}  // namespace vorn::guard
