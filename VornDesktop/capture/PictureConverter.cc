#include "capture/PictureConverter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

namespace vorn {

std::shared_ptr<rtc::PixelBuffer> PictureConverter::convert(const uint8_t* pixels, int width,
                                                            int height, int stride, int outWidth,
                                                            int outHeight) {
  if (!pixels || width < 1 || height < 1 || outWidth < 2 || outHeight < 2) return nullptr;
  if (!pool_ || pool_->width() != outWidth || pool_->height() != outHeight) {
    pool_ = rtc::PixelBufferPool::create(outWidth, outHeight);
  }
  const uint8_t* source = pixels;
  int sourceStride = stride;
  if (width != outWidth || height != outHeight) {
    scaled_.resize(static_cast<size_t>(outWidth) * 4 * outHeight);
    if (libyuv::ARGBScale(pixels, stride, width, height, scaled_.data(), outWidth * 4, outWidth,
                          outHeight, libyuv::kFilterBilinear) != 0) {
      return nullptr;
    }
    source = scaled_.data();
    sourceStride = outWidth * 4;
  }
  auto buffer = pool_->take();
  // libyuv writes full-range 4:2:0 only as three planes; the chroma planes
  // are then interleaved into NV12's second plane.
  const int chromaWidth = (outWidth + 1) / 2;
  const int chromaHeight = (outHeight + 1) / 2;
  planeU_.resize(static_cast<size_t>(chromaWidth) * chromaHeight);
  planeV_.resize(planeU_.size());
  if (libyuv::ARGBToJ420(source, sourceStride, buffer->dataY(), buffer->strideY(), planeU_.data(),
                         chromaWidth, planeV_.data(), chromaWidth, outWidth, outHeight) != 0) {
    return nullptr;
  }
  libyuv::MergeUVPlane(planeU_.data(), chromaWidth, planeV_.data(), chromaWidth, buffer->dataUV(),
                       buffer->strideUV(), chromaWidth, chromaHeight);
  return buffer;
}

}  // namespace vorn
