/*
 * Relay and ChannelLog record delegate callbacks under their own mutex for the test thread to
 * read, and Relay also hands each loopback candidate straight to the other connection. Peers
 * builds two connections whose relays point at each other. negotiate(), statsOf() and videoStat()
 * turn the engine's callbacks into blocking calls by waiting on a promise with a time limit.
 */
#include "EnginePeers.h"

#include <future>
#include <thread>

namespace vorn::rtc::testing {

void Relay::peerConnectionDidChangeConnectionState(PeerConnection&, PeerConnectionState s) {
  std::lock_guard<std::mutex> guard(mutex);
  states.push_back(s);
}

void Relay::peerConnectionDidGenerateIceCandidate(PeerConnection&, const IceCandidate& c) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    candidates.push_back(c);
  }
  // Called outside the lock, so the callback may itself call connected() or take the mutex without
  // deadlocking.
  if (onCandidate) onCandidate(c);
  if (c.sdp.find(" 127.0.0.1 ") == std::string::npos) return;
  // The other connection is held weakly; once it is gone the candidate is dropped, and errors from
  // adding it are ignored.
  if (auto peer = other.lock()) peer->addIceCandidate(c, [](std::optional<RtcError>) {});
}

void Relay::peerConnectionDidOpenDataChannel(PeerConnection&, std::shared_ptr<DataChannel> c) {
  std::lock_guard<std::mutex> guard(mutex);
  remoteChannels.push_back(std::move(c));
}

bool Relay::connected() {
  std::lock_guard<std::mutex> guard(mutex);
  // Only the latest state counts: Connected followed by Disconnected gives false.
  return !states.empty() && states.back() == PeerConnectionState::Connected;
}

void ChannelLog::dataChannelDidReceiveMessage(DataChannel& channel, const DataBuffer& buffer) {
  std::lock_guard<std::mutex> guard(mutex);
  messages.emplace_back(channel.label(), buffer.data);
}

size_t ChannelLog::count() {
  std::lock_guard<std::mutex> guard(mutex);
  return messages.size();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so a condition met during the final 20 ms sleep still
  // counts; a zero limit means a single check.
  return condition();
}

std::shared_ptr<PeerConnectionFactory> makeFactory() {
  return VornMakePeerConnectionFactory(std::make_shared<DefaultVideoEncoderFactory>(),
                                       std::make_shared<DefaultVideoDecoderFactory>(), nullptr);
}

Peers::Peers(std::shared_ptr<PeerConnectionFactory> f,
             std::shared_ptr<PeerConnectionFactory> answering)
    : factory(std::move(f)) {
  if (!answering) answering = factory;
  factory->setOptions({.ignoreLoopbackNetworkAdapter = false});
  answering->setOptions({.ignoreLoopbackNetworkAdapter = false});
  Configuration config;
  a = factory->peerConnection(config, {}, relayA);
  b = answering->peerConnection(config, {}, relayB);
  relayA->other = b;
  relayB->other = a;
}

bool Peers::negotiate(bool iceRestart, std::string* offerOut, std::string* answerOut,
                      std::function<std::string(const std::string&)> editAnswer) {
  MediaConstraints constraints;
  if (iceRestart) constraints.mandatory[kMediaConstraintsIceRestart] = kMediaConstraintsValueTrue;
  std::promise<bool> result;
  auto pcA = a, pcB = b;
  pcA->offer(
      constraints, [&, pcA, pcB](std::optional<SessionDescription> offer, std::optional<RtcError>) {
        // Each failure sets the promise once and ends the chain; the error values themselves are
        // not looked at.
        if (!offer) return result.set_value(false);
        if (offerOut) *offerOut = offer->sdp;
        pcA->setLocalDescription(*offer, [&, pcA, pcB, offer](std::optional<RtcError> e1) {
          if (e1) return result.set_value(false);
          pcB->setRemoteDescription(*offer, [&, pcA, pcB](std::optional<RtcError> e2) {
            if (e2) return result.set_value(false);
            pcB->answer({}, [&, pcA, pcB](std::optional<SessionDescription> answer,
                                          std::optional<RtcError>) {
              if (!answer) return result.set_value(false);
              if (answerOut) *answerOut = answer->sdp;
              pcB->setLocalDescription(*answer, [&, pcA, answer](std::optional<RtcError> e3) {
                if (e3) return result.set_value(false);
                SessionDescription toA = *answer;
                // Only A's copy is edited: B keeps its unedited answer as its local description.
                if (editAnswer) toA.sdp = editAnswer(toA.sdp);
                pcA->setRemoteDescription(
                    toA, [&](std::optional<RtcError> e4) { result.set_value(!e4); });
              });
            });
          });
        });
      });
  auto future = result.get_future();
  // After 10 s without a result the negotiation counts as failed.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
  return future.get();
}

StatsReport Peers::statsOf(PeerConnection& pc) {
  std::promise<StatsReport> result;
  pc.statistics([&](const StatsReport& report) { result.set_value(report); });
  auto future = result.get_future();
  // An empty report when the engine does not answer within 5 s.
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
  return future.get();
}

int Peers::videoStat(PeerConnection& pc, const std::string& type, const char* name) {
  for (auto& [id, s] : statsOf(pc).statistics)
    if (s.type == type && s.values.value("kind", "") == "video") return s.values.value(name, 0);
  return 0;
}

}  // namespace vorn::rtc::testing
