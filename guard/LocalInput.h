// Kinds of local hardware input that the privacy cover tells apart.
#pragma once

namespace vorn::guard {

enum class LocalInput {
  motion,         // the pointer moved
  press,          // a button or an ordinary key went down
  modifierPress,  // Shift, Control, Alt/Meta or Super went down
  lockKeyPress,   // Caps Lock or Num Lock went down
  release,        // a button or key came up
  scroll,         // a wheel step or a scroll-only motion
};

}  // namespace vorn::guard
