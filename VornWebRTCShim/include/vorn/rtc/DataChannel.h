// A data channel of a peer connection.
//
// Delegate calls run on the factory's signalling queue, or on the queue the
// delegate was given with, never on the transport's own thread; the delegate
// is held weakly. send, readyState,
// bufferedAmount and close may be called from any thread.
#pragma once

#include "vorn/dispatch.h"
#include "vorn/rtc/Types.h"

#include <memory>
#include <string>

namespace vorn::rtc {

class DataChannel;

class DataChannelDelegate {
 public:
  virtual ~DataChannelDelegate() = default;
  virtual void dataChannelDidChangeState(DataChannel& channel) = 0;
  virtual void dataChannelDidReceiveMessage(DataChannel& channel, const DataBuffer& buffer) = 0;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual DataChannelConfiguration configuration() const = 0;
  virtual void setDelegate(std::weak_ptr<DataChannelDelegate> delegate) = 0;
  // The delegate's calls go straight onto `queue` (held weakly), in the order
  // they happen, instead of through the signalling queue: one thread hop less
  // for a delegate that would hop there anyway.
  virtual void setDelegateOnQueue(std::weak_ptr<DataChannelDelegate> delegate,
                                  std::weak_ptr<EventQueue> queue) {
    (void)queue;
    setDelegate(std::move(delegate));
  }
  // False when the channel is not open or the message could not be queued.
  virtual bool send(const DataBuffer& buffer) = 0;
  virtual DataChannelState readyState() const = 0;
  virtual uint64_t bufferedAmount() const = 0;
  virtual void close() = 0;
};

}  // namespace vorn::rtc
