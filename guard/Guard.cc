/*
 * Implements the guard. setCover raises or lowers the input cover and routes blocked input through
 * throttled reports. lock asks the screen locker and then polls its state. unlock turns the
 * password into key strokes and types them one per timer tick, while typing_ refuses overlapping
 * unlocks. verify lifts the cover while the owner check runs, and every callback holds the Guard
 * only weakly.
 */
#include "Guard.h"

#include "Emit.h"
#include "vorn/dispatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorn::guard {

// The strokes of one unlock. Wiped before they are freed.
struct Guard::Typing {
  std::vector<KeyStroke> keys;
  size_t index = 0;
  UnlockDone done;
  ~Typing() {
    // explicit_bzero is used because a plain memset just before freeing may be optimised away.
    if (!keys.empty()) explicit_bzero(keys.data(), keys.size() * sizeof(KeyStroke));
  }
};

std::shared_ptr<Guard> Guard::make(GuardParts parts, GuardTiming timing) {
  // new is used because the constructor is private, which std::make_shared cannot reach.
  return std::shared_ptr<Guard>(new Guard(std::move(parts), timing));
}

Guard::Guard(GuardParts parts, GuardTiming timing) : parts_(std::move(parts)), timing_(timing) {}

void Guard::setCover(bool on) {
  covering_ = on;
  // Lowering reports tap true; raising reports whether every local device was grabbed.
  bool tap = true;
  if (on) {
    std::weak_ptr<Guard> weak = weak_from_this();
    // The weak pointer keeps the cover's callback from holding the Guard alive.
    tap = parts_.cover->raise([weak](LocalInput input) {
      if (auto self = weak.lock()) self->blocked(input);
    });
  } else {
    parts_.cover->lower();
  }
  emit({{"type", "cover"}, {"on", on}, {"tap", tap}});
}

void Guard::blocked(LocalInput input) {
  // Input that reaches here after setCover(false) is not reported.
  if (!covering_) return;
  const auto now = parts_.clock ? CoverReports::Clock::time_point(parts_.clock->now())
                                : CoverReports::Clock::now();
  if (auto type = reports_.report(input, now)) emit({{"type", *type}});
}

void Guard::wake() { parts_.screenLock->wake(); }

void Guard::watchLock(std::function<void(bool)> changed) {
  parts_.screenLock->watch(std::move(changed));
}

void Guard::waitLocked(std::chrono::milliseconds span, std::function<void(bool)> then) {
  auto deadline = std::chrono::steady_clock::now() + span;
  auto poll = timing_.lockPoll;
  std::weak_ptr<Guard> weak = weak_from_this();
  // The check re-queues itself until the screen is locked or the time is up.
  auto check = std::make_shared<std::function<void()>>();
  *check = [weak, deadline, poll, then, check = std::weak_ptr(check)]() {
    auto self = weak.lock();
    if (!self) return;
    if (self->screenLocked()) return then(true);
    // The deadline test is strict, so a check landing exactly on it queues one more poll.
    if (std::chrono::steady_clock::now() > deadline) return then(false);
    if (auto next = check.lock()) MainQueue::shared().after(poll, [next] { (*next)(); });
  };
  // The first run holds the closure alive; each scheduled step holds the next.
  (*check)();
}

void Guard::lock(LockDone done) {
  // When the screen is already locked, the reply is ok at once and the locker is not asked.
  if (screenLocked()) return done(true, std::nullopt);
  parts_.screenLock->requestLock();
  std::weak_ptr<Guard> weak = weak_from_this();
  // In the worst case with default timing, the first wait of 1500 ms and the second of 5000 ms,
  // polled every 100 ms, take about 6.5 s before "timeout".
  waitLocked(timing_.lockFirstWait, [weak, done](bool locked) {
    auto self = weak.lock();
    if (!self) return;
    if (locked) return done(true, std::nullopt);
    // Some lockers take their time; no desktop-wide lock shortcut is known on
    // X11, so the second wait only gives the request more time.
    self->waitLocked(self->timing_.lockSecondWait, [done](bool lockedLater) {
      if (lockedLater) return done(true, std::nullopt);
      done(false, std::string("timeout"));
    });
  });
}

void Guard::unlock(std::string password, UnlockDone done) {
  // Each early exit wipes the password first, and "busy" is checked before the lock state.
  if (typing_) {
    explicit_bzero(password.data(), password.size());
    return done("busy");
  }
  if (!screenLocked()) {
    explicit_bzero(password.data(), password.size());
    return done("not_locked");
  }
  // Translation works on the plain text, which is wiped right after, whether or not it succeeded.
  auto keys = UsKeymap::translate(password);
  explicit_bzero(password.data(), password.size());
  if (!keys) return done("unsupported");

  auto typing = std::make_shared<Typing>();
  typing->keys = std::move(*keys);
  typing->done = std::move(done);
  typing_ = true;
  // Typing begins typingStart after the wake, 300 ms by default.
  wake();
  std::weak_ptr<Guard> weak = weak_from_this();
  MainQueue::shared().after(timing_.typingStart, [weak, typing] {
    if (auto self = weak.lock()) self->typeNext(typing);
  });
}

void Guard::typeNext(std::shared_ptr<Typing> typing) {
  // With defaults and 10 strokes, the strokes go out at 300, 330, … 570 ms and Return at 600 ms,
  // then the result is "sent".
  size_t count = typing->keys.size();
  // If the screen unlocks partway through, the result is "stopped". If it unlocks after the last
  // stroke but before Return, the result is still "sent".
  if (!screenLocked()) {
    typing_ = false;
    return typing->done(typing->index == count ? "sent" : "stopped");
  }
  if (typing->index == count) {
    parts_.keys->stroke({0xff0d /* Return */, false});
    typing_ = false;
    return typing->done("sent");
  }
  parts_.keys->stroke(typing->keys[typing->index++]);
  std::weak_ptr<Guard> weak = weak_from_this();
  MainQueue::shared().after(timing_.keyGap, [weak, typing] {
    if (auto self = weak.lock()) self->typeNext(typing);
  });
}

void Guard::verify(OwnerCheck::Done done) {
  // The person at the screen must be able to answer the dialog: the grab is
  // lifted while it is open and taken again once it closed.
  const bool lifted = covering_;
  if (lifted) parts_.cover->lower();
  std::weak_ptr<Guard> weak = weak_from_this();
  parts_.owner->check([weak, lifted, done](bool ok, std::optional<std::string> reason) {
    // The cover is raised again only if it was lifted here and is still wanted; raise's result is
    // not reported.
    if (auto self = weak.lock(); self && lifted && self->covering_) {
      self->parts_.cover->raise([weak](LocalInput input) {
        if (auto again = weak.lock()) again->blocked(input);
      });
    }
    done(ok, std::move(reason));
  });
}

void Guard::watchPasteboard(bool on) {
  // Without a pasteboard, these calls do nothing or answer "unavailable".
  if (parts_.pasteboard) parts_.pasteboard->watch(on);
}

void Guard::paste() {
  if (parts_.pasteboard) parts_.pasteboard->paste();
}

std::string Guard::setClipboardText(std::string text) {
  return parts_.pasteboard ? parts_.pasteboard->setText(std::move(text)) : "unavailable";
}

std::string Guard::setClipboardFiles(const std::vector<std::string>& paths) {
  return parts_.pasteboard ? parts_.pasteboard->setFiles(paths) : "unavailable";
}

void Guard::watchClipboardText(bool on) {
  if (parts_.pasteboard) parts_.pasteboard->watchText(on);
}

}  // namespace vorn::guard
