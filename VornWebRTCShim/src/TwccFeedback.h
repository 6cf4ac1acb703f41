// The per-packet transport feedback webrtcbin's RTP session hands upstream
// as "RTPTWCCPackets" events, turned into the estimator's packet results.
#pragma once

#include "BandwidthEstimator.h"

#include <gst/gst.h>

#include <optional>
#include <vector>

namespace vorn::rtc::TwccFeedback {

// What one packet on the wire costs beyond the RTP size the feedback gives:
// IPv4 + UDP headers and the SRTP authentication tag.
constexpr int64_t kPacketOverheadBytes = 20 + 8 + 10;

struct Packet {
  bwe::PacketResult result;
  int payloadType = -1;
};

// The packets of an "RTPTWCCPackets" structure in send order; nothing when
// the structure is another one. Entries without a send time are left out;
// an entry marked lost or without a receive time counts as lost.
std::optional<std::vector<Packet>> parse(const GstStructure* structure);

}  // namespace vorn::rtc::TwccFeedback
