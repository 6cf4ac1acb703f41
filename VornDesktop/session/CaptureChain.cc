#include "CaptureChain.h"

namespace vorn {

void CaptureChain::enqueue(std::shared_ptr<FrameCapture> capture, Step step) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.emplace_back(std::move(capture), std::move(step));
    if (running_) return;
    running_ = true;
  }
  runNext();
}

void CaptureChain::cancel() {
  std::lock_guard<std::mutex> guard(mutex_);
  pending_.clear();
  ++generation_;
  running_ = false;
}

void CaptureChain::runNext() {
  std::shared_ptr<FrameCapture> capture;
  Step step;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (pending_.empty()) {
      running_ = false;
      return;
    }
    capture = std::move(pending_.front().first);
    step = std::move(pending_.front().second);
    pending_.pop_front();
    generation = generation_;
  }
  std::weak_ptr<CaptureChain> weak = weak_from_this();
  auto once = std::make_shared<std::once_flag>();
  step(*capture, [weak, once, generation] {
    std::call_once(*once, [&] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard<std::mutex> guard(self->mutex_);
        if (self->generation_ != generation) return;  // Cancelled meanwhile.
      }
      self->runNext();
    });
  });
}

}  // namespace vorn
