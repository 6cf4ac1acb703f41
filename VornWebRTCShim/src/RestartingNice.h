// The ICE agent given to every webrtcbin: libnice as usual, plus an in-place
// ICE restart. When a negotiated stream gets new local credentials (the
// offer of a restart carries fresh ones) the agent restarts that stream's
// checks first and afterwards announces every local candidate again, so the
// peer pairs them with the new credentials; transports, DTLS, channels and
// media stay as they are. The peer's credentials and candidates known before
// the restart (the answering side learns them first) are kept.
#pragma once

#include "Gst.h"

#include <gst/webrtc/ice.h>

namespace vorn::rtc::RestartingNice {

// A new agent (floating reference, as webrtcbin's "ice-agent" takes it).
GstWebRTCICE* create(const char* name);

}  // namespace vorn::rtc::RestartingNice
