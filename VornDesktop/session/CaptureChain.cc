#include "CaptureChain.h"

#include <atomic>

namespace vorn {

void CaptureChain::check(const char* where) const {
  if (auto queue = queue_.lock()) queue->checkCurrent(where);
}

void CaptureChain::enqueue(std::shared_ptr<FrameCapture> capture, Step step) {
  check("CaptureChain::enqueue");
  pending_.emplace_back(std::move(capture), std::move(step));
  if (running_) return;
  running_ = true;
  runNext();
}

void CaptureChain::cancel() {
  check("CaptureChain::cancel");
  // The captures go here, on the chain's queue, with no lock held: letting go
  // of the last one ends its thread.
  auto dropped = std::move(pending_);
  pending_.clear();
  ++generation_;
  running_ = false;
  dropped.clear();
}

void CaptureChain::runNext() {
  if (pending_.empty()) {
    running_ = false;
    return;
  }
  auto capture = std::move(pending_.front().first);
  auto step = std::move(pending_.front().second);
  pending_.pop_front();
  std::weak_ptr<CaptureChain> weak = weak_from_this();
  std::weak_ptr<EventQueue> queue = queue_;
  auto once = std::make_shared<std::atomic<bool>>(false);
  uint64_t generation = generation_;
  step(*capture, [weak, queue, once, generation] {
    if (once->exchange(true)) return;
    // Only the queue's own weak reference is taken here, off the queue: the
    // chain and its captures are never held (and so never let go) on this thread.
    auto target = queue.lock();
    if (!target) return;
    target->async([weak, generation] {
      auto self = weak.lock();
      if (!self || self->generation_ != generation) return;  // Cancelled meanwhile.
      self->runNext();
    });
  });
}

}  // namespace vorn
