// Posts key strokes as synthetic input (XTest), which the privacy cover lets
// through. Main thread only.
#pragma once

#include "UsKeymap.h"

namespace vorn::guard {

class KeyPoster {
 public:
  virtual ~KeyPoster() = default;
  // Presses and releases the key, with Shift held around it when asked. A key
  // the keyboard map lacks is skipped.
  virtual void stroke(const KeyStroke& key) = 0;
};

}  // namespace vorn::guard
