// What a session of this agent is made of, with the capture left to the caller
// (the screen capturer for real sessions, a painted pattern in the loopback test).
#pragma once

#include "SessionEnvironment.h"

namespace vorn {

using CaptureMaker = std::function<std::shared_ptr<FrameCapture>(
    const CaptureShape&, SessionEnvironment::PictureSink, SessionEnvironment::SoundSink,
    SessionEnvironment::StoppedSink)>;

SessionEnvironment agentEnvironment(CaptureMaker makeCapture);

}  // namespace vorn
