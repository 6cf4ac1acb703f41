/*
 * Keeps the copy up to date through one of two stores. With MIT-SHM, copySegment_ holds the copy
 * and the server writes into it, straight in for full-width parts and through partSegment_ plus a
 * row copy for narrower ones. Without it, XGetImage results are copied row by row into plainCopy_.
 * refresh() picks the store, takes the whole rectangle when the size or store changed, clips the
 * part and issues the requests; grab() is a refresh of everything, and copy() exposes whichever
 * store shm_ names. Segments only grow, and a failed attach turns MIT-SHM off for the grabber's
 * lifetime.
 */
#include "capture/ScreenGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// What shmat returns on failure, so a segment counts as mapped only when its address differs from
// this.
char* const kNotAttached = reinterpret_cast<char*>(-1);

}  // namespace

ScreenGrabber::ScreenGrabber(Display* display)
    : display_(display), shmAvailable_(XShmQueryExtension(display)) {}

ScreenGrabber::~ScreenGrabber() { releaseShm(); }

bool ScreenGrabber::attach(Segment& segment, size_t bytes) {
  // Segments only grow: an existing one at least as large is reused as is.
  if (segment.bytes >= bytes) return true;
  detach(segment);
  segment.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.info.shmid < 0) return false;
  segment.info.shmaddr = static_cast<char*>(shmat(segment.info.shmid, nullptr, 0));
  segment.info.readOnly = False;
  const bool attached = segment.info.shmaddr != kNotAttached && XShmAttach(display_, &segment.info);
  // Waits until the server has handled the attach, which has to happen before the id is marked for
  // removal below.
  XSync(display_, False);
  // Marked for removal at once: the segment goes when both sides detach, even after a crash.
  shmctl(segment.info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    if (segment.info.shmaddr != kNotAttached) shmdt(segment.info.shmaddr);
    segment.info = {};
    // Any failure here disables MIT-SHM for good, so later refreshes take the XGetImage path.
    shmAvailable_ = false;
    return false;
  }
  segment.bytes = bytes;
  return true;
}

void ScreenGrabber::detach(Segment& segment) {
  // A zero size marks a segment that was never attached, so there is nothing to undo.
  if (!segment.bytes) return;
  XShmDetach(display_, &segment.info);
  XSync(display_, False);
  shmdt(segment.info.shmaddr);
  segment = {};
}

bool ScreenGrabber::prepareShm(int width, int height) {
  // Nothing to do when the shared copy already has this size.
  if (shm_ && width_ == width && height_ == height) return true;
  const size_t bytes = static_cast<size_t>(width) * 4 * height;
  // A segment of another size is dropped first, so it matches the new copy exactly instead of
  // being reused because it is larger.
  if (copySegment_.bytes != bytes) detach(copySegment_);
  if (!attach(copySegment_, bytes)) return false;
  return true;
}

void ScreenGrabber::releaseShm() {
  detach(copySegment_);
  detach(partSegment_);
  shm_ = false;
}

void ScreenGrabber::abandon() {
  for (Segment* segment : {&copySegment_, &partSegment_}) {
    // Only the local mapping is undone: no request goes to the dead connection, and the id was
    // already marked for removal.
    if (segment->bytes) shmdt(segment->info.shmaddr);
    *segment = {};
  }
  shm_ = false;
  plainCopy_.clear();
  width_ = height_ = stride_ = 0;
}

// One request into `segment` at `offset`: the server writes rows of width x 4 bytes.
bool ScreenGrabber::shmGet(Segment& segment, size_t offset, Drawable drawable, int x, int y,
                           int width, int height) {
  const int screen = DefaultScreen(display_);
  // No data is given: the image only describes the layout, and data is pointed into the segment
  // just before the request.
  XImage* image =
      XShmCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, nullptr,
                      &segment.info, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return false;
  bool ok = false;
  // Only 32 bits per pixel is accepted, and a request whose rows would run past the end of the
  // segment is refused.
  if (image->bits_per_pixel == 32 &&
      offset + static_cast<size_t>(image->bytes_per_line) * height <= segment.bytes) {
    image->data = segment.info.shmaddr + offset;
    ok = XShmGetImage(display_, drawable, image, x, y, AllPlanes);
  }
  // Cleared so XDestroyImage does not free memory that belongs to the segment.
  image->data = nullptr;
  XDestroyImage(image);
  return ok;
}

bool ScreenGrabber::plainGet(Drawable drawable, int x, int y, const PixelRect& part) {
  XImage* image =
      XGetImage(display_, drawable, x + part.x, y + part.y, static_cast<unsigned>(part.width),
                static_cast<unsigned>(part.height), AllPlanes, ZPixmap);
  if (!image) return false;
  // Only 32-bit pixels match the copy's 4-byte BGRx layout; anything else counts as a failed grab.
  const bool ok = image->bits_per_pixel == 32;
  if (ok) {
    for (int row = 0; row < part.height; ++row) {
      std::memcpy(plainCopy_.data() + static_cast<size_t>(part.y + row) * stride_ + part.x * 4,
                  image->data + static_cast<size_t>(row) * image->bytes_per_line,
                  static_cast<size_t>(part.width) * 4);
    }
  }
  XDestroyImage(image);
  return ok;
}

bool ScreenGrabber::refresh(Drawable drawable, int x, int y, int width, int height,
                            PixelRect part) {
  if (width < 1 || height < 1) return false;
  const bool sameSize = width_ == width && height_ == height;
  if (shmAvailable_ && prepareShm(width, height)) {
    // A new size, or a switch from the plain store, leaves the shared copy stale, so all of it is
    // taken.
    if (!sameSize || !shm_) part = {0, 0, width, height};
    shm_ = true;
    plainCopy_ = {};
  } else {
    // An empty plain copy means none was made yet or it was released, so the whole rectangle is
    // taken.
    if (!sameSize || shm_ || plainCopy_.empty()) {
      part = {0, 0, width, height};
      plainCopy_.assign(static_cast<size_t>(width) * 4 * height, 0);
    }
    shm_ = false;
  }
  width_ = width;
  height_ = height;
  stride_ = width * 4;
  // Clips the part to the copy: with width 1920, {-10, 100, 50, 20} becomes {0, 100, 40, 20}, and
  // {1900, 0, 50, 10} becomes {1900, 0, 20, 10}.
  const int left = std::max(0, part.x), top = std::max(0, part.y);
  part = {left, top, std::min(width, part.x + part.width) - left,
          std::min(height, part.y + part.height) - top};
  if (part.empty()) return true;
  if (!shm_) return plainGet(drawable, x, y, part);
  if (part.width == width) {
    // Rows of the full width lie in the copy as the server writes them.
    return shmGet(copySegment_, static_cast<size_t>(part.y) * stride_, drawable, x, y + part.y,
                  width, part.height);
  }
  const size_t partStride = static_cast<size_t>(part.width) * 4;
  // Grows partSegment_ to at least a quarter of the copy, so a run of slightly larger parts does
  // not re-attach each time; the part is written at offset 0 with rows of part.width x 4 bytes.
  if (!attach(partSegment_, std::max(partStride * part.height, copySegment_.bytes / 4)) ||
      !shmGet(partSegment_, 0, drawable, x + part.x, y + part.y, part.width, part.height)) {
    return false;
  }
  // Each row of the part moves to its place in the copy, whose rows are stride_ bytes apart.
  for (int row = 0; row < part.height; ++row) {
    std::memcpy(copySegment_.info.shmaddr + static_cast<size_t>(part.y + row) * stride_ +
                    static_cast<size_t>(part.x) * 4,
                partSegment_.info.shmaddr + row * partStride, partStride);
  }
  return true;
}

GrabbedPixels ScreenGrabber::copy() const {
  // A zero width means no refresh has sized the copy yet, or it was abandoned.
  if (!width_) return {};
  const uint8_t* data =
      shm_ ? reinterpret_cast<const uint8_t*>(copySegment_.info.shmaddr) : plainCopy_.data();
  if (!data) return {};
  return {data, width_, height_, stride_};
}

GrabbedPixels ScreenGrabber::grab(Drawable drawable, int x, int y, int width, int height) {
  if (!refresh(drawable, x, y, width, height, {0, 0, width, height})) return {};
  return copy();
}

}  // namespace vorn
