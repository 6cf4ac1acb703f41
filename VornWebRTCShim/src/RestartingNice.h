// The ICE agent given to every webrtcbin: libnice as usual, plus an in-place
// ICE restart. When a negotiated stream gets new local credentials (the
// offer of a restart carries fresh ones) the agent restarts that stream's
// checks first and afterwards announces every local candidate again, so the
// peer pairs them with the new credentials; transports, DTLS, channels and
// media stay as they are. The peer's credentials and candidates known before
// the restart (the answering side learns them first) are kept.
//
// It also asks the STUN server a StunChoice settles on (the agent knows only
// one), and gives its TURN allocations back to the servers when the
// connection closes instead of leaving them to time out.
#pragma once

#include "Gst.h"
#include "StunChoice.h"

#include <gst/webrtc/ice.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::rtc::RestartingNice {

// A new agent (floating reference, as webrtcbin's "ice-agent" takes it).
GstWebRTCICE* create(const char* name);

// Candidates are gathered with the server `choice` settles on (waiting for it
// a short while at the first gathering).
void useStunChoice(GstWebRTCICE* ice, std::shared_ptr<StunChoice> choice);

struct PairEnd {
  std::string type;      // "host", "srflx", "prflx" or "relay".
  std::string protocol;  // "udp" or "tcp".
  std::string address;
  int port = 0;
};
struct SelectedPair {
  PairEnd local, remote;
};

// The pair the agent has selected for a stream whose checks succeeded; none
// while the checks run, after they failed, or before the peer answered.
std::optional<SelectedPair> selectedPair(GstWebRTCICE* ice);

// Every local candidate gathered so far.
std::vector<PairEnd> localCandidates(GstWebRTCICE* ice);

// Deallocates every TURN allocation (a refresh with lifetime 0) and waits at
// most `limit` for the servers to confirm. For a connection that is closing.
void releaseRelays(GstWebRTCICE* ice, std::chrono::milliseconds limit);

}  // namespace vorn::rtc::RestartingNice
