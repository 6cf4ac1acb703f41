// Two engine peers in one process, A offering and B answering, meeting over
// 127.0.0.1 only.
#pragma once

#include "vorn/rtc/Bridge.h"
#include "vorn/rtc/DefaultCodecs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::rtc::testing {

// Forwards local candidates on the loopback address to the other peer and
// remembers what the delegate saw.
class Relay : public PeerConnectionDelegate {
 public:
  std::weak_ptr<PeerConnection> other;
  std::mutex mutex;
  std::vector<PeerConnectionState> states;
  std::vector<IceCandidate> candidates;
  std::vector<std::shared_ptr<DataChannel>> remoteChannels;
  std::function<void(const IceCandidate&)> onCandidate;

  void peerConnectionDidChangeConnectionState(PeerConnection&, PeerConnectionState s) override;
  void peerConnectionDidGenerateIceCandidate(PeerConnection&, const IceCandidate& c) override;
  void peerConnectionDidOpenDataChannel(PeerConnection&, std::shared_ptr<DataChannel> c) override;
  bool connected();
};

// Collects the messages and states of channels.
class ChannelLog : public DataChannelDelegate {
 public:
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> messages;  // (label, text)
  void dataChannelDidChangeState(DataChannel&) override {}
  void dataChannelDidReceiveMessage(DataChannel& channel, const DataBuffer& buffer) override;
  size_t count();
};

// Waits on the calling thread (never the signalling queue) until the
// condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A factory with the default encoders and decoders.
std::shared_ptr<PeerConnectionFactory> makeFactory();

struct Peers {
  std::shared_ptr<PeerConnectionFactory> factory;
  std::shared_ptr<Relay> relayA = std::make_shared<Relay>(), relayB = std::make_shared<Relay>();
  std::shared_ptr<PeerConnection> a, b;

  // B comes from `answering` when given (another decoder set), else from f too.
  explicit Peers(std::shared_ptr<PeerConnectionFactory> f,
                 std::shared_ptr<PeerConnectionFactory> answering = nullptr);
  // Offer from A (optionally an ICE restart), answer from B; true when both
  // descriptions were set on both sides.
  // editAnswer, when given, changes B's answer before A gets it.
  bool negotiate(bool iceRestart = false, std::string* offerOut = nullptr,
                 std::string* answerOut = nullptr,
                 std::function<std::string(const std::string&)> editAnswer = nullptr);
  StatsReport statsOf(PeerConnection& pc);
  // A figure of pc's video statistic of this type ("outbound-rtp",
  // "inbound-rtp"), 0 when it has none yet.
  int videoStat(PeerConnection& pc, const std::string& type, const char* name);
};

}  // namespace vorn::rtc::testing
