// One captured picture as a small compressed still: WebP when the viewer takes
// it, JPEG otherwise; scaled to at most `stillMaxEdge` on the longer edge; the
// pointer drawn in when it travels separately; falling qualities, then smaller
// sizes, until the result fits in `stillMaxBytes`.
//
// Stateless and thread-safe: every call works on its own buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/CursorOverlay.h"
#include "vorn/core/Cursor.h"
#include "vorn/rtc/Media.h"

namespace vorn::StillEncoder {

// The pointer to draw.
struct Cursor {
  PointerImage image;  // The pointer bitmap (CursorImage::image).
  CursorState state;   // Position (0...1 of the display), visibility, shape id.
  double w = 0;        // Pointer width as a fraction of the display width.
  double h = 0;        // Pointer height as a fraction of the display height.
  double hx = 0;       // Hot-spot x as a fraction of the pointer width.
  double hy = 0;       // Hot-spot y as a fraction of the pointer height.
};

struct Still {
  std::vector<uint8_t> data;
  std::string mime;  // "image/webp" or "image/jpeg".
  int width = 0;
  int height = 0;
};

// Whether WebP can be written (libwebp is linked in: always).
bool webpSupported();

// Nothing when the picture cannot be read or does not fit even at the last attempt.
std::optional<Still> encode(const rtc::PixelBuffer& picture, const std::optional<Cursor>& cursor,
                            bool webp);

}  // namespace vorn::StillEncoder
