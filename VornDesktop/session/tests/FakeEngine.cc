/*
 * Implements the test doubles: calls from the session are recorded under each object's mutex, and
 * completions and delegate callbacks are posted to the factory's signalling queue rather than run
 * inline. This gives the session the same asynchrony it gets from the real engine. The test-side
 * methods open, receive and generateCandidate push their events through that same queue.
 * FakeCapture differs and calls its done handlers synchronously.
 */
#include "FakeEngine.h"

namespace vorn::test {

bool FakeChannel::send(const rtc::DataBuffer& buffer) {
  // A send on a channel that is not open fails and is not recorded, so a test sees only what went
  // out after open().
  if (state_ != rtc::DataChannelState::Open) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  sent_.push_back(buffer.data);
  return true;
}

void FakeChannel::open() {
  // The state changes before the delegate is told, so a delegate that reads readyState in its
  // callback sees Open.
  state_ = rtc::DataChannelState::Open;
  // signalling must already be set, as FakePeer::dataChannel does; a delegate that is gone by the
  // time the task runs is simply not told.
  signalling->async([this] {
    if (auto d = delegate_.lock()) d->dataChannelDidChangeState(*this);
  });
}

void FakeChannel::receive(const std::string& text) {
  signalling->async([this, text] {
    if (auto d = delegate_.lock()) d->dataChannelDidReceiveMessage(*this, {text, false});
  });
}

std::vector<std::string> FakeChannel::sent() {
  std::lock_guard<std::mutex> guard(mutex_);
  return sent_;
}

rtc::RtpParameters FakeSender::parameters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return parameters_;
}

bool FakeSender::setParameters(const rtc::RtpParameters& parameters) {
  std::lock_guard<std::mutex> guard(mutex_);
  parameters_ = parameters;
  // Every call is counted, even when the parameters are unchanged, so tests can check how often
  // the session applied them.
  ++applied_;
  return true;
}

rtc::RtpParameters FakeSender::last() const { return parameters(); }

std::shared_ptr<rtc::RtpTransceiver> FakePeer::addTransceiver(
    std::shared_ptr<rtc::MediaStreamTrack> track, const rtc::RtpTransceiverInit& init) {
  // Any track whose kind is not "video" gets an audio transceiver.
  auto t = std::make_shared<FakeTransceiver>(track->kind() == "video" ? rtc::MediaType::Video
                                                                      : rtc::MediaType::Audio);
  t->streamIds = init.streamIds;
  std::lock_guard<std::mutex> guard(mutex);
  transceiverList.push_back(t);
  return t;
}

std::vector<std::shared_ptr<rtc::RtpTransceiver>> FakePeer::transceivers() const {
  return {transceiverList.begin(), transceiverList.end()};
}

void FakePeer::offer(const rtc::MediaConstraints& constraints, rtc::DescriptionHandler done) {
  int n;
  {
    std::lock_guard<std::mutex> guard(mutex);
    offerConstraints.push_back(constraints);
    // Offers are numbered from 1 and the number goes into ice-ufrag, so a second offer ("gen2")
    // can be told apart from the first ("gen1").
    n = ++offers;
  }
  std::string sdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=ice-ufrag:gen" + std::to_string(n) +
                    "\r\na=ice-pwd:pw\r\n";
  signalling_.async([done, sdp] { done(rtc::SessionDescription{rtc::SdpType::Offer, sdp}, {}); });
}

void FakePeer::answer(const rtc::MediaConstraints&, rtc::DescriptionHandler done) {
  // Every call completes with an error and no description.
  signalling_.async([done] { done(std::nullopt, rtc::RtcError{"no answers here"}); });
}

void FakePeer::setLocalDescription(const rtc::SessionDescription& description,
                                   rtc::CompletionHandler done) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    local = description;
  }
  signalling_.async([done] { done(std::nullopt); });
}

void FakePeer::setRemoteDescription(const rtc::SessionDescription& description,
                                    rtc::CompletionHandler done) {
  std::optional<rtc::RtcError> error;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // When a test has set remoteError it is passed back and the description is not stored, so
    // remote keeps its previous value.
    error = remoteError;
    if (!error) remote = description;
  }
  signalling_.async([done, error] { done(error); });
}

void FakePeer::addIceCandidate(const rtc::IceCandidate& candidate, rtc::CompletionHandler done) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    candidatesAdded.push_back(candidate.sdp);
  }
  // The candidate is recorded even when no handler is given, and a null handler is never posted.
  if (done) signalling_.async([done] { done(std::nullopt); });
}

void FakePeer::statistics(rtc::StatsHandler done) {
  rtc::StatsReport report;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The report is copied under the lock at request time, so a test may change nextStats between
    // calls.
    report = nextStats;
  }
  signalling_.async([done, report] { done(report); });
}

std::shared_ptr<rtc::DataChannel> FakePeer::dataChannel(
    const std::string& label, const rtc::DataChannelConfiguration& config) {
  auto channel = std::make_shared<FakeChannel>(label, config);
  // The channel posts its events on the same queue as its peer.
  channel->signalling = &signalling_;
  std::lock_guard<std::mutex> guard(mutex);
  channels.push_back(channel);
  return channel;
}

std::optional<rtc::SessionDescription> FakePeer::localDescription() const { return local; }

void FakePeer::generateCandidate(const rtc::IceCandidate& candidate) {
  signalling_.async([this, candidate] {
    if (auto d = delegate_.lock()) d->peerConnectionDidGenerateIceCandidate(*this, candidate);
  });
}

std::shared_ptr<FakeChannel> FakePeer::channel(const std::string& label) {
  std::lock_guard<std::mutex> guard(mutex);
  for (auto& c : channels) {
    if (c->label() == label) return c;
  }
  return nullptr;
}

std::shared_ptr<rtc::PeerConnection> FakeFactory::peerConnection(
    const rtc::Configuration& configuration, const rtc::MediaConstraints&,
    std::weak_ptr<rtc::PeerConnectionDelegate> delegate) {
  // Every peer shares the factory's single serial queue, so completions from old and new peers run
  // in one order.
  auto peer = std::make_shared<FakePeer>(signalling_, delegate);
  std::lock_guard<std::mutex> guard(mutex);
  configurations.push_back(configuration);
  peers.push_back(peer);
  return peer;
}

std::shared_ptr<FakePeer> FakeFactory::lastPeer() {
  std::lock_guard<std::mutex> guard(mutex);
  // The most recently made connection, or null before any.
  return peers.empty() ? nullptr : peers.back();
}

void FakeCapture::start(std::optional<uint32_t> target, StartDone done) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    operations.push_back("start " + (target ? std::to_string(*target) : std::string("none")));
  }
  CaptureStarted started;
  // missing is passed through unchanged to both start and switchTo, and audio is reported started
  // only when the current shape asks for it.
  started.missing = missing;
  if (currentShape.audio) started.audio = true;
  done(started);
}

void FakeCapture::reshape(int64_t maxWidth, int64_t fps, Done done) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    operations.push_back("reshape " + std::to_string(maxWidth) + " " + std::to_string(fps));
    // Only the shape changes; currentSize stays whatever the test set.
    currentShape.maxWidth = maxWidth;
    currentShape.fps = fps;
  }
  done();
}

void FakeCapture::switchTo(std::optional<uint32_t> target, SwitchDone done) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    operations.push_back("switch " + (target ? std::to_string(*target) : std::string("none")));
  }
  done(missing);
}

}  // namespace vorn::test
