// Keeps a copy of a rectangle of an X drawable in client memory as BGRx
// pixels, brought up to date a part at a time.
//
// Uses MIT-SHM segments when the server offers them (well under a millisecond
// for 1080p) and falls back to XGetImage otherwise. A part that spans the full
// width lands in the copy directly; a narrower one goes through a second
// segment and is copied into place. One grabber serves one Display
// connection, on that connection's thread only.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <vector>

#include "capture/PictureParts.h"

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

  // Grabs width x height pixels at (x, y) of the drawable (depth 24 or 32)
  // whole. Nothing (data null) when the grab fails, e.g. the rectangle leaves
  // the drawable; the display's errors must be trapped (vorn/x11_errors.h).
  GrabbedPixels grab(Drawable drawable, int x, int y, int width, int height);

  // Brings `part` (in the copy's coordinates) of the copy of the width x
  // height pixels at (x, y) up to date. A copy of another size is made anew
  // and taken whole. False when the grab fails; the copy may then be partly
  // stale, so the next refresh should take it whole.
  bool refresh(Drawable drawable, int x, int y, int width, int height, PixelRect part);

  // The copy as of the last refresh or grab; nothing before the first.
  GrabbedPixels copy() const;

  // Lets go of client-side memory only, for a connection that died.
  void abandon();

 private:
  struct Segment {
    XShmSegmentInfo info{};
    size_t bytes = 0;
  };

  bool prepareShm(int width, int height);
  bool attach(Segment& segment, size_t bytes);
  void detach(Segment& segment);
  bool shmGet(Segment& segment, size_t offset, Drawable drawable, int x, int y, int width,
              int height);
  bool plainGet(Drawable drawable, int x, int y, const PixelRect& part);
  void releaseShm();

  Display* display_;
  bool shmAvailable_;
  Segment copySegment_;             // The copy itself, rows of copyStride_ bytes.
  Segment partSegment_;             // Narrow parts before they are copied into place.
  std::vector<uint8_t> plainCopy_;  // The copy without MIT-SHM.
  int width_ = 0, height_ = 0, stride_ = 0;
  bool shm_ = false;  // Which of the two holds the copy.
};

}  // namespace vorn
