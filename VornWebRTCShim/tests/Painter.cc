/*
 * A Painter's thread takes a pixel buffer, lets the Paint function fill it and hands it to the
 * source on a fixed 33 ms schedule until the destructor sets stop_ and joins. The thread's lambda
 * holds this, which is why copying is deleted.
 */
#include "Painter.h"

#include <chrono>
#include <cstdint>

namespace vorn::rtc::testing {

Painter::Painter(std::shared_ptr<VideoSource> source, int width, int height, Paint paint)
    : source_(std::move(source)) {
  thread_ = std::thread([this, width, height, paint = std::move(paint)] {
    auto pool = PixelBufferPool::create(width, height);
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; !stop_.load(); ++tick) {
      auto picture = pool->take();
      paint(*picture, tick);
      source_->onFrame({picture, uptimeNanoseconds()});
      next += std::chrono::milliseconds(33);
      // Each deadline advances from the previous one, not from now, so a late picture is followed
      // at once instead of the rate drifting.
      std::this_thread::sleep_until(next);
    }
  });
}

Painter::Painter(std::shared_ptr<VideoSource> source)
    : Painter(std::move(source), 320, 240, [](PixelBuffer& picture, int tick) {
        for (int y = 0; y < picture.height(); ++y)
          for (int x = 0; x < picture.width(); ++x)
            picture.dataY()[y * picture.strideY() + x] =
                static_cast<uint8_t>((x + tick * 8) % 320 < 40 ? 235 : (x ^ y) & 0x7f);
        greyChroma(picture);
      }) {}

Painter::~Painter() {
  stop_.store(true);
  thread_.join();
}

Painter::Paint noisePictures() {
  return [noise = uint32_t{1}](PixelBuffer& picture, int) mutable {
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) {
        noise = noise * 1664525u + 1013904223u;
        // The top six bits of the 32-bit state give a brightness of 0–63.
        picture.dataY()[y * picture.strideY() + x] = static_cast<uint8_t>(noise >> 26);
      }
    greyChroma(picture);
  };
}

void greyChroma(PixelBuffer& picture) {
  for (int y = 0; y < picture.height() / 2; ++y)
    for (int x = 0; x < picture.width(); ++x) picture.dataUV()[y * picture.strideUV() + x] = 128;
}

}  // namespace vorn::rtc::testing
