// The pointer as the viewer sees it, and the fixed numbers of the still-frame
// path. Pure values and functions: no platform, no allocation on the hot path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vorn {

// Where the pointer is on the captured display and which image it shows.
struct CursorState {
  double x = 0;          // 0 = left edge, 1 = right edge of the captured display
  double y = 0;          // 0 = top edge, 1 = bottom edge
  bool visible = false;  // shown and on the captured display
  std::string id;        // names the cursor image

  // Whether this sample is worth reporting after `previous`: true when there is
  // no previous sample, when either coordinate moved by more than 0.0005 of the
  // display size (exactly 0.0005 is no move), or when visibility or image
  // changed. Does not allocate.
  bool differs(const std::optional<CursorState>& previous) const;
  // The same against a sample that is known to exist (no optional to build).
  bool differs(const CursorState& previous) const;

  bool operator==(const CursorState&) const = default;
};

// A display's bounds in global coordinates: origin at the top-left corner of
// the main display, y growing downwards.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

struct CursorPosition {
  double x = 0;         // clamped into [0, 1]
  double y = 0;         // clamped into [0, 1]
  bool inside = false;  // 0 <= x < 1 and 0 <= y < 1 before clamping

  bool operator==(const CursorPosition&) const = default;
};

// Maps a global point into `display`-relative fractions. A display without a
// positive finite size gives (0, 0, outside). Values that come out as NaN
// become 0.
CursorPosition cursorPosition(double globalX, double globalY, const Rect& display);

// 64-bit FNV-1a over the bytes, started from `seed` (the caller supplies the
// whole starting value; no offset basis is added here). Empty input or a null
// base returns the seed.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t seed);
std::uint64_t fnv1a(const void* data, std::size_t size, std::uint64_t seed);

// The standard FNV-1a 64-bit offset basis, for callers that want it.
inline constexpr std::uint64_t fnv1aOffsetBasis = 0xcbf29ce484222325ULL;

// Lossy qualities the still encoder tries in order until a result is small
// enough. The last value repeats because from the fourth attempt on the picture
// is also shrunk.
inline constexpr std::array<double, 6> stillQualities = {0.7, 0.5, 0.35, 0.25, 0.25, 0.25};
// Longest edge of a still frame, in pixels.
inline constexpr int stillMaxEdge = 1280;
// Largest encoded still accepted, in bytes (a result of exactly this size is
// accepted).
inline constexpr int stillMaxBytes = 180 * 1024;
// An unchanged still is answered with "same" only while fewer than this many
// milliseconds passed since the last full one.
inline constexpr double stillRefreshMs = 2000;

}  // namespace vorn
