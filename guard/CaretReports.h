// What the caret watch writes, decided from what one tick saw: a pure state
// machine, so the rules are testable without an accessibility bus.
#pragma once

#include "Rect.h"
#include "vorn/json_line.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::guard {

// What a tick found about the focused element, when it is editable.
struct CaretFocus {
  std::string element;        // Identifies the element (bus name and object path).
  std::optional<Rect> caret;  // Caret bounds, if readable.
  std::optional<Rect> frame;  // The element's own bounds, if readable.
};

class CaretReports {
 public:
  explicit CaretReports(int64_t firstField) : field_(firstField) {}

  // A field number to start from: uniform in 1..999999.
  static int64_t randomField();

  // Whether an element takes text: a textual role (entry, text, password text,
  // combo box), editable (or a password field), and not disabled.
  static bool editable(bool textRole, bool passwordRole, bool editableState, bool enabled,
                       bool sensitive);

  // The message for this tick's finding (nothing focused or not editable:
  // none), or nothing when it repeats the last message.
  std::optional<Json> next(const std::optional<CaretFocus>& focus);

  // Forgets the element and the last message (the field number stays), so the
  // next finding is written even when it repeats.
  void restart();

  int64_t field() const { return field_; }

 private:
  int64_t field_;
  std::optional<std::string> element_;
  std::optional<std::string> last_;
};

}  // namespace vorn::guard
