/*
 * Compares cursor samples, maps a global point onto a display and hashes bytes. Each function is
 * independent and keeps no state.
 */
#include "vorn/core/Cursor.h"

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

constexpr double kMoveThreshold = 0.0005;

double clampUnit(double value) {
  // std::clamp passes NaN through unchanged, so NaN is replaced first.
  if (std::isnan(value)) return 0;
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace

bool CursorState::differs(const std::optional<CursorState>& previous) const {
  return !previous || differs(*previous);
}

bool CursorState::differs(const CursorState& previous) const {
  // A NaN coordinate never compares above the threshold, so on its own it never reports a move.
  // Example: 0.5 to 0.5004 is no move, but 0.5 to 0.5006 is.
  if (std::abs(x - previous.x) > kMoveThreshold) return true;
  if (std::abs(y - previous.y) > kMoveThreshold) return true;
  if (visible != previous.visible) return true;
  return id != previous.id;
}

CursorPosition cursorPosition(double globalX, double globalY, const Rect& display) {
  // `!(w > 0)` also catches NaN.
  if (!(display.width > 0) || !(display.height > 0)) return {0, 0, false};
  double nx = (globalX - display.x) / display.width;
  double ny = (globalY - display.y) / display.height;
  // Tested before clamping. With display x 100, width 200 and globalX 300, nx is 1, which is
  // outside yet clamps to 1.
  bool inside = nx >= 0 && nx < 1 && ny >= 0 && ny < 1;
  return {clampUnit(nx), clampUnit(ny), inside};
}

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
  return fnv1a(bytes.data(), bytes.size(), seed);
}

std::uint64_t fnv1a(const void* data, std::size_t size, std::uint64_t seed) {
  if (data == nullptr) return seed;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint64_t hash = seed;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace vorn
