// Hands pre-made noisy 1080p pictures (the worst case for the encoder) to a
// video source, 30 a second, on a thread of its own, until destroyed.
#pragma once

#include "vorn/rtc/Media.h"
#include "vorn/rtc/VideoSource.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace vorn::rtc::bench {

class NoisyPictures {
 public:
  // All `count` pictures are made before streaming, from `seed`, so the same seed repeats the same
  // noise. `count` must be above zero, since the thread indexes by `i % size`.
  NoisyPictures(std::shared_ptr<VideoSource> source, int count, uint32_t seed)
      : source_(std::move(source)) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
      auto picture = std::make_shared<PixelBuffer>(1920, 1080);
      for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
          picture->dataY()[y * picture->strideY() + x] = static_cast<uint8_t>(random());
      // The chroma plane has 540 rows of 1920 bytes.
      for (int y = 0; y < 540; ++y)
        for (int x = 0; x < 1920; ++x)
          picture->dataUV()[y * picture->strideUV() + x] = static_cast<uint8_t>(random());
      pictures_.push_back(picture);
    }
    // The thread starts only after `pictures_` is filled, because it reads it.
    thread_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      for (size_t i = 0; !stop_.load(); ++i) {
        source_->onFrame({pictures_[i % pictures_.size()], uptimeNanoseconds()});
        // Each deadline moves 33 ms from the previous one, not from now, so slow `onFrame` calls
        // don't accumulate drift.
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
      }
    });
  }
  // The thread notices `stop_` after its current sleep, up to 33 ms later.
  ~NoisyPictures() {
    stop_.store(true);
    thread_.join();
  }
  NoisyPictures(const NoisyPictures&) = delete;
  NoisyPictures& operator=(const NoisyPictures&) = delete;

 private:
  std::shared_ptr<VideoSource> source_;
  std::vector<std::shared_ptr<PixelBuffer>> pictures_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vorn::rtc::bench
