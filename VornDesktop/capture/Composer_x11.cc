/*
 * Composes a rectangle of the root window into a pixmap kept between calls. It paints black, then
 * the background setter's pixmap, then a hidden ParentRelative window showing the root background,
 * then each viewable stacked window bottom to top, skipping the frames that show left-out windows.
 * The target pixmap and its picture are reused while the size stays the same, and the background
 * window while the rectangle stays the same. release() frees all three server objects, while
 * abandon() only forgets them. Every named window pixmap and temporary picture is freed within the
 * call that made it.
 */
#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>

#include "capture/Composer.h"
#include "capture/WindowCovers.h"

namespace vorn {

namespace {

// The desktop background as set by background setters, if any.
Pixmap rootBackground(Display* display) {
  // The atom is only looked up, not created, so without a background setter this returns None at
  // once.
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
    // Xlib hands format-32 property data back as longs, hence the unsigned long read.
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
  if (background_) XDestroyWindow(display_, background_);
  targetPicture_ = None;
  target_ = None;
  background_ = None;
}

// What the desktop shows where no window lies cannot be read from the screen
// while a left-out window lies over it: the screen holds that window's pixels
// there. A window whose background is its parent's (ParentRelative) gets the
// root's background painted into it by the server; redirected by hand, it never
// shows on the screen, and with an empty input shape it takes no clicks.
Window Composer::backgroundFor(int x, int y, int width, int height) {
  // Reused only for the exact same rectangle; any change destroys the window and makes a new one.
  if (background_ && x == backgroundX_ && y == backgroundY_ && width == backgroundWidth_ &&
      height == backgroundHeight_) {
    return background_;
  }
  if (background_) XDestroyWindow(display_, background_);
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = ParentRelative;
  // Override-redirect keeps the window manager from framing or moving it.
  attributes.override_redirect = True;
  background_ =
      XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWBackPixmap | CWOverrideRedirect, &attributes);
  XCompositeRedirectWindow(display_, background_, CompositeRedirectManual);
  XserverRegion nothing = XFixesCreateRegion(display_, nullptr, 0);
  XFixesSetWindowShapeRegion(display_, background_, ShapeInput, 0, 0, nothing);
  XFixesDestroyRegion(display_, nothing);
  // Lowered so it lies below every other child of the root.
  XLowerWindow(display_, background_);
  XMapWindow(display_, background_);
  backgroundX_ = x, backgroundY_ = y, backgroundWidth_ = width, backgroundHeight_ = height;
  return background_;
}

Pixmap Composer::compose(int x, int y, int width, int height, const std::vector<Window>& leftOut) {
  if (width < 1 || height < 1) return None;
  const int screen = DefaultScreen(display_);
  const Window root = RootWindow(display_, screen);
  XRenderPictFormat* rootFormat =
      XRenderFindVisualFormat(display_, DefaultVisual(display_, screen));
  if (!rootFormat) return None;
  // A size change also runs release(), which destroys the background window too; backgroundFor()
  // below then recreates it.
  if (!target_ || width != width_ || height != height_) {
    release();
    target_ = XCreatePixmap(display_, root, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), DefaultDepth(display_, screen));
    targetPicture_ = XRenderCreatePicture(display_, target_, rootFormat, 0, nullptr);
    width_ = width;
    height_ = height;
  }

  // Background: black, then the background setter's pixmap, then the root's
  // own background as the server paints it.
  XRenderColor black{0, 0, 0, 0xffff};
  XRenderFillRectangle(display_, PictOpSrc, targetPicture_, &black, 0, 0,
                       static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (Pixmap background = rootBackground(display_)) {
    Picture picture = XRenderCreatePicture(display_, background, rootFormat, 0, nullptr);
    // Source offset (x, y) takes the rectangle's own part of the root-sized pixmap, landing at (0,
    // 0).
    XRenderComposite(display_, PictOpSrc, picture, None, targetPicture_, x, y, 0, 0, 0, 0,
                     static_cast<unsigned>(width), static_cast<unsigned>(height));
    XRenderFreePicture(display_, picture);
  }
  if (Window background = backgroundFor(x, y, width, height)) {
    Pixmap contents = XCompositeNameWindowPixmap(display_, background);
    Picture picture = XRenderCreatePicture(display_, contents, rootFormat, 0, nullptr);
    // Source offset is zero because the window itself was created at (x, y).
    XRenderComposite(display_, PictOpSrc, picture, None, targetPicture_, 0, 0, 0, 0, 0, 0,
                     static_cast<unsigned>(width), static_cast<unsigned>(height));
    XRenderFreePicture(display_, picture);
    XFreePixmap(display_, contents);
  }

  // Where the left-out windows are now, not where they were when chosen.
  const auto hidden = WindowCovers::shownBy(display_, leftOut);
  for (const auto& window : WindowCovers::stacked(display_, /*withOwners=*/false)) {
    if (!window.viewable || window.inputOnly || window.frame == background_) continue;
    if (std::find(hidden.begin(), hidden.end(), window.frame) != hidden.end()) continue;
    // Sizes include the border on both sides: an 800x600 window with border 2 covers 804x604.
    const int fullWidth = window.width + 2 * window.border;
    const int fullHeight = window.height + 2 * window.border;
    // Windows wholly outside the rectangle are skipped; e.g. with the rectangle at x=1920, a
    // window at x=1000 and 804 wide ends at 1804 and is skipped.
    if (window.x >= x + width || window.y >= y + height || window.x + fullWidth <= x ||
        window.y + fullHeight <= y) {
      continue;
    }
    XRenderPictFormat* format = XRenderFindVisualFormat(display_, window.visual);
    if (!format) continue;
    Pixmap contents = XCompositeNameWindowPixmap(display_, window.frame);
    Picture picture = XRenderCreatePicture(display_, contents, format, 0, nullptr);
    // Formats with alpha blend over what lies beneath; opaque ones simply replace it.
    const int op =
        format->type == PictTypeDirect && format->direct.alphaMask ? PictOpOver : PictOpSrc;
    // Destination offsets turn root coordinates into target coordinates.
    XRenderComposite(display_, op, picture, None, targetPicture_, 0, 0, 0, 0, window.x - x,
                     window.y - y, static_cast<unsigned>(fullWidth),
                     static_cast<unsigned>(fullHeight));
    XRenderFreePicture(display_, picture);
    XFreePixmap(display_, contents);
  }
  return target_;
}

}  // namespace vorn
