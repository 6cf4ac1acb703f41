// Runs capture operations strictly one after another, each after the previous
// one has completed. The chain belongs to one queue (the session's): it is
// used there, and a step's completion, which comes on the capture's own queue,
// hops back there before the next step starts. So a capture the chain holds is
// only ever let go on that queue, never on the capture's own queue (whose
// thread its destructor ends), and no lock is held while one is let go.
#pragma once

#include "capture/FrameCapture.h"
#include "vorn/dispatch.h"

#include <deque>
#include <functional>
#include <memory>

namespace vorn {

class CaptureChain : public std::enable_shared_from_this<CaptureChain> {
 public:
  // The step calls `finished` exactly once, from any thread, when its operation has completed.
  using Step = std::function<void(FrameCapture&, std::function<void()> finished)>;

  static std::shared_ptr<CaptureChain> create(std::weak_ptr<EventQueue> queue) {
    return std::shared_ptr<CaptureChain>(new CaptureChain(std::move(queue)));
  }
  // On the chain's queue.
  void enqueue(std::shared_ptr<FrameCapture> capture, Step step);
  // Drops every step not yet started; the running one completes unobserved. On the chain's queue.
  void cancel();

 private:
  explicit CaptureChain(std::weak_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  void runNext();
  void check(const char* where) const;

  std::weak_ptr<EventQueue> queue_;
  std::deque<std::pair<std::shared_ptr<FrameCapture>, Step>> pending_;
  bool running_ = false;
  uint64_t generation_ = 0;
};

}  // namespace vorn
