#include "ChannelSendOrder.h"

namespace vorn::rtc {

void ChannelSendOrder::submit(const void* channel, std::function<bool()> handOn) {
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_.push_back({channel, std::move(handOn)});
  if (!draining_) drain(lock);
}

void ChannelSendOrder::passed(const void* channel) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (channel != underWay_ || underWayCount_ == 0) return;
  --underWayCount_;
  ++turn_;
  if (!draining_) drain(lock);
}

size_t ChannelSendOrder::waiting() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiting_.size();
}

void ChannelSendOrder::drain(std::unique_lock<std::mutex>& lock) {
  draining_ = true;
  while (!waiting_.empty()) {
    if (underWayCount_ > 0 && waiting_.front().channel != underWay_) {
      watchGate(lock);
      break;
    }
    Entry entry = std::move(waiting_.front());
    waiting_.pop_front();
    // Counted before it is handed on: its gate may report before handOn returns.
    underWay_ = entry.channel;
    ++underWayCount_;
    ++turn_;
    lock.unlock();
    bool reported = entry.handOn();
    entry.handOn = nullptr;  // What it holds goes while the order is not locked.
    lock.lock();
    if (!reported && entry.channel == underWay_ && underWayCount_ > 0) --underWayCount_;
  }
  draining_ = false;
}

// A gate that does not report within the limit (its buffer was flushed with
// its connection) stops holding the others back.
void ChannelSendOrder::watchGate(std::unique_lock<std::mutex>&) {
  if (watching_) return;
  watching_ = true;
  std::weak_ptr<ChannelSendOrder> weak = weak_from_this();
  timers_.after(kGateLimit, [weak, turn = turn_] {
    auto self = weak.lock();
    if (!self) return;
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->watching_ = false;
    if (self->turn_ == turn && self->underWayCount_ > 0) {
      self->underWayCount_ = 0;
      ++self->turn_;
    }
    if (self->draining_) return;
    self->drain(lock);
  });
}

}  // namespace vorn::rtc
