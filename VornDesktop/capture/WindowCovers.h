// Which top-level windows are kept out of the picture ("covers").
//
// The rule: a window whose client process is the agent's parent and that is
// kept above the others (override-redirect, or _NET_WM_STATE_ABOVE) - the
// parent's own overlays must never reach the viewer. A window whose process
// cannot be told is never a cover.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <vector>

namespace vorn {

// One child of the root window, as the window rule and the composer need it.
struct TopWindow {
  Window frame = 0;  // The root's child (a window manager's frame, or the window itself).
  pid_t pid = 0;     // Process of the client window; 0 when unknown.
  bool overrideRedirect = false;
  bool above = false;  // _NET_WM_STATE_ABOVE on the client window.
  bool viewable = false;
  bool inputOnly = false;
  int x = 0, y = 0, width = 0, height = 0, border = 0;  // Root coordinates, pixels.
  Visual* visual = nullptr;
};

namespace WindowCovers {

// The windows the rule keeps out, in list order. Pure.
std::vector<Window> covers(const std::vector<TopWindow>& windows, pid_t parent);

// The root's children, bottom to top, with what the rule needs to know.
// Windows that vanish while being read are left out. Without `withOwners`
// the process and the above flag are not read (cheaper, for painting).
std::vector<TopWindow> stacked(Display* display, bool withOwners = true);

}  // namespace WindowCovers
}  // namespace vorn
