#include "WindowGeometry.h"

#include <cmath>

namespace vorn::guard::WindowGeometry {

bool contains(const Rect& area, double x, double y) {
  return x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h;
}

bool centreIn(const Rect& frame, const Rect& area) {
  return contains(area, frame.x + frame.w / 2, frame.y + frame.h / 2);
}

namespace {

struct Span {
  double origin, length;
};

Span mapSpan(double origin, double length, double sourceOrigin, double sourceLength,
             double targetOrigin, double targetLength) {
  const double scale = targetLength / (sourceLength <= 1 ? 1 : sourceLength);
  double o = targetOrigin + scale * (origin - sourceOrigin);
  if (o < targetOrigin) o = targetOrigin;
  double l = scale * length;
  if (l > targetLength) l = targetLength;
  if (o > targetOrigin + targetLength - l) o = targetOrigin + targetLength - l;
  return {o, l};
}

}  // namespace

Rect map(const Rect& frame, const Rect& source, const Rect& target) {
  const Span h = mapSpan(frame.x, frame.w, source.x, source.w, target.x, target.w);
  const Span v = mapSpan(frame.y, frame.h, source.y, source.h, target.y, target.h);
  const double x = std::floor(h.origin), y = std::floor(v.origin);
  return Rect{x, y, std::ceil(h.origin + h.length) - x, std::ceil(v.origin + v.length) - y};
}

}  // namespace vorn::guard::WindowGeometry
