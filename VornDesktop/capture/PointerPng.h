// PNG of a pointer bitmap, at most 128 px on the longer edge.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/CursorOverlay.h"

namespace vorn::PointerPng {

// Bitmaps up to 128 px are encoded as they are; larger ones are scaled to fit
// 128 (each side truncated, at least 1). Nothing when encoding fails.
std::optional<std::vector<uint8_t>> encode(const PointerImage& image);

// The size the PNG of a bitmap of that size gets.
std::pair<int, int> sizeFor(int width, int height);

}  // namespace vorn::PointerPng
