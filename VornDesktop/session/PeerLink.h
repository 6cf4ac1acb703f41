// One peer connection of a session and what belongs to it: its data channels,
// its video sender, the attempt it negotiates, whether the viewer's answer is
// set, and the viewer's candidates that wait for it. A session has at most one
// current link; a rebuild makes a new one, an ICE restart moves the current one
// to a new attempt. Lives on the session queue.
#pragma once

#include "vorn/rtc/DataChannel.h"
#include "vorn/rtc/PeerConnection.h"

#include <memory>
#include <vector>

namespace vorn {

struct PeerLink {
  int64_t attempt = 0;
  std::shared_ptr<rtc::PeerConnection> connection;
  std::shared_ptr<rtc::DataChannel> input, aux, moves;
  std::shared_ptr<rtc::RtpSender> sender;
  bool answered = false;
  std::vector<rtc::IceCandidate> pendingIce;

  // The link's channel that `which` is, if any.
  std::shared_ptr<rtc::DataChannel> channel(const void* which) const {
    for (const auto* mine : {&input, &aux, &moves}) {
      if (*mine && mine->get() == which) return *mine;
    }
    return nullptr;
  }

  // Closes the channels, then the connection.
  void close() {
    for (const auto* mine : {&input, &aux, &moves}) {
      if (*mine) (*mine)->close();
    }
    if (connection) connection->close();
  }
};

}  // namespace vorn
