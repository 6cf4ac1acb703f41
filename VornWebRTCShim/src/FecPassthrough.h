// webrtcbin puts a ULPFEC and a RED encoder in front of every stream it
// sends, even when the answer agreed on neither; GStreamer 1.22's encoders
// then only pass packets on, but one at a time: a picture's list of packets
// is taken apart there and every element after (session, retransmission,
// SRTP) handles each packet alone. This lets lists through both encoders
// whole while they pass packets on unchanged, and packet by packet through
// the encoders' own code as soon as either of them has something to add.
#pragma once

#include "Gst.h"

namespace vorn::rtc::FecPassthrough {

// Watches `webrtc` for the encoders it makes from now on.
void install(GstElement* webrtc);

}  // namespace vorn::rtc::FecPassthrough
