// Builds a monitor's picture from the window tree, leaving some top-level
// windows out: the desktop background (through a hidden window of ours, as
// the screen under a left-out window shows that window), then every shown
// top-level window's own contents bottom to top, skipping the left-out ones.
//
// Needs the root's children redirected (XCompositeRedirectSubwindows,
// automatic), which keeps the screen looking the same while giving each
// window a pixmap of its own. Costs a few milliseconds per 1080p picture, so
// it is used only while there is something to leave out. One composer serves
// one Display connection, on that connection's thread only.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <vector>

namespace vorn {

class Composer {
 public:
  explicit Composer(Display* display);
  ~Composer();
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  // Paints the rectangle (root coordinates) without `leftOut` into a pixmap
  // of its size and returns it (valid until the next call); None on failure.
  // A left-out window that is not a root child leaves out the root child
  // holding it (its window manager frame).
  Pixmap compose(int x, int y, int width, int height, const std::vector<Window>& leftOut);

  // The hidden window that shows the desktop background; None when there is none.
  Window backgroundWindow() const { return background_; }
  // Lets go of the server-side objects (when nothing is left out any more).
  void release();
  // Forgets the server-side objects without asking the server (connection died).
  void abandon() { target_ = None, targetPicture_ = None, background_ = None; }

 private:
  Window backgroundFor(int x, int y, int width, int height);

  Display* display_;
  Pixmap target_ = None;
  Picture targetPicture_ = None;
  int width_ = 0, height_ = 0;
  // The desktop's own background, painted by the server into a window of ours
  // that never reaches the screen (see backgroundFor()).
  Window background_ = None;
  int backgroundX_ = 0, backgroundY_ = 0, backgroundWidth_ = 0, backgroundHeight_ = 0;
};

}  // namespace vorn
