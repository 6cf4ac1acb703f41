// One encoded pointer shape, and the message that carries it to the viewer.
#pragma once

#include <string>

#include "capture/CursorOverlay.h"
#include "vorn/json_line.h"

namespace vorn {

struct CursorImage {
  std::string id;      // Hash of the shape, base 36, then "-" and the display size "WxH".
  std::string png;     // Base64 of the PNG (at most 128 px on the longer edge).
  double w = 0;        // Shape width / display width (points are pixels on X).
  double h = 0;        // Shape height / display height.
  double hx = 0;       // Hot-spot x / shape width (0 = left edge).
  double hy = 0;       // Hot-spot y / shape height (0 = top edge).
  PointerImage image;  // The full bitmap as the server gave it.

  // {"t":"cursor-image","id","png","w","h","hx","hy"}.
  Json message() const {
    return Json{{"t", "cursor-image"},
                {"id", id},
                {"png", png},
                {"w", w},
                {"h", h},
                {"hx", hx},
                {"hy", hy}};
  }
};

}  // namespace vorn
