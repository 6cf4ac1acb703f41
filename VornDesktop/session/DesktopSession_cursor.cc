// Cursor forwarding: coalesced position messages, each picture once per channel.
#include "DesktopSession.h"

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {
// Minimum gap, in milliseconds, between cursor flushes.
constexpr double kFlushIntervalMs = 16;
// Buffered bytes above which a channel counts as congested, so the flush waits.
constexpr uint64_t kCongestedBytes = 65536;
// Quiet time after a position is sent off the input channel before it is repeated on input.
constexpr int kSettleMs = 250;
}  // namespace

Json DesktopSession::cursorMessage(const CursorState& state) {
  return {{"t", "cursor"}, {"x", state.x}, {"y", state.y}, {"v", state.visible}, {"id", state.id}};
}

void DesktopSession::onCursorSample(const CursorState& state, std::optional<CursorImage> image) {
  if (!alive_) return;
  // Samples arriving between flushes coalesce, so only the newest state is sent, while every
  // picture is kept by id.
  if (image) cursorImages_[image->id] = std::move(*image);
  cursorNow_ = state;
  flushCursorSoon();
}

void DesktopSession::flushCursorSoon() {
  if (cursorScheduled_) return;
  cursorScheduled_ = true;
  // At most one flush is pending at a time. For example, with the last flush at 100 ms and now at
  // 110, it waits 6 ms; at 130, it waits 0.
  double delay = std::max(0.0, cursorAt_ + kFlushIntervalMs - nowMs());
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  queue_->after(std::chrono::milliseconds(static_cast<int64_t>(std::ceil(delay))), [weak] {
    if (auto self = weak.lock()) {
      self->cursorScheduled_ = false;
      self->flushCursor();
    }
  });
}

void DesktopSession::flushCursor() {
  auto input = this->input(), aux = this->aux(), moves = this->moves();
  if (!alive_ || !features_.cursor || !isOpen(input) || !cursorNow_) return;
  // Positions prefer move-v1. Pictures use aux-v1 only when move is agreed and aux is open and
  // uncongested; otherwise they use input.
  auto position = isOpen(moves) ? moves : input;
  auto picture =
      (features_.move && isOpen(aux) && aux->bufferedAmount() <= kCongestedBytes) ? aux : input;
  if (position->bufferedAmount() > kCongestedBytes || picture->bufferedAmount() > kCongestedBytes) {
    cursorAt_ = nowMs();  // Look again one interval later, not at once (that spun).
    flushCursorSoon();
    return;
  }
  cursorAt_ = nowMs();
  // cursorSent_ holds the ids sent through cursorSentVia_. A channel change empties it, so each
  // picture is sent once on the new channel.
  if (picture != cursorSentVia_) {
    cursorSent_.clear();
    cursorSentVia_ = picture;
  }
  auto image = cursorImages_.find(cursorNow_->id);
  if (image != cursorImages_.end() && !cursorSent_.count(image->first)) {
    cursorSent_.insert(image->first);
    sendText(picture, image->second.message());
    // The engine does not keep the order of messages across channels; the
    // position naming a new picture follows one flush later, after the picture.
    if (picture != position) {
      flushCursorSoon();
      return;
    }
  }
  sendText(position, cursorMessage(*cursorNow_));
  // move-v1 is unordered and has no retransmits, so the last position may be lost. settleCursor
  // repeats the newest state on input 250 ms after the last such flush.
  if (cursorSettle_) cursorSettle_->cancel();
  cursorSettle_.reset();
  if (position != input) {
    std::weak_ptr<DesktopSession> weak = weak_from_this();
    cursorSettle_ = queue_->after(std::chrono::milliseconds(kSettleMs), [weak] {
      if (auto self = weak.lock()) self->settleCursor();
    });
  }
}

void DesktopSession::settleCursor() {
  cursorSettle_.reset();
  if (alive_ && features_.cursor && cursorNow_ && isOpen(input())) {
    sendText(input(), cursorMessage(*cursorNow_));
  }
}

}  // namespace vorn
