/*
 * Turns an NV12 picture into a compressed still. It converts the whole picture to BGRA once. For
 * each quality in stillQualities it then scales that bitmap, draws the pointer onto the scaled
 * copy and encodes it as WebP or JPEG, returning the first result within stillMaxBytes. The first
 * four attempts keep the starting size, capped by stillMaxEdge; each later one shrinks both edges
 * by a quarter. Encoder buffers are released on every path.
 */
#include "capture/StillEncoder.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>

namespace vorn::StillEncoder {

namespace {

struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // BGRA bytes (libyuv "ARGB"), opaque.
  int stride() const { return width * 4; }
};

Bitmap scaled(const Bitmap& source, int width, int height) {
  // The same size returns a copy, so the caller can draw on it without touching the source.
  if (source.width == width && source.height == height) return source;
  Bitmap out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  // Box filtering: the "high quality" choice for shrinking.
  libyuv::ARGBScale(source.pixels.data(), source.stride(), source.width, source.height,
                    out.pixels.data(), out.stride(), width, height, libyuv::kFilterBox);
  return out;
}

void drawPointer(Bitmap& bitmap, const Cursor& cursor) {
  const auto& image = cursor.image;
  if (!cursor.state.visible || image.width < 1 || image.height < 1) return;
  // The pointer's size and place are fractions of the display, turned into pixels of this bitmap.
  const double w = bitmap.width, h = bitmap.height;
  const int width = std::max(1, static_cast<int>(std::lround(cursor.w * w)));
  const int height = std::max(1, static_cast<int>(std::lround(cursor.h * h)));
  // Top-left corner: the hot spot lands on the pointer's position.
  const int left = static_cast<int>(std::lround(cursor.state.x * w - cursor.w * w * cursor.hx));
  const int top = static_cast<int>(std::lround(cursor.state.y * h - cursor.h * h * cursor.hy));
  PointerImage sized;
  sized.width = width;
  sized.height = height;
  sized.pixels.resize(static_cast<size_t>(width) * height);
  // The pointer bitmap is box-scaled to its size on this bitmap, then handed to
  // CursorOverlay::draw at (left, top).
  libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(image.pixels.data()), image.width * 4,
                    image.width, image.height, reinterpret_cast<uint8_t*>(sized.pixels.data()),
                    width * 4, width, height, libyuv::kFilterBox);
  CursorOverlay::draw(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.stride(), sized,
                      left, top);
}

std::optional<std::vector<uint8_t>> jpeg(const Bitmap& bitmap, double quality) {
  tjhandle handle = tjInitCompress();
  if (!handle) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::optional<std::vector<uint8_t>> result;
  // Quality 0...1 becomes turbojpeg's 0...100, e.g. 0.8 gives 80; 4:2:0 chroma and the fast DCT
  // keep encoding quick.
  if (tjCompress2(handle, bitmap.pixels.data(), bitmap.width, bitmap.stride(), bitmap.height,
                  TJPF_BGRX, &out, &size, TJSAMP_420, static_cast<int>(std::lround(quality * 100)),
                  TJFLAG_FASTDCT) == 0) {
    result.emplace(out, out + size);
  }
  // turbojpeg allocates out, and it is freed on success and failure alike.
  if (out) tjFree(out);
  tjDestroy(handle);
  return result;
}

std::optional<std::vector<uint8_t>> webpOf(const Bitmap& bitmap, double quality) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return std::nullopt;
  config.quality = static_cast<float>(quality * 100);
  // The fastest method: the default one costs about ten times as much for a
  // few percent fewer bytes, too slow for a still on demand.
  config.method = 0;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::nullopt;
  picture.width = bitmap.width;
  picture.height = bitmap.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  std::optional<std::vector<uint8_t>> result;
  // The fourth byte is opaque everywhere, so no alpha plane is written.
  if (WebPPictureImportBGRA(&picture, bitmap.pixels.data(), bitmap.stride()) &&
      WebPEncode(&config, &picture)) {
    // The bytes are copied out before the writer's memory is cleared below.
    result.emplace(writer.mem, writer.mem + writer.size);
  }
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return result;
}

}  // namespace

bool webpSupported() { return true; }

std::optional<Still> encode(const rtc::PixelBuffer& picture, const std::optional<Cursor>& cursor,
                            bool webp) {
  const int W = picture.width(), H = picture.height();
  if (W < 1 || H < 1) return std::nullopt;
  Bitmap full{W, H, std::vector<uint8_t>(static_cast<size_t>(W) * H * 4)};
  // The capture's colours: full-range BT.601.
  if (libyuv::NV12ToARGBMatrix(picture.dataY(), picture.strideY(), picture.dataUV(),
                               picture.strideUV(), full.pixels.data(), full.stride(),
                               &libyuv::kYuvJPEGConstants, W, H) != 0) {
    return std::nullopt;
  }
  const bool asWebp = webp && webpSupported();
  if (stillQualities.empty()) return std::nullopt;
  // Never enlarges: if stillMaxEdge were 1920, 3840 x 2160 would give 0.5 and 1000 x 800 would
  // give 1.
  double scale = std::min(static_cast<double>(stillMaxEdge) / std::max(W, H), 1.0);
  for (size_t attempt = 0; attempt < stillQualities.size(); ++attempt) {
    const double quality = stillQualities[attempt];
    // At least 2 pixels per edge, however small the scale becomes.
    const int w = std::max(2, static_cast<int>(std::lround(scale * W)));
    const int h = std::max(2, static_cast<int>(std::lround(scale * H)));
    // Each attempt rescales from the full bitmap, so the pointer is drawn on a fresh copy and
    // never twice.
    Bitmap bitmap = scaled(full, w, h);
    if (cursor) drawPointer(bitmap, *cursor);
    auto data = asWebp ? webpOf(bitmap, quality) : jpeg(bitmap, quality);
    if (data && data->size() <= static_cast<size_t>(stillMaxBytes)) {
      return Still{std::move(*data), asWebp ? "image/webp" : "image/jpeg", w, h};
    }
    // Shrinking starts only after the fourth attempt fails: with six qualities, attempts one to
    // four use the first size, the fifth uses 0.75 of it and the sixth 0.5625.
    if (attempt >= 3) scale *= 0.75;
  }
  return std::nullopt;
}

}  // namespace vorn::StillEncoder
