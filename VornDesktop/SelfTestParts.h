// The parts of the codec self test: the counting decoder on the receiving
// side, the moving test picture and the tone.
#pragma once

#include "vorn/rtc/Media.h"
#include "vorn/rtc/VideoCodec.h"

#include <memory>
#include <mutex>

namespace vorn::SelfTest {

// Counts what reaches the receiving side's decoders.
class FrameCounter {
 public:
  struct Snapshot {
    int64_t frames = 0;
    int64_t keys = 0;
    bool annexB = true;
    bool parameterSets = false;
  };
  void note(const rtc::EncodedImage& image);
  Snapshot snapshot() const;

 private:
  mutable std::mutex lock_;
  Snapshot state_;
};

class CountingDecoder : public rtc::VideoDecoder {
 public:
  explicit CountingDecoder(std::shared_ptr<FrameCounter> counter) : counter_(std::move(counter)) {}
  int decode(const rtc::EncodedImage& image, bool, int64_t) override {
    counter_->note(image);
    return rtc::kVideoCodecOk;
  }
  std::string implementationName() const override { return "counting"; }

 private:
  std::shared_ptr<FrameCounter> counter_;
};

// Decodes H.265 and H.264 High by counting.
class CountingDecoderFactory : public rtc::VideoDecoderFactory {
 public:
  explicit CountingDecoderFactory(std::shared_ptr<FrameCounter> counter)
      : counter_(std::move(counter)) {}
  std::vector<rtc::VideoCodecInfo> supportedCodecs() const override;
  std::unique_ptr<rtc::VideoDecoder> createDecoder(const rtc::VideoCodecInfo& info) const override;

 private:
  std::shared_ptr<FrameCounter> counter_;
};

// A white bar moving 12 pixels a frame over a fixed noise texture.
class PatternPainter {
 public:
  std::shared_ptr<rtc::PixelBuffer> next(int width, int height);
  bool frozen = false;

 private:
  std::shared_ptr<rtc::PixelBufferPool> pool_;
  int poolWidth_ = 0, poolHeight_ = 0;
  std::vector<uint8_t> texture_;
  int64_t tick_ = 0;
  std::shared_ptr<rtc::PixelBuffer> last_;
};

// A 440 Hz tone at 48 kHz, amplitude 6000.
class Tone {
 public:
  rtc::AudioSamples samples(size_t count);

 private:
  double phase_ = 0;
};

}  // namespace vorn::SelfTest
