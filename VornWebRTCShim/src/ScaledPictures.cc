/*
 * Resizes an NV12 frame into a pooled buffer of the requested size while keeping the frame's other
 * fields; with no buffer, or when scaling fails, the input frame is returned unchanged.
 */
#include "ScaledPictures.h"

#include <libyuv/scale.h>

namespace vorn::rtc {

VideoFrame ScaledPictures::scale(const VideoFrame& frame, int width, int height) {
  if (!frame.buffer || (frame.buffer->width() == width && frame.buffer->height() == height))
    return frame;
  // A new pool of three buffers is made whenever the target size changes, and the old pool is
  // dropped.
  if (!pool_ || pool_->width() != width || pool_->height() != height)
    pool_ = PixelBufferPool::create(width, height, 3);
  auto out = pool_->take();
  const PixelBuffer& in = *frame.buffer;
  if (libyuv::NV12Scale(in.dataY(), in.strideY(), in.dataUV(), in.strideUV(), in.width(),
                        in.height(), out->dataY(), out->strideY(), out->dataUV(), out->strideUV(),
                        width, height, libyuv::kFilterBox) != 0)
    return frame;
  VideoFrame scaled = frame;
  scaled.buffer = std::move(out);
  return scaled;
}

}  // namespace vorn::rtc
