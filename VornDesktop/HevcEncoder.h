// The HEVC encoder the engine uses when the answer picked H265: a hardware
// session tuned for real-time screen content (no reordering, Main profile,
// key frames at most 180 frames apart, average rate with a one-second peak of
// 150 %). Output is Annex B with the parameter sets in front of every key
// frame. Never a software encoder in the product; tests hand in another
// session maker.
#pragma once

#include "vorn/rtc/HardwareHevc.h"
#include "vorn/rtc/VideoCodec.h"

#include <mutex>

namespace vorn {

class HevcCodecInfo : public rtc::CodecSpecificInfo {};

class DesktopHevcEncoder : public rtc::VideoEncoder,
                           public std::enable_shared_from_this<DesktopHevcEncoder> {
 public:
  explicit DesktopHevcEncoder(rtc::HevcSessionMaker maker = rtc::HardwareHevc::makeSession);
  ~DesktopHevcEncoder() override;

  void setCallback(rtc::EncodedImageCallback callback) override;
  int startEncode(const rtc::VideoEncoderSettings& settings, int numberOfCores) override;
  int releaseEncoder() override;
  int encode(const rtc::VideoFrame& frame, const rtc::CodecSpecificInfo* info,
             const std::vector<rtc::FrameType>& frameTypes) override;
  int setBitrate(uint32_t bitrateKbps, uint32_t framerate) override;
  std::string implementationName() const override { return "VA-API HEVC"; }
  int resolutionAlignment() const override { return 2; }

  int64_t bitrateBps() const { return bitrateBps_; }
  int64_t framerate() const { return framerate_; }

 private:
  struct Pending {
    uint32_t rtpTimestamp;
    int64_t captureTimeMs;
    int64_t encodeStartMs;
    int rotation;
    int width, height;
    bool screenshare;
  };
  struct Output;

  bool makeSession();
  void tearDown();
  void applyRates();
  static void deliver(const std::shared_ptr<Output>& output, const Pending& pending,
                      const rtc::HevcOutput& frame);

  rtc::HevcSessionMaker maker_;
  std::shared_ptr<Output> output_;  // Shared with output handlers, which hold it weakly.
  std::unique_ptr<rtc::HevcSession> session_;
  int width_ = 0, height_ = 0;
  int64_t bitrateBps_ = 3000000;
  int64_t framerate_ = 60;
  bool screenshare_ = true;
  bool forceKey_ = true;
};

}  // namespace vorn
