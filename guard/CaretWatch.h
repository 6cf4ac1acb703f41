// Reports the text caret of the focused editable field.
//
// Backend: AT-SPI2 on the session's accessibility bus (CaretWatch_atspi.cc).
// The focused element is followed from focus events (seeded at start from the
// active windows); every 300 ms a tick works out whether it takes text and
// where its caret (else the field) is, in pixels from the main display's
// corner, and writes a "caret" message when the result changed. Only the
// caret's position is read, never a field's text.
//
// While on, the session's accessibility switch (org.a11y.Status.IsEnabled) is
// on; the watch switches it back off when it stops, only if it switched it on.
// GTK and Qt applications follow that switch; Chromium-based browsers expose
// their page content only when started with --force-renderer-accessibility
// (or with accessibility turned on in chrome://accessibility).
// All work runs on the watch's own queue "vorn.caret"; messages go to emit()
// on the main queue.
#pragma once

#include <memory>

namespace vorn {
class SerialQueue;
}

namespace vorn::guard {

class CaretWatch {
 public:
  CaretWatch();
  // Stops the watch (and puts the accessibility switch back) before it ends.
  ~CaretWatch();
  CaretWatch(const CaretWatch&) = delete;
  CaretWatch& operator=(const CaretWatch&) = delete;

  // Switches the watch; returns at once. Switching it on again restarts it and
  // writes the next result even if it repeats the last one.
  void set(bool on);

 private:
  struct State;
  std::unique_ptr<SerialQueue> queue_;
  std::shared_ptr<State> state_;
};

}  // namespace vorn::guard
