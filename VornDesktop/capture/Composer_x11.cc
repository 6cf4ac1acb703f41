#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>

#include "capture/Composer.h"
#include "capture/WindowCovers.h"

namespace vorn {

namespace {

// The desktop background as set by background setters, if any.
Pixmap rootBackground(Display* display) {
  const Atom property = XInternAtom(display, "_XROOTPMAP_ID", True);
  if (property == None) return None;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Pixmap pixmap = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_PIXMAP,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pixmap = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pixmap;
}

}  // namespace

Composer::Composer(Display* display) : display_(display) {}

Composer::~Composer() { release(); }

void Composer::release() {
  if (targetPicture_) XRenderFreePicture(display_, targetPicture_);
  if (target_) XFreePixmap(display_, target_);
  targetPicture_ = None;
  target_ = None;
}

Pixmap Composer::compose(int x, int y, int width, int height, const std::vector<Window>& leftOut) {
  if (width < 1 || height < 1) return None;
  const int screen = DefaultScreen(display_);
  const Window root = RootWindow(display_, screen);
  XRenderPictFormat* rootFormat =
      XRenderFindVisualFormat(display_, DefaultVisual(display_, screen));
  if (!rootFormat) return None;
  if (!target_ || width != width_ || height != height_) {
    release();
    target_ = XCreatePixmap(display_, root, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), DefaultDepth(display_, screen));
    targetPicture_ = XRenderCreatePicture(display_, target_, rootFormat, 0, nullptr);
    width_ = width;
    height_ = height;
  }

  // Background: black, then the background setter's pixmap, then the root's
  // own drawing where no window lies.
  XRenderColor black{0, 0, 0, 0xffff};
  XRenderFillRectangle(display_, PictOpSrc, targetPicture_, &black, 0, 0,
                       static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (Pixmap background = rootBackground(display_)) {
    Picture picture = XRenderCreatePicture(display_, background, rootFormat, 0, nullptr);
    XRenderComposite(display_, PictOpSrc, picture, None, targetPicture_, x, y, 0, 0, 0, 0,
                     static_cast<unsigned>(width), static_cast<unsigned>(height));
    XRenderFreePicture(display_, picture);
  }
  {
    XRenderPictureAttributes clip{};
    clip.subwindow_mode = ClipByChildren;
    Picture picture = XRenderCreatePicture(display_, root, rootFormat, CPSubwindowMode, &clip);
    XRenderComposite(display_, PictOpSrc, picture, None, targetPicture_, x, y, 0, 0, 0, 0,
                     static_cast<unsigned>(width), static_cast<unsigned>(height));
    XRenderFreePicture(display_, picture);
  }

  for (const auto& window : WindowCovers::stacked(display_, /*withOwners=*/false)) {
    if (!window.viewable || window.inputOnly) continue;
    if (std::find(leftOut.begin(), leftOut.end(), window.frame) != leftOut.end()) continue;
    const int fullWidth = window.width + 2 * window.border;
    const int fullHeight = window.height + 2 * window.border;
    if (window.x >= x + width || window.y >= y + height || window.x + fullWidth <= x ||
        window.y + fullHeight <= y) {
      continue;
    }
    XRenderPictFormat* format = XRenderFindVisualFormat(display_, window.visual);
    if (!format) continue;
    Pixmap contents = XCompositeNameWindowPixmap(display_, window.frame);
    Picture picture = XRenderCreatePicture(display_, contents, format, 0, nullptr);
    const int op =
        format->type == PictTypeDirect && format->direct.alphaMask ? PictOpOver : PictOpSrc;
    XRenderComposite(display_, op, picture, None, targetPicture_, 0, 0, 0, 0, window.x - x,
                     window.y - y, static_cast<unsigned>(fullWidth),
                     static_cast<unsigned>(fullHeight));
    XRenderFreePicture(display_, picture);
    XFreePixmap(display_, contents);
  }
  return target_;
}

}  // namespace vorn
