// Where the pointer is and what it looks like, as the cursor tracker asks.
// One source is used from one thread (the main thread) only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "capture/CursorOverlay.h"
#include "vorn/core/Cursor.h"

namespace vorn {

class CursorSource {
 public:
  struct Location {
    double x = 0, y = 0;  // Global (root) coordinates, pixels.
  };

  virtual ~CursorSource() = default;
  // The display's bounds in global coordinates; width 0 when it does not exist.
  virtual Rect bounds(uint32_t displayID) = 0;
  virtual std::optional<Location> location() = 0;
  // The current pointer image; nothing when it cannot be read.
  virtual std::optional<PointerImage> shape() = 0;

  // X11: XQueryPointer and XFixesGetCursorImage on a connection of its own.
  static std::unique_ptr<CursorSource> x11();
};

}  // namespace vorn
