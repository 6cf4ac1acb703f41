// Turns BGRx pictures (X's 32-bit little-endian pixels, libyuv's "ARGB")
// into pooled NV12 pictures of the wanted size.
//
// Colours: full-range BT.601 (the JPEG matrix), the same one StillEncoder uses
// to turn pictures back into RGB. Scaling is bilinear and happens on the RGB
// side before conversion: libyuv scales the 4-byte pixels faster than NV12's
// planes at ratios such as 2/3, and can scale a part of the picture exactly as
// it would scale the whole.
//
// The converter keeps the converted picture, so that after a change only the
// parts of the picture the changed parts of the screen reach are scaled and
// converted again (`update`). The kept picture is a buffer from a pool of the
// output size, and `picture` hands out that buffer itself: a buffer once
// handed out is never written again, as the encoder may still be reading it.
// While one is still held elsewhere, the next update writes into a fresh
// buffer from the pool, and copies the held picture into it first only when
// the update does not rewrite the whole picture (a busy screen costs no copy
// of the whole picture). The pool is replaced when the output size changes.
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

  // Brings the kept outWidth x outHeight picture up to date after `parts`
  // of the screen changed; `pixels` is the whole screen, as for `convert`.
  // Another screen or output size than last time converts the whole.
  // False for an empty input or an output below 2 x 2.
  bool update(const uint8_t* pixels, int width, int height, int stride,
              std::span<const PixelRect> parts, int outWidth, int outHeight);

  // The kept picture, or nothing before the first update. It is not written
  // again once handed out.
  std::shared_ptr<rtc::PixelBuffer> picture();

 private:
  PixelRect reach(const PixelRect& part) const;
  // Makes the kept picture one that nobody else holds; `carry`: with the
  // content it had.
  void ensureWritable(bool carry);
  void convertPart(const uint8_t* pixels, int width, int height, int stride, const PixelRect& part);

  int width_ = 0, height_ = 0;  // The screen's size.
  std::shared_ptr<rtc::PixelBuffer> kept_;
  std::vector<PixelRect> outParts_;  // The parts of the output an update rewrites.
  std::vector<uint8_t> scaled_;      // The scaled screen, when the output is smaller.
  std::shared_ptr<rtc::PixelBufferPool> pool_;
  std::vector<uint8_t> planeU_, planeV_;
};

}  // namespace vorn
