// Where a software encoder's pictures go: the callback (set from any thread,
// called from the encode thread) and the description every encoded picture
// carries.
#pragma once

#include "vorn/rtc/VideoCodec.h"

#include <cstdint>
#include <mutex>

namespace vorn::rtc {

class EncoderOutput {
 public:
  void setCallback(EncodedImageCallback callback);
  // Fills in the picture's size, times, type and content and hands it on.
  // startMs: wall time when encoding began (wallMs()).
  void deliver(EncodedImage& image, const VideoFrame& frame, int width, int height, int64_t startMs,
               bool key, bool screenshare);

  // Wall-clock milliseconds, as the statistics' encode times use.
  static int64_t wallMs();

 private:
  std::mutex mutex_;
  EncodedImageCallback callback_;
};

}  // namespace vorn::rtc
