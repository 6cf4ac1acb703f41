/*
 * Supplies the codec self test's receiving-side counter and its synthetic picture and sound. Each
 * CountingDecoder that the factory makes passes every encoded image to one shared FrameCounter.
 * Its mutex lets snapshot(), which is called from another queue, copy a consistent state.
 * PatternPainter fills pooled buffers with a full-size luma plane and a half-size interleaved
 * chroma plane. Tone keeps its phase between calls, so successive blocks join without a jump.
 */
#include "SelfTestParts.h"

#include "EncoderFactory.h"

#include <cmath>
#include <cstring>

namespace vorn::SelfTest {

void FrameCounter::note(const rtc::EncodedImage& image) {
  std::lock_guard<std::mutex> guard(lock_);
  state_.frames += 1;
  const auto& b = image.buffer;
  // annexB starts true and is cleared for good by any frame that does not open with 00 00 00 01.
  if (b.size() < 4 || b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 1) state_.annexB = false;
  if (image.frameType == rtc::FrameType::Key) {
    state_.keys += 1;
    // Only a key frame whose fifth byte, masked with 0x7e, equals 0x40 sets parameterSets; nothing
    // clears it.
    if (b.size() >= 5 && (b[4] & 0x7e) == 0x40) state_.parameterSets = true;
  }
}

FrameCounter::Snapshot FrameCounter::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

std::vector<rtc::VideoCodecInfo> CountingDecoderFactory::supportedCodecs() const {
  return {DesktopEncoderFactory::hevcInfo(), DesktopEncoderFactory::highInfo()};
}

std::unique_ptr<rtc::VideoDecoder> CountingDecoderFactory::createDecoder(
    const rtc::VideoCodecInfo&) const {
  return std::make_unique<CountingDecoder>(counter_);
}

std::shared_ptr<rtc::PixelBuffer> PatternPainter::next(int width, int height) {
  // While frozen, the same buffer is returned as long as the width matches, so the picture stops
  // changing.
  if (frozen && last_ && last_->width() == width) return last_;
  if (width <= 0 || height <= 0) return nullptr;
  if (width != poolWidth_ || height != poolHeight_) {
    pool_ = rtc::PixelBufferPool::create(width, height);
    poolWidth_ = width;
    poolHeight_ = height;
    texture_.resize(static_cast<size_t>(width) * height);
    // A fixed seed means the same size always yields the same noise, with each byte in 30..209.
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (auto& byte : texture_) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      byte = static_cast<uint8_t>(x % 180 + 30);
    }
  }
  tick_ += 1;
  auto buffer = pool_->take();
  if (!buffer) return nullptr;
  int bar = std::min(40, width);
  // The bar moves 12 pixels a tick and wraps: at width 1920, tick 157 gives 1884 % 1880 = 4.
  int start = static_cast<int>((tick_ * 12) % std::max(width - 40, 1));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer->dataY() + static_cast<size_t>(y) * buffer->strideY();
    std::memcpy(row, texture_.data() + static_cast<size_t>(y) * width, width);
    std::memset(row + start, 235, std::min(bar, width - start));
  }
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* row = buffer->dataUV() + static_cast<size_t>(y) * buffer->strideUV();
    for (int x = 0; x < width / 2; ++x) {
      row[2 * x] = static_cast<uint8_t>((y + x) % 64 + 96);
      row[2 * x + 1] = static_cast<uint8_t>(160 - (y + 3 * x) % 64);
    }
  }
  last_ = buffer;
  return buffer;
}

rtc::AudioSamples Tone::samples(size_t count) {
  rtc::AudioSamples out;
  out.format = rtc::AudioSamples::Format::Int16;
  out.interleaved = true;
  out.channels = 1;
  out.sampleRate = 48000;
  out.frames = count;
  out.data.resize(count * 2);
  for (size_t i = 0; i < count; ++i) {
    auto v = static_cast<int16_t>(std::trunc(6000 * std::sin(phase_)));
    std::memcpy(out.data.data() + 2 * i, &v, 2);
    phase_ += 2 * M_PI * 440 / 48000;
  }
  out.timestampNs = rtc::uptimeNanoseconds();
  return out;
}

}  // namespace vorn::SelfTest
