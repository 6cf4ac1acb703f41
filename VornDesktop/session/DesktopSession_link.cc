// The link watch: statistics every 500 ms, the digest, encoder and capture
// adaptation, and the viewport fit.
#include "DesktopSession.h"

#include "Wire.h"

#include <cmath>

namespace vorn {

void DesktopSession::startWatch() {
  if (watchTimer_) watchTimer_->cancel();
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  // Cancels any earlier timer so that only one watch runs. The weak capture lets the session be
  // released.
  watchTimer_ = queue_->every(std::chrono::milliseconds(500), [weak] {
    if (auto self = weak.lock()) self->watch();
  });
}

void DesktopSession::watch() {
  if (!peer_ || !peer_->connection) return;
  double now = nowMs();
  // The window list is refreshed through the capture chain at most once every 3000 ms of watch
  // ticks.
  if (now - windowsAt_ > 3000) {
    windowsAt_ = now;
    onCapture([](FrameCapture& capture, std::function<void()> finished) {
      capture.refreshWindows(finished);
    });
  }
  // anyAttempt lets a stats report still be digested if a restart began while it was being
  // gathered.
  auto hop = peerHop(peer_, /*anyAttempt=*/true);
  peer_->connection->statistics([hop](const rtc::StatsReport& report) {
    hop([report](DesktopSession& s, PeerLink&) { s.digest(report); });
  });
}

void DesktopSession::digest(const rtc::StatsReport& report) {
  StatsFacts facts = StatsDigest::facts(report);
  // Only reports with a candidate pair are used. The rtt is smoothed through nextRtt, and a relay
  // or rtt change judged by linkChanged logs the new path and refits capture. The missing-srflx
  // diagnosis is logged once while noSrflxLogged_ stays set.
  if (facts.hasPair) {
    auto next = nextRtt(link_.rttMs, facts.rttMs);
    bool changed = linkChanged(link_, facts.relay, next);
    link_.relay = facts.relay;
    link_.rttMs = next;
    if (changed) {
      EncoderTarget target = effectiveTarget(profile_, link_);
      Wire::log(StatsDigest::pathChangeLine(facts.relay, facts.rttMs, target.maxBitrate,
                                            target.maxFramerate));
      refit();
    }
    if (facts.relay && !facts.hasSrflx && !noSrflxLogged_) {
      noSrflxLogged_ = true;
      Wire::log(
          "诊断：走了中转，本机一个 srflx "
          "候选都没拿到。可能本机代理或防火墙拦了到 STUN 的 UDP，直连打不了洞。");
    }
  }
  if (facts.video) {
    double now = nowMs();
    if (now - loggedAt_ > 10000) {
      loggedAt_ = now;
      EncoderTarget target = effectiveTarget(profile_, link_);
      Wire::log(StatsDigest::statusLine(facts, target.maxBitrate, target.maxFramerate));
    }
    // Whether the screen moves: the pictures it gave, where known. Fewer may
    // be encoded when the rate is short, and a busy screen is not still.
    int64_t frames = facts.video->framesCaptured.value_or(facts.video->framesEncoded);
    // Frames counted are captured frames when known, otherwise encoded frames. The first report
    // only sets a baseline. Later reports compare frames per elapsed second through isMoving, and
    // a flip of still_ reapplies the encoder because still_ decides the degradation preference.
    if (lastFrames_) {
      int64_t delta = frames - lastFrames_->frames;
      double seconds = (now - lastFrames_->at) / 1000.0;
      bool nowStill = !isMoving(delta, seconds);
      if (nowStill != still_) {
        still_ = nowStill;
        applyEncoder();
      }
    }
    lastFrames_ = FrameCount{frames, now};
  }
}

void DesktopSession::applyEncoder() {
  auto sender = peer_ ? peer_->sender : nullptr;
  if (!sender) return;
  EncoderTarget target = effectiveTarget(profile_, link_);
  rtc::RtpParameters parameters = sender->parameters();
  for (auto& encoding : parameters.encodings) {
    encoding.maxBitrateBps = target.maxBitrate;
    encoding.maxFramerate = static_cast<double>(target.maxFramerate);
  }
  // Resolution is held when the profile asks for it, or when sharpWhenStill is set and the screen
  // is still. Otherwise frame rate is held.
  bool sharp = (profile_.sharpWhenStill && still_) ||
               profile_.degradation == Degradation::maintainResolution;
  parameters.degradationPreference = sharp ? rtc::DegradationPreference::MaintainResolution
                                           : rtc::DegradationPreference::MaintainFramerate;
  sender->setParameters(parameters);
}

void DesktopSession::refit() { reshapeTo(effectiveTarget(profile_, link_)); }

void DesktopSession::reshapeTo(const EncoderTarget& target) {
  auto hop = hopper();
  onCapture([hop, target](FrameCapture& capture, std::function<void()> finished) {
    // Encoder parameters are reapplied only after the reshape on the capture chain completes.
    capture.reshape(target.maxWidth, target.maxFramerate, [hop, finished] {
      hop([](DesktopSession& s) { s.applyEncoder(); });
      finished();
    });
  });
}

void DesktopSession::onViewport(int64_t width) {
  if (viewportTimer_) viewportTimer_->cancel();
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  // Viewport reports are debounced by 400 ms. The width is stored even when fitting is off or
  // capture has not started.
  viewportTimer_ = queue_->after(std::chrono::milliseconds(400), [weak, width] {
    auto self = weak.lock();
    if (!self || !self->alive_) return;
    DesktopSession& s = *self;
    s.viewportTimer_.reset();
    s.link_.viewportWidth = width;
    if (!s.profile_.fitViewport || !s.captureStarted_ || !s.capture_) return;
    PixelSize full = s.capture_->fullSize();
    if (full.width <= 0) return;
    EncoderTarget target = effectiveTarget(s.profile_, s.link_);
    int64_t wanted = captureSize(full.width, full.height, target.maxWidth).width;
    int64_t applied = s.capture_->size().width;
    // Changes within 15% are ignored. For example, with 1920 applied, wanting 1700 gives 0.115 and
    // no refit, while wanting 1280 gives 0.33 and refits.
    if (applied > 0 &&
        std::fabs(static_cast<double>(wanted - applied)) / static_cast<double>(applied) <= 0.15) {
      return;
    }
    Wire::log("查看端显示 " + std::to_string(width) + " 像素宽：截屏改成 " +
              std::to_string(wanted) + " 宽");
    s.refit();
  });
}

}  // namespace vorn
