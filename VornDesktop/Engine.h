// The process-wide engine objects, each created once on first use (from any
// thread) and shared by every session: the encoder factory, the decoder
// factory, the system audio device and the peer-connection factory.
#pragma once

#include "AudioCapture.h"
#include "EncoderFactory.h"
#include "vorn/rtc/PeerConnectionFactory.h"

#include <memory>

namespace vorn::Engine {

std::shared_ptr<DesktopEncoderFactory> encoders();
std::shared_ptr<rtc::VideoDecoderFactory> decoders();
std::shared_ptr<CaptureAudioDevice> audio();
std::shared_ptr<rtc::PeerConnectionFactory> factory();

// For the loopback session test only, before factory() is first called:
// decoders that count frames, and loopback interfaces left in ICE.
void useDecoders(std::shared_ptr<rtc::VideoDecoderFactory> decoders);
void useOptions(const rtc::PeerConnectionFactoryOptions& options);

}  // namespace vorn::Engine
