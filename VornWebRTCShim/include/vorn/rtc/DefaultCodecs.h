// The engine's own codecs: H.264 through x264, VP8 through libvpx, and the
// default decoder factory (access units accepted and dropped: the host shows
// no video).
#pragma once

#include "vorn/rtc/VideoCodec.h"

namespace vorn::rtc {

// H.264 in the variants a browser receives: constrained baseline, baseline,
// main and f4001f, with packetization mode 1 and then 0; then VP8, which
// every browser decodes (some ship without H.264).
class DefaultVideoEncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<VideoCodecInfo> supportedCodecs() const override;
  // An x264 encoder for any H264 entry, a VP8 encoder for VP8, or nothing.
  std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& info) const override;
};

class DefaultVideoDecoderFactory : public VideoDecoderFactory {
 public:
  std::vector<VideoCodecInfo> supportedCodecs() const override;
  std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& info) const override;
};

// x264 tuned for screen content in real time: no B-frames, no periodic key
// frames (key frames at the start, after a size change and when asked),
// rate control that follows setBitrate while running, Annex B output with the
// parameter sets in front of every key frame.
std::unique_ptr<VideoEncoder> makeX264Encoder(const VideoCodecInfo& info);

// VP8 (GStreamer's vp8enc) in real time: fastest deadline, no look-ahead,
// error-resilient, constant bit rate that follows setBitrate, no periodic key
// frames (at the start, after a size change and when asked).
std::unique_ptr<VideoEncoder> makeVp8Encoder(const VideoCodecInfo& info);

}  // namespace vorn::rtc
