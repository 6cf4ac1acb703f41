#include "capture/PictureConverter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

namespace vorn {

std::shared_ptr<rtc::PixelBuffer> PictureConverter::convert(const uint8_t* pixels, int width,
                                                            int height, int stride, int outWidth,
                                                            int outHeight) {
  if (outWidth < 2 || outHeight < 2) return nullptr;
  const PixelRect whole{0, 0, width, height};
  if (!update(pixels, width, height, stride, std::span(&whole, 1))) return nullptr;
  return picture(outWidth, outHeight);
}

bool PictureConverter::update(const uint8_t* pixels, int width, int height, int stride,
                              std::span<const PixelRect> parts) {
  if (!pixels || width < 1 || height < 1) return false;
  if (!kept_ || kept_->width() != width || kept_->height() != height) {
    kept_ = std::make_unique<rtc::PixelBuffer>(width, height);
    convertPart(pixels, stride, {0, 0, width, height});
    return true;
  }
  for (const auto& part : parts) {
    const PixelRect inside = PictureParts::evenCover(part, width, height);
    if (!inside.empty()) {
      convertPart(
          pixels + static_cast<size_t>(inside.y) * stride + static_cast<size_t>(inside.x) * 4,
          stride, inside);
    }
  }
  return true;
}

void PictureConverter::paint(const uint8_t* patch, int stride, const PixelRect& where) {
  if (!patch || !kept_ || where.empty() || where.x < 0 || where.y < 0 || (where.x | where.y) & 1 ||
      where.x + where.width > kept_->width() || where.y + where.height > kept_->height()) {
    return;
  }
  convertPart(patch, stride, where);
}

// `source` points at the part's first pixel.
void PictureConverter::convertPart(const uint8_t* source, int stride, const PixelRect& part) {
  // libyuv writes full-range 4:2:0 only as three planes; the chroma planes
  // are then interleaved into NV12's second plane.
  const int chromaWidth = (part.width + 1) / 2;
  const int chromaHeight = (part.height + 1) / 2;
  planeU_.resize(static_cast<size_t>(chromaWidth) * chromaHeight);
  planeV_.resize(planeU_.size());
  uint8_t* lumaOut = kept_->dataY() + static_cast<size_t>(part.y) * kept_->strideY() + part.x;
  uint8_t* chromaOut =
      kept_->dataUV() + static_cast<size_t>(part.y / 2) * kept_->strideUV() + part.x;
  libyuv::ARGBToJ420(source, stride, lumaOut, kept_->strideY(), planeU_.data(), chromaWidth,
                     planeV_.data(), chromaWidth, part.width, part.height);
  libyuv::MergeUVPlane(planeU_.data(), chromaWidth, planeV_.data(), chromaWidth, chromaOut,
                       kept_->strideUV(), chromaWidth, chromaHeight);
}

std::shared_ptr<rtc::PixelBuffer> PictureConverter::picture(int outWidth, int outHeight) {
  if (!kept_ || outWidth < 2 || outHeight < 2) return nullptr;
  if (!pool_ || pool_->width() != outWidth || pool_->height() != outHeight) {
    pool_ = rtc::PixelBufferPool::create(outWidth, outHeight);
  }
  auto buffer = pool_->take();
  const auto& kept = *kept_;
  if (outWidth == kept.width() && outHeight == kept.height()) {
    libyuv::NV12Copy(kept.dataY(), kept.strideY(), kept.dataUV(), kept.strideUV(), buffer->dataY(),
                     buffer->strideY(), buffer->dataUV(), buffer->strideUV(), outWidth, outHeight);
  } else if (libyuv::NV12Scale(kept.dataY(), kept.strideY(), kept.dataUV(), kept.strideUV(),
                               kept.width(), kept.height(), buffer->dataY(), buffer->strideY(),
                               buffer->dataUV(), buffer->strideUV(), outWidth, outHeight,
                               libyuv::kFilterBilinear) != 0) {
    return nullptr;
  }
  return buffer;
}

}  // namespace vorn
