// Turns BGRx pictures (X's 32-bit little-endian pixels, libyuv's "ARGB")
// into pooled NV12 pictures of the wanted size.
//
// Colours: full-range BT.601 (the JPEG matrix), the same one StillEncoder uses
// to turn pictures back into RGB.
//
// The converter keeps the converted picture of the whole screen, so that after
// a change only the changed parts are converted again (`update`). Pictures
// handed out (`picture`) are copies of it from a pool of the output size,
// scaled bilinearly on the NV12 side when the output is smaller (fewer bytes
// than scaling the 4-byte pixels first). A buffer once handed out is never
// written again: the encoder may still be reading it. The pool is replaced
// when the output size changes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "capture/PictureParts.h"
#include "vorn/rtc/Media.h"

namespace vorn {

class PictureConverter {
 public:
  // The whole picture at once: `pixels` has `height` rows of `stride` bytes,
  // `width` pixels each. Output sizes are even (NV12 needs whole chroma
  // samples); a size below 2 x 2 or an empty input gives nothing.
  std::shared_ptr<rtc::PixelBuffer> convert(const uint8_t* pixels, int width, int height,
                                            int stride, int outWidth, int outHeight);

  // Converts `parts` of `pixels` (the whole screen, as for `convert`) into
  // the kept picture; parts must start at even coordinates (PictureParts).
  // A screen of another size than the kept picture is converted whole.
  // False for an empty input.
  bool update(const uint8_t* pixels, int width, int height, int stride,
              std::span<const PixelRect> parts);

  // Converts a patch of BGRx pixels (`where`'s size, rows of `stride` bytes)
  // into the kept picture at `where` (even coordinates, inside the picture).
  void paint(const uint8_t* patch, int stride, const PixelRect& where);

  // A pooled copy of the kept picture at the wanted size, or nothing (no
  // picture kept yet, an output below 2 x 2).
  std::shared_ptr<rtc::PixelBuffer> picture(int outWidth, int outHeight);

 private:
  void convertPart(const uint8_t* source, int stride, const PixelRect& part);

  std::unique_ptr<rtc::PixelBuffer> kept_;
  std::shared_ptr<rtc::PixelBufferPool> pool_;
  std::vector<uint8_t> planeU_, planeV_;
};

}  // namespace vorn
