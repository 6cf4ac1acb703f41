// Test doubles of the engine's interfaces: a factory whose connections record
// what the session asks and complete on a signalling queue of their own, like
// the real engine; a capture that records its operations.
#pragma once

#include "SessionEnvironment.h"
#include "vorn/dispatch.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vorn::test {

// A data channel that starts in Connecting, records each message sent while open, and tells its
// delegate only when the test calls open or receive.
class FakeChannel : public rtc::DataChannel {
 public:
  FakeChannel(std::string label, rtc::DataChannelConfiguration config)
      : label_(std::move(label)), config_(config) {}
  std::string label() const override { return label_; }
  rtc::DataChannelConfiguration configuration() const override { return config_; }
  void setDelegate(std::weak_ptr<rtc::DataChannelDelegate> delegate) override {
    delegate_ = delegate;
  }
  bool send(const rtc::DataBuffer& buffer) override;
  rtc::DataChannelState readyState() const override { return state_; }
  // Whatever setBuffered last set, so tests can make the channel look backed up.
  uint64_t bufferedAmount() const override { return buffered_; }
  // Only the state changes; no delegate callback is posted.
  void close() override { state_ = rtc::DataChannelState::Closed; }

  // Test side.
  void open();
  void receive(const std::string& text);
  std::vector<std::string> sent();
  void setBuffered(uint64_t bytes) { buffered_ = bytes; }

  // The queue events are posted on; FakePeer::dataChannel sets it, and open and receive need it
  // set.
  EventQueue* signalling = nullptr;

 private:
  std::string label_;
  rtc::DataChannelConfiguration config_;
  std::weak_ptr<rtc::DataChannelDelegate> delegate_;
  // Atomic so the state can be read and written without the mutex, which guards only sent_.
  std::atomic<rtc::DataChannelState> state_{rtc::DataChannelState::Connecting};
  std::atomic<uint64_t> buffered_{0};
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

// A sender that stores whatever parameters it is given, counts the calls and never rejects them.
class FakeSender : public rtc::RtpSender {
 public:
  rtc::RtpParameters parameters() const override;
  bool setParameters(const rtc::RtpParameters& parameters) override;
  std::shared_ptr<rtc::MediaStreamTrack> track() const override { return nullptr; }
  rtc::RtpParameters last() const;
  int applied() const { return applied_; }

 private:
  mutable std::mutex mutex_;
  // Starts with exactly one default encoding.
  rtc::RtpParameters parameters_{{rtc::RtpEncodingParameters{}}, std::nullopt};
  std::atomic<int> applied_{0};
};

// Always reports send-only; setCodecPreferences accepts any list and keeps it in preferences for
// tests to read.
class FakeTransceiver : public rtc::RtpTransceiver {
 public:
  explicit FakeTransceiver(rtc::MediaType type) : type_(type) {}
  rtc::MediaType mediaType() const override { return type_; }
  rtc::RtpTransceiverDirection direction() const override {
    return rtc::RtpTransceiverDirection::SendOnly;
  }
  std::shared_ptr<rtc::RtpSender> sender() const override { return sender_; }
  bool setCodecPreferences(const std::vector<rtc::RtpCodecCapability>& codecs,
                           rtc::RtcError*) override {
    preferences = codecs;
    return true;
  }
  std::vector<rtc::RtpCodecCapability> preferences;
  std::vector<std::string> streamIds;
  // Each transceiver has its own sender from construction.
  std::shared_ptr<FakeSender> sender_ = std::make_shared<FakeSender>();

 private:
  rtc::MediaType type_;
};

// A connection that records the offers, descriptions and candidates it is given, completes every
// asynchronous call on the shared signalling queue, and reports Connected and Stable until closed.
class FakePeer : public rtc::PeerConnection {
 public:
  explicit FakePeer(EventQueue& signalling, std::weak_ptr<rtc::PeerConnectionDelegate> delegate)
      : signalling_(signalling), delegate_(std::move(delegate)) {}

  std::shared_ptr<rtc::RtpTransceiver> addTransceiver(std::shared_ptr<rtc::MediaStreamTrack>,
                                                      const rtc::RtpTransceiverInit&) override;
  std::vector<std::shared_ptr<rtc::RtpTransceiver>> transceivers() const override;
  void offer(const rtc::MediaConstraints& constraints, rtc::DescriptionHandler done) override;
  void answer(const rtc::MediaConstraints&, rtc::DescriptionHandler done) override;
  void setLocalDescription(const rtc::SessionDescription& description,
                           rtc::CompletionHandler done) override;
  void setRemoteDescription(const rtc::SessionDescription& description,
                            rtc::CompletionHandler done) override;
  void addIceCandidate(const rtc::IceCandidate& candidate, rtc::CompletionHandler done) override;
  void statistics(rtc::StatsHandler done) override;
  std::shared_ptr<rtc::DataChannel> dataChannel(const std::string& label,
                                                const rtc::DataChannelConfiguration&) override;
  // Only the flag is set; both state getters then report Closed, and no delegate is told.
  void close() override { closed = true; }
  rtc::PeerConnectionState connectionState() const override {
    return closed ? rtc::PeerConnectionState::Closed : rtc::PeerConnectionState::Connected;
  }
  rtc::SignalingState signalingState() const override {
    return closed ? rtc::SignalingState::Closed : rtc::SignalingState::Stable;
  }
  std::optional<rtc::SessionDescription> localDescription() const override;

  // Test side: tell the session about a local candidate, as the engine would.
  void generateCandidate(const rtc::IceCandidate& candidate);
  std::shared_ptr<FakeChannel> channel(const std::string& label);

  // The public members are the test's record; take mutex when reading them while the session may
  // still be calling in.
  std::atomic<bool> closed{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeTransceiver>> transceiverList;
  std::vector<std::shared_ptr<FakeChannel>> channels;
  std::vector<rtc::MediaConstraints> offerConstraints;
  std::optional<rtc::SessionDescription> local, remote;
  std::vector<std::string> candidatesAdded;
  // The report the next statistics call returns; empty by default.
  rtc::StatsReport nextStats;
  int offers = 0;
  std::optional<rtc::RtcError> remoteError;  // what setRemoteDescription answers with

 private:
  EventQueue& signalling_;
  std::weak_ptr<rtc::PeerConnectionDelegate> delegate_;
};

// A factory that keeps every configuration and peer it made, in creation order, and hands out
// ordinary source and track objects.
class FakeFactory : public rtc::PeerConnectionFactory {
 public:
  std::shared_ptr<rtc::PeerConnection> peerConnection(
      const rtc::Configuration& configuration, const rtc::MediaConstraints&,
      std::weak_ptr<rtc::PeerConnectionDelegate> delegate) override;
  std::shared_ptr<rtc::VideoSource> videoSource(bool screencast) override {
    return std::make_shared<rtc::VideoSource>(screencast);
  }
  std::shared_ptr<rtc::VideoTrack> videoTrack(std::shared_ptr<rtc::VideoSource> source,
                                              const std::string& id) override {
    return std::make_shared<rtc::VideoTrack>(source, id);
  }
  std::shared_ptr<rtc::AudioSource> audioSource(const rtc::MediaConstraints&) override {
    return std::make_shared<rtc::AudioSource>();
  }
  std::shared_ptr<rtc::AudioTrack> audioTrack(std::shared_ptr<rtc::AudioSource> source,
                                              const std::string& id) override {
    return std::make_shared<rtc::AudioTrack>(source, id);
  }
  rtc::RtpCapabilities rtpSenderCapabilities(rtc::MediaType) const override {
    // Advertises a single H264 codec for any media type, so codec ordering has exactly one entry
    // to work with.
    return {{{"H264", rtc::MediaType::Video, 90000, 0, {{"profile-level-id", "42e01f"}}}}};
  }
  EventQueue& signalingQueue() override { return signalling_; }
  void setOptions(const rtc::PeerConnectionFactoryOptions&) override {}

  std::shared_ptr<FakePeer> lastPeer();
  std::vector<rtc::Configuration> configurations;
  std::vector<std::shared_ptr<FakePeer>> peers;
  std::mutex mutex;

 private:
  // The single serial queue that every fake peer and channel posts to, also returned as the
  // factory's signalling queue.
  SerialQueue signalling_{"vorn.test.signal"};
};

// A capture that records start, reshape and switch as text and completes each synchronously, with
// a fixed 2880×1800 full size and a 1440×900 current size that tests can change.
class FakeCapture : public FrameCapture {
 public:
  uint32_t displayID() const override { return display; }
  CaptureShape shape() const override { return currentShape; }
  PixelSize fullSize() const override { return {2880, 1800}; }
  PixelSize size() const override { return currentSize; }
  void start(std::optional<uint32_t> target, StartDone done) override;
  void reshape(int64_t maxWidth, int64_t fps, Done done) override;
  void switchTo(std::optional<uint32_t> target, SwitchDone done) override;
  void stop() override { stopped = true; }
  std::optional<rtc::VideoFrame> latest() override { return picture; }
  void refreshWindows(Done done) override {
    ++refreshes;
    done();
  }

  // Display 1 by default; neither start nor switchTo changes it.
  std::atomic<uint32_t> display{1};
  CaptureShape currentShape;
  PixelSize currentSize{1440, 900};
  std::optional<rtc::VideoFrame> picture;
  std::atomic<bool> stopped{false};
  std::atomic<int> refreshes{0};
  std::mutex mutex;
  std::vector<std::string> operations;  // "start 5", "reshape 1920 30", "switch none", ...
  // Passed as started.missing on start and as the result of switchTo.
  bool missing = false;
};

}  // namespace vorn::test
