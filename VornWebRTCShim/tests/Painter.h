// Feeds a video source NV12 pictures, 30 a second, from a thread of its own
// until it goes.
#pragma once

#include "vorn/rtc/Bridge.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vorn::rtc::testing {

class Painter {
 public:
  // Paints both planes of picture number `tick` (0, 1, 2, …).
  using Paint = std::function<void(PixelBuffer& picture, int tick)>;

  Painter(std::shared_ptr<VideoSource> source, int width, int height, Paint paint);
  // 320×240: a bar moving over a still pattern.
  explicit Painter(std::shared_ptr<VideoSource> source);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

 private:
  std::shared_ptr<VideoSource> source_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Fresh noise in every picture's brightness, grey colour: more than an
// encoder can ever send in full.
Painter::Paint noisePictures();

// Sets both chroma planes of the picture to grey.
void greyChroma(PixelBuffer& picture);

}  // namespace vorn::rtc::testing
