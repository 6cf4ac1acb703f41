// Turns a BGRx picture (X's 32-bit little-endian pixels, libyuv's "ARGB") into
// a pooled NV12 picture of the wanted size.
//
// Colours: full-range BT.601 (the JPEG matrix), the same one StillEncoder uses
// to turn pictures back into RGB. Scaling is bilinear and happens on the RGB
// side before conversion. Buffers come from a pool of the output size; the
// pool is replaced when the size changes.
#pragma once

#include "vorn/rtc/Media.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vorn {

class PictureConverter {
 public:
  // `pixels` has `height` rows of `stride` bytes, `width` pixels each.
  // Output sizes are even (NV12 needs whole chroma samples); a size below
  // 2 x 2 or an empty input gives nothing.
  std::shared_ptr<rtc::PixelBuffer> convert(const uint8_t* pixels, int width, int height,
                                            int stride, int outWidth, int outHeight);

 private:
  std::shared_ptr<rtc::PixelBufferPool> pool_;
  std::vector<uint8_t> scaled_, planeU_, planeV_;
};

}  // namespace vorn
