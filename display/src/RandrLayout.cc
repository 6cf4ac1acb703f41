/*
 * Reads the current RandR arrangement into a Layout and applies a target Layout in steps. read
 * takes the screen size and primary output from Xlib and copies every CRTC that has a mode. apply
 * re-reads the present layout and enlarges the screen to cover both layouts. It then turns off
 * CRTCs the target drops, sets each CRTC whose configuration differs, and finally sets the target
 * size. Each step is checked with x11::noErrorsSince; once one fails, the later steps are skipped,
 * but the resources are still freed.
 */
#include "RandrLayout.h"

#include <algorithm>
#include <cmath>

#include "vorn/x11_errors.h"

namespace vorn::display {

namespace RandrLayout {

std::optional<Layout> read(Display* display) {
  Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return std::nullopt;
  Layout layout;
  const int screen = DefaultScreen(display);
  layout.width = DisplayWidth(display, screen);
  layout.height = DisplayHeight(display, screen);
  layout.mmWidth = DisplayWidthMM(display, screen);
  layout.mmHeight = DisplayHeightMM(display, screen);
  layout.primary = XRRGetOutputPrimary(display, root);
  for (int i = 0; i < resources->ncrtc; ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
    // A CRTC whose info cannot be read is left out instead of failing the whole read.
    if (!info) continue;
    if (info->mode != None) {
      CrtcPlacement p;
      p.crtc = resources->crtcs[i];
      p.mode = info->mode;
      p.x = info->x;
      p.y = info->y;
      p.width = info->width;
      p.height = info->height;
      p.rotation = info->rotation;
      p.outputs.assign(info->outputs, info->outputs + info->noutput);
      layout.crtcs.push_back(std::move(p));
    }
    // Freed for inactive CRTCs too, since the info was allocated either way.
    XRRFreeCrtcInfo(info);
  }
  XRRFreeScreenResources(resources);
  return layout;
}

namespace {

bool setCrtc(Display* display, XRRScreenResources* resources, const CrtcPlacement& p) {
  // Copied because XRRSetCrtcConfig takes a non-const output pointer while p is const.
  auto outputs = p.outputs;
  return XRRSetCrtcConfig(display, resources, p.crtc, CurrentTime, p.x, p.y, p.mode, p.rotation,
                          outputs.data(), static_cast<int>(outputs.size())) == RRSetConfigSuccess;
}

// Width and height are not compared, so a difference in them alone never causes a set.
bool sameConfig(const CrtcPlacement& a, const CrtcPlacement& b) {
  return a.mode == b.mode && a.x == b.x && a.y == b.y && a.rotation == b.rotation &&
         a.outputs == b.outputs;
}

}  // namespace

bool apply(Display* display, const Layout& target) {
  auto current = read(display);
  if (!current) return false;
  Window root = DefaultRootWindow(display);
  x11::noErrorsSince(display);  // Earlier failures are not this one's.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return false;

  bool ok = true;
  // Both the present and the target placements fit the larger of the two
  // sizes, so every step in between is a valid screen.
  Layout middle = *current;
  middle.width = std::max(current->width, target.width);
  middle.height = std::max(current->height, target.height);
  // Example: from 1920×1080 to a 3200×1080 target, the screen grows to 3200×1080 here; it stays
  // 1920×1080 only when the target is no larger.
  if (middle.width != current->width || middle.height != current->height) {
    LayoutPlan::scaleMillimetres(*current, middle);
    XRRSetScreenSize(display, root, middle.width, middle.height, middle.mmWidth, middle.mmHeight);
    ok = x11::noErrorsSince(display);
  }
  for (const auto& placement : current->crtcs) {
    // A default CrtcPlacement has mode None and no outputs, which switches the CRTC off.
    if (ok && !target.find(placement.crtc)) {
      CrtcPlacement off;
      off.crtc = placement.crtc;
      ok = setCrtc(display, resources, off) && x11::noErrorsSince(display);
    }
  }
  for (const auto& placement : target.crtcs) {
    const CrtcPlacement* now = current->find(placement.crtc);
    // CRTCs already in the target configuration are not set again.
    if (ok && (!now || !sameConfig(*now, placement))) {
      ok = setCrtc(display, resources, placement) && x11::noErrorsSince(display);
    }
  }
  // Millimetres are compared too, because the target may differ from the middle size only in them.
  if (ok && (target.width != middle.width || target.height != middle.height ||
             target.mmWidth != middle.mmWidth || target.mmHeight != middle.mmHeight)) {
    XRRSetScreenSize(display, root, target.width, target.height, target.mmWidth, target.mmHeight);
    ok = x11::noErrorsSince(display);
  }
  XRRFreeScreenResources(resources);
  return ok;
}

}  // namespace RandrLayout
}  // namespace vorn::display
