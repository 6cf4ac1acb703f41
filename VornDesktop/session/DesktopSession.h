// One streaming session with one viewer, from "start" to "stop".
//
// Everything runs on the session's serial queue "vorn.desktop.session". The
// engine's completion handlers and delegate calls, the capture's results, the
// pointer samples and the timers all hop onto it through a `Hop`, which holds
// the session and its queue weakly and takes the session only on the queue, so
// the session never ends on another component's thread. Work for a peer
// connection hops through a `PeerHop`, the one place that checks that the
// session still runs, that the connection's `PeerLink` is still `peer_` and,
// where it matters, that its attempt still holds. Pictures and sound never
// pass through the queue: they go from the capture straight to the video
// source and the audio device.
#pragma once

#include "CaptureChain.h"
#include "Features.h"
#include "HostedSession.h"
#include "PeerLink.h"
#include "SessionEnvironment.h"
#include "StatsDigest.h"
#include "vorn/core/Cursor.h"
#include "vorn/core/Quality.h"
#include "vorn/dispatch.h"
#include "vorn/rtc/DataChannel.h"
#include "vorn/rtc/PeerConnection.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn {

class DesktopSession : public HostedSession,
                       public rtc::PeerConnectionDelegate,
                       public rtc::DataChannelDelegate,
                       public std::enable_shared_from_this<DesktopSession> {
 public:
  static std::shared_ptr<DesktopSession> create(std::string id, SessionEnvironment environment);
  ~DesktopSession() override;

  const std::string& id() const override { return id_; }
  void start(const Message& message) override;
  void handle(const std::string& type, const Message& message) override;
  void stop() override;

  EventQueue& queue() { return *queue_; }

  // Engine delegate calls (on the engine's signalling queue, the channels' on
  // the session queue; they hop).
  void peerConnectionDidChangeConnectionState(rtc::PeerConnection&,
                                              rtc::PeerConnectionState) override;
  void peerConnectionDidGenerateIceCandidate(rtc::PeerConnection&,
                                             const rtc::IceCandidate&) override;
  void dataChannelDidChangeState(rtc::DataChannel& channel) override;
  void dataChannelDidReceiveMessage(rtc::DataChannel& channel,
                                    const rtc::DataBuffer& buffer) override;

 private:
  DesktopSession(std::string id, SessionEnvironment environment);

  // Work for the session queue, handed over from any thread.
  class Hop {
   public:
    // Runs the work on the session queue if the session still exists then.
    void operator()(std::function<void(DesktopSession&)> work) const;

   private:
    friend class DesktopSession;
    std::weak_ptr<DesktopSession> session_;
    std::weak_ptr<SerialQueue> queue_;
  };
  // Work for one peer link, handed over from any thread. It runs only while the
  // session runs, the link is still the session's `peer_` and, unless made with
  // `anyAttempt`, the link still negotiates the attempt it had when made.
  class PeerHop {
   public:
    void operator()(std::function<void(DesktopSession&, PeerLink&)> work) const;

   private:
    friend class DesktopSession;
    Hop hop_;
    std::weak_ptr<PeerLink> link_;
    std::optional<int64_t> attempt_;
  };

  // Lifecycle and commands.
  void startSequence(const Message& message);
  void stopSequence();
  void dispatch(const std::string& type, const Message& message);
  void fail(const std::string& text);
  void send(Message report);

  // Negotiation.
  void connect(int64_t attempt);
  void setAnswer(const std::string& sdp, std::optional<int64_t> attempt);
  void addCandidate(const Message& message);
  void restart(const Message& message);
  void restartIce(int64_t attempt);
  static void restartFallback(const PeerHop& hop, const std::string& reason);
  static void addIce(PeerLink& link, const rtc::IceCandidate& candidate);
  void writeOffer(const rtc::SessionDescription& offer, int64_t attempt, bool iceRestart);
  void closePeer();

  // Data channels.
  void onPeerMessage(const std::shared_ptr<rtc::DataChannel>& channel, const std::string& bytes,
                     bool onlyMove);
  void onAuxMessage(const std::string& text);

  // Capture.
  void onCapture(CaptureChain::Step step);
  void waitForFittedDisplay();
  void startCapture(std::optional<uint32_t> target);
  void captured(const CaptureStarted& started);
  void reacquire();
  void grabStill();

  // Link.
  void startWatch();
  void watch();
  void digest(const rtc::StatsReport& report);
  void applyEncoder();
  void refit();
  void reshapeTo(const EncoderTarget& target);
  void onViewport(int64_t width);

  // Cursor.
  void onCursorSample(const CursorState& state, std::optional<CursorImage> image);
  void flushCursorSoon();
  void flushCursor();
  void settleCursor();
  static Json cursorMessage(const CursorState& state);
  static bool sendText(const std::shared_ptr<rtc::DataChannel>& channel, const Json& message);
  static bool isOpen(const std::shared_ptr<rtc::DataChannel>& channel);

  static double nowMs();

  Hop hopper();
  PeerHop peerHop(const std::shared_ptr<PeerLink>& link, bool anyAttempt = false);
  // The session's current link, if `which` is its connection.
  PeerLink* peerOf(const void* which);
  void hop(std::function<void(DesktopSession&)> work) { hopper()(std::move(work)); }

  std::shared_ptr<rtc::DataChannel> input() const { return peer_ ? peer_->input : nullptr; }
  std::shared_ptr<rtc::DataChannel> aux() const { return peer_ ? peer_->aux : nullptr; }
  std::shared_ptr<rtc::DataChannel> moves() const { return peer_ ? peer_->moves : nullptr; }
  int64_t attempt() const { return peer_ ? peer_->attempt : 0; }

  const std::string id_;
  SessionEnvironment env_;
  // Shared so that a session released on its own queue can still end that queue elsewhere.
  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("vorn.desktop.session");
  bool alive_ = true;
  Features features_;
  VideoProfile profile_;
  std::vector<rtc::IceServer> iceServers_;
  std::optional<uint32_t> display_;
  std::shared_ptr<rtc::VideoSource> source_;
  std::shared_ptr<rtc::VideoTrack> videoTrack_;
  std::shared_ptr<rtc::AudioTrack> audioTrack_;
  std::shared_ptr<FrameCapture> capture_;
  std::shared_ptr<CaptureChain> captureChain_ = CaptureChain::create(queue_);
  bool captureStarted_ = false;
  std::shared_ptr<WorkItem> waitCaptureTimer_;
  std::unique_ptr<CursorFeed> cursor_;
  // The current peer connection and what belongs to it; kept (without a
  // connection) when building one failed, so its attempt still counts.
  std::shared_ptr<PeerLink> peer_;
  std::shared_ptr<RepeatingTimer> watchTimer_;
  LinkInfo link_;
  bool noSrflxLogged_ = false;
  double loggedAt_ = 0;
  bool still_ = false;
  struct FrameCount {
    int64_t frames;
    double at;
  };
  std::optional<FrameCount> lastFrames_;
  double windowsAt_ = 0;
  std::shared_ptr<WorkItem> viewportTimer_;
  std::optional<CursorState> cursorNow_;
  std::map<std::string, CursorImage> cursorImages_;
  std::set<std::string> cursorSent_;
  std::shared_ptr<rtc::DataChannel> cursorSentVia_;
  double cursorAt_ = 0;
  bool cursorScheduled_ = false;
  std::shared_ptr<WorkItem> cursorSettle_;
  bool grabbing_ = false;
  struct LastStill {
    std::vector<uint8_t> data;
    std::string mime;
    int64_t width, height;
    double at;
  };
  std::optional<LastStill> lastStill_;
};

}  // namespace vorn
