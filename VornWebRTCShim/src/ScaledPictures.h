// Pictures made smaller for the encoder: NV12 scaled with a box filter for
// luma (every source pixel counts, so thin text strokes fade rather than
// vanish) into buffers of a pool of the target size.
#pragma once

#include "vorn/rtc/Media.h"

#include <memory>

namespace vorn::rtc {

class ScaledPictures {
 public:
  // The frame at width × height (even); the frame itself when it has that size.
  VideoFrame scale(const VideoFrame& frame, int width, int height);

 private:
  std::shared_ptr<PixelBufferPool> pool_;
};

}  // namespace vorn::rtc
