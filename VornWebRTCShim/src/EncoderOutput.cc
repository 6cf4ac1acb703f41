/*
 * Stamps an encoded picture with its size, 90 kHz RTP time, capture time, encode start and finish
 * times, frame type and content type, then hands it to the most recently set callback; one second
 * of frame time (1,000,000,000 ns) becomes 1,000,000 µs and then 90,000 ticks.
 */
#include "EncoderOutput.h"

#include <chrono>

namespace vorn::rtc {

int64_t EncoderOutput::wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void EncoderOutput::setCallback(EncodedImageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

void EncoderOutput::deliver(EncodedImage& image, const VideoFrame& frame, int width, int height,
                            int64_t startMs, bool key, bool screenshare) {
  image.encodedWidth = width;
  image.encodedHeight = height;
  // RTP video time: 90 kHz.
  image.timeStamp = static_cast<uint32_t>(frame.timestampNs / 1000 * 9 / 100);
  image.captureTimeMs = frame.timestampNs / 1000000;
  image.encodeStartMs = startMs;
  image.encodeFinishMs = wallMs();
  image.frameType = key ? FrameType::Key : FrameType::Delta;
  image.contentType = screenshare ? VideoContentType::Screenshare : VideoContentType::Unspecified;
  // The callback is copied under the lock and called after it is released, so setCallback from
  // another thread never races the call and the mutex is not held while the callback runs.
  EncodedImageCallback callback;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    callback = callback_;
  }
  if (callback) callback(image, nullptr);
}

}  // namespace vorn::rtc
