// Session lifecycle, command dispatch and the simple commands.
#include "DesktopSession.h"

#include "IceServers.h"
#include "ProfileCeiling.h"
#include "Wire.h"

#include <cmath>

namespace vorn {

// The constructor is private so that every session is owned by a shared_ptr; without one,
// weak_from_this would be empty and every hop would be dropped.
std::shared_ptr<DesktopSession> DesktopSession::create(std::string id,
                                                       SessionEnvironment environment) {
  return std::shared_ptr<DesktopSession>(new DesktopSession(std::move(id), std::move(environment)));
}

// The profile starts at the automatic quality ceiling until startSequence reads the requested
// quality.
DesktopSession::DesktopSession(std::string id, SessionEnvironment environment)
    : id_(std::move(id)),
      env_(std::move(environment)),
      profile_(ceiledProfile(Quality::automatic)) {
  // A clock supplied by the environment replaces the queue's own, so its timers follow that clock.
  if (env_.clock) queue_->useClock(env_.clock);
}

DesktopSession::~DesktopSession() {
  // The last reference may go on the session's own queue (a late callback);
  // its thread cannot end itself, so another thread ends it.
  if (queue_->isCurrent()) {
    // Moving queue_ into a task on the concurrent queue makes the queue's last release happen on
    // another thread.
    ConcurrentQueue::async([queue = std::move(queue_)]() mutable { queue.reset(); });
  }
}

double DesktopSession::nowMs() { return static_cast<double>(rtc::uptimeNanoseconds()) / 1e6; }

DesktopSession::Hop DesktopSession::hopper() {
  Hop hop;
  hop.session_ = weak_from_this();
  hop.queue_ = queue_;
  return hop;
}

void DesktopSession::Hop::operator()(std::function<void(DesktopSession&)> work) const {
  // Only the queue is taken here; the session is taken on its queue.
  auto queue = queue_.lock();
  if (!queue) return;
  queue->async([session = session_, work = std::move(work)] {
    // Once the session is gone, the work is dropped silently.
    if (auto self = session.lock()) work(*self);
  });
}

DesktopSession::PeerHop DesktopSession::peerHop(const std::shared_ptr<PeerLink>& link,
                                                bool anyAttempt) {
  PeerHop hop;
  hop.hop_ = hopper();
  hop.link_ = link;
  // When anyAttempt is set or there is no link, attempt_ stays empty and the attempt check in
  // operator() is skipped.
  if (!anyAttempt && link) hop.attempt_ = link->attempt;
  return hop;
}

void DesktopSession::PeerHop::operator()(
    std::function<void(DesktopSession&, PeerLink&)> work) const {
  hop_([link = link_, attempt = attempt_, work = std::move(work)](DesktopSession& s) {
    auto mine = link.lock();
    // Work is dropped after stop, once the link has ended, or once a newer link has replaced it as
    // peer_.
    if (!s.alive_ || !mine || s.peer_ != mine) return;
    if (attempt && mine->attempt != *attempt) return;
    work(s, *mine);
  });
}

PeerLink* DesktopSession::peerOf(const void* which) {
  // The match is by pointer identity with the connection; the result is nullptr after stop or when
  // the link has no connection.
  if (!alive_ || !peer_ || !peer_->connection || peer_->connection.get() != which) return nullptr;
  return peer_.get();
}

void DesktopSession::start(const Message& message) {
  // start and handle only hop, so the caller's thread never touches session state.
  hop([message](DesktopSession& self) { self.startSequence(message); });
}

void DesktopSession::handle(const std::string& type, const Message& message) {
  hop([type, message](DesktopSession& self) { self.dispatch(type, message); });
}

void DesktopSession::stop() {
  // sync blocks the caller until stopSequence has run on the session queue.
  queue_->sync([this] { stopSequence(); });
}

void DesktopSession::send(Message report) {
  // Every report is tagged with this session's id before it goes out on the wire.
  report["session"] = id_;
  Wire::send(report);
}

void DesktopSession::fail(const std::string& text) {
  send({{"type", "failed"}, {"message", text}});
}

void DesktopSession::startSequence(const Message& message) {
  // A missing key yields a null Json, which is what Features::from and iceServersFrom then
  // receive.
  auto member = [&](const char* key) {
    auto it = message.find(key);
    return it == message.end() ? Json() : *it;
  };
  features_ = Features::from(member("features"));
  profile_ = ceiledProfile(qualityFrom(JsonLine::string(message, "quality")));
  iceServers_ = iceServersFrom(member("iceServers"));
  if (auto number = Wire::number(message, "display")) display_ = Wire::displayId(*number);
  if (env_.setSoundOn) env_.setSoundOn(true);

  // Without a factory there is no video source, so no tracks and no capture are made below.
  auto factory = env_.factory ? env_.factory() : nullptr;
  if (factory) {
    source_ = factory->videoSource(true);
    videoTrack_ = factory->videoTrack(source_, "screen");
    if (features_.audio) {
      rtc::MediaConstraints constraints;
      for (const char* key : {"googEchoCancellation", "googAutoGainControl", "googNoiseSuppression",
                              "googHighpassFilter"}) {
        // Echo cancellation, gain control, noise suppression and the high-pass filter are all
        // turned off, so the sound goes to the viewer without that processing.
        constraints.optional[key] = "false";
      }
      audioTrack_ = factory->audioTrack(factory->audioSource(constraints), "sound");
    }
  }

  EncoderTarget target = effectiveTarget(profile_, link_);
  // The third field is true exactly when the cursor feature is off.
  CaptureShape shape{target.maxWidth, target.maxFramerate, !features_.cursor, features_.audio};
  if (env_.makeCapture && source_) {
    auto capturer = std::make_shared<rtc::VideoCapturer>(source_);
    auto pushSound = env_.pushSound;
    auto hop = hopper();
    capture_ = env_.makeCapture(
        shape, [capturer](const rtc::VideoFrame& frame) { capturer->capturer(frame); },
        [pushSound](const rtc::AudioSamples& samples) {
          if (pushSound) pushSound(samples);
        },
        [hop](const std::string& text) {
          // A capture error hops to the queue, where it is logged and reported as a failure, and
          // it is ignored once the session has stopped.
          hop([text](DesktopSession& s) {
            if (!s.alive_) return;
            Wire::log(text);
            s.fail("截屏停了。");
          });
        });
    // Sound lost mid-stream and back again, as the start reports it.
    if (capture_) {
      capture_->setSoundListener([hop](bool live) {
        hop([live](DesktopSession& s) {
          if (s.alive_) s.send({{"type", "sound"}, {"track", live ? "live" : "failed"}});
        });
      });
    }
  }

  // Negotiation starts with attempt 0 before capture begins, so both proceed together.
  connect(0);
  // With waitDisplay the capture start is left to waitForFittedDisplay instead of happening now.
  if (JsonLine::boolean(message, "waitDisplay").value_or(false)) {
    waitForFittedDisplay();
    return;
  }
  startCapture(display_);
}

void DesktopSession::dispatch(const std::string& type, const Message& message) {
  if (!alive_) return;
  if (type == "answer") {
    auto sdp = JsonLine::string(message, "sdp");
    if (!sdp) return;
    std::optional<int64_t> attempt;
    // The attempt is truncated toward zero, e.g. 2.9 becomes 2.
    if (auto n = Wire::number(message, "attempt")) attempt = static_cast<int64_t>(std::trunc(*n));
    setAnswer(*sdp, attempt);
  } else if (type == "restart") {
    restart(message);
  } else if (type == "ice") {
    addCandidate(message);
  } else if (type == "quality") {
    profile_ = ceiledProfile(qualityFrom(JsonLine::string(message, "quality")));
    refit();
  } else if (type == "jpeg") {
    grabStill();
  } else if (type == "aux") {
    auto data = JsonLine::string(message, "data");
    // Text is forwarded only while the aux channel exists and is open; otherwise it is dropped.
    if (auto channel = aux(); data && isOpen(channel)) channel->send({*data, false});
  } else if (type == "reacquire") {
    auto number = Wire::number(message, "display");
    // With no display number the target becomes nullopt, and reacquire receives no display.
    display_ = number ? std::optional<uint32_t>(Wire::displayId(*number)) : std::nullopt;
    reacquire();
  } else if (type == "sound") {
    // A sound command without "on" counts as on.
    bool on = JsonLine::boolean(message, "on").value_or(true);
    if (env_.setSoundOn) env_.setSoundOn(on);
    if (audioTrack_) audioTrack_->setEnabled(on);
  }
}

void DesktopSession::stopSequence() {
  queue_->checkCurrent("DesktopSession::stopSequence");
  if (!alive_) return;
  // alive_ goes false first, so any hop still pending finds a stopped session and does nothing; a
  // second stop returns at the check above.
  alive_ = false;
  closePeer();
  if (viewportTimer_) viewportTimer_->cancel();
  viewportTimer_.reset();
  if (waitCaptureTimer_) waitCaptureTimer_->cancel();
  waitCaptureTimer_.reset();
  captureStarted_ = false;
  if (cursorSettle_) cursorSettle_->cancel();
  cursorSettle_.reset();
  if (cursor_) cursor_->stop();
  cursor_.reset();
  // Each part is stopped before it is released, and cancelling the chain releases its pending
  // captures here on the session queue.
  if (capture_) capture_->stop();
  capture_.reset();
  captureChain_->cancel();
  audioTrack_.reset();
  videoTrack_.reset();
  source_.reset();
  cursorImages_.clear();
  // Sound is switched back on at stop, just as startSequence does at the start.
  if (env_.setSoundOn) env_.setSoundOn(true);
}

}  // namespace vorn
