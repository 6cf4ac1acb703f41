// The video encoder factory the agent's engine is built with, and the codec
// order it offers: hardware HEVC first when the machine has it, then the
// engine's own H.264 with High profile and packetization mode 1 first, then
// VP8 for browsers without H.264.
#pragma once

#include "vorn/rtc/DefaultCodecs.h"
#include "vorn/rtc/Types.h"
#include "vorn/rtc/VideoCodec.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

class DesktopEncoderFactory : public rtc::VideoEncoderFactory {
 public:
  DesktopEncoderFactory();
  // A factory over another base (tests).
  explicit DesktopEncoderFactory(std::shared_ptr<rtc::VideoEncoderFactory> base, bool hevcHardware);

  std::vector<rtc::VideoCodecInfo> supportedCodecs() const override;
  std::unique_ptr<rtc::VideoEncoder> createEncoder(const rtc::VideoCodecInfo& info) const override;

  // H265 Main profile, Main tier, level 6.0, single RTP stream.
  static const rtc::VideoCodecInfo& hevcInfo();
  // H264 High profile 5.2, packetization mode 1.
  static const rtc::VideoCodecInfo& highInfo();
  // Whether a hardware HEVC encoder exists (computed once).
  static bool hevcHardware();

  // 0..3: +2 for packetization mode "1", +1 for a High profile-level-id.
  static int rank(const std::map<std::string, std::string>& parameters);
  // The list for the video transceiver (HEVC, H.264 by rank, VP8, then
  // RED/ULPFEC/RTX); empty when no H.264 is among the capabilities.
  static std::vector<rtc::RtpCodecCapability> preferences(
      const std::vector<rtc::RtpCodecCapability>& capabilities, bool hevc);

 private:
  std::shared_ptr<rtc::VideoEncoderFactory> base_;
  bool hevcHardware_;
};

}  // namespace vorn
