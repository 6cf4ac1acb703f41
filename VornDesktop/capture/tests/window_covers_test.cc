// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "capture/WindowCovers.h"

namespace vorn {
namespace {

TopWindow window(Window id, pid_t pid, bool overrideRedirect, bool above) {
  TopWindow w;
  w.frame = id;
  w.pid = pid;
  w.overrideRedirect = overrideRedirect;
  w.above = above;
  w.viewable = true;
  return w;
}

TEST(WindowCovers, KeepsTheParentsWindowsKeptAboveInListOrder) {
  const pid_t parent = 4242;
  std::vector<TopWindow> windows = {
      window(1, parent, false, false),  // The parent's, but ordinary.
      window(2, parent, true, false),   // Override-redirect.
      window(3, 777, true, true),       // Another process.
      window(4, parent, false, true),   // _NET_WM_STATE_ABOVE.
      window(5, 0, true, true),         // Process unknown.
  };
  EXPECT_EQ(WindowCovers::covers(windows, parent), (std::vector<Window>{2, 4}));
}

TEST(WindowCovers, NothingWithoutWindowsOrUnknownParent) {
  EXPECT_TRUE(WindowCovers::covers({}, 4242).empty());
  EXPECT_TRUE(WindowCovers::covers({window(5, 0, true, true)}, 0).empty());
}

}  // namespace
}  // namespace vorn
