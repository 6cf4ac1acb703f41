// Questions about what an X server's RandR offers for a new display.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <optional>
#include <utility>

namespace vorn::display::RandrProbe {

// An output that shows nothing and may take a made-to-measure mode, with a
// CRTC free for it: disconnected outputs, and outputs meant to be virtual
// ("DUMMY…", "VIRTUAL…", which may report "connected" once used; these come
// first). Nothing when there is none.
std::optional<std::pair<RROutput, RRCrtc>> freeOutput(Display* display);

// Whether the screen may grow by at least `side` pixels to the right and
// be at least `side` high.
bool roomToGrow(Display* display, int side);

}  // namespace vorn::display::RandrProbe
