#include "capture/ScreenGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>

namespace vorn {

ScreenGrabber::ScreenGrabber(Display* display)
    : display_(display), shmAvailable_(XShmQueryExtension(display)) {}

ScreenGrabber::~ScreenGrabber() {
  releaseShm();
  releasePlain();
}

bool ScreenGrabber::prepareShm(int width, int height) {
  if (shmImage_ && shmImage_->width == width && shmImage_->height == height) return true;
  releaseShm();
  const int screen = DefaultScreen(display_);
  shmImage_ = XShmCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, nullptr,
                              &segment_, width, height);
  if (!shmImage_) return false;
  segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shmImage_->bytes_per_line) * height,
                          IPC_CREAT | 0600);
  if (segment_.shmid < 0) {
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    return false;
  }
  segment_.shmaddr = shmImage_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
  segment_.readOnly = False;
  const bool attached =
      segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &segment_);
  XSync(display_, False);
  // Marked for removal at once: the segment goes when both sides detach, even after a crash.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
    shmImage_->data = nullptr;
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    shmAvailable_ = false;
    return false;
  }
  return true;
}

void ScreenGrabber::releaseShm() {
  if (!shmImage_) return;
  XShmDetach(display_, &segment_);
  XSync(display_, False);
  shmdt(segment_.shmaddr);
  shmImage_->data = nullptr;
  XDestroyImage(shmImage_);
  shmImage_ = nullptr;
}

void ScreenGrabber::abandon() {
  if (shmImage_) {
    shmdt(segment_.shmaddr);
    shmImage_->data = nullptr;
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
  }
  releasePlain();
}

void ScreenGrabber::releasePlain() {
  if (plainImage_) XDestroyImage(plainImage_);
  plainImage_ = nullptr;
}

GrabbedPixels ScreenGrabber::grab(Drawable drawable, int x, int y, int width, int height) {
  if (width < 1 || height < 1) return {};
  GrabbedPixels result;
  if (shmAvailable_ && prepareShm(width, height)) {
    if (XShmGetImage(display_, drawable, shmImage_, x, y, AllPlanes)) {
      result = {reinterpret_cast<const uint8_t*>(shmImage_->data), width, height,
                shmImage_->bytes_per_line};
    }
  } else {
    releasePlain();
    plainImage_ = XGetImage(display_, drawable, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (plainImage_ && plainImage_->bits_per_pixel == 32) {
      result = {reinterpret_cast<const uint8_t*>(plainImage_->data), width, height,
                plainImage_->bytes_per_line};
    }
  }
  return result;
}

}  // namespace vorn
