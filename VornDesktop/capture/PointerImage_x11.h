// The pointer's bitmap as XFixes hands it, as our PointerImage.
#pragma once

#include "capture/CursorOverlay.h"

#include <X11/extensions/Xfixes.h>

namespace vorn {

inline PointerImage pointerImageOf(const XFixesCursorImage& image) {
  PointerImage pointer;
  pointer.width = image.width;
  pointer.height = image.height;
  pointer.hotX = image.xhot;
  pointer.hotY = image.yhot;
  pointer.pixels.resize(static_cast<size_t>(image.width) * image.height);
  // XFixes hands 32-bit pixels in longs.
  for (size_t i = 0; i < pointer.pixels.size(); ++i) {
    pointer.pixels[i] = static_cast<uint32_t>(image.pixels[i]);
  }
  return pointer;
}

}  // namespace vorn
