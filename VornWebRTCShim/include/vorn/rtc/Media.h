// Pictures and sound as they travel from capture to the engine.
//
// A picture is a bi-planar 4:2:0 full-range YCbCr buffer (NV12: a luma plane,
// then one plane of interleaved Cb/Cr at half width and half height) with a
// signed 64-bit time stamp in nanoseconds of the uptime clock
// (CLOCK_MONOTONIC). Buffers come from a pool and are handed on by reference,
// never copied: the capturer fills one, the encoder reads it, and the last
// reference returns it to its pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::rtc {

class PixelBufferPool;

class PixelBuffer {
 public:
  PixelBuffer(int width, int height)
      : width_(width),
        height_(height),
        strideY_((width + 63) & ~63),
        strideUV_(strideY_),
        storage_(static_cast<size_t>(strideY_) * height +
                 static_cast<size_t>(strideUV_) * ((height + 1) / 2)) {}

  int width() const { return width_; }
  int height() const { return height_; }
  int strideY() const { return strideY_; }
  int strideUV() const { return strideUV_; }
  uint8_t* dataY() { return storage_.data(); }
  const uint8_t* dataY() const { return storage_.data(); }
  uint8_t* dataUV() { return storage_.data() + static_cast<size_t>(strideY_) * height_; }
  const uint8_t* dataUV() const {
    return storage_.data() + static_cast<size_t>(strideY_) * height_;
  }

 private:
  int width_, height_, strideY_, strideUV_;
  std::vector<uint8_t> storage_;
};

// Recycles buffers of one size. Buffers taken from a pool go back to it when
// their last reference goes, as long as the pool still exists.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  static std::shared_ptr<PixelBufferPool> create(int width, int height, size_t keep = 6) {
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, keep));
  }

  int width() const { return width_; }
  int height() const { return height_; }

  std::shared_ptr<PixelBuffer> take() {
    std::unique_ptr<PixelBuffer> buffer;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!buffer) buffer = std::make_unique<PixelBuffer>(width_, height_);
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* b) {
      if (auto owner = pool.lock()) {
        owner->giveBack(std::unique_ptr<PixelBuffer>(b));
      } else {
        delete b;
      }
    });
  }

 private:
  PixelBufferPool(int width, int height, size_t keep)
      : width_(width), height_(height), keep_(keep) {}
  void giveBack(std::unique_ptr<PixelBuffer> buffer) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (free_.size() < keep_) free_.push_back(std::move(buffer));
  }

  int width_, height_;
  size_t keep_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PixelBuffer>> free_;
};

struct VideoFrame {
  std::shared_ptr<const PixelBuffer> buffer;
  int64_t timestampNs = 0;  // Uptime clock (CLOCK_MONOTONIC), nanoseconds.
};

// A block of captured sound with its format, so the audio device can convert it.
struct AudioSamples {
  enum class Format { Int16, Float32 };
  Format format = Format::Float32;
  bool interleaved = true;  // Otherwise one plane per channel, one after another.
  int channels = 2;
  int sampleRate = 48000;
  size_t frames = 0;          // Samples per channel.
  std::vector<uint8_t> data;  // frames * channels samples of `format`.
  int64_t timestampNs = 0;    // Uptime clock of the first sample.
};

// The uptime clock in nanoseconds.
inline int64_t uptimeNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace vorn::rtc
