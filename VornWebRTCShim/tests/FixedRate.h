// Encoders as the encoder tests and benchmarks drive them: pictures of one
// size at a fixed rate, without a sender in between.
#pragma once

#include "vorn/rtc/DefaultCodecs.h"

#include <memory>

namespace vorn::rtc::testing {

// x264 for the Constrained Baseline profile that browsers all decode.
inline std::unique_ptr<VideoEncoder> makeBaselineX264() {
  return makeX264Encoder({kVideoCodecH264Name, {{"profile-level-id", "42e01f"}}});
}

// Starts the encoder for width × height pictures of a shared screen, at
// `kbps` (start and maximum) and told `fps` pictures a second.
inline int startAtFixedRate(VideoEncoder& encoder, int width, int height, unsigned kbps,
                            unsigned fps) {
  VideoEncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.startBitrate = settings.maxBitrate = kbps;
  settings.maxFramerate = fps;
  settings.mode = VideoCodecMode::Screensharing;
  return encoder.startEncode(settings, 1);
}

}  // namespace vorn::rtc::testing
