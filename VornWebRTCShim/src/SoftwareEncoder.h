// What the software encoders share: where their pictures go, and the rate and
// mode they were last asked for. Each one opens its codec on the first
// picture (and again when the size changes) and closes it in close().
#pragma once

#include "EncoderOutput.h"
#include "vorn/rtc/VideoCodec.h"

#include <algorithm>

namespace vorn::rtc {

class SoftwareEncoder : public VideoEncoder {
 public:
  void setCallback(EncodedImageCallback callback) override {
    output_.setCallback(std::move(callback));
  }

  int startEncode(const VideoEncoderSettings& settings, int) override {
    bitrateKbps_ = std::max(settings.startBitrate, 50u);
    framerate_ = std::max(settings.maxFramerate, 1u);
    screenshare_ = settings.mode == VideoCodecMode::Screensharing;
    close();
    return kVideoCodecOk;
  }

  int releaseEncoder() override {
    close();
    return kVideoCodecOk;
  }

  int setBitrate(uint32_t bitrateKbps, uint32_t framerate) override {
    bitrateKbps_ = std::max(bitrateKbps, 50u);
    framerate_ = std::max(framerate, 1u);
    rateChanged();
    return kVideoCodecOk;
  }

 protected:
  // Closes the codec, if open; the next picture opens it again.
  virtual void close() = 0;
  // Passes the new rate to the codec, if open.
  virtual void rateChanged() = 0;

  EncoderOutput output_;
  unsigned bitrateKbps_ = 3000, framerate_ = 60;
  bool screenshare_ = true;
};

}  // namespace vorn::rtc
