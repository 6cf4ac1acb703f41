// Copies a rectangle of an X drawable into client memory as BGRx pixels.
//
// Uses a MIT-SHM segment when the server offers it (well under a millisecond
// for 1080p) and falls back to XGetImage otherwise. One grabber serves one
// Display connection, on that connection's thread only.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

namespace vorn {

struct GrabbedPixels {
  const uint8_t* data = nullptr;  // BGRx, `height` rows of `stride` bytes.
  int width = 0;
  int height = 0;
  int stride = 0;
};

class ScreenGrabber {
 public:
  explicit ScreenGrabber(Display* display);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Grabs width x height pixels at (x, y) of the drawable (depth 24 or 32).
  // Nothing (data null) when the grab fails, e.g. the rectangle leaves the
  // drawable; the display's errors must be trapped (vorn/x11_errors.h).
  GrabbedPixels grab(Drawable drawable, int x, int y, int width, int height);

  // Lets go of client-side memory only, for a connection that died.
  void abandon();

 private:
  bool prepareShm(int width, int height);
  void releaseShm();
  void releasePlain();

  Display* display_;
  bool shmAvailable_;
  XShmSegmentInfo segment_{};
  XImage* shmImage_ = nullptr;
  XImage* plainImage_ = nullptr;
};

}  // namespace vorn
