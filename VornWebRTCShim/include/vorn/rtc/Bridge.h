// The two bridge functions the agent builds its engine objects through.
#pragma once

#include "vorn/rtc/PeerConnectionFactory.h"

namespace vorn::rtc {

std::shared_ptr<PeerConnectionFactory> VornMakePeerConnectionFactory(
    std::shared_ptr<VideoEncoderFactory> encoderFactory,
    std::shared_ptr<VideoDecoderFactory> decoderFactory, std::shared_ptr<AudioDevice> audioDevice);

// Sets the codec list on the transceiver; on failure the error is left in errorOut.
bool VornSetCodecPreferences(RtpTransceiver& transceiver,
                             const std::vector<RtpCodecCapability>& codecs, RtcError* errorOut);

}  // namespace vorn::rtc
