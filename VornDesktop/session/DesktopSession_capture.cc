// When capture starts and on which display, display switches, and stills.
#include "DesktopSession.h"

#include "Wire.h"

#include <glib.h>

namespace vorn {

// Must run on the session queue. The step is handed to captureChain_ with capture_ and a finished
// callback, and each step in these files calls finished once its capture work has reported back.
// Without capture_, the step is dropped and never runs.
void DesktopSession::onCapture(CaptureChain::Step step) {
  queue_->checkCurrent("DesktopSession::onCapture");
  if (!capture_) return;
  captureChain_->enqueue(capture_, std::move(step));
}

void DesktopSession::waitForFittedDisplay() {
  Wire::log("原生推流：先发 offer 打洞，等贴合屏建好再截屏。");
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  // This is only a fallback. The weak pointer keeps the timer from holding the session alive, and
  // the lambda does nothing if capture has already started by then.
  waitCaptureTimer_ = queue_->after(std::chrono::milliseconds(8000), [weak] {
    auto self = weak.lock();
    if (!self || !self->alive_ || self->captureStarted_) return;
    Wire::log("原生推流：等贴合屏超过 " + std::to_string(8) + " 秒，先截当前主屏。");
    self->startCapture(self->display_);
  });
}

void DesktopSession::startCapture(std::optional<uint32_t> target) {
  if (!alive_ || captureStarted_ || !capture_) return;
  // Set before the asynchronous start, so that a second caller (such as the fallback timer racing
  // the fitted display) stops at the guard above.
  captureStarted_ = true;
  if (waitCaptureTimer_) waitCaptureTimer_->cancel();
  waitCaptureTimer_.reset();
  auto hop = hopper();
  onCapture([hop, target](FrameCapture& capture, std::function<void()> finished) {
    capture.start(target, [hop, finished](CaptureResult<CaptureStarted> result) {
      hop([result](DesktopSession& s) {
        // Success goes to captured. A failure fails the session only while it is still alive.
        // finished is called right after the hop call, not from inside it.
        if (result.ok()) {
          s.captured(result.value());
        } else if (s.alive_) {
          s.fail("截不了屏：" + result.error().description());
        }
      });
      finished();
    });
  });
}

void DesktopSession::captured(const CaptureStarted& started) {
  if (!alive_ || !capture_) return;
  // missing is reported only when a specific display_ was asked for.
  if (started.missing && display_) {
    send({{"type", "missing"}, {"display", std::to_string(*display_)}});
  }
  // audio is optional: if absent, nothing is sent; true reports "live" and false reports "failed".
  if (started.audio) send({{"type", "sound"}, {"track", *started.audio ? "live" : "failed"}});
  if (features_.cursor && env_.makeCursorFeed) {
    auto hop = hopper();
    cursor_ = env_.makeCursorFeed(
        capture_->displayID(), [hop](const CursorState& state, std::optional<CursorImage> image) {
          hop([state, image](DesktopSession& s) { s.onCursorSample(state, image); });
        });
    if (cursor_) cursor_->start();
  }
  PixelSize size = capture_->size();
  CaptureShape shape = capture_->shape();
  std::string line = "开始截屏：" + std::to_string(size.width) + "×" + std::to_string(size.height) +
                     "，" + std::to_string(shape.fps) + " 帧";
  if (started.audio.value_or(false)) line += "，带系统声音";
  if (features_.cursor) line += "，指针单独发";
  Wire::log(line);

  EncoderTarget target = effectiveTarget(profile_, link_);
  // When the capture already has the target width and rate (for example 1920 and 30 on both
  // sides), only the encoder parameters change. Otherwise reshapeTo reshapes first and applies the
  // encoder when that finishes.
  if (target.maxWidth == shape.maxWidth && target.maxFramerate == shape.fps) {
    applyEncoder();
  } else {
    reshapeTo(target);
  }
}

// Before the first capture this just starts one. Afterwards it switches the running capture to
// display_, which is copied at call time.
void DesktopSession::reacquire() {
  if (!captureStarted_) {
    startCapture(display_);
    return;
  }
  if (!capture_) return;
  auto hop = hopper();
  auto target = display_;
  onCapture([hop, target](FrameCapture& capture, std::function<void()> finished) {
    capture.switchTo(target, [hop, finished](CaptureResult<bool> result) {
      hop([result](DesktopSession& s) {
        // A failed switch keeps the old display and is only logged, not treated as fatal.
        if (!result.ok()) {
          Wire::log("换屏时截不了屏，留在原来那块：" + result.error().description());
          return;
        }
        if (!s.alive_ || !s.capture_) return;
        if (result.value() && s.display_) {
          s.send({{"type", "missing"}, {"display", std::to_string(*s.display_)}});
        }
        if (s.cursor_) s.cursor_->setDisplay(s.capture_->displayID());
        // A new display invalidates the cursor pictures already sent and the last still. Pictures
        // are therefore resent, and the next still goes out in full rather than as "same".
        s.cursorSent_.clear();
        s.lastStill_.reset();
        PixelSize size = s.capture_->size();
        Wire::log("重新截屏：" + std::to_string(size.width) + "×" + std::to_string(size.height));
        s.reshapeTo(effectiveTarget(s.profile_, s.link_));
      });
      finished();
    });
  });
}

void DesktopSession::grabStill() {
  // grabbing_ allows only one grab at a time. Pixels are read and encoded on a background queue
  // from copied values, and the result is hopped back to the session.
  if (grabbing_ || !capture_) return;
  grabbing_ = true;
  std::optional<StillCursor> overlay;
  if (features_.cursor && cursorNow_) {
    auto it = cursorImages_.find(cursorNow_->id);
    if (it != cursorImages_.end()) overlay = StillCursor{it->second, *cursorNow_};
  }
  auto capture = capture_;
  auto encode = env_.encodeStill;
  bool webp = features_.webp;
  auto hop = hopper();
  ConcurrentQueue::async([capture, encode, overlay, webp, hop] {
    std::optional<StillPicture> still;
    if (auto pixels = capture->latest(); pixels && encode) still = encode(*pixels, overlay, webp);
    hop([still](DesktopSession& s) {
      // Cleared before the alive check so the flag can never stay set.
      s.grabbing_ = false;
      if (!s.alive_) return;
      if (!still) {
        Wire::log("这一帧没截到");
        return;
      }
      double now = nowMs();
      // With webp, an identical still (same mime, size and bytes) arriving within stillRefreshMs
      // of the stored one gets only a "same" marker. lastStill_->at is not refreshed in that case,
      // so a full still goes out again once that time has passed.
      if (s.features_.webp) {
        if (s.lastStill_ && s.lastStill_->mime == still->mime &&
            s.lastStill_->width == still->width && s.lastStill_->height == still->height &&
            now - s.lastStill_->at < stillRefreshMs && s.lastStill_->data == still->data) {
          s.send({{"type", "frame"}, {"same", true}});
          return;
        }
        s.lastStill_ = LastStill{still->data, still->mime, still->width, still->height, now};
      } else {
        s.lastStill_.reset();
      }
      gchar* base64 = g_base64_encode(still->data.data(), still->data.size());
      Message report = {
          {"type", "frame"}, {"data", base64}, {"width", still->width}, {"height", still->height}};
      g_free(base64);
      if (still->mime == "image/webp") report["mime"] = still->mime;
      s.send(report);
    });
  });
}

}  // namespace vorn
