// Blocks local hardware input while the privacy cover is up and tells what was
// blocked. Input posted by programs (XTest), and so the viewer's, still flows.
// Main thread only.
#pragma once

#include "LocalInput.h"

#include <functional>

namespace vorn::guard {

class InputCover {
 public:
  virtual ~InputCover() = default;
  // Starts blocking every local input device, including ones plugged in
  // later; true when every device was taken. `blocked` sees each event held back.
  virtual bool raise(std::function<void(LocalInput)> blocked) = 0;
  // Lets local input flow again.
  virtual void lower() = 0;
};

}  // namespace vorn::guard
