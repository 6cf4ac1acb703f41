// A peer connection, its transceivers and senders.
//
// Threads: every completion handler and every delegate call runs on the
// factory's signalling queue ("vorn.rtc.signal"), one at a time, never on the
// media engine's own threads; nothing the engine does waits for them. The
// methods may be called from any thread (the signalling queue included) and
// never block on the network. The delegate is held weakly.
//
// Offers carry every codec of the video transceiver's preferences as payload
// types of one media line; after the answer the video sender encodes with the
// first codec the answer kept. An offer made with the ICE-restart constraint
// restarts ICE in place: fresh credentials, the same transports, channels and
// media.
#pragma once

#include "vorn/rtc/DataChannel.h"
#include "vorn/rtc/StatsReport.h"
#include "vorn/rtc/Types.h"
#include "vorn/rtc/VideoSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorn::rtc {

class PeerConnection;

class PeerConnectionDelegate {
 public:
  virtual ~PeerConnectionDelegate() = default;
  virtual void peerConnectionDidChangeConnectionState(PeerConnection&, PeerConnectionState) {}
  virtual void peerConnectionDidChangeSignalingState(PeerConnection&, SignalingState) {}
  virtual void peerConnectionDidGenerateIceCandidate(PeerConnection&, const IceCandidate&) {}
  // A channel the remote side opened.
  virtual void peerConnectionDidOpenDataChannel(PeerConnection&, std::shared_ptr<DataChannel>) {}
};

class RtpSender {
 public:
  virtual ~RtpSender() = default;
  virtual RtpParameters parameters() const = 0;
  // Applies maximum bit rate and frame rate of the first encoding to the
  // encoder; false when the encodings cannot be applied.
  virtual bool setParameters(const RtpParameters& parameters) = 0;
  virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
};

class RtpTransceiver {
 public:
  virtual ~RtpTransceiver() = default;
  virtual MediaType mediaType() const = 0;
  virtual RtpTransceiverDirection direction() const = 0;
  virtual std::shared_ptr<RtpSender> sender() const = 0;
  // Codecs in order of preference; the next offer lists exactly these
  // (retransmission, RED and FEC entries turn on those mechanisms). Fails
  // for a codec the sender cannot use.
  virtual bool setCodecPreferences(const std::vector<RtpCodecCapability>& codecs,
                                   RtcError* error) = 0;
};

using DescriptionHandler =
    std::function<void(std::optional<SessionDescription>, std::optional<RtcError>)>;
using CompletionHandler = std::function<void(std::optional<RtcError>)>;
using StatsHandler = std::function<void(const StatsReport&)>;

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // Nothing when the track cannot be added.
  virtual std::shared_ptr<RtpTransceiver> addTransceiver(std::shared_ptr<MediaStreamTrack> track,
                                                         const RtpTransceiverInit& init) = 0;
  virtual std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const = 0;

  virtual void offer(const MediaConstraints& constraints, DescriptionHandler done) = 0;
  virtual void answer(const MediaConstraints& constraints, DescriptionHandler done) = 0;
  virtual void setLocalDescription(const SessionDescription& description,
                                   CompletionHandler done) = 0;
  virtual void setRemoteDescription(const SessionDescription& description,
                                    CompletionHandler done) = 0;
  virtual void addIceCandidate(const IceCandidate& candidate, CompletionHandler done) = 0;
  virtual void statistics(StatsHandler done) = 0;

  // Nothing when the connection is closed.
  virtual std::shared_ptr<DataChannel> dataChannel(const std::string& label,
                                                   const DataChannelConfiguration& config) = 0;
  // Closes the data channels, then the connection. Idempotent.
  virtual void close() = 0;

  virtual PeerConnectionState connectionState() const = 0;
  virtual SignalingState signalingState() const = 0;
  virtual std::optional<SessionDescription> localDescription() const = 0;
};

}  // namespace vorn::rtc
