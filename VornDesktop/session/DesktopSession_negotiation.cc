// Offers, answers, candidates in both directions, restarts and teardown of the
// peer connection. The agent always offers; every negotiation has an attempt
// number chosen by the parent.
#include "DesktopSession.h"

#include "Wire.h"
#include "vorn/core/Sdp.h"

#include <cmath>

namespace vorn {

namespace {

std::string describe(const std::optional<rtc::RtcError>& error) {
  // Empty text when there is no error.
  return error ? error->description : "";
}

const char* stateName(rtc::PeerConnectionState state) {
  switch (state) {
    case rtc::PeerConnectionState::New:
      return "new";
    case rtc::PeerConnectionState::Connecting:
      return "connecting";
    case rtc::PeerConnectionState::Connected:
      return "connected";
    case rtc::PeerConnectionState::Disconnected:
      return "disconnected";
    case rtc::PeerConnectionState::Failed:
      return "failed";
    case rtc::PeerConnectionState::Closed:
      return "closed";
  }
  return "unknown";
}

}  // namespace

// Each call closes the previous peer and builds a new PeerLink for this attempt. The steps run in
// order: send-only video with codec preferences, optional audio, data channels, then the offer,
// the local description, the encoder, the watch and the offer message. Nothing happens without a
// video track.
void DesktopSession::connect(int64_t attempt) {
  if (!videoTrack_) return;
  closePeer();
  peer_ = std::make_shared<PeerLink>();
  PeerLink& link = *peer_;
  link.attempt = attempt;
  // HEVC is requested from codecPreferences only when move is agreed and hardware support exists.
  bool hevc = features_.move && env_.hevcHardware;

  rtc::Configuration configuration;
  configuration.iceServers = iceServers_;
  auto factory = env_.factory();
  // The delegate is weak so the connection does not keep the session alive.
  std::weak_ptr<rtc::PeerConnectionDelegate> delegate = shared_from_this();
  link.connection = factory->peerConnection(configuration, rtc::MediaConstraints{}, delegate);
  if (!link.connection) {
    fail("建不了 WebRTC 连接。");
    return;
  }
  rtc::RtpTransceiverInit videoInit{rtc::RtpTransceiverDirection::SendOnly, {"vorn-video"}};
  auto video = link.connection->addTransceiver(videoTrack_, videoInit);
  if (!video) {
    fail("加不了视频轨道。");
    return;
  }
  auto codecs = factory->rtpSenderCapabilities(rtc::MediaType::Video).codecs;
  auto preferences =
      env_.codecPreferences ? env_.codecPreferences(codecs, hevc) : decltype(codecs){};
  // Empty preferences leave the engine's defaults in place, and a refusal is only logged.
  if (!preferences.empty()) {
    rtc::RtcError error;
    if (!video->setCodecPreferences(preferences, &error)) {
      Wire::log("设不了编码偏好：" + error.description);
    }
  }
  // Kept for applyEncoder, which sets bitrate, frame rate and degradation on this sender.
  link.sender = video->sender();
  if (features_.audio && audioTrack_) {
    link.connection->addTransceiver(audioTrack_,
                                    {rtc::RtpTransceiverDirection::SendOnly, {"vorn-audio"}});
  }

  std::weak_ptr<rtc::DataChannelDelegate> channelDelegate = shared_from_this();
  // The channels call straight onto the session queue: the viewer's input and
  // pings skip the engine's signalling queue.
  std::weak_ptr<EventQueue> channelQueue = queue_;
  auto open = [&](const char* label, rtc::DataChannelConfiguration config) {
    auto channel = link.connection->dataChannel(label, config);
    if (channel) channel->setDelegateOnQueue(channelDelegate, channelQueue);
    return channel;
  };
  link.input = open("input-v1", {});
  if (features_.aux) link.aux = open("aux-v1", {});
  if (features_.move) {
    rtc::DataChannelConfiguration unordered;
    unordered.isOrdered = false;
    // Because the channel is unordered and has no retransmits, a late move is dropped rather than
    // holding newer ones back. flushCursor covers a lost final position with settleCursor.
    unordered.maxRetransmits = 0;
    link.moves = open("move-v1", unordered);
  }
  // New channels have received no cursor pictures yet.
  cursorSent_.clear();
  cursorSentVia_.reset();

  auto hop = peerHop(peer_);
  link.connection->offer(
      {}, [hop](std::optional<rtc::SessionDescription> offer, std::optional<rtc::RtcError> error) {
        hop([hop, offer, error](DesktopSession& s, PeerLink& link) {
          if (!offer) {
            s.fail("生成 offer 失败：" + describe(error));
            return;
          }
          link.connection->setLocalDescription(
              *offer, [hop, offer](std::optional<rtc::RtcError> error) {
                hop([offer, error](DesktopSession& s, PeerLink& link) {
                  if (error) {
                    s.fail("设置 offer 失败：" + describe(error));
                    return;
                  }
                  // These run only once the local description is set: the sender takes the encoder
                  // target, the 500 ms watch starts, and the offer goes to the parent with this
                  // attempt.
                  s.applyEncoder();
                  s.startWatch();
                  s.writeOffer(*offer, link.attempt, false);
                });
              });
        });
      });
}

void DesktopSession::writeOffer(const rtc::SessionDescription& offer, int64_t attempt,
                                bool iceRestart) {
  // features carries agreed(), the set this side accepts.
  Message report = {
      {"type", "offer"}, {"sdp", offer.sdp}, {"attempt", attempt}, {"features", agreed(features_)}};
  if (iceRestart) report["ice"] = true;
  send(report);
}

void DesktopSession::setAnswer(const std::string& sdp, std::optional<int64_t> attempt) {
  // Answers for another attempt are ignored, and a missing attempt counts as 0.
  if (!peer_ || !peer_->connection || attempt.value_or(0) != peer_->attempt) return;
  // Audio and bitrate hints are written into the SDP before it is applied. The video rejection
  // check, however, reads the viewer's SDP as received.
  rtc::SessionDescription answer{rtc::SdpType::Answer,
                                 withBitrateHints(withAudioHints(sdp), profile_)};
  bool noVideo = rejectsVideo(sdp);
  // Any attempt: an answer that took effect is noted even after a restart began.
  auto hop = peerHop(peer_, /*anyAttempt=*/true);
  peer_->connection->setRemoteDescription(
      answer, [hop, noVideo](std::optional<rtc::RtcError> error) {
        hop([error, noVideo](DesktopSession& s, PeerLink& link) {
          if (error) {
            // Reported as well as logged: the parent and the viewer cannot mend
            // it by rebuilding, so they need to hear of it.
            Wire::log("设置 answer 失败：" + describe(error));
            s.fail("设置 answer 失败：" + describe(error));
            return;
          }
          if (noVideo) {
            // The rest of the answer is used; the parent and the viewer hear why
            // there is no picture (a rebuild would offer the same codecs).
            Wire::log("观看端拒收视频：它解不了所提供的任何视频编码");
            s.fail("观看端拒收视频：它解不了所提供的任何视频编码。");
          }
          // Marked as answered even when video was rejected. Candidates that were held back are
          // then added in arrival order.
          link.answered = true;
          for (const auto& candidate : link.pendingIce) addIce(link, candidate);
          link.pendingIce.clear();
        });
      });
}

void DesktopSession::addIce(PeerLink& link, const rtc::IceCandidate& candidate) {
  // Failures here are only logged.
  link.connection->addIceCandidate(candidate, [](std::optional<rtc::RtcError> error) {
    if (error) Wire::log("加 ICE 候选失败：" + error->description);
  });
}

void DesktopSession::addCandidate(const Message& message) {
  auto n = Wire::number(message, "attempt");
  // Attempts are truncated (for example, 3.9 becomes 3), and a missing attempt counts as 0.
  // Candidates for any other attempt are dropped.
  int64_t attempt = n ? static_cast<int64_t>(std::trunc(*n)) : 0;
  if (attempt != this->attempt()) return;
  auto line = JsonLine::string(message, "candidate");
  if (!line || line->empty()) return;
  auto index = Wire::number(message, "sdpMLineIndex");
  rtc::IceCandidate candidate;
  candidate.sdp = *line;
  // A missing index becomes 0. Any other index is truncated and clamped to the int range, so the
  // cast cannot overflow.
  candidate.sdpMLineIndex =
      index ? static_cast<int>(std::clamp(std::trunc(*index), -2147483648.0, 2147483647.0)) : 0;
  candidate.sdpMid = JsonLine::string(message, "sdpMid");
  if (!peer_) return;
  // Until the answer has been set, candidates wait in pendingIce.
  if (peer_->answered && peer_->connection) {
    addIce(*peer_, candidate);
  } else {
    peer_->pendingIce.push_back(candidate);
  }
}

void DesktopSession::restart(const Message& message) {
  auto n = Wire::number(message, "attempt");
  if (!n) return;
  int64_t attempt = static_cast<int64_t>(std::trunc(*n));
  // Only a newer attempt acts: with the current attempt at 4, a request for 4 is ignored and a
  // request for 5 proceeds. An ICE restart needs both the message's ice flag and the agreed
  // feature; otherwise the whole link is rebuilt.
  if (this->attempt() >= attempt) return;
  if (JsonLine::boolean(message, "ice").value_or(false) && features_.iceRestart) {
    restartIce(attempt);
  } else {
    connect(attempt);
  }
}

// A missing or closed connection is rebuilt instead. Otherwise the link keeps its connection but
// takes the new attempt, and answered is reset so fresh candidates queue until the new answer
// arrives.
void DesktopSession::restartIce(int64_t attempt) {
  if (!peer_ || !peer_->connection ||
      peer_->connection->signalingState() == rtc::SignalingState::Closed ||
      peer_->connection->connectionState() == rtc::PeerConnectionState::Closed) {
    connect(attempt);
    return;
  }
  peer_->attempt = attempt;
  peer_->answered = false;
  peer_->pendingIce.clear();
  rtc::MediaConstraints constraints;
  constraints.mandatory[rtc::kMediaConstraintsIceRestart] = rtc::kMediaConstraintsValueTrue;
  auto hop = peerHop(peer_);
  auto connection = peer_->connection;
  connection->offer(constraints, [hop, connection](std::optional<rtc::SessionDescription> offer,
                                                   std::optional<rtc::RtcError> error) {
    // Any failure on this path falls back to a full rebuild. restartFallback does its own hop onto
    // the session.
    if (!offer) {
      restartFallback(hop, error ? error->description : "没有 offer");
      return;
    }
    connection->setLocalDescription(*offer, [hop, offer](std::optional<rtc::RtcError> error) {
      if (error) {
        restartFallback(hop, error->description);
        return;
      }
      hop([offer](DesktopSession& s, PeerLink& link) {
        Wire::log("第 " + std::to_string(link.attempt) + " 次协商：原地 ICE Restart");
        s.writeOffer(*offer, link.attempt, true);
      });
    });
  });
}

void DesktopSession::restartFallback(const PeerHop& hop, const std::string& reason) {
  hop([reason](DesktopSession& s, PeerLink& link) {
    Wire::log("原地 ICE Restart 没成，整条重建：" + reason);
    // link.attempt already holds the restart's attempt, so the rebuild keeps that number.
    s.connect(link.attempt);
  });
}

void DesktopSession::closePeer() {
  if (watchTimer_) watchTimer_->cancel();
  watchTimer_.reset();
  if (peer_) peer_->close();
  peer_.reset();
  // Reset so that the next link's first stats set a fresh baseline and the link starts as not
  // still.
  lastFrames_.reset();
  still_ = false;
}

void DesktopSession::peerConnectionDidChangeConnectionState(rtc::PeerConnection& peer,
                                                            rtc::PeerConnectionState state) {
  const void* which = &peer;
  hop([which, state](DesktopSession& s) {
    // peerOf matches the address to the current link, and callbacks from any other connection are
    // ignored.
    PeerLink* link = s.peerOf(which);
    if (!link) return;
    Wire::log("第 " + std::to_string(link->attempt) + " 次连接：" + stateName(state));
  });
}

void DesktopSession::peerConnectionDidGenerateIceCandidate(rtc::PeerConnection& peer,
                                                           const rtc::IceCandidate& candidate) {
  const void* which = &peer;
  hop([which, candidate](DesktopSession& s) {
    PeerLink* link = s.peerOf(which);
    if (!link) return;
    auto local = link->connection->localDescription();
    std::optional<std::string_view> localSdp;
    if (local) localSdp = local->sdp;
    // Candidates that candidateBelongs rejects against the local SDP are not sent. sdpMid is sent
    // as null when absent.
    if (!candidateBelongs(candidate.sdp, localSdp)) return;
    s.send({{"type", "ice"},
            {"candidate", candidate.sdp},
            {"sdpMLineIndex", candidate.sdpMLineIndex},
            {"attempt", link->attempt},
            {"sdpMid", candidate.sdpMid ? Json(*candidate.sdpMid) : Json(nullptr)}});
  });
}

}  // namespace vorn
