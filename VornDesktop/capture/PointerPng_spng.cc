/*
 * Encodes a pointer bitmap as PNG with libspng. sizeFor picks the output size, and encode
 * box-scales the premultiplied pixels to it when needed. encode then turns them into straight RGBA
 * bytes and has spng write the file to memory.
 */
#include <libyuv/scale_argb.h>
#include <spng.h>

#include <algorithm>

#include "capture/PointerPng.h"

namespace vorn::PointerPng {

std::pair<int, int> sizeFor(int width, int height) {
  const int longest = std::max(width, height);
  if (longest <= 128) return {width, height};
  // Example: 200 x 100 gives factor 0.64 and 128 x 64.
  const double factor = 128.0 / longest;
  return {std::max(1, static_cast<int>(factor * width)),
          std::max(1, static_cast<int>(factor * height))};
}

std::optional<std::vector<uint8_t>> encode(const PointerImage& image) {
  // A pixel vector shorter than width x height is rejected before any pixel is read.
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() < static_cast<size_t>(image.width) * image.height) {
    return std::nullopt;
  }
  const auto [width, height] = sizeFor(image.width, image.height);
  std::vector<uint32_t> pixels = image.pixels;
  if (width != image.width || height != image.height) {
    pixels.assign(static_cast<size_t>(width) * height, 0);
    // Scaling premultiplied pixels keeps edges free of dark fringes.
    libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(image.pixels.data()), image.width * 4,
                      image.width, image.height, reinterpret_cast<uint8_t*>(pixels.data()),
                      width * 4, width, height, libyuv::kFilterBox);
  }
  // PNG wants straight (not premultiplied) RGBA bytes.
  std::vector<uint8_t> rgba(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i];
    // Bits 24 to 31 are alpha, then red, green and blue from high to low.
    const uint32_t a = p >> 24;
    auto straight = [a](uint32_t c) {
      // Divides out alpha with rounding, clamped to 255: alpha 128 and colour 64 give (16320 + 64)
      // / 128 = 128; a fully transparent pixel gets colour 0.
      return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
    };
    rgba[i * 4] = straight((p >> 16) & 0xff);
    rgba[i * 4 + 1] = straight((p >> 8) & 0xff);
    rgba[i * 4 + 2] = straight(p & 0xff);
    rgba[i * 4 + 3] = static_cast<uint8_t>(a);
  }
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!context) return std::nullopt;
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(context, &header);
  std::optional<std::vector<uint8_t>> result;
  if (spng_encode_image(context, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) ==
      0) {
    size_t size = 0;
    int error = 0;
    if (void* png = spng_get_png_buffer(context, &size, &error); png && error == 0) {
      // The buffer from spng_get_png_buffer belongs to the caller, so it is copied out and freed
      // here.
      result.emplace(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + size);
      free(png);
    }
  }
  // The context is freed on every path once made; any failure leaves result empty.
  spng_ctx_free(context);
  return result;
}

}  // namespace vorn::PointerPng
