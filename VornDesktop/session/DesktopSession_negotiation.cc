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

void DesktopSession::connect(int64_t attempt) {
  if (!videoTrack_) return;
  closePeer();
  attempt_ = attempt;
  bool hevc = features_.move && env_.hevcHardware;

  rtc::Configuration configuration;
  configuration.iceServers = iceServers_;
  auto factory = env_.factory();
  std::weak_ptr<rtc::PeerConnectionDelegate> delegate = shared_from_this();
  peer_ = factory->peerConnection(configuration, rtc::MediaConstraints{}, delegate);
  if (!peer_) {
    fail("建不了 WebRTC 连接。");
    return;
  }
  rtc::RtpTransceiverInit videoInit{rtc::RtpTransceiverDirection::SendOnly, {"vorn-video"}};
  auto video = peer_->addTransceiver(videoTrack_, videoInit);
  if (!video) {
    fail("加不了视频轨道。");
    return;
  }
  auto codecs = factory->rtpSenderCapabilities(rtc::MediaType::Video).codecs;
  auto preferences =
      env_.codecPreferences ? env_.codecPreferences(codecs, hevc) : decltype(codecs){};
  if (!preferences.empty()) {
    rtc::RtcError error;
    if (!video->setCodecPreferences(preferences, &error)) {
      Wire::log("设不了编码偏好：" + error.description);
    }
  }
  sender_ = video->sender();
  if (features_.audio && audioTrack_) {
    peer_->addTransceiver(audioTrack_, {rtc::RtpTransceiverDirection::SendOnly, {"vorn-audio"}});
  }

  std::weak_ptr<rtc::DataChannelDelegate> channelDelegate = shared_from_this();
  auto open = [&](const char* label, rtc::DataChannelConfiguration config) {
    auto channel = peer_->dataChannel(label, config);
    if (channel) channel->setDelegate(channelDelegate);
    return channel;
  };
  input_ = open("input-v1", {});
  if (features_.aux) aux_ = open("aux-v1", {});
  if (features_.move) {
    rtc::DataChannelConfiguration unordered;
    unordered.isOrdered = false;
    unordered.maxRetransmits = 0;
    moves_ = open("move-v1", unordered);
  }
  cursorSent_.clear();
  cursorSentVia_.reset();

  auto peer = peer_;
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  peer->offer({}, [weak, peer, attempt](std::optional<rtc::SessionDescription> offer,
                                        std::optional<rtc::RtcError> error) {
    auto self = weak.lock();
    if (!self) return;
    self->hop([peer, attempt, offer, error](DesktopSession& s) {
      if (!s.alive_ || s.peer_ != peer || s.attempt_ != attempt) return;
      if (!offer) {
        s.fail("生成 offer 失败：" + describe(error));
        return;
      }
      std::weak_ptr<DesktopSession> weak = s.weak_from_this();
      peer->setLocalDescription(*offer,
                                [weak, peer, attempt, offer](std::optional<rtc::RtcError> error) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->hop([peer, attempt, offer, error](DesktopSession& s) {
                                    if (!s.alive_ || s.peer_ != peer || s.attempt_ != attempt)
                                      return;
                                    if (error) {
                                      s.fail("设置 offer 失败：" + describe(error));
                                      return;
                                    }
                                    s.applyEncoder();
                                    s.startWatch();
                                    s.writeOffer(*offer, attempt, false);
                                  });
                                });
    });
  });
}

void DesktopSession::writeOffer(const rtc::SessionDescription& offer, int64_t attempt,
                                bool iceRestart) {
  Message report = {
      {"type", "offer"}, {"sdp", offer.sdp}, {"attempt", attempt}, {"features", agreed(features_)}};
  if (iceRestart) report["ice"] = true;
  send(report);
}

void DesktopSession::setAnswer(const std::string& sdp, std::optional<int64_t> attempt) {
  if (!peer_ || attempt.value_or(0) != attempt_) return;
  rtc::SessionDescription answer{rtc::SdpType::Answer,
                                 withBitrateHints(withAudioHints(sdp), profile_)};
  auto peer = peer_;
  bool noVideo = rejectsVideo(sdp);
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  peer->setRemoteDescription(answer, [weak, peer, noVideo](std::optional<rtc::RtcError> error) {
    auto self = weak.lock();
    if (!self) return;
    self->hop([peer, error, noVideo](DesktopSession& s) {
      if (s.peer_ != peer) return;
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
      s.answered_ = true;
      for (const auto& candidate : s.pendingIce_) peer->addIceCandidate(candidate, [](auto) {});
      s.pendingIce_.clear();
    });
  });
}

void DesktopSession::addCandidate(const Message& message) {
  auto n = Wire::number(message, "attempt");
  int64_t attempt = n ? static_cast<int64_t>(std::trunc(*n)) : 0;
  if (attempt != attempt_) return;
  auto line = JsonLine::string(message, "candidate");
  if (!line || line->empty()) return;
  auto index = Wire::number(message, "sdpMLineIndex");
  rtc::IceCandidate candidate;
  candidate.sdp = *line;
  candidate.sdpMLineIndex =
      index ? static_cast<int>(std::clamp(std::trunc(*index), -2147483648.0, 2147483647.0)) : 0;
  candidate.sdpMid = JsonLine::string(message, "sdpMid");
  if (answered_ && peer_) {
    peer_->addIceCandidate(candidate, [](std::optional<rtc::RtcError> error) {
      if (error) Wire::log("加 ICE 候选失败：" + error->description);
    });
  } else {
    pendingIce_.push_back(candidate);
  }
}

void DesktopSession::restart(const Message& message) {
  auto n = Wire::number(message, "attempt");
  if (!n) return;
  int64_t attempt = static_cast<int64_t>(std::trunc(*n));
  if (attempt_ >= attempt) return;
  if (JsonLine::boolean(message, "ice").value_or(false) && features_.iceRestart) {
    restartIce(attempt);
  } else {
    connect(attempt);
  }
}

void DesktopSession::restartIce(int64_t attempt) {
  if (!peer_ || peer_->signalingState() == rtc::SignalingState::Closed ||
      peer_->connectionState() == rtc::PeerConnectionState::Closed) {
    connect(attempt);
    return;
  }
  attempt_ = attempt;
  answered_ = false;
  pendingIce_.clear();
  rtc::MediaConstraints constraints;
  constraints.mandatory[rtc::kMediaConstraintsIceRestart] = rtc::kMediaConstraintsValueTrue;
  auto peer = peer_;
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  peer->offer(constraints, [weak, peer, attempt](std::optional<rtc::SessionDescription> offer,
                                                 std::optional<rtc::RtcError> error) {
    auto self = weak.lock();
    if (!self) return;
    if (!offer) {
      self->restartFallback(peer, attempt, error ? error->description : "没有 offer");
      return;
    }
    peer->setLocalDescription(
        *offer, [weak, peer, attempt, offer](std::optional<rtc::RtcError> error) {
          auto self = weak.lock();
          if (!self) return;
          if (error) {
            self->restartFallback(peer, attempt, error->description);
            return;
          }
          self->hop([peer, attempt, offer](DesktopSession& s) {
            if (!s.alive_ || s.peer_ != peer || s.attempt_ != attempt) return;
            Wire::log("第 " + std::to_string(attempt) + " 次协商：原地 ICE Restart");
            s.writeOffer(*offer, attempt, true);
          });
        });
  });
}

void DesktopSession::restartFallback(std::shared_ptr<rtc::PeerConnection> peer, int64_t attempt,
                                     const std::string& reason) {
  hop([peer, attempt, reason](DesktopSession& s) {
    if (!s.alive_ || s.peer_ != peer || s.attempt_ != attempt) return;
    Wire::log("原地 ICE Restart 没成，整条重建：" + reason);
    s.connect(attempt);
  });
}

void DesktopSession::closePeer() {
  if (watchTimer_) watchTimer_->cancel();
  watchTimer_.reset();
  for (auto* channel : {&input_, &aux_, &moves_}) {
    if (*channel) (*channel)->close();
  }
  if (peer_) peer_->close();
  peer_.reset();
  input_.reset();
  aux_.reset();
  moves_.reset();
  sender_.reset();
  answered_ = false;
  pendingIce_.clear();
  lastFrames_.reset();
  still_ = false;
}

void DesktopSession::peerConnectionDidChangeConnectionState(rtc::PeerConnection& peer,
                                                            rtc::PeerConnectionState state) {
  const void* which = &peer;
  hop([which, state](DesktopSession& s) {
    if (!s.alive_ || s.peer_.get() != which) return;
    Wire::log("第 " + std::to_string(s.attempt_) + " 次连接：" + stateName(state));
  });
}

void DesktopSession::peerConnectionDidGenerateIceCandidate(rtc::PeerConnection& peer,
                                                           const rtc::IceCandidate& candidate) {
  const void* which = &peer;
  hop([which, candidate](DesktopSession& s) {
    if (!s.alive_ || s.peer_.get() != which) return;
    auto local = s.peer_->localDescription();
    std::optional<std::string_view> localSdp;
    if (local) localSdp = local->sdp;
    if (!candidateBelongs(candidate.sdp, localSdp)) return;
    s.send({{"type", "ice"},
            {"candidate", candidate.sdp},
            {"sdpMLineIndex", candidate.sdpMLineIndex},
            {"attempt", s.attempt_},
            {"sdpMid", candidate.sdpMid ? Json(*candidate.sdpMid) : Json(nullptr)}});
  });
}

}  // namespace vorn
