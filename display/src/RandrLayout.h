// The arrangement of an X screen as RandR sees it: screen size, primary
// output and every active CRTC. Read it, and move from one arrangement to
// another in one server grab.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <optional>

#include "LayoutPlan.h"

namespace vorn::display {

namespace RandrLayout {

std::optional<Layout> read(Display* display);

// Changes the screen from its present arrangement to `target` (screen size
// and CRTCs; the primary output is not touched): grows the screen first when
// needed, turns off CRTCs missing from the target, places the others, then
// sets the final size. Each CRTC's placement must fit the target size.
// False when the server refused any step. `display` has its X errors trapped
// (vorn/x11_errors.h).
bool apply(Display* display, const Layout& target);

}  // namespace RandrLayout
}  // namespace vorn::display
