// Runs capture operations strictly one after another, each after the previous
// one has completed, off the session queue. Thread-safe.
#pragma once

#include "capture/FrameCapture.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vorn {

class CaptureChain : public std::enable_shared_from_this<CaptureChain> {
 public:
  // The step calls `finished` exactly once when its operation has completed.
  using Step = std::function<void(FrameCapture&, std::function<void()> finished)>;

  static std::shared_ptr<CaptureChain> create() {
    return std::shared_ptr<CaptureChain>(new CaptureChain());
  }
  void enqueue(std::shared_ptr<FrameCapture> capture, Step step);
  // Drops every step not yet started; the running one completes unobserved.
  void cancel();

 private:
  CaptureChain() = default;
  void runNext();

  std::mutex mutex_;
  std::deque<std::pair<std::shared_ptr<FrameCapture>, Step>> pending_;
  bool running_ = false;
  uint64_t generation_ = 0;
};

}  // namespace vorn
