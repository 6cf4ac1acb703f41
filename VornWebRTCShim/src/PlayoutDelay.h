// The playout-delay RTP header extension with minimum = maximum = 0: asks
// the viewer to render each picture as soon as it is decoded. GStreamer 1.22
// ships no writer for it.
#pragma once

#include "Gst.h"

#include <gst/rtp/rtp.h>

namespace vorn::rtc::PlayoutDelay {

inline constexpr const char* kUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// A new extension object (floating reference).
GstRTPHeaderExtension* create();

}  // namespace vorn::rtc::PlayoutDelay
