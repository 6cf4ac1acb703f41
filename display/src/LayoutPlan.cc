/*
 * Pure functions that compute target layouts from layouts held as values. besideAtOrigin, restored
 * and withoutCrtcs copy the input's screen fields and rebuild the CRTC list. They grow the screen
 * with growToFit to cover every kept placement, then rescale the millimetres with scaleMillimetres
 * so the density stays the same. mirrored only inspects a layout.
 */
#include "LayoutPlan.h"

#include <algorithm>
#include <cmath>

namespace vorn::display {

const CrtcPlacement* Layout::find(RRCrtc crtc) const {
  for (const auto& placement : crtcs) {
    if (placement.crtc == crtc) return &placement;
  }
  return nullptr;
}

namespace LayoutPlan {
namespace {

void growToFit(Layout& layout, const CrtcPlacement& p) {
  // Only grows, so restored keeps saved's size whenever every placement fits inside it.
  layout.width = std::max(layout.width, p.x + static_cast<int>(p.width));
  layout.height = std::max(layout.height, p.y + static_cast<int>(p.height));
}

}  // namespace

void scaleMillimetres(const Layout& from, Layout& to) {
  const auto scale = [](int px, int fromPx, int fromMm) {
    if (fromPx > 0 && fromMm > 0) {
      // Keeps density: 3840 px at a previous 1920 px and 508 mm gives lround(1016.0) = 1016 mm.
      return static_cast<int>(std::lround(static_cast<double>(px) * fromMm / fromPx));
    }
    // Fallback of 96 dpi: 1920 px gives lround(508.0) = 508 mm.
    return static_cast<int>(std::lround(px * 25.4 / 96.0));
  };
  to.mmWidth = scale(to.width, from.width, from.mmWidth);
  to.mmHeight = scale(to.height, from.height, from.mmHeight);
}

Layout besideAtOrigin(const Layout& current, RRCrtc ours, Size size, const Layout& density) {
  Layout target = current;
  target.crtcs.clear();
  int left = 0, top = 0;
  bool first = true;
  for (const auto& p : current.crtcs) {
    if (p.crtc == ours) continue;
    // left and top end as the smallest x and y of the other CRTCs; with no others, both stay 0 and
    // the screen is exactly size.
    left = first ? p.x : std::min(left, p.x);
    top = first ? p.y : std::min(top, p.y);
    first = false;
  }
  target.width = size.width;
  target.height = size.height;
  for (auto p : current.crtcs) {
    if (p.crtc == ours) continue;
    // Example with size 1280 wide: CRTCs at x=0 and x=1920 move to 1280 and 3200, leaving 0..1280
    // for ours.
    p.x = p.x - left + size.width;
    p.y = p.y - top;
    growToFit(target, p);
    target.crtcs.push_back(std::move(p));
  }
  scaleMillimetres(density, target);
  return target;
}

Layout restored(const Layout& saved, const Layout& current, RRCrtc ours) {
  Layout target = saved;
  target.crtcs.clear();
  for (auto p : current.crtcs) {
    // With ours as None, no CRTC is skipped.
    if (ours != None && p.crtc == ours) continue;
    if (const CrtcPlacement* before = saved.find(p.crtc)) {
      p.x = before->x;
      p.y = before->y;
    }
    growToFit(target, p);
    target.crtcs.push_back(std::move(p));
  }
  // Millimetres are rescaled only on a size change, so an exact restore keeps saved's millimetres.
  if (target.width != saved.width || target.height != saved.height) {
    scaleMillimetres(saved, target);
  }
  return target;
}

Layout withoutCrtcs(const Layout& current, const std::vector<RRCrtc>& gone) {
  Layout target = current;
  target.crtcs.clear();
  for (const auto& p : current.crtcs) {
    if (std::find(gone.begin(), gone.end(), p.crtc) == gone.end()) target.crtcs.push_back(p);
  }
  // With no CRTC left, the size and millimetres stay as they were.
  if (target.crtcs.empty()) return target;
  int left = target.crtcs.front().x, top = target.crtcs.front().y;
  for (const auto& p : target.crtcs) {
    left = std::min(left, p.x);
    top = std::min(top, p.y);
  }
  target.width = 0;
  target.height = 0;
  for (auto& p : target.crtcs) {
    p.x -= left;
    p.y -= top;
    growToFit(target, p);
  }
  if (target.width != current.width || target.height != current.height) {
    scaleMillimetres(current, target);
  }
  return target;
}

bool mirrored(const Layout& layout) {
  for (size_t i = 0; i < layout.crtcs.size(); ++i) {
    const auto& a = layout.crtcs[i];
    if (a.outputs.size() > 1) return true;
    for (size_t j = i + 1; j < layout.crtcs.size(); ++j) {
      const auto& b = layout.crtcs[j];
      // Equal position and size count as the same area; mode and rotation are not compared.
      if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) return true;
    }
  }
  return false;
}

}  // namespace LayoutPlan
}  // namespace vorn::display
