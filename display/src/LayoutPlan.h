// Screen arrangements as values, and the arrangements this program moves
// between. Pure: nothing here talks to the X server.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <vector>

#include "FitSize.h"

namespace vorn::display {

struct CrtcPlacement {
  RRCrtc crtc = None;
  RRMode mode = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;  // The area it shows, rotation applied.
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
  friend bool operator==(const CrtcPlacement&, const CrtcPlacement&) = default;
};

struct Layout {
  int width = 0, height = 0;      // Screen size, pixels.
  int mmWidth = 0, mmHeight = 0;  // Screen size, millimetres.
  RROutput primary = None;
  std::vector<CrtcPlacement> crtcs;  // Active CRTCs only.
  friend bool operator==(const Layout&, const Layout&) = default;

  const CrtcPlacement* find(RRCrtc crtc) const;
};

namespace LayoutPlan {

// Millimetres for to's pixel size, keeping the density of `from` (96 dpi
// when it has none).
void scaleMillimetres(const Layout& from, Layout& to);

// Room for a display of `size` at the origin: every CRTC but `ours` moved as
// a block to its right, top-aligned with it, keeping their arrangement among
// themselves; the screen just large enough, at the density of `density`.
// `ours` is left out of the result.
Layout besideAtOrigin(const Layout& current, RRCrtc ours, Size size, const Layout& density);

// Back to `saved`: `ours` off (None when the display has no CRTC), every
// other CRTC that was in `saved` at its earlier place, others where they are;
// the earlier screen size and millimetres when everything fits in it.
Layout restored(const Layout& saved, const Layout& current, RRCrtc ours);

// What is left once the CRTCs `gone` are off: the others moved as a block to
// the origin, keeping their arrangement; the screen just large enough, at the
// density it had. Puts back a screen whose display at the origin ended
// without moving the others back.
Layout withoutCrtcs(const Layout& current, const std::vector<RRCrtc>& gone);

// Display mirroring is on: two CRTCs show the same area, or one drives
// several outputs.
bool mirrored(const Layout& layout);

}  // namespace LayoutPlan
}  // namespace vorn::display
