// The arrangement of an X screen as RandR sees it: screen size, primary
// output and every active CRTC. Read it, and move from one arrangement to
// another in one server grab.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <optional>
#include <vector>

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

  const CrtcPlacement* find(RRCrtc crtc) const;
  CrtcPlacement* find(RRCrtc crtc);
};

namespace RandrLayout {

std::optional<Layout> read(Display* display);

// Changes the screen from its present arrangement to `target` (screen size
// and CRTCs; the primary output is not touched): grows the screen first when
// needed, turns off CRTCs missing from the target, places the others, then
// sets the final size. Each CRTC's placement must fit the target size.
// False when the server refused any step.
bool apply(Display* display, const Layout& target);

// Millimetres for a pixel size, keeping the density of `from` (96 dpi when
// it has none).
void scaleMillimetres(const Layout& from, Layout& to);

}  // namespace RandrLayout
}  // namespace vorn::display
