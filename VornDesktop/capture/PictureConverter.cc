/*
 * Keeps one NV12 picture of the screen and brings it up to date; convert is update with the whole
 * screen as its one changed part, followed by picture. update rebuilds everything when the screen
 * or output size changed. Otherwise it maps each changed part to the output region it reaches,
 * makes sure the kept buffer is not shared (ensureWritable), and runs convertPart on each region.
 * convertPart scales the region into scaled_ when the sizes differ, converts it to full-range
 * 4:2:0 in scratch planes, and interleaves the chroma into the buffer.
 */
#include "capture/PictureConverter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

namespace vorn {

namespace {

// Output pixels beyond a changed part's scaled rectangle that its pixels may
// still reach through the bilinear filter.
constexpr int kFilterReach = 2;

}  // namespace

std::shared_ptr<rtc::PixelBuffer> PictureConverter::convert(const uint8_t* pixels, int width,
                                                            int height, int stride, int outWidth,
                                                            int outHeight) {
  const PixelRect whole{0, 0, width, height};
  if (!update(pixels, width, height, stride, std::span(&whole, 1), outWidth, outHeight)) {
    return nullptr;
  }
  return picture();
}

bool PictureConverter::update(const uint8_t* pixels, int width, int height, int stride,
                              std::span<const PixelRect> parts, int outWidth, int outHeight) {
  // Checked before any state changes, so a rejected call leaves the kept picture as it was.
  if (!pixels || width < 1 || height < 1 || outWidth < 2 || outHeight < 2) return false;
  const bool scaling = outWidth != width || outHeight != height;
  const PixelRect whole{0, 0, outWidth, outHeight};
  // A first call, or another screen or output size, ignores parts and converts the whole picture.
  if (!kept_ || width_ != width || height_ != height || kept_->width() != outWidth ||
      kept_->height() != outHeight) {
    width_ = width;
    height_ = height;
    // The pool, and with it the kept buffer, is replaced only when the output size changes; for a
    // new screen size alone the old buffer is reused.
    if (!pool_ || pool_->width() != outWidth || pool_->height() != outHeight) {
      pool_ = rtc::PixelBufferPool::create(outWidth, outHeight);
      kept_ = nullptr;
    }
    if (scaling) {
      scaled_.assign(static_cast<size_t>(outWidth) * 4 * outHeight, 0);
    } else {
      scaled_ = {};
    }
    // Reusing kept_ needs no carry, as the whole picture is rewritten next.
    if (kept_)
      ensureWritable(false);
    else
      kept_ = pool_->take();
    convertPart(pixels, width, height, stride, whole);
    return true;
  }
  outParts_.clear();
  bool rewritesWhole = false;
  for (const auto& part : parts) {
    // When scaling, a part is first mapped to the output area it reaches; evenCover then clips
    // that to the output, since reach can go below 0 or past the edges.
    const PixelRect out =
        PictureParts::evenCover(scaling ? reach(part) : part, outWidth, outHeight);
    if (out.empty()) continue;
    outParts_.push_back(out);
    // A part covering the whole output makes the carry copy in ensureWritable needless.
    rewritesWhole = rewritesWhole || out == whole;
  }
  // No part reaches the output: the kept picture stays as it is, shared or not.
  if (outParts_.empty()) return true;
  ensureWritable(!rewritesWhole);
  for (const auto& out : outParts_) convertPart(pixels, width, height, stride, out);
  return true;
}

void PictureConverter::ensureWritable(bool carry) {
  // A use_count of 1 means only the converter holds the buffer, so it may be written in place.
  if (kept_.use_count() == 1) return;
  auto fresh = pool_->take();
  if (carry) {
    libyuv::NV12Copy(kept_->dataY(), kept_->strideY(), kept_->dataUV(), kept_->strideUV(),
                     fresh->dataY(), fresh->strideY(), fresh->dataUV(), fresh->strideUV(),
                     kept_->width(), kept_->height());
  }
  kept_ = std::move(fresh);
}

// The part of the output that a changed part of the screen reaches.
PixelRect PictureConverter::reach(const PixelRect& part) const {
  const int64_t outWidth = kept_->width(), outHeight = kept_->height();
  // Edges are scaled outward (left and top down, right and bottom up) and widened by kFilterReach:
  // for 1920 to 1280, a part at x 100 of width 50 gives left 66 - 2 = 64 and right 100 + 2 = 102.
  const int left = static_cast<int>(int64_t{part.x} * outWidth / width_) - kFilterReach;
  const int top = static_cast<int>(int64_t{part.y} * outHeight / height_) - kFilterReach;
  const int right = static_cast<int>(
      (int64_t{part.x + part.width} * outWidth + width_ - 1) / width_ + kFilterReach);
  const int bottom = static_cast<int>(
      (int64_t{part.y + part.height} * outHeight + height_ - 1) / height_ + kFilterReach);
  return {left, top, right - left, bottom - top};
}

// Converts `part` of the output (even coordinates, inside it), scaling that
// part of the screen first when the output is smaller.
void PictureConverter::convertPart(const uint8_t* pixels, int width, int height, int stride,
                                   const PixelRect& part) {
  const int outWidth = kept_->width(), outHeight = kept_->height();
  const uint8_t* source = pixels;
  int sourceStride = stride;
  if (!scaled_.empty()) {
    // Only the clip rectangle of the scaled screen is written into scaled_, laid out as the whole
    // scaled picture, so the offset below finds it at the same place as in the output.
    libyuv::ARGBScaleClip(pixels, stride, width, height, scaled_.data(), outWidth * 4, outWidth,
                          outHeight, part.x, part.y, part.width, part.height,
                          libyuv::kFilterBilinear);
    source = scaled_.data();
    sourceStride = outWidth * 4;
  }
  source += static_cast<size_t>(part.y) * sourceStride + static_cast<size_t>(part.x) * 4;
  // libyuv writes full-range 4:2:0 only as three planes; the chroma planes
  // are then interleaved into NV12's second plane.
  const int chromaWidth = (part.width + 1) / 2;
  // Chroma sizes round up, so a part with an odd edge width still gets a sample for its last
  // column.
  const int chromaHeight = (part.height + 1) / 2;
  planeU_.resize(static_cast<size_t>(chromaWidth) * chromaHeight);
  planeV_.resize(planeU_.size());
  uint8_t* lumaOut = kept_->dataY() + static_cast<size_t>(part.y) * kept_->strideY() + part.x;
  // The UV plane has one row per two pixel rows and two bytes per two pixels, so an even part.x is
  // also the byte offset into the row.
  uint8_t* chromaOut =
      kept_->dataUV() + static_cast<size_t>(part.y / 2) * kept_->strideUV() + part.x;
  libyuv::ARGBToJ420(source, sourceStride, lumaOut, kept_->strideY(), planeU_.data(), chromaWidth,
                     planeV_.data(), chromaWidth, part.width, part.height);
  libyuv::MergeUVPlane(planeU_.data(), chromaWidth, planeV_.data(), chromaWidth, chromaOut,
                       kept_->strideUV(), chromaWidth, chromaHeight);
}

// A caller keeping this pointer raises use_count, which makes the next update write into a fresh
// buffer.
std::shared_ptr<rtc::PixelBuffer> PictureConverter::picture() { return kept_; }

}  // namespace vorn
