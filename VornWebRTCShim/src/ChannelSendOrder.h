// The order in which data-channel messages leave, across the channels of
// every connection of one factory.
//
// webrtcbin feeds each channel's SCTP stream from an appsrc of its own, each
// with its own streaming thread, so two messages handed to two channels one
// after the other can reach the SCTP association in the other order. So a
// message for another channel waits until the messages under way have passed
// their channel's gate (the pad in front of the association), which reports
// it with passed(). Messages for the channel already under way follow at once:
// its appsrc keeps their order.
//
// Nothing polls and nothing waits: while nothing is under way a message is
// handed on at once on the sender's thread (a small control message never
// waits behind a queue hop), and the gate's thread hands on the next one. A
// message whose gate never reports (its connection closed meanwhile) holds the
// others back no longer than `kGateLimit`.
#pragma once

#include "vorn/dispatch.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vorn::rtc {

class ChannelSendOrder : public std::enable_shared_from_this<ChannelSendOrder> {
 public:
  static constexpr std::chrono::milliseconds kGateLimit{20};

  // `timers` runs the check for a gate that never reports.
  explicit ChannelSendOrder(EventQueue& timers) : timers_(timers) {}

  // Runs `handOn` now or once the messages before it have passed their gates.
  // It returns true when it handed a message to `channel` whose passing the
  // gate will report, false when there is nothing to wait for (a closed
  // channel, a close). `channel` only identifies the channel.
  void submit(const void* channel, std::function<bool()> handOn);

  // A message of `channel` passed its gate; on the gate's streaming thread.
  void passed(const void* channel);

  // Messages waiting for their turn (for tests).
  size_t waiting() const;

 private:
  struct Entry {
    const void* channel;
    std::function<bool()> handOn;
  };
  // Hands on what may go now. Called with `lock` held; one thread at a time.
  void drain(std::unique_lock<std::mutex>& lock);
  void watchGate(std::unique_lock<std::mutex>& lock);

  EventQueue& timers_;
  mutable std::mutex mutex_;
  std::deque<Entry> waiting_;
  const void* underWay_ = nullptr;  // The channel whose messages are under way.
  int underWayCount_ = 0;           // Of them, those that have not passed the gate yet.
  uint64_t turn_ = 0;               // Moves on whenever a message passes or goes out.
  bool draining_ = false;
  bool watching_ = false;
};

}  // namespace vorn::rtc
